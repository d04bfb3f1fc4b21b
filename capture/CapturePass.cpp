// CapturePass: to be written

// CapturePassTest: to be written

// CaptureSession: to be written

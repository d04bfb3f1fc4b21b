// CaptureIntegrationTest: to be written

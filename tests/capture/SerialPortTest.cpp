// SerialPortTest: to be written

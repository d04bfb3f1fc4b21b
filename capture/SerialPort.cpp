// SerialPort: to be written

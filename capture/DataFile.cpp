// DataFile: to be written

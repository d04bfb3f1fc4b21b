// DataFileTest: to be written

// RecordWriter: to be written

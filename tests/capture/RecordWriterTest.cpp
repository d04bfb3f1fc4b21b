// RecordWriterTest: to be written

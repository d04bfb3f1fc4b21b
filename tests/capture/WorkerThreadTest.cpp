// WorkerThreadTest: to be written

// WorkerThread: to be written

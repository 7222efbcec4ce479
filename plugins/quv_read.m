% X = quv_read (NAME)

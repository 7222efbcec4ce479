% quv_write (FILENAME, ARRAY)

#!/usr/bin/python3
"""OpenCV's PNG write with its default settings, beside bench_png_write:
the samples of a PNG file (read once) written again with cv2.imwrite, N
rounds.  Prints "OpenCV <median seconds> <worst seconds> <bytes>" for the
imwrite alone and "OpenCV+fsync ..." for it and an fsync of the file (quv's
writes end with one), and
checks that OpenCV reads back the same samples from the file given as
CHECK (quv's write of the same image, if given).

usage: /usr/bin/python3 png_write_peers.py SOURCE OUT [N [CHECK...]]"""
import os
import statistics
import sys
import time

import cv2
import numpy as np


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    source, out = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    img = cv2.imread(source, cv2.IMREAD_UNCHANGED)
    if img is None:
        sys.exit("cv2 cannot read " + source)
    times, synced = [], []
    for _ in range(rounds):
        t0 = time.perf_counter()
        if not cv2.imwrite(out, img):
            sys.exit("cv2 cannot write " + out)
        t1 = time.perf_counter()
        fd = os.open(out, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)
        times.append(t1 - t0)
        synced.append(time.perf_counter() - t0)
    size = os.path.getsize(out)
    print("OpenCV %.6f %.6f %d" % (statistics.median(times), max(times), size))
    print("OpenCV+fsync %.6f %.6f %d" % (statistics.median(synced), max(synced), size))
    for check in sys.argv[4:]:
        back = cv2.imread(check, cv2.IMREAD_UNCHANGED)
        same = back is not None and back.shape == img.shape and np.array_equal(back, img)
        print("CHECK %s %s" % (check, "same samples" if same else "DIFFERENT"))
        if not same:
            sys.exit(1)


main()

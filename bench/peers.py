#!/usr/bin/env python3
"""The Python peers of quv_read: OpenCV, GDAL and tifffile, each reading the
same files into float64 arrays, as a user who knows Python would.

usage: peers.py ROUNDS DIR FILE... [--write-png FILE OUTDIR]

Every (reader, file) pair that the reader takes runs once per round,
round-robin with a rotating start; the tiny_ twin of each file is read
first, so that loading a reader is not timed.  Prints one line per pair,
"PEER <reader> <file> <median seconds> <worst seconds>", and a line
"PEER_MISSING <reader> <why>" for a reader that cannot be imported.  With
--write-png, OpenCV then writes the pixels of FILE (as cv2.imread gives
them) as PNG with its default settings into OUTDIR, once per round, and a
line "PEERW OpenCV <file> <median seconds> <worst seconds> <bytes>" follows."""
import os
import statistics
import sys
import time

import numpy as np

readers = {}
try:
    import cv2

    def read_cv2(f):
        x = cv2.imread(f, cv2.IMREAD_UNCHANGED)
        if x is None:
            raise ValueError("cv2 cannot read " + f)
        return x.astype(np.float64)

    readers["OpenCV"] = (read_cv2, (".png", ".jpg", ".tif", ".pfm"))
except ImportError as e:
    print("PEER_MISSING OpenCV", e)
try:
    from osgeo import gdal

    gdal.UseExceptions()

    def read_gdal(f):
        return gdal.Open(f).ReadAsArray(buf_type=gdal.GDT_Float64)

    readers["GDAL"] = (read_gdal, (".png", ".jpg", ".tif"))
except ImportError as e:
    print("PEER_MISSING GDAL", e)
try:
    import tifffile

    def read_tifffile(f):
        return tifffile.imread(f).astype(np.float64)

    readers["tifffile"] = (read_tifffile, (".tif",))
except ImportError as e:
    print("PEER_MISSING tifffile", e)


def write_png(rounds, folder, name, outdir):
    import cv2

    img = cv2.imread(os.path.join(folder, name), cv2.IMREAD_UNCHANGED)
    out = os.path.join(outdir, "opencv_" + name)
    cv2.imwrite(out, img[:4, :4])  # the encoder loaded
    t = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        if not cv2.imwrite(out, img):
            raise ValueError("cv2 cannot write " + out)
        t.append(time.perf_counter() - t0)
    print("PEERW OpenCV", name, "%.6f" % statistics.median(t), "%.6f" % max(t), os.path.getsize(out))


def main():
    rounds, folder, files = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    write = None
    if "--write-png" in files:
        at = files.index("--write-png")
        write, files = files[at + 1:at + 3], files[:at]
    pairs = [(r, f) for f in files for r, (_, kinds) in readers.items()
             if os.path.splitext(f)[1] in kinds]
    for r, f in pairs:  # readers loaded, and each file type once
        readers[r][0](os.path.join(folder, "tiny_" + f))
    times = {p: [] for p in pairs}
    for k in range(rounds):
        for s in range(len(pairs)):
            p = pairs[(s + k) % len(pairs)]
            path = os.path.join(folder, p[1])
            try:
                t0 = time.perf_counter()
                x = readers[p[0]][0](path)
                times[p].append(time.perf_counter() - t0)
                del x
            except Exception as e:  # a reader that refuses a file shows n/a
                print("PEER_FAILED", p[0], p[1], str(e).replace("\n", " "))
    for (r, f), t in times.items():
        if t:
            print("PEER", r, f, "%.6f" % statistics.median(t), "%.6f" % max(t))
    if write and "OpenCV" in readers:
        write_png(rounds, folder, write[0], write[1])


main()

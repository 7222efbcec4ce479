// What the fuzz targets share: a private working folder with a few small
// fixed files that inputs may refer to (a VRT source, a two-directory TIFF,
// a raw dump, a PDS file), and the test that keeps the external converter
// out of a run.  The same sources build the libFuzzer targets (clang) and
// the replay of the corpus (any compiler, replay_main.cpp).
#ifndef QUV_FUZZ_SUPPORT_H
#define QUV_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "quv_internal.h"
#include "formats.h"

namespace fuzz {

// The folder, made on first use and removed at exit: "$QUV_FUZZ_WORKDIR/
// quv_fuzz_<pid>" or "/tmp/quv_fuzz_<pid>".  It holds, besides what a target
// writes:
//   src.pgm  a 2x2 P5 image, the source VRT inputs name
//   two.tif  a TIFF file of two directories (3x2 bytes, then 2x2 uint16)
//   obj.pds  a small PDS file with an ^IMAGE and a ^SECOND object
// Every file there is one that detection recognises, so a VRT source named
// in an input never starts the converter.
const std::string &work_dir();

// Adds raw.bin: 300 bytes, 'x' then 1, 2, ... 255, 0, 1, ...: recognised by
// nothing, so only reads with QUV_RAW set or a raw name may meet it (the
// name target; never a folder where VRT inputs are read).
void put_raw_file();
std::string work_path(const char *name);

// Writes `n` bytes into the folder under `name`, replacing what was there.
void put_file(const char *name, const void *data, size_t n);

// Removes every file of the folder's subfolder `sub` (made on first use).
std::string clean_subdir(const char *sub);

// The format that detection gives these bytes; QUV_FORMAT_WHATEVER when
// detection itself fails (too short, for one).
int detected_format(const uint8_t *data, size_t n);

// The same for a file on disk (writer output that is to be read back).
int detected_format_of_file(const char *path);

// Reads every one of the n bytes at p, so that a buffer shorter than its
// caller believes shows as a heap overflow.
void touch_bytes(const void *p, size_t n);

// Reads every byte of the record's samples, so that a buffer shorter than
// the record claims shows as a heap overflow, and checks the record.
void touch_record(const quv_image *x);

} // namespace fuzz

#endif

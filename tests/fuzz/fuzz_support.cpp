// The fuzz targets' working folder and its fixed files, and detection run on
// a copy of the input so that a target can leave out what would start an
// outside program.
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <tiffio.h>

#define QUV_TEST_UTIL_PLAIN // the helpers that need no GoogleTest
#include "../lib/test_util.h"

namespace fuzz {

namespace {

// Stays empty until work_dir has run; emptiness is the only mark of "not made yet", for work_dir
// and remove_folder alike.
std::string folder;

// Works depth first, since rmdir only takes an empty folder. lstat does not follow links, so a
// link to a folder is unlinked itself and the tree it points to is left alone.
void remove_tree(const std::string &dir)
{
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
                continue;
            std::string p = dir + "/" + e->d_name;
            struct stat st;
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                remove_tree(p);
            else
                unlink(p.c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

void remove_folder()
{
    if (!folder.empty())
        remove_tree(folder);
}

// Puts the whole image in one strip of h rows. The row offset r * w * bits / 8 is in bytes: row 1
// starts at 3 for the 3x2 byte image and at 4 for the 2x2 uint16 one. Rows must therefore end on a
// byte boundary.
void write_tiff_directory(TIFF *t, int w, int h, int bits, const void *samples)
{
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    const uint8_t *p = static_cast<const uint8_t *>(samples);
    for (int r = 0; r < h; r++)
        TIFFWriteScanline(t, const_cast<uint8_t *>(p + (size_t)r * w * bits / 8), r, 0);
    // Closes this directory and starts the next, so each call of this function appends one more
    // directory to the file.
    TIFFWriteDirectory(t);
}

void make_fixed_files()
{
    static const uint8_t pgm[] = {'P', '5', ' ', '2', ' ', '2', ' ', '2', '5', '5', '\n', 10, 20, 30, 40};
    put_file("src.pgm", pgm, sizeof pgm);

    std::string pds = "PDS_VERSION_ID = PDS3\n"
                      "RECORD_TYPE = FIXED_LENGTH\n"
                      "RECORD_BYTES = 16\n"
                      "^IMAGE = 17\n"
                      "^SECOND = 18\n"
                      "OBJECT = IMAGE\n"
                      " LINES = 2\n LINE_SAMPLES = 4\n SAMPLE_BITS = 8\n SAMPLE_TYPE = UNSIGNED_INTEGER\n"
                      "END_OBJECT = IMAGE\n"
                      "OBJECT = SECOND\n"
                      " LINES = 1\n LINE_SAMPLES = 2\n SAMPLE_BITS = 32\n SAMPLE_TYPE = IEEE_REAL\n"
                      " LINE_PREFIX_BYTES = 1\n SAMPLE_DISPLAY_DIRECTION = LEFT\n"
                      "END_OBJECT = SECOND\n"
                      "END\n";
    pds.resize(16 * 16, ' ');
    // Distinct sample bytes 0, 7, 14 up to 217, from byte 256 on: record 17 of 16 bytes starts at
    // (17 - 1) * 16, as records count from 1.
    for (int i = 0; i < 32; i++)
        pds += (char)(i * 7);
    put_file("obj.pds", pds.data(), pds.size());

    // libtiff keeps these handlers for the whole process, not for one file.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    std::string tif = work_path("two.tif");
    if (TIFF *t = TIFFOpen(tif.c_str(), "w")) {
        const uint8_t a[6] = {1, 2, 3, 4, 5, 6};
        const uint16_t b[4] = {1000, 2000, 3000, 65535};
        write_tiff_directory(t, 3, 2, 8, a);
        write_tiff_directory(t, 2, 2, 16, b);
        TIFFClose(t);
    }
}

} // namespace

// The name must be set before make_fixed_files runs: put_file comes back here through work_path,
// and a non-empty folder is what stops the recursion. The process number keeps targets that run
// side by side apart.
const std::string &work_dir()
{
    if (folder.empty()) {
        const char *base = getenv("QUV_FUZZ_WORKDIR");
        folder = std::string(base && *base ? base : "/tmp") + "/quv_fuzz_" + std::to_string(getpid());
        mkdir(folder.c_str(), 0700);
        atexit(remove_folder);
        make_fixed_files();
    }
    return folder;
}

void put_raw_file()
{
    const std::string raw = "x" + counting_bytes(299, 1);
    put_file("raw.bin", raw.data(), raw.size());
}

std::string work_path(const char *name)
{
    return work_dir() + "/" + name;
}

// With n of 0 the data pointer is not touched, so it may be null and an empty file results.
void put_file(const char *name, const void *data, size_t n)
{
    // aborts when it cannot: the harness itself is broken, so stop rather
    // than fuzz nothing
    write_file(work_path(name), n ? std::string(static_cast<const char *>(data), n) : std::string());
}

// An existing folder makes mkdir fail harmlessly. Only plain entries go: unlink does not remove a
// nested folder.
std::string clean_subdir(const char *sub)
{
    std::string dir = work_path(sub);
    mkdir(dir.c_str(), 0700);
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    return dir;
}

namespace {
// Takes over f: the guard closes it on the failure path too. A failure inside detection becomes
// QUV_FORMAT_WHATEVER, which the targets skip.
int detect_on(FILE *f)
{
    quv::stream_guard g(f);
    char header[256] = {0};
    int n = 0;
    int format;
    try {
        format = guess_format(g.get(), header, &n, 256);
    } catch (const quv::failure &) {
        return QUV_FORMAT_WHATEVER;
    }
    g.close();
    return format;
}
} // namespace

// Empty input returns first because fmemopen may refuse a size of 0; a null stream after that is a
// fault of the harness. Mode "r" never writes, which makes the const_cast sound.
int detected_format(const uint8_t *data, size_t n)
{
    if (n == 0)
        return QUV_FORMAT_WHATEVER;
    FILE *f = fmemopen(const_cast<uint8_t *>(data), n, "r");
    if (!f)
        abort();
    return detect_on(f);
}

int detected_format_of_file(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return QUV_FORMAT_WHATEVER;
    return detect_on(f);
}

// The volatile pointer keeps the compiler from dropping reads whose sum nobody uses.
void touch_bytes(const void *p, size_t n)
{
    const volatile uint8_t *b = static_cast<const uint8_t *>(p);
    uint8_t sum = 0;
    for (size_t i = 0; i < n; i++)
        sum = (uint8_t)(sum + b[i]);
    (void)sum;
}

// The record is checked before its sizes are multiplied. A 2x2 one-channel uint16 record gives 4
// samples * 2 bytes, so 8 bytes are read.
void touch_record(const quv_image *x)
{
    quv_image_assert_struct_consistency(x);
    QUV_ASSERT(x->data != nullptr);
    touch_bytes(x->data, (size_t)quv_image_number_of_samples(x) * quv_image_sample_size(x));
}

} // namespace fuzz

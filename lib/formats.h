// The format table: one row per format, in detection order, and the entries
// that each format family's file (formats/<family>.cpp) exports for it.
// Detection (detect.cpp) walks the rows: it brings the header to the row's
// stage, asks the row's sniff, and on a match hands the stream to the row's
// reader.  Strong magic numbers come first and weak textual guesses (ASC,
// CSV, DLM) last, so that text that happens to start like a magic number is
// never taken for a table; only then does the environment's word that data
// is raw count.  A new format is one row here plus its family file.
#ifndef QUV_FORMATS_H
#define QUV_FORMATS_H

#include "quv_internal.h"

#include <vector>

// Format ids.  Some name formats that are known but never recognised.
enum quv_format_id {
    QUV_FORMAT_UNRECOGNIZED = -1,
    QUV_FORMAT_WHATEVER = 0,
    QUV_FORMAT_QNM = 1,
    QUV_FORMAT_PNG = 2,
    QUV_FORMAT_JPEG = 3,
    QUV_FORMAT_TIFF = 4,
    QUV_FORMAT_RIM = 5,
    QUV_FORMAT_BMP = 6,
    QUV_FORMAT_EXR = 7,
    QUV_FORMAT_JP2 = 8,
    QUV_FORMAT_VTK = 9,
    QUV_FORMAT_CIMG = 10,
    QUV_FORMAT_DEQ = 11,
    QUV_FORMAT_DICOM = 12,
    QUV_FORMAT_PFM = 13,
    QUV_FORMAT_NIFTI = 14,
    QUV_FORMAT_PCX = 15,
    QUV_FORMAT_GIF = 16,
    QUV_FORMAT_XPM = 17,
    QUV_FORMAT_KOVA = 18,
    QUV_FORMAT_FLO = 19,
    QUV_FORMAT_JUV = 20,
    QUV_FORMAT_LUM = 21,
    QUV_FORMAT_PCM = 22,
    QUV_FORMAT_ASC = 23,
    QUV_FORMAT_PDS = 24,
    QUV_FORMAT_RAW = 25,
    QUV_FORMAT_RWA = 26,
    QUV_FORMAT_CSV = 27,
    QUV_FORMAT_VRT = 28,
    QUV_FORMAT_FFD = 29,
    QUV_FORMAT_DLM = 30,
    QUV_FORMAT_SYNTHETIC = 31, // "zero:", "one:" and "constant:" names
};

#ifndef QUV_CONVERTER
#define QUV_CONVERTER "/usr/bin/convert"
#endif
#ifndef QUV_DOWNLOADER
#define QUV_DOWNLOADER "/usr/bin/wget"
#endif

// How much of the stream detection holds when a row's sniff is asked; each
// stage extends the header the previous one left.
enum class sniff_stage {
    none,         // not recognised from content (no sniff)
    two_bytes,
    four_bytes,
    eight_bytes,
    lum_header,   // up to 4 more bytes, unless the header or they hold a newline
    first_line,   // the rest of the first line, unless the header holds a newline
    whole_buffer, // as much as the header buffer holds
};

using sniff_fn = bool (*)(const char *header, int nheader);
using reader_fn = int (*)(quv_image *x, FILE *f, char *header, int nheader);
// What a header alone tells of an image: one entry per page (TIFF), one for
// every other format.  A describe entry reads no further into the stream
// than the header that says it and allocates nothing in proportion to the
// image; it refuses, in the reader's words, header fields that the reader
// refuses.  The dispatch (describe.cpp) fills in the format's label.
struct image_description {
    std::vector<quv_description> pages;
};
// An entry for a one-page image of `channels` samples of `type`, stored
// with `bits` bits each, neither compressed nor tiled.
quv_description plain_description(int w, int h, int depth, int channels, int type, int bits);
// The sample count of a description, refused as the read's allocation of
// it would be: checked_count's refusals, then the allocator's for an empty
// or negative count.
int describe_count(const char *what, std::initializer_list<long long> factors, size_t sample_bytes = 1);
// "zero:", "one:" and "constant:" names (read.cpp).
void describe_synthetic(image_description *out, const char *name);
using describe_fn = int (*)(image_description *out, FILE *f, char *header, int nheader);

struct format_row {
    quv_format_id id;
    const char *name;        // the table's name ("PNG")
    const char *label;       // as people name it ("Netpbm" for QNM)
    sniff_stage stage;
    sniff_fn sniff;          // asked unless the stage is none
    int header_bytes;        // the header the reader expects: detection reads on to it
    reader_fn read;          // null: known, never read
    describe_fn describe;    // null: no header-only description
};

// ---------------------------------------------------------------------------
// the families' entries: sniffs, readers and writers

bool sniff_netpbm(const char *h, int n);
bool sniff_pcm(const char *h, int n);
bool sniff_pfm(const char *h, int n);
bool sniff_tiff(const char *h, int n);
bool sniff_rim(const char *h, int n);
bool sniff_bmp(const char *h, int n);
bool sniff_png(const char *h, int n);
bool sniff_juv(const char *h, int n);
bool sniff_flo(const char *h, int n);
bool sniff_pds(const char *h, int n);
bool sniff_vrt(const char *h, int n);
bool sniff_farbfeld(const char *h, int n);
bool sniff_jpeg(const char *h, int n);
bool sniff_lum(const char *h, int n);
bool sniff_asc(const char *h, int n);
bool sniff_csv(const char *h, int n);
bool sniff_dlm(const char *h, int n);
bool sniff_raw(const char *h, int n);

// How the text writers print float samples; the write check reads them back
// the same way.
#define QUV_TEXT_SAMPLE "%.9g"   // CSV, ASC
#define QUV_NETPBM_SAMPLE "%g"   // colour Netpbm text from floats

// netpbm.cpp
int read_beheaded_qnm(quv_image *x, FILE *f, char *header, int nheader);
int describe_qnm(image_description *out, FILE *f, char *header, int nheader);
int read_qnm_numbers(float *x, FILE *f, int n, int m, bool use_ascii);
void quv_write_image_as_ppm(const char *filename, quv_image *x);
bool netpbm_writes(int type, int channels);
void quv_write_image_as_netpbm(quv::output_file &f, const quv_image *x);
// pcm.cpp
int read_beheaded_pcm(quv_image *x, FILE *f, char *header, int nheader);
int describe_pcm(image_description *out, FILE *f, char *header, int nheader);
// png.cpp
int read_beheaded_png(quv_image *x, FILE *f, char *header, int nheader);
int describe_png(image_description *out, FILE *f, char *header, int nheader);
void quv_write_image_as_png(const char *filename, quv_image *x);
// How many rows of LINE_BYTES each (the filter byte with them) go into one
// of the PNG writer's independently deflated pieces.
int png_rows_per_piece(size_t line_bytes);
// Whether the PNG reader decodes sound image data itself (the default) or
// leaves every row to libpng, for the tests that hold the two together; and
// how many images it has decoded itself since the last call.
int png_decode_here(bool on);
// jpeg.cpp
int read_beheaded_jpeg(quv_image *x, FILE *f, char *header, int nheader);
int describe_jpeg(image_description *out, FILE *f, char *header, int nheader);
// tiff.cpp
int read_beheaded_tiff(quv_image *x, FILE *f, char *header, int nheader);
// fd: the file open for reading (a "name,N" page: the file before the comma).
int read_whole_tiff(quv_image *x, const char *name, int fd);
bool comma_named_tiff(const char *name);
// The file of a "name,N" page open for reading when it is a TIFF file (the
// caller closes it), else -1.
int open_comma_named_tiff(const char *name);
// The pages of `file` (named `shown` in the messages) as one 3-axis record,
// sizes[2] the pages; see quv_read_stack_stored.
void read_stack(quv_image *x, const char *file, const char *shown, const int *pages, int npages);
int describe_tiff(image_description *out, FILE *f, char *header, int nheader);
// Every page of the file NAME, or only page N of "file.tif,N" (with the
// file's page count).
void describe_whole_tiff(image_description *out, const char *name, int fd);
// `opening`: what a failed open calls the file ("could not open TIFF file
// ..."); null: the message of every other writer's open.
void quv_write_image_as_tiff(const char *filename, quv_image *x, const char *opening = "TIFF file");
void quv_write_image_as_tiff_smarter(const char *filename, quv_image *x, const char *opening = "TIFF file");
// rim.cpp
int read_beheaded_rim(quv_image *x, FILE *f, char *header, int nheader);
int describe_rim(image_description *out, FILE *f, char *header, int nheader);
void quv_write_image_as_rim_fimage(const char *filename, quv_image *x);
void quv_write_image_as_rim_cimage(const char *filename, quv_image *x);
// bmp.cpp
int read_beheaded_bmp(quv_image *x, FILE *f, char *header, int nheader);
int describe_bmp(image_description *out, FILE *f, char *header, int nheader);
// pfm.cpp
int read_beheaded_pfm(quv_image *x, FILE *f, char *header, int nheader);
int describe_pfm(image_description *out, FILE *f, char *header, int nheader);
void quv_write_image_as_pfm(const char *filename, quv_image *x);
// flow.cpp
int read_beheaded_flo(quv_image *x, FILE *f, char *header, int nheader);
int read_beheaded_juv(quv_image *x, FILE *f, char *header, int nheader);
int describe_flo(image_description *out, FILE *f, char *header, int nheader);
int describe_juv(image_description *out, FILE *f, char *header, int nheader);
void quv_write_image_as_flo(const char *filename, quv_image *x);
void quv_write_image_as_juv(const char *filename, quv_image *x);
// lum.cpp
int read_beheaded_lum(quv_image *x, FILE *f, char *header, int nheader);
int describe_lum(image_description *out, FILE *f, char *header, int nheader);
// text.cpp
int read_beheaded_asc(quv_image *x, FILE *f, char *header, int nheader);
int describe_asc(image_description *out, FILE *f, char *header, int nheader);
int read_beheaded_csv(quv_image *x, FILE *f, char *header, int nheader);
int read_beheaded_dlm(quv_image *x, FILE *f, char *header, int nheader);
void quv_write_image_as_asc(const char *filename, quv_image *x);
void quv_write_image_as_csv(const char *filename, quv_image *x);
// pds.cpp
int read_beheaded_pds(quv_image *x, FILE *f, char *header, int nheader);
int describe_pds(image_description *out, FILE *f, char *header, int nheader);
// vrt.cpp
int read_beheaded_vrt(quv_image *x, FILE *f, char *header, int nheader);
int describe_vrt(image_description *out, FILE *f, char *header, int nheader);
// farbfeld.cpp
int read_beheaded_ffd(quv_image *x, FILE *f, char *header, int nheader);
int describe_ffd(image_description *out, FILE *f, char *header, int nheader);
// raw.cpp
int read_beheaded_raw(quv_image *x, FILE *f, char *header, int nheader);
bool raw_prefix(const char *name);
int read_raw_named_image(quv_image *x, const char *name);
// A "RAW[...]:file" name from its description and the file's size (and the
// file fields it names), the samples never read.
void describe_raw_named_image(image_description *out, const char *name);
// converter.cpp and download.cpp: the routes through outside programs
// (QUV_CONVERTER and QUV_DOWNLOADER); the _with forms take the program's
// absolute path, for the tests' stand-ins.
int read_beheaded_whatever(quv_image *x, FILE *f, char *header, int nheader);
int convert_unrecognized(quv_image *x, FILE *f, char *header, int nheader, const char *converter);
int read_downloaded(quv_image *x, const char *address);
// A download is also stopped when fewer than 1 KiB arrive in `stall_seconds`.
int download_with(quv_image *x, const char *address, const char *downloader, int stall_seconds = 60);
// The download alone, into the existing temporary file `to`.
void download_to(const char *to, const char *address, const char *downloader, int stall_seconds = 60);

// ---------------------------------------------------------------------------
// the table

inline constexpr format_row format_table[] = {
    // id                     name      label       stage                      sniff            header read  describe
    {QUV_FORMAT_QNM,          "QNM",    "Netpbm",   sniff_stage::two_bytes,    sniff_netpbm,    2,  read_beheaded_qnm, describe_qnm},
    {QUV_FORMAT_PFM,          "PFM",    "PFM",      sniff_stage::two_bytes,    sniff_pfm,       2,  read_beheaded_pfm, describe_pfm},
    {QUV_FORMAT_TIFF,         "TIFF",   "TIFF",     sniff_stage::two_bytes,    sniff_tiff,      2,  read_beheaded_tiff, describe_tiff},
    {QUV_FORMAT_RIM,          "RIM",    "RIM",      sniff_stage::two_bytes,    sniff_rim,       2,  read_beheaded_rim, describe_rim},
    {QUV_FORMAT_PCM,          "PCM",    "PCM",      sniff_stage::two_bytes,    sniff_pcm,       2,  read_beheaded_pcm, describe_pcm},
    {QUV_FORMAT_BMP,          "BMP",    "BMP",      sniff_stage::two_bytes,    sniff_bmp,       14, read_beheaded_bmp, describe_bmp},
    {QUV_FORMAT_PNG,          "PNG",    "PNG",      sniff_stage::four_bytes,   sniff_png,       4,  read_beheaded_png, describe_png},
    {QUV_FORMAT_JUV,          "JUV",    "JUV",      sniff_stage::four_bytes,   sniff_juv,       4,  read_beheaded_juv, describe_juv},
    {QUV_FORMAT_FLO,          "FLO",    "FLO",      sniff_stage::four_bytes,   sniff_flo,       4,  read_beheaded_flo, describe_flo},
    {QUV_FORMAT_PDS,          "PDS",    "PDS",      sniff_stage::four_bytes,   sniff_pds,       4,  read_beheaded_pds, describe_pds},
    {QUV_FORMAT_VRT,          "VRT",    "VRT",      sniff_stage::four_bytes,   sniff_vrt,       4,  read_beheaded_vrt, describe_vrt},
    {QUV_FORMAT_FFD,          "FFD",    "FFD",      sniff_stage::four_bytes,   sniff_farbfeld,  4,  read_beheaded_ffd, describe_ffd},
    {QUV_FORMAT_JPEG,         "JPEG",   "JPEG",     sniff_stage::eight_bytes,  sniff_jpeg,      8,  read_beheaded_jpeg, describe_jpeg},
    {QUV_FORMAT_LUM,          "LUM",    "LUM",      sniff_stage::lum_header,   sniff_lum,       0,  read_beheaded_lum, describe_lum},
    {QUV_FORMAT_ASC,          "ASC",    "ASC",      sniff_stage::first_line,   sniff_asc,       0,  read_beheaded_asc, describe_asc},
    {QUV_FORMAT_CSV,          "CSV",    "CSV",      sniff_stage::whole_buffer, sniff_csv,       0,  read_beheaded_csv, nullptr},
    {QUV_FORMAT_DLM,          "DLM",    "DLM",      sniff_stage::whole_buffer, sniff_dlm,       0,  read_beheaded_dlm, nullptr},
    {QUV_FORMAT_RAW,          "RAW",    "RAW",      sniff_stage::whole_buffer, sniff_raw,       0,  read_beheaded_raw, nullptr},
    // what no sniff takes goes to the converter
    {QUV_FORMAT_UNRECOGNIZED, "UNRECOGNIZED", "other (read by " QUV_CONVERTER ")",
                                                    sniff_stage::none,         nullptr,         0,  read_beheaded_whatever, nullptr},
    // recognised by their names only
    {QUV_FORMAT_SYNTHETIC,    "SYNTHETIC", "synthetic", sniff_stage::none,     nullptr,         0,  nullptr, nullptr},
    // known, never recognised
    {QUV_FORMAT_WHATEVER,     "WHATEVER", "WHATEVER", sniff_stage::none,       nullptr,         0,  nullptr, nullptr},
    {QUV_FORMAT_EXR,          "EXR",    "EXR",      sniff_stage::none,         nullptr,         0,  nullptr, nullptr},
    {QUV_FORMAT_JP2,          "JP2",    "JP2",      sniff_stage::none,         nullptr,         0,  nullptr, nullptr},
    {QUV_FORMAT_VTK,          "VTK",    "VTK",      sniff_stage::none,         nullptr,         0,  nullptr, nullptr},
    {QUV_FORMAT_CIMG,         "CIMG",   "CIMG",     sniff_stage::none,         nullptr,         0,  nullptr, nullptr},
    {QUV_FORMAT_DEQ,          "DEQ",    "DEQ",      sniff_stage::none,         nullptr,         0,  nullptr, nullptr},
    {QUV_FORMAT_DICOM,        "DICOM",  "DICOM",    sniff_stage::none,         nullptr,         0,  nullptr, nullptr},
    {QUV_FORMAT_NIFTI,        "NIFTI",  "NIFTI",    sniff_stage::none,         nullptr,         0,  nullptr, nullptr},
    {QUV_FORMAT_PCX,          "PCX",    "PCX",      sniff_stage::none,         nullptr,         0,  nullptr, nullptr},
    {QUV_FORMAT_GIF,          "GIF",    "GIF",      sniff_stage::none,         nullptr,         0,  nullptr, nullptr},
    {QUV_FORMAT_XPM,          "XPM",    "XPM",      sniff_stage::none,         nullptr,         0,  nullptr, nullptr},
    {QUV_FORMAT_KOVA,         "KOVA",   "KOVA",     sniff_stage::none,         nullptr,         0,  nullptr, nullptr},
    {QUV_FORMAT_RWA,          "RWA",    "RWA",      sniff_stage::none,         nullptr,         0,  nullptr, nullptr},
};

// The row of an id; null for an id that has none.
const format_row *format_row_of(int id);
// The table's name of an id ("caca de la grossa" for one outside the table).
const char *quv_strfmt(int format);

// Detection: the format of the stream's first bytes, with those bytes in
// header[0 .. *nheader) (capacity bytes at most).
int guess_format(FILE *f, char *header, int *nheader, int capacity);
int read_beheaded_image(quv_image *x, FILE *f, char *header, int nheader, int format);
// Detection on a stream, then the format's describe entry, or a full read
// for a format without one (describe.cpp); *format is the format found.
int describe_image_f(image_description *out, FILE *f, int *format);
// The format that the latest detection on this thread found (WHATEVER when
// the latest read went by its name or detection failed).
int last_detected_format();
void reset_detected_format();

#endif // QUV_FORMATS_H

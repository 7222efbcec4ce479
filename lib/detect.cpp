// Format detection from the first bytes of a stream, and the dispatch to the
// readers.  Strong magic numbers are tried first, weak textual guesses (ASC,
// CSV, DLM) last, and only then the environment's word that data is raw.
#include "quv_internal.h"

#include <cstdlib>
#include <cstring>

namespace {
const char *const format_names[] = {
    "UNRECOGNIZED", "WHATEVER", "QNM",  "PNG",   "JPEG", "TIFF", "RIM",  "BMP",
    "EXR",          "JP2",      "VTK",  "CIMG",  "DEQ",  "DICOM", "PFM", "NIFTI",
    "PCX",          "GIF",      "XPM",  "KOVA",  "FLO",  "JUV",  "LUM",  "PCM",
    "ASC",          "PDS",      "RAW",  "RWA",   "CSV",  "VRT",  "FFD",  "DLM",
};

bool header_has_newline(const char *header)
{
    return strchr(header, '\n') != nullptr;
}

bool first_byte_in(const char *header, int n, const char *set)
{
    // the test's own reading: the copy is cut at the first zero byte
    return n > 0 && header[0] != '\0' && strchr(set, header[0]) != nullptr;
}
}

const char *quv_strfmt(int format)
{
    if (format < -1 || format > 30)
        fail("caca de la grossa (%d)", format);
    return format_names[format + 1];
}

int add_to_header_buffer(FILE *f, char *header, int *nheader, int capacity)
{
    int c = pick_char_for_sure(f);
    if (*nheader >= capacity)
        fail("buffer header too small (%d)", capacity);
    header[(*nheader)++] = (char)c;
    return c;
}

void line_to_header_buffer(FILE *f, char *header, int *nheader, int capacity)
{
    while (*nheader < capacity) {
        int c = pick_char_for_sure(f);
        header[(*nheader)++] = (char)c;
        if (c == '\n')
            break;
    }
}

bool buffer_statistics_agree_with_csv(const char *header, int n)
{
    return first_byte_in(header, n, "0123456789.e+-,naifNAIF\n");
}

bool buffer_statistics_agree_with_dlm(const char *header, int n)
{
    return first_byte_in(header, n, "0123456789.eE+- naifNAIF\n");
}

bool seekable_filenameP(const char *name)
{
    if (name[0] == '-')
        return false;
    quv::stream_guard f(xfopen(name, "r"));
    bool ok = 0 == fseek(f.get(), 0, SEEK_CUR);
    f.close();
    return ok;
}

int guess_format(FILE *f, char *b, int *nheader, int capacity)
{
    *nheader = 0;
    add_to_header_buffer(f, b, nheader, capacity);
    add_to_header_buffer(f, b, nheader, capacity);

    if ((b[0] == 'P' || b[0] == 'Q') && b[1] >= '1' && b[1] <= '9')
        return QUV_FORMAT_QNM;
    if (b[0] == 'P' && (b[1] == 'F' || b[1] == 'f'))
        return QUV_FORMAT_PFM;
    if ((b[0] == 'M' && b[1] == 'M') || (b[0] == 'I' && b[1] == 'I'))
        return QUV_FORMAT_TIFF;
    static const char *const rim_magics[] = {"IR", "RI", "MI", "IM", "WE", "VI"};
    for (const char *m : rim_magics)
        if (b[0] == m[0] && b[1] == m[1])
            return QUV_FORMAT_RIM;
    if (b[0] == 'P' && b[1] == 'C')
        return QUV_FORMAT_PCM;
    if (b[0] == 'B' && b[1] == 'M') {
        for (int i = 0; i < 12; i++)
            add_to_header_buffer(f, b, nheader, capacity);
        return QUV_FORMAT_BMP;
    }

    add_to_header_buffer(f, b, nheader, capacity);
    add_to_header_buffer(f, b, nheader, capacity);
    if (b[1] == 'P' && b[2] == 'N' && b[3] == 'G')
        return QUV_FORMAT_PNG;
    if (0 == memcmp(b, "#UV", 3))
        return QUV_FORMAT_JUV;
    if (0 == memcmp(b, "PIEH", 4))
        return QUV_FORMAT_FLO;
    if (0 == memcmp(b, "PDS_", 4))
        return QUV_FORMAT_PDS;
    if (0 == memcmp(b, "<VRT", 4))
        return QUV_FORMAT_VRT;
    if (0 == memcmp(b, "farb", 4))
        return QUV_FORMAT_FFD;

    for (int i = 0; i < 4; i++)
        add_to_header_buffer(f, b, nheader, capacity);
    const unsigned char *u = (const unsigned char *)b;
    if (u[0] == 0xff && u[1] == 0xd8 && u[2] == 0xff &&
        ((u[3] == 0xe0 && b[6] == 'J' && b[7] == 'F') ||
         (u[3] == 0xe1 && b[6] == 'E' && b[7] == 'x') ||
         u[3] == 0xee || u[3] == 0xed || u[3] == 0xdb))
        return QUV_FORMAT_JPEG;

    if (!header_has_newline(b)) {
        bool newline = false;
        int read = 0;
        while (read < 4 && !newline) {
            newline = add_to_header_buffer(f, b, nheader, capacity) == '\n';
            read++;
        }
        if (read == 4 && !newline &&
            (0 == memcmp(b + 8, "FLOA", 4) || 0 == memcmp(b + 8, "12LI", 4)))
            return QUV_FORMAT_LUM;
    }

    if (!header_has_newline(b))
        line_to_header_buffer(f, b, nheader, capacity);

    {
        // scan only the stored bytes, even when they fill the buffer
        char text[257];
        memcpy(text, b, (size_t)*nheader);
        text[*nheader] = '\0';
        int v[4];
        if (4 == sscanf(text, "%d %d %d %d\n", v, v + 1, v + 2, v + 3) && v[2] == 1)
            return QUV_FORMAT_ASC;
    }

    while (*nheader < capacity)
        add_to_header_buffer(f, b, nheader, capacity);
    if (buffer_statistics_agree_with_csv(b, capacity))
        return QUV_FORMAT_CSV;
    if (buffer_statistics_agree_with_dlm(b, capacity))
        return QUV_FORMAT_DLM;
    if (getenv("QUV_RAW"))
        return QUV_FORMAT_RAW;
    return QUV_FORMAT_UNRECOGNIZED;
}

int read_beheaded_image(quv_image *x, FILE *f, char *header, int nheader, int format)
{
    switch (format) {
    case QUV_FORMAT_QNM: return read_beheaded_qnm(x, f, header, nheader);
    case QUV_FORMAT_PNG: return read_beheaded_png(x, f, header, nheader);
    case QUV_FORMAT_JPEG: return read_beheaded_jpeg(x, f, header, nheader);
    case QUV_FORMAT_TIFF: return read_beheaded_tiff(x, f, header, nheader);
    case QUV_FORMAT_RIM: return read_beheaded_rim(x, f, header, nheader);
    case QUV_FORMAT_BMP: return read_beheaded_bmp(x, f, header, nheader);
    case QUV_FORMAT_PFM: return read_beheaded_pfm(x, f, header, nheader);
    case QUV_FORMAT_FLO: return read_beheaded_flo(x, f, header, nheader);
    case QUV_FORMAT_JUV: return read_beheaded_juv(x, f, header, nheader);
    case QUV_FORMAT_LUM: return read_beheaded_lum(x, f, header, nheader);
    case QUV_FORMAT_PCM: return read_beheaded_pcm(x, f, header, nheader);
    case QUV_FORMAT_ASC: return read_beheaded_asc(x, f, header, nheader);
    case QUV_FORMAT_PDS: return read_beheaded_pds(x, f, header, nheader);
    case QUV_FORMAT_RAW: return read_beheaded_raw(x, f, header, nheader);
    case QUV_FORMAT_CSV: return read_beheaded_csv(x, f, header, nheader);
    case QUV_FORMAT_VRT: return read_beheaded_vrt(x, f, header, nheader);
    case QUV_FORMAT_FFD: return read_beheaded_ffd(x, f, header, nheader);
    case QUV_FORMAT_DLM: return read_beheaded_dlm(x, f, header, nheader);
    case QUV_FORMAT_UNRECOGNIZED: return read_beheaded_whatever(x, f, header, nheader);
    default: return -17;
    }
}

int read_image_f(quv_image *x, FILE *f)
{
    char header[256] = {0};
    int count = 0;
    int format = guess_format(f, header, &count, 256);
    QUV_ASSERT(count > 0);
    return read_beheaded_image(x, f, header, count, format);
}

// Planetary-data images with an attached label ("PDS_" files).  The label is
// scanned line by line for a handful of keys; the samples follow in the same
// file at a record pointer.  Samples are taken in machine byte order and
// integers as unsigned, whatever SAMPLE_TYPE says about either.
#include "../quv_internal.h"
#include "../formats.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

namespace {

const int line_capacity = 1000;
const int max_label_lines = 1000;

// One label line of printable characters (space included); -1 when the
// stream ends before a newline.
int getlinen(char *buf, int n, FILE *f)
{
    int kept = 0;
    while (kept < n - 1) {
        int c = getc(f);
        if (c == EOF) {
            buf[0] = '\0';
            return -1;
        }
        if (c == '\n')
            break;
        if (c >= 0x20 && c < 0x7f)
            buf[kept++] = (char)c;
    }
    buf[kept] = '\0';
    return kept;
}

void pds_parse_line(char *key, char *value, const char *line)
{
    // both buffers hold a whole line, so a word always fits
    if (2 != sscanf(line, "%999s = %999s\n", key, value))
        key[0] = value[0] = '\0';
}

// A decimal number at the start of a value ("%d"'s reading; no digits: 0).
int label_number(const char *key, const char *value)
{
    char *end;
    long long v = strtoll(value, &end, 10);
    if (end == value)
        return 0;
    if (!fits_int(v))
        fail("PDS label: %s = %s is out of range (%d to %d allowed)", key, value, INT_MIN, INT_MAX);
    return (int)v;
}

enum sample_format { unsigned_integer, floating_point };

struct label {
    int record_bytes = -1, record = -1;
    int lines = -1, line_samples = -1, sample_bits = 1, bands = 1;
    int prefix = 0, suffix = 0;
    sample_format format = unsigned_integer;
    bool lines_given = false, line_samples_given = false;
    bool mirror_left_right = false, mirror_top_bottom = false;
};

void scan_label(label *L, FILE *f, const char *pointer_key, const char *object_name)
{
    char line[line_capacity], key[line_capacity], value[line_capacity];
    bool in_object = false;
    for (int count = 0; count < max_label_lines; count++) {
        if (getlinen(line, line_capacity, f) < 0)
            break;
        pds_parse_line(key, value, line);
        if (!key[0])
            continue;
        if (!strcmp(key, "RECORD_BYTES"))
            L->record_bytes = label_number(key, value);
        if (!strcmp(key, "RECORD_TYPE") && strstr(value, "UNDEFINED"))
            L->record_bytes = 1;
        if (!strcmp(key, pointer_key))
            L->record = label_number(key, value);
        if (!strcmp(key, "OBJECT") && !strcmp(value, object_name))
            in_object = true;
        if (!in_object)
            continue;
        if (!strcmp(key, "LINES")) {
            L->lines = label_number(key, value);
            L->lines_given = true;
        }
        if (!strcmp(key, "LINE_SAMPLES")) {
            L->line_samples = label_number(key, value);
            L->line_samples_given = true;
        }
        if (!strcmp(key, "SAMPLE_BITS"))
            L->sample_bits = label_number(key, value);
        if (!strcmp(key, "BANDS"))
            L->bands = label_number(key, value);
        if (!strcmp(key, "SAMPLE_TYPE")) {
            if (strstr(value, "REAL"))
                L->format = floating_point;
            if (strstr(value, "UNSIGNED"))
                L->format = unsigned_integer;
            if (strstr(value, "INTEGER"))
                L->format = unsigned_integer;
        }
        // the usual directions leave the image as stored
        if (!strcmp(key, "SAMPLE_DISPLAY_DIRECTION"))
            L->mirror_left_right = 0 != strcmp(value, "RIGHT");
        if (!strcmp(key, "LINE_DISPLAY_DIRECTION"))
            L->mirror_top_bottom = 0 != strcmp(value, "DOWN");
        if (!strcmp(key, "LINE_PREFIX_BYTES"))
            L->prefix = label_number(key, value);
        if (!strcmp(key, "LINE_SUFFIX_BYTES"))
            L->suffix = label_number(key, value);
        if (!strcmp(key, "END_OBJECT") && !strcmp(value, object_name))
            break;
    }
}

int sample_type(const label &L)
{
    const struct { sample_format format; int bits, type; } table[] = {
        {floating_point, 32, QUV_TYPE_FLOAT},
        {floating_point, 64, QUV_TYPE_DOUBLE},
        {unsigned_integer, 8, QUV_TYPE_UINT8},
        {unsigned_integer, 16, QUV_TYPE_UINT16},
        {unsigned_integer, 32, QUV_TYPE_UINT32},
    };
    for (const auto &t : table)
        if (t.format == L.format && t.bits == L.sample_bits)
            return t.type;
    fail("PDS sample type of %d bits %s is not supported (unsigned integers of 8, 16 or 32 bits, "
         "reals of 32 or 64 bits)", L.sample_bits,
         L.format == floating_point ? "real" : "unsigned integer");
}

// What the label says of the image, as the read decides it: the stored
// rows (margins included) and their samples.
struct pds_image {
    label L;
    long long width;
    int height, type;
    size_t sample;
};

// The label, refused as the read refuses it; nonzero: the reader's code.
int read_pds_label(pds_image *p, FILE *f)
{
    if (!global_variable_containing_the_name_of_the_last_opened_file)
        return 1;
    const char *pointer_key = getenv("QUV_PDS_OBJECT");
    if (!pointer_key)
        pointer_key = "^IMAGE";
    const char *object_name = pointer_key[0] ? pointer_key + 1 : pointer_key;

    label &L = p->L;
    scan_label(&L, f, pointer_key, object_name);
    if (!L.lines_given)
        fail("PDS label gives no LINES for the object %s (the image height)", object_name);
    if (!L.line_samples_given)
        fail("PDS label gives no LINE_SAMPLES for the object %s (the image width)", object_name);

    if (L.prefix < 0 || L.suffix < 0)
        fail("PDS label: LINE_PREFIX_BYTES %d and LINE_SUFFIX_BYTES %d (neither may be negative)",
             L.prefix, L.suffix);
    p->width = (long long)L.line_samples + L.prefix + L.suffix;
    p->height = L.lines;
    p->type = sample_type(L);
    p->sample = (size_t)L.sample_bits / 8;
    return 0;
}

// The stream at the record pointer; nonzero: the reader's code.
int seek_samples(const label &L, FILE *f)
{
    // a missing pointer or record size has no position, not even when the
    // two -1 multiply to a positive one
    if (L.record < 0 || L.record_bytes < 0)
        return 2;
    const off_t start = ((off_t)L.record - 1) * (off_t)L.record_bytes;
    if (fseeko(f, start, SEEK_SET))
        return 2;
    return 0;
}

} // namespace

int read_beheaded_pds(quv_image *x, FILE *f, char *, int)
{
    pds_image p;
    if (int r = read_pds_label(&p, f))
        return r;
    const label &L = p.L;
    int n = quv::checked_count("PDS image", {p.width, p.height, L.bands}, p.sample);
    quv::owned<unsigned char> samples(quv::bytes_for(n, p.sample));
    if (int r = seek_samples(L, f))
        return r;
    if (fread(samples.get(), p.sample, (size_t)n, f) != (size_t)n)
        return 3;

    int sizes[2] = {(int)p.width, p.height};
    quv_image_fill(x, 2, sizes, p.type, L.bands);
    x->data = samples.release();
    if (L.prefix || L.suffix)
        inplace_trim(x, L.prefix, 0, L.suffix, 0);
    if (L.mirror_left_right)
        inplace_flip_horizontal(x);
    if (L.mirror_top_bottom)
        inplace_flip_vertical(x);
    return 0;
}

// The label and the record pointer, never the samples: the read's
// refusals of the count and of the margins' trim, the mirrors changing
// no size.
int describe_pds(image_description *out, FILE *f, char *, int)
{
    pds_image p;
    if (int r = read_pds_label(&p, f))
        return r;
    const label &L = p.L;
    describe_count("PDS image", {p.width, p.height, L.bands}, p.sample);
    if (int r = seek_samples(L, f))
        return r;
    int w = (int)p.width, h = p.height;
    if (L.prefix || L.suffix)
        trimmed_size(&w, &h, L.prefix, 0, L.suffix, 0);
    out->pages.push_back(plain_description(w, h, 1, L.bands, p.type, L.sample_bits));
    return 0;
}

bool sniff_pds(const char *b, int)
{
    return 0 == memcmp(b, "PDS_", 4);
}

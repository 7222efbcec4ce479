// Format detection from the first bytes of a stream, walking the format
// table in its order, and the dispatch to the readers.  The header grows by
// stages, so that a stream is never read further than the strongest
// remaining guess needs.
#include "formats.h"

#include <cstdlib>
#include <cstring>

namespace {

bool header_has_newline(const char *header)
{
    return strchr(header, '\n') != nullptr;
}

bool first_byte_in(const char *header, int n, const char *set)
{
    // the test's own reading: the copy is cut at the first zero byte
    return n > 0 && header[0] != '\0' && strchr(set, header[0]) != nullptr;
}

// pick_char_for_sure for detection: the end of the input fails in the same
// words, and the cause says how far detection got.
int detect_char(FILE *f, int nheader)
{
    int c = getc(f);
    if (c != EOF)
        return c;
    if (ferror(f)) // the system's reason, before anything can change errno
        fail_at_end(f, nullptr);
    char cause[96];
    if (nheader == 0)
        snprintf(cause, sizeof cause, "empty");
    else
        snprintf(cause, sizeof cause, "no format was recognised in its %d bytes", nheader);
    fail_at_end(f, cause);
}

int add_to_header_buffer(FILE *f, char *header, int *nheader, int capacity)
{
    int c = detect_char(f, *nheader);
    if (*nheader >= capacity)
        fail("buffer header too small (%d)", capacity);
    header[(*nheader)++] = (char)c;
    return c;
}

void line_to_header_buffer(FILE *f, char *header, int *nheader, int capacity)
{
    while (*nheader < capacity) {
        int c = detect_char(f, *nheader);
        header[(*nheader)++] = (char)c;
        if (c == '\n')
            break;
    }
}

void read_header_to(FILE *f, char *b, int *nheader, int capacity, int bytes)
{
    while (*nheader < bytes)
        add_to_header_buffer(f, b, nheader, capacity);
}

// Brings the header from the stage before `s` to `s`.
void extend_header(sniff_stage s, FILE *f, char *b, int *nheader, int capacity)
{
    switch (s) {
    case sniff_stage::none:
        break;
    case sniff_stage::two_bytes:
        read_header_to(f, b, nheader, capacity, 2);
        break;
    case sniff_stage::four_bytes:
        read_header_to(f, b, nheader, capacity, 4);
        break;
    case sniff_stage::eight_bytes:
        read_header_to(f, b, nheader, capacity, 8);
        break;
    case sniff_stage::lum_header:
        if (!header_has_newline(b))
            for (int read = 0; read < 4; read++)
                if (add_to_header_buffer(f, b, nheader, capacity) == '\n')
                    break;
        break;
    case sniff_stage::first_line:
        if (!header_has_newline(b))
            line_to_header_buffer(f, b, nheader, capacity);
        break;
    case sniff_stage::whole_buffer:
        while (*nheader < capacity)
            add_to_header_buffer(f, b, nheader, capacity);
        break;
    }
}

// The walk relies on the stages of the sniffed rows never going back.
constexpr bool stages_in_order()
{
    sniff_stage last = sniff_stage::two_bytes;
    for (const format_row &r : format_table) {
        if (r.stage == sniff_stage::none)
            continue;
        if (r.stage < last)
            return false;
        last = r.stage;
    }
    return true;
}
static_assert(stages_in_order(), "format table rows must be in detection order");

} // namespace

// ---------------------------------------------------------------------------
// the weak guesses, which belong to no family's magic

bool sniff_asc(const char *b, int n)
{
    // scan only the stored bytes, even when they fill the buffer
    char text[257];
    memcpy(text, b, (size_t)n);
    text[n] = '\0';
    int v[4];
    return 4 == sscanf(text, "%d %d %d %d\n", v, v + 1, v + 2, v + 3) && v[2] == 1;
}

bool sniff_csv(const char *b, int n)
{
    return first_byte_in(b, n, "0123456789.e+-,naifNAIF\n");
}

bool sniff_dlm(const char *b, int n)
{
    return first_byte_in(b, n, "0123456789.eE+- naifNAIF\n");
}

bool sniff_raw(const char *, int)
{
    return getenv("QUV_RAW") != nullptr;
}

// ---------------------------------------------------------------------------

const format_row *format_row_of(int id)
{
    for (const format_row &r : format_table)
        if (r.id == id)
            return &r;
    return nullptr;
}

const char *quv_strfmt(int format)
{
    const format_row *r = format_row_of(format);
    if (!r)
        fail("caca de la grossa (%d)", format);
    return r->name;
}

int guess_format(FILE *f, char *b, int *nheader, int capacity)
{
    QUV_ASSERT(capacity <= 256); // the ASC guess copies the header into 257 bytes
    *nheader = 0;
    sniff_stage held = sniff_stage::none;
    for (const format_row &r : format_table) {
        if (r.stage == sniff_stage::none)
            continue;
        QUV_ASSERT(r.sniff);
        if (r.stage != held) {
            extend_header(r.stage, f, b, nheader, capacity);
            held = r.stage;
        }
        if (r.sniff(b, *nheader)) {
            read_header_to(f, b, nheader, capacity, r.header_bytes);
            return r.id;
        }
    }
    return QUV_FORMAT_UNRECOGNIZED;
}

int read_beheaded_image(quv_image *x, FILE *f, char *header, int nheader, int format)
{
    const format_row *r = format_row_of(format);
    if (!r || !r->read)
        return -17;
    return r->read(x, f, header, nheader);
}

namespace {
thread_local int detected = QUV_FORMAT_WHATEVER;
}

int last_detected_format()
{
    return detected;
}

void reset_detected_format()
{
    detected = QUV_FORMAT_WHATEVER;
}

int read_image_f(quv_image *x, FILE *f)
{
    char header[256] = {0};
    int count = 0;
    detected = QUV_FORMAT_WHATEVER;
    int format = guess_format(f, header, &count, 256);
    detected = format;
    QUV_ASSERT(count > 0);
    int r = read_beheaded_image(x, f, header, count, format);
    if (r == 0)
        x->format = format;
    return r;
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

// VRT mosaics.  A VRT text is not parsed as XML: each
// line is searched for a few attributes and for the SourceFilename element,
// and every source is read through the library's own typed read, so any
// readable image (another mosaic included) can be a tile.  A source named
// by an absolute path is read from there, any other from the mosaic's own
// directory.  Pixels that no source covers are 0; a source that cannot be
// read fails the whole mosaic.  The text is read no further than the input
// limit, and each line sees the host's interrupt.
#include "../quv_internal.h"
#include "../formats.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <libgen.h>
#include <string>
#include <vector>

namespace {

const int line_capacity = 4608;
const size_t path_capacity = 4096;
// a mosaic that names itself would otherwise recurse until the stack is gone
const int max_mosaic_depth = 16;

thread_local int mosaic_depth = 0;

struct mosaic_level {
    explicit mosaic_level(const char *name)
    {
        if (mosaic_depth >= max_mosaic_depth)
            fail("VRT mosaic \"%s\" is nested deeper than %d mosaics (does a mosaic name itself?)",
                 name ? name : "-", max_mosaic_depth);
        mosaic_depth++;
    }
    ~mosaic_level() { mosaic_depth--; }
    mosaic_level(const mosaic_level &) = delete;
    mosaic_level &operator=(const mosaic_level &) = delete;
};

// name="value": the two characters after the name are skipped (never past
// the end of the line), then a decimal number is read (no digits: 0).
int xml_get_numeric_attr(int *out, const char *line, const char *element, const char *attribute)
{
    const char *p;
    if (!strstr(line, element) || !(p = strstr(line, attribute)))
        return 0;
    p += strlen(attribute);
    for (int k = 0; k < 2 && *p; k++)
        p++;
    char *end;
    long long v = strtoll(p, &end, 10);
    if (end == p)
        v = 0;
    if (!fits_int(v))
        fail("VRT attribute %s of %s out of range (%d to %d allowed)", attribute, element,
             INT_MIN, INT_MAX);
    *out = (int)v;
    return 1;
}

// What " <ELEMENT %*[^>]>%[^<]" matches: optional white space, the start tag
// with at least one character of attributes, then a non-empty text up to the
// next "<" or the end of the line.
int xml_get_tag_content(char *out, const char *line, const char *element)
{
    const char *p = line;
    while (is_space((unsigned char)*p))
        p++;
    if (*p++ != '<')
        return 0;
    size_t n = strlen(element);
    if (strncmp(p, element, n))
        return 0;
    p += n;
    while (is_space((unsigned char)*p))
        p++;
    if (!*p || *p == '>')
        return 0;
    while (*p && *p != '>')
        p++;
    if (*p++ != '>')
        return 0;
    const char *start = p;
    while (*p && *p != '<')
        p++;
    if (p == start)
        return 0;
    memcpy(out, start, (size_t)(p - start));
    out[p - start] = '\0';
    return 1;
}

// fgets, with every byte counted against the input limit: a mosaic is a
// short text, and one that goes on and on (a FIFO that never ends) is
// refused there.
bool next_line(char *line, int capacity, FILE *f, unsigned long long *count, unsigned long long limit)
{
    quv::check_interrupt();
    int k = 0, c = 0;
    while (k < capacity - 1 && (c = getc(f)) != EOF) {
        if (++*count > limit)
            quv::fail_input_limit(limit);
        line[k++] = (char)c;
        if (c == '\n')
            break;
    }
    line[k] = '\0';
    return k > 0 && !(c == EOF && ferror(f));
}

struct rect {
    int x_off = 0, y_off = 0, x_size = 0, y_size = 0;
};

// Source pixel (i, j) goes to (xOff + i, yOff + j) where both lie inside
// their images; the ranges are clipped once instead of testing each pixel,
// so a hostile xSize or ySize costs nothing.
void paste(float *dst, int w, int h, const float *src, int sw, int sh, const rect &r)
{
    long long i0 = std::max(0LL, -(long long)r.x_off);
    long long i1 = std::min({(long long)r.x_size, (long long)sw, (long long)w - r.x_off});
    long long j0 = std::max(0LL, -(long long)r.y_off);
    long long j1 = std::min({(long long)r.y_size, (long long)sh, (long long)h - r.y_off});
    for (long long j = j0; j < j1; j++)
        for (long long i = i0; i < i1; i++)
            dst[(j + r.y_off) * w + (i + r.x_off)] = src[j * sw + i];
}

// A source's samples.  A name that starts with '/' is used as it is; any
// other is taken relative to the mosaic's directory, whatever its
// relativeToVRT says (GDAL writes relativeToVRT="0" with absolute names, and
// a name relative to the current directory would make the mosaic's image
// depend on where it is read from).
float *read_source(const char *directory, const char *source, int *sw, int *sh)
{
    std::string path = source[0] == '/' ? std::string(source) : std::string(directory) + "/" + source;
    if (path.size() > path_capacity - 1)
        path.resize(path_capacity - 1);
    float *tile = quv_read_image_float(path.c_str(), sw, sh);
    if (!tile)
        fail("VRT source \"%s\" could not be read as a one-channel image", path.c_str());
    return tile;
}

void allocate_zeroed(quv::owned<float> &samples, int n)
{
    samples.reset(static_cast<float *>(xmalloc(quv::bytes_for(n, sizeof(float)))));
    std::fill(samples.get(), samples.get() + n, 0.0f);
}

// The mosaic's text as the read goes through it: every byte counted
// against the input limit.
struct mosaic_text {
    unsigned long long limit = quv::input_limit(), count = 0;
    bool next(char *line, int capacity, FILE *f) { return next_line(line, capacity, f, &count, limit); }
};

struct mosaic_size {
    int w = 0, h = 0, n = 0;
};

// The first line's size, refused as the read refuses it (the count's
// refusals included); nonzero: the reader's code.
int read_mosaic_size(mosaic_size *m, mosaic_text *t, FILE *f)
{
    quv::refuse_oversized_rest(f, 0, t->limit);
    char line[line_capacity];
    if (!t->next(line, sizeof line, f))
        return 1;
    if (!xml_get_numeric_attr(&m->w, line, "Dataset", "rasterXSize") || !m->w ||
        !xml_get_numeric_attr(&m->h, line, "Dataset", "rasterYSize") || !m->h)
        return 2;
    m->n = quv::checked_count("VRT mosaic", {m->w, m->h}, sizeof(float));
    if (m->n <= 0) // a negative size: the allocator's own refusal, now
        xfree(xmalloc(quv::bytes_for(m->n, sizeof(float))));
    return 0;
}

} // namespace

int read_beheaded_vrt(quv_image *x, FILE *f, char *, int)
{
    const char *name = global_variable_containing_the_name_of_the_last_opened_file;
    mosaic_level level(name);
    if (!name)
        return 1;
    mosaic_text text;
    mosaic_size m;
    if (int r = read_mosaic_size(&m, &text, f))
        return r;
    const int w = m.w, h = m.h, n = m.n;
    // The result is allocated once its first source is in hand, so that the
    // levels of a mosaic that names itself hold no buffers while they nest.
    quv::owned<float> samples;

    // dirname may write into its argument
    std::vector<char> name_copy(name, name + strlen(name) + 1);
    const std::string directory = dirname(name_copy.data());

    rect r;
    char line[line_capacity], source[line_capacity];
    int attributes = 0, sources = 0;
    while (text.next(line, sizeof line, f)) {
        attributes += xml_get_numeric_attr(&r.x_off, line, "DstRect", "xOff");
        attributes += xml_get_numeric_attr(&r.y_off, line, "DstRect", "yOff");
        attributes += xml_get_numeric_attr(&r.x_size, line, "DstRect", "xSize");
        attributes += xml_get_numeric_attr(&r.y_size, line, "DstRect", "ySize");
        sources += xml_get_tag_content(source, line, "SourceFilename");
        if (attributes == 4 && sources == 1) {
            attributes = sources = 0;
            int sw, sh;
            quv::owned<float> tile(read_source(directory.c_str(), source, &sw, &sh));
            if (!samples.get())
                allocate_zeroed(samples, n);
            paste(samples.get(), w, h, tile.get(), sw, sh, r);
        }
    }
    if (!samples.get())
        allocate_zeroed(samples, n);

    int sizes[2] = {w, h};
    quv_image_fill(x, 2, sizes, QUV_TYPE_FLOAT, 1);
    x->data = samples.release();
    return 0;
}

// The first line alone: the sources are never opened (nor nested), so one
// that the read could not read is not refused here.  A mosaic is one
// channel of floats whatever its bands and data type say, as the read
// pastes every source read as one channel of floats.
int describe_vrt(image_description *out, FILE *f, char *, int)
{
    if (!global_variable_containing_the_name_of_the_last_opened_file)
        return 1;
    mosaic_text text;
    mosaic_size m;
    if (int r = read_mosaic_size(&m, &text, f))
        return r;
    out->pages.push_back(plain_description(m.w, m.h, 1, 1, QUV_TYPE_FLOAT, 32));
    return 0;
}

bool sniff_vrt(const char *b, int)
{
    return 0 == memcmp(b, "<VRT", 4);
}

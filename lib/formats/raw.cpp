// Raw sample dumps described by the caller: "RAW[description]:file" names,
// and unrecognised files read under the description in "QUV_RAW".  Values
// may be taken from the file itself ("@pos/size"); what the description
// leaves out is estimated from the file's size.  The swap item only affects
// file fields read after it, as the description is read left to right.  A
// regular file is read only where the fields and the image are, whatever
// its size; any other input (a FIFO, standard input) is loaded first,
// within the input limit.
#include "../quv_internal.h"
#include "../formats.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>

namespace {

typedef __int128 wide; // sums and products of 32-bit sizes and a 64-bit file size

// A decimal number as "%d" reads it: white space, a sign, digits.  Returns
// false when no digit comes; a value outside the int range is refused.
bool parse_decimal(const char *s, const char **end, int *out, const char *context)
{
    while (is_space((unsigned char)*s))
        s++;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        s++;
    if (*s < '0' || *s > '9') {
        if (end)
            *end = s;
        return false;
    }
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; s++)
        if ((v = 10 * v + (*s - '0')) > (long long)INT_MAX + 1)
            fail("raw description \"%s\": number out of range (%d to %d allowed)",
                 context, INT_MIN, INT_MAX);
    if (!negative && v > INT_MAX)
        fail("raw description \"%s\": number out of range (%d to %d allowed)",
             context, INT_MIN, INT_MAX);
    if (end)
        *end = s;
    *out = (int)(negative ? -v : v);
    return true;
}

// The input under a description, as its bytes are read: a regular file at
// the places asked for, anything else from a copy in memory.  A field read
// under the swap item reverses its bytes in the input as the image then
// sees them; those bytes are kept here, over the file's.
class raw_input {
    FILE *f_;
    off_t start_ = 0;          // where the stream stood: offsets count from there
    long long size_ = 0;
    quv::owned<char> content_; // the copy, when the input cannot be read at places
    std::map<long long, unsigned char> reversed_;

public:
    explicit raw_input(FILE *f) : f_(f)
    {
        struct stat st;
        const off_t at = ftello(f);
        if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && at >= 0 && at <= st.st_size) {
            start_ = at;
            size_ = (long long)(st.st_size - at);
            return;
        }
        size_t n;
        content_.reset(load_rest_of_file(&n, f, nullptr, 0));
        size_ = (long long)n;
    }
    raw_input(const raw_input &) = delete;
    raw_input &operator=(const raw_input &) = delete;

    long long size() const { return size_; }

    // n bytes from pos, which the caller has checked lie within the input
    void get(long long pos, size_t n, unsigned char *out)
    {
        if (content_.get())
            memcpy(out, content_.get() + pos, n);
        else {
            if (fseeko(f_, start_ + (off_t)pos, SEEK_SET) != 0)
                fail_because(strerror(errno), "can not read raw file at byte %lld", pos);
            read_bytes_for_sure(f_, out, n);
        }
        for (auto i = reversed_.lower_bound(pos); i != reversed_.end() && i->first < pos + (long long)n; ++i)
            out[i->first - pos] = i->second;
    }

    // the n bytes from pos (at most 4) in the opposite order
    void reverse(long long pos, size_t n)
    {
        unsigned char b[4];
        get(pos, n, b);
        for (size_t k = 0; k < n; k++)
            reversed_[pos + (long long)k] = b[n - 1 - k];
    }
};

// The value of the file field "pos[/size]" (the text after the "@").
int raw_gfp(raw_input &in, const char *text, int swap)
{
    int pos, field_size = -4;
    const char *rest;
    if (!parse_decimal(text, &rest, &pos, text))
        return 0;
    if (*rest == '/') {
        int s;
        if (parse_decimal(rest + 1, nullptr, &s, text))
            field_size = s;
    }
    long long width = field_size < 0 ? -(long long)field_size : field_size;
    if (pos < 0 || (unsigned long long)pos + (unsigned long long)width > (unsigned long long)in.size())
        fail("can not read field beyond data size");
    if (width != 1 && width != 2 && width != 4)
        fail("unrecognized field size %d", field_size);
    if (swap && (width == 2 || width == 4))
        in.reverse(pos, (size_t)width);
    unsigned char p[4];
    in.get(pos, (size_t)width, p);
    switch (field_size) {
    case 1: return p[0];
    case -1: return (int8_t)p[0];
    case 2: { uint16_t v; memcpy(&v, p, 2); return v; }
    case -2: { int16_t v; memcpy(&v, p, 2); return v; }
    case 4:
    case -4: { int32_t v; memcpy(&v, p, 4); return v; }
    }
    fail("unrecognized field size %d", field_size);
}

// The image from the final values; `b` is accepted and has no effect.
int parse_raw_binary_image_explicit(quv_image *x, raw_input &in, int width, int height,
                                    int channels, long long offset, int type, int b, int swap)
{
    (void)b;
    size_t sample = quv_type_size(type);
    // the caller has bounded this count and checked that the file holds it
    int n = quv::checked_count("raw image", {width, height, channels}, sample);
    const unsigned long long limit = quv::input_limit();
    if (quv::bytes_for(n, sample) > limit)
        quv::fail_input_limit(limit);
    int sizes[2] = {width, height};
    quv_image_build_independent(x, 2, sizes, type, channels);
    quv::forecast(width, height, channels, type);
    in.get(offset, quv::bytes_for(n, sample), static_cast<unsigned char *>(x->data));
    if (swap) {
        unsigned char *p = static_cast<unsigned char *>(x->data);
        if (sample == 2)
            switch_2endianness(p, n);
        else if (sample == 4)
            switch_4endianness(p, n);
        else if (sample > 4) // wider samples: all bytes of each one reversed
            for (int i = 0; i < n; i++)
                reverse_bytes(p + (size_t)i * sample, sample);
    }
    return 0;
}

// One estimation step's quotient, refused when the divisor is zero or the
// result cannot be a 32-bit size.
int estimate(const char *what, const char *from, wide numerator, wide divisor, long long file_size)
{
    if (divisor == 0)
        fail("raw image %s can not be estimated from a %s of 0 (file of %lld bytes)",
             what, from, file_size);
    wide q = numerator / divisor;
    if (q < INT_MIN || q > INT_MAX)
        fail("raw image %s estimated as %lld, out of range", what, (long long)q);
    return (int)q;
}

struct description {
    int width = -1, height = -1, channels = 1, type = QUV_TYPE_UINT8;
    int offset = -1, swap = 0, index = 0, gap = 0, orientation = 0, b = 0;
};

void read_items(description *d, const std::string &text, raw_input &in)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        std::string item = text.substr(start, comma - start);
        start = comma + 1;
        if (item.empty())
            continue;
        const char letter = item[0];
        const char *value = item.c_str() + 1;
        if (letter == 't') {
            d->type = quv_inttyp(value);
            continue;
        }
        if (letter == 'r') {
            // a missing character counts as 0: "r" alone asks for nothing
            signed char first = (signed char)item[1];
            signed char second = first ? (signed char)item[2] : 0;
            d->orientation = first + 256 * second;
            continue;
        }
        int v = 0;
        if (value[0] == '@')
            v = raw_gfp(in, value + 1, d->swap);
        else if (strchr("whpdoeiyb", letter))
            parse_decimal(value, nullptr, &v, item.c_str());
        switch (letter) {
        case 'w': d->width = v; break;
        case 'h': d->height = v; break;
        case 'p':
        case 'd': d->channels = v; break;
        case 'o': d->offset = v; break;
        case 'e': d->swap = v; break;
        case 'i': d->index = v; break;
        case 'y': d->gap = v; break;
        case 'b': d->b = v; break;
        default: break; // other letters are ignored, their file fields still read
        }
    }
}

// The image's place in the input, from the description's items and the
// input's size: what a read reads, and what a description tells.
struct raw_geometry {
    description d;
    long long w, h, offset;
};

raw_geometry resolve_raw(const std::string &text, raw_input &in)
{
    description d;
    read_items(&d, text, in);

    if (d.channels < 1)
        fail("raw description gives %d channels (at least 1)", d.channels);
    const long long S = in.size();
    const long long sample = (long long)quv_type_size(d.type);
    const wide P = (wide)d.channels * sample;
    long long w = d.width, h = d.height, off = d.offset;

    if (off < 0 && w > 0 && h > 0)
        off = S - (long long)quv::checked_count("raw image", {w, h, d.channels}, sample) * sample;
    if (w < 0 && off > 0 && h > 0)
        w = estimate("width", "height", (wide)S - off, h * P, S);
    if (h < 0 && off > 0 && w > 0)
        h = estimate("height", "width", (wide)S - off, w * P, S);
    if (off < 0)
        off = 0;
    if (h < 0)
        h = estimate("height", "width", S, w * P, S);
    if (w < 0)
        w = estimate("width", "height", S, h * P, S);
    if (off < 0 || w < 0 || h < 0)
        fail("could not determine width, height and offset(got %d,%d,%d)", (int)w, (int)h, (int)off);

    long long bytes = (long long)quv::checked_count("raw image", {w, h, d.channels}, sample) * sample;
    wide final_offset = (wide)off + d.gap + (wide)d.index * ((wide)bytes + d.gap);
    if (final_offset < 0)
        fail("raw image would start before the file (offset %lld, gap %d, image index %d)",
             off, d.gap, d.index);
    if ((wide)bytes + final_offset > S)
        fail("raw file is not large enough");
    return {d, w, h, (long long)final_offset};
}

int read_raw(quv_image *x, const std::string &text, const char *filename)
{
    quv::stream_guard f(xfopen(filename, "r"));
    raw_input in(f.get());
    const raw_geometry g = resolve_raw(text, in);
    const description &d = g.d;
    parse_raw_binary_image_explicit(x, in, (int)g.w, (int)g.h, d.channels, g.offset, d.type, d.b != 0, d.swap);
    f.close();
    if (d.orientation)
        inplace_reorient(x, d.orientation);
    return 0;
}

// As read_raw, without the samples: the refusals of the read's allocation
// and of its reorientation, which transposes square images only.
void describe_raw(image_description *out, const std::string &text, const char *filename)
{
    quv::stream_guard f(xfopen(filename, "r"));
    raw_input in(f.get());
    const raw_geometry g = resolve_raw(text, in);
    f.close();
    const description &d = g.d;
    const size_t sample = quv_type_size(d.type);
    const int n = describe_count("raw image", {g.w, g.h, d.channels}, sample);
    const unsigned long long limit = quv::input_limit();
    if (quv::bytes_for(n, sample) > limit)
        quv::fail_input_limit(limit);
    const int first = d.orientation & 0xff, second = (d.orientation >> 8) & 0xff;
    auto to_upper = [](int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    if (d.orientation && to_upper(first) > to_upper(second) && g.w != g.h)
        fail("rectangular inplace transpose not implemented");
    out->pages.push_back(plain_description((int)g.w, (int)g.h, 1, d.channels, d.type, (int)(8 * sample)));
}

} // namespace

bool raw_prefix(const char *name)
{
    if (strncmp(name, "RAW[", 4))
        return false;
    const char *colon = strchr(name, ':');
    return colon && colon[-1] == ']';
}

int read_raw_named_image(quv_image *x, const char *name)
{
    if (!raw_prefix(name))
        fail("\"%s\" is not a raw image name (RAW[description]:file, no colon in the description)",
             name);
    const char *colon = strchr(name, ':');
    std::string text(name + 4, colon - 1);
    return read_raw(x, text, colon + 1);
}

void describe_raw_named_image(image_description *out, const char *name)
{
    if (!raw_prefix(name))
        fail("\"%s\" is not a raw image name (RAW[description]:file, no colon in the description)",
             name);
    const char *colon = strchr(name, ':');
    std::string text(name + 4, colon - 1);
    describe_raw(out, text, colon + 1);
}

int read_beheaded_raw(quv_image *x, FILE *, char *, int)
{
    const char *name = global_variable_containing_the_name_of_the_last_opened_file;
    if (!name)
        return 1;
    const char *description = getenv("QUV_RAW");
    if (!description)
        return 2;
    char raw_name[4096];
    snprintf(raw_name, sizeof raw_name, "RAW[%s]:%s", description, name);
    return read_raw_named_image(x, raw_name);
}

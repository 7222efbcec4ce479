// Descriptions: what a name holds, told from its header.  The same names as
// the reads (read.cpp), the same detection (detect.cpp), then the format
// row's describe entry instead of its reader.  A format without one is read
// whole and the description says so; the read's record is dropped at once.
#include "formats.h"

#include <cstdlib>
#include <cstring>

quv_description plain_description(int w, int h, int depth, int channels, int type, int bits)
{
    quv_description d;
    memset(&d, 0, sizeof d);
    d.format = "unknown";
    d.width = w;
    d.height = h;
    d.depth = depth;
    d.channels = channels;
    d.type = type;
    d.page = 0;
    d.pages = 1;
    d.bits_per_sample = bits;
    d.compression = "none";
    d.planar = 1;
    d.nodata = 0;
    return d;
}

int describe_count(const char *what, std::initializer_list<long long> factors, size_t sample_bytes)
{
    const int n = quv::checked_count(what, factors, sample_bytes);
    if (n <= 0)
        quv::refuse_allocation(quv::bytes_for(n, sample_bytes));
    return n;
}

namespace {

// A full read, for what no header says: the record's shape, then the record gone.
void describe_by_reading(image_description *out, const quv_image &x)
{
    quv_description d = plain_description(x.sizes[0], x.dimension > 1 ? x.sizes[1] : 1,
                                           x.dimension > 2 ? x.sizes[2] : 1, x.pixel_dimension, x.type,
                                           (int)(8 * quv_type_size(x.type)));
    if (x.dimension > 3)
        d.depth *= x.sizes[3];
    d.decoded = 1;
    out->pages.push_back(d);
}

} // namespace

// Detection, then the row's entry; a row without one reads the stream on.
int describe_image_f(image_description *out, FILE *f, int *format)
{
    char header[256] = {0};
    int count = 0;
    *format = guess_format(f, header, &count, 256);
    QUV_ASSERT(count > 0);
    const format_row *r = format_row_of(*format);
    if (r && r->describe)
        return r->describe(out, f, header, count);
    quv::owned_record rec;
    int status = read_beheaded_image(&rec.x, f, header, count, *format);
    if (status == 0)
        describe_by_reading(out, rec.x);
    return status;
}

namespace {

int describe_file(image_description *out, const char *name, int *format)
{
    quv::stream_guard f(xfopen(name, "r"));
    int r = describe_image_f(out, f.get(), format);
    f.close();
    return r;
}

int describe_unguarded(image_description *out, const char *name, int *format)
{
    if (synthetic_name(name)) {
        *format = QUV_FORMAT_SYNTHETIC;
        describe_synthetic(out, name);
        return 0;
    }
    if (web_address(name)) {
        quv::temp_file tmp;
        download_to(tmp.name(), name, QUV_DOWNLOADER);
        return describe_file(out, tmp.name(), format);
    }
    if (quv::fd_guard tiff(open_comma_named_tiff(name)); tiff.get() >= 0) {
        *format = QUV_FORMAT_TIFF;
        describe_whole_tiff(out, name, tiff.get());
        return 0;
    }
    if (raw_prefix(name)) {
        *format = QUV_FORMAT_RAW;
        describe_raw_named_image(out, name);
        return 0;
    }
    return describe_file(out, name, format);
}

// As read_image: the failures caught, a silent refusal given words.
int describe_image(image_description *out, const char *name, int *format)
{
    const unsigned failures_before = quv::failures_so_far();
    *format = QUV_FORMAT_WHATEVER;
    int r;
    try {
        if (!name)
            fail("trying to open a file with NULL name");
        r = describe_unguarded(out, name, format);
    } catch (const quv::failure &) {
        r = 1;
    }
    if (r != 0 && quv::failures_so_far() == failures_before) {
        const format_row *f = format_row_of(*format);
        quv::note_failure(nullptr, "\"%s\" could not be read as %s (the reader gave up, code %d)",
                          name ? name : "", f && *format != QUV_FORMAT_WHATEVER ? f->label : "an image", r);
    }
    if (r == 0 && out->pages.empty())
        fail("\"%s\" holds no image", name);
    return r;
}

} // namespace

extern "C" {

int quv_describe(const char *name, quv_description **out, int *count)
{
    return quv::guarded("while describing an image", 1, [&] {
        image_description d;
        quv::seekable_name file(name);
        int format;
        if (describe_image(&d, file.path(), &format))
            return 1;
        const format_row *row = format_row_of(format);
        const char *label = row ? row->label : "unknown";
        const size_t n = d.pages.size();
        quv::owned<quv_description> all(n * sizeof(quv_description));
        for (size_t i = 0; i < n; i++) {
            all.get()[i] = d.pages[i];
            all.get()[i].format = label;
        }
        *count = (int)n;
        *out = all.release();
        return 0;
    });
}

} // extern "C"

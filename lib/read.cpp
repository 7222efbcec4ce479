// The reading entry: names of synthetic images, web addresses, TIFF
// directories, raw descriptions and plain files; the recovery point of every
// read.
#include "formats.h"

#include <cstdarg>
#include <cstring>
#include <sys/stat.h>
#include <new>

// A null result without a message on standard error; the text is kept for
// quv_last_error.
void *rfail(const char *fmt, ...)
{
    // A message longer than 4095 characters is cut by vsnprintf, which still terminates it. The
    // finished text then goes through "%s", so a percent sign in a file name is not taken for a
    // conversion.
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    quv::note_failure(nullptr, "%s", text);
    return nullptr;
}

namespace {

bool starts_with(const char *s, const char *prefix)
{
    return 0 == strncmp(s, prefix, strlen(prefix));
}

} // namespace

bool synthetic_name(const char *name)
{
    return starts_with(name, "zero:") || starts_with(name, "one:") || starts_with(name, "constant:");
}

bool web_address(const char *name)
{
    return starts_with(name, "http://") || starts_with(name, "https://");
}

namespace {

// Standard input, and a named file that is neither regular nor a folder (a
// pipe, a FIFO, a device): what can be read only once.  Synthetic, raw and
// web names name no such file.
bool once_only(const char *name)
{
    // The tests on the name come before stat, so a name such as "zero:4x4" is never looked up on
    // disk.
    if (0 == strcmp(name, "-"))
        return true;
    if (synthetic_name(name) || web_address(name) || raw_prefix(name))
        return false;
    struct stat st;
    // When stat fails the answer is false: the name is passed on unchanged, and the later open
    // deals with the missing file.
    return stat(name, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

} // namespace

// Afterwards path_ is either the caller's own pointer, which must outlive this object, or copy_,
// the name of a temporary copy. An empty copy_ doubles as the mark that no copy was made.
quv::seekable_name::seekable_name(const char *name) : path_(name)
{
    copy_[0] = '\0';
    if (!name || !once_only(name))
        return; // a null name fails where it is opened
    // If the copying throws, ~seekable_name does not run, because construction never finished. The
    // temporary file therefore stays with tmp until its name is in copy_, and only then is keep()
    // called.
    temp_file tmp;
    // bounded by the input limit; a device by name is refused by the open
    if (0 == strcmp(name, "-")) {
        copy_to_temporary_file(stdin, nullptr, 0, "standard input", tmp.name());
    } else {
        stream_guard in(xfopen(name, "r"));
        copy_to_temporary_file(in.get(), nullptr, 0, name, tmp.name());
        in.close();
    }
    snprintf(copy_, sizeof copy_, "%s", tmp.name());
    tmp.keep();
    path_ = copy_;
}

// The copy goes with the object, so path() must not be used for reading after the object has left
// scope.
quv::seekable_name::~seekable_name()
{
    if (copy_[0])
        delete_temporary_file(copy_);
}

namespace {

void build_synthetic(quv_image *x, const char *name, int w, int h, int d, int byte)
{
    if (d < 1)
        fail("bad channel count %d in \"%s\" (at least 1)", d, name);
    int n = quv::checked_count("synthetic image", {w, h, d});
    int sizes[2] = {w, h};
    quv_image_build_independent(x, 2, sizes, QUV_TYPE_CHAR, d);
    // One byte per sample, so the sample count is also the byte count: "one:4x3,2" sets 24 bytes
    // to 1.
    memset(x->data, byte, (size_t)n);
}

int read_synthetic_filled(quv_image *x, const char *name, const char *rest, int byte)
{
    int w, h, d = 1;
    // The channel count is optional. "64x48,3" matches all three numbers; "64x48" matches two, so
    // the shorter pattern is tried and d is 1.
    if (3 != sscanf(rest, "%dx%d,%d", &w, &h, &d)) {
        d = 1;
        if (2 != sscanf(rest, "%dx%d", &w, &h))
            fail("bad semantical name \"%s\"", name);
    }
    build_synthetic(x, name, w, h, d, byte);
    x->format = QUV_FORMAT_SYNTHETIC;
    return 0;
}

int read_synthetic_constant(quv_image *x, const char *name)
{
    float v;
    int w, h;
    // 9 is the length of "constant:"; "constant:7:4x2" is parsed from "7:4x2".
    if (3 != sscanf(name + 9, "%g:%dx%d", &v, &w, &h))
        fail("bad semantical name \"%s\"", name);
    // Only the low eight bits of the truncated value are kept: 300 fills with 44, and -1 with 255.
    build_synthetic(x, name, w, h, 1, quv::truncate_to_int32(v) & 0xff);
    x->format = QUV_FORMAT_SYNTHETIC;
    return 0;
}

// The names parsed as the reads parse them; the sizes refused as they refuse them.
int describe_synthetic_filled(image_description *out, const char *name, const char *rest)
{
    int w, h, d = 1;
    if (3 != sscanf(rest, "%dx%d,%d", &w, &h, &d)) {
        d = 1;
        if (2 != sscanf(rest, "%dx%d", &w, &h))
            fail("bad semantical name \"%s\"", name);
    }
    if (d < 1)
        fail("bad channel count %d in \"%s\" (at least 1)", d, name);
    // Only the numbers are examined; no sample memory is allocated for a description.
    describe_count("synthetic image", {w, h, d});
    out->pages.push_back(plain_description(w, h, 1, d, QUV_TYPE_CHAR, 8));
    return 0;
}

int describe_synthetic_constant(image_description *out, const char *name)
{
    float v;
    int w, h;
    if (3 != sscanf(name + 9, "%g:%dx%d", &v, &w, &h))
        fail("bad semantical name \"%s\"", name);
    describe_count("synthetic image", {w, h, 1});
    out->pages.push_back(plain_description(w, h, 1, 1, QUV_TYPE_CHAR, 8));
    return 0;
}

int read_plain_file(quv_image *x, const char *name)
{
    quv::stream_guard f(xfopen(name, "r"));
    int r = read_image_f(x, f.get());
    f.close();
    return r;
}

// The first match wins, so the order is part of the behaviour: the prefixes are tested before
// anything is opened, and a plain file is what remains. The offsets 5 and 4 skip "zero:" and
// "one:". The guard declared in the TIFF condition lives to the end of the whole chain, which
// keeps the descriptor open during read_whole_tiff.
int read_image_unguarded(quv_image *x, const char *name)
{
    int r;
    if (starts_with(name, "zero:"))
        r = read_synthetic_filled(x, name, name + 5, 0);
    else if (starts_with(name, "one:"))
        r = read_synthetic_filled(x, name, name + 4, 1);
    else if (starts_with(name, "constant:"))
        r = read_synthetic_constant(x, name);
    else if (web_address(name))
        r = read_downloaded(x, name);
    else if (quv::fd_guard tiff(open_comma_named_tiff(name)); tiff.get() >= 0) {
        r = read_whole_tiff(x, name, tiff.get());
        x->format = QUV_FORMAT_TIFF;
    } else if (raw_prefix(name)) {
        r = read_raw_named_image(x, name);
        x->format = QUV_FORMAT_RAW;
    } else
        r = read_plain_file(x, name);
    if (r == 0) {
        // This comes before the loop because dimension bounds the index into sizes. A failure here
        // throws, and read_image then releases the samples.
        if (x->dimension < 1 || x->dimension > 4)
            fail("invalid dimension [%d]", x->dimension);
        // every reader bounds its sizes; this keeps a slip from reaching the
        // record's assertions later
        for (int i = 0; i < x->dimension; i++)
            if (x->sizes[i] < 1)
                fail("invalid size %d on axis %d", x->sizes[i], i);
        if (x->pixel_dimension < 1)
            fail("invalid pixel dimension %d", x->pixel_dimension);
    }
    return r;
}

} // namespace

// Expects a name that synthetic_name accepts: whatever is neither "zero:" nor "one:" is treated as
// "constant:", and nine characters are skipped unchecked.
void describe_synthetic(image_description *out, const char *name)
{
    if (starts_with(name, "zero:"))
        describe_synthetic_filled(out, name, name + 5);
    else if (starts_with(name, "one:"))
        describe_synthetic_filled(out, name, name + 4);
    else
        describe_synthetic_constant(out, name);
}

namespace {

struct forecast_state {
    quv_forecast_hook hook = nullptr;
    quv_forecast_rows_hook take_rows = nullptr;
    quv_rows_hook rows = nullptr;
    quv_buffer_hook buffer = nullptr;
    void *context = nullptr;
    // Set by the first forecast and cleared only with the scope, so a scope covering several reads
    // announces just one image.
    bool told = false;
};
thread_local forecast_state forecasting;
// Forecasts and host buffers require a depth of exactly 1, so an image read from inside another
// read is not announced to the host.
thread_local int read_depth = 0; // read_image calls under way on this thread

struct nested_read {
    nested_read() { read_depth++; }
    ~nested_read() { read_depth--; }
    nested_read(const nested_read &) = delete;
    nested_read &operator=(const nested_read &) = delete;
};

} // namespace

quv::forecast_scope::forecast_scope(quv_forecast_hook hook, void *context)
{
    // Scopes do not stack: a new one replaces the hooks of the one before, and the end of either
    // clears them all for this thread.
    forecasting = forecast_state{};
    forecasting.hook = hook;
    forecasting.context = context;
}

quv::forecast_scope::forecast_scope(quv_forecast_hook hook, quv_forecast_rows_hook take_rows, quv_rows_hook rows,
                                    void *context, quv_buffer_hook buffer)
{
    forecasting = forecast_state{};
    forecasting.hook = hook;
    // The two hooks work as a pair, since forecast_rows asks the first and then hands out the
    // second; one alone counts as none.
    if (take_rows && rows) {
        forecasting.take_rows = take_rows;
        forecasting.rows = rows;
    }
    forecasting.buffer = buffer;
    forecasting.context = context;
}

quv::forecast_scope::~forecast_scope()
{
    forecasting = forecast_state{};
}

namespace {

// The type quv_read_for_host hands out for TYPE.
int host_type_of(int type)
{
    // Must agree with the conversion in quv_read_for_host, or the host would be told a type other
    // than the one it receives.
    const int t = normalize_type(type);
    return basic_type_index(t) >= 0 ? t : QUV_TYPE_DOUBLE;
}

} // namespace

void quv::forecast(int w, int h, int channels, int type)
{
    forecast_state &f = forecasting;
    if (!f.hook || f.told || read_depth != 1)
        return;
    // Marked before the hook runs, so a forecast made from within the hook is ignored. The
    // description is a local variable; the hook must copy what it wants to keep.
    f.told = true;
    const quv_stored_image s = quv_stored_plane(nullptr, host_type_of(type), w, h, channels);
    f.hook(f.context, &s);
}

bool quv::rows_offered()
{
    const forecast_state &f = forecasting;
    return f.take_rows && !f.told && read_depth == 1;
}

quv::row_sink quv::forecast_rows(int w, int h, int channels, int type, int format)
{
    forecast_state &f = forecasting;
    row_sink sink;
    // rows only of samples handed out as they are
    if (!rows_offered() || host_type_of(type) != normalize_type(type)) {
        // With rows not on offer, or samples that will become double, the plain forecast is made
        // if still due, and the sink returned is the default one.
        forecast(w, h, channels, type);
        return sink;
    }
    f.told = true;
    quv_stored_image s = quv_stored_plane(nullptr, host_type_of(type), w, h, channels);
    const format_row *row = format_row_of(format);
    s.format = row ? row->label : nullptr;
    // On refusal the default sink is returned and told stays set, so the plain hook is not called
    // for this image either.
    if (f.take_rows(f.context, &s)) {
        sink.put = f.rows;
        sink.context = f.context;
    }
    return sink;
}

// Null means the host supplies no memory: no hook, a nested read, zero bytes, or the hook's own
// refusal. An exception escaping the hook would end the program because of noexcept.
void *quv::host_buffer(size_t bytes) noexcept
{
    const forecast_state &f = forecasting;
    return f.buffer && read_depth == 1 && bytes ? f.buffer(f.context, bytes) : nullptr;
}

int read_image(quv_image *x, const char *name)
{
    nested_read nest;
    // Cleared before anything can fail, so that the cleanup at the end never frees an
    // uninitialised pointer.
    x->data = nullptr;
    x->format = QUV_FORMAT_WHATEVER;
    const unsigned failures_before = quv::failures_so_far();
    // Otherwise the message for a silent failure could name the format detected by an earlier
    // read.
    reset_detected_format();
    int r;
    try {
        // Tested inside the try block because fail throws; callers get a nonzero result instead of
        // an exception.
        if (!name)
            fail("trying to open a file with NULL name");
        r = read_image_unguarded(x, name);
    } catch (const quv::failure &) {
        r = 1;
    } catch (const std::bad_alloc &) {
        report_failure("out of memory while reading \"%s\"", name ? name : "");
        r = 1;
    } catch (...) {
        report_failure("unexpected error while reading \"%s\"", name ? name : "");
        r = 1;
    }
    // An unchanged failure count shows that no message was recorded, so one is made here from the
    // detected format and the reader's code, such as -17.
    if (r != 0 && quv::failures_so_far() == failures_before) { // a reader gave up silently
        const format_row *f = format_row_of(last_detected_format());
        quv::note_failure(nullptr, "\"%s\" could not be read as %s (the reader gave up, code %d)",
                          name ? name : "", f ? f->label : "an image", r);
    }
    // A failed read leaves no samples behind, and the null pointer keeps the record's owner from
    // releasing them again.
    if (r != 0 && x->data) {
        xfree(x->data);
        x->data = nullptr;
    }
    return r;
}

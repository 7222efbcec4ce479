/*
 * Keeps the state that the front ends share between calls and words what they tell the user.
 * Errors and warnings are composed into fixed static buffers, which outlive everything a call
 * owns, so the text can still be read after the call has cleaned up. The class table maps an
 * array's class to its reorder-and-write function or to the reason it is refused. One buffer of
 * writes and one of reads survive from call to call, so that their pages need not be mapped again.
 * After a write, describe_write turns the library's report into up to two notes, one on lost data
 * and one on an unexpected format.
 */
#include "plugin_common.h"
#include "front_read.h"
#include "front_write.h"
#include "host_pool.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <utility>

namespace quv_plugin {

namespace {
// Each text replaces the one before in its buffer, with no lock, so these serve one thread at a
// time. The lossy and format notes are apart because one write can give both.
char error_buffer[4096];
char warning_buffer[4096];
char lossy_buffer[4096];
char format_buffer[4096];
} // namespace

namespace {
const char *const not_handled =
    "Classes Logical, uint32, int64 and uint64 not handled. Try with a more common one.";
const char *const invalid = "Invalid class.";

// Each row has either a writer or a refusal text, never both. The signed classes are widened to
// int and go out as QUV_TYPE_INT, while uint8, uint16 and the floats keep their own type.
const class_row class_rows[] = {
    {double_class, reorder_and_write<double, double>, QUV_TYPE_DOUBLE, nullptr},
    {single_class, reorder_and_write<float, float>, QUV_TYPE_FLOAT, nullptr},
    {int8_class, reorder_and_write<int, int8_t>, QUV_TYPE_INT, nullptr},
    {uint8_class, reorder_and_write<uint8_t, uint8_t>, QUV_TYPE_UINT8, nullptr},
    {int16_class, reorder_and_write<int, int16_t>, QUV_TYPE_INT, nullptr},
    {uint16_class, reorder_and_write<uint16_t, uint16_t>, QUV_TYPE_UINT16, nullptr},
    {int32_class, reorder_and_write<int, int32_t>, QUV_TYPE_INT, nullptr},
    {logical_class, nullptr, 0, not_handled},
    {uint32_class, nullptr, 0, not_handled},
    {int64_class, nullptr, 0, not_handled},
    {uint64_class, nullptr, 0, not_handled},
    {unknown_class, nullptr, 0, invalid},
    {cell_class, nullptr, 0, invalid},
    {struct_class, nullptr, 0, invalid},
    {char_class, nullptr, 0, invalid},
    {function_class, nullptr, 0, invalid},
};
} // namespace

namespace {
// Owns at most one block from quv_malloc; p null means empty, whatever bytes says. The destructor
// gives the block back when the statics are destroyed.
struct kept_buffer {
    void *p = nullptr;
    size_t bytes = 0;
    ~kept_buffer() { drop(); }
    void drop()
    {
        if (p)
            quv_free(p);
        p = nullptr;
    }
} kept;

// a new buffer's pages, in pieces over the pool where that is worth it (as
// the arrays made early are); in one request where the pool cannot run them
void map_pages(void *p, size_t bytes) noexcept
{
    if (pool_width() > 1 && bytes >= early_least_bytes)
        try {
            // If starting or running the pieces throws, this object is destroyed before the
            // fallback below asks for the whole range again. That is harmless: nothing has been
            // written to the new buffer yet.
            mapping_ahead pieces;
            pieces.start_bytes(p, bytes);
            pieces.finish();
            return;
        } catch (...) {
        }
    quv_prefault(p, bytes);
}
} // namespace

// Takes the kept buffer when it is large enough, otherwise allocates. When quv_malloc fails p_
// stays null, so the caller must test for that before writing.
write_buffer::write_buffer(size_t bytes)
{
    if (bytes > 0 && kept.p && kept.bytes >= bytes) {
        // The swap empties the kept slot, so a second write_buffer alive at the same time cannot
        // get the same block.
        std::swap(p_, kept.p);
        // The block's real size, not the size asked for: a 10 MB block lent for 3 MB goes back as
        // 10 MB and can still serve a 10 MB write later.
        bytes_ = kept.bytes;
        return;
    }
    // Dropped before the new allocation, so that the block that was too small and its replacement
    // are never held together.
    kept.drop();
    if ((p_ = quv_malloc(bytes))) {
        bytes_ = bytes;
        map_pages(p_, bytes);
    }
}

write_buffer::~write_buffer()
{
    if (!p_)
        return;
    // The slot is already full when another write_buffer, alive at the same time, was destroyed
    // first; overwriting kept.p would leak its block.
    if (bytes_ > keep_bytes || kept.p) {
        quv_free(p_);
        return;
    }
    kept.p = p_;
    kept.bytes = bytes_;
}

namespace {
std::mutex kept_read_lock;
kept_buffer kept_read; // under kept_read_lock

// Gives quv_free the signature that pool_later asks for.
void free_now(void *p) noexcept
{
    quv_free(p);
}
} // namespace

// Hands out the kept buffer only for exactly the same size, and the caller owns it from then on.
// On null the slot is left as it was, so a read of another size does not cost the next one its
// buffer.
void *kept_read_buffer(void *, size_t bytes) noexcept
{
    std::lock_guard<std::mutex> g(kept_read_lock);
    if (!kept_read.p || kept_read.bytes != bytes)
        return nullptr;
    void *p = kept_read.p;
    kept_read.p = nullptr;
    return p;
}

// After the swap p is the buffer to give up. With 36 MB kept and 12 MB given, the 12 MB one stays
// and the 36 MB one is freed; with a buffer over the limit, p is still the new one and the kept
// one is untouched.
void keep_read_buffer(void *p, size_t bytes) noexcept
{
    if (!p)
        return;
    if (bytes <= kept_read_bytes) {
        std::lock_guard<std::mutex> g(kept_read_lock);
        std::swap(p, kept_read.p); // the newest is the likeliest to be asked for
        kept_read.bytes = bytes;
    }
    // Outside the lock's block, as pool_later may itself free the buffer pending before, or this
    // one, on the calling thread.
    if (p)
        pool_later(free_now, p);
}

// The row is static and stays valid; callers must test for null before using it.
const class_row *class_row_of(int id)
{
    for (const class_row &r : class_rows)
        if (r.id == id)
            return &r;
    return nullptr; // void and ids above the function class
}

// Cuts the text at 4095 characters. No argument may point into error_text (), since vsnprintf must
// not read from the buffer it writes.
void set_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(error_buffer, sizeof error_buffer, fmt, ap);
    va_end(ap);
}

const char *error_text()
{
    return error_buffer;
}

namespace {

// Text added piece by piece to a fixed buffer, cut at its end: composing a
// message allocates nothing, so it cannot fail after a write has succeeded.
class text_buffer {
    char *buf_;
    size_t size_, used_ = 0;
public:
    template <size_t N> explicit text_buffer(char (&b)[N]) : buf_(b), size_(N) { buf_[0] = '\0'; }
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        // Only the place of the terminator is left: the text is full and later pieces are dropped.
        if (used_ + 1 >= size_)
            return;
        va_list ap;
        va_start(ap, fmt);
        // vsnprintf returns the length the whole piece would have had, even when it was cut. With
        // 4090 of 4096 used and a piece of 20, the sum 4110 is too large, so used_ becomes 4095,
        // the index of the terminator.
        const int k = vsnprintf(buf_ + used_, size_ - used_, fmt, ap);
        va_end(ap);
        if (k > 0)
            used_ = used_ + (size_t)k < size_ ? used_ + (size_t)k : size_ - 1;
    }
    bool empty() const { return used_ == 0; }
};

// Gives "no names", "1 name" or "3 names". The result is the caller's buf, so two counts in one
// message need two buffers, as a and b in the usage texts below.
const char *counted(int n, const char *one, const char *many, char (&buf)[64])
{
    if (n == 0)
        snprintf(buf, sizeof buf, "no %s", many);
    else
        snprintf(buf, sizeof buf, "%d %s", n, n == 1 ? one : many);
    return buf;
}

} // namespace

void set_read_usage(int names, int outputs)
{
    char a[64], b[64];
    set_error("Invalid call to quv_read.  Usage: X = quv_read (NAME) or "
              "[X1, X2, ...] = quv_read (NAME1, NAME2, ...), one output for each name; "
              "called with %s and %s",
              counted(names, "name", "names", a), counted(outputs, "output", "outputs", b));
}

void set_read_stack_usage(int arguments, int outputs)
{
    char a[64], b[64];
    set_error("Invalid call to quv_read_stack.  Usage: X = quv_read_stack (NAME), "
              "X = quv_read_stack (NAME, PAGES) or X = quv_read_stack (..., \"native\"); "
              "called with %s and %s",
              counted(arguments, "argument", "arguments", a), counted(outputs, "output", "outputs", b));
}

void set_info_usage(int names, int outputs)
{
    char a[64], b[64];
    set_error("Invalid call to quv_info.  Usage: INFO = quv_info (NAME) or "
              "[I1, I2, ...] = quv_info (NAME1, NAME2, ...), one output for each name; "
              "called with %s and %s",
              counted(names, "name", "names", a), counted(outputs, "output", "outputs", b));
}

void set_write_usage(int arguments, int outputs)
{
    char a[64], b[64];
    set_error("Invalid call to quv_write.  Usage: quv_write (FILENAME, ARRAY), which returns "
              "nothing; called with %s and %s",
              counted(arguments, "argument", "arguments", a), counted(outputs, "output", "outputs", b));
}

namespace {
// The cause is the calling thread's last failure, so this must run on the thread whose read
// failed, before that thread fails at something else. A very long name can push the cause out of
// the buffer.
void format_read_failure(char *buf, size_t size, const char *name)
{
    const char *cause = quv_last_error_cause();
    if (!cause || !*cause)
        cause = "the library gave no reason";
    snprintf(buf, size, "could not read \"%s\": %s", name, cause);
    // a message ending in a newline would hide where the warning came from
    for (size_t n = strlen(buf); n > 0 && isspace((unsigned char)buf[n - 1]); n--)
        buf[n - 1] = '\0';
}
} // namespace

// Shares its buffer with stack_type_text: the result holds only until either is called again.
const char *read_failure_text(const char *name)
{
    format_read_failure(warning_buffer, sizeof warning_buffer, name);
    return warning_buffer;
}

std::string read_failure_string(const char *name)
{
    // A local buffer, so that several threads can compose at once; the return copies it into the
    // string before it goes.
    char buf[sizeof warning_buffer];
    format_read_failure(buf, sizeof buf, name);
    return buf;
}

const char *stack_type_text(const char *name, int type)
{
    snprintf(warning_buffer, sizeof warning_buffer, "could not read \"%s\": samples of type %s have no array class",
             name, quv_type_name(type));
    return warning_buffer;
}

namespace {

// The length test keeps s + ls - lx from pointing before the start of a name shorter than the
// suffix.
bool ends_with(const char *s, const char *suffix, bool any_case)
{
    const size_t ls = strlen(s), lx = strlen(suffix);
    if (ls < lx)
        return false;
    return any_case ? 0 == strcasecmp(s + ls - lx, suffix) : 0 == strcmp(s + ls - lx, suffix);
}

bool starts_with(const char *s, const char *prefix)
{
    return 0 == strncmp(s, prefix, strlen(prefix));
}

const char *class_name(int id)
{
    switch (id) {
    case double_class: return "double";
    case single_class: return "single";
    case int8_class: return "int8";
    case uint8_class: return "uint8";
    case int16_class: return "int16";
    case uint16_class: return "uint16";
    case int32_class: return "int32";
    default: return "array";
    }
}

// The samples of a sample type in words: "8-bit unsigned integers".
void add_type_words(text_buffer &t, int type)
{
    const int b = quv_type_basic(type);
    const int bits = (int)quv_type_bytes(b) * 8;
    if (b == QUV_TYPE_FLOAT || b == QUV_TYPE_DOUBLE)
        t.add("%d-bit floats", bits);
    else if (b == QUV_TYPE_INT8 || b == QUV_TYPE_INT16 || b == QUV_TYPE_INT32 || b == QUV_TYPE_INT64)
        t.add("%d-bit signed integers", bits);
    else
        t.add("%d-bit unsigned integers", bits);
}

// The format that a name asks for, and what that format takes: the write
// goes elsewhere when the array is not of those (the name rules of the
// write, which read the suffix case and all), or when nothing writes it.
struct named_format {
    // format is compared by strcmp with the report's, so a different spelling here would give a
    // note about a file written just as asked.
    const char *suffix; // any case
    const char *format; // as quv_write_report names it
    const char *takes;  // null: no writer
};

const char *const png_takes = "arrays of 1 to 4 channels, under a name ending in .png or .PNG or "
                              "starting with PNG: or PNG16:";
const char *const tiff_takes = "every array, under a name ending in .tif, .tiff, .TIF or .TIFF or "
                               "starting with TIFF:";
const char *const netpbm_takes = "uint8 arrays of 1, 3 or 4 channels and single arrays of 1 or 3";

// Every suffix starts with its only dot, so at most one row can match a name and the order does
// not matter: "a.tiff" does not end in ".tif".
const named_format named_formats[] = {
    {".png", "PNG", png_takes},
    {".tif", "TIFF", tiff_takes},
    {".tiff", "TIFF", tiff_takes},
    {".pgm", "Netpbm", netpbm_takes},
    {".ppm", "Netpbm", netpbm_takes},
    {".pnm", "Netpbm", netpbm_takes},
    {".pbm", "Netpbm", netpbm_takes},
    {".pam", "Netpbm", netpbm_takes},
    {".pfm", "PFM", "single arrays of 1 or 3 channels, under a name ending in .pfm"},
    {".flo", "FLO", "single arrays of 2 channels, under a name ending in .flo"},
    {".uv", "JUV", "single arrays of 2 channels, under a name ending in .uv"},
    {".csv", "CSV", "single or double arrays of 1 channel, under a name ending in .csv"},
    {".asc", "ASC", "single or double arrays, under a name ending in .asc"},
    {".mw", "RIM", "single or uint8 arrays of 1 channel, under a name ending in .mw"},
    {".jpg", "JPEG", nullptr},
    {".jpeg", "JPEG", nullptr},
    {".bmp", "BMP", nullptr},
    {".gif", "GIF", nullptr},
    {".webp", "WebP", nullptr},
};

const named_format prefix_png = {"PNG:", "PNG", png_takes};
const named_format prefix_tiff = {"TIFF:", "TIFF", tiff_takes};

// Prefixes go before suffixes and are matched with their case: "PNG:a.jpg" asks for PNG, while
// "png:a.jpg" asks for JPEG.
const named_format *format_of_name(const char *name)
{
    if (starts_with(name, "PNG:") || starts_with(name, "PNG16:"))
        return &prefix_png;
    if (starts_with(name, "TIFF:"))
        return &prefix_tiff;
    for (const named_format &f : named_formats)
        if (ends_with(name, f.suffix, true))
            return &f;
    return nullptr; // "-" and names without a known suffix: any format
}

// A name that would say what the file holds.
const char *suffix_of_format(const char *format)
{
    if (0 == strcmp(format, "Netpbm"))
        return ".ppm or .pgm";
    if (0 == strcmp(format, "TIFF"))
        return ".tif";
    if (0 == strcmp(format, "PNG"))
        return ".png";
    // No suffix to suggest; describe_format then leaves that advice out.
    return nullptr;
}

// Returns false, leaving format_buffer as it was, when the name asks for no known format or got
// the one it asked for. For "a.jpg" written as TIFF the text ends "there is no JPEG writer; name
// it .tif to match what it holds, or use .png or .tif".
bool describe_format(const char *name, const quv_write_report &r, int class_id, int channels)
{
    const named_format *f = format_of_name(name);
    if (!f || !r.format || 0 == strcmp(f->format, r.format))
        return false;
    text_buffer t(format_buffer);
    t.add("\"%s\" is written as %s, not %s: ", name, r.format, f->format);
    if (!f->takes) {
        t.add("there is no %s writer", f->format);
        if (const char *s = suffix_of_format(r.format))
            t.add("; name it %s to match what it holds, or use .png or .tif", s);
    } else {
        t.add("%s takes %s; this array is %s with %d channel%s", f->format, f->takes, class_name(class_id),
              channels, channels == 1 ? "" : "s");
    }
    return true;
}

void add_range(text_buffer &t, double low, double high)
{
    // Tested first, as NaN is unequal to everything and would otherwise be printed as a range.
    if (std::isnan(low) || std::isnan(high))
        t.add("values NaN");
    else if (low == high)
        t.add("value %g", low);
    else
        t.add("values %g to %g", low, high);
}

// Separates the pieces of a list as they come.
struct list_of {
    // next () goes before each piece and adds the separator from the second one on, so callers
    // need not know which pieces will come.
    text_buffer &t;
    const char *sep;
    bool first = true;
    void next()
    {
        if (!first)
            t.add("%s", sep);
        first = false;
    }
};

bool describe_losses(const char *name, const quv_write_report &r, int class_id, const array_shape &s,
                     long long given)
{
    // The elements of the first three dimensions. For a 10 x 10 x 3 x 5 array this is 300 against
    // 1500 given, which is how dropped pages show.
    const long long samples = s.h * s.w * s.d;
    const bool changed = r.changed > 0;
    const bool channel_dropped = r.channels_written < s.d;
    const bool pages_dropped = given > samples;
    if (!changed && !channel_dropped && !pages_dropped)
        return false;
    // The wording of r.how decides the message: a text starting with "converted" names the file's
    // sample type, anything else is told as numbers held as text.
    const bool converted = r.how && starts_with(r.how, "converted");
    const bool floats = class_id == double_class || class_id == single_class;
    text_buffer t(lossy_buffer);
    t.add("\"%s\" does not keep the array as given: ", name);
    list_of parts{t, "; "};
    // For example: "12 of 300 samples converted (2 clamped, 10 rounded; values -3.5 to 260), as
    // the PNG file holds 8-bit unsigned integers". Kinds with a count of zero are left out.
    if (changed) {
        parts.next();
        t.add("%lld of %lld samples %s (", r.changed, samples, r.how ? r.how : "changed");
        if (converted || r.clamped) {
            list_of kinds{t, ", "};
            const struct {
                long long n;
                const char *what;
            } kind[] = {{r.clamped, "clamped"}, {r.rounded, "rounded"}, {r.wrapped, "wrapped"}};
            for (const auto &k : kind)
                if (k.n) {
                    kinds.next();
                    t.add("%lld %s", k.n, k.what);
                }
            t.add("; ");
        }
        add_range(t, r.low, r.high);
        t.add("), as the %s file holds ", r.format);
        if (converted)
            add_type_words(t, r.type);
        else
            t.add("them as text");
    }
    if (channel_dropped) {
        parts.next();
        if (s.d == 4 && r.channels_written == 3)
            t.add("the fourth channel (alpha) dropped, as %s is written with 3 at most", r.format);
        else
            t.add("%d of %d channels written", r.channels_written, (int)s.d);
    }
    if (pages_dropped) {
        parts.next();
        t.add("%lld elements written of %lld given, as dimensions past the third are dropped", samples, given);
    }
    t.add(".  To keep it: ");
    // Follows the order of the losses above. Each loss adds a piece of advice, so the sentence is
    // never left empty.
    list_of advice{t, "; "};
    if (changed) {
        advice.next();
        // The order matters: a double array written as text is sent to .tif before the float
        // branch, which would also offer formats that hold only singles.
        if (class_id == uint16_class)
            t.add("write uint16 with PNG16: or .tif");
        else if (class_id == double_class && !converted)
            t.add("use .tif for doubles");
        else if (floats) {
            // the float formats that take this many channels
            const char *other = s.d == 1 || s.d == 3 ? ".pfm" : s.d == 2 ? ".flo" : nullptr;
            // No other format is offered for 4 or more channels. Doubles must be made single
            // first, as the formats of .pfm and .flo take only single arrays.
            if (!other)
                t.add("use .tif for floats");
            else if (class_id == single_class)
                t.add("use .tif or %s for floats", other);
            else
                t.add("use .tif for floats, or single (X) with %s", other);
        } else if (class_id == int8_class || class_id == int16_class || class_id == int32_class)
            t.add("use .tif for signed integers");
        else
            t.add("use .tif");
        // floats of 0..1 to 8 or 16 bits: most likely an image scaled to 1
        if (floats && converted && r.low >= 0 && r.high <= 1) {
            // The scale is the largest value of the stored type, 65535 or 255. A NaN in the range
            // fails the comparisons above, so no scaling is suggested then.
            if (quv_type_basic(r.type) == QUV_TYPE_UINT16)
                t.add(", or write uint16 (65535 * X)");
            else
                t.add(", or write uint8 (255 * X)");
        }
    }
    if (channel_dropped) {
        advice.next();
        t.add("use .png or .tif for %d channels", (int)s.d);
    }
    if (pages_dropped) {
        advice.next();
        t.add("write each X(:,:,:,k) apart");
    }
    return true;
}

} // namespace

// Each flag tells whether its text was composed by this call. Where it is false, lossy_text () or
// format_text () may still hold the note of an earlier write, so callers must test the flag first.
write_notes describe_write(const char *name, const quv_write_report &r, int class_id, const array_shape &s,
                           long long given)
{
    write_notes n;
    n.lossy = describe_losses(name, r, class_id, s, given);
    n.format = describe_format(name, r, class_id, (int)s.d);
    return n;
}

const char *lossy_text()
{
    return lossy_buffer;
}

const char *format_text()
{
    return format_buffer;
}

} // namespace quv_plugin

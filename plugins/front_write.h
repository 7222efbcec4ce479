// The writer command, once for every host interface: the class table, the
// checks of the name and the array, the reorder into an interleaved buffer of
// the class's own type, and the write.  A Host supplies inputs(), outputs(),
// name_is_text(), name(), class_id() (MEX numbering), is_sparse(),
// is_complex(), dims(), numel(), data(), raise() and raise_id(id) (called
// last, with nothing owned) and warn(id, text) (which may not return: a
// warning the user made an error).
#ifndef QUV_FRONT_WRITE_H
#define QUV_FRONT_WRITE_H

#include "plugin_common.h"
#include "quv_host.h"

#include <cstdlib>
#include <new>
#include <string>

namespace quv_plugin {

// Class ids as the MEX interface numbers them.
enum host_class {
    unknown_class = 0, cell_class, struct_class, logical_class, char_class, void_class,
    double_class, single_class, int8_class, uint8_class, int16_class, uint16_class,
    int32_class, uint32_class, int64_class, uint64_class, function_class,
};

struct array_shape {
    long long h, w, d; // the host's sizes as given, checked before any use
};

// The interleaved buffer of a write, kept for the next one that fits in it
// when it is no larger than keep_bytes: a new one's pages are mapped on
// every call (a 4000 x 3000 RGB TIFF write spent 9 of its 36 ms mapping its
// 36 MB, and 3 more giving them back).  Kept as malloc keeps memory it may
// hand out again, mapped; writes come from the host's thread, one at a
// time, and the kept buffer goes when the plug-in is unloaded.
class write_buffer {
    void *p_ = nullptr;
    size_t bytes_ = 0; // of p_, at least what was asked for
public:
    static constexpr size_t keep_bytes = (size_t)64 << 20;
    // BYTES, mapped; get () is null when there is no memory for them, the
    // library's message printed (a request of 0 bytes is refused so)
    explicit write_buffer(size_t bytes);
    ~write_buffer();
    write_buffer(const write_buffer &) = delete;
    write_buffer &operator=(const write_buffer &) = delete;
    void *get() const { return p_; }
};

// Reorders the array into an interleaved buffer of the class's own buffer
// type and writes it, with `report` saying what the file keeps of it; false
// when that failed, the message printed.
template <class Out, class In>
bool reorder_and_write(const char *name, const void *data, int n, const array_shape &s, int type,
                       quv_write_report *report)
{
    const size_t bytes = (size_t)(long long)n * sizeof(Out); // n < 0: a request the allocator refuses
    write_buffer buf(bytes);
    if (!buf.get())
        return false;
    const int h = (int)s.h, w = (int)s.w, d = (int)s.d;
    columns_to_interleaved(static_cast<Out *>(buf.get()), static_cast<const In *>(data), w, h, d);
    const quv_stored_image x = quv_stored_plane(buf.get(), type, w, h, d);
    // the check fails only where the write would fail before writing, with
    // the same message: that failure is then the write's
    if (quv_write_check(name, &x, report))
        return false;
    return 0 == quv_write_stored(name, &x);
}

using write_fn = bool (*)(const char *, const void *, int, const array_shape &, int, quv_write_report *);

struct class_row {
    int id;
    write_fn write; // null: refused with `message`
    int type;
    const char *message;
};

const class_row *class_row_of(int id);

// What a write did not keep of the array, in words, for the warnings handed
// to the host after the write.
constexpr const char *write_lossy_id = "quv:write:lossy";
constexpr const char *write_format_id = "quv:write:format";
struct write_notes {
    bool lossy = false;  // lossy_text (): samples changed, a channel or elements dropped
    bool format = false; // format_text (): a format other than the name's
};
write_notes describe_write(const char *name, const quv_write_report &r, int class_id, const array_shape &s,
                           long long given);
const char *lossy_text();
const char *format_text();

// The library's last message, with the system's reason (a full disk, a
// reader that has gone) after it where the message does not say it already.
inline void set_write_error()
{
    const std::string message = quv_last_error();
    const std::string cause = quv_last_error_cause();
    if (cause.empty() || cause == message || message.find(cause) != std::string::npos)
        set_error("%s", message.c_str());
    else
        set_error("%s: %s", message.c_str(), cause.c_str());
}

template <class Host> bool write_array(Host &host, write_notes &notes)
{
    const array_shape s = host.dims();
    if (!host.name_is_text()) {
        set_error("the file name (argument 1) is not a character string");
        return false;
    }
    const std::string name = host.name();
    const class_row *r = class_row_of(host.class_id());
    if (!r) {
        set_error("Class not recognized.");
        return false;
    }
    if (!r->write) {
        set_error("%s", r->message);
        return false;
    }
    // only the non-zeros of a sparse array are stored, and only the real
    // part of a complex one would be written: both would lose data
    if (host.is_sparse()) {
        set_error("sparse arrays are not written; convert with full () first");
        return false;
    }
    if (host.is_complex()) {
        set_error("complex arrays are not written; write real () and imag () apart");
        return false;
    }
    try {
        // the library's counts are 32 bits: larger arrays are refused here,
        // before the host is asked for the samples, and an empty one meets
        // the allocator's refusal (a zero size past the third one empties
        // the array as well)
        const long long sizes[4] = {s.h, s.w, s.d, host.numel() ? 1 : 0};
        int n;
        quv_write_report report;
        if (0 == quv_sample_count("quv_write array", sizes, 4, 1, &n) &&
            r->write(name.c_str(), host.data(), n, s, r->type, &report)) {
            notes = describe_write(name.c_str(), report, host.class_id(), s, host.numel());
            return true;
        }
        set_write_error();
    } catch (const std::bad_alloc &) {
        set_error("out of memory");
    } catch (...) {
        set_error("unexpected error");
    }
    return false;
}

template <class Host> void run_write(Host &host)
{
    if (host.outputs() != 0 || host.inputs() != 2) {
        set_write_usage(host.inputs(), host.outputs());
        host.raise_id(usage_id);
        return;
    }
    write_notes notes;
    if (!write_array(host, notes)) {
        host.raise(); // last: nothing owned is left
        return;
    }
    // the file is written; what it does not keep of the array is said after
    if (notes.lossy)
        host.warn(write_lossy_id, lossy_text());
    if (notes.format)
        host.warn(write_format_id, format_text());
}

} // namespace quv_plugin

#endif

// quv_write as an Octave-native function: the same command as the MEX
// plug-in, reading the array's samples where Octave holds them.
#include <octave/oct.h>

#include "front_write.h"
#include "host_interrupt.h"
#include "host_threads.h"
#include "quv_write_help.h"

namespace {

// Adapts one call's argument list to what run_write asks of a host. The accessors index args(0)
// and args(1) without checking the count, so inputs() has to be consulted before them. args is a
// reference, so the struct must not outlive the call.
struct oct_host {
    const octave_value_list &args;
    int nargout;
    // the array whose data() was handed out, kept while the write runs
    NDArray d_;
    FloatNDArray f_;
    int8NDArray i8_;
    uint8NDArray u8_;
    int16NDArray i16_;
    uint16NDArray u16_;
    int32NDArray i32_;

    int inputs() const { return args.length(); }
    int outputs() const { return nargout; }
    bool name_is_text() const { return args(0).is_string(); }
    std::string name() const { return args(0).string_value(); }
    // Tells only the element class: a complex or sparse double matrix also answers double_class,
    // so is_complex() and is_sparse() must be asked separately.
    int class_id() const
    {
        using namespace quv_plugin;
        const octave_value &a = args(1);
        if (a.is_double_type()) return double_class;
        if (a.is_single_type()) return single_class;
        if (a.is_int8_type()) return int8_class;
        if (a.is_uint8_type()) return uint8_class;
        if (a.is_int16_type()) return int16_class;
        if (a.is_uint16_type()) return uint16_class;
        if (a.is_int32_type()) return int32_class;
        if (a.is_uint32_type()) return uint32_class;
        if (a.is_int64_type()) return int64_class;
        if (a.is_uint64_type()) return uint64_class;
        if (a.islogical()) return logical_class;
        if (a.is_string() || a.is_char_matrix()) return char_class;
        if (a.iscell()) return cell_class;
        if (a.isstruct()) return struct_class;
        if (a.is_function_handle()) return function_class;
        return unknown_class;
    }
    bool is_sparse() const { return args(1).issparse(); }
    bool is_complex() const { return args(1).iscomplex(); }
    quv_plugin::array_shape dims() const
    {
        const dim_vector d = args(1).dims();
        const int nd = d.ndims();
        // Axes past the third are dropped: 4 x 6 gives {4, 6, 1}, but 4 x 6 x 3 x 2 gives {4, 6,
        // 3}, a product of 72 where numel() says 144.
        return {(long long)d(0), nd >= 2 ? (long long)d(1) : 1, nd >= 3 ? (long long)d(2) : 1};
    }
    long long numel() const { return (long long)args(1).numel(); }
    // Not const, because it stores the array in the member for its class. A range or scalar has no
    // full array of its own until converted, and a temporary would free the samples on return.
    const void *data()
    {
        using namespace quv_plugin;
        const octave_value &a = args(1);
        switch (class_id()) {
        case double_class: d_ = a.array_value(); return d_.data();
        case single_class: f_ = a.float_array_value(); return f_.data();
        case int8_class: i8_ = a.int8_array_value(); return i8_.data();
        case uint8_class: u8_ = a.uint8_array_value(); return u8_.data();
        case int16_class: i16_ = a.int16_array_value(); return i16_.data();
        case uint16_class: u16_ = a.uint16_array_value(); return u16_.data();
        case int32_class: i32_ = a.int32_array_value(); return i32_.data();
        // Classes without a member here, such as uint32, the 64-bit integers, logical and char,
        // give null.
        default: return nullptr;
        }
    }
    void raise() const { quv_plugin::raise_failure("quv_write"); }
    void raise_id(const char *id) const { quv_plugin::raise_failure_id("quv_write", id); }
    void warn(const char *id, const char *text) const { quv_plugin::warn_host("quv_write", id, text); }
};

} // namespace

DEFUN_DLD(quv_write, args, nargout, QUV_WRITE_HELP)
{
    // The seven empty braces initialise d_ to i32_ in declaration order.
    oct_host host{args, nargout, {}, {}, {}, {}, {}, {}, {}};
    quv_plugin::watch_host_interrupt();
    quv_plugin::set_up_threads("quv_write");
    quv_plugin::run_write(host);
    // An empty list, so the command yields no value, not even `ans`.
    return octave_value_list();
}

// quv_info as an Octave-native function: the same command as the MEX
// plug-in, its structs built as Octave's own maps.
#include <octave/oct.h>
#include <octave/oct-map.h>

#include "front_info.h"
#include "host_interrupt.h"
#include "host_threads.h"
#include "quv_info_help.h"

#include <vector>

namespace {

struct oct_host {
    const octave_value_list &args;
    int nargout;
    octave_value_list out;
    std::vector<Cell> fields; // of the name being described, one cell per field

    int inputs() const { return args.length(); }
    int outputs() const { return nargout; }
    bool is_text(int k) const { return args(k).is_string(); }
    std::string text(int k) const { return args(k).string_value(); }
    void raise() const { quv_plugin::raise_failure("quv_info"); }
    void raise_id(const char *id) const { quv_plugin::raise_failure_id("quv_info", id); }
    void warn(const char *id, const char *text) const { quv_plugin::warn_host("quv_info", id, text); }
    void begin(int, int n)
    {
        fields.assign(quv_plugin::info_field_count, Cell(dim_vector(1, n)));
    }
    void text(int i, int f, const char *s) { fields[f](i) = octave_value(s); }
    void number(int i, int f, double v) { fields[f](i) = octave_value(v); }
    void logical(int i, int f, bool b) { fields[f](i) = octave_value(b); }
    void empty(int i, int f) { fields[f](i) = octave_value(Matrix()); }
    void finish(int k)
    {
        const dim_vector dv = fields[0].dims();
        octave_map m(dv);
        for (int f = 0; f < quv_plugin::info_field_count; f++)
            m.assign(quv_plugin::info_fields[f], fields[f]);
        out(k) = m;
        fields.clear();
    }
};

} // namespace

DEFUN_DLD(quv_info, args, nargout, QUV_INFO_HELP)
{
    oct_host host{args, nargout, octave_value_list(), {}};
    // one element per name, undefined where a description fails (with no
    // output and one name, the first is `ans`)
    if (quv_plugin::read_outputs_fit(args.length(), nargout))
        host.out.resize(args.length());
    quv_plugin::watch_host_interrupt();
    quv_plugin::set_up_threads("quv_info");
    quv_plugin::run_info(host);
    return host.out;
}

// Opening TIFF files with handlers of their own.  libtiff's default handlers
// are process-wide, and a host may have replaced them: Octave's image
// functions install GraphicsMagick's, which abort when called outside
// GraphicsMagick's own reads.  So each handle reports its errors itself, as
// libtiff's default handler words them, and keeps its warnings quiet.
#include "quv_internal.h"

#include <cstdarg>
#include <memory>
#include <tiffio.h>

namespace {

__attribute__((format(printf, 4, 0)))
int tiff_error(TIFF *, void *, const char *module, const char *fmt, va_list ap)
{
    if (module)
        fprintf(stderr, "%s: ", module);
    vfprintf(stderr, fmt, ap);
    fputs(".\n", stderr);
    return 1; // handled: the process-wide handler is not called
}

int tiff_warning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

struct tiff_options_deleter {
    void operator()(TIFFOpenOptions *o) const { TIFFOpenOptionsFree(o); }
};

} // namespace

TIFF *quv::tiff_open(const char *name, const char *mode)
{
    std::unique_ptr<TIFFOpenOptions, tiff_options_deleter> opts(TIFFOpenOptionsAlloc());
    if (!opts)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), tiff_error, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), tiff_warning, nullptr);
    return TIFFOpenExt(name, mode, opts.get());
}

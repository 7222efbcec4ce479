// Fuzz target: the stream read, detection and every reader, fed from memory;
// then the description of the same bytes (each format's describe entry).
// The input is the whole file.  Readers that need the file's name (TIFF,
// PDS, VRT) get it as after a plain-file open, a copy of the input in the
// working folder, so a VRT input can name the folder's src.pgm (or itself).
// Left out, inside the target: inputs that detection leaves unrecognised
// (they would start the external converter), and VRT inputs that could name
// a source outside the folder.
#include "fuzz_support.h"

#include <cstring>
#include <new>
#include <string>

namespace {

bool needs_a_name(int format)
{
    return format == QUV_FORMAT_TIFF || format == QUV_FORMAT_PDS || format == QUV_FORMAT_VRT;
}

bool leaves_the_folder(const uint8_t *data, size_t n)
{
    static const char up[] = "..";
    if (memmem(data, n, up, 2) != nullptr)
        return true;
    // an absolute source name: an element's text that starts with '/'
    for (size_t i = 0; i < n; i++)
        if (data[i] == '>') {
            size_t k = i + 1;
            while (k < n && (data[k] == ' ' || data[k] == '\t'))
                k++;
            if (k < n && data[k] == '/')
                return true;
        }
    return false;
}

// read_image's own recovery point and result check, around the stream read.
void read_from_memory(const uint8_t *data, size_t n, const char *name)
{
    quv_image x;
    x.data = nullptr;
    try {
        quv::stream_guard f(quv_fmemopen(reinterpret_cast<char *>(const_cast<uint8_t *>(data)), n));
        global_variable_containing_the_name_of_the_last_opened_file = name;
        int r = read_image_f(&x, f.get());
        f.close();
        if (r == 0) {
            if (x.dimension < 1 || x.dimension > 4)
                fail("invalid dimension [%d]", x.dimension);
            fuzz::touch_record(&x);
        }
    } catch (const quv::failure &) {
    } catch (const std::bad_alloc &) {
    }
    global_variable_containing_the_name_of_the_last_opened_file = nullptr;
    if (x.data)
        xfree(x.data);
}

// The description's recovery point, as quv_describe's.
void describe_from_memory(const uint8_t *data, size_t n, const char *name)
{
    try {
        image_description d;
        quv::stream_guard f(quv_fmemopen(reinterpret_cast<char *>(const_cast<uint8_t *>(data)), n));
        global_variable_containing_the_name_of_the_last_opened_file = name;
        int format;
        if (describe_image_f(&d, f.get(), &format) == 0)
            for (const quv_description &p : d.pages)
                if (p.width < 1 || p.height < 1 || p.channels < 1 || p.pages < 1)
                    fail("invalid description %dx%d, %d channels, %d pages", p.width, p.height, p.channels,
                         p.pages);
        f.close();
    } catch (const quv::failure &) {
    } catch (const std::bad_alloc &) {
    }
    global_variable_containing_the_name_of_the_last_opened_file = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::work_dir();
    const int format = fuzz::detected_format(data, size);
    if (format == QUV_FORMAT_UNRECOGNIZED || format == QUV_FORMAT_WHATEVER)
        return 0;
    if (format == QUV_FORMAT_VRT && leaves_the_folder(data, size))
        return 0;
    std::string name;
    if (needs_a_name(format) && !(format == QUV_FORMAT_TIFF && size % 16 == 0)) {
        fuzz::put_file("in", data, size);
        name = fuzz::work_path("in");
    }
    read_from_memory(data, size, name.empty() ? nullptr : name.c_str());
    describe_from_memory(data, size, name.empty() ? nullptr : name.c_str());
    return 0;
}

// Data that nothing else recognises goes through ImageMagick's converter,
// which writes a binary Netpbm file that the ordinary detection reads back;
// the command holds only our own temporary names, never text from the
// image's name or content.  Every temporary file is removed on every path.
#include "../quv_internal.h"
#include "../formats.h"

#include <cstdio>
#include <cstdlib>

int read_beheaded_whatever(quv_image *x, FILE *f, char *header, int nheader)
{
    char input[4096], output[4096 + 8], command[3 * 4096];
    {
        size_t n;
        quv::owned<char> data(load_rest_of_file(&n, f, header, (size_t)nheader));
        // copied at once: the returned buffer is shared by every caller
        snprintf(input, sizeof input, "%s", put_data_into_temporary_file(data.get(), n));
    }
    quv::temp_file input_guard(input);
    snprintf(output, sizeof output, "%s.ppm", input);
    quv::temp_file output_guard(output);

    snprintf(command, sizeof command, QUV_CONVERTER " - %s < %s", output, input);
    if (system(command) != 0) {
        xfclose(f);
        fail_because("no format was recognised, and " QUV_CONVERTER " could not convert it either",
                     "could not run command \"%s\" successfully", command);
    }
    quv::stream_guard converted(xfopen(output, "r"));
    int r = read_image_f(x, converted.get());
    converted.close();
    return r;
}

// Data that nothing else recognises goes through ImageMagick's converter,
// which writes a binary Netpbm file that the ordinary detection reads back.
// The converter is run by its configured path, without a shell, its words
// only our own: "-" (the image on its standard input) and the output, named
// with its format, in a folder of our own that nobody else can enter.  A
// file is handed over open, from where the image starts, never copied;
// other streams are copied into that folder first.  The folder goes, with
// all in it, on every path.
#include "../quv_internal.h"
#include "../formats.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where in the open file under `f` the image starts (its header already
// read through the stream), when `f` is a regular file whose bytes there are
// the header; -1 otherwise.
off_t image_start_in_file(FILE *f, const char *header, int nheader)
{
    const int fd = fileno(f);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) || !S_ISREG(st.st_mode))
        return -1;
    const off_t here = ftello(f);
    if (here < (off_t)nheader)
        return -1;
    const off_t start = here - nheader;
    char again[4096];
    for (int done = 0; done < nheader;) {
        const int want = nheader - done < (int)sizeof again ? nheader - done : (int)sizeof again;
        if (pread(fd, again, want, start + done) != want || memcmp(again, header + done, want))
            return -1;
        done += want;
    }
    return start;
}

// The header and the rest of the stream, within the input limit, in a new
// file `name` (mode 0600), open for reading from its first byte.
int copy_into(const char *name, FILE *f, const char *header, int nheader)
{
    const int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fail_because(strerror(errno), "could not create temporary file \"%s\"", name);
    quv::fd_guard owner(fd);
    copy_to_temporary_file(f, header, (size_t)nheader, "the input", name);
    return owner.release(); // at its first byte: the copy wrote through a stream of its own
}

} // namespace

int convert_unrecognized(quv_image *x, FILE *f, char *header, int nheader, const char *converter)
{
    quv::private_dir dir;
    char input[4096], output[128], target[140], command[3 * 4096];
    snprintf(output, sizeof output, "%s/out.ppm", dir.name());
    snprintf(target, sizeof target, "ppm:%s", output); // the format named, whatever the name says

    // the converter's standard input: the file itself, or a copy of the stream
    const off_t start = image_start_in_file(f, header, nheader);
    if (start >= 0) {
        quv::refuse_oversized_rest(f, (unsigned long long)nheader, quv::input_limit());
        if (lseek(fileno(f), start, SEEK_SET) != start)
            fail_because(strerror(errno), "could not hand the file over to %s", converter);
        const char *name = global_variable_containing_the_name_of_the_last_opened_file;
        snprintf(input, sizeof input, "%s", name ? name : "-");
    } else
        snprintf(input, sizeof input, "%s/in", dir.name());
    quv::fd_guard copy(start >= 0 ? -1 : copy_into(input, f, header, nheader));
    const int fd = start >= 0 ? fileno(f) : copy.get();

    snprintf(command, sizeof command, "%s - %s < %s", converter, target, input);
    const char *argv[] = {converter, "-", target, nullptr};
    int status;
    quv::check_interrupt(); // before anything is started for nothing
    {
        quv::child_process child(converter, argv, fd, false);
        status = child.wait([] { quv::check_interrupt(); });
    }
    if (status != 0) {
        char cause[4096 + 64];
        snprintf(cause, sizeof cause, "no format was recognised, and %s could not convert it either",
                 converter);
        xfclose(f);
        fail_because(cause, "could not run command \"%s\" successfully", command);
    }
    quv::stream_guard converted(xfopen(output, "r"));
    int r = read_image_f(x, converted.get());
    converted.close();
    return r;
}

int read_beheaded_whatever(quv_image *x, FILE *f, char *header, int nheader)
{
    return convert_unrecognized(x, f, header, nheader, QUV_CONVERTER);
}

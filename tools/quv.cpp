// quv: the library from the command line.  `quv info` tells what each image
// is (format, sizes, channels, stored sample type); `quv convert` reads one
// image and writes it through the write dispatch that quv_write uses, in the
// sample type it was stored in.  Messages are the library's own, on stderr.
#include "quv_internal.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

extern char **environ;

#ifndef QUV_VERSION
#define QUV_VERSION "unknown"
#endif

namespace {

const char usage_text[] =
    "usage: quv info NAME...\n"
    "       quv convert IN OUT\n"
    "       quv --help | --version\n"
    "\n"
    "info     for each image: the format recognised from its content, the\n"
    "         width, height, depth (3-D images only), channels and the sample\n"
    "         type the library holds it in\n"
    "convert  read IN and write OUT; the output format comes from OUT's name,\n"
    "         the sample type and the channels, as for quv_write in Octave,\n"
    "         and the samples keep their stored type where that format holds it\n"
    "\n"
    "Names are those of quv_read: files, \"-\" (standard input; as OUT,\n"
    "standard output), \"zero:WxH,D\", \"one:WxH,D\", \"constant:V:WxH\",\n"
    "\"file.tif,N\", \"RAW[w640,h480,tuint16]:file\", http:// and https://\n"
    "addresses.  The environment variables QUV_RAW and QUV_PDS_OBJECT apply.\n"
    "\n"
    "Exit status: 0 when every image was handled, 1 when one failed (the reason\n"
    "is on standard error), 2 for a wrong command line.\n";

// The record of one read; its samples go with it.
struct image {
    quv_image x;
    image() { x.data = nullptr; }
    ~image() { if (x.data) xfree(x.data); }
    image(const image &) = delete;
    image &operator=(const image &) = delete;
};

bool starts_with(const char *s, const char *prefix)
{
    return 0 == strncmp(s, prefix, strlen(prefix));
}

bool synthetic_name(const char *name)
{
    return starts_with(name, "zero:") || starts_with(name, "one:") ||
           starts_with(name, "constant:");
}

bool web_address(const char *name)
{
    return starts_with(name, "http://") || starts_with(name, "https://");
}

// Copies a stream that can be read only once into `tmp`, so that the image
// can be read and then recognised again from the same bytes.
bool spool_stream(FILE *in, const char *what, const quv::temp_file &tmp)
{
    FILE *out = fopen(tmp.name(), "wb");
    if (!out) {
        report_failure("can not open file \"%s\" in mode \"wb\"", tmp.name());
        return false;
    }
    char buf[65536];
    size_t n;
    bool ok = true;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        if (fwrite(buf, 1, n, out) != n) {
            ok = false;
            break;
        }
    if (ferror(in))
        ok = false;
    if (fclose(out) != 0)
        ok = false;
    if (!ok)
        report_failure("could not copy %s into \"%s\"", what, tmp.name());
    return ok;
}

// wget as the library runs it for a read of a web address
bool download(const char *address, const quv::temp_file &tmp)
{
    char *argv[] = {const_cast<char *>("wget"), const_cast<char *>(address),
                    const_cast<char *>("-q"), const_cast<char *>("-O"),
                    const_cast<char *>(tmp.name()), nullptr};
    pid_t pid;
    int status = 127 << 8; // what a shell reports for a program it cannot start
    if (0 == posix_spawnp(&pid, "wget", nullptr, nullptr, argv, environ))
        while (waitpid(pid, &status, 0) == -1 && errno == EINTR)
            ;
    if (status != 0)
        report_failure("system wget returned %d", status);
    return status == 0;
}

bool regular_or_missing(const char *name)
{
    struct stat st;
    return stat(name, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

std::string lower(const char *s)
{
    std::string r(s);
    for (char &c : r)
        c = (char)tolower((unsigned char)c);
    return r;
}

// The format of a name that has just been read successfully, told as the
// read told it: by the name's form, else by detection on the file's bytes.
std::string format_of(const char *name)
{
    if (synthetic_name(name))
        return "synthetic";
    if (comma_named_tiff(name))
        return "TIFF";
    if (raw_prefix(name))
        return "RAW";
    quv::stream_guard f(xfopen(name, "r"));
    char header[256] = {0};
    int nheader = 0;
    int format = guess_format(f.get(), header, &nheader, 256);
    f.close();
    if (format == QUV_FORMAT_QNM)
        return "Netpbm";
    if (format == QUV_FORMAT_UNRECOGNIZED)
        return "other (read by /usr/bin/convert)";
    return quv_strfmt(format);
}

// Reads `name` into `img`; false once the library has said why not.
bool read_named(const char *name, image &img)
{
    return 0 == read_image(&img.x, name);
}

bool info_one(const char *name)
{
    // standard input, pipes and downloads can be read only once: read and
    // recognise a copy
    std::unique_ptr<quv::temp_file> copy;
    const char *path = name;
    if (0 == strcmp(name, "-")) {
        copy.reset(new quv::temp_file);
        if (!spool_stream(stdin, "standard input", *copy))
            return false;
        path = copy->name();
    } else if (web_address(name)) {
        copy.reset(new quv::temp_file);
        if (!download(name, *copy))
            return false;
        path = copy->name();
    } else if (!synthetic_name(name) && !raw_prefix(name) && !regular_or_missing(name)) {
        copy.reset(new quv::temp_file);
        FILE *in = fopen(name, "rb");
        if (!in) {
            report_failure("can not open file \"%s\" in mode \"rb\"", name);
            return false;
        }
        bool ok = spool_stream(in, name, *copy);
        fclose(in);
        if (!ok)
            return false;
        path = copy->name();
    }

    image img;
    if (!read_named(path, img))
        return false;
    const quv_image &x = img.x;
    const std::string format = format_of(path);
    const int h = x.dimension >= 2 ? x.sizes[1] : 1;
    printf("%s: format %s, width %d, height %d", name, format.c_str(), x.sizes[0], h);
    if (x.dimension == 3)
        printf(", depth %d", x.sizes[2]);
    else if (x.dimension == 4)
        printf(", depth %d x %d", x.sizes[2], x.sizes[3]);
    printf(", channels %d, type %s\n", x.pixel_dimension,
           lower(quv_strtyp(normalize_type(x.type))).c_str());
    return true;
}

bool convert(const char *in, const char *out)
{
    image img;
    if (!read_named(in, img))
        return false;
    quv_image *x = &img.x;
    if (x->dimension == 1) { // a single row
        x->sizes[1] = 1;
        x->dimension = 2;
    }
    // The writers know the types that the typed write functions hand them.
    // Readers give bytes as CHAR and may give SHORT: the same samples as UINT8
    // and INT16.  INT32 samples go as INT, as quv_write hands over Octave's
    // int32 arrays (the dispatch refuses INT32 itself).
    switch (x->type) {
    case QUV_TYPE_CHAR: x->type = QUV_TYPE_UINT8; break;
    case QUV_TYPE_SHORT: x->type = QUV_TYPE_INT16; break;
    case QUV_TYPE_INT32: x->type = QUV_TYPE_INT; break;
    default: break;
    }
    quv_write_image_default(out, x);
    if (0 == strcmp(out, "-") && fflush(stdout) != 0) {
        report_failure("could not write the image to standard output");
        return false;
    }
    return true;
}

// No exception leaves main: a failure has printed its message already.
template <class F> bool guarded(F body)
{
    try {
        return body();
    } catch (const quv::failure &) {
    } catch (const std::bad_alloc &) {
        report_failure("out of memory");
    } catch (...) {
        report_failure("unexpected error");
    }
    return false;
}

int usage_error(const char *what)
{
    fprintf(stderr, "quv: %s\n\n%s", what, usage_text);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage_error("no command given");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        fputs(usage_text, stdout);
        return 0;
    }
    if (command == "--version") {
        printf("quv %s\n", QUV_VERSION);
        return 0;
    }
    if (command == "info") {
        if (argc < 3)
            return usage_error("info needs at least one name");
        bool ok = true;
        for (int k = 2; k < argc; k++) {
            const char *name = argv[k];
            ok &= guarded([&] { return info_one(name); });
            fflush(stdout); // each line before the next name's messages
        }
        return ok ? 0 : 1;
    }
    if (command == "convert") {
        if (argc != 4)
            return usage_error("convert needs exactly two names, IN and OUT");
        return guarded([&] { return convert(argv[2], argv[3]); }) ? 0 : 1;
    }
    return usage_error(("unknown command \"" + command + "\"").c_str());
}

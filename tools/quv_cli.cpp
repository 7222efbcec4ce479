// quv: the library from the command line, a client of its public API.
// `quv info` tells what each image is (format, sizes, channels, stored sample
// type), from its header where the format has one (quv_describe); `quv convert` reads one image
// and writes it through the write dispatch that quv_write uses, in the sample
// type it was stored in.  Messages are the library's own, on stderr.
#include "quv_host.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#ifndef QUV_VERSION
#define QUV_VERSION "unknown"
#endif

namespace {

const char usage_text[] =
    "usage: quv info NAME...\n"
    "       quv info -v NAME...\n"
    "       quv convert IN OUT\n"
    "       quv --help | --version\n"
    "\n"
    "info     for each image: the format recognised from its content, the\n"
    "         width, height, depth (3-D images only), channels and the sample\n"
    "         type the library holds it in, told from the header without\n"
    "         reading the samples.  A TIFF of several pages gets a line\n"
    "         \"NAME: format TIFF, N pages\" and then one for each page\n"
    "         (\"NAME,K: ...\", K from 0) with the bits per sample, the\n"
    "         compression, \"planes\" when the samples are in separate\n"
    "         planes, the tiles and the GDAL nodata value, where present.\n"
    "         -v: the same for the page of a one-page line of a TIFF, and a\n"
    "         note for the formats that are read whole to be described (CSV\n"
    "         tables, data read as RAW through QUV_RAW, converted files)\n"
    "convert  read IN and write OUT; the output format comes from OUT's name,\n"
    "         the sample type and the channels, as for quv_write in Octave,\n"
    "         and the samples keep their stored type where that format holds it\n"
    "\n"
    "Names are those of quv_read: files, \"-\" (standard input; as OUT,\n"
    "standard output), \"zero:WxH,D\", \"one:WxH,D\", \"constant:V:WxH\",\n"
    "\"file.tif,N\", \"RAW[w640,h480,tuint16]:file\", http:// and https://\n"
    "addresses.  The environment variables QUV_RAW and QUV_PDS_OBJECT apply,\n"
    "and QUV_INPUT_LIMIT bounds every copy of an input (4 GiB unless set, such\n"
    "as 8G): standard input, a pipe.  Character devices such as /dev/zero are\n"
    "refused.\n"
    "\n"
    "Exit status: 0 when every image was handled, 1 when one failed (the reason\n"
    "is on standard error), 2 for a wrong command line, 130 when interrupted\n"
    "(SIGINT or SIGTERM: the read or write under way stops and leaves nothing\n"
    "behind; a second signal ends the tool at once).\n";

// Set by the first SIGINT or SIGTERM, asked by the library between rows,
// strips and polls of a download.
volatile sig_atomic_t interrupted = 0;

extern "C" void note_interrupt(int sig)
{
    if (interrupted) { // a second one: whatever is stuck, end now
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    interrupted = 1;
}

int interrupt_pending(void *)
{
    return interrupted;
}

void watch_interrupts()
{
    struct sigaction a;
    memset(&a, 0, sizeof a);
    a.sa_handler = note_interrupt;
    sigemptyset(&a.sa_mask);
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old;
        // a signal ignored when the tool started (a background job) stays ignored
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &a, nullptr);
    }
    quv_set_interrupt_check(interrupt_pending, nullptr);
}

std::string lower(const char *s)
{
    std::string r(s);
    for (char &c : r)
        c = (char)tolower((unsigned char)c);
    return r;
}

struct description_owner {
    quv_description *d = nullptr;
    int n = 0;
    description_owner() = default;
    ~description_owner() { if (d) quv_free(d); }
    description_owner(const description_owner &) = delete;
    description_owner &operator=(const description_owner &) = delete;
};

// What a page holds beyond its sizes: the stored bits, the compression, the
// tiles and the nodata value, when the file says them.
void print_storage(const quv_description &x)
{
    printf(", %d bits", x.bits_per_sample);
    if (strcmp(x.compression, "none") != 0)
        printf(", %s", x.compression);
    if (x.planar == 2)
        printf(", planes");
    if (x.tile_width > 0)
        printf(", tiles %dx%d", x.tile_width, x.tile_height);
    if (x.has_nodata)
        printf(", nodata %.17g", x.nodata);
}

void print_sizes(const quv_description &x)
{
    printf("width %d, height %d", x.width, x.height);
    if (x.depth > 1)
        printf(", depth %d", x.depth);
    printf(", channels %d, type %s", x.channels, lower(quv_type_name(quv_type_basic(x.type))).c_str());
}

// One line for a description of one page ("file.tif,N" included), as it
// has always been; with -v a TIFF's line goes on with the page and what is
// stored, and a format read whole to be described says so.  For a TIFF of
// several pages, the page count and then a line for each page, named as
// "NAME,K" names it.
bool info_one(const char *name, bool verbose)
{
    description_owner o;
    if (quv_describe(name, &o.d, &o.n))
        return false;
    const quv_description &first = o.d[0];
    if (o.n == 1) {
        printf("%s: format %s, ", name, first.format);
        print_sizes(first);
        if (verbose && 0 == strcmp(first.format, "TIFF")) {
            printf(", page %d of %d", first.page, first.pages);
            print_storage(first);
        }
        if (verbose && first.decoded)
            printf(" (read whole: the format tells nothing before its samples)");
        printf("\n");
        return true;
    }
    printf("%s: format %s, %d pages\n", name, first.format, first.pages);
    for (int k = 0; k < o.n; k++) {
        printf("%s,%d: ", name, o.d[k].page);
        print_sizes(o.d[k]);
        print_storage(o.d[k]);
        printf("\n");
    }
    return true;
}

// The samples keep the type they were stored in, as the write takes it.
bool convert(const char *in, const char *out)
{
    quv_stored_owner img;
    if (quv_read_stored(in, img.get()))
        return false;
    return 0 == quv_write_stored(out, img.get());
}

int usage_error(const char *what)
{
    fprintf(stderr, "quv: %s\n\n%s", what, usage_text);
    return 2;
}

} // namespace

int run(int argc, char **argv)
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
        int first = 2;
        const bool verbose = argc > 2 && 0 == strcmp(argv[2], "-v");
        if (verbose)
            first++;
        if (argc <= first)
            return usage_error("info needs at least one name");
        bool ok = true;
        for (int k = first; k < argc; k++) {
            const char *name = argv[k];
            ok &= info_one(name, verbose);
            fflush(stdout); // each line before the next name's messages
        }
        return ok ? 0 : 1;
    }
    if (command == "convert") {
        if (argc != 4)
            return usage_error("convert needs exactly two names, IN and OUT");
        return convert(argv[2], argv[3]) ? 0 : 1;
    }
    return usage_error(("unknown command \"" + command + "\"").c_str());
}

// The library's calls never throw; only this file's own strings can.
int main(int argc, char **argv)
{
    watch_interrupts();
    try {
        const int status = run(argc, argv);
        return interrupted ? 130 : status;
    } catch (const std::bad_alloc &) {
        fputs("quv: out of memory\n", stderr);
    } catch (...) {
        fputs("quv: unexpected error\n", stderr);
    }
    return 1;
}

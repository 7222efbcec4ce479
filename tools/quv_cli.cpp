// quv: the library from the command line, a client of its public API.
// `quv info` tells what each image is (format, sizes, channels, stored sample
// type), as the read that recognised it tells; `quv convert` reads one image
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

bool info_one(const char *name)
{
    quv_stored_owner img;
    if (quv_read_stored_seekable(name, img.get()))
        return false;
    const quv_stored_image &x = *img;
    printf("%s: format %s, width %d, height %d", name, x.format, x.sizes[0], x.sizes[1]);
    if (x.dimension == 3)
        printf(", depth %d", x.sizes[2]);
    else if (x.dimension == 4)
        printf(", depth %d x %d", x.sizes[2], x.sizes[3]);
    printf(", channels %d, type %s\n", x.channels, lower(quv_type_name(quv_type_basic(x.type))).c_str());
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
        if (argc < 3)
            return usage_error("info needs at least one name");
        bool ok = true;
        for (int k = 2; k < argc; k++) {
            const char *name = argv[k];
            ok &= info_one(name);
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

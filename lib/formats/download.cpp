// Web addresses are fetched by wget into a temporary file, which is then
// read like any other file.  wget is run by its configured path, without a
// shell, the address one word of its own after "--"; it gives up on a
// server that does not answer (15 s to connect, 30 s without a byte, 3
// tries: a dead server costs at most about 1.5 minutes) and writes nothing
// but the temporary file (no log, no HSTS store in the home folder).  While
// it runs, the download is stopped when the user interrupts, when the file
// passes the input limit, when it would leave too little room on /tmp, or
// when the server trickles (fewer than 1 KiB in a minute: a byte now and
// then never lets the read timeout fire).
// The temporary file is removed on every path.
#include "../quv_internal.h"
#include "../formats.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// wget's exit status in words (its manual's list)
const char *wget_status_words(int code)
{
    switch (code) {
    case 1: return "wget failed";
    case 2: return "wget could not parse its command line";
    case 3: return "the download could not be written to a temporary file";
    case 4: return "the network failed (no connection to the server)";
    case 5: return "the server's certificate could not be verified";
    case 6: return "the server refused the user name or password";
    case 7: return "the server did not follow the protocol";
    case 8: return "the server answered with an error, such as 404 Not Found";
    case 127: return "wget could not be run";
    default: return "wget failed";
    }
}

constexpr unsigned long long stall_bytes = 1024;

// How far a download has come since its last KiB, against `stall_seconds`.
struct progress {
    using clock = std::chrono::steady_clock;
    unsigned long long size = 0;
    clock::time_point since = clock::now();
    int stall_seconds;
    explicit progress(int seconds) : stall_seconds(seconds) {}
    void saw(unsigned long long now_size)
    {
        if (now_size >= size + stall_bytes) {
            size = now_size;
            since = clock::now();
        } else if (clock::now() - since > std::chrono::seconds(stall_seconds)) {
            fail_because("the server sends almost nothing", "download stalled: fewer than %llu bytes in %d s",
                         stall_bytes, stall_seconds);
        }
    }
};

// Between polls of a running download: the interrupt, the size so far
// against the limit, the room left beside it, the pace.
void check_download(int fd, const char *name, unsigned long long limit, progress &pace)
{
    quv::check_interrupt();
    struct stat st = {};
    if (fstat(fd, &st) == 0 && (unsigned long long)st.st_size > limit)
        quv::fail_input_limit(limit, "download");
    if (st.st_size > 0)
        quv::check_temporary_room(name, 0, "the download");
    pace.saw((unsigned long long)st.st_size);
}

} // namespace

void download_to(const char *to, const char *name, const char *downloader, int stall_seconds)
{
    const unsigned long long limit = quv::input_limit();
    quv::fd_guard watch(open(to, O_RDONLY | O_CLOEXEC));
    if (watch.get() < 0)
        fail_because(strerror(errno), "can not open file \"%s\" in mode \"rb\"", to);
    const char *argv[] = {downloader, "--no-hsts", "-q", "--connect-timeout=15", "--read-timeout=30",
                          "--tries=3", "-O", to, "--", name, nullptr};
    int status;
    quv::check_interrupt(); // before anything is started for nothing
    {
        quv::child_process wget(downloader, argv, -1, false);
        progress pace(stall_seconds);
        status = wget.wait([&] { check_download(watch.get(), to, limit, pace); });
    }
    if (status != 0) {
        char cause[160];
        if (WIFEXITED(status))
            snprintf(cause, sizeof cause, "the download failed: %s (wget exit status %d)",
                     wget_status_words(WEXITSTATUS(status)), WEXITSTATUS(status));
        else
            snprintf(cause, sizeof cause, "the download failed: wget was stopped");
        fail_because(cause, "system wget returned %d", status);
    }
    struct stat st;
    if (fstat(watch.get(), &st) == 0 && (unsigned long long)st.st_size > limit)
        quv::fail_input_limit(limit, "download");
}

int download_with(quv_image *x, const char *name, const char *downloader, int stall_seconds)
{
    quv::temp_file tmp;
    download_to(tmp.name(), name, downloader, stall_seconds);
    quv::stream_guard f(xfopen(tmp.name(), "r"));
    int r = read_image_f(x, f.get());
    f.close();
    return r;
}

int read_downloaded(quv_image *x, const char *name)
{
    return download_with(x, name, QUV_DOWNLOADER);
}


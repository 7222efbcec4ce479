// Web addresses are fetched by wget into a temporary file, which is then
// read like any other file.  The temporary file is removed on every path.
#include "../quv_internal.h"
#include "../formats.h"

#include <cerrno>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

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

} // namespace

int read_downloaded(quv_image *x, const char *name)
{
    quv::temp_file tmp;
    char *argv[] = {const_cast<char *>("wget"), const_cast<char *>(name),
                    const_cast<char *>("-q"), const_cast<char *>("-O"),
                    const_cast<char *>(tmp.name()), nullptr};
    pid_t pid;
    int status = 127 << 8; // what a shell reports for a program it cannot start
    if (0 == posix_spawnp(&pid, "wget", nullptr, nullptr, argv, environ)) {
        while (waitpid(pid, &status, 0) == -1 && errno == EINTR)
            ;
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
    quv::stream_guard f(xfopen(tmp.name(), "r"));
    int r = read_image_f(x, f.get());
    f.close();
    return r;
}

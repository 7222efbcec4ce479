// Programs that the library starts (the converter, the downloader): by
// their absolute path with a word list, never through a shell or a search
// of PATH; each in a process group of its own, so that a stop reaches
// whatever it started in turn, and reaped on every path.
#include "../quv_internal.h"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

void nap(long milliseconds)
{
    struct timespec t = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&t, nullptr); // an early wake only polls sooner
}

} // namespace

quv::child_process::child_process(const char *path, const char *const *argv, int stdin_fd,
                                  bool quiet_stderr)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions))
        return;
    if (posix_spawnattr_init(&attributes)) {
        posix_spawn_file_actions_destroy(&actions);
        return;
    }
    bool ready = true;
    if (stdin_fd >= 0)
        ready = ready && !posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    else
        ready = ready && !posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ready = ready && !posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quiet_stderr)
        ready = ready && !posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // none of the host's other files (its sockets, its open images)
    ready = ready && !posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    // what the host ignores or blocks (a plug-in's SIGPIPE, a tool's SIGINT)
    // is the program's default again
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD})
        sigaddset(&defaults, s);
    ready = ready && !posix_spawnattr_setsigmask(&attributes, &none) &&
            !posix_spawnattr_setsigdefault(&attributes, &defaults) &&
            !posix_spawnattr_setpgroup(&attributes, 0) &&
            !posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                       POSIX_SPAWN_SETPGROUP);
    pid_t pid;
    if (ready && 0 == posix_spawn(&pid, path, &actions, &attributes, const_cast<char *const *>(argv),
                                  environ))
        pid_ = pid;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

quv::child_process::~child_process()
{
    stop();
}

bool quv::child_process::finished()
{
    if (pid_ <= 0)
        return true;
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0 || (r == -1 && errno == EINTR))
        return false;
    status_ = r == pid_ ? status : 127 << 8; // -1: reaped elsewhere, its status lost
    pid_ = -1;
    return true;
}

void quv::child_process::pause()
{
    nap(poll_milliseconds);
}

void quv::child_process::stop()
{
    if (pid_ <= 0)
        return;
    // the whole group, before the leader is reaped (its number is ours until then)
    kill(-pid_, SIGTERM);
    for (int k = 0; k < 50; k++) { // half a second's grace
        if (finished())
            return;
        nap(10);
    }
    kill(-pid_, SIGKILL);
    int status = SIGKILL;
    while (waitpid(pid_, &status, 0) == -1 && errno == EINTR)
        ;
    status_ = status;
    pid_ = -1;
}

quv::private_dir::private_dir()
{
    snprintf(name_, sizeof name_, "/tmp/quv_tmp_dir_XXXXXX");
    if (!mkdtemp(name_)) // mode 0700
        fail_because(strerror(errno), "could not create a temporary folder in /tmp");
}

quv::private_dir::~private_dir()
{
    // what the programs run in it left there too; nothing in it is followed
    if (DIR *d = opendir(name_)) {
        const int fd = dirfd(d);
        while (const struct dirent *e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
                continue;
            if (unlinkat(fd, e->d_name, 0) == -1)
                unlinkat(fd, e->d_name, AT_REMOVEDIR); // an empty folder
        }
        closedir(d);
    }
    rmdir(name_);
}

quv::fd_guard::~fd_guard()
{
    if (fd_ >= 0)
        close(fd_);
}

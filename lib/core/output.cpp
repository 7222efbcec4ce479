// The one way a writer opens its file.  A regular file is never emptied
// before its new content is complete: the content goes into a new file
// beside it, which takes the old one's permissions and then its name in one
// rename, so a reader sees the old file or the new one, never a part.  What
// a rename cannot replace is written where it is: standard output and
// error, FIFOs, devices, a file of several hard links (a rename would split
// them), a file in a folder the caller cannot create files in.  Every write
// is checked, and a failure names the system's reason.
#include "../quv_internal.h"

#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file a chain of symbolic links ends at, whether it exists or not.
std::string resolve_links(const char *name)
{
    std::string path = name;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string link(st.st_size > 0 ? (size_t)st.st_size + 1 : 4096, '\0');
        const ssize_t n = readlink(path.c_str(), &link[0], link.size());
        if (n <= 0 || (size_t)n >= link.size())
            return path; // changed under us: the open says what it is now
        link.resize((size_t)n);
        if (link[0] == '/') {
            path = link;
        } else {
            const size_t slash = path.rfind('/');
            path = slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
        }
    }
    return path; // a loop: the open reports it
}

// The process's umask, read without changing it where the system tells it
// (another thread may be creating files meanwhile).
mode_t current_umask()
{
#if defined(__linux__)
    if (FILE *f = fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned mask;
        while (fgets(line, sizeof line, f))
            if (1 == sscanf(line, "Umask: %o", &mask)) {
                fclose(f);
                return (mode_t)mask;
            }
        fclose(f);
    }
#endif
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

bool standard_stream(FILE *f)
{
    return f == stdout || f == stderr || f == stdin;
}

} // namespace

quv::output_file::output_file(const char *name, const char *what) : name_(name ? name : ""), what_(what)
{
    if (!name)
        fail("trying to open a file with NULL name");
    global_variable_containing_the_name_of_the_last_opened_file = nullptr;
    if (0 == strcmp(name, "-") || 0 == strcmp(name, "--")) {
        f_ = name[1] ? stderr : stdout;
        clearerr(f_); // an earlier write's error is not this one's
        guard_pipe();
        return;
    }
    const std::string target = resolve_links(name);
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    // a file the caller may not write is not replaced either: its open fails
    // as ever.  One that another writer is renaming over may show no link
    // left for an instant: it has no other name either.
    if (exists ? S_ISREG(st.st_mode) && st.st_nlink <= 1 &&
                     faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0
               : errno == ENOENT)
        open_beside(target, exists ? &st : nullptr);
    if (!f_)
        open_direct();
}

void quv::output_file::open_beside(const std::string &target, const struct stat *old)
{
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string name = folder + "." + base + ".XXXXXX";
    const int fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd < 0) {
        // not ours to create files there (or no room in a name for the
        // suffix): the file itself is written, as it must be anyway
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG)
            return;
        fail_open(errno);
    }
    temp_ = name;
    target_ = target;
    if (old) {
        if (fchown(fd, old->st_uid, old->st_gid)) {
            // kept only where the caller may give them
        }
    }
    const mode_t mode = old ? old->st_mode & 07777 : 0666 & ~current_umask();
    if (fchmod(fd, mode) != 0 || !(f_ = fdopen(fd, "wb"))) {
        // still in the constructor, so the destructor will not clean up
        const int e = errno;
        close(fd);
        unlink(temp_.c_str());
        temp_.clear();
        fail_write(e);
    }
    regular_ = true;
}

void quv::output_file::open_direct()
{
    f_ = fopen(name_.c_str(), "wb");
    if (!f_)
        fail_open(errno);
    struct stat st;
    if (fstat(fileno(f_), &st) == 0)
        regular_ = S_ISREG(st.st_mode);
    guard_pipe();
}

// A write to a pipe whose reader has gone raises SIGPIPE, which would end
// the host: while the pipe is written, the signal is blocked on this thread,
// and one that the write raised is taken off again before the mask is put
// back.  The write then fails with EPIPE like any other.
void quv::output_file::guard_pipe()
{
    struct stat st;
    if (fstat(fileno(f_), &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return;
    sigset_t pipe, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigemptyset(&pending);
    sigpending(&pending);
    pipe_was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pipe_guarded_ = pthread_sigmask(SIG_BLOCK, &pipe, &old_mask_) == 0;
}

void quv::output_file::release_pipe()
{
    if (!pipe_guarded_)
        return;
    pipe_guarded_ = false;
    sigset_t pipe, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigemptyset(&pending);
    if (!pipe_was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const struct timespec now = {0, 0};
        while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR)
            ;
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

quv::output_file::~output_file()
{
    if (f_ && !standard_stream(f_))
        fclose(f_); // unwinding from a failure: the failure is already reported
    if (!temp_.empty())
        unlink(temp_.c_str());
    release_pipe();
}

void quv::output_file::fail_open(int error)
{
    if (what_)
        fail_because(strerror(error), "could not open %s \"%s\"", what_, name_.c_str());
    fail_because(strerror(error), "can not open file \"%s\" in mode \"%s\"", name_.c_str(), "wb");
}

void quv::output_file::fail_write(int error)
{
    if (!error)
        error = EIO;
    fail_because(strerror(error), "could not write \"%s\": %s", name_.c_str(), strerror(error));
}

void quv::output_file::put(const void *data, size_t bytes)
{
    if (bytes && fwrite(data, 1, bytes, f_) != bytes)
        fail_write(errno);
    pace(bytes);
}

void quv::output_file::pace(size_t bytes) noexcept
{
    constexpr size_t every = (size_t)8 << 20;
    if (!regular_ || !f_)
        return;
    unstarted_ += bytes;
    if (unstarted_ < every)
        return;
    unstarted_ = 0;
#ifdef SYNC_FILE_RANGE_WRITE
    // what has reached the system so far (the stream's buffer holds the
    // rest), written out in the background
    (void)sync_file_range(fileno(f_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void quv::output_file::print(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = vfprintf(f_, fmt, ap);
    va_end(ap);
    if (r < 0)
        fail_write(errno);
}

void quv::output_file::check()
{
    if (ferror(f_))
        fail_write(errno);
}

void quv::output_file::commit()
{
    QUV_ASSERT(f_);
    if (fflush(f_) != 0)
        fail_write(errno);
    check();
    if (regular_ && fsync(fileno(f_)) != 0)
        fail_write(errno);
    if (!standard_stream(f_)) {
        FILE *f = f_;
        f_ = nullptr;
        if (fclose(f) != 0)
            fail_write(errno);
    }
    if (!temp_.empty()) {
        if (rename(temp_.c_str(), target_.c_str()) != 0)
            fail_write(errno);
        temp_.clear();
    }
    f_ = nullptr;
    release_pipe();
}

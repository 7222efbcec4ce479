// How writes replace files: a new file beside the target renamed over it,
// the old one untouched and nothing left behind when a write fails, links
// and permissions kept, the system's reason in every failure, no death by
// SIGPIPE, and no reader that sees half a file.
#include "test_util.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// The names in a folder, "." and ".." left out.
std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

int write_bytes(const std::string &name, std::vector<uint8_t> &px, int w, int h, int d = 1)
{
    const quv_stored_image x = quv_stored_plane(px.data(), QUV_TYPE_UINT8, w, h, d);
    return quv_write_stored(name.c_str(), &x);
}

struct stat stat_of(const std::string &name, bool follow = true)
{
    struct stat st;
    memset(&st, 0, sizeof st);
    (follow ? stat : lstat)(name.c_str(), &st);
    return st;
}

int interrupt_always(void *) { return 1; }

} // namespace

// Every writer on a full device: the write fails, the reason is the
// system's, for C callers as for the messages.  Small images, so the
// failure only shows when the buffered bytes are flushed.
TEST(SafeWrite, FullDeviceFailsWithTheReason)
{
    if (!exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here (a Linux device)";
    scratch_dir dir;
    struct full_case {
        const char *name; // in the folder, a link to /dev/full; or a name prefixed to it
        int type, channels;
    };
    const full_case cases[] = {
        {"x.pgm", QUV_TYPE_UINT8, 1}, {"x.ppm", QUV_TYPE_FLOAT, 3}, {"x.pfm", QUV_TYPE_FLOAT, 1},
        {"x.tif", QUV_TYPE_UINT16, 1}, {"x.png", QUV_TYPE_UINT8, 3}, {"x.csv", QUV_TYPE_DOUBLE, 1},
        {"x.asc", QUV_TYPE_FLOAT, 2}, {"x.mw", QUV_TYPE_UINT8, 1}, {"x.flo", QUV_TYPE_FLOAT, 2},
        {"x.uv", QUV_TYPE_FLOAT, 2}, {"x", QUV_TYPE_DOUBLE, 1}, {"x", QUV_TYPE_FLOAT, 1},
    };
    for (const full_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = dir / c.name;
        unlink(link.c_str());
        ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
        std::vector<uint8_t> px(8 * 3 * 2 * c.channels * 8, 3);
        const quv_stored_image x = quv_stored_plane(px.data(), c.type, 3, 2, c.channels);
        CaptureStderr();
        EXPECT_EQ(quv_write_stored(link.c_str(), &x), 1);
        GetCapturedStderr();
        EXPECT_EQ(std::string(quv_last_error()), "could not write \"" + link + "\": No space left on device");
        EXPECT_STREQ(quv_last_error_cause(), "No space left on device");
    }
    for (const char *name : {"/dev/full", "TIFF:/dev/full", "PNG:/dev/full"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> px(6, 1);
        CaptureStderr();
        quv_write_image_uint8_vec(name, px.data(), 3, 2, 1); // the typed writes say it the same way
        EXPECT_THAT(GetCapturedStderr(), HasSubstr("No space left on device"));
        EXPECT_STREQ(quv_last_error_cause(), "No space left on device");
    }
}

// A write that fails once the new file exists leaves the old file as it
// was and nothing else in the folder: a refusal inside the writer, the
// host's interrupt between rows, and (where a small tmpfs can be mounted) a
// full disk.
TEST(SafeWrite, FailureKeepsTheOldFile)
{
    scratch_dir dir;
    const std::string old = "old bytes\n";
    const std::string tif = dir.put("a.tif", old), pgm = dir.put("b.pgm", old);
    // 64-bit integers in 5 channels: the TIFF writer refuses the type after opening
    std::vector<uint8_t> wide(4 * 5 * 8, 1);
    const quv_stored_image x = quv_stored_plane(wide.data(), QUV_TYPE_INT64, 2, 2, 5);
    CaptureStderr();
    EXPECT_EQ(quv_write_stored(tif.c_str(), &x), 1);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("can not save samples of type"));
    EXPECT_EQ(file_contents(tif), old);

    quv_set_interrupt_check(interrupt_always, nullptr);
    std::vector<uint8_t> px(30, 7);
    CaptureStderr();
    const int interrupted = write_bytes(tif, px, 5, 6);
    const int interrupted_text = write_bytes(pgm, px, 5, 6);
    GetCapturedStderr();
    quv_set_interrupt_check(nullptr, nullptr);
    EXPECT_EQ(interrupted, 1);
    EXPECT_EQ(interrupted_text, 1);
    EXPECT_STREQ(quv_last_error(), "interrupted by the user");
    EXPECT_EQ(file_contents(tif), old);
    EXPECT_EQ(file_contents(pgm), old);
    EXPECT_EQ(entries(dir / ""), (std::vector<std::string>{"a.tif", "b.pgm"}));

#ifdef __linux__
    if (!private_tmpfs_possible("/tmp"))
        GTEST_SKIP() << "no private tmpfs for a child here: the full-disk case is not run";
    const std::string folder = dir / "";
    auto full_disk = [&] {
        if (unshare(CLONE_NEWNS) || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k"))
            _exit(100);
        const std::string name = folder + "/c.pfm";
        write_file(name, old);
        std::vector<float> f(200 * 200, 0.5f);
        const quv_stored_image big = quv_stored_plane(f.data(), QUV_TYPE_FLOAT, 200, 200, 1);
        const int r = quv_write_stored(name.c_str(), &big);
        if (r != 1 || strcmp(quv_last_error_cause(), strerror(ENOSPC)))
            _exit(1);
        if (file_contents(name) != old)
            _exit(2);
        _exit(entries(folder) == std::vector<std::string>{"c.pfm"} ? 0 : 3);
    };
    EXPECT_EXIT(full_disk(), testing::ExitedWithCode(0), "No space left on device");
#endif
}

// A link keeps being a link, through a chain and when it dangles; a file of
// several hard links is written where it is, so every name sees the image.
TEST(SafeWrite, LinksAreKept)
{
    scratch_dir dir;
    const std::string real = dir.put("real.pgm", "old\n");
    ASSERT_EQ(symlink("real.pgm", (dir / "link.pgm").c_str()), 0);
    ASSERT_EQ(symlink((dir / "link.pgm").c_str(), (dir / "chain.pgm").c_str()), 0);
    ASSERT_EQ(symlink("made.pgm", (dir / "dangling.pgm").c_str()), 0);
    std::vector<uint8_t> px = {1, 2, 3};
    const std::string image = "P2\n3 1\n255\n1\n2\n3\n";
    ASSERT_EQ(write_bytes(dir / "chain.pgm", px, 3, 1), 0);
    EXPECT_TRUE(S_ISLNK(stat_of(dir / "chain.pgm", false).st_mode));
    EXPECT_TRUE(S_ISLNK(stat_of(dir / "link.pgm", false).st_mode));
    EXPECT_EQ(file_contents(real), image);
    ASSERT_EQ(write_bytes(dir / "dangling.pgm", px, 3, 1), 0);
    EXPECT_TRUE(S_ISLNK(stat_of(dir / "dangling.pgm", false).st_mode));
    EXPECT_EQ(file_contents(dir / "made.pgm"), image);

    const std::string a = dir.put("a.tif", "old\n"), b = dir / "b.tif";
    ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
    const ino_t inode = stat_of(a).st_ino;
    ASSERT_EQ(write_bytes(a, px, 3, 1), 0);
    EXPECT_EQ(stat_of(a).st_ino, inode);
    EXPECT_EQ(stat_of(b).st_nlink, 2u);
    EXPECT_THAT(file_contents(b), StartsWith(std::string("II+\0", 4)));
    EXPECT_EQ(entries(dir / ""), (std::vector<std::string>{"a.tif", "b.tif", "chain.pgm", "dangling.pgm",
                                                           "link.pgm", "made.pgm", "real.pgm"}));
}

// A replaced file keeps its permissions; a new one gets 0666 less the umask.
TEST(SafeWrite, Permissions)
{
    scratch_dir dir;
    std::vector<uint8_t> px = {1, 2, 3};
    for (const char *name : {"a.pgm", "a.png", "a.tif", "a.csv"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.put(name, "old\n");
        ASSERT_EQ(chmod(path.c_str(), 0751), 0);
        const ino_t inode = stat_of(path).st_ino;
        ASSERT_EQ(write_bytes(path, px, 3, 1), 0);
        EXPECT_NE(stat_of(path).st_ino, inode) << "replaced, not rewritten";
        EXPECT_EQ(stat_of(path).st_mode & 07777, 0751u);
    }
    const mode_t old_mask = umask(027);
    const int r = write_bytes(dir / "new.pgm", px, 3, 1);
    umask(old_mask);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(stat_of(dir / "new.pgm").st_mode & 07777, 0640u);
}

// A folder the caller may not create files in: its writable files are
// written where they are.  A file the caller may not write, in a folder it
// may write, is not replaced: the write fails as its open always has.  Run
// as an unprivileged user where the test runs as root (whom neither stops).
TEST(SafeWrite, TheCallersPermissionsDecide)
{
    scratch_dir dir;
    const std::string ro = dir / "ro", rw = dir / "rw";
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(rw.c_str(), 0777), 0);
    const std::string writable = ro + "/a.pgm", kept = rw + "/b.pgm";
    write_file(writable, "old\n");
    write_file(kept, "old\n");
    ASSERT_EQ(chmod(writable.c_str(), 0666), 0);
    ASSERT_EQ(chmod(kept.c_str(), 0444), 0);
    ASSERT_EQ(chmod(rw.c_str(), 0777), 0); // whatever the umask made of it
    ASSERT_EQ(chmod((dir / "").c_str(), 0755), 0);
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
    auto write_them = [&] {
        if (geteuid() == 0 && (setgid(65534) || setuid(65534)))
            _exit(100);
        if (access(ro.c_str(), W_OK) == 0 || access(kept.c_str(), W_OK) == 0)
            _exit(101); // not refused after all
        std::vector<uint8_t> px = {1, 2, 3};
        if (write_bytes(writable, px, 3, 1) != 0 || file_contents(writable) != "P2\n3 1\n255\n1\n2\n3\n")
            _exit(1);
        if (write_bytes(kept, px, 3, 1) != 1 || strcmp(quv_last_error_cause(), strerror(EACCES)))
            _exit(2);
        _exit(file_contents(kept) == "old\n" ? 0 : 3);
    };
    EXPECT_EXIT(write_them(), testing::ExitedWithCode(0), "can not open file \".*/rw/b.pgm\" in mode \"wb\"");
    EXPECT_EQ(entries(ro), std::vector<std::string>{"a.pgm"});
    EXPECT_EQ(entries(rw), std::vector<std::string>{"b.pgm"});
    chmod(ro.c_str(), 0755);
}

// Standard output a pipe whose reader has gone: TIFF and Netpbm writes to
// "-" fail with EPIPE, the process lives on with its signal mask as it was,
// and no temporary file is left (counted in a /tmp of the child's own where
// that can be had).
TEST(SafeWrite, BrokenPipeIsAFailedWrite)
{
    const bool own_tmp = private_tmpfs_possible("/tmp");
    auto write_to_gone_reader = [&] {
        if (own_tmp && !mount_private_tmpfs("/tmp"))
            _exit(100);
        signal(SIGPIPE, SIG_DFL);
        int p[2];
        if (pipe(p))
            _exit(101);
        close(p[0]);
        fflush(stdout);
        dup2(p[1], 1);
        std::vector<uint8_t> px(300 * 200, 9); // more than a pipe holds, also as raw bytes
        const char *names[] = {"TIFF:-", "-", "PNG:-"};
        for (const char *name : names) {
            if (write_bytes(name, px, 300, 200) != 1)
                _exit(1);
            if (strcmp(quv_last_error_cause(), strerror(EPIPE)))
                _exit(2);
            clearerr(stdout);
        }
        sigset_t mask, pending;
        sigprocmask(SIG_BLOCK, nullptr, &mask);
        sigpending(&pending);
        if (sigismember(&mask, SIGPIPE) || sigismember(&pending, SIGPIPE))
            _exit(3);
        _exit(own_tmp && !entries("/tmp").empty() ? 4 : 0);
    };
    EXPECT_EXIT(write_to_gone_reader(), testing::ExitedWithCode(0), "could not write \"-\": Broken pipe");
}

// Two writers of different images on one name and a reader in a loop: the
// reader finds one image or the other, whole, every time.
TEST(SafeWrite, ReadersNeverSeeAPartialFile)
{
    scratch_dir dir;
    const std::string name = dir / "x.pgm", a_name = dir / "a.pgm", b_name = dir / "b.pgm";
    std::vector<uint8_t> a(150 * 100, 1), b(150 * 100, 200);
    ASSERT_EQ(write_bytes(a_name, a, 150, 100), 0);
    ASSERT_EQ(write_bytes(b_name, b, 150, 100), 0);
    const std::string one = file_contents(a_name), other = file_contents(b_name);
    ASSERT_EQ(write_bytes(name, a, 150, 100), 0);
    pid_t writers[2];
    for (int k = 0; k < 2; k++) {
        writers[k] = fork();
        if (writers[k] == 0) {
            std::vector<uint8_t> &px = k ? b : a;
            int failed = 0;
            for (int i = 0; i < 200; i++)
                failed += write_bytes(name, px, 150, 100);
            _exit(failed ? 1 : 0);
        }
    }
    int torn = 0;
    for (int i = 0; i < 400; i++) {
        const std::string got = file_contents(name);
        torn += got != one && got != other;
    }
    for (pid_t w : writers) {
        int status = 0;
        waitpid(w, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(entries(dir / ""), (std::vector<std::string>{"a.pgm", "b.pgm", "x.pgm"}));
}

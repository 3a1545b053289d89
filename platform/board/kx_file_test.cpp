/*
 * kx_file_test.cpp - board files open as regular files only: a FIFO, a
 * device or a folder under a file's name is refused without waiting.
 */
#include "kx_file.h"

#include "kx_test.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test gets a fresh set of names, one for each kind of thing a path may lead to. The tables
// hold bare names, which at() turns into paths in the scratch folder.
class RegularFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        /* every kind of name a reader may meet under a file's name */
        kxtest::write_file(at("plain"), "twelve bytes");
        ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
        ASSERT_EQ(mkdir(at("folder").c_str(), 0700), 0);
        // A pseudo-terminal gives a real character device without special rights. Its other side
        // opens only after unlockpt() and while this descriptor is open, so pty_ is held until
        // TearDown; closed earlier, the device cases would fail in open(2) and not reach the fstat
        // check.
        pty_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(pty_, 0);
        ASSERT_EQ(grantpt(pty_), 0);
        ASSERT_EQ(unlockpt(pty_), 0);
        ASSERT_EQ(symlink(ptsname(pty_), at("device").c_str()), 0);
        ASSERT_EQ(symlink("fifo", at("link_to_fifo").c_str()), 0);
        ASSERT_EQ(symlink("plain", at("link_to_plain").c_str()), 0);
    }
    void TearDown() override
    {
        if (pty_ >= 0)
            close(pty_);
    }
    std::string at(const char *name) const { return dir_.path() + "/" + name; }

    kxtest::ScratchDir dir_{"kx_file_test"};
    int pty_ = -1;
};

struct Case {
    const char *name;
    int flags;
    int err; /* 0: opens */
};

// Refusals come from two places. ENXIO, ENOENT and ELOOP are open(2)'s own errors, passed through;
// the KX_ENOTREG rows open and are then refused by S_ISREG. A FIFO opened O_RDWR is its own other
// end and gets as far as that check, while O_WRONLY without a reader does not.
const Case kOpenCases[] = {
    {"plain", O_RDONLY, 0},
    {"plain", O_RDWR, 0},
    {"link_to_plain", O_RDONLY, 0},
    {"fifo", O_RDONLY, KX_ENOTREG},        /* no writer: open(2) alone would wait */
    {"fifo", O_RDWR, KX_ENOTREG},
    {"fifo", O_WRONLY, ENXIO},              /* no reader */
    {"link_to_fifo", O_RDONLY, KX_ENOTREG},
    {"folder", O_RDONLY, KX_ENOTREG},
    {"device", O_RDONLY, KX_ENOTREG},
    {"missing", O_RDONLY, ENOENT},
    {"plain", O_RDONLY | O_NOFOLLOW, 0},
    {"link_to_plain", O_RDONLY | O_NOFOLLOW, ELOOP},
};

} // namespace

TEST_F(RegularFiles, OpenTakesRegularFilesOnlyAndNeverWaits)
{
    for (const Case &c : kOpenCases) {
        SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags));
        // A value left by the case before could otherwise pass for this one's errno.
        errno = 0;
        int fd = kx_open_regular(at(c.name).c_str(), c.flags, 0);
        if (c.err != 0) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.err) << kx_file_strerror(errno);
            continue;
        }
        ASSERT_GE(fd, 0) << kx_file_strerror(errno);
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the descriptor blocks again";
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        char buf[32] = {};
        EXPECT_EQ(read(fd, buf, sizeof(buf)), 12);
        EXPECT_STREQ(buf, "twelve bytes");
        close(fd);
    }
}

TEST_F(RegularFiles, OpenKeepsNonBlockingWhenAsked)
{
    int fd = kx_open_regular(at("plain").c_str(), O_RDONLY | O_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    // The caller's own flags reach kx_keep_regular, which leaves O_NONBLOCK set when they contain
    // it.
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
}

TEST_F(RegularFiles, StreamsOpenWithFopensModes)
{
    struct StreamCase {
        const char *name;
        const char *mode;
        int err;
        const char *after; /* the file's text after writing "new" */
    };
    // "r+e" opens O_RDWR without O_TRUNC, so "new" replaces the first three of the twelve bytes
    // and leaves "newlve bytes"; "a" writes at the end; "wx" adds O_EXCL and meets the existing
    // file. A created file stays for the later rows, hence a second name for "a+".
    const StreamCase cases[] = {
        {"plain", "rb", 0, nullptr},
        {"plain", "r+e", 0, "newlve bytes"},
        {"plain", "a", 0, "twelve bytesnew"},
        {"plain", "wb", 0, "new"},
        {"plain", "wx", EEXIST, nullptr},
        {"created", "wx", 0, "new"},
        {"created_too", "a+", 0, "new"},
        {"fifo", "rb", KX_ENOTREG, nullptr},
        {"fifo", "r+", KX_ENOTREG, nullptr},
        {"fifo", "w", ENXIO, nullptr},
        {"link_to_fifo", "r", KX_ENOTREG, nullptr},
        {"folder", "r", KX_ENOTREG, nullptr},
        {"device", "r", KX_ENOTREG, nullptr},
        {"missing", "r", ENOENT, nullptr},
        {"plain", "", EINVAL, nullptr},
        {"plain", "q", EINVAL, nullptr},
    };
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " \"" + c.mode + "\"");
        // Writing rows change this file, so each row starts from the same text.
        kxtest::write_file(at("plain"), "twelve bytes");
        errno = 0;
        FILE *f = kx_fopen_regular(at(c.name).c_str(), c.mode);
        if (c.err != 0) {
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(errno, c.err) << kx_file_strerror(errno);
            continue;
        }
        ASSERT_NE(f, nullptr) << kx_file_strerror(errno);
        if (c.after == nullptr) {
            char buf[32] = {};
            EXPECT_EQ(fread(buf, 1, sizeof(buf), f), 12u);
            EXPECT_STREQ(buf, "twelve bytes");
        } else {
            EXPECT_GE(fputs("new", f), 0);
        }
        // Closing flushes the stream; until then "new" may be in its buffer and not in the file.
        EXPECT_EQ(fclose(f), 0);
        if (c.after != nullptr) {
            EXPECT_EQ(kxtest::read_file(at(c.name)), c.after);
        }
    }
}

TEST(RegularFileErrors, NameTheRefusal)
{
    EXPECT_STREQ(kx_file_strerror(KX_ENOTREG), "not a regular file");
    EXPECT_STREQ(kx_file_strerror(ENOENT), strerror(ENOENT));
}

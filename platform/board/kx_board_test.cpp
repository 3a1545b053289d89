#include "kx_board.h"
#include "kx_devmodel.h"
#include "kx_memory_watch.h"
#include "kx_test.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using kxtest::BoardTest;

TEST_F(BoardTest, PathsAreMovedUnderTheRoot)
{
    struct Case {
        const char *board;
        std::string want;
    } cases[] = {
        {"/mnt/mmc/cfg/data_setup.cfg", board.root() + "/mnt/mmc/cfg/data_setup.cfg"},
        {"/tmp/torvan_pid", board.root() + "/tmp/torvan_pid"},
        {"hostip.txt", "hostip.txt"}, // relative: the working directory's
        {"/", board.root() + "/"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kx_path(c.board), c.want) << c.board;

    // A path already under the root is not moved twice.
    EXPECT_EQ(kx_path(board.root() + "/tmp/x"), board.root() + "/tmp/x");
    EXPECT_STREQ(kx_board_path_of((board.root() + "/dev/watchdog").c_str()), "/dev/watchdog");
    EXPECT_STREQ(kx_board_path_of("/etc/passwd"), "/etc/passwd");
}

TEST_F(BoardTest, PathIntoSmallBufferIsRefusedNotCut)
{
    char small[8];
    EXPECT_EQ(kx_path_r(small, sizeof(small), "/mnt/mmc/long/name"), -ENAMETOOLONG);
    EXPECT_STREQ(small, "");
}

TEST(Board, EmptyRootIsTheRealRoot)
{
    const char *saved = getenv("KX_ROOT");
    std::string keep = saved ? saved : "";
    unsetenv("KX_ROOT");
    EXPECT_EQ(kx_path("/tmp/x"), "/tmp/x");
    if (saved)
        setenv("KX_ROOT", keep.c_str(), 1);
}

TEST_F(BoardTest, IpcKeysMoveByTheOffset)
{
    setenv("KX_IPC_OFFSET", "0x20000", 1);
    EXPECT_EQ(kx_ipc_key(8888), 8888 + 0x20000);
    setenv("KX_IPC_OFFSET", "0", 1);
    EXPECT_EQ(kx_ipc_key(8888), 8888);
}

namespace {
int g_last_request;
std::string g_last_path;
int answer(const char *path, unsigned long request, void *)
{
    g_last_path = path;
    g_last_request = static_cast<int>(request);
    return 7;
}
const kx_devmodel kWide = {"wide", "/dev/thing", answer};
int answer_narrow(const char *, unsigned long, void *) { return 9; }
const kx_devmodel kNarrow = {"narrow", "/dev/thing1", answer_narrow};
} // namespace

TEST_F(BoardTest, IoctlReachesTheModelOfTheLongestPrefix)
{
    kx_devmodel_register(&kWide);
    kx_devmodel_register(&kNarrow);
    kxtest::write_file(board.path("/dev/thing0"), "");
    kxtest::write_file(board.path("/dev/thing1"), "");

    int fd0 = open(board.path("/dev/thing0").c_str(), O_RDWR);
    int fd1 = open(board.path("/dev/thing1").c_str(), O_RDWR);
    ASSERT_GE(fd0, 0);
    ASSERT_GE(fd1, 0);
    EXPECT_EQ(kx_ioctl(fd0, 0x1234, nullptr), 7);
    EXPECT_EQ(g_last_path, "/dev/thing0");
    EXPECT_EQ(g_last_request, 0x1234);
    EXPECT_EQ(kx_ioctl(fd1, 1, nullptr), 9);
    close(fd0);
    close(fd1);
}

TEST_F(BoardTest, IoctlOnAFileWithoutModelFailsLikeAPlainFile)
{
    kxtest::write_file(board.path("/mnt/mmc/plain"), "x");
    int fd = open(board.path("/mnt/mmc/plain").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(kx_ioctl(fd, 0x5401, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(fd);
    EXPECT_EQ(kx_ioctl(fd, 0x5401, nullptr), -1); // closed descriptor
}

TEST_F(BoardTest, SettingTheClockIsRecordedNotApplied)
{
    struct timespec ts = {1700000000, 5};
    ASSERT_EQ(kx_set_system_time(&ts), 0);
    EXPECT_EQ(kxtest::read_file(kx_sim_path("clock_set")), "1700000000.000000005\n");
}

TEST(MemoryWatch, PublicationsAreCountedPerMemoryWhileWatched)
{
    /* Two pieces of memory, each a file as a buffer's memory is. */
    const int a = memfd_create("watch-a", MFD_CLOEXEC), b = memfd_create("watch-b", MFD_CLOEXEC);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(ftruncate(a, 8192), 0);
    ASSERT_EQ(ftruncate(b, 4096), 0);
    void *ma = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, a, 0);
    ASSERT_NE(ma, MAP_FAILED);
    auto *pa = static_cast<uint8_t *>(ma);

    kx_memory_publish(pa); /* nobody watches yet: dropped */
    kx_memory_watch *wa = kx_memory_watch_open(a);
    kx_memory_watch *wa2 = kx_memory_watch_open(a); /* a second watcher of the same memory */
    kx_memory_watch *wb = kx_memory_watch_open(b);
    ASSERT_NE(wa, nullptr);
    ASSERT_NE(wb, nullptr);
    EXPECT_EQ(kx_memory_watch_count(wa), 0u);

    kx_memory_publish(pa);
    kx_memory_publish(pa + 5000); /* anywhere inside the mapping */
    kx_memory_publish_fd(a);
    EXPECT_EQ(kx_memory_watch_count(wa), 3u);
    EXPECT_EQ(kx_memory_watch_count(wa2), 3u);
    EXPECT_EQ(kx_memory_watch_count(wb), 0u) << "other memory is not touched";
    kx_memory_publish_fd(b);
    EXPECT_EQ(kx_memory_watch_count(wb), 1u);

    int on_stack = 0;
    kx_memory_publish(&on_stack); /* no file there: nothing */
    kx_memory_publish(nullptr);
    kx_memory_publish_fd(-1);
    EXPECT_EQ(kx_memory_watch_count(wa), 3u);
    EXPECT_EQ(kx_memory_watch_open(-1), nullptr);

    kx_memory_watch_close(wa2);
    kx_memory_publish(pa);
    EXPECT_EQ(kx_memory_watch_count(wa), 4u) << "the other watcher still counts";

    /* Other memory mapped where a's was: a publication there is b's. */
    ASSERT_EQ(mmap(pa, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, b, 0), ma);
    kx_memory_publish(pa);
    EXPECT_EQ(kx_memory_watch_count(wb), 2u);
    EXPECT_EQ(kx_memory_watch_count(wa), 4u);
    kx_memory_publish(pa + 5000); /* still a's memory there */
    EXPECT_EQ(kx_memory_watch_count(wa), 5u);
    kx_memory_watch_close(wa);
    kx_memory_watch_close(wb);
    kx_memory_watch_close(nullptr);
    munmap(ma, 8192);
    close(a);
    close(b);
}

#include "kx_board.h"
#include "kx_devmodel.h"
#include "kx_memory_watch.h"
#include "kx_test.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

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

namespace {

/* A board root in a folder of the host, with canaries beside it: a file
 * and a folder the board must never reach. */
class HostBeside : public ::testing::Test {
  protected:
    kxtest::ScratchDir host{"kxhost"};
    std::unique_ptr<kxtest::BoardRoot> board;
    std::string canary_file, canary_dir;

    void SetUp() override
    {
        const char *tmp = getenv("TMPDIR");
        const std::string saved = tmp != nullptr ? tmp : "";
        setenv("TMPDIR", host.path().c_str(), 1);
        board = std::make_unique<kxtest::BoardRoot>();
        if (saved.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", saved.c_str(), 1);
        canary_file = host.path() + "/keepme";
        canary_dir = host.path() + "/keepdir";
        fs::create_directories(canary_dir);
        kxtest::write_file(canary_file, "host");
        kxtest::write_file(canary_dir + "/keepme", "host");
    }
    /* Every host file beside the root, with its content. */
    std::map<std::string, std::string> host_files()
    {
        std::map<std::string, std::string> out;
        for (const auto &e : fs::recursive_directory_iterator(host.path())) {
            if (e.path().string().rfind(board->root(), 0) == 0)
                continue;
            out[e.path().string()] = e.is_regular_file() ? kxtest::read_file(e.path()) : "";
        }
        return out;
    }
    /* The relative way from a board folder up to the host's folder. */
    std::string climb(const std::string &board_dir)
    {
        std::string way;
        for (const auto &part : fs::path(board->root() + board_dir))
            if (part != "/" && !part.empty())
                way += "../";
        return way + host.path().substr(1);
    }
    void link(const std::string &target, const std::string &board_path)
    {
        fs::create_directories(fs::path(board->path(board_path)).parent_path());
        ASSERT_EQ(symlink(target.c_str(), board->path(board_path).c_str()), 0) << board_path;
    }
};

} // namespace

TEST_F(HostBeside, BoardPathsResolveInsideTheRootWhateverLinksTheyHold)
{
    const std::string root = board->root(), h = host.path();
    link(h, "/abs");                              // absolute link to the host folder
    link(climb("/mnt/mmc"), "/mnt/mmc/up");       // relative link climbing out
    link(h, "/mnt/mmc/event");                    // the event folder made a link
    link(h + "/keepme", "/sim/hwclock.log");      // a record made a link to a host file
    link(climb("/sim") + "/keepme", "/sim/aplay.log");
    link("/tmp/made.log", "/sim/inside.log");     // dangling, inside the board
    link("/loop2", "/loop1");                     // a loop
    link("/loop1", "/loop2");
    link("/mnt/mmc", "/mnt/card");                // a board link that stays inside
    link("../..", "/mnt/mmc/top");                // up to the root, and no further
    kxtest::write_file(board->path("/mnt/mmc/file"), "board");
    const auto before = host_files();

    struct Case {
        std::string board_path;
        std::string host_path; // "" for a path that cannot be resolved
    } cases[] = {
        {"/tmp", root + "/tmp"},
        {"/", root + "/"},
        {"/sim/", root + "/sim/"},
        {"/abs/keepme", root + h + "/keepme"},
        {"/abs/keepdir/keepme", root + h + "/keepdir/keepme"},
        {"/mnt/mmc/up/keepme", root + h + "/keepme"},
        {"/mnt/mmc/event/EVT.avi", root + h + "/EVT.avi"},
        {"/../../../../.." + h + "/keepme", root + h + "/keepme"},
        {"/mnt/../../../.." + h + "/keepdir", root + h + "/keepdir"},
        {"/sim/hwclock.log", root + h + "/keepme"},
        {"/sim/aplay.log", root + h + "/keepme"},
        {"/sim/inside.log", root + "/tmp/made.log"},
        {"/mnt/card/file", root + "/mnt/mmc/file"},
        {"/mnt/mmc/top/tmp", root + "/tmp"},
        {"/mnt/mmc/top/../../../tmp", root + "/tmp"},
        {"/mnt/mmc/file/x", root + "/mnt/mmc/file/x"},
        {"/mnt/mmc/new/../file", root + "/mnt/mmc/file"},
        {root + "/abs/keepme", root + h + "/keepme"}, // a host path under the root
        {"/loop1", ""},
        {"/loop1/x", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.board_path);
        const std::string got = kx_path(c.board_path);
        if (c.host_path.empty())
            EXPECT_EQ(got.rfind("/dev/null/", 0), 0u) << got;
        else
            EXPECT_EQ(got, c.host_path);
        char buf[4096];
        ASSERT_EQ(kx_path_r(buf, sizeof(buf), c.board_path.c_str()), 0);
        EXPECT_EQ(got, buf);

        // What a host-side program then does with the path stays on the board.
        int fd = open(got.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, "x", 1), 1);
            close(fd);
        }
        fd = kx_open(c.board_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK, 0644);
        if (fd >= 0)
            close(fd);
        std::error_code ec;
        fs::create_directories(kx_path(c.board_path + "/made/deep"), ec);
        fs::remove_all(kx_path(c.board_path + "/made"), ec);
        EXPECT_EQ(host_files(), before) << "the host changed";
    }

    // The dangling link inside the board made its file there.
    EXPECT_TRUE(fs::exists(board->path("/tmp/made.log")));
    // The links themselves, for what acts on a link.
    EXPECT_EQ(kx_link_path("/abs"), root + "/abs");
    EXPECT_EQ(kx_link_path("/mnt/card/file"), root + "/mnt/mmc/file");
    EXPECT_EQ(kx_link_path("/mnt/mmc/top/../abs"), root + "/abs");
    EXPECT_EQ(kx_link_path("/mnt/mmc/up/../abs"), root + fs::path(h).parent_path().string() + "/abs");
    errno = 0;
    EXPECT_EQ(kx_open("/loop1", O_RDONLY, 0), -1);
    EXPECT_EQ(errno, ELOOP);
}

TEST_F(HostBeside, StandInRecordsStayInTheRoot)
{
    link(host.path() + "/keepme", "/sim/cmdserver.log");
    link(climb("/sim") + "/keepdir/keepme", "/sim/clock_set");
    ASSERT_EQ(mkfifo(board->path("/sim/fifo.log").c_str(), 0644), 0);
    const auto before = host_files();

    EXPECT_NE(kx_sim_append("cmdserver.log", "rm -rf /\nline two\n"), 0);
    struct timespec ts = {1, 0};
    EXPECT_NE(kx_set_system_time(&ts), 0);
    EXPECT_NE(kx_sim_append("fifo.log", "x\n"), 0) << "a FIFO is refused, without blocking";
    EXPECT_EQ(kx_read_state("/sim/fifo.log"), "");
    EXPECT_EQ(host_files(), before);

    ASSERT_EQ(kx_sim_append("plain.log", "one\n"), 0);
    ASSERT_EQ(kx_sim_append("plain.log", "two\n"), 0);
    EXPECT_EQ(kx_read_state("/sim/plain.log"), "one\ntwo\n");
}

/* What the board may put under a state file's name: a FIFO (whose open
 * would wait for a writer), a link to a closed recording, a second name of
 * one, a folder. The door opens none of them for writing and waits on none;
 * the recording keeps its bytes, a whole-file write replaces the name, a log
 * opened anew replaces it, and each refusal is said once, with what is there. */
TEST_F(BoardTest, TheDoorNeverWaitsOnNorWritesThroughWhatTheBoardPlanted)
{
    fs::create_directories(board.path("/mnt/mmc/rec"));
    fs::create_directories(board.path("/sim"));
    const std::string recording = board.path("/mnt/mmc/rec/closed.avi");
    kxtest::write_file(recording, "RIFF closed");
    enum class Plant { Fifo, Link, SecondName, Folder };
    struct Case {
        const char *name;
        Plant plant;
        const char *said;
    } cases[] = {
        {"/sim/mcu_rx.log", Plant::Fifo, "a FIFO in its place"},
        {"/sim/utspeer.log", Plant::Link, "a link in its place"},
        {"/sim/gpssim.log", Plant::SecondName, "a file with another name too in its place"},
        {"/sim/mcusim.state", Plant::Folder, "a folder in its place"},
    };
    auto plant = [&](const Case &c) {
        const std::string at = board.path(c.name);
        std::error_code ec;
        fs::remove_all(at, ec);
        switch (c.plant) {
        case Plant::Fifo: ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); break;
        case Plant::Link: ASSERT_EQ(symlink("/mnt/mmc/rec/closed.avi", at.c_str()), 0); break;
        case Plant::SecondName: ASSERT_EQ(link(recording.c_str(), at.c_str()), 0); break;
        case Plant::Folder: fs::create_directories(at + "/inner"); break;
        }
    };
    /* what the door says goes to standard error: caught in a file */
    const std::string said_file = board.path("/said.txt");
    const int said_fd = open(said_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(said_fd, 0);
    const int saved_err = dup(2);
    dup2(said_fd, 2);
    close(said_fd);
    kx_say_refused_state("doortest");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        plant(c);
        for (int round = 0; round < 2; round++) { /* said once however often met */
            EXPECT_EQ(kx_open_state(c.name, O_WRONLY | O_CREAT | O_APPEND), -1);
            EXPECT_NE(kx_sim_append(std::string(c.name).substr(5).c_str(), "a record line\n"), 0);
            /* a read may follow a link inside the root: it writes nothing */
            std::string text;
            if (c.plant == Plant::Fifo || c.plant == Plant::Folder) {
                EXPECT_FALSE(kx_read_state_changed(c.name, 1024, nullptr, text));
            }
        }
        EXPECT_EQ(kxtest::read_file(recording), "RIFF closed") << "written through";
        /* a whole-file write and a log opened anew replace the name */
        if (c.plant != Plant::Folder) {
            ASSERT_EQ(kx_write_state(c.name, std::string_view("fresh\n")), 0) << strerror(errno);
            EXPECT_EQ(kxtest::read_file(board.path(c.name)), "fresh\n");
            plant(c);
            const int log = kx_open_log(c.name);
            ASSERT_GE(log, 0) << strerror(errno);
            EXPECT_EQ(write(log, "log\n", 4), 4);
            close(log);
            EXPECT_EQ(kxtest::read_file(board.path(c.name)), "log\n");
        } else {
            EXPECT_NE(kx_write_state(c.name, std::string_view("fresh\n")), 0);
            EXPECT_EQ(kx_open_log(c.name), -1);
        }
        EXPECT_EQ(kxtest::read_file(recording), "RIFF closed") << "written through";
    }
    /* a file larger than a read may take is passed over, said once */
    kxtest::write_file(board.path("/sim/utspeer.script"), std::string(5000, 'x'));
    std::string text;
    KxStateSeen seen;
    EXPECT_FALSE(kx_read_state_changed("/sim/utspeer.script", 4096, &seen, text));
    EXPECT_FALSE(kx_read_state_changed("/sim/utspeer.script", 4096, &seen, text));
    kx_say_refused_state("");
    dup2(saved_err, 2);
    close(saved_err);
    const std::string said = kxtest::read_file(said_file);
    for (const Case &c : cases)
        EXPECT_EQ(kxtest::occurrences(said, std::string("doortest: ") + c.name + ": " + c.said + ", passed over\n"), 1u)
            << c.name << "\n" << said;
    EXPECT_EQ(kxtest::occurrences(said, "doortest: /sim/utspeer.script: a file of more than 4096 bytes in its "
                                        "place, passed over\n"),
              1u)
        << said;

    /* a changed file is read again, an unchanged one not */
    ASSERT_EQ(kx_write_state("/sim/gpssim.ctl", std::string_view("fix=0\n")), 0);
    seen = {};
    EXPECT_TRUE(kx_read_state_changed("/sim/gpssim.ctl", 4096, &seen, text));
    EXPECT_EQ(text, "fix=0\n");
    EXPECT_FALSE(kx_read_state_changed("/sim/gpssim.ctl", 4096, &seen, text));
    ASSERT_EQ(kx_write_state("/sim/gpssim.ctl", std::string_view("fix=1\n")), 0);
    EXPECT_TRUE(kx_read_state_changed("/sim/gpssim.ctl", 4096, &seen, text));
    EXPECT_EQ(text, "fix=1\n");
}

/* The names the door makes, renames and removes are taken in the folder
 * that holds them, resolved inside the root: a folder the board made a
 * link out of the root leads back into it, and a link at the last name is
 * acted on itself, never followed. */
TEST_F(HostBeside, TheDoorsNamesStayInTheRoot)
{
    link(host.path(), "/ports"); /* a folder of the board made a link to the host's */
    link(host.path() + "/keepme", "/sim/gone.log");
    fs::create_directories(board->path(host.path()));
    const auto before = host_files();
    EXPECT_EQ(kx_state_symlink("/dev/pts/0", "/ports/ttyAMA1"), 0) << strerror(errno);
    EXPECT_TRUE(fs::is_symlink(board->path(host.path() + "/ttyAMA1")));
    EXPECT_EQ(kx_state_unlink("/ports/ttyAMA1"), 0);
    EXPECT_EQ(kx_state_unlink("/sim/gone.log"), 0) << "the link, not what it names";
    EXPECT_EQ(kx_state_mkdir("/ports/made", 0755), 0);
    EXPECT_TRUE(fs::is_directory(board->path(host.path() + "/made")));
    ASSERT_EQ(kx_write_state("/ports/made/state", std::string_view("x\n")), 0);
    EXPECT_EQ(kx_state_rename("/ports/made/state", "/sim/state"), 0);
    EXPECT_EQ(kxtest::read_file(board->path("/sim/state")), "x\n");
    EXPECT_EQ(kx_state_unlink("/sim/.."), -1);
    EXPECT_EQ(host_files(), before) << "the host changed";
}

TEST_F(BoardTest, ASerialPortLinkLeavesTheRootOnlyForAFreePseudoTerminal)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string pty = ptsname(master);
    ASSERT_EQ(symlink(pty.c_str(), board.path("/dev/ttyAMA1").c_str()), 0);
    EXPECT_EQ(kx_path("/dev/ttyAMA1"), pty) << "the simulator's serial line";
    EXPECT_EQ(kx_link_path("/dev/ttyAMA1"), board.path("/dev/ttyAMA1"));

    // The same pseudo-terminal once it is a session's terminal, as a user's is.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t session = fork();
    ASSERT_GE(session, 0);
    if (session == 0) {
        setsid();
        int tty = open(pty.c_str(), O_RDWR); /* becomes the controlling terminal */
        (void)!write(ready[1], tty >= 0 ? "y" : "n", 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_EQ(kx_path("/dev/ttyAMA1"), board.path(pty)) << "a terminal in use stays out of reach";
    kill(session, SIGKILL);
    waitpid(session, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    close(master);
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

/*
 * board_door_test.cpp - every form of the launcher's door to the board's
 * tree (board_files.h) meeting what a board program may leave under a name
 * the part reads or writes: a FIFO, a folder, a device, a link out of the
 * root (absolute and by ".."), a link to a file inside, a file of a
 * tebibyte. No form waits on any of them, none reaches past the root, and
 * each says what is there.
 *
 * Each form runs in a child process that the test ends after a bound: a
 * form that waited would fail its row, not hold the suite.
 */
#include "board_files.h"
#include "board_root.h"
#include "board_sounds.h"
#include "board_warnings.h"

#include "kx_board.h"
#include "kx_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr off_t kTebibyte = off_t{1} << 40;
/* How long a form may take in its child before it is taken to wait: a
 * form that does not wait ends in milliseconds, even on a loaded host. */
constexpr int kBoundMs = 30000;

/* What f returns, run in a child process; "WAITED" when the child did not
 * end within kBoundMs (it is killed). */
std::string within(const std::function<std::string()> &f)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string out = f();
        (void)!write(fds[1], out.data(), out.size());
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    bool ended = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (n == 0)
            ended = true;
    }
    close(fds[0]);
    if (!ended)
        kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return ended ? out : "WAITED";
}

const char *kind_name(BoardKind k)
{
    switch (k) {
    case BoardKind::None: return "none";
    case BoardKind::File: return "file";
    case BoardKind::Folder: return "folder";
    case BoardKind::Fifo: return "fifo";
    case BoardKind::Device: return "device";
    case BoardKind::Socket: return "socket";
    case BoardKind::Link: return "link";
    default: return "other";
    }
}

class BoardDoor : public kxtest::BoardTest {
  protected:
    /* a file outside the root that no form may reach */
    kxtest::ScratchDir outside{"board_door_outside"};
    std::string canary() const { return outside.path() + "/canary"; }

    void SetUp() override { kxtest::write_file(canary(), "CANARY\n"); }

    /* What is outside the root, as the test left it. */
    std::string outside_now() const
    {
        std::string names;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(outside.path(), ec))
            names += e.path().filename().string() + " ";
        return names + kxtest::read_file(canary());
    }

    void clear(const std::string &board_path) const
    {
        std::error_code ec;
        std::filesystem::remove_all(board.path(board_path), ec);
    }
};

/* The things a board program may leave at /sim/x, each planted afresh. */
enum class Planted { File, Fifo, Folder, Device, LinkOut, LinkOutByDots, LinkIn, Tebibyte };

struct Row {
    Planted planted;
    const char *what;
    /* board_read(x, 4): text, not_read */
    std::string read, not_read;
    /* board_said_instead, board_look without following, board_list's not_read
     * (or its names), BoardFile's ok, lines board_scan_lines hands on */
    std::string said, look, listed;
    bool file_ok;
    int lines;
    /* the writes: board_append, board_write (and what is at the name after
     * it), board_remove, board_rename to /sim/y */
    int append, write;
    std::string after_write;
    int remove, rename;
};

} // namespace

TEST_F(BoardDoor, EveryFormMeetsWhatTheBoardLeftWithoutWaitingOrLeavingTheRootAndSaysWhatIsThere)
{
    const std::string x = "/sim/x";
    const Row rows[] = {
        {Planted::File, "a file", "hell", "", "", "file", "a file in its place", true, 1, 0, 0, "file", 0, 0},
        {Planted::Fifo, "a FIFO", "", "a FIFO in its place", "a FIFO in its place", "fifo", "a FIFO in its place",
         false, 0, -EINVAL, 0, "file", 0, 0},
        {Planted::Folder, "a folder", "", "a folder in its place", "a folder in its place", "folder",
         "in:file out:link pipe:fifo", false, 0, -EISDIR, -EISDIR, "folder", -EISDIR, 0},
        {Planted::Device, "a device", "", "a device in its place", "a device in its place", "device",
         "a device in its place", false, 0, -EINVAL, 0, "file", 0, 0},
        /* a link out of the root names, inside it, nothing */
        {Planted::LinkOut, "a link out of the root", "", "", "none", "link", "", false, 0, -EINVAL, 0, "file", 0, 0},
        {Planted::LinkOutByDots, "a link out by ..", "", "", "none", "link", "", false, 0, -EINVAL, 0, "file", 0,
         0},
        /* a link to a file inside is read as the board reads it, never
         * written through */
        {Planted::LinkIn, "a link to a file inside", "hell", "", "", "link", "a file in its place", true, 1, -EINVAL,
         0, "file", 0, 0},
        {Planted::Tebibyte, "a file of a tebibyte", "head", "", "", "file", "a file in its place", true, 1, -EFBIG, 0,
         "file", 0, 0},
    };
    const auto plant = [&](Planted p) {
        clear(x);
        clear("/sim/y");
        clear("/sim/inside");
        const std::string at = board.path(x);
        switch (p) {
        case Planted::File: kxtest::write_file(at, "hello\n"); break;
        case Planted::Fifo: ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); break;
        case Planted::Folder:
            ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
            kxtest::write_file(at + "/in", "in\n");
            ASSERT_EQ(mkfifo((at + "/pipe").c_str(), 0644), 0);
            ASSERT_EQ(symlink(canary().c_str(), (at + "/out").c_str()), 0);
            break;
        case Planted::Device: ASSERT_EQ(mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << strerror(errno); break;
        case Planted::LinkOut: ASSERT_EQ(symlink(canary().c_str(), at.c_str()), 0); break;
        case Planted::LinkOutByDots:
            ASSERT_EQ(symlink(("../../../../../../../../../../../../.." + canary()).c_str(), at.c_str()), 0);
            break;
        case Planted::LinkIn:
            kxtest::write_file(board.path("/sim/inside"), "hello\n");
            ASSERT_EQ(symlink("/sim/inside", at.c_str()), 0);
            break;
        case Planted::Tebibyte:
            kxtest::write_file(at, "head");
            ASSERT_EQ(truncate(at.c_str(), kTebibyte), 0);
            break;
        }
    };
    const std::string outside_before = outside_now();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        plant(r.planted);
        const std::string reads = within([&] {
            const BoardText t = board_read(x, 4);
            const BoardListing l = board_list(x, 16);
            std::vector<std::string> names;
            for (const BoardEntry &e : l.entries)
                names.push_back(e.name + ":" + kind_name(e.kind));
            std::sort(names.begin(), names.end());
            std::string listed = l.not_read;
            for (const std::string &n : names)
                listed += (listed.empty() ? "" : " ") + n;
            int lines = 0;
            board_scan_lines(x, 0, 4, true, [&lines](std::string_view) { lines++; });
            return t.text + "|" + t.not_read + "|" + board_said_instead(x) + "|" + kind_name(board_look(x, false).kind) +
                   "|" + listed + "|" + (BoardFile(x).ok() ? "ok" : "not ok") + "|" + std::to_string(lines);
        });
        EXPECT_EQ(reads, r.read + "|" + r.not_read + "|" + r.said + "|" + r.look + "|" + r.listed + "|" +
                             (r.file_ok ? "ok" : "not ok") + "|" + std::to_string(r.lines));

        plant(r.planted);
        EXPECT_EQ(within([&] { return std::to_string(board_append(x, "more\n", 1 << 20)); }),
                  std::to_string(r.append));
        if (r.planted == Planted::LinkIn) {
            EXPECT_EQ(kxtest::read_file(board.path("/sim/inside")), "hello\n") << "not appended through the link";
        }

        plant(r.planted);
        EXPECT_EQ(within([&] {
                      const int rc = board_write(x, "new\n");
                      return std::to_string(rc) + " " + kind_name(board_look(x, false).kind);
                  }),
                  std::to_string(r.write) + " " + r.after_write);
        if (r.write == 0) {
            EXPECT_EQ(board_read(x, 16).text, "new\n");
        }
        if (r.planted == Planted::LinkIn) {
            EXPECT_EQ(kxtest::read_file(board.path("/sim/inside")), "hello\n") << "not written through the link";
        }

        plant(r.planted);
        EXPECT_EQ(within([&] { return std::to_string(board_remove(x)); }), std::to_string(r.remove));
        EXPECT_EQ(within([&] {
                      const int rc = board_remove(x, true);
                      return std::to_string(rc) + " " + board_said_instead(x);
                  }),
                  "0 none");
        if (r.planted == Planted::LinkIn) {
            EXPECT_EQ(kxtest::read_file(board.path("/sim/inside")), "hello\n") << "the link went, not its file";
        }

        plant(r.planted);
        EXPECT_EQ(within([&] {
                      const int rc = board_rename(x, "/sim/y");
                      return std::to_string(rc) + " " + kind_name(board_look("/sim/y", false).kind);
                  }),
                  std::to_string(r.rename) + " " + r.look);

        EXPECT_EQ(outside_now(), outside_before) << "nothing outside the root changed";
    }
}

/* The forms that make names (folders, a FIFO, a new file, a file written
 * whole) follow a link the board left on the way only inside the root:
 * what they make lands in the root, never beside the file outside it. */
TEST_F(BoardDoor, NamesAreMadeInsideTheRootWhateverLinkTheBoardLeftOnTheWay)
{
    const std::string outside_before = outside_now();
    ASSERT_EQ(symlink(outside.path().c_str(), board.path("/sim/away").c_str()), 0);
    ASSERT_EQ(symlink(("../../../../../../../../../.." + outside.path()).c_str(), board.path("/sim/up").c_str()), 0);
    /* the links lead nowhere inside the root yet: nothing is made */
    EXPECT_EQ(within([&] { return std::to_string(board_make_folders("/sim/away/made")); }),
              std::to_string(-ENOENT));
    EXPECT_EQ(within([&] { return std::to_string(board_write("/sim/up/whole", "w\n")); }), std::to_string(-ENOENT));
    EXPECT_EQ(outside_now(), outside_before);
    /* where the board's own view of them leads, inside the root */
    std::filesystem::create_directories(board.path(outside.path()));
    int n = 0;
    for (const char *via : {"/sim/away", "/sim/up"}) {
        SCOPED_TRACE(via);
        const std::string base = via;
        const std::string made = base + "/made/new" + std::to_string(n++);
        EXPECT_EQ(within([&] { return std::to_string(board_make_folders(base + "/made/deeper")); }), "0");
        EXPECT_EQ(within([&] { return std::to_string(board_make_fifo(base + "/made/fifo", 0600)); }), "0");
        EXPECT_EQ(within([&] {
                      const int fd = board_create(made);
                      if (fd >= 0)
                          close(fd);
                      return fd >= 0 ? std::string("made") : std::to_string(fd);
                  }),
                  "made");
        EXPECT_EQ(within([&] { return std::to_string(board_write(base + "/made/whole", "w\n")); }), "0");
        EXPECT_EQ(within([&] { return std::to_string(board_append(base + "/made/whole", "a\n", 64)); }), "0");
    }
    /* all of it inside the root, where the board's own view of the links
     * puts it */
    EXPECT_EQ(kxtest::read_file(board.path(outside.path() + "/made/whole")), "w\na\n");
    EXPECT_TRUE(std::filesystem::is_directory(board.path(outside.path() + "/made/deeper")));
    EXPECT_EQ(outside_now(), outside_before);
    /* a name that is there is not made again by board_create */
    EXPECT_EQ(board_create("/sim/away/made/new0"), -EEXIST);
    /* a folder of more entries than asked for says how many it left */
    for (int i = 0; i < 10; i++)
        kxtest::write_file(board.path("/sim/many/" + std::to_string(i)), "");
    const BoardListing some = board_list("/sim/many", 4);
    EXPECT_EQ(some.entries.size(), 4u);
    EXPECT_EQ(some.left, 6u);
    EXPECT_TRUE(some.found);
}

/* Preparing a root the board ran on before: its files made afresh inside
 * it, where a link out of the root, a FIFO or a link in place of an input
 * FIFO was left; nothing outside changes and nothing waits. */
TEST_F(BoardDoor, PreparingARootMakesItsFilesInsideItWhateverTheBoardLeftThere)
{
    const std::string outside_before = outside_now();
    unlink(board.path("/proc/mounts").c_str());
    ASSERT_EQ(symlink(canary().c_str(), board.path("/proc/mounts").c_str()), 0);
    unlink(board.path("/dev/vr").c_str());
    ASSERT_EQ(mkfifo(board.path("/dev/vr").c_str(), 0644), 0);
    unlink(board.path("/dev/input/event0").c_str());
    ASSERT_EQ(symlink(canary().c_str(), board.path("/dev/input/event0").c_str()), 0);
    clear("/mnt/nand1/torvan/pcm");
    ASSERT_EQ(symlink(outside.path().c_str(), board.path("/mnt/nand1/torvan/pcm").c_str()), 0);
    const auto prepare = [&] {
        return within([&] {
            std::string err;
            return std::to_string(kx_board_prepare_root(board.root(), err)) + " " + err;
        });
    };
    /* a folder the root needs that is a link to nothing inside it: refused,
     * with where */
    EXPECT_EQ(prepare(), std::to_string(-ENOENT) + " create " + board.root() +
                             "/mnt/nand1/torvan/pcm: No such file or directory");
    EXPECT_EQ(outside_now(), outside_before);
    /* the link leads to a folder inside the root */
    std::filesystem::create_directories(board.path(outside.path()));
    EXPECT_EQ(prepare(), "0 ");
    EXPECT_EQ(outside_now(), outside_before);
    struct stat st;
    ASSERT_EQ(lstat(board.path("/proc/mounts").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(lstat(board.path("/dev/vr").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(lstat(board.path("/dev/input/event0").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    /* the sounds went where the board's link leads inside its root */
    EXPECT_FALSE(kxtest::read_file(board.path(outside.path() + "/00/hi.pcm")).empty());
}

/* The speaker's log, a sound file and the sounds' folder that are no
 * regular files are each said once in what the sounds' summary could not
 * read, and the rest is read. */
TEST_F(BoardDoor, TheSoundsSayEachFileThatIsNoRegularFileOnce)
{
    std::string wav = std::string("RIFF\x30\0\0\0WAVEfmt ", 16);
    wav += std::string("\x10\0\0\0\x01\0\x01\0\x22\x56\0\0\x44\xac\0\0\x02\0\x10\0", 20);
    wav += std::string("data\x08\0\0\0", 8) + std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    kxtest::write_file(board.path("/sim/speaker.wav"), wav);
    kxtest::write_file(board.path("/sim/speaker.1.wav"), wav);
    clear("/sim/speaker.log");
    ASSERT_EQ(mkfifo(board.path("/sim/speaker.log").c_str(), 0644), 0);
    clear("/mnt/nand1/torvan/pcm/00/hi.pcm");
    ASSERT_EQ(mkfifo(board.path("/mnt/nand1/torvan/pcm/00/hi.pcm").c_str(), 0644), 0);
    EXPECT_EQ(within([&] {
                  std::string cut;
                  kx_board_sounds_heard(board.root(), &cut);
                  return cut;
              }),
              "speaker.log not read (a FIFO in its place), /mnt/nand1/torvan/pcm/00/hi.pcm not read (a FIFO in its "
              "place)");
    clear("/mnt/nand1/torvan/pcm");
    ASSERT_EQ(mkfifo(board.path("/mnt/nand1/torvan/pcm").c_str(), 0644), 0);
    EXPECT_EQ(within([&] {
                  std::string cut;
                  kx_board_sounds_heard(board.root(), &cut);
                  return cut;
              }),
              "speaker.log not read (a FIFO in its place), the sounds' folder not read (a FIFO in its place)");
}

/* The user setup the warnings' line reads: a FIFO or a folder in its place
 * is said as what it is, taken as no setup, and not waited on. */
TEST_F(BoardDoor, TheWarningsSayWhatIsInTheUserSetupsPlace)
{
    const std::string setup = "/mnt/config/data_setup.cfg";
    clear(setup);
    ASSERT_EQ(mkfifo(board.path(setup).c_str(), 0644), 0);
    std::string said = within([] { return board_warnings_on(); });
    EXPECT_NE(said.find("; /mnt/config/data_setup.cfg: a FIFO in its place, taken as no setup"), std::string::npos)
        << said;
    clear(setup);
    ASSERT_EQ(mkdir(board.path(setup).c_str(), 0755), 0);
    said = within([] { return board_warnings_on(); });
    EXPECT_NE(said.find("; /mnt/config/data_setup.cfg: a folder in its place, taken as no setup"), std::string::npos)
        << said;
}

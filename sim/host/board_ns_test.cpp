/*
 * board_ns_test.cpp - taking a board root on the host side: whatever the
 * last board left in it (links out of the root, FIFOs, folders thousands
 * deep), whatever a crash, a cut or a copy did to its images, whoever else
 * owns it and whatever its path is swapped for meanwhile, the launcher's
 * checks, cleaning and preparation write nothing outside it, never wait,
 * keep the card and the flash, and refuse what they cannot do with the
 * reason and the repair.
 */
#include "board_lost_found.h"
#include "board_ns.h"
#include "board_root.h"
#include "kx/unique_fd.h"
#include "kx_test.h"
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <poll.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <climits>
#include <fstream>
#include <functional>
#include <linux/falloc.h>
#include <linux/loop.h>
#include <map>
#include <random>
#include <set>
#include <regex>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

/* The host range the tests' boards are given (no board runs: none is
 * leased). */
constexpr uid_t kIds = kBoardIdPoolFirst + 7 * kBoardIdCount;

/* A root taken for a test, let go however the test ends. */
struct Taken : BoardRoot {
    Taken() = default;
    Taken(const Taken &) = delete;
    ~Taken() { board_ns_release_root(*this); }
};

/* What the test does as the board would: as the board's root user on the
 * host (its file system ids), so what it makes through the board's view of
 * its data is the board's, and what the board may not change it cannot. */
struct AsBoard : kxtest::AsUser {
    AsBoard() : kxtest::AsUser(kIds) {}
};

/* A board path of a taken root as the board sees its data (its /board):
 * through the descriptor the launcher holds, as the root's folder on the
 * host is root's alone and the board's user has no way through it. */
std::string data_of(const BoardRoot &root, const std::string &board_path)
{
    return "/proc/self/fd/" + std::to_string(root.data_fd) + "/" + board_path;
}

/* The user's command that shows a root's images, run from this build. */
std::string view_command()
{
    return "KX_BUILD_DIR=" + fs::path(kx_bin_dir()).parent_path().string() + " " KX_SOURCE_DIR
           "/scripts/board-view.sh";
}

bool is_real_folder(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uid_t owner_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

/* A file of an image, read with debugfs (nothing mounted); "" when missing. */
std::string image_file(const std::string &image, const std::string &path)
{
    std::string out;
    kxtest::run_command("debugfs -R 'cat " + path + "' " + image, &out);
    return out;
}

/* What an image holds, byte for byte, in a few bytes: its length and a
 * hash (FNV-1a) of every 4 KiB that is not all zeros, with its place (a
 * hole and written zeros read the same). "" when it cannot be read. */
std::string bytes_of(const std::string &path)
{
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0)
        return "";
    uint64_t hash = 14695981039346656037ull;
    auto add = [&](const void *p, size_t n) {
        for (size_t i = 0; i < n; i++)
            hash = (hash ^ static_cast<const unsigned char *>(p)[i]) * 1099511628211ull;
    };
    std::vector<char> chunk(4096), zeros(4096, 0);
    for (off_t at = lseek(fd.get(), 0, SEEK_DATA); at >= 0 && at < st.st_size;) {
        const off_t end = std::min<off_t>(lseek(fd.get(), at, SEEK_HOLE), st.st_size);
        for (at -= at % 4096; at < end; at += 4096) {
            const ssize_t got = pread(fd.get(), chunk.data(), chunk.size(), at);
            if (got < 0)
                return "";
            if (memcmp(chunk.data(), zeros.data(), static_cast<size_t>(got)) != 0) {
                add(&at, sizeof at);
                add(chunk.data(), static_cast<size_t>(got));
            }
        }
        at = lseek(fd.get(), at, SEEK_DATA);
    }
    return std::to_string(st.st_size) + " bytes, hash " + std::to_string(hash);
}

/* Everything under a folder as the host has it: names, owners, modes,
 * sizes, link targets, contents (of an image, its times). */
std::string tree_of(const std::string &top)
{
    std::ostringstream out;
    std::error_code ec;
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(top, fs::directory_options::none, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st;
        const std::string p = it->path();
        if (lstat(p.c_str(), &st) != 0)
            continue;
        std::ostringstream line;
        line << p.substr(top.size()) << " " << st.st_uid << ":" << st.st_gid << " " << std::oct << st.st_mode
             << std::dec << " " << st.st_size;
        if (S_ISLNK(st.st_mode))
            line << " -> " << fs::read_symlink(p, ec).string();
        else if (S_ISREG(st.st_mode) && st.st_size < (1 << 16))
            line << " " << kxtest::read_file(p);
        else if (S_ISREG(st.st_mode)) /* an image: written, its time says */
            line << " inode " << st.st_ino << " written " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
        lines.push_back(line.str());
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string &l : lines)
        out << l << "\n";
    return out.str();
}

class BoardNsRoot : public ::testing::Test {
  protected:
    kxtest::ScratchDir scratch{"board_ns_test"};
    const std::string &dir_ = scratch.path();
    const std::string root_ = dir_ + "/root";
    const std::string canary_dir_ = dir_ + "/host";          /* stands for the host's folders */
    const std::string canary_ = dir_ + "/host/precious.txt"; /* and for a host file */
    const BoardRoot *taken_ = nullptr;                        /* the root take() took last */

    static void SetUpTestSuite()
    {
        /* the launcher's mounts are the test process's own, as they are the
         * launcher's */
        std::string err;
        ASSERT_TRUE(kxtest::own_mount_namespace(&err)) << err;
    }
    void SetUp() override
    {
        kxtest::write_file(canary_, "the host's own text\n");
        /* another user reaches the folders the test gives it here */
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    }
    /* The host's folder as it was: the one file, unchanged. */
    void expect_host_untouched()
    {
        EXPECT_EQ(kxtest::read_file(canary_), "the host's own text\n");
        size_t entries = 0;
        for ([[maybe_unused]] const auto &e : fs::directory_iterator(canary_dir_))
            entries++;
        EXPECT_EQ(entries, 1u) << "nothing was made in the host's folder";
    }
    bool take(const BoardKeep &keep, BoardRoot &root, std::string &err, uint64_t card = 64ull << 20)
    {
        if (!board_ns_take_root(root_, keep, {}, card, kIds, root, err))
            return false;
        taken_ = &root;
        return true;
    }
    void release(BoardRoot &root) { board_ns_release_root(root); }
    /* A board path of the root taken last, as the board sees its data. */
    std::string data(const std::string &board_path) const { return data_of(*taken_, board_path); }
    std::string image(const char *file) const { return root_ + "/" + file; }
    /* A root as a first drive leaves it: a recording on the card, the
     * flash's files, the run's own files in the state. */
    void make_driven_root()
    {
        Taken root;
        std::string err;
        ASSERT_TRUE(take(BoardKeep{false, false}, root, err)) << err;
        AsBoard board;
        kxtest::write_file(data("mnt/.card/fs/normal/20260101_000000_I1.avi"), "RIFF the recording");
        kxtest::write_file(data("sim/card/state"), "inserted 1\n");
        kxtest::write_file(data("mnt/nand1/touch_calibration.txt"), "cal");
        kxtest::write_file(data("mnt/config/data_setup.cfg"), "[BB]\n");
        kxtest::write_file(data("sim/torvan.out"), "the last run's output");
    }
    /* What the first drive left, by debugfs on the images. */
    void expect_driven_root_kept(bool state_too = true)
    {
        EXPECT_EQ(image_file(image("card.img"), "/.card/fs/normal/20260101_000000_I1.avi"), "RIFF the recording");
        EXPECT_EQ(image_file(image("nand1.img"), "/touch_calibration.txt"), "cal");
        EXPECT_EQ(image_file(image("config.img"), "/data_setup.cfg"), "[BB]\n");
        if (state_too) {
            EXPECT_EQ(image_file(image("board.img"), "/sim/torvan.out"), "the last run's output")
                << "the last run's state was not cleaned";
        }
    }
    void expect_nothing_mounted()
    {
        EXPECT_EQ(kxtest::mounts_at(getpid(), root_), std::vector<std::string>{}) << "nothing of the root stays mounted";
        for (const BoardImage &img : board_images(0))
            EXPECT_TRUE(board_image_wait_free(UniqueFd(open(root_.c_str(), O_RDONLY | O_DIRECTORY)).get(), img.file,
                                              5000))
                << img.file;
    }
};

} // namespace

/* Each thing the last board may have planted in its data, where the
 * launcher works next: the cleaning removes it, the files it makes are the
 * board's own, and the host file or folder it names stays as it was. */
TEST_F(BoardNsRoot, WhatTheLastBoardPlantedLeadsNowhere)
{
    struct Plant {
        const char *what;
        const char *name; /* in the board's data */
        enum { LinkToFile, LinkToFolder, Fifo } kind;
    };
    const Plant plants[] = {
        {"a board /proc entry, linked to a host file", "proc/mounts", Plant::LinkToFile},
        {"the stand-ins' folder linked to a host folder", "sim", Plant::LinkToFolder},
        {"the RAM disk's mount point as a FIFO", "tmp", Plant::Fifo},
        {"the RAM disk's mount point linked to a host folder", "tmp", Plant::LinkToFolder},
        {"a FIFO where the user's speeds are written", "sim/gps_speeds", Plant::Fifo},
        {"a link where the user's speeds are written", "sim/gps_speeds", Plant::LinkToFile},
        {"a link where the video's conversion log is written", "sim/ffmpeg.log", Plant::LinkToFile},
    };
    for (const Plant &p : plants) {
        SCOPED_TRACE(p.what);
        Taken root;
        std::string err;
        ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
        const std::string at = data(p.name);
        umount2(at.c_str(), MNT_DETACH); /* the RAM disk on tmp */
        {
            AsBoard board;
            fs::remove_all(at);
            fs::create_directories(fs::path(at).parent_path());
            switch (p.kind) {
            case Plant::LinkToFile: ASSERT_EQ(symlink(canary_.c_str(), at.c_str()), 0); break;
            case Plant::LinkToFolder: ASSERT_EQ(symlink(canary_dir_.c_str(), at.c_str()), 0); break;
            case Plant::Fifo: ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); break;
            }
        }
        release(root);

        ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
        EXPECT_EQ(board_ns_write_file(root, "sim/gps_speeds", "50\n"), 0);
        const int log = board_ns_create_file(root, "sim/ffmpeg.log");
        EXPECT_GE(log, 0);
        if (log >= 0)
            close(log);
        for (const char *folder : {"sim", "tmp", "mnt", "mnt/mmc", "mnt/nand1", "mnt/config"})
            EXPECT_TRUE(is_real_folder(data(folder))) << folder;
        EXPECT_EQ(kxtest::read_file(data("sim/gps_speeds")), "50\n");
        /* what the host side made is the board's to change: its root's on
         * its disk, the run's range's as the board sees it */
        EXPECT_EQ(owner_of(data("sim/gps_speeds")), kIds);
        EXPECT_EQ(owner_of(data("sim")), kIds);
        struct stat st;
        ASSERT_EQ(fstatat(root.fd, "sim/gps_speeds", &st, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_EQ(st.st_uid, kBoardDiskUid);
        release(root);
        expect_host_untouched();
    }
}

/* The namespace's system is the host root's and read-only, with its mount
 * points and the links a root file system has; the board's data and its
 * images belong to the board's root user, seen as the run's range; on the
 * host the root's folder holds the images, each a journalled file system of
 * root's own, mode 0600, and all it holds is root's alone: the folder mode
 * 0700 (one an older launcher left open to all is closed when taken), what
 * is in it 0600 or 0700. */
TEST_F(BoardNsRoot, TheSystemIsTheHostsAndReadOnlyTheDataTheBoards)
{
    Taken root;
    std::string err;
    ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
    EXPECT_EQ(root.said, std::vector<std::string>{}) << "a new root has nothing to say";
    const std::string sys = root_ + "/ns";
    for (const char *folder : {"usr", "proc", "dev", "tmp", "etc", "etc/alternatives", "board"})
        EXPECT_TRUE(is_real_folder(sys + "/" + folder)) << folder;
    EXPECT_EQ(owner_of(sys + "/etc"), 0u);
    EXPECT_EQ(fs::read_symlink(sys + "/lib64"), "usr/lib64");
    const int fd = open((sys + "/etc/ld.so.preload").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_EQ(fd, -1) << "the system is read-only";
    EXPECT_EQ(errno, EROFS);
    for (const char *top : {"", "mnt", "mnt/nand1", "mnt/config"}) {
        EXPECT_EQ(owner_of(data(top)), kIds) << top;
        EXPECT_FALSE(fs::exists(data(top) + "/lost+found")) << top;
    }
    release(root);
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(root_)) {
        names.push_back(e.path().filename());
        struct stat st;
        ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << e.path();
        EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << e.path();
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".kxboard-lost+found", ".kxboard-root", "board.img", "card.img",
                                               "config.img", "nand1.img", "ns"}));
    struct stat top;
    ASSERT_EQ(stat(root_.c_str(), &top), 0);
    EXPECT_EQ(top.st_mode & 07777, 0700u) << "a new root's folder";
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
    release(root);
    ASSERT_EQ(stat(root_.c_str(), &top), 0);
    EXPECT_EQ(top.st_mode & 07777, 0700u) << "a root's folder open to all, taken";
    for (const BoardImage &img : board_images(0)) {
        struct stat st;
        ASSERT_EQ(stat(image(img.file).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << img.file;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << img.file;
        std::string out;
        kxtest::run_command("dumpe2fs -h " + image(img.file), &out);
        EXPECT_NE(out.find("has_journal"), std::string::npos) << img.file << "\n" << out;
        EXPECT_NE(out.find("Filesystem state:         clean"), std::string::npos) << img.file << "\n" << out;
    }
}

/* A folder three thousand deep (more than the descriptors a recursive
 * removal holds), with a link out of the root at its bottom and beside it:
 * removed whole, and nothing outside is touched. */
TEST_F(BoardNsRoot, AFolderThousandsDeepIsRemovedWhole)
{
    Taken root;
    std::string err;
    ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
    {
        AsBoard board;
        int fd = open(data("sim").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (int depth = 0; depth < 3000; depth++) {
            ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << depth;
            if (depth % 500 == 0) {
                ASSERT_EQ(symlinkat(canary_dir_.c_str(), fd, "out"), 0);
            }
            const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(next, 0) << depth;
            close(fd);
            fd = next;
        }
        ASSERT_EQ(symlinkat(canary_.c_str(), fd, "mounts"), 0);
        const int file = openat(fd, "data", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        close(file);
        close(fd);
    }
    release(root);

    ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
    EXPECT_FALSE(fs::exists(data("sim/d")));
    release(root);
    expect_host_untouched();
}

/* The card in its slot and the flash stay from one run to the next, as
 * across a power cut; a fresh start gives an empty card, new flash and a new
 * state; the rest of the board's state goes either way. */
TEST_F(BoardNsRoot, TheCardAndTheFlashStayUnlessAFreshStartIsAsked)
{
    const struct {
        const char *what;
        BoardKeep keep;
        bool card, nand;
    } cases[] = {
        {"a start on the root", BoardKeep{}, true, true},
        {"a fresh start", BoardKeep{false, false}, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        make_driven_root();
        struct stat before;
        ASSERT_EQ(stat(image("board.img").c_str(), &before), 0);
        Taken root;
        std::string err;
        ASSERT_TRUE(take(c.keep, root, err)) << err;
        EXPECT_EQ(root.kept_card, c.card);
        EXPECT_EQ(root.kept_nand, c.nand);
        EXPECT_EQ(fs::exists(data("mnt/.card/fs/normal/20260101_000000_I1.avi")), c.card);
        EXPECT_EQ(fs::exists(data("sim/card/state")), c.card);
        EXPECT_EQ(fs::exists(data("mnt/nand1/touch_calibration.txt")), c.nand);
        EXPECT_EQ(fs::exists(data("mnt/config/data_setup.cfg")), c.nand);
        EXPECT_FALSE(fs::exists(data("sim/torvan.out")));
        EXPECT_FALSE(fs::exists(data("proc/mounts")));
        struct stat after;
        ASSERT_EQ(stat(image("board.img").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino != before.st_ino, !c.card) << "a fresh start renews the state image too";
        EXPECT_EQ(root.said, std::vector<std::string>{});
    }
}

/* The card is a file system of its capacity: a file larger than the card
 * does not fit, whatever the host's disk holds ("No space left"). */
TEST_F(BoardNsRoot, TheCardHoldsNoMoreThanItsCapacity)
{
    Taken root;
    std::string err;
    ASSERT_TRUE(take(BoardKeep{false, false}, root, err, 32ull << 20)) << err;
    int written = 0, saved = 0;
    {
        AsBoard board;
        fs::create_directories(data("mnt/.card/fs"));
        const int fd = open(data("mnt/.card/fs/big").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string chunk(1 << 20, 'x');
        for (; written < 40; written++)
            if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
                saved = errno;
                break;
            }
        close(fd);
    }
    EXPECT_LT(written, 32) << "a 32 MiB card took more";
    EXPECT_EQ(saved, ENOSPC);
    release(root);
    struct stat st;
    ASSERT_EQ(stat(image("card.img").c_str(), &st), 0);
    EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, 33ull << 20) << "no more of the host's disk";
}

/* What the launcher refuses, with its reason, before it removes, checks or
 * writes anything: a folder it did not make, a root whose board still runs,
 * a root folder or image another user owns or may write, images that are no
 * regular files. */
TEST_F(BoardNsRoot, ARootItMayNotTakeIsRefusedAndLeftAsItIs)
{
    kxtest::write_file(dir_ + "/mine/notes.txt", "precious");
    Taken root;
    std::string err;
    EXPECT_FALSE(board_ns_take_root(dir_ + "/mine", BoardKeep{}, {}, 64ull << 20, kIds, root, err));
    EXPECT_NE(err.find("is not a board root made by kxsim"), std::string::npos) << err;
    EXPECT_EQ(kxtest::read_file(dir_ + "/mine/notes.txt"), "precious");

    make_driven_root();
    const std::string before = tree_of(root_);
    const std::string card = image("card.img");
    struct Case {
        const char *what;
        std::function<void()> change, undo;
        const char *says;
    };
    const Case cases[] = {
        {"the root folder is nobody's", [&] { ASSERT_EQ(chown(root_.c_str(), 65534, 65534), 0); },
         [&] { ASSERT_EQ(chown(root_.c_str(), 0, 0), 0); }, "belongs to nobody (uid 65534), not to root"},
        {"the root folder is writable by all", [&] { ASSERT_EQ(chmod(root_.c_str(), 0777), 0); },
         [&] { ASSERT_EQ(chmod(root_.c_str(), 0755), 0); }, "is writable by every user (mode 0777)"},
        {"the root folder is writable by its group", [&] { ASSERT_EQ(chmod(root_.c_str(), 0775), 0); },
         [&] { ASSERT_EQ(chmod(root_.c_str(), 0755), 0); }, "is writable by its group (mode 0775)"},
        {"the card's image is nobody's", [&] { ASSERT_EQ(chown(card.c_str(), 65534, 65534), 0); },
         [&] { ASSERT_EQ(chown(card.c_str(), 0, 0), 0); }, "card.img belongs to nobody (uid 65534), not to root"},
        {"the card's image may be read by all", [&] { ASSERT_EQ(chmod(card.c_str(), 0644), 0); },
         [&] { ASSERT_EQ(chmod(card.c_str(), 0600), 0); }, "card.img has mode 0644, not 0600"},
        {"the flash's image is a link to a host file",
         [&] {
             ASSERT_EQ(rename(image("nand1.img").c_str(), (dir_ + "/nand1.img").c_str()), 0);
             ASSERT_EQ(symlink(canary_.c_str(), image("nand1.img").c_str()), 0);
         },
         [&] {
             ASSERT_EQ(unlink(image("nand1.img").c_str()), 0);
             ASSERT_EQ(rename((dir_ + "/nand1.img").c_str(), image("nand1.img").c_str()), 0);
         },
         "nand1.img is a link"},
        {"the card's image is a FIFO",
         [&] {
             ASSERT_EQ(rename(card.c_str(), (dir_ + "/card.img").c_str()), 0);
             ASSERT_EQ(mkfifo(card.c_str(), 0600), 0);
         },
         [&] {
             ASSERT_EQ(unlink(card.c_str()), 0);
             ASSERT_EQ(rename((dir_ + "/card.img").c_str(), card.c_str()), 0);
         },
         "card.img is not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_FALSE(take(BoardKeep{}, root, err));
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        expect_nothing_mounted();
        c.undo();
        EXPECT_EQ(tree_of(root_), before) << "nothing in the root changed";
    }
    expect_driven_root_kept();

    /* another launcher holds the root */
    const int other = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(take(BoardKeep{}, root, err));
    EXPECT_NE(err.find("is in use: process " + std::to_string(getpid()) + " (board_ns_test) holds its lock"),
              std::string::npos)
        << err;
    close(other);
    expect_host_untouched();
}

/* A user plants links in a folder of its own where root may give a board
 * root's path: to another root (whose card a fresh start would replace), to
 * an empty folder of root's (which would become a board root), to nowhere,
 * and as a folder on the way. The launcher and the view refuse every such
 * path, whole or from the working folder, naming the link and where it
 * points; what it points to stays as it was, nothing made or mounted
 * there. */
TEST_F(BoardNsRoot, ARootPathThroughALinkAnotherUserPlantedIsRefused)
{
    KX_REQUIRE_TOOL("setpriv");
    make_driven_root();
    const std::string user = dir_ + "/u", empty = dir_ + "/empty", missing = dir_ + "/missing";
    ASSERT_EQ(mkdir(user.c_str(), 0755), 0);
    ASSERT_EQ(chown(user.c_str(), 65534, 65534), 0);
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    const std::pair<const char *, std::string> links[] = {
        {"board-root", root_}, {"empty-root", empty}, {"gone", missing}, {"up", dir_}};
    for (const auto &[name, target] : links)
        ASSERT_EQ(kxtest::run_command("setpriv --reuid 65534 --regid 65534 --clear-groups ln -s " + target + " " +
                                      user + "/" + name),
                  0);
    struct Case {
        const char *what;
        std::string given, link, to;
    };
    const Case cases[] = {
        {"a link to another root", user + "/board-root", user + "/board-root", root_},
        {"the same from the working folder", "u/board-root", user + "/board-root", root_},
        {"a link to an empty folder of root's", user + "/empty-root", user + "/empty-root", empty},
        {"a link to nowhere", user + "/gone/", user + "/gone", missing},
        {"a folder on the way that is a link", user + "/up/root", user + "/up", dir_},
    };
    const std::string before = tree_of(root_);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string says = c.link + " is a link (to " + c.to + ")";
        Taken root;
        std::string err;
        EXPECT_FALSE(board_ns_take_root(c.given, BoardKeep{false, false}, {}, 64ull << 20, kIds, root, err));
        EXPECT_NE(err.find(says + ": a board root's path holds no link; give the folder's own path"),
                  std::string::npos)
            << err;
        std::string out;
        EXPECT_NE(kxtest::run_command("{ " + view_command() + " " + c.given + " 2>&1; }", &out), 0) << out;
        EXPECT_NE(out.find(says + ": a board root's path holds no link"), std::string::npos) << out;
        EXPECT_EQ(kxtest::mounts_at(getpid(), dir_), std::vector<std::string>{}) << "nothing mounted";
    }
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(tree_of(root_), before) << "the other root is as it was";
    expect_driven_root_kept();
    EXPECT_TRUE(fs::is_empty(empty));
    struct stat st;
    ASSERT_EQ(stat(empty.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the empty folder is as it was";
    EXPECT_FALSE(fs::exists(missing)) << "nothing made where a link points";
    expect_host_untouched();
}

/* Each kind of damage a host crash, a cut or a copy leaves on an image:
 * repaired by the image's check before it is mounted, with a line saying
 * so, the recording kept; where its check cannot repair it, the card and
 * the flash refused with what repairs it before anything in the root is
 * cleaned, and the state (logs and records, no recordings) made anew. */
TEST_F(BoardNsRoot, ADamagedImageIsRepairedOrRefusedWithItsRepair)
{
    KX_REQUIRE_TOOL("debugfs");
    enum Outcome { Repaired, Refused, Remade };
    struct Case {
        const char *what;
        const char *file;
        std::string damage; /* a shell command on the image's path, $I */
        Outcome outcome;
        const char *says;
        const char *repair = nullptr; /* what a refusal says repairs it ($I the image) */
        const char *repaired_says = nullptr; /* what the start after that repair says */
    };
    const Case cases[] = {
        {"marked as having errors", "card.img", "debugfs -w -R 'ssv state 2' $I", Repaired,
         "was damaged, as a host crash or a cut leaves an image, and its check repaired it: it was not cleanly "
         "unmounted; it was marked as having errors"},
        {"not cleanly unmounted", "card.img", "debugfs -w -R 'ssv state 0' $I", Repaired,
         "its check repaired it: it was not cleanly unmounted"},
        /* repairs its check ends with 0 for */
        {"marked as having errors, and clean", "card.img", "debugfs -w -R 'ssv state 3' $I", Repaired,
         "its check repaired it: it was marked as having errors"},
        {"its journal to be replayed", "card.img", "debugfs -w -R 'feature needs_recovery' $I", Repaired,
         "its check repaired it: its journal held writes a stop cut off (replayed)"},
        {"a copy taken while it was mounted, as a host crash leaves it", "card.img",
         "M=$I.mounted && mkdir $M && mount -o loop $I $M && echo late > $M/late.txt && sync -f $M/late.txt && "
         "cp --sparse=always $I $I.crash && umount $M && rmdir $M && chmod 600 $I.crash && mv $I.crash $I",
         Repaired, "its check repaired it: its journal held writes a stop cut off (replayed)"},
        {"a block of the recording marked free in a file system marked clean", "card.img",
         "debugfs -w -R \"freeb $(debugfs -R 'bmap /.card/fs/normal/20260101_000000_I1.avi 0' $I)\" $I", Repaired,
         "card.img (the SD card) was damaged, as a host crash or a cut leaves an image, and its check repaired it"},
        {"the flash with a broken bitmap", "nand1.img",
         "debugfs -w -R \"freeb $(debugfs -R 'bmap /touch_calibration.txt 0' $I)\" $I", Repaired,
         "nand1.img (the flash's /mnt/nand1) was damaged"},
        {"the card's root no folder", "card.img", "debugfs -w -R 'sif <2> mode 0100644' $I", Refused,
         "card.img (the SD card) cannot be used: its check (e2fsck -f -p, status 4) cannot repair it on its own: "
         "Root inode is not a directory.",
         "e2fsck -fy $I",
         "card.img (the SD card): a repair left its top folder and its lost+found to root (uid 0), where the board "
         "cannot write: given back to the board's root user"},
        /* 2^54 and more blocks of 1 KiB: 2^64 bytes and more, which 64 bits
         * wrap round to the size it has */
        {"the card's superblock giving more bytes than 64 bits count", "card.img",
         "printf '\\000\\000\\100\\000' | dd of=$I bs=1 seek=$((1024 + 0x150)) conv=notrunc", Refused,
         "card.img (the SD card) cannot be used: its superblock is damaged: it gives more bytes than 64 bits count "
         "(18014398509547520 blocks of 1024 bytes), but the backup of its superblock at block 8193 (of 1024 bytes) "
         "is whole",
         "e2fsck -fy -b 8193 -B 1024 $I"},
        {"the card zeroed", "card.img", "truncate -s 0 $I && truncate -s 64M $I", Refused,
         "card.img (the SD card) cannot be used: it holds no file system: where its superblock belongs are only "
         "zeros"},
        {"the card cut short", "card.img", "truncate -s 40M $I", Refused,
         "card.img (the SD card) cannot be used: it is shorter than its file system (41943040 of 67108864 bytes",
         "truncate -s 67108864 $I && e2fsck -fy $I"},
        {"the flash zeroed", "config.img", "truncate -s 0 $I && truncate -s 16M $I", Refused,
         "config.img (the flash's /mnt/config) cannot be used: it holds no file system"},
        {"the state zeroed", "board.img", "truncate -s 0 $I && truncate -s 256M $I", Remade,
         "board.img (the board's state) cannot be used: it holds no file system"},
        {"the state's root no folder", "board.img", "debugfs -w -R 'sif <2> mode 0100644' $I", Remade,
         "board.img (the board's state) cannot be used: its check (e2fsck -f -p, status 4) cannot repair it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        make_driven_root();
        const std::string img = image(c.file);
        ASSERT_EQ(kxtest::run_command("I=" + img + "; " + c.damage + " >/dev/null 2>&1"), 0);
        const std::string before = bytes_of(img);
        Taken root;
        std::string err;
        const bool taken = take(BoardKeep{}, root, err);
        const std::string said = [&] {
            std::string all;
            for (const std::string &l : root.said)
                all += l + "\n";
            return all;
        }();
        switch (c.outcome) {
        case Repaired:
        case Remade:
            ASSERT_TRUE(taken) << err;
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
            EXPECT_EQ(said.rfind(img + " (", 0), 0u) << "the line names the image\n" << said;
            EXPECT_EQ(kxtest::read_file(data("mnt/.card/fs/normal/20260101_000000_I1.avi")), "RIFF the recording")
                << "the recording is kept";
            EXPECT_EQ(kxtest::read_file(data("mnt/nand1/touch_calibration.txt")), "cal");
            EXPECT_TRUE(is_real_folder(data("sim"))) << "the state is whole";
            release(root);
            break;
        case Refused: {
            EXPECT_FALSE(taken);
            EXPECT_NE(err.find(c.says), std::string::npos) << err;
            /* (where its check wrote before it stopped, said to be undone) */
            EXPECT_TRUE(std::regex_search(err, std::regex("It was not mounted, it is byte for byte as it was( \\(what "
                                                          "its check wrote before it stopped was undone\\))?, and "
                                                          "nothing was cleaned; ")))
                << err;
            EXPECT_EQ(bytes_of(img), before) << "the refused image is byte for byte as it was";
            expect_nothing_mounted();
            EXPECT_EQ(image_file(image("board.img"), "/sim/torvan.out"), "the last run's output");
            /* the repair the refusal names, where there is one to run */
            if (c.repair != nullptr) {
                const std::string repair = std::regex_replace(c.repair, std::regex("\\$I"), img);
                EXPECT_NE(err.find(repair), std::string::npos) << err;
                kxtest::run_command(repair + " >/dev/null 2>&1");
                ASSERT_TRUE(take(BoardKeep{}, root, err)) << "repaired as the refusal said: " << err;
                /* what the repair made is the board's, to write again */
                std::string again;
                for (const std::string &l : root.said)
                    again += l + "\n";
                if (c.repaired_says != nullptr) {
                    EXPECT_NE(again.find(c.repaired_says), std::string::npos) << again;
                }
                for (const char *top : {"", "mnt", "mnt/nand1", "mnt/config"}) {
                    EXPECT_EQ(owner_of(data(top)), kIds) << top;
                    if (fs::exists(data(top) + "/lost+found")) {
                        EXPECT_EQ(owner_of(data(top) + "/lost+found"), kIds) << top;
                    }
                }
                release(root);
            }
            break;
        }
        }
    }
}

/* An image whose start was overwritten (its first 64 KiB zeroed, its
 * superblock with them) while the file system behind it is whole: refused
 * with the repair from a whole backup of its superblock, never with advice
 * that makes it anew, and that repair gives back what it held byte for
 * byte: the card as big cards are (4 KiB blocks) and the flash (1 KiB
 * blocks). Only an image with no whole backup is told of --fresh. */
TEST_F(BoardNsRoot, AnImageWhoseStartWasZeroedIsRepairedFromABackupOfItsSuperblock)
{
    constexpr uint64_t kCardBytes = 1ull << 30;
    struct Case {
        const char *file;
        const char *board_path; /* a file the board wrote on it */
        size_t bytes;
        const char *repair; /* the refusal's repair ($I the image) */
    };
    const Case cases[] = {
        {"card.img", "mnt/.card/fs/normal/20260101_000000_I1.avi", 24u << 20, "e2fsck -fy -b 32768 -B 4096 $I"},
        {"nand1.img", "mnt/nand1/torvan/pcm/recorded.pcm", 24u << 20, "e2fsck -fy -b 8193 -B 1024 $I"},
        {"config.img", "mnt/config/data_setup.cfg", 4u << 20, "e2fsck -fy -b 8193 -B 1024 $I"},
    };
    std::string text(24u << 20, '\0');
    std::mt19937 random(7);
    for (char &c : text)
        c = static_cast<char>(random());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string written = text.substr(0, c.bytes);
        {
            Taken root;
            std::string err;
            ASSERT_TRUE(take(BoardKeep{false, false}, root, err, kCardBytes)) << err;
            AsBoard board;
            kxtest::write_file(data(c.board_path), written);
        }
        const std::string img = image(c.file);
        ASSERT_EQ(kxtest::run_command("dd if=/dev/zero of=" + img + " bs=64K count=1 conv=notrunc 2>/dev/null"), 0);
        Taken root;
        std::string err;
        EXPECT_FALSE(take(BoardKeep{}, root, err, kCardBytes));
        EXPECT_NE(err.find(std::string(c.file) + " (" ), std::string::npos) << err;
        EXPECT_NE(err.find("cannot be used: where its superblock belongs are only zeros (its start was overwritten), "
                           "but the backup of its superblock at block"),
                  std::string::npos)
            << err;
        const std::string repair = std::regex_replace(c.repair, std::regex("\\$I"), img);
        EXPECT_NE(err.find(repair + " repairs it from that backup"), std::string::npos) << err;
        EXPECT_EQ(err.find("--fresh"), std::string::npos) << "nothing that makes it anew\n" << err;
        expect_nothing_mounted();
        ASSERT_EQ(kxtest::run_command(repair + " >/dev/null 2>&1") & ~1, 0) << "e2fsck repaired it (status 0 or 1)";
        std::string out;
        EXPECT_EQ(kxtest::run_command("e2fsck -fn " + img + " 2>&1", &out), 0) << out;
        ASSERT_TRUE(take(BoardKeep{}, root, err, kCardBytes)) << "repaired as the refusal said: " << err;
        EXPECT_TRUE(kxtest::read_file(data(c.board_path)) == written) << c.board_path << " came back byte for byte";
        release(root);
    }

    /* with no whole backup (zeroed throughout), nothing can be read back */
    make_driven_root();
    ASSERT_EQ(kxtest::run_command("truncate -s 0 " + image("card.img") + " && truncate -s 64M " + image("card.img")), 0);
    Taken root;
    std::string err;
    EXPECT_FALSE(take(BoardKeep{}, root, err));
    EXPECT_NE(err.find("nothing on it can be read back; kxsim --fresh makes new images in its place"), std::string::npos)
        << err;
}

namespace {

/* A card's recordings as a drive leaves them, by board path: several, of
 * sizes that take blocks of several groups, in both of the card's folders. */
std::map<std::string, std::string> some_recordings()
{
    std::mt19937 random(11);
    std::map<std::string, std::string> made;
    const std::pair<const char *, size_t> recordings[] = {
        {"mnt/.card/fs/normal/20260101_000000_I1.avi", 1536u << 10},
        {"mnt/.card/fs/normal/20260101_000100_I1.avi", 3u << 20},
        {"mnt/.card/fs/normal/20260101_000200_I1.avi", 700u << 10},
        {"mnt/.card/fs/event/20260101_000130_E1.avi", 2u << 20},
    };
    for (const auto &[path, bytes] : recordings) {
        std::string text("RIFF", 4);
        text.resize(bytes);
        for (size_t i = 4; i < bytes; i++)
            text[i] = static_cast<char>(random());
        made[path] = text;
    }
    return made;
}

/* Flips count bits of the image's block at, of bytes, chosen by seed. */
void flip_bits(const std::string &img, off_t at, size_t bytes, int count, unsigned seed)
{
    UniqueFd fd(open(img.c_str(), O_RDWR | O_CLOEXEC));
    std::vector<unsigned char> block(bytes);
    ASSERT_EQ(pread(fd.get(), block.data(), bytes, at), static_cast<ssize_t>(bytes));
    std::mt19937 random(seed);
    for (int n = 0; n < count; n++) {
        const size_t bit = random() % (bytes * 8);
        block[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    }
    ASSERT_EQ(pwrite(fd.get(), block.data(), bytes, at), static_cast<ssize_t>(bytes));
}

/* The repair a refusal names (from "e2fsck -fy" to " repairs it"), as
 * printed: "" where it names none. */
std::string repair_in(const std::string &refusal)
{
    std::smatch m;
    return std::regex_search(refusal, m, std::regex("(e2fsck -fy [^;]*?) repairs it")) ? m[1].str() : "";
}

/* A cut while the card is mounted, as a host crash or a power cut leaves
 * it: one more recording written and its file system's journal holding
 * what the kernel had not yet written in place (a copy of the image taken
 * while it is mounted). A shell command on the image's path, $I, and the
 * recording at $F. */
constexpr const char *kCutWhileMounted =
    "M=$I.mounted && mkdir $M && mount -o loop $I $M && cp $F $M/.card/fs/event/20260101_000230_E1.avi && "
    "sync -f $M/.card/fs/event/20260101_000230_E1.avi && cp --sparse=always $I $I.cut && umount $M && rmdir $M && "
    "chmod 600 $I.cut && mv $I.cut $I";

} // namespace

/* The card's start check never writes what it cannot finish on its own.
 * A card of recordings (4 KiB blocks, as big cards have) damaged where its
 * check's preen would mend it by what the damage says, or where the preen
 * writes and then stops: the start refuses it with the image byte for byte
 * as it was, says so, and names a repair that, run as printed, gives every
 * recording back whole. Its superblock or first group descriptors bad
 * (the descriptors' block zeroed, filled with 0xFF, some bits flipped; the
 * superblock's checksum wrong): refused from the look, which writes
 * nothing, with the repair from the backup superblock. A journal left by a
 * cut over damage the preen may not repair: the preen replays the journal
 * and stops, and what it wrote is undone, also where e2fsck leaves its
 * record of it unclosed. A journal left by a cut alone is replayed and the
 * card mounted. */
TEST_F(BoardNsRoot, ACardItsCheckCannotRepairOnItsOwnIsLeftAsItWasAndItsRepairGivesEveryRecordingBack)
{
    KX_REQUIRE_TOOL("debugfs");
    constexpr uint64_t kCardBytes = 1ull << 30;
    const std::map<std::string, std::string> recordings = some_recordings();
    const std::string late_path = "mnt/.card/fs/event/20260101_000230_E1.avi";
    const std::string late = recordings.begin()->second.substr(0, 900u << 10);
    const std::string late_file = dir_ + "/late.avi";
    kxtest::write_file(late_file, late);
    enum Outcome { Refused, Mounted };
    struct Case {
        const char *what;
        std::function<void(const std::string &)> damage;
        Outcome outcome;
        std::vector<std::string> says;        /* in the refusal, or in a line of the start ($I the image) */
        const char *repair = nullptr;         /* the refusal's repair ($I) */
        bool cut = false;                     /* a cut left the journal to replay first */
        /* e2fsck leaves its record of what it wrote unclosed, as where it
         * ends on an error (its own switch for that) */
        bool unclosed = false;
        /* what the cut left in the journal is thrown away with it: its
         * recording is not looked for, and nothing says it was replayed */
        bool cut_lost = false;
    };
    auto shell = [](const std::string &command) {
        return [command](const std::string &img) {
            ASSERT_EQ(kxtest::run_command("I=" + img + "; " + command + " >/dev/null 2>&1"), 0) << command;
        };
    };
    const std::string backup = "but the backup of its superblock at block 32768 (of 4096 bytes)";
    const std::string unchanged = "It was not mounted, it is byte for byte as it was, and nothing was cleaned; ";
    const Case cases[] = {
        {"its first group-descriptor block zeroed", shell("dd if=/dev/zero of=$I bs=4096 seek=1 count=1 conv=notrunc"),
         Refused,
         {"(the SD card) cannot be used: its group descriptors are damaged (Corrupt group descriptor: ",
          backup + " and the group descriptors kept with it are whole. " + unchanged},
         "e2fsck -fy -b 32768 -B 4096 $I"},
        {"its first group-descriptor block of 0xFF",
         shell("head -c 4096 /dev/zero | tr '\\000' '\\377' | dd of=$I bs=4096 seek=1 count=1 conv=notrunc"),
         Refused, {"its group descriptors are damaged", unchanged}, "e2fsck -fy -b 32768 -B 4096 $I"},
        /* (a 1 GiB card's 8 descriptors fill the block's first 512 bytes) */
        {"16 bits of its group descriptors flipped",
         [](const std::string &img) { flip_bits(img, 4096, 512, 16, 5); }, Refused,
         {"its group descriptors are damaged", unchanged}, "e2fsck -fy -b 32768 -B 4096 $I"},
        {"its first group-descriptor block zeroed after a cut",
         shell("dd if=/dev/zero of=$I bs=4096 seek=1 count=1 conv=notrunc"), Refused,
         {"its group descriptors are damaged", unchanged}, "e2fsck -fy -b 32768 -B 4096 $I", true},
        {"a bit of its superblock flipped", [](const std::string &img) { flip_bits(img, 1024 + 0x0C, 4, 1, 1); },
         Refused,
         {"its superblock is damaged (Superblock checksum does not match superblock), " + backup + " is whole. " +
          unchanged},
         "e2fsck -fy -b 32768 -B 4096 $I"},
        /* (the cut's journal holds no block of that folder) */
        {"an empty folder's block zeroed after a cut",
         shell("dd if=/dev/zero of=$I bs=4096 count=1 conv=notrunc seek=$(debugfs -R 'bmap /.card/fs/cfg 0' $I)"),
         Refused,
         {"its check (e2fsck -f -p, status 4) cannot repair it on its own: recovering journal; Directory inode ",
          ", block #0, offset 0: directory corrupted",
          "It was not mounted, it is byte for byte as it was (what its check wrote before it stopped was undone), "
          "and nothing was cleaned; "},
         "e2fsck -fy $I", true},
        {"the same, the check's record left unclosed",
         shell("dd if=/dev/zero of=$I bs=4096 count=1 conv=notrunc seek=$(debugfs -R 'bmap /.card/fs/cfg 0' $I)"),
         Refused,
         {"It was not mounted, it is byte for byte as it was (what its check wrote before it stopped was undone), "
          "and nothing was cleaned; "},
         "e2fsck -fy $I", true, true},
        {"a journal left by a cut", [](const std::string &) {}, Mounted,
         {"$I (the SD card) was damaged, as a host crash or a cut leaves an image, and its check repaired it: its "
          "journal held writes a stop cut off (replayed)"},
         nullptr, true},
        /* the journal's own superblock zeroed: the check finds the journal
         * damaged, clears it (and makes a new one) without replaying it */
        {"a journal left by a cut, its superblock zeroed",
         shell("dd if=/dev/zero of=$I bs=4096 count=1 conv=notrunc seek=$(debugfs -c -R 'bmap <8> 0' $I)"), Mounted,
         {"$I (the SD card) was damaged, as a host crash or a cut leaves an image, and its check repaired it: its "
          "journal held writes a stop cut off, not replayed: its check found the journal damaged and cleared it, and "
          "what those writes held is lost; Superblock has an invalid journal (inode 8); CLEARED; *** journal has "
          "been deleted ***"},
         nullptr, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string img = image("card.img");
        auto with = [&](const std::string &text) { return std::regex_replace(text, std::regex("\\$I"), img); };
        {
            Taken root;
            std::string err;
            ASSERT_TRUE(take(BoardKeep{false, false}, root, err, kCardBytes)) << err;
            AsBoard board;
            for (const auto &[path, text] : recordings)
                kxtest::write_file(data(path), text);
            ASSERT_EQ(mkdir(data("mnt/.card/fs/cfg").c_str(), 0755), 0);
        }
        std::map<std::string, std::string> on_card = recordings;
        if (c.cut) {
            shell(std::string("F=") + late_file + "; " + kCutWhileMounted)(img);
            on_card[late_path] = late;
            std::string features;
            kxtest::run_command("dumpe2fs -h " + img + " 2>/dev/null | grep -i features", &features);
            ASSERT_NE(features.find("needs_recovery"), std::string::npos) << "the cut left the journal to replay";
        }
        c.damage(img);
        const std::string before = bytes_of(img);
        ASSERT_NE(before, "");

        Taken root;
        std::string err;
        if (c.unclosed)
            setenv("UNDO_IO_SIMULATE_UNFINISHED", "1", 1);
        const bool taken = take(BoardKeep{}, root, err, kCardBytes);
        unsetenv("UNDO_IO_SIMULATE_UNFINISHED");
        std::string said = err;
        for (const std::string &l : root.said)
            said += "\n" + l;
        for (const std::string &s : c.says)
            EXPECT_NE(said.find(with(s)), std::string::npos) << with(s) << "\n" << said;
        /* e2fsck's lines read whole, their full stops never doubled by the
         * message's own nor left before the next line's "; " */
        EXPECT_FALSE(std::regex_search(said, std::regex("[^.]\\.\\.([^.]|$)"))) << said;
        EXPECT_EQ(said.find(".;"), std::string::npos) << said;
        EXPECT_EQ(said.find(" more line"), std::string::npos) << said;
        if (c.cut_lost) {
            EXPECT_EQ(said.find("replayed)"), std::string::npos) << said;
            on_card.erase(late_path);
        }
        if (c.outcome == Refused) {
            ASSERT_FALSE(taken);
            EXPECT_EQ(bytes_of(img), before) << "the refused card is byte for byte as it was";
            expect_nothing_mounted();
            const std::string repair = repair_in(err);
            EXPECT_EQ(repair, with(c.repair)) << err;
            ASSERT_EQ(kxtest::run_command(repair + " >/dev/null 2>&1") & ~1, 0) << "repaired as printed: " << repair;
            ASSERT_TRUE(take(BoardKeep{}, root, err, kCardBytes)) << "repaired as the refusal said: " << err;
        } else {
            ASSERT_TRUE(taken) << err;
        }
        /* every recording whole, where the board looks for it */
        for (const auto &[path, text] : on_card) {
            const std::string got = kxtest::read_file(data(path));
            EXPECT_EQ(got.size(), text.size()) << path;
            EXPECT_TRUE(got == text) << path << " came back byte for byte";
        }
        release(root);
    }
}

/* The check's record of what it writes is kept on the host's disk beside
 * the images, its room taken before the check begins: a host's disk
 * without that room refuses the start before the card's check writes
 * anything (the card byte for byte as it was, no record left on the disk),
 * and says what the state's check, which had room, repaired before it;
 * with room again, the card's check that stops after writing is undone
 * from its record there. */
TEST_F(BoardNsRoot, ACheckWithoutRoomForItsRecordOnTheHostsDiskWritesNothing)
{
    KX_REQUIRE_TOOL("debugfs");
    constexpr uint64_t kCardBytes = 1ull << 30;
    const std::string disk = dir_ + "/disk", root = disk + "/root", filler = disk + "/filler";
    fs::create_directories(disk);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=128m"), 0) << strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    const std::map<std::string, std::string> recordings = some_recordings();
    {
        Taken first;
        std::string err;
        ASSERT_TRUE(board_ns_take_root(root, BoardKeep{false, false}, {}, kCardBytes, kIds, first, err)) << err;
        AsBoard board;
        for (const auto &[path, text] : recordings)
            kxtest::write_file(data_of(first, path), text);
        ASSERT_EQ(mkdir(data_of(first, "mnt/.card/fs/cfg").c_str(), 0755), 0);
    }
    /* a cut left the journal to replay, and damage the check stops at */
    const std::string img = root + "/card.img";
    kxtest::write_file(dir_ + "/late.avi", "RIFF late");
    ASSERT_EQ(kxtest::run_command("I=" + img + "; F=" + dir_ + "/late.avi; " + kCutWhileMounted +
                                  " && dd if=/dev/zero of=$I bs=4096 count=1 conv=notrunc seek=$(debugfs -R 'bmap "
                                  "/.card/fs/cfg 0' $I 2>/dev/null) 2>/dev/null"),
              0);
    const std::string before = bytes_of(img);
    /* the state left as a cut leaves it: its check, before the card's,
     * repairs it, and the refusal says so */
    ASSERT_EQ(kxtest::run_command("debugfs -w -R 'ssv state 0' " + root + "/board.img >/dev/null 2>&1"), 0);

    /* the host's disk with room for the state's record, not the card's (its
     * journal to replay takes 32 MiB alone) */
    struct statvfs st;
    ASSERT_EQ(statvfs(disk.c_str(), &st), 0);
    const off_t fill = static_cast<off_t>(uint64_t(st.f_bavail) * st.f_frsize - (8ull << 20));
    {
        UniqueFd fd(open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(fallocate(fd.get(), 0, 0, fill), 0) << strerror(errno);
    }
    Taken root_taken;
    std::string err;
    EXPECT_FALSE(board_ns_take_root(root, BoardKeep{}, {}, kCardBytes, kIds, root_taken, err));
    EXPECT_NE(err.find("the host's disk holding the board root has no room for the record the check of " + img +
                       " keeps of what it writes ("),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(" MiB), to undo it should the check not finish: it was not checked; make room and start "
                       "again. Nothing was cleaned. Before it, the start's checks repaired: " + root +
                       "/board.img (the board's state) was damaged, as a host crash or a cut leaves an image, and its "
                       "check repaired it: it was not cleanly unmounted"),
              std::string::npos)
        << err;
    EXPECT_EQ(bytes_of(img), before) << "the card is byte for byte as it was";
    EXPECT_EQ(kxtest::mounts_at(getpid(), root), std::vector<std::string>{});
    ASSERT_EQ(statvfs(disk.c_str(), &st), 0);
    EXPECT_GE(uint64_t(st.f_bavail) * st.f_frsize, 7ull << 20) << "no record is left on the host's disk";

    /* room again: the check replays the journal, stops, and is undone */
    ASSERT_EQ(unlink(filler.c_str()), 0);
    EXPECT_FALSE(board_ns_take_root(root, BoardKeep{}, {}, kCardBytes, kIds, root_taken, err));
    EXPECT_NE(err.find("its check (e2fsck -f -p, status 4) cannot repair it on its own: recovering journal; "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("It was not mounted, it is byte for byte as it was (what its check wrote before it stopped "
                       "was undone), and nothing was cleaned; e2fsck -fy " + img + " repairs it"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("Before it"), std::string::npos) << "the state was sound this time\n" << err;
    EXPECT_EQ(bytes_of(img), before) << "the card is byte for byte as it was";
}

/* Holds the opens of a file by a program whose command line holds a word
 * (fanotify's permission to open, which the kernel waits for): the first
 * such open waits while then runs, and goes on after it; every other open
 * of the file goes on at once. */
class HeldOpen {
  public:
    HeldOpen(const std::string &path, std::string word, std::function<void()> then)
        : word_(std::move(word)), then_(std::move(then))
    {
        fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
        if (fd_ >= 0 && fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) != 0) {
            close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0)
            thread_ = std::thread([this] { serve(); });
    }
    ~HeldOpen()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    bool held() const { return held_; }

  private:
    void serve()
    {
        alignas(fanotify_event_metadata) char buf[4096];
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            ssize_t n = read(fd_, buf, sizeof buf);
            for (auto *ev = reinterpret_cast<fanotify_event_metadata *>(buf); n > 0 && FAN_EVENT_OK(ev, n);
                 ev = FAN_EVENT_NEXT(ev, n)) {
                if (ev->fd < 0)
                    continue;
                std::string cmdline = kxtest::read_file("/proc/" + std::to_string(ev->pid) + "/cmdline");
                std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
                if (!held_ && (" " + cmdline).find(" " + word_ + " ") != std::string::npos) {
                    held_ = true;
                    then_();
                }
                const fanotify_response allow = {ev->fd, FAN_ALLOW};
                if (write(fd_, &allow, sizeof allow) != static_cast<ssize_t>(sizeof allow))
                    ADD_FAILURE() << "an open held for good: " << strerror(errno);
                close(ev->fd);
            }
        }
    }
    int fd_ = -1;
    std::string word_;
    std::function<void()> then_;
    std::atomic<bool> stop_{false}, held_{false};
    std::thread thread_;
};

/* A host's disk that fills under what the card's check writes: the check's
 * record had its room, the blocks the journal's replay puts back did not
 * (they are blocks the image had not yet taken on the host's disk). The
 * start is refused with the card byte for byte as it was, saying that the
 * host's disk filled and that room is what the user can do, never a repair
 * that would meet the same full disk; with room again the journal is
 * replayed and every recording comes back whole. */
TEST_F(BoardNsRoot, ACheckTheHostsDiskFillsUnderIsUndoneAndRoomIsItsFix)
{
    KX_REQUIRE_TOOL("debugfs");
    constexpr uint64_t kCardBytes = 1ull << 30;
    const std::string disk = dir_ + "/disk", root = disk + "/root", filler = disk + "/filler";
    fs::create_directories(disk);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=128m"), 0) << strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    std::map<std::string, std::string> recordings = some_recordings();
    {
        Taken first;
        std::string err;
        ASSERT_TRUE(board_ns_take_root(root, BoardKeep{false, false}, {}, kCardBytes, kIds, first, err)) << err;
        AsBoard board;
        for (const auto &[path, text] : recordings)
            kxtest::write_file(data_of(first, path), text);
    }
    /* a cut while the card is mounted with its data journalled too: the
     * last recording is in the journal, and its blocks in the image are
     * holes until the replay writes them */
    const std::string img = root + "/card.img", late_path = "mnt/.card/fs/event/20260101_000230_E1.avi";
    std::string late(6u << 20, '\0');
    std::mt19937 random(13);
    for (char &c : late)
        c = static_cast<char>(random());
    kxtest::write_file(dir_ + "/late.avi", late);
    ASSERT_EQ(kxtest::run_command("I=" + img + "; M=$I.mounted && mkdir $M && mount -o loop,data=journal $I $M && cp " +
                                  dir_ + "/late.avi $M/.card/fs/event/20260101_000230_E1.avi && sync -f "
                                  "$M/.card/fs/event/20260101_000230_E1.avi && cp --sparse=always $I " + dir_ +
                                  "/cut.img && umount $M && rmdir $M"),
              0);
    std::string blocks;
    ASSERT_EQ(kxtest::run_command("cp --sparse=always " + dir_ + "/cut.img " + dir_ + "/replayed.img && e2fsck -fp " +
                                      dir_ + "/replayed.img >/dev/null 2>&1; debugfs -R 'blocks "
                                      "/.card/fs/event/20260101_000230_E1.avi' " + dir_ + "/replayed.img 2>/dev/null",
                                  &blocks) & ~1,
              0);
    {
        UniqueFd cut(open((dir_ + "/cut.img").c_str(), O_RDWR | O_CLOEXEC));
        std::istringstream in(blocks);
        size_t punched = 0;
        for (off_t block; in >> block; punched++)
            ASSERT_EQ(fallocate(cut.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, block * 4096, 4096), 0);
        ASSERT_EQ(punched, late.size() / 4096) << blocks;
    }
    ASSERT_EQ(kxtest::run_command("cp --sparse=always " + dir_ + "/cut.img " + img + ".new && chmod 600 " + img +
                                  ".new && mv " + img + ".new " + img + " && rm " + dir_ + "/cut.img " + dir_ +
                                  "/replayed.img"),
              0);
    recordings[late_path] = late;
    const std::string before = bytes_of(img);

    /* the room the check's record takes, as a start without it says */
    auto fill_leaving = [&](uint64_t room) {
        unlink(filler.c_str());
        struct statvfs st;
        ASSERT_EQ(statvfs(disk.c_str(), &st), 0);
        UniqueFd fd(open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(fallocate(fd.get(), 0, 0, static_cast<off_t>(uint64_t(st.f_bavail) * st.f_frsize - room)), 0)
            << strerror(errno);
    };
    fill_leaving(8ull << 20);
    Taken taken;
    std::string err;
    EXPECT_FALSE(board_ns_take_root(root, BoardKeep{}, {}, kCardBytes, kIds, taken, err));
    std::smatch mib;
    ASSERT_TRUE(std::regex_search(err, mib, std::regex("the check of " + img + " keeps of what it writes \\(([0-9]+) MiB\\)")))
        << err;

    /* room for the record, less than a MiB beside it */
    fill_leaving(std::stoull(mib[1].str()) << 20);
    EXPECT_FALSE(board_ns_take_root(root, BoardKeep{}, {}, kCardBytes, kIds, taken, err));
    EXPECT_NE(err.find(img + " (the SD card) could not be checked: its check (e2fsck -f -p, status "), std::string::npos)
        << err;
    EXPECT_NE(err.find(") stopped with the host's disk holding the board root full: "), std::string::npos) << err;
    EXPECT_NE(err.find(". It was not mounted, it is byte for byte as it was (what its check wrote before it stopped was "
                       "undone), and nothing was cleaned; make room on the host's disk holding the board root, then "
                       "start again"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("e2fsck -fy"), std::string::npos) << "no repair that meets the full disk again\n" << err;
    EXPECT_EQ(bytes_of(img), before) << "the card is byte for byte as it was";
    EXPECT_EQ(kxtest::mounts_at(getpid(), root), std::vector<std::string>{});

    /* room for all of it when the check begins; the check held once it has
     * begun (its record made, its room kept) while the disk fills whole,
     * then let go: whatever e2fsck says of it (1.47 says "Error writing
     * file system info: No space left on device" where its last writes
     * meet the full disk), the room measured after it is what is said */
    ASSERT_EQ(unlink(filler.c_str()), 0);
    {
        HeldOpen hold(img, "-z", [&] { fill_leaving(0); });
        ASSERT_TRUE(hold.ok()) << strerror(errno);
        EXPECT_FALSE(board_ns_take_root(root, BoardKeep{}, {}, kCardBytes, kIds, taken, err));
        EXPECT_TRUE(hold.held()) << "the card's check was held while the disk filled";
    }
    EXPECT_NE(err.find(img + " (the SD card) could not be checked: its check (e2fsck -f -p, status "), std::string::npos)
        << err;
    EXPECT_NE(err.find(") stopped with the host's disk holding the board root full: "), std::string::npos) << err;
    EXPECT_NE(err.find(" free after it, less than the "), std::string::npos) << err;
    EXPECT_NE(err.find(" (e2fsck: "), std::string::npos) << "e2fsck's own words quoted\n" << err;
    EXPECT_NE(err.find("make room on the host's disk holding the board root, then start again"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("cannot be used"), std::string::npos) << err;
    EXPECT_EQ(err.find("e2fsck -fy"), std::string::npos) << "no repair that meets the full disk again\n" << err;
    EXPECT_EQ(bytes_of(img), before) << "the card is byte for byte as it was";
    EXPECT_EQ(kxtest::mounts_at(getpid(), root), std::vector<std::string>{});

    /* room again: the journal is replayed, every recording whole */
    ASSERT_EQ(unlink(filler.c_str()), 0);
    ASSERT_TRUE(board_ns_take_root(root, BoardKeep{}, {}, kCardBytes, kIds, taken, err)) << err;
    std::string said;
    for (const std::string &l : taken.said)
        said += l + "\n";
    EXPECT_NE(said.find("its journal held writes a stop cut off (replayed)"), std::string::npos) << said;
    for (const auto &[path, text] : recordings)
        EXPECT_TRUE(kxtest::read_file(data_of(taken, path)) == text) << path << " came back byte for byte";
}

namespace {

/* The contents of every file under a folder (no link followed): what a
 * repair left in a lost+found, to show that nothing it held is lost. */
std::multiset<std::string> contents_under(const std::string &top)
{
    std::multiset<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (!it->is_symlink(ec) && it->is_regular_file(ec))
            out.insert(kxtest::read_file(it->path()));
    return out;
}

/* The line of said on what the lost+found of the image at img held ("" when
 * none). */
std::string lost_found_line(const std::vector<std::string> &said, const std::string &img)
{
    for (const std::string &l : said)
        if (l.rfind(img + " (", 0) == 0 &&
            (l.find("; back where the board looks: ") != std::string::npos ||
             l.find("): its lost+found") != std::string::npos))
            return l;
    return "";
}

} // namespace

/* Each damage that has a repair put the card's or the flash's folders in
 * its lost+found, repaired as the refusal says: the next start puts back
 * each folder whose place what it holds tells, where that name is free,
 * and says in a line what went back and what stays there; the board then
 * finds what it wrote where it looks (in folders it may write), and nothing
 * that stays is lost. */
TEST_F(BoardNsRoot, WhatARepairPutInLostFoundGoesBackWhereTheBoardLooks)
{
    KX_REQUIRE_TOOL("debugfs");
    /* what the board wrote, by board path: recordings as an AVI begins */
    const std::string avi("RIFF\x10\0\0\0AVI ", 12);
    const std::map<std::string, std::string> written = {
        {"mnt/.card/fs/normal/20260101_000000_I1.avi", avi + "normal"},
        {"mnt/.card/fs/normal/20260101_000100_P1.avi", avi + "parking"},
        {"mnt/.card/fs/event/20260101_000030_E1.avi", avi + "event"},
        {"mnt/.card/fs/cfg/data_setup.cfg", "[BB]\n"},
        {"mnt/.card/fs/rec/rectime", "30"},
        {"mnt/.card/fs/feature.cfg", "[BASE]\n"},
        {"mnt/.card/fs/data_product.cfg", "[MFT]\n"},
        {"mnt/nand1/torvan/pcm/00/hello.pcm", "pcm"},
        {"mnt/nand1/touch_calibration.txt", "cal"},
    };
    struct Case {
        const char *what;
        const char *file;
        uint64_t card_bytes;
        const char *damage;             /* a shell command on the image's path, $I */
        const char *repair;             /* what the refusal says repairs it ($I), run as said; null: none */
        std::vector<std::string> back;  /* the board paths found again where they were */
        std::vector<std::string> says;  /* in the line on the image's lost+found ($R the root) */
        bool left;                      /* something stays in its lost+found */
        bool mounted = false;           /* a cut left the card mounted: its files on the mount point */
        /* the card's folders of recordings that went back, for the board's
         * start ("" the card's files whole) */
        std::vector<std::string> recordings_back = {};
    };
    const std::vector<std::string> card = {"mnt/.card/fs/normal/20260101_000000_I1.avi",
                                           "mnt/.card/fs/normal/20260101_000100_P1.avi",
                                           "mnt/.card/fs/event/20260101_000030_E1.avi",
                                           "mnt/.card/fs/cfg/data_setup.cfg",
                                           "mnt/.card/fs/rec/rectime",
                                           "mnt/.card/fs/feature.cfg",
                                           "mnt/.card/fs/data_product.cfg"};
    const Case cases[] = {
        /* its top folders in lost+found whole: the card's own folder goes
         * back, the empty mount points go (the start makes them anew) */
        {"the card's root folder destroyed", "card.img", 64ull << 20, "debugfs -w -R 'sif <2> mode 0100644' $I",
         "e2fsck -fy $I", card,
         {"$R/card.img (the SD card): a repair had put what it found in its lost+found; back where the board "
          "looks: #",
          " as $R/mnt/.card (the card's own folder); 3 empty folders taken away"},
         false, false, {""}},
        /* the card's files on the mount point, its mount point's own folder
         * set aside in its own folder: both go back as they were */
        {"the card's root folder destroyed while a cut left it mounted", "card.img", 64ull << 20,
         "debugfs -w -R 'sif <2> mode 0100644' $I", "e2fsck -fy $I", card,
         {" as $R/mnt/.card (the card's own folder), #", " as $R/mnt/mmc (the card's files); 2 empty folders taken away"},
         false, true, {"", ""}},
        /* the first block groups' records gone with the superblock: the
         * card's own folder, kept in a later group, goes back the same */
        {"the card's first 8 MiB zeroed", "card.img", 8ull << 30, "dd if=/dev/zero of=$I bs=1M count=8 conv=notrunc",
         "e2fsck -fy -b 32768 -B 4096 $I", card,
         {" as $R/mnt/.card (the card's own folder); 3 empty folders taken away"}, false, false, {""}},
        /* the recordings lose their names with their folder: nothing tells
         * their names, they stay and are said */
        {"the card's normal folder cleared", "card.img", 64ull << 20, "debugfs -w -R 'clri /.card/fs/normal' $I",
         "e2fsck -fy $I", {card[2], card[3], card[4], card[5], card[6]},
         {"(the SD card): a repair had put what it found in its lost+found; back where the board looks: nothing; "
          "left in $R/mnt/lost+found: #",
          " (recordings whose names were lost: nothing in them tells their names for sure)"},
         true},
        /* the card's files' folder lost: its recordings' folders go back by
         * their recordings' names, in a files' folder made anew, and so do
         * the settings' and the parking time's folders by the files they
         * hold; its own files lost their names and stay */
        {"the card's files' folder cleared", "card.img", 64ull << 20, "debugfs -w -R 'clri /.card/fs' $I",
         "e2fsck -fy $I", {card[0], card[1], card[2], card[3], card[4]},
         {" as $R/mnt/.card/fs/normal (normal recordings)", " as $R/mnt/.card/fs/event (event recordings)",
          " as $R/mnt/.card/fs/cfg (the card's settings)", " as $R/mnt/.card/fs/rec (the card's parking time)",
          " (files whose names were lost)"},
         true, false, {"normal", "event"}},
        /* nothing is put over what has the name since */
        {"the card's own folder made again since its repair", "card.img", 64ull << 20,
         "debugfs -w -R 'sif <2> mode 0100644' $I; e2fsck -fy $I; debugfs -w -R 'mkdir /.card' $I", nullptr, {},
         {"back where the board looks: nothing; 3 empty folders taken away; left in $R/mnt/lost+found: #",
          " (the card's own folder, but $R/mnt/.card is there already)"},
         true},
        {"the flash's root folder destroyed", "nand1.img", 64ull << 20, "debugfs -w -R 'sif <2> mode 0100644' $I",
         "e2fsck -fy $I", {"mnt/nand1/torvan/pcm/00/hello.pcm"},
         {"$R/nand1.img (the flash's /mnt/nand1): a repair had put what it found in its lost+found; back where the "
          "board looks: #",
          " as $R/mnt/nand1/torvan (torvan's folder); left in $R/mnt/nand1/lost+found: #",
          " (files whose names were lost)"},
         true},
    };
    auto with = [&](std::string text, const std::string &img) {
        text = std::regex_replace(text, std::regex("\\$I"), img);
        return std::regex_replace(text, std::regex("\\$R"), root_);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string img = image(c.file);
        {
            Taken root;
            std::string err;
            ASSERT_TRUE(take(BoardKeep{false, false}, root, err, c.card_bytes)) << err;
            AsBoard board;
            for (const auto &[path, text] : written)
                kxtest::write_file(data(path), text);
            /* as the card module mounts the card */
            if (c.mounted) {
                ASSERT_EQ(rename(data("mnt/mmc").c_str(), data("mnt/.card/under_mount_point").c_str()), 0);
                ASSERT_EQ(rename(data("mnt/.card/fs").c_str(), data("mnt/mmc").c_str()), 0);
            }
        }
        ASSERT_EQ(kxtest::run_command("I=" + img + "; " + c.damage + " >/dev/null 2>&1"), 0);
        Taken root;
        std::string err;
        if (c.repair != nullptr) {
            ASSERT_FALSE(take(BoardKeep{}, root, err, c.card_bytes));
            const std::string repair = with(c.repair, img);
            ASSERT_NE(err.find(repair), std::string::npos) << err;
            ASSERT_EQ(kxtest::run_command(repair + " >/dev/null 2>&1") & ~1, 0) << "e2fsck repaired it";
        }
        ASSERT_TRUE(take(BoardKeep{}, root, err, c.card_bytes)) << err;
        const std::string line = lost_found_line(root.said, img);
        for (const std::string &s : c.says)
            EXPECT_NE(line.find(with(s, img)), std::string::npos) << with(s, img) << "\n" << line;
        EXPECT_EQ(line.find("; left in ") != std::string::npos, c.left) << line;
        EXPECT_EQ(line.find("could not be put"), std::string::npos) << line;
        EXPECT_EQ(root.card_recordings_back, c.recordings_back) << line;

        /* back where it was, in folders the board may write */
        for (const std::string &path : c.back) {
            const std::string at = c.mounted ? std::regex_replace(path, std::regex("^mnt/\\.card/fs/"), "mnt/mmc/") : path;
            EXPECT_EQ(kxtest::read_file(data(at)), written.at(path)) << at;
            const fs::path folder = fs::path(at).parent_path();
            EXPECT_EQ(owner_of(data(folder)), kIds) << folder;
            EXPECT_EQ(owner_of(data(folder.parent_path())), kIds) << folder.parent_path();
        }
        /* the rest of the image's files in its lost+found, whole */
        const std::string image_at = std::string(c.file) == "card.img" ? "mnt/" : "mnt/nand1/";
        const std::multiset<std::string> left = contents_under(data(image_at + "lost+found"));
        for (const auto &[path, text] : written) {
            const bool on_image = path.rfind(image_at, 0) == 0 && (image_at != "mnt/" || path.rfind("mnt/nand1/", 0) != 0);
            if (on_image && std::find(c.back.begin(), c.back.end(), path) == c.back.end()) {
                EXPECT_EQ(left.count(text), 1u) << path << " stays in lost+found";
            }
        }
        EXPECT_EQ(fs::exists(data(image_at + "lost+found")), c.left) << "an empty lost+found goes";
        release(root);
    }
}

namespace {

/* The names said before "(why)" in a line of what stays in a lost+found
 * ("#3, #5 (why)"). */
std::string named_for(const std::string &line, const std::string &why)
{
    const size_t at = line.find(" (" + why + ")");
    if (at == std::string::npos)
        return "";
    const size_t from = line.find_last_of(":)", at);
    if (from == std::string::npos)
        return "";
    const std::string names = line.substr(from + 1, at - from - 1);
    return names.substr(std::min(names.find_first_not_of(", "), names.size()));
}

} // namespace

/* What the board leaves in the card's lost+found (it may write there) is
 * looked at as a repair's is, and nothing of it leads out of the card: no
 * link is followed (one in lost+found, one on the way to where a folder
 * would go back), no FIFO opened, a folder is judged by what its entries
 * are and not by their names (a link named as the card's files' folder
 * never goes back as the card's own folder), a folder of more entries than
 * are read stays, and so do the folders after all the names a start reads
 * are used (none of them called empty), and of a lost+found of many
 * entries only the first are looked at. The start never waits on any of
 * it, and nothing outside the card changes. (Each time the board's run is
 * cut, so that what it left is new to the next start.) */
TEST_F(BoardNsRoot, WhatTheBoardLeavesInLostFoundLeadsNowhereAndIsBounded)
{
    auto recordings = [](const std::string &folder, size_t count) {
        for (size_t i = 0; i < count; i++) {
            char name[32];
            snprintf(name, sizeof name, "/20260101_%06zu_I1.avi", i % 240000);
            kxtest::write_file(folder + name, "RIFF");
        }
    };
    const std::string lf = "mnt/lost+found";
    /* a card of inodes enough for folders of more names than are read */
    constexpr uint64_t kCardBytes = 1ull << 30;
    /* a run of the board cut short: the root is never let go in order, so
     * the record stays as the start left it */
    const std::string record = root_ + "/" + kLostFoundRecord;
    auto cut_run = [&](const BoardKeep &keep, const std::function<void()> &board_does) {
        Taken root;
        std::string err;
        ASSERT_TRUE(take(keep, root, err, kCardBytes)) << err;
        const std::string started = kxtest::read_file(record);
        ASSERT_NE(started, "");
        {
            AsBoard board;
            board_does();
        }
        release(root);
        kxtest::write_file(record, started);
    };
    const std::string new_since = "what is new in its lost+found since the last start, a repair or the board put "
                                  "there (the board of that start did not end in order)";

    cut_run(BoardKeep{false, false}, [&] {
        ASSERT_EQ(mkdir(data(lf).c_str(), 0755), 0);
        ASSERT_EQ(mkfifo(data(lf + "/#1").c_str(), 0644), 0);
        ASSERT_EQ(symlink(canary_dir_.c_str(), data(lf + "/#2").c_str()), 0);
        recordings(data(lf + "/#3"), 2);
        recordings(data(lf + "/#4"), kLostFoundNamesRead + 1);
        /* named as the card's own folder holds: its files' folder a link
         * to /, the mount point's name a folder; the names right but one
         * kind wrong; the card's files' folders beside a link; the
         * settings' file beside a link */
        ASSERT_EQ(mkdir(data(lf + "/#5").c_str(), 0755), 0);
        ASSERT_EQ(symlink("/", data(lf + "/#5/fs").c_str()), 0);
        ASSERT_EQ(mkdir(data(lf + "/#5/mount_point").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(data(lf + "/#6").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(data(lf + "/#6/fs").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(data(lf + "/#6/mount_point").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(data(lf + "/#7").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(data(lf + "/#7/normal").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(data(lf + "/#7/event").c_str(), 0755), 0);
        ASSERT_EQ(symlink(canary_dir_.c_str(), data(lf + "/#7/x").c_str()), 0);
        kxtest::write_file(data(lf + "/#8/data_setup.cfg"), "[BB]\n");
        ASSERT_EQ(symlink(canary_.c_str(), data(lf + "/#8/y").c_str()), 0);
        /* where the card's files would go, a link out */
        ASSERT_EQ(symlink(canary_dir_.c_str(), data("mnt/.card/fs").c_str()), 0);
    });
    Taken root;
    std::string err;
    ASSERT_TRUE(take(BoardKeep{}, root, err, kCardBytes)) << err;
    std::string line = lost_found_line(root.said, image("card.img"));
    for (const std::string &s : std::vector<std::string>{
             new_since, "back where the board looks: nothing; left in " + root_ + "/mnt/lost+found: ",
             "#3 (normal recordings: could not be put at " + root_ + "/mnt/.card/fs/normal: " + strerror(ELOOP) + ")",
             "#4 (folders not looked at whole: of each only the first 4096 entries are read, 16384 in all)",
             "(links, FIFOs or devices, left as they are)"})
        EXPECT_NE(line.find(s), std::string::npos) << s << "\n" << line;
    const std::string nothing_tells = named_for(line, "folders nothing in them tells the place of");
    for (const char *name : {"#5", "#6", "#7", "#8"})
        EXPECT_NE(nothing_tells.find(name), std::string::npos) << name << "\n" << line;
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(data(lf + "/#1"))));
    EXPECT_TRUE(fs::is_symlink(data(lf + "/#5/fs")));
    expect_host_untouched();

    /* let go in order, the same entries are not said again */
    release(root);
    ASSERT_TRUE(take(BoardKeep{}, root, err, kCardBytes)) << err;
    EXPECT_EQ(lost_found_line(root.said, image("card.img")), "") << "said once";
    release(root);

    /* the card's own folder taken away: none of those named as it goes
     * back in its place, which the start makes anew (a link there would
     * have the card model put / on the mount point) */
    cut_run(BoardKeep{}, [&] { fs::remove_all(data("mnt/.card")); });
    ASSERT_TRUE(take(BoardKeep{}, root, err, kCardBytes)) << err;
    line = lost_found_line(root.said, image("card.img"));
    EXPECT_NE(line.find("nothing is new in its lost+found since the last start; back where the board looks: #3 as " +
                        root_ + "/mnt/.card/fs/normal (normal recordings)"),
              std::string::npos)
        << line;
    EXPECT_TRUE(is_real_folder(data("mnt/.card")));
    EXPECT_TRUE(is_real_folder(data("mnt/.card/fs")));
    EXPECT_FALSE(fs::exists(data("mnt/.card/mount_point")));
    EXPECT_TRUE(fs::is_symlink(data(lf + "/#5/fs")));
    expect_host_untouched();
    release(root);

    /* folders after all the names a start reads are used: said not looked
     * at whole, never taken for empty (five folders of as many names as
     * are read of one, each a link to one recording) */
    cut_run(BoardKeep{}, [&] {
        fs::remove_all(data(lf));
        ASSERT_EQ(mkdir(data(lf).c_str(), 0755), 0);
        kxtest::write_file(data("mnt/one.avi"), "RIFF");
        for (int i = 0; i < 5; i++) {
            const std::string folder = data(lf + "/#1" + std::to_string(i));
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
            for (size_t k = 0; k < kLostFoundNamesRead; k++) {
                char name[32];
                snprintf(name, sizeof name, "/20260101_%06zu_I1.avi", k);
                ASSERT_EQ(link(data("mnt/one.avi").c_str(), (folder + name).c_str()), 0) << strerror(errno);
            }
        }
    });
    ASSERT_TRUE(take(BoardKeep{}, root, err, kCardBytes)) << err;
    line = lost_found_line(root.said, image("card.img"));
    EXPECT_NE(line.find(new_since), std::string::npos) << line;
    EXPECT_EQ(named_for(line, "normal recordings, but " + root_ + "/mnt/.card/fs/normal is there already").size(),
              std::string("#10, #11, #12, #13").size())
        << line;
    EXPECT_EQ(named_for(line, "folders not looked at whole: of each only the first 4096 entries are read, 16384 in all")
                  .size(),
              std::string("#10").size())
        << line;
    EXPECT_EQ(line.find("empty"), std::string::npos) << line;
    for (int i = 0; i < 5; i++) {
        size_t entries = 0;
        for ([[maybe_unused]] const auto &e : fs::directory_iterator(data(lf + "/#1" + std::to_string(i))))
            entries++;
        EXPECT_EQ(entries, kLostFoundNamesRead) << i;
    }
    release(root);

    /* a lost+found of more entries than are looked at */
    cut_run(BoardKeep{}, [&] {
        for (int i = 0; i < 300; i++)
            kxtest::write_file(data(lf + "/f" + std::to_string(i)), "");
    });
    ASSERT_TRUE(take(BoardKeep{}, root, err, kCardBytes)) << err;
    line = lost_found_line(root.said, image("card.img"));
    EXPECT_NE(line.find(", and what lies beyond its first 256 entries, not looked at"), std::string::npos) << line;
    expect_host_untouched();
}

/* What a lost+found holds is said once, with where it came from: what is
 * new since the last start came from a repair where the board of that
 * start ended in order; what the board put there is not said to be a
 * repair's (what of it goes back is said); and what a start put back is
 * said again by the next start where a cut came before its line could be
 * shown. */
TEST_F(BoardNsRoot, WhatLostFoundHoldsIsSaidOnceAndWhatWentBackAfterACut)
{
    KX_REQUIRE_TOOL("debugfs");
    const std::string record = root_ + "/" + kLostFoundRecord;
    const std::string img = image("card.img"), lf = root_ + "/mnt/lost+found";
    {
        Taken root;
        std::string err;
        ASSERT_TRUE(take(BoardKeep{false, false}, root, err)) << err;
        AsBoard board;
        kxtest::write_file(data("mnt/.card/fs/normal/20260101_000000_I1.avi"), "RIFF normal");
        kxtest::write_file(data("mnt/.card/fs/event/20260101_000030_E1.avi"), "RIFF event");
        kxtest::write_file(data("mnt/.card/fs/cfg/data_setup.cfg"), "[BB]\n");
        kxtest::write_file(data("mnt/.card/fs/rec/rectime"), "30");
        kxtest::write_file(data("mnt/.card/fs/feature.cfg"), "[BASE]\n");
    }
    /* the card's files' folder lost, repaired as a refusal says */
    ASSERT_EQ(kxtest::run_command("debugfs -w -R 'clri /.card/fs' " + img + " >/dev/null 2>&1"), 0);
    ASSERT_EQ(kxtest::run_command("e2fsck -fy " + img + " >/dev/null 2>&1") & ~1, 0);
    Taken root;
    std::string err;
    ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
    std::string line = lost_found_line(root.said, img);
    const std::string went = img + " (the SD card): a repair had put what it found in its lost+found; back where the "
                                   "board looks: ";
    ASSERT_EQ(line.rfind(went, 0), 0u) << line;
    const std::string back = line.substr(went.size(), line.find("; left in ") - went.size());
    for (const char *folder : {"normal (normal recordings)", "event (event recordings)", "cfg (the card's settings)",
                               "rec (the card's parking time)"})
        EXPECT_NE(back.find(" as " + root_ + "/mnt/.card/fs/" + folder), std::string::npos) << folder << "\n" << line;
    EXPECT_NE(line.find(" (files whose names were lost)"), std::string::npos) << line;

    /* a cut before that line was shown: the launcher ends without letting
     * the root go in order; the next start says what went back */
    const std::string started = kxtest::read_file(record);
    release(root);
    kxtest::write_file(record, started);
    ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
    line = lost_found_line(root.said, img);
    EXPECT_EQ(line, img + " (the SD card): nothing is new in its lost+found since the last start; back where the "
                          "board looks: nothing; put back by a start before, which a cut may have kept from saying "
                          "so: " +
                          back + "; left in " + lf + ": 1 entry there before this start");
    EXPECT_EQ(kxtest::read_file(data("mnt/.card/fs/cfg/data_setup.cfg")), "[BB]\n");
    EXPECT_EQ(kxtest::read_file(data("mnt/.card/fs/rec/rectime")), "30");

    /* let go in order: nothing more is said of it */
    release(root);
    ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
    EXPECT_EQ(lost_found_line(root.said, img), "");

    /* what the board itself put there is no repair's */
    {
        AsBoard board;
        ASSERT_EQ(rename(data("mnt/.card/fs/event").c_str(), data("mnt/lost+found/mine").c_str()), 0);
    }
    release(root);
    ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
    EXPECT_EQ(lost_found_line(root.said, img),
              img + " (the SD card): nothing is new in its lost+found since the last start; back where the board "
                    "looks: mine as " +
                  root_ + "/mnt/.card/fs/event (event recordings); left in " + lf + ": 1 entry there before this start");

    /* where the board's run was cut, what is new may be its (and what its
     * start put back is said again) */
    {
        AsBoard board;
        kxtest::write_file(data("mnt/lost+found/#99"), "the board's");
    }
    const std::string cut = kxtest::read_file(record);
    release(root);
    kxtest::write_file(record, cut);
    ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
    line = lost_found_line(root.said, img);
    EXPECT_NE(line.find("): what is new in its lost+found since the last start, a repair or the board put there (the "
                        "board of that start did not end in order); back where the board looks: nothing; put back "
                        "by a start before, which a cut may have kept from saying so: mine as " +
                        root_ + "/mnt/.card/fs/event (event recordings); left in " + lf +
                        ": #99 (files whose names were lost), 1 entry there before this start"),
              std::string::npos)
        << line;

    /* and with no record (a root of an older kxsim, a record that could
     * not be written) */
    release(root);
    ASSERT_EQ(unlink(record.c_str()), 0);
    ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
    line = lost_found_line(root.said, img);
    EXPECT_NE(line.find("): what its lost+found holds, a repair or the board put there (kxsim had kept no record of "
                        "it); back where the board looks: nothing; left in "),
              std::string::npos)
        << line;
    EXPECT_TRUE(fs::exists(record)) << "kept again";
}

/* An image the launcher must make: a missing one is made anew with a line
 * (nothing of the others lost), an image of an older root made without a
 * journal gets one. */
TEST_F(BoardNsRoot, AMissingImageIsMadeWithALineAndAnOldOneGetsAJournal)
{
    make_driven_root();
    ASSERT_EQ(unlink(image("nand1.img").c_str()), 0);
    ASSERT_EQ(kxtest::run_command("tune2fs -O ^has_journal " + image("card.img") + " >/dev/null 2>&1"), 0);
    Taken root;
    std::string err;
    ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
    EXPECT_EQ(root.said,
              std::vector<std::string>{image("nand1.img") + " (the flash's /mnt/nand1) was missing: it is made anew, "
                                                             "empty"});
    EXPECT_FALSE(root.kept_nand && fs::exists(data("mnt/nand1/touch_calibration.txt")));
    EXPECT_EQ(kxtest::read_file(data("mnt/config/data_setup.cfg")), "[BB]\n");
    EXPECT_EQ(kxtest::read_file(data("mnt/.card/fs/normal/20260101_000000_I1.avi")), "RIFF the recording");
    release(root);
    std::string out;
    kxtest::run_command("dumpe2fs -h " + image("card.img"), &out);
    EXPECT_NE(out.find("has_journal"), std::string::npos) << out;
}

/* A fresh start on a host disk too full for new images changes nothing:
 * every new image is made before the first is put in place, and a failed
 * one leaves nothing behind. */
TEST_F(BoardNsRoot, AFreshStartThatCannotGoOnChangesNothing)
{
    const std::string small = dir_ + "/small";
    fs::create_directories(small);
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=48m"), 0) << strerror(errno);
    const std::string root = small + "/root";
    {
        Taken first;
        std::string err;
        ASSERT_TRUE(board_ns_take_root(root, BoardKeep{}, {}, 64ull << 20, kIds, first, err)) << err;
        AsBoard board;
        kxtest::write_file(data_of(first, "mnt/.card/fs/normal/20260101_000000_I1.avi"), "RIFF the recording");
    }
    /* the host's disk nearly full */
    ASSERT_EQ(kxtest::run_command("dd if=/dev/zero of=" + small + "/filler bs=64k 2>/dev/null; true"), 0);
    const std::string before = tree_of(root);
    Taken again;
    std::string err;
    EXPECT_FALSE(board_ns_take_root(root, BoardKeep{false, false}, {}, 64ull << 20, kIds, again, err));
    EXPECT_NE(err.find("could not make"), std::string::npos) << err;
    EXPECT_EQ(tree_of(root), before) << "no image was replaced and no half-made one is left";
    EXPECT_EQ(image_file(root + "/card.img", "/.card/fs/normal/20260101_000000_I1.avi"), "RIFF the recording");
    /* with room again, the fresh start goes on */
    ASSERT_EQ(unlink((small + "/filler").c_str()), 0);
    ASSERT_TRUE(board_ns_take_root(root, BoardKeep{false, false}, {}, 64ull << 20, kIds, again, err)) << err;
    EXPECT_FALSE(fs::exists(root + "/ns/board/mnt/.card/fs/normal/20260101_000000_I1.avi"));
    board_ns_release_root(again);
    umount2(small.c_str(), MNT_DETACH);
}

namespace {

/* The mount API's calls and the old mount calls, by number. */
bool is_mount_call(long nr)
{
    switch (nr) {
    case SYS_mount:
    case SYS_umount2:
    case SYS_open_tree:
    case SYS_move_mount:
    case SYS_fsopen:
    case SYS_fsconfig:
    case SYS_fsmount:
    case SYS_mount_setattr:
        return true;
    }
    return false;
}

} // namespace

/* A user who owns a folder above the root swaps it for a link to a folder
 * of the host's while the launcher takes it: held at each of its mount
 * calls by a tracer, which swaps it then. The take goes on, through the
 * root's descriptors, and the host's folder is byte for byte as it was,
 * nothing mounted on it. */
TEST_F(BoardNsRoot, ARootSwappedForALinkAtAnyStepOfTakingItChangesNothingOutside)
{
    kxtest::write_file(canary_dir_ + "/sub/deeper.txt", "deeper");
    ASSERT_EQ(symlink("precious.txt", (canary_dir_ + "/a-link").c_str()), 0);
    ASSERT_EQ(chown((canary_dir_ + "/sub").c_str(), 65534, 65534), 0);
    const std::string canary_before = tree_of(canary_dir_);
    const std::string moved = root_ + ".taken";
    /* the launcher's steps, in a traced child: its mounts, the take, the
     * user's files put in; it stops once more for a look before it lets go */
    auto launcher = [&] {
        std::string err;
        BoardRoot root;
        if (!board_ns_launcher_mounts({root_}, err))
            _exit(3);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        if (!board_ns_take_root(root_, BoardKeep{}, {}, 64ull << 20, kIds, root, err)) {
            fprintf(stderr, "%s\n", err.c_str());
            _exit(1);
        }
        const UniqueFd cam(openat(root.host_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
        const bool ok = board_ns_write_file(root, "sim/gps_speeds", "50\n") == 0 && cam.ok() &&
                        write(cam.get(), "frames", 6) == 6 && board_ns_put_host_file(root, cam.get(), "camera.yuv") == 0 &&
                        board_ns_bind_host_file(root, "camera.yuv", "sim/vi0.yuv") == 0;
        raise(SIGSTOP);
        board_ns_release_root(root);
        _exit(ok ? 0 : 2);
    };
    /* runs the launcher, swapping the root at its swap_at-th mount call
     * (none when 0); how many mount calls it made */
    auto run = [&](int swap_at) -> int {
        const pid_t child = fork();
        if (child == 0)
            launcher();
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
        int calls = 0, stops = 0;
        bool swapped = false;
        ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
        while (waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
            int pass = 0;
            if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
                __ptrace_syscall_info info = {};
                if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) > 0 &&
                    info.op == PTRACE_SYSCALL_INFO_ENTRY && is_mount_call(static_cast<long>(info.entry.nr)) &&
                    ++calls == swap_at) {
                    EXPECT_EQ(rename(root_.c_str(), moved.c_str()), 0);
                    EXPECT_EQ(symlink(canary_dir_.c_str(), root_.c_str()), 0);
                    swapped = true;
                }
            } else if (WSTOPSIG(status) == SIGSTOP && ++stops == 1) {
                /* the take is done: the host's folder is as it was */
                EXPECT_EQ(tree_of(canary_dir_), canary_before) << "swapped at mount call " << swap_at;
                EXPECT_EQ(kxtest::mounts_at(child, canary_dir_), std::vector<std::string>{}) << swap_at;
                EXPECT_EQ(kxtest::mounts_at(getpid(), canary_dir_), std::vector<std::string>{}) << swap_at;
            } else if (WSTOPSIG(status) != SIGSTOP) {
                pass = WSTOPSIG(status);
            }
            ptrace(PTRACE_SYSCALL, child, nullptr, pass);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the take went on, swapped at " << swap_at;
        if (swapped) {
            EXPECT_EQ(unlink(root_.c_str()), 0);
            EXPECT_EQ(rename(moved.c_str(), root_.c_str()), 0);
        }
        return calls;
    };
    const int calls = run(0);
    EXPECT_GT(calls, 20) << "the take mounts through the mount calls";
    for (int at = 1; at <= calls; at++)
        run(at);
    EXPECT_EQ(tree_of(canary_dir_), canary_before);
    RecordProperty("mount_calls", calls);
}

/* The launcher's mount namespace keeps of the host's mounts only those on
 * the way to what it uses: the view of another root (a mount of the host
 * made before it started; one of them hidden by a later mount above it,
 * where a link now stands in its place) is not held there, and one made
 * later is taken down there too when the host takes it down, whether the
 * host's mounts are private or shared (as under systemd). */
TEST(BoardNsLauncherMounts, HoldNothingTheHostTakesDown)
{
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "a host whose mounts are shared" : "a host whose mounts are private");
        const int rc = kxtest::in_child([shared] {
            kxtest::ScratchDir scratch{"board_ns_mounts"};
            const std::string dir = scratch.path();
            std::string err;
            /* the host: a mount namespace of the test's own */
            if (!board_ns_private_mounts(err) ||
                (shared && mount(nullptr, "/", nullptr, MS_REC | MS_SHARED, nullptr) != 0))
                return 10;
            for (const char *m : {"before", "after", "root", "hidden/inner"})
                fs::create_directories(dir + "/" + m);
            if (mount("tmpfs", (dir + "/before").c_str(), "tmpfs", 0, "size=1m") != 0 ||
                mount("tmpfs", (dir + "/hidden/inner").c_str(), "tmpfs", 0, "size=1m") != 0 ||
                mount("tmpfs", (dir + "/hidden").c_str(), "tmpfs", 0, "size=1m") != 0 ||
                symlink("/", (dir + "/hidden/inner").c_str()) != 0)
                return 11;
            int ready[2], go[2];
            if (pipe(ready) != 0 || pipe(go) != 0)
                return 12;
            const pid_t launcher = fork();
            if (launcher == 0) {
                std::string why;
                const char c = board_ns_launcher_mounts({dir + "/root"}, why) ? 'k' : 'x';
                [[maybe_unused]] ssize_t n = write(ready[1], &c, 1);
                if (c != 'k')
                    _exit(1);
                char g;
                n = read(go[0], &g, 1);
                _exit(0);
            }
            char c = 0;
            if (read(ready[0], &c, 1) != 1 || c != 'k')
                return 13;
            auto held = [&](const char *m) { return !kxtest::mounts_at(launcher, dir + "/" + m).empty(); };
            int failed = 0;
            if (held("before") || held("hidden"))
                failed = 1; /* the view made before it started is held */
            else if (kxtest::mounts_at(launcher, "/proc").empty())
                failed = 2; /* what it uses is gone */
            else if (mount("tmpfs", (dir + "/after").c_str(), "tmpfs", 0, "size=1m") != 0)
                failed = 14;
            else if (held("after") != shared)
                failed = 3; /* a shared host's later mounts reach it, a private one's do not */
            umount2((dir + "/after").c_str(), 0);
            umount2((dir + "/before").c_str(), 0);
            umount2((dir + "/hidden").c_str(), 0);
            umount2((dir + "/hidden/inner").c_str(), 0);
            if (failed == 0 && (held("after") || held("before")))
                failed = 4; /* what the host took down is still held */
            [[maybe_unused]] ssize_t n = write(go[1], "g", 1);
            waitpid(launcher, nullptr, 0);
            return failed;
        });
        EXPECT_EQ(rc, 0) << "1: kept another root's view, 2: lost /proc, 3: a later mount, 4: holds what the "
                            "host took down, 10 and up: set-up";
    }
}

/* Each board that runs holds a range of host ids of its own, clear of every
 * range /etc/subuid and /etc/subgid give the host's users and of their ids;
 * a range let go is free again. */
TEST(BoardIds, EachBoardHoldsARangeClearOfTheHostsUsers)
{
    if (!kxtest::in_own_process())
        return;
    kxtest::ScratchDir scratch{"board_ids"};
    const uint64_t slot = kBoardIdCount, pool = kBoardIdPoolFirst;
    std::string why;
    ASSERT_TRUE(kxtest::own_etc_files(
        scratch.path(),
        {{"subuid", "alice:" + std::to_string(pool) + ":65536\nbob:100000:65536\ncarol:" +
                        std::to_string(pool + 2 * slot + 5) + ":10\n"},
         {"subgid", "alice:" + std::to_string(pool + slot) + ":65536\n"}},
        &why))
        << why;
    ASSERT_TRUE(kxtest::own_leases(&why)) << why;
    BoardIds a, b;
    ASSERT_TRUE(board_ids_take(a, why)) << why;
    ASSERT_TRUE(board_ids_take(b, why)) << why;
    for (const BoardIds *ids : {&a, &b}) {
        EXPECT_TRUE(board_ids_in_pool(ids->first));
        EXPECT_GE(ids->first, pool + 3 * slot) << "the first three ranges are given to users";
    }
    EXPECT_NE(a.first, b.first);
    const uid_t first = a.first;
    board_ids_release(a);
    ASSERT_TRUE(board_ids_take(a, why)) << why;
    EXPECT_EQ(a.first, first) << "a range let go is free again";
    board_ids_release(a);
    board_ids_release(b);
}

/* The view of a root's images: read-only, no set-user-id program, device or
 * program run from them (another user's image may hold them), no link the
 * board made followed, nothing of it reached by any host user but root;
 * refused on a root or image another user owns; a mount that fails leaves
 * nothing mounted; --off frees the images at once, and kxsim takes the root
 * again. */
TEST_F(BoardNsRoot, TheViewIsReadOnlyAndRunsNothingFromTheImages)
{
    KX_REQUIRE_TOOL("debugfs");
    KX_REQUIRE_TOOL("setpriv");
    const std::string view = view_command();
    make_driven_root();
    /* the links the board makes, and what root reads through each in the
     * view (the host's file, were it followed) */
    const std::pair<std::string, std::string> board_links[] = {
        {"mnt/.card/fs/lcd_link.png", canary_},
        {"sim/up.txt", "../../host/precious.txt"},
        {"hostdir", canary_dir_},
    };
    const std::string through_links[] = {"/mnt/.card/fs/lcd_link.png", "/sim/up.txt", "/hostdir/precious.txt"};
    /* files only their owner may read: one of the board's root user, one of
     * another of its users (on its disks kBoardDiskUid and the id above);
     * and one all may read */
    {
        Taken root;
        std::string err;
        ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
        {
            AsBoard board;
            /* names at the top of its state that a root's folder holds: the
             * view shows them there, and tells nothing by them */
            kxtest::write_file(data("board.img"), "the board's own file");
            for (const char *name : {"sim/root.txt", "sim/other.txt", "sim/all.txt"}) {
                kxtest::write_file(data(name), "the board's own text");
                ASSERT_EQ(chmod(data(name).c_str(), name == std::string("sim/all.txt") ? 0644 : 0600), 0);
            }
            /* links out of the images: to a host file, climbing out with
             * "..", to a host folder at the top of the state */
            for (const auto &[link, to] : board_links)
                ASSERT_EQ(symlink(to.c_str(), data(link).c_str()), 0) << link;
        }
        ASSERT_EQ(chown(data("sim/other.txt").c_str(), kIds + 1, kIds + 1), 0);
    }
    /* a set-user-id root program on the card, as a hostile image holds it */
    ASSERT_EQ(kxtest::run_command("debugfs -w -R 'write /bin/true /setuid' " + image("card.img") +
                                  " && debugfs -w -R 'sif /setuid mode 0104755' " + image("card.img") +
                                  " && debugfs -w -R 'sif /setuid uid 0' " + image("card.img") + " >/dev/null 2>&1"),
              0);
    std::string out;
    ASSERT_EQ(kxtest::run_command("{ " + view + " " + root_ + " 2>&1; }", &out), 0) << out;
    const std::vector<std::string> mounts = kxtest::mounts_at(getpid(), root_);
    EXPECT_GE(mounts.size(), board_images(0).size() + 1) << "the view's top and each image";
    for (const std::string &m : mounts) {
        std::istringstream fields(m);
        std::string field, options;
        for (int i = 0; i < 5; i++) /* id, parent, device, root, mount point */
            fields >> field;
        fields >> options;
        for (const char *option : {"ro", "nosuid", "nodev", "noexec", "nosymfollow"})
            EXPECT_NE(("," + options + ",").find(std::string(",") + option + ","), std::string::npos)
                << option << ": " << m;
    }
    /* root reads every file of the board, at the paths the summary names */
    EXPECT_EQ(kxtest::read_file(root_ + "/mnt/.card/fs/normal/20260101_000000_I1.avi"), "RIFF the recording");
    EXPECT_EQ(kxtest::read_file(root_ + "/mnt/nand1/touch_calibration.txt"), "cal");
    EXPECT_EQ(kxtest::read_file(root_ + "/mnt/config/data_setup.cfg"), "[BB]\n");
    EXPECT_EQ(kxtest::read_file(root_ + "/sim/card/state"), "inserted 1\n");
    /* and follows no link the board made out of the images */
    for (const std::string &path : through_links) {
        errno = 0;
        EXPECT_LT(UniqueFd(open((root_ + path).c_str(), O_RDONLY | O_CLOEXEC)).get(), 0) << path;
        EXPECT_EQ(errno, ELOOP) << path;
    }
    /* the root's folder is root's alone */
    struct stat top;
    ASSERT_EQ(stat(root_.c_str(), &top), 0);
    EXPECT_EQ(top.st_uid, 0u);
    EXPECT_EQ(top.st_mode & 07777, 0700u);
    EXPECT_NE(access((root_ + "/mnt/setuid").c_str(), X_OK), 0) << "nothing is run from the view";
    EXPECT_NE(kxtest::run_command(root_ + "/mnt/setuid"), 0);
    /* the board's files are shown as root's, its other users' as no one's:
     * the ids the images keep (which a host user's range in /etc/subuid
     * may hold) and nobody read what only a file's owner may */
    EXPECT_EQ(owner_of(root_ + "/sim/root.txt"), 0u);
    EXPECT_EQ(kxtest::read_file(root_ + "/sim/root.txt"), "the board's own text");
    EXPECT_NE(owner_of(root_ + "/sim/other.txt"), kBoardDiskUid + 1);
    /* nor any other user anything of the root, not even what the board
     * let all read */
    auto as = [&](uid_t uid, const std::string &command, std::string *said = nullptr) {
        const std::string id = std::to_string(uid);
        return kxtest::run_command("setpriv --reuid " + id + " --regid " + id + " --clear-groups " + command, said);
    };
    for (const uid_t uid : {kBoardDiskUid, kBoardDiskUid + 1, static_cast<uid_t>(65534)}) {
        SCOPED_TRACE("uid " + std::to_string(uid));
        std::string found;
        as(uid, "find " + root_ + " 2>/dev/null", &found);
        EXPECT_EQ(found, root_ + "\n") << "nothing of the root is listed";
        for (const char *name : {"sim/all.txt", "sim/root.txt", "sim/other.txt",
                                 "mnt/.card/fs/normal/20260101_000000_I1.avi", "mnt/nand1/touch_calibration.txt",
                                 "mnt/config/data_setup.cfg"})
            EXPECT_NE(as(uid, "head -c 12 " + root_ + "/" + name + " >/dev/null 2>&1"), 0) << name;
    }
    /* a root whose view is up is no root to take, nor to view again: told
     * by what is mounted on its folder, whatever names the board put at the
     * top of its state (a link, a board.img) */
    const std::string up = root_ + " has the view of its images up on it (a read-only mount on its folder): "
                                   "scripts/board-view.sh --off " + root_ + " takes it down";
    Taken root;
    std::string err;
    EXPECT_FALSE(take(BoardKeep{}, root, err));
    EXPECT_EQ(err, up);
    err.clear();
    EXPECT_TRUE(board_ns_view_up(root_, err));
    EXPECT_EQ(err, up);
    /* kxsim says so before it lets go of the host's mounts it does not
     * need, the view's among them */
    {
        const std::string said = dir_ + "/kxsim.txt";
        EXPECT_EQ(kxtest::kxsim_finish(kxtest::kxsim_start({"--root", root_}, said), 120000), 1)
            << kxtest::read_file(said);
        EXPECT_NE(kxtest::read_file(said).find("kxsim: " + up + "\n"), std::string::npos) << kxtest::read_file(said);
    }
    EXPECT_NE(kxtest::run_command("{ " + view + " " + root_ + " 2>&1; }", &out), 0) << out;
    EXPECT_NE(out.find("the view of " + root_ + " is up already"), std::string::npos) << out;
    EXPECT_EQ(kxtest::mounts_at(getpid(), root_), mounts);
    ASSERT_EQ(kxtest::run_command("{ " + view + " --off " + root_ + " 2>&1; }", &out), 0) << out;
    EXPECT_EQ(kxtest::mounts_at(getpid(), root_), std::vector<std::string>{});
    const UniqueFd dir(open(root_.c_str(), O_RDONLY | O_DIRECTORY));
    for (const BoardImage &img : board_images(0))
        EXPECT_TRUE(board_image_wait_free(dir.get(), img.file, 0)) << img.file << " is free at once";
    /* nor one whose board runs (its launcher holds the root's lock) */
    {
        const UniqueFd launcher(open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(flock(launcher.get(), LOCK_EX | LOCK_NB), 0);
        EXPECT_NE(kxtest::run_command("{ " + view + " " + root_ + " 2>&1; }", &out), 0) << out;
        /* said as it is: this process holds the lock, no kxsim */
        EXPECT_NE(out.find(root_ + " is in use: process " + std::to_string(getpid()) + " (board_ns_test) holds its lock"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("kxsim runs"), std::string::npos) << out;
        EXPECT_EQ(kxtest::mounts_at(getpid(), root_), std::vector<std::string>{});
    }

    struct Case {
        const char *what;
        std::string change, undo;
        const char *says;
    };
    const Case cases[] = {
        {"the root folder is nobody's", "chown 65534 " + root_, "chown 0 " + root_, "not owned by root"},
        {"the root folder is writable by all", "chmod 777 " + root_, "chmod 755 " + root_,
         "writable by others than root"},
        {"the card's image is nobody's", "chown 65534 " + image("card.img"), "chown 0 " + image("card.img"),
         "card.img is not a regular file of root's with mode 0600"},
        {"the card's image may be read by all", "chmod 644 " + image("card.img"), "chmod 600 " + image("card.img"),
         "card.img is not a regular file of root's with mode 0600"},
        {"the last image holds no file system (its mount fails)",
         "cp --sparse=always " + image("config.img") + " " + dir_ + "/config.img && truncate -s 0 " +
             image("config.img") + " && truncate -s 16M " + image("config.img"),
         "cp --sparse=always " + dir_ + "/config.img " + image("config.img"), "config.img"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(kxtest::run_command(c.change), 0);
        EXPECT_NE(kxtest::run_command("{ " + view + " " + root_ + " 2>&1; }", &out), 0) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(kxtest::mounts_at(getpid(), root_), std::vector<std::string>{}) << "nothing stays mounted";
        for (const BoardImage &img : board_images(0))
            EXPECT_TRUE(board_image_wait_free(dir.get(), img.file, 2000)) << img.file;
        ASSERT_EQ(kxtest::run_command(c.undo), 0);
    }
    /* the root taken again once the view is down, what the board drove kept */
    {
        Taken again;
        EXPECT_TRUE(take(BoardKeep{}, again, err)) << err;
    }
    expect_driven_root_kept(/*state_too=*/false);
    expect_host_untouched();
}

/* A root whose image a loop device still holds is refused with what holds
 * it, where the host tells: the view put up in another mount namespace (its
 * command to take it down, run there, frees it), the board of a launcher
 * still ending (its images mounted writable in a namespace of its own), and
 * where no namespace a process is in holds the mount (one kept by a
 * descriptor of it), both. */
TEST_F(BoardNsRoot, AnImageStillHeldIsRefusedWithWhatHoldsIt)
{
    KX_REQUIRE_TOOL("nsenter");
    const std::string view = view_command();
    make_driven_root();
    struct Case {
        const char *what;
        bool board;  /* the board's state image mounted writable, else the root's view */
        bool pinned; /* the namespace outlives its last process */
        std::vector<std::string> says; /* {pid} stands for the namespace's process */
        bool view_command_frees; /* the command the refusal names frees the images */
    } cases[] = {
        {"a view up in another mount namespace", false, false,
         {image("board.img") + " is held by /dev/loop",
          ", mounted read-only at " + root_ + "/",
          " in the mount namespace of process {pid} (",
          ": the view of " + root_ + " is up there; scripts/board-view.sh --off " + root_ +
              ", run in that namespace (nsenter -t {pid} -m --wd=. scripts/board-view.sh --off " + root_ + "), takes it down"},
         true},
        {"the board of a launcher still ending", true, false,
         {image("board.img") + " is held by /dev/loop",
          " in the mount namespace of process {pid} (", "): the last board on it is still ending"},
         false},
        {"a view up in a mount namespace no process is in", false, true,
         {image("board.img") + " is still held by a loop device (/dev/loop",
          ") that no mount namespace a process is in has mounted: the last board on it is still ending, or a view "
          "of " + root_ + " is up in another mount namespace that no process is in any more (one kept by a bind "
          "mount or a descriptor of it); scripts/board-view.sh --off " + root_ + ", run in that namespace, takes the "
          "view down"},
         true},
    };
    const UniqueFd dir(open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        /* a process in a mount namespace of its own holds the images there
         * until told to go */
        int ready[2], go[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
        const pid_t holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            close(ready[0]);
            close(go[1]); /* it ends once the test closes its end */
            std::string why;
            char done = 'x';
            if (board_ns_private_mounts(why)) {
                if (c.board) {
                    /* as a launcher's namespace holds its board's state */
                    UniqueFd state(board_image_mount(dir.get(), "board.img", /*read_only=*/false, why));
                    UniqueFd at(open(canary_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                    if (state.get() >= 0 && move_mount(state.get(), "", at.get(), "",
                                                       MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) == 0)
                        done = 'k';
                } else if (kxtest::run_command(view + " " + root_) == 0) {
                    done = 'k';
                }
            }
            [[maybe_unused]] ssize_t n = write(ready[1], &done, 1);
            n = read(go[0], &done, 1);
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        char done = 0;
        ASSERT_EQ(read(ready[0], &done, 1), 1);
        close(ready[0]);
        ASSERT_EQ(done, 'k') << "the images held in the other namespace";
        /* the namespace kept by a descriptor of it */
        UniqueFd pinned(c.pinned ? open(("/proc/" + std::to_string(holder) + "/ns/mnt").c_str(), O_RDONLY) : -1);
        ASSERT_EQ(pinned.ok(), c.pinned) << strerror(errno);
        auto end_holder = [&] {
            close(go[1]);
            waitpid(holder, nullptr, 0);
        };
        if (c.pinned)
            end_holder();
        Taken root;
        std::string err;
        EXPECT_FALSE(take(BoardKeep{}, root, err));
        for (std::string said : c.says) {
            for (size_t at; (at = said.find("{pid}")) != std::string::npos;)
                said.replace(at, 5, std::to_string(holder));
            EXPECT_NE(err.find(said), std::string::npos) << said << "\n" << err;
        }
        /* the command the refusal names, run in that namespace from the
         * checkout as the user runs it, frees them */
        if (c.view_command_frees) {
            const std::string in_ns =
                c.pinned ? "nsenter --mount=/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(pinned.get())
                         : "nsenter -t " + std::to_string(holder) + " -m";
            std::string out;
            EXPECT_EQ(kxtest::run_command("{ cd " KX_SOURCE_DIR " && KX_BUILD_DIR=" +
                                              fs::path(kx_bin_dir()).parent_path().string() + " " + in_ns +
                                              " --wd=. scripts/board-view.sh --off " + root_ + " 2>&1; }",
                                          &out),
                      0)
                << out;
            for (const BoardImage &img : board_images(0))
                EXPECT_TRUE(board_image_wait_free(dir.get(), img.file, 5000)) << img.file;
        }
        if (c.pinned)
            pinned.reset();
        else
            end_holder();
        for (const BoardImage &img : board_images(0))
            ASSERT_TRUE(board_image_wait_free(dir.get(), img.file, 30000)) << img.file;
    }
    /* free again, the root is taken, what the board drove kept */
    {
        Taken root;
        std::string err;
        EXPECT_TRUE(take(BoardKeep{}, root, err)) << err;
    }
    expect_driven_root_kept(/*state_too=*/false);
    expect_host_untouched();
}

/* A root whose images are missing (a run stopped before it made them) has
 * nothing to show: the view says which is missing, not that another user
 * may have made it. */
TEST_F(BoardNsRoot, AViewOfARootWithoutItsImagesSaysWhichIsMissing)
{
    make_driven_root();
    for (const char *file : {"board.img", "config.img"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(rename(image(file).c_str(), (dir_ + "/kept.img").c_str()), 0);
        std::string out;
        EXPECT_EQ(kxtest::run_command("{ " + view_command() + " " + root_ + " 2>&1; }", &out), 1) << out;
        EXPECT_EQ(out, "board-view.sh: " + image(file) + " is missing: there is no image to show (a run stopped before "
                       "it made its images leaves none; kxsim makes them at its next start on " + root_ + ")\n");
        expect_nothing_mounted();
        ASSERT_EQ(rename((dir_ + "/kept.img").c_str(), image(file).c_str()), 0);
    }
}

/* A board that filled the top of its state with names: the view still
 * shows the folders the summary names, and no more of the rest than it
 * bounds (each is a mount of the host's), saying so. */
TEST_F(BoardNsRoot, AViewOfAStateWhoseTopIsFullShowsTheSummarysFolders)
{
    make_driven_root();
    {
        Taken root;
        std::string err;
        ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
        AsBoard board;
        for (int i = 0; i < 400; i++)
            kxtest::write_file(data("a" + std::to_string(1000 + i)), "");
    }
    std::string out;
    ASSERT_EQ(kxtest::run_command("{ " + view_command() + " " + root_ + " 2>&1; }", &out), 0) << out;
    EXPECT_NE(out.find(" more entries at the top of " + root_ + "/board.img are not shown"), std::string::npos) << out;
    EXPECT_LT(kxtest::mounts_at(getpid(), root_).size(), 400u);
    EXPECT_EQ(kxtest::read_file(root_ + "/mnt/.card/fs/normal/20260101_000000_I1.avi"), "RIFF the recording");
    EXPECT_EQ(kxtest::read_file(root_ + "/sim/card/state"), "inserted 1\n");
    EXPECT_EQ(kxtest::run_command("{ " + view_command() + " --off " + root_ + " 2>&1; }", &out), 0) << out;
    expect_nothing_mounted();
}

/* A file made with no name before the root was taken (the camera's frames
 * of a video run, root's only) takes its name in the root's folder whole,
 * over the last run's: linked where it is on the folder's file system,
 * copied where it is not, readable by root only either way; no temporary
 * name is left. */
TEST_F(BoardNsRoot, AFinishedFileTakesItsNameInTheRootsFolder)
{
    Taken root;
    std::string err;
    ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
    auto device_of = [](const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_dev : dev_t(-1);
    };
    const struct {
        const char *why;
        std::string folder; /* where the file was made */
    } cases[] = {
        {"beside the root", root_},
        {"on another file system (the host's shared memory)", "/dev/shm"},
    };
    std::string text;
    for (int i = 0; text.size() < (3u << 20); i++) /* more than a copy's buffer */
        text += "frame " + std::to_string(i) + "\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        kxtest::write_file(root_ + "/camera.yuv", "the last run's frames\n");
        UniqueFd made(open(c.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        ASSERT_TRUE(made.ok()) << strerror(errno);
        ASSERT_EQ(write(made.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
        EXPECT_EQ(board_ns_put_host_file(root, made.get(), "camera.yuv"), 0);
        EXPECT_EQ(kxtest::read_file(root_ + "/camera.yuv"), text);
        struct stat named, held;
        ASSERT_EQ(stat((root_ + "/camera.yuv").c_str(), &named), 0);
        ASSERT_EQ(fstat(made.get(), &held), 0);
        const bool same_system = device_of(c.folder) == device_of(root_);
        EXPECT_EQ(named.st_ino == held.st_ino && named.st_dev == held.st_dev, same_system)
            << "linked on the same file system, a copy on another";
        EXPECT_EQ(named.st_mode & 07777, 0600u);
        EXPECT_FALSE(fs::exists(root_ + "/.camera.yuv.new"));
    }
    /* the board's root reads it where it is bound, shown as its own, and
     * cannot change it */
    ASSERT_EQ(board_ns_bind_host_file(root, "camera.yuv", "sim/vi0.yuv"), 0);
    {
        AsBoard board;
        UniqueFd seen(openat(root.data_fd, "sim/vi0.yuv", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(seen.ok()) << strerror(errno);
        std::string first(8, '\0');
        EXPECT_EQ(read(seen.get(), first.data(), first.size()), 8);
        EXPECT_EQ(first, text.substr(0, 8));
        EXPECT_LT(openat(root.data_fd, "sim/vi0.yuv", O_WRONLY | O_CLOEXEC), 0);
        EXPECT_NE(fchmod(seen.get(), 0666), 0);
    }
    struct stat host;
    ASSERT_EQ(stat((root_ + "/camera.yuv").c_str(), &host), 0);
    EXPECT_EQ(host.st_uid, 0u);
    EXPECT_EQ(host.st_mode & 07777, 0600u);
    release(root);
    expect_host_untouched();
}

/* What the launcher reads back of the board's first program: a process
 * that is the host's root (as the board was before it had a user namespace
 * of its own) is refused, with what it holds. */
TEST(BoardGuestCheck, AProcessThatIsTheHostsRootIsNoBoard)
{
    std::string why;
    EXPECT_FALSE(board_guest_check(getpid(), kIds, why));
    EXPECT_NE(why.find("not in the board's user namespace"), std::string::npos) << why;
    EXPECT_FALSE(board_guest_check(1, kIds, why)) << "init";
    EXPECT_EQ(board_guest_range(getpid()), 0u);
    EXPECT_FALSE(board_guest_part_check(getpid(), kIds, why));
    EXPECT_NE(why.find("not in a user namespace of its own above the board's"), std::string::npos) << why;
    EXPECT_EQ(board_guest_part_range(getpid()), 0u);
}

/* The board's cgroup goes once the launcher is gone, even when something
 * its list of processes does not show still holds it for a while (a task
 * still on its way out; here a cgroup made inside it): it is removed once
 * that has gone too, never left behind. The board's range of ids, which
 * the keeper holds, is free again only then. */
TEST(BoardCgroupKeeper, RemovesTheCgroupOnceWhatHeldItHasGone)
{
    if (!kxtest::in_own_process())
        return;
    std::string why;
    ASSERT_TRUE(kxtest::own_leases(&why)) << why;
    BoardIds ids;
    ASSERT_TRUE(board_ids_take(ids, why)) << why;
    const long range = static_cast<long>((ids.first - kBoardIdPoolFirst) / kBoardIdCount);
    auto range_free = [range] {
        std::string e;
        const int fd = kx_lease_take("ids", range, e);
        if (fd >= 0)
            close(fd);
        return fd >= 0;
    };
    BoardCgroup cg;
    ASSERT_TRUE(board_cgroup_make(cg, ids.lease_fd, why)) << why;
    ASSERT_FALSE(cg.dirs.empty());
    const std::string held = cg.dirs.front() + "/held";
    ASSERT_EQ(mkdir(held.c_str(), 0755), 0) << strerror(errno);
    auto gone = [&cg] {
        return std::none_of(cg.dirs.begin(), cg.dirs.end(),
                            [](const std::string &d) { return access(d.c_str(), F_OK) == 0; });
    };
    close(cg.keeper_fd); /* the launcher is gone */
    board_ids_release(ids);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(access(cg.dirs.front().c_str(), F_OK), 0) << "held, it stays for now";
    EXPECT_FALSE(range_free()) << "the keeper holds the board's range while the cgroup stays";
    ASSERT_EQ(rmdir(held.c_str()), 0) << strerror(errno);
    EXPECT_TRUE(kxtest::wait_until(gone, std::chrono::seconds(10))) << cg.dirs.front() << " left behind";
    EXPECT_TRUE(kxtest::wait_until(range_free, std::chrono::seconds(10))) << "the range is free once it has gone";
}


/* A keeper killed with its launcher (a whole session's processes killed at
 * once) removes nothing: the next board's start removes the cgroups of
 * launchers that are gone, and only those that no task is in; a launcher
 * still there keeps its own. */
TEST(BoardCgroupKeeper, CgroupsALauncherGoneLeftAreRemovedByTheNextStart)
{
    if (!kxtest::in_own_process())
        return;
    /* a pid no process has (a child's, waited for) and one that a process
     * has (the test's parent) */
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0) << strerror(errno);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    std::string why;
    BoardCgroup first;
    ASSERT_TRUE(board_cgroup_make(first, -1, why)) << why;
    std::vector<std::string> parents;
    for (const std::string &d : first.dirs)
        parents.push_back(d.substr(0, d.rfind('/')));
    close(first.keeper_fd); /* its keeper removes it */
    ASSERT_TRUE(kxtest::wait_until([&] { return access(first.dirs.front().c_str(), F_OK) != 0; },
                                   std::chrono::seconds(10)));
    struct Planted {
        std::string name;
        bool removed;
    };
    const std::vector<Planted> planted = {
        {"kxboard-" + std::to_string(gone), true},
        {"kxboard-" + std::to_string(getppid()), false}, /* its launcher is still there */
        {"kxboard-" + std::to_string(gone) + "x", false}, /* not a launcher's name */
    };
    for (const std::string &parent : parents)
        for (const Planted &p : planted) {
            ASSERT_EQ(mkdir((parent + "/" + p.name).c_str(), 0755), 0) << parent << "/" << p.name << ": "
                                                                        << strerror(errno);
            ASSERT_EQ(mkdir((parent + "/" + p.name + "/processor").c_str(), 0755), 0) << strerror(errno);
        }
    /* one of a launcher gone that a task is still in */
    const pid_t also_gone = fork();
    if (also_gone == 0)
        _exit(0);
    ASSERT_GT(also_gone, 0) << strerror(errno);
    ASSERT_EQ(waitpid(also_gone, nullptr, 0), also_gone);
    const std::string busy = parents.front() + "/kxboard-" + std::to_string(also_gone);
    ASSERT_EQ(mkdir(busy.c_str(), 0755), 0) << strerror(errno);
    const pid_t task = fork();
    if (task == 0) {
        const std::string self = std::to_string(getpid());
        const int fd = open((busy + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || write(fd, self.data(), self.size()) != static_cast<ssize_t>(self.size()))
            _exit(1);
        pause();
        _exit(0);
    }
    ASSERT_GT(task, 0) << strerror(errno);
    ASSERT_TRUE(kxtest::wait_until([&] { return kxtest::read_file(busy + "/cgroup.procs").find(std::to_string(task)) !=
                                                std::string::npos; },
                                   std::chrono::seconds(10)));

    BoardCgroup next;
    const bool made = board_cgroup_make(next, -1, why);
    EXPECT_TRUE(made) << why;
    for (const std::string &parent : parents)
        for (const Planted &p : planted)
            EXPECT_EQ(access((parent + "/" + p.name).c_str(), F_OK) != 0, p.removed) << parent << "/" << p.name;
    EXPECT_EQ(access(busy.c_str(), F_OK), 0) << "a cgroup a task is in is removed by no one but its keeper";

    kill(task, SIGKILL);
    waitpid(task, nullptr, 0);
    EXPECT_TRUE(kxtest::wait_until([&] { return rmdir(busy.c_str()) == 0; }, std::chrono::seconds(10)))
        << strerror(errno);
    for (const std::string &parent : parents)
        for (const Planted &p : planted) {
            rmdir((parent + "/" + p.name + "/processor").c_str());
            rmdir((parent + "/" + p.name).c_str());
        }
    if (made) {
        close(next.keeper_fd);
        EXPECT_TRUE(kxtest::wait_until([&] { return access(next.dirs.front().c_str(), F_OK) != 0; },
                                       std::chrono::seconds(10)));
    }
}


/* A keeper that cannot be started (the launcher's cgroup lets it fork no
 * process for it) is a cgroup refused, with why, and none left behind: a
 * cgroup that no keeper watches would outlive its launcher. */
TEST(BoardCgroupKeeper, OneThatCannotBeStartedLeavesNoCgroup)
{
    /* the test's own cgroup of task bounds, where this host keeps them (a
     * cgroup v1 hierarchy of its own, under this process's cgroup there, or
     * the top of cgroup v2's, where the board's cgroup is made too) */
    std::string v1, v2;
    {
        std::ifstream mounts("/proc/self/mounts");
        std::string dev, at, type, opts, rest;
        while (mounts >> dev >> at >> type >> opts && std::getline(mounts, rest)) {
            if (type == "cgroup" && ("," + opts + ",").find(",pids,") != std::string::npos)
                v1 = at;
            if (type == "cgroup2")
                v2 = at;
        }
    }
    std::string own;
    {
        std::ifstream lines("/proc/self/cgroup");
        for (std::string line; std::getline(lines, line);)
            if (line.find(":pids:") != std::string::npos)
                own = line.substr(line.find(":pids:") + 6);
    }
    const std::string top = v1.empty() ? v2 : v1 + own;
    ASSERT_FALSE(top.empty()) << "this host has no cgroup hierarchy of task bounds";
    if (v1.empty())
        kxtest::write_file(top + "/cgroup.subtree_control", "+pids");
    const std::string test_cg = top + "/kxtest-keeper-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(test_cg.c_str(), 0755), 0) << strerror(errno);
    /* the launcher and one process more: the child that starts the keeper,
     * not the keeper */
    kxtest::write_file(test_cg + "/pids.max", "2");
    const int rc = kxtest::in_child([&] {
        const std::string self = std::to_string(getpid());
        const int fd = open((test_cg + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || write(fd, self.data(), self.size()) != static_cast<ssize_t>(self.size()))
            return 10;
        close(fd);
        BoardCgroup cg;
        std::string why;
        if (board_cgroup_make(cg, -1, why))
            return 1; /* it believes a keeper watches the cgroup */
        if (why.find("keeper") == std::string::npos)
            return 2;
        const std::string board_cg = (v1.empty() ? top : test_cg) + "/kxboard-" + self;
        if (!cg.dirs.empty() || cg.keeper_fd >= 0 || access(board_cg.c_str(), F_OK) == 0)
            return 3; /* the cgroup is left behind */
        return 0;
    });
    EXPECT_EQ(rc, 0) << "1: made with no keeper, 2: no reason, 3: the cgroup left behind, 10: set-up";
    EXPECT_TRUE(kxtest::wait_until([&] { return rmdir(test_cg.c_str()) == 0; }, std::chrono::seconds(10)))
        << test_cg << ": " << strerror(errno) << " (a cgroup left in it?)";
}

namespace {

/* The file of the kernel's setting name (strict_limit, max_ratio) for the
 * writes to the block device rdev. */
std::string bdi_file(dev_t rdev, const char *name)
{
    return "/sys/class/bdi/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)) + "/" + name;
}

/* That setting of the block device at path, "" when it cannot be read. */
std::string bdi_setting(const std::string &device, const char *name)
{
    struct stat st;
    if (stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return "";
    std::string value = kxtest::read_file(bdi_file(st.st_rdev, name));
    while (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

/* A loop device of another user of the host: the file at path attached to
 * the device given when it can be had, else to a free one, with settings of
 * its own; given its defaults back and let go at the end. */
struct OthersDevice {
    UniqueFd file, loop;
    std::string device;
    int refused = 0; /* why the device given could not be had */

    OthersDevice(const std::string &path, const std::string &wanted)
    {
        kxtest::run_command("truncate -s 1M " + path);
        file.reset(open(path.c_str(), O_RDWR | O_CLOEXEC));
        refused = attach(wanted);
        if (refused == 0)
            return;
        UniqueFd control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
        for (int attempt = 0; attempt < 50 && !loop.ok(); attempt++)
            attach("/dev/loop" + std::to_string(ioctl(control.get(), LOOP_CTL_GET_FREE)));
    }
    ~OthersDevice()
    {
        if (loop.ok()) {
            kxtest::write_file(bdi("strict_limit"), "0");
            kxtest::write_file(bdi("max_ratio"), "100");
        }
    }
    /* 0, or the errno of the attach */
    int attach(const std::string &at)
    {
        UniqueFd fd(open(at.c_str(), O_RDWR | O_CLOEXEC));
        loop_config config = {};
        config.fd = static_cast<uint32_t>(file.get());
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (!fd.ok() || ioctl(fd.get(), LOOP_CONFIGURE, &config) != 0)
            return errno;
        loop.reset(fd.release());
        device = at;
        kxtest::write_file(bdi("strict_limit"), "1");
        kxtest::write_file(bdi("max_ratio"), "7");
        return 0;
    }
    std::string bdi(const char *name) const
    {
        struct stat st;
        fstat(loop.get(), &st);
        return bdi_file(st.st_rdev, name);
    }
};

} // namespace

/* The images' loop devices get their defaults back only while they are
 * still the board's, whichever way the board ends: by the launcher's own
 * release of its root, or by the cgroup's keeper once a launcher killed
 * with SIGKILL is gone. Each holds the devices until it has given them
 * back: once the mounts of the images have gone, every device still backs
 * its image with the board's bound, another cannot take its number (the
 * other gets a device of its own, whose settings are left as it set them),
 * and the board's device has its defaults once given back. */
TEST_F(BoardNsRoot, LoopDevicesGetTheirDefaultsBackOnlyWhileTheyAreTheBoards)
{
    const bool bounded = board_image_can_bound_unwritten();
    /* Each of the root's devices (by image) once the mounts have gone:
     * still the image's, held by the test too from here on (in held, one
     * for each). */
    auto expect_still_the_images = [&](const std::vector<std::string> &devices, std::vector<UniqueFd> &held) {
        for (size_t i = 0; i < devices.size(); i++) {
            const std::string &device = devices[i];
            const std::string name = device.substr(device.rfind('/') + 1);
            EXPECT_TRUE(kxtest::wait_until([&] { return !fs::exists("/sys/fs/ext4/" + name); },
                                           std::chrono::seconds(10)))
                << device << ": its file system is still mounted";
            const BoardImageHold hold = board_image_hold(device);
            held[i].reset(hold.fd);
            struct stat image_st;
            ASSERT_EQ(stat(image(board_images(0)[i].file).c_str(), &image_st), 0);
            EXPECT_EQ(hold.image_ino, image_st.st_ino) << device << " no longer backs " << board_images(0)[i].file;
            if (bounded) {
                EXPECT_EQ(bdi_setting(device, "strict_limit"), "1") << device << " keeps the board's bound";
            }
        }
    };
    auto expect_defaults = [&](const std::vector<std::string> &devices) {
        for (const std::string &device : devices) {
            EXPECT_EQ(bdi_setting(device, "strict_limit"), "0") << device;
            EXPECT_EQ(bdi_setting(device, "max_ratio"), "100") << device;
        }
    };

    {
        SCOPED_TRACE("the launcher's own release");
        Taken root;
        std::string err;
        ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
        ASSERT_EQ(root.devices.size(), board_images(0).size());
        const std::vector<std::string> devices = root.devices;
        /* the mounts gone first, as when a take that fails lets go of them */
        umount2(("/proc/self/fd/" + std::to_string(root.system_fd)).c_str(), MNT_DETACH);
        for (int *fd : {&root.system_fd, &root.fd, &root.data_fd}) {
            close(*fd);
            *fd = -1;
        }
        for (int fd : root.lost_found_tops)
            close(fd);
        root.lost_found_tops.clear();
        std::vector<UniqueFd> held(devices.size());
        expect_still_the_images(devices, held);
        OthersDevice other(dir_ + "/other.img", devices.front());
        EXPECT_EQ(other.refused, EBUSY) << devices.front() << " was given to another while it is the board's";
        ASSERT_TRUE(other.loop.ok());
        release(root);
        expect_defaults(devices);
        EXPECT_EQ(bdi_setting(other.device, "strict_limit"), "1") << "another's device";
        EXPECT_EQ(bdi_setting(other.device, "max_ratio"), "7");
    }
    expect_nothing_mounted();

    SCOPED_TRACE("the keeper, its launcher killed with SIGKILL");
    int to_test[2], to_launcher[2];
    ASSERT_EQ(pipe2(to_test, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(to_launcher, O_CLOEXEC), 0);
    const pid_t launcher = fork();
    if (launcher == 0) {
        close(to_test[0]);
        close(to_launcher[1]);
        /* as kxsim: the cgroup and its keeper, the launcher's own mounts,
         * the root taken, its devices handed over; the cgroup held by a
         * cgroup in it, so that the keeper waits until the test lets it go */
        BoardCgroup cg;
        BoardRoot root;
        std::string err;
        if (!board_cgroup_make(cg, -1, err) || mkdir((cg.dirs.front() + "/held").c_str(), 0755) != 0 ||
            !board_ns_private_mounts(err) ||
            !board_ns_take_root(root_, BoardKeep{}, {}, 64ull << 20, kIds, root, err))
            _exit(1);
        for (const std::string &device : root.devices)
            board_cgroup_hand_over(cg, device);
        std::string said = cg.dirs.front() + "\n";
        for (const std::string &device : root.devices)
            said += device + "\n";
        [[maybe_unused]] ssize_t n = write(to_test[1], said.data(), said.size());
        close(to_test[1]);
        char c;
        n = read(to_launcher[0], &c, 1);
        raise(SIGKILL);
        _exit(2);
    }
    close(to_test[1]);
    close(to_launcher[0]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = read(to_test[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<size_t>(n));
    /* the launcher killed with the root taken */
    close(to_launcher[1]);
    int status = 0;
    ASSERT_EQ(waitpid(launcher, &status, 0), launcher);
    close(to_test[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the launcher could not take the root";
    std::istringstream lines(said);
    std::string cgroup;
    std::vector<std::string> devices;
    std::getline(lines, cgroup);
    for (std::string line; std::getline(lines, line);)
        devices.push_back(line);
    ASSERT_EQ(devices.size(), board_images(0).size()) << said;
    std::vector<UniqueFd> held(devices.size());
    expect_still_the_images(devices, held);
    OthersDevice other(dir_ + "/other.img", devices.front());
    EXPECT_EQ(other.refused, EBUSY) << devices.front() << " was given to another while it is the board's";
    ASSERT_TRUE(other.loop.ok());
    /* the board gone, the keeper gives them back */
    ASSERT_EQ(rmdir((cgroup + "/held").c_str()), 0) << strerror(errno);
    EXPECT_TRUE(kxtest::wait_until([&] { return bdi_setting(devices.back(), "strict_limit") == "0"; },
                                   std::chrono::seconds(10)));
    EXPECT_TRUE(kxtest::wait_until([&] { return access(cgroup.c_str(), F_OK) != 0; }, std::chrono::seconds(10)));
    expect_defaults(devices);
    EXPECT_EQ(bdi_setting(other.device, "strict_limit"), "1") << "another's device";
    EXPECT_EQ(bdi_setting(other.device, "max_ratio"), "7");
    held.clear();
    expect_nothing_mounted();
}

/* A cut stops every process of the board's cgroup at once but those it
 * spares: a writer writes no more, a process that forks as fast as it can
 * leaves nothing behind, the spared one runs on. */
TEST(BoardCgroupCut, EveryProcessButTheSparedStopsAtOnce)
{
    kxtest::ScratchDir scratch("board_cgroup_cut");
    BoardCgroup cg;
    std::string why;
    ASSERT_TRUE(board_cgroup_make(cg, -1, why)) << why;
    const std::string written = scratch.path() + "/written";
    /* a process of the cgroup doing what it is given, until killed */
    auto start = [&cg](const std::function<void()> &work) {
        const pid_t pid = fork();
        if (pid == 0) {
            /* the keeper's socket is the test's alone (a launcher's
             * children exec, which closes it): held here, it would keep the
             * keeper from ending what a test that failed midway left */
            close(cg.keeper_fd);
            if (board_cgroup_enter(cg) != 0)
                _exit(2);
            work();
            _exit(0);
        }
        return pid;
    };
    const pid_t spared = start([] { pause(); });
    const pid_t writer = start([&written] {
        const int fd = open(written.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const std::string block(65536, 'w');
        for (;;)
            if (write(fd, block.data(), block.size()) < 0)
                _exit(1);
    });
    const pid_t forker = start([] {
        for (;;) {
            const pid_t child = fork();
            if (child == 0)
                pause();
            if (child < 0)
                usleep(1000);
        }
    });
    ASSERT_TRUE(spared > 0 && writer > 0 && forker > 0);
    /* the forker busy and the writer writing (on a loaded host it may not
     * have opened its file yet when the forker has its twenty) */
    ASSERT_TRUE(kxtest::wait_until(
        [&] {
            struct stat st;
            return board_cgroup_processes(cg).size() > 20 && stat(written.c_str(), &st) == 0 && st.st_size > 0;
        },
        std::chrono::seconds(10)));

    EXPECT_TRUE(board_cgroup_cut(cg, {spared}, why)) << why;
    EXPECT_EQ(board_cgroup_processes(cg), std::vector<pid_t>{spared});
    struct stat at_cut, later;
    ASSERT_EQ(stat(written.c_str(), &at_cut), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(stat(written.c_str(), &later), 0);
    EXPECT_EQ(later.st_size, at_cut.st_size) << "the writer writes no more";
    for (pid_t p : {writer, forker}) {
        int status = 0;
        EXPECT_EQ(waitpid(p, &status, 0), p);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    EXPECT_EQ(waitpid(spared, nullptr, WNOHANG), 0) << "the spared one runs on";

    /* nothing spared: the cgroup is empty */
    EXPECT_TRUE(board_cgroup_cut(cg, {}, why)) << why;
    EXPECT_TRUE(board_cgroup_processes(cg).empty());
    waitpid(spared, nullptr, 0);
    close(cg.keeper_fd);
}

/* The end of the board's processor (a power cut, a reset) ends every
 * process a program of it started, whatever it did to get away: a writer
 * in a new session whose parent has gone, a shell that forks as fast as
 * the board's bound of tasks lets it. What runs outside it in the board's
 * cgroup (here the starter, as the launcher's part is) and the starter's
 * helpers elsewhere run on, and a cut of the whole board still finds the
 * processor's processes. */
TEST(BoardCgroupCut, TheProcessorsEndStopsAllItStartedAndNothingElse)
{
    kxtest::ScratchDir scratch("board_processor_end");
    BoardCgroup cg;
    std::string why;
    ASSERT_TRUE(board_cgroup_make(cg, -1, why)) << why;
    KxProcessorCgroup files;
    ASSERT_TRUE(board_cgroup_processor_files(cg, files, why)) << why;
    kx_processor_take(files);
    const std::string written = scratch.path() + "/written";
    /* the starter, in the board's cgroup as the part is: one program of the
     * processor leaves a writer behind in a session of its own and ends,
     * one forks until the board's bound stops it */
    int started[2];
    ASSERT_EQ(pipe2(started, O_CLOEXEC), 0);
    const pid_t starter = fork();
    if (starter == 0) {
        close(cg.keeper_fd);
        std::string err;
        if (board_cgroup_enter(cg) != 0 ||
            kx_spawn_processor({"/bin/sh", "-c",
                                "setsid sh -c 'while :; do echo written >> " + written +
                                    "; done' </dev/null >/dev/null 2>&1 &"},
                               "", err) < 0 ||
            kx_spawn_processor({"/bin/sh", "-c", "while :; do sleep 600 & done 2>/dev/null"}, "", err) < 0)
            _exit(2);
        [[maybe_unused]] ssize_t n = write(started[1], "s", 1);
        for (;;)
            pause();
    }
    close(started[1]);
    ASSERT_GT(starter, 0);
    char byte = 0;
    ASSERT_EQ(read(started[0], &byte, 1), 1) << "the starter started the processor's programs";
    close(started[0]);
    /* a helper of the test's own, in no cgroup of the board's */
    const pid_t helper = kx_spawn({"/bin/sleep", "600"}, "", why);
    ASSERT_GT(helper, 0) << why;
    ASSERT_TRUE(kxtest::wait_until(
        [&] {
            struct stat st;
            return kx_processor_processes().size() > 20 && stat(written.c_str(), &st) == 0 && st.st_size > 0;
        },
        std::chrono::seconds(30)));
    const std::vector<pid_t> listed = kx_processor_processes();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), starter) + std::count(listed.begin(), listed.end(), helper), 0);

    EXPECT_TRUE(kx_processor_end(10000, why)) << why;
    EXPECT_TRUE(kx_processor_processes().empty());
    struct stat at_end, later;
    ASSERT_EQ(stat(written.c_str(), &at_end), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(stat(written.c_str(), &later), 0);
    EXPECT_EQ(later.st_size, at_end.st_size) << "the writer writes no more";
    EXPECT_EQ(waitpid(starter, nullptr, WNOHANG), 0) << "the starter runs on";
    EXPECT_EQ(kx_wait(helper, 0), -1) << "the helper runs on";
    EXPECT_TRUE(kx_processor_end(1000, why)) << "nothing left to end: " << why;
    kill(starter, SIGKILL);
    waitpid(starter, nullptr, 0);

    /* a cut of the whole board ends the processor's processes with the rest */
    const pid_t again = kx_spawn_processor({"/bin/sleep", "600"}, "", why);
    ASSERT_GT(again, 0) << why;
    ASSERT_TRUE(kxtest::wait_until([&] { return kx_processor_processes().size() == 1; }, std::chrono::seconds(10)));
    EXPECT_TRUE(board_cgroup_cut(cg, {}, why)) << why;
    EXPECT_TRUE(board_cgroup_processes(cg).empty());
    EXPECT_TRUE(kx_processor_processes().empty());
    const int status = kx_wait(again, 5000);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << kx_ended_how(status);
    kx_stop(helper, SIGKILL, 1000);
    kx_processor_take({});
    for (int fd : {files.procs, files.freeze, files.events, files.kill, files.also[0], files.also[1]})
        if (fd >= 0)
            close(fd);
    close(cg.keeper_fd);
    EXPECT_TRUE(kxtest::wait_until([&] { return access(cg.processor.c_str(), F_OK) != 0; }, std::chrono::seconds(10)))
        << "the keeper takes the processor's cgroup away with the board's";
}

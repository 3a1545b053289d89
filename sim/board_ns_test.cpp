/*
 * board_ns_test.cpp - taking a board root on the host side: whatever the
 * last board left in it (links out of the root, FIFOs, folders thousands
 * deep), the launcher's cleaning and preparation write nothing outside it,
 * never wait, keep the card and the flash, and refuse what they cannot do.
 */
#include "board_ns.h"
#include "kx_test.h"
#include "kx/unique_fd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class BoardNsRoot : public ::testing::Test {
  protected:
    kxtest::ScratchDir scratch{"board_ns_test"};
    const std::string &dir_ = scratch.path();
    const std::string root_ = dir_ + "/root";
    const std::string canary_dir_ = dir_ + "/host";          /* stands for the host's folders */
    const std::string canary_ = dir_ + "/host/precious.txt"; /* and for a host file */

    static void SetUpTestSuite()
    {
        /* the launcher's mounts are the test process's own, as they are the
         * launcher's */
        std::string err;
        ASSERT_TRUE(board_ns_private_mounts(err)) << err;
    }
    void SetUp() override { kxtest::write_file(canary_, "the host's own text\n"); }
    void TearDown() override
    {
        BoardRoot none;
        release(none);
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
        return board_ns_take_root(root_, keep, {}, card, root, err);
    }
    void release(BoardRoot &root) { board_ns_release_root(root); }
    /* A board path of a taken root, as the host side sees the board's data. */
    std::string data(const BoardRoot &root, const std::string &board_path) const
    {
        return root.ns + "/board/" + board_path;
    }
};

bool is_real_folder(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

mode_t owner_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

} // namespace

/* Each thing the last board may have planted in its data, where the
 * launcher works next: the cleaning removes it, the files it makes are its
 * own, and the host file or folder it names stays as it was. */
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
        BoardRoot root;
        std::string err;
        ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
        const std::string at = data(root, p.name);
        umount2(at.c_str(), MNT_DETACH); /* the RAM disk on tmp */
        fs::remove_all(at);
        fs::create_directories(fs::path(at).parent_path());
        switch (p.kind) {
        case Plant::LinkToFile: ASSERT_EQ(symlink(canary_.c_str(), at.c_str()), 0); break;
        case Plant::LinkToFolder: ASSERT_EQ(symlink(canary_dir_.c_str(), at.c_str()), 0); break;
        case Plant::Fifo: ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); break;
        }
        release(root);

        ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
        EXPECT_EQ(board_ns_write_file(root, "sim/gps_speeds", "50\n"), 0);
        const int log = board_ns_create_file(root, "sim/ffmpeg.log");
        EXPECT_GE(log, 0);
        if (log >= 0)
            close(log);
        for (const char *folder : {"sim", "tmp", "mnt", "mnt/mmc", "mnt/nand1", "mnt/config"})
            EXPECT_TRUE(is_real_folder(data(root, folder))) << folder;
        EXPECT_EQ(kxtest::read_file(data(root, "sim/gps_speeds")), "50\n");
        /* what the host side made is the board's to change */
        EXPECT_EQ(owner_of(data(root, "sim/gps_speeds")), kBoardHostUid);
        EXPECT_EQ(owner_of(data(root, "sim")), kBoardHostUid);
        release(root);
        expect_host_untouched();
    }
}

/* The namespace's system is the host root's and read-only, with its mount
 * points and the links a root file system has; the board's data and its
 * images belong to the board's root user. */
TEST_F(BoardNsRoot, TheSystemIsTheHostsAndReadOnlyTheDataTheBoards)
{
    BoardRoot root;
    std::string err;
    ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
    for (const char *folder : {"usr", "proc", "dev", "tmp", "etc", "etc/alternatives", "board"})
        EXPECT_TRUE(is_real_folder(root.ns + "/" + folder)) << folder;
    EXPECT_EQ(owner_of(root.ns + "/etc"), 0u);
    EXPECT_EQ(fs::read_symlink(root.ns + "/lib64"), "usr/lib64");
    const int fd = open((root.ns + "/etc/ld.so.preload").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_EQ(fd, -1) << "the system is read-only";
    EXPECT_EQ(errno, EROFS);
    for (const char *image : {"", "mnt", "mnt/nand1", "mnt/config"})
        EXPECT_EQ(owner_of(data(root, image)), kBoardHostUid) << image;
    release(root);
    /* on the host, the root's folder holds the images, nothing of the board's files */
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(root_))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".kxboard-root", "board.img", "card.img", "config.img", "nand1.img",
                                               "ns"}));
}

/* A folder three thousand deep (more than the descriptors a recursive
 * removal holds), with a link out of the root at its bottom and beside it:
 * removed whole, and nothing outside is touched. */
TEST_F(BoardNsRoot, AFolderThousandsDeepIsRemovedWhole)
{
    BoardRoot root;
    std::string err;
    ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
    int fd = open(data(root, "sim").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    release(root);

    ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
    EXPECT_FALSE(fs::exists(data(root, "sim/d")));
    release(root);
    expect_host_untouched();
}

/* The card in its slot and the flash stay from one run to the next, as
 * across a power cut; a fresh start gives an empty card and new flash; the
 * rest of the board's state goes either way. */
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
        BoardRoot root;
        std::string err;
        ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
        kxtest::write_file(data(root, "mnt/.card/fs/normal/20260101_000000_I1.avi"), "RIFF");
        kxtest::write_file(data(root, "sim/card/state"), "inserted 1\n");
        kxtest::write_file(data(root, "mnt/nand1/touch_calibration.txt"), "cal");
        kxtest::write_file(data(root, "mnt/config/data_setup.cfg"), "[BB]\n");
        kxtest::write_file(data(root, "sim/torvan.out"), "the last run's output");
        kxtest::write_file(data(root, "proc/mounts"), "x");
        release(root);

        ASSERT_TRUE(take(c.keep, root, err)) << err;
        EXPECT_EQ(root.kept_card, c.card);
        EXPECT_EQ(root.kept_nand, c.nand);
        EXPECT_EQ(fs::exists(data(root, "mnt/.card/fs/normal/20260101_000000_I1.avi")), c.card);
        EXPECT_EQ(fs::exists(data(root, "sim/card/state")), c.card);
        EXPECT_EQ(fs::exists(data(root, "mnt/nand1/touch_calibration.txt")), c.nand);
        EXPECT_EQ(fs::exists(data(root, "mnt/config/data_setup.cfg")), c.nand);
        EXPECT_FALSE(fs::exists(data(root, "sim/torvan.out")));
        EXPECT_FALSE(fs::exists(data(root, "proc/mounts")));
        release(root);
    }
}

/* The card is a file system of its capacity: a file larger than the card
 * does not fit, whatever the host's disk holds ("No space left"). */
TEST_F(BoardNsRoot, TheCardHoldsNoMoreThanItsCapacity)
{
    BoardRoot root;
    std::string err;
    ASSERT_TRUE(take(BoardKeep{false, false}, root, err, 32ull << 20)) << err;
    fs::create_directories(data(root, "mnt/.card/fs"));
    const std::string big = data(root, "mnt/.card/fs/big");
    const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(1 << 20, 'x');
    int written = 0, saved = 0;
    for (; written < 40; written++)
        if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
            saved = errno;
            break;
        }
    close(fd);
    EXPECT_LT(written, 32) << "a 32 MiB card took more";
    EXPECT_EQ(saved, ENOSPC);
    release(root);
    struct stat st;
    ASSERT_EQ(stat((root_ + "/card.img").c_str(), &st), 0);
    EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, 33ull << 20) << "no more of the host's disk";
}

/* What the launcher refuses, with its reason, before it removes or writes
 * anything: a folder it did not make, a root whose board still runs, and
 * images that are no regular files. */
TEST_F(BoardNsRoot, ARootItMayNotTakeIsRefusedAndLeftAsItIs)
{
    kxtest::write_file(dir_ + "/mine/notes.txt", "precious");
    BoardRoot root;
    std::string err;
    EXPECT_FALSE(board_ns_take_root(dir_ + "/mine", BoardKeep{}, {}, 64ull << 20, root, err));
    EXPECT_NE(err.find("is not a board root made by kxsim"), std::string::npos) << err;
    EXPECT_EQ(kxtest::read_file(dir_ + "/mine/notes.txt"), "precious");

    /* another launcher holds the root */
    ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
    release(root);
    const int other = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(take(BoardKeep{}, root, err));
    EXPECT_NE(err.find("is in use: the board of another kxsim runs on it"), std::string::npos) << err;
    close(other);

    /* an image that is a link to a host file, or a FIFO */
    for (const char *image : {"nand1.img", "card.img"}) {
        SCOPED_TRACE(image);
        const std::string at = root_ + "/" + image;
        fs::remove(at);
        if (std::string(image) == "card.img")
            ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
        else
            ASSERT_EQ(symlink(canary_.c_str(), at.c_str()), 0);
        EXPECT_FALSE(take(BoardKeep{}, root, err));
        EXPECT_NE(err.find("is not a regular file"), std::string::npos) << err;
        fs::remove(at);
    }
    expect_host_untouched();
}

/* A file made with no name before the root was taken (the camera's frames
 * of a video run) takes its name in the root's folder whole, over the last
 * run's: linked where it is on the folder's file system, copied where it
 * is not; no temporary name is left either way. */
TEST_F(BoardNsRoot, AFinishedFileTakesItsNameInTheRootsFolder)
{
    BoardRoot root;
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
        UniqueFd made(open(c.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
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
        EXPECT_FALSE(fs::exists(root_ + "/.camera.yuv.new"));
    }
    release(root);
    expect_host_untouched();
}

/* What the launcher reads back of the board's first program: a process
 * that is the host's root (as the board was before it had a user namespace
 * of its own) is refused, with what it holds. */
TEST(BoardGuestCheck, AProcessThatIsTheHostsRootIsNoBoard)
{
    std::string why;
    EXPECT_FALSE(board_guest_check(getpid(), why));
    EXPECT_NE(why.find("not in the board's user namespace"), std::string::npos) << why;
    EXPECT_FALSE(board_guest_check(1, why)) << "init";
}

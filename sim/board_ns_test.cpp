/*
 * board_ns_test.cpp - taking a board root on the host side: whatever the
 * last board left in it (links out of the root, FIFOs, folders thousands
 * deep), the launcher's cleaning and preparation write nothing outside it,
 * never wait, keep the card and the flash, and refuse what they cannot do.
 */
#include "board_ns.h"
#include "kx_test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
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

    void SetUp() override
    {
        kxtest::write_file(canary_, "the host's own text\n");
        /* a root an earlier run made */
        kxtest::write_file(root_ + "/.kxboard-root", "a board root made by kxsim\n");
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
    bool take(const BoardKeep &keep, BoardRoot &root, std::string &err)
    {
        return board_ns_take_root(root_, keep, {}, root, err);
    }
};

bool is_real_folder(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

/* Each thing the last board may have planted, where the launcher works
 * next: the cleaning removes it, the mount points and files it makes are
 * its own, and the host file or folder it names stays as it was. */
TEST_F(BoardNsRoot, WhatTheLastBoardPlantedLeadsNowhere)
{
    struct Plant {
        const char *what;
        const char *name; /* in the root */
        enum { LinkToFile, LinkToFolder, Fifo } kind;
    };
    const Plant plants[] = {
        {"a board /proc entry the preparation writes, linked to a host file", "proc/mounts", Plant::LinkToFile},
        {"the mount point of the host's /usr, linked to a host folder", "usr", Plant::LinkToFolder},
        {"/dev linked to a host folder (dev/pts would be made in it)", "dev", Plant::LinkToFolder},
        {"the stand-ins' folder linked to a host folder", "sim", Plant::LinkToFolder},
        {"the flash linked to a host folder (kept only as a folder)", "mnt/nand1", Plant::LinkToFolder},
        {"the card's folder linked to a host folder", "sim/card", Plant::LinkToFolder},
        {"the RAM disk's mount point as a FIFO", "tmp", Plant::Fifo},
        {"a FIFO where the video's frames are written", "sim/vi0.yuv", Plant::Fifo},
        {"a link where the user's speeds are written", "sim/gps_speeds", Plant::LinkToFile},
    };
    for (const Plant &p : plants) {
        SCOPED_TRACE(p.what);
        fs::remove_all(root_);
        kxtest::write_file(root_ + "/.kxboard-root", "a board root made by kxsim\n");
        const std::string at = root_ + "/" + p.name;
        fs::create_directories(fs::path(at).parent_path());
        switch (p.kind) {
        case Plant::LinkToFile: ASSERT_EQ(symlink(canary_.c_str(), at.c_str()), 0); break;
        case Plant::LinkToFolder: ASSERT_EQ(symlink(canary_dir_.c_str(), at.c_str()), 0); break;
        case Plant::Fifo: ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); break;
        }
        BoardRoot root;
        std::string err;
        ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
        EXPECT_EQ(board_ns_write_file(root, "sim/gps_speeds", "50\n"), 0);
        const int video = board_ns_create_file(root, "sim/vi0.yuv");
        EXPECT_GE(video, 0);
        if (video >= 0)
            close(video);
        board_ns_release_root(root);
        for (const char *folder : {"usr", "dev", "dev/pts", "proc", "tmp", "sim", "board"})
            EXPECT_TRUE(is_real_folder(root_ + "/" + folder)) << folder;
        EXPECT_EQ(kxtest::read_file(root_ + "/sim/gps_speeds"), "50\n");
        expect_host_untouched();
    }
}

/* A folder three thousand deep (more than the descriptors a recursive
 * removal holds), with a link out of the root at its bottom and beside it:
 * removed whole, and nothing outside is touched. */
TEST_F(BoardNsRoot, AFolderThousandsDeepIsRemovedWhole)
{
    int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

    BoardRoot root;
    std::string err;
    ASSERT_TRUE(take(BoardKeep{}, root, err)) << err;
    board_ns_release_root(root);
    EXPECT_FALSE(fs::exists(root_ + "/d"));
    expect_host_untouched();
}

/* The card in its slot and the flash stay from one run to the next, as
 * across a power cut; a fresh start empties them; the rest goes either way. */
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
        kxtest::write_file(root_ + "/sim/card/fs/normal/20260101_000000_I1.avi", "RIFF");
        kxtest::write_file(root_ + "/sim/card/state", "inserted 1\n");
        kxtest::write_file(root_ + "/mnt/mmc/rec/rectime", "30");
        kxtest::write_file(root_ + "/mnt/nand1/touch_calibration.txt", "cal");
        kxtest::write_file(root_ + "/mnt/config/data_setup.cfg", "[BB]\n");
        kxtest::write_file(root_ + "/sim/torvan.out", "the last run's output");
        kxtest::write_file(root_ + "/proc/mounts", "x");
        BoardRoot root;
        std::string err;
        ASSERT_TRUE(take(c.keep, root, err)) << err;
        EXPECT_EQ(root.kept_card, c.card);
        EXPECT_EQ(root.kept_nand, c.nand);
        board_ns_release_root(root);
        EXPECT_EQ(fs::exists(root_ + "/sim/card/fs/normal/20260101_000000_I1.avi"), c.card);
        EXPECT_EQ(fs::exists(root_ + "/mnt/mmc/rec/rectime"), c.card);
        EXPECT_EQ(fs::exists(root_ + "/mnt/nand1/touch_calibration.txt"), c.nand);
        EXPECT_EQ(fs::exists(root_ + "/mnt/config/data_setup.cfg"), c.nand);
        EXPECT_FALSE(fs::exists(root_ + "/sim/torvan.out"));
        EXPECT_FALSE(fs::exists(root_ + "/proc/mounts"));
    }
}

/* What the launcher refuses, with its reason, before it removes or writes
 * anything: a folder it did not make, and a root whose board still runs. */
TEST_F(BoardNsRoot, ARootItMayNotTakeIsRefusedAndLeftAsItIs)
{
    kxtest::write_file(dir_ + "/mine/notes.txt", "precious");
    BoardRoot root;
    std::string err;
    EXPECT_FALSE(board_ns_take_root(dir_ + "/mine", BoardKeep{}, {}, root, err));
    EXPECT_NE(err.find("is not a board root made by kxsim"), std::string::npos) << err;
    EXPECT_EQ(kxtest::read_file(dir_ + "/mine/notes.txt"), "precious");

    /* another launcher holds the root */
    kxtest::write_file(root_ + "/sim/torvan.out", "the live board's output");
    const int other = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(take(BoardKeep{}, root, err));
    EXPECT_NE(err.find("is in use: the board of another kxsim runs on it"), std::string::npos) << err;
    EXPECT_EQ(kxtest::read_file(root_ + "/sim/torvan.out"), "the live board's output");
    close(other);
    EXPECT_TRUE(take(BoardKeep{}, root, err)) << err;
    board_ns_release_root(root);
}

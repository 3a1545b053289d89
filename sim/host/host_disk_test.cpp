/*
 * host_disk_test.cpp - the room a board keeps on the host's disk, on small
 * file systems of the test's own.
 */
#include "host_disk.h"
#include "kx_test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr uint64_t kMiB = 1ull << 20;

/* A tmpfs of the given size on a folder of the test's, in its own mount
 * namespace: a host disk that can fill. */
class SmallDisk {
  public:
    SmallDisk(const std::string &at, uint64_t mib) : at_(at)
    {
        std::string why;
        ok_ = kxtest::own_mount_namespace(&why) && mkdir(at.c_str(), 0755) == 0 &&
              mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + std::to_string(mib) + "m").c_str()) == 0;
        if (!ok_)
            ADD_FAILURE() << "no small disk at " << at << ": " << why << strerror(errno);
    }
    ~SmallDisk() { umount2(at_.c_str(), MNT_DETACH); }
    bool ok() const { return ok_; }

  private:
    std::string at_;
    bool ok_ = false;
};

/* Writes a file of bytes (or until the disk is full); what was written. */
uint64_t fill(const std::string &path, uint64_t bytes)
{
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    const std::string block(kMiB, 'f');
    uint64_t wrote = 0;
    while (fd.ok() && wrote < bytes) {
        const ssize_t n = write(fd.get(), block.data(), std::min<uint64_t>(block.size(), bytes - wrote));
        if (n <= 0)
            break;
        wrote += static_cast<uint64_t>(n);
    }
    return wrote;
}

} // namespace

TEST(HostDisk, WhatTheBoardHoldsUnwrittenIsReadFromItsCgroup)
{
    struct Case {
        std::string stat;
        uint64_t unwritten;
        const char *why;
    } cases[] = {
        {"cache 1000\nrss 20\ndirty 4096\nwriteback 8192\ntotal_dirty 4096\n", 12288, "cgroup v1"},
        {"cache 0\ndirty 0\nwriteback 0\ntotal_cache 9000\ntotal_dirty 4096\ntotal_writeback 8192\n", 12288,
         "cgroup v1, the processes in the cgroups below"},
        {"anon 10\nfile 900\nfile_dirty 1024\nfile_writeback 2048\nshmem 5\n", 3072, "cgroup v2"},
        {"cache 1000\nrss 20\n", 0, "nothing unwritten"},
        {"", 0, "no cgroup"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(host_disk_unwritten(c.stat), c.unwritten) << c.why;
}

TEST(HostDisk, ThePowerIsCutUnderTheMarginAndMoreSoForWhatTheReserveDoesNotCover)
{
    struct Case {
        uint64_t room, unwritten;
        bool cut, full;
        const char *why;
    } cases[] = {
        {1024 * kMiB, 0, false, false, "room enough"},
        {kHostDiskLowBytes, 4 * kMiB, false, false, "at the margin, little unwritten"},
        {kHostDiskLowBytes - 1, 0, true, false, "under the margin"},
        {kHostDiskLowBytes + 10 * kMiB, kHostDiskReserveBytes + 20 * kMiB, true, false,
         "more unwritten than the reserve covers"},
        {kHostDiskLowBytes + 30 * kMiB, kHostDiskReserveBytes + 20 * kMiB, false, false, "and room for it"},
        {0, 0, true, true, "full"},
        {kHostDiskFullBytes - 1, 0, true, true, "all but full"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(host_disk_short({c.room, c.unwritten}), c.cut) << c.why;
        EXPECT_EQ(host_disk_full({c.room, c.unwritten}), c.full) << c.why;
    }
}

/* A start is refused where the host's disk has less room than a board
 * needs; a reserve an earlier launcher left counts as room. */
TEST(HostDisk, AStartWithoutRoomIsRefusedWithWhy)
{
    kxtest::ScratchDir scratch("host_disk_test");
    const uint64_t need = (kHostDiskReserveBytes + kHostDiskLowBytes) / kMiB;
    struct Case {
        uint64_t disk_mib;
        uint64_t left_reserve_mib; /* a reserve file already in the root */
        bool refused;
        const char *why;
    } cases[] = {
        {need - 8, 0, true, "too small"},
        {need + 16, 0, false, "room enough"},
        {need + 8, 32, false, "a left reserve's room counts"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const std::string at = scratch.path() + "/disk" + std::to_string(n++);
        SmallDisk disk(at, c.disk_mib);
        ASSERT_TRUE(disk.ok());
        const std::string root = at + "/root";
        if (c.left_reserve_mib > 0) {
            ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
            /* without its room, the disk would be too small */
            ASSERT_EQ(fill(root + "/" + kHostDiskOldReserveFile, c.left_reserve_mib * kMiB), c.left_reserve_mib * kMiB);
        }
        std::string why;
        const int rc = host_disk_check(root, 0, why);
        if (c.refused) {
            EXPECT_EQ(rc, -ENOSPC);
            EXPECT_NE(why.find("the host's disk holding " + root + " has "), std::string::npos) << why;
            EXPECT_NE(why.find("needs " + std::to_string(need) + " MiB"), std::string::npos) << why;
        } else {
            EXPECT_EQ(rc, 0) << why;
        }
        struct stat st;
        EXPECT_EQ(c.left_reserve_mib > 0, stat(root.c_str(), &st) == 0) << "the check makes nothing";
    }
}

/* The reserve holds its room while others fill the disk, the look sees the
 * disk short and then full, and freed, its room is there for the images. */
TEST(HostDisk, TheReserveKeepsItsRoomUntilItIsFreed)
{
    kxtest::ScratchDir scratch("host_disk_test");
    const std::string at = scratch.path() + "/disk";
    const uint64_t size_mib = 200;
    SmallDisk small(at, size_mib);
    ASSERT_TRUE(small.ok());
    UniqueFd dir(open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    HostDisk disk;
    std::string why;
    ASSERT_TRUE(host_disk_reserve(disk, dir.get(), "", why)) << why;
    HostDiskLook look;
    ASSERT_TRUE(host_disk_look(disk, look));
    EXPECT_EQ(look.room, size_mib * kMiB - kHostDiskReserveBytes);
    EXPECT_FALSE(host_disk_short(look));

    /* another writer leaves less than the margin */
    fill(at + "/filler", look.room - kHostDiskLowBytes / 2);
    ASSERT_TRUE(host_disk_look(disk, look));
    EXPECT_TRUE(host_disk_short(look));
    EXPECT_FALSE(host_disk_full(look));
    /* and writes on until "No space left": the reserve's room stays */
    fill(at + "/filler", size_mib * kMiB);
    ASSERT_TRUE(host_disk_look(disk, look));
    EXPECT_TRUE(host_disk_full(look));

    host_disk_free_reserve(disk);
    ASSERT_TRUE(host_disk_look(disk, look));
    EXPECT_EQ(look.room, kHostDiskReserveBytes);
    EXPECT_EQ(fill(at + "/image", kHostDiskReserveBytes), kHostDiskReserveBytes) << "its room is there";
}

/* The reserve has no name: a launcher that ends however it ends (killed
 * here with its reserve made) leaves nothing of it, and its room is back. */
TEST(HostDisk, TheReserveGoesWithItsLauncher)
{
    kxtest::ScratchDir scratch("host_disk_test");
    const std::string at = scratch.path() + "/disk";
    SmallDisk small(at, 200);
    ASSERT_TRUE(small.ok());
    UniqueFd dir(open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct statvfs before;
    ASSERT_EQ(fstatvfs(dir.get(), &before), 0);
    const int rc = kxtest::in_child([&] {
        HostDisk disk;
        std::string why;
        if (!host_disk_reserve(disk, dir.get(), "", why))
            return 2;
        raise(SIGKILL);
        return 0;
    });
    EXPECT_EQ(rc, 100) << "killed";
    EXPECT_EQ(kxtest::run_command("ls -A '" + at + "' | wc -l | grep -qx 0"), 0) << "nothing named in the folder";
    struct statvfs after;
    ASSERT_EQ(fstatvfs(dir.get(), &after), 0);
    EXPECT_EQ(after.f_bavail, before.f_bavail) << "its room is back";
}

/* Whether an image wrote back whole is known, not assumed: one whose loop
 * device met a full host disk is told, one that fitted is not. */
TEST(HostDisk, AnImageWhoseWriteBackFailedIsTold)
{
    KX_REQUIRE_TOOL("mkfs.ext4");
    kxtest::ScratchDir scratch("host_disk_test");
    const std::string at = scratch.path() + "/disk", on = scratch.path() + "/image";
    constexpr uint64_t kHostMiB = 48, kFitsMiB = 16; /* the host's disk, what fits in it */
    SmallDisk small(at, kHostMiB);
    ASSERT_TRUE(small.ok());
    ASSERT_EQ(kxtest::run_command("truncate -s 256M '" + at + "/card.img' && mkfs.ext4 -q -E "
                                  "lazy_itable_init=1,lazy_journal_init=1,nodiscard '" + at + "/card.img' && mkdir '" +
                                  on + "' && mount -o loop '" + at + "/card.img' '" + on + "'"),
              0);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{on};
    UniqueFd image(open(on.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(image.ok());
    HostDisk disk;
    host_disk_watch_images(disk, {{image.get(), "card.img (the SD card)"}});

    /* what fits in the host's disk is written back whole */
    EXPECT_EQ(fill(on + "/fits", kFitsMiB * kMiB), kFitsMiB * kMiB);
    EXPECT_TRUE(host_disk_images_failed(disk).empty());
    /* what does not is lost, and said: the image's own file system took
     * it (it has room), the host's disk under it could not. On a loaded
     * host the write-back may fail while the writes still go on, and the
     * image's file system then refuses the rest: what matters is that more
     * went in than the host's disk had room for */
    EXPECT_GT(fill(on + "/too-much", 64 * kMiB), (kHostMiB - kFitsMiB) * kMiB);
    const std::vector<std::string> failed = host_disk_images_failed(disk);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.front(), "card.img (the SD card)");
}

/* An image whose folder could not be opened for the watch (no descriptor)
 * is never said to have written back whole: whether it did is not known.
 * One that is watched and wrote back is not named. */
TEST(HostDisk, AnImageThatCouldNotBeWatchedIsNeverSaidWhole)
{
    kxtest::ScratchDir scratch("host_disk_test");
    UniqueFd folder(open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.ok());
    HostDisk disk;
    host_disk_watch_images(disk, {{folder.get(), "board.img (the board's state)"},
                                  {-1, "nand1.img (the flash's /mnt/nand1)"}});
    EXPECT_EQ(host_disk_images_failed(disk), std::vector<std::string>{"nand1.img (the flash's /mnt/nand1)"});
}

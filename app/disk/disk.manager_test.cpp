/*
 * disk.manager_test.cpp - the disk manager: device discovery, the card
 * check, mount, and the disk status through insert, mount, eject and a
 * record failure (the last two on a running torvan).
 */
#include "disk.manager.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "kx/ipc_keys.h"
#include "kx_board.h"
#include "kx_card.h"
#include "kx_test.h"
#include "kx_torvan.h"
#include "process.h"
#include "system.msg.h"

#include <csignal>
#include <filesystem>
#include <map>
#include <sys/wait.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

/* The disk manager in this process, with the command server beside it. */
class DiskTest : public kxtest::BoardTest {
  protected:
    // Only the command server and the message bus are started. Tests that need the manager's
    // thread call init_disk_manager themselves; the others call the discovery, mount and check
    // functions directly, with disk_manager still null.
    void SetUp() override
    {
        std::string err;
        cmdserver_ = kx_spawn({"cmdserver"}, board.path("/sim/cmdserver.out"), err);
        ASSERT_GT(cmdserver_, 0) << err;
        SysMsgOpen();
    }
    void TearDown() override
    {
        // The manager's thread receives from the bus and sends its umount to the command server,
        // so it is joined before either of them goes. Without a manager the call returns 0 and
        // does nothing.
        deinit_disk_manager();
        if (cmdserver_ > 0)
            kx_stop(cmdserver_, SIGTERM, 2000);
        SysMsgClose();
    }
    // Writes the two heading lines ahead of the given rows, in the layout of /proc/partitions,
    // which the reader skips.
    void set_partitions(const std::string &lines)
    {
        kxtest::write_file(board.path("/proc/partitions"),
                           "major minor  #blocks  name\n\n" + lines);
    }
    bool card_mounted()
    {
        return kxtest::read_file(board.path("/proc/mounts")).find("/dev/mmcblk0p1 /mnt/mmc") !=
               std::string::npos;
    }
    std::string commands() { return kxtest::read_file(board.path("/sim/cmdserver.log")); }

    pid_t cmdserver_ = -1;
};

} // namespace

TEST_F(DiskTest, CardNameAndDeviceFromThePartitionTable)
{
    struct Case {
        const char *partitions;
        const char *sd_name;
        const char *device;
        int detected;
    };
    // In the last case mmcblk1, mmcblk1p1 and mmcblk1p22 all qualify, but only the first two are
    // kept and the longer of those is mmcblk1p1. An empty table yields the bare "/dev/mmcblk",
    // which no partition is called, so detection gives 0. The device falls back to /dev/mmcblk0p1
    // in each case, even where that partition is not listed.
    const Case cases[] = {
        {"", "/dev/mmcblk", "/dev/mmcblk0p1", 0},
        {" 179 0 7761920 mmcblk0\n 179 1 7757824 mmcblk0p1\n", "mmcblk0p1", "/dev/mmcblk0p1", 1},
        {" 179 0 7761920 mmcblk0\n", "mmcblk0", "/dev/mmcblk0p1", 1},
        {" 8 0 100 sda\n 179 0 1 mmcblk1\n 179 1 1 mmcblk1p1\n 179 2 1 mmcblk1p22\n",
         "mmcblk1p1", "/dev/mmcblk0p1", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.partitions);
        set_partitions(c.partitions);
        char name[DISK_NAME_MAX];
        ASSERT_EQ(DiskManagerScanSdName(name), 0);
        EXPECT_STREQ(name, c.sd_name) << "at most two names are kept, the longer wins";
        EXPECT_EQ(disk_detection(name), c.detected);
        char device[DISK_NAME_MAX];
        ASSERT_EQ(DiskManagerFindDevice(device), 0);
        EXPECT_STREQ(device, c.device);
    }
}

TEST_F(DiskTest, TheCardIsItsExactPartitionName)
{
    struct Case {
        const char *partitions;
        int detected;       /* of "mmcblk0p1" */
        const char *device; /* found for "mmcblk0p1" */
        int size_gb;
    };
    // Sizes are in KiB and rounded down: 7757824 / 1048576 is about 7.4, so 7 GB. Where only
    // mmcblk0p10 is listed the size must be 0 and not the 31 of that partition. The third and
    // fourth cases hold the same two rows in both orders, so a match that stops at the first
    // similar name fails one of them.
    const Case cases[] = {
        {" 179 0 7761920 mmcblk0\n 179 1 7757824 mmcblk0p1\n", 1, "/dev/mmcblk0p1", 7},
        {" 179 0 33554432 mmcblk0\n 179 10 33550336 mmcblk0p10\n", 0, "/dev/mmcblk0p1", 0},
        {" 179 1 7757824 mmcblk0p1\n 179 10 33550336 mmcblk0p10\n", 1, "/dev/mmcblk0p1", 7},
        {" 179 10 33550336 mmcblk0p10\n 179 1 7757824 mmcblk0p1\n", 1, "/dev/mmcblk0p1", 7},
        {" 8 0 33554432 xmmcblk0p1\n", 0, "/dev/mmcblk0p1", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.partitions);
        set_partitions(c.partitions);
        EXPECT_EQ(disk_detection("mmcblk0p1"), c.detected);
        // DiskManagerGetSdSizeGB takes no name, so the card under test is set through the global
        // that the manager's thread normally fills by scanning.
        snprintf(g_SDCARD_DEV_NAME, sizeof(g_SDCARD_DEV_NAME), "%s", "mmcblk0p1");
        char device[DISK_NAME_MAX];
        ASSERT_EQ(DiskManagerFindDevice(device), 0);
        EXPECT_STREQ(device, c.device) << "never the longer name that begins with it";
        EXPECT_EQ(DiskManagerGetSdSizeGB(), c.size_gb);
    }
}

TEST_F(DiskTest, MountTableQueriesMatchByPrefix)
{
    kxtest::write_file(board.path("/proc/mounts"),
                       "/dev/root / ext4 rw 0 0\n/dev/mmcblk0p1 /mnt/mmc vfat rw 0 0\n");
    EXPECT_EQ(DiskManagerIsMountedDir("/mnt/mmc"), 1);
    EXPECT_EQ(DiskManagerIsMountedDir("/mnt/nand1"), 0);
    // The whole-disk name matches because /dev/mmcblk0 is a prefix of the mounted /dev/mmcblk0p1.
    EXPECT_EQ(DiskManagerIsMountedDevice("/dev/mmcblk0"), 1);
    EXPECT_EQ(DiskManagerIsMountedDevice("/dev/sda"), 0);
    // Without a mount table the answer is "not mounted", not an error.
    fs::remove(board.path("/proc/mounts"));
    EXPECT_EQ(DiskManagerIsMountedDir("/mnt/mmc"), 0);
}

TEST_F(DiskTest, MountTriesOnlyTheKindsFileSystemAndMakesTheMountPoint)
{
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    // The mount point is deleted so that the successful mount below has to create it.
    fs::remove_all(board.path("/mnt/mmc"));
    // The last argument selects the file system to try: 2 fails on this card and 3, the value
    // DiskManagerInsertProc passes, mounts it. The result is 1 for success and 0 for failure,
    // unlike the 0 for success of the kx_ calls.
    EXPECT_EQ(mount_disk(KX_CARD_DEVICE, "/mnt/mmc", 0, 2), 0) << "ext2 only: the card is FAT";
    EXPECT_FALSE(card_mounted());
    EXPECT_EQ(mount_disk(KX_CARD_DEVICE, "/mnt/mmc", 0, 3), 1);
    EXPECT_TRUE(card_mounted());
    EXPECT_NE(kxtest::read_file(board.path("/proc/mounts")).find("uid=99,gid=99"),
              std::string::npos);
    EXPECT_EQ(mount_disk(KX_CARD_DEVICE, "/mnt/mmc", 0, 3), 1) << "already mounted";
}

TEST_F(DiskTest, CardCheckResults)
{
    struct Case {
        uint64_t capacity;
        uint32_t cluster;
        bool need_format_marker;
        int status;
        bool mounted_after;
        const char *why;
    };
    const Case cases[] = {
        {512ULL << 20, 16384, false, DISK_TOO_SMALL, false, "under 1 GiB rounds to 0"},
        {4ULL << 30, 32768, false, DISK_CHECKED, true, "4 GiB with 32 KiB clusters"},
        {8ULL << 30, 32768, false, DISK_NEED_FORMAT, false, "8 GiB needs 64 KiB clusters"},
        {8ULL << 30, 65536, false, DISK_CHECKED, true, "8 GiB with 64 KiB clusters"},
        {8ULL << 30, 65536, true, DISK_DAMAGED, false, "marked for format"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // A case that ends in DISK_CHECKED leaves its card mounted. It is unmounted before the
        // next insert, so mounted_after reports what this case's check did.
        if (kx_card_is_mounted()) {
            ASSERT_EQ(kx_umount2("/mnt/mmc", 0), 0);
        }
        fs::remove(board.path("/mnt/mmc/need_format"));
        // The marker is put in the mount point's folder while no card is mounted there. This card
        // has the right clusters for its size, so only the marker can turn the result into
        // DISK_DAMAGED.
        if (c.need_format_marker)
            kxtest::write_file(board.path("/mnt/mmc/need_format"), "");
        ASSERT_EQ(kx_card_insert(c.capacity, c.cluster), 0);
        // DiskCheckIntegrity has no parameters and works on the card named by the globals, so both
        // are filled first, in the order the manager uses: the scan for the partition name, then
        // the device path.
        DiskManagerScanSdName(g_SDCARD_DEV_NAME);
        DiskManagerFindDevice(DEVICE_NAME_SD);
        EXPECT_EQ(DiskCheckIntegrity(), c.status);
        EXPECT_EQ(kx_card_is_mounted(), c.mounted_after ? 1 : 0);
        if (c.status == DISK_CHECKED) {
            EXPECT_TRUE(fs::exists(board.path("/mnt/mmc/system_run")));
        }
    }
    ASSERT_EQ(kx_card_eject(), 0);
    EXPECT_EQ(DiskCheckIntegrity(), NO_DISK);
}

TEST_F(DiskTest, CardPresentAtStartIsCheckedMountedAndReady)
{
    // No record has been allocated yet, so the query answers with the value that is never stored
    // in one.
    EXPECT_EQ(DiskManagerGetStatus(), DISK_NO_MANAGER);
    EXPECT_EQ(DiskManagerIsReady(), 0);
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    // init_disk_manager runs the insert procedure before it creates the thread, so the final
    // status is in place when it returns and no wait is needed. Zero for capacity and cluster size
    // gives a card that passes the check.
    ASSERT_EQ(init_disk_manager(), 1);
    EXPECT_EQ(DiskManagerGetStatus(), DISK_READY);
    EXPECT_EQ(DiskManagerIsReady(), 1);
    EXPECT_TRUE(card_mounted());
    EXPECT_TRUE(fs::exists(board.path("/mnt/mmc/system_run")));
    EXPECT_STREQ(DEVICE_NAME_SD, "/dev/mmcblk0p1");
    EXPECT_EQ(DiskRemoveSystemRunProc(), 1);
    EXPECT_FALSE(fs::exists(board.path("/mnt/mmc/system_run")));
}

TEST_F(DiskTest, NoCardAtStartLeavesStatusNoDisk)
{
    ASSERT_EQ(init_disk_manager(), 1);
    EXPECT_EQ(DiskManagerGetStatus(), NO_DISK);
    EXPECT_EQ(DiskManagerIsReady(), 0);
    EXPECT_FALSE(card_mounted());
    // The mark is stored without looking for a card. The thread treats any status but NO_DISK
    // without a card as an ejection and sets NO_DISK again within a cycle of 500 ms, so the status
    // has to be read right after the call.
    DiskManagerSetDiskFull();
    EXPECT_EQ(DiskManagerGetStatus(), DISK_TOO_SMALL);
}

TEST_F(DiskTest, CardPulledOutIsNoticedAndUnmounted)
{
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    ASSERT_EQ(init_disk_manager(), 1);
    ASSERT_EQ(DiskManagerGetStatus(), DISK_READY);
    ASSERT_EQ(kx_card_eject(), 0);
    // The thread looks for a pulled card before it asks whether the power loop runs, so this works
    // without a whole torvan. The status changes first and the umount follows about a second
    // later, hence the separate and longer wait for the mount.
    EXPECT_TRUE(kxtest::wait_until([] { return DiskManagerGetStatus() == NO_DISK; }, 3s));
    EXPECT_TRUE(kxtest::wait_until([this] { return !card_mounted(); }, 5s))
        << "the manager unmounts a card that is gone";
    EXPECT_TRUE(kxtest::wait_until(
        [this] { return commands().find("umount /mnt/mmc") != std::string::npos; }, 5s));
}

namespace {

/* A whole torvan: the disk manager's thread acts on inserts and bus
 * messages only once the power loop runs. */
class DiskOnBoardTest : public kxtest::BoardTest {
  protected:
    // Only the services start here. Each test starts torvan itself, so it can put the card in
    // before start-up or after it.
    void SetUp() override
    {
        std::string err;
        ASSERT_TRUE(b_.start_services(err)) << err;
    }
    bool start_torvan() { return b_.start_torvan(); }
    bool post_disk(int id) { return b_.post(MSG_TYPE_DISK, id); }
    bool card_mounted()
    {
        return kxtest::read_file(board.path("/proc/mounts")).find("/dev/mmcblk0p1 /mnt/mmc") !=
               std::string::npos;
    }
    std::string commands() { return kxtest::read_file(board.path("/sim/cmdserver.log")); }

    kxtest::TorvanBoard b_{board};
};

} // namespace

TEST_F(DiskOnBoardTest, InsertMountEjectAndRecordFailure)
{
    // Torvan starts without a card, so the later card goes through insert_proc on the manager's
    // thread and not through the insert step of init_disk_manager.
    ASSERT_TRUE(start_torvan()) << "power loop not reached";
    EXPECT_FALSE(card_mounted());

    /* a card put in later: checked, fsck'ed once more, mounted read-write */
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    ASSERT_TRUE(kxtest::wait_until([this] { return card_mounted(); }, kxtest::kBoardBound));
    ASSERT_TRUE(kxtest::wait_until(
        [this] { return commands().find("mount -o remount /mnt/mmc -w") != std::string::npos; },
        kxtest::kBoardBound));
    // insert_proc runs fsck and restarts the file manager before it sends the remount, so once the
    // remount is in the log, this line and the folder below need no wait of their own.
    EXPECT_NE(commands().find("fsck.fat -v -a -w /dev/mmcblk0p1"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(board.path("/mnt/mmc/normal"))) << "the file manager started";

    /* a recording write failure marks the card damaged: it asks for a format */
    ASSERT_TRUE(post_disk(MSG_DISK_RECORD_FAIL));
    // The failure only counts while the status is DISK_READY and the card is present. It sets
    // DISK_DAMAGED; the marker is made by the reminder step of the next cycle, since reminders
    // come before messages within one cycle.
    EXPECT_TRUE(kxtest::wait_until(
        [this] { return fs::exists(board.path("/mnt/mmc/need_format")); }, kxtest::kBoardBound));

    /* pulled out: unmounted */
    ASSERT_EQ(kx_card_eject(), 0);
    EXPECT_TRUE(kxtest::wait_until([this] { return !card_mounted(); }, kxtest::kBoardBound));
}

namespace {

/* Name and size of each recording in a card folder. */
std::map<std::string, uintmax_t> recordings(const std::string &folder)
{
    // A folder that does not exist gives an empty map, because the iterator reports through ec
    // instead of throwing. The callers can therefore poll before the recorder has made the folder.
    std::map<std::string, uintmax_t> files;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec))
        files[e.path().filename()] = e.file_size(ec);
    return files;
}

/* A .tmp recording of more than its header in the folder, or "". */
std::string growing_recording(const std::string &folder)
{
    for (const auto &[name, size] : recordings(folder))
        if (name.ends_with(".tmp") && size > 64 * 1024)
            return name;
    return "";
}

} // namespace

TEST_F(DiskOnBoardTest, CardPulledOutWhileRecordingThenANewCardIsRecordedOn)
{
    // The card is in before torvan starts, so recording begins through start-up. The second card
    // further down takes the insert path.
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    ASSERT_TRUE(start_torvan()) << "power loop not reached";
    const std::string on_card = board.path("/mnt/mmc/normal");
    /* the start message that follows the ready message closes the first
     * file and opens another: the card goes while that one grows */
    ASSERT_TRUE(kxtest::wait_until(
        [this] {
            return kxtest::read_file(board.path("/sim/logdaemon.log")).find("MSG_RECORD_START! status") !=
                   std::string::npos;
        },
        kxtest::kBoardBound))
        << "recording never started";
    std::string first;
    ASSERT_TRUE(kxtest::wait_until([&] { return !(first = growing_recording(on_card)).empty(); },
                                   kxtest::kBoardBound))
        << "no recording";

    /* pulled out: the recordings stay behind on the card, and nothing
     * reaches them any more once the manager has seen the card go */
    ASSERT_EQ(kx_card_eject(), 0);
    char folder[512];
    // The folder that stands for the card can still be read after the ejection, which lets the
    // test look at files no longer reachable through /mnt/mmc.
    ASSERT_EQ(kx_card_folder_r(folder, sizeof(folder)), 0);
    const std::string old_folder = std::string(folder) + "/normal";
    // eject_proc posts the recorder's stop, sleeps a second and only then unmounts. Taking the
    // list after the unmount gives the writers that time to let go of their files.
    ASSERT_TRUE(kxtest::wait_until([this] { return !card_mounted(); }, kxtest::kBoardBound));
    const std::map<std::string, uintmax_t> left = recordings(old_folder);
    uintmax_t bytes = 0;
    for (const auto &[name, size] : left)
        bytes += size;
    EXPECT_GT(bytes, 64u * 1024) << "the recording stays on the card";
    // A writer still holding a file would make it grow in these two seconds. Comparing the whole
    // map catches a changed size as well as a new, renamed or deleted file.
    sleep(2);
    EXPECT_EQ(recordings(old_folder), left) << "written to a card that is out";

    /* another card: the old one's files are not on it */
    fs::remove_all(folder);
    // The old folder is removed first because growing_recording accepts any .tmp file above 64
    // KiB: a leftover would pass for a recording on the new card.
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    std::string second;
    ASSERT_TRUE(kxtest::wait_until([&] { return !(second = growing_recording(on_card)).empty(); },
                                   kxtest::kBoardBound))
        << "nothing recorded on the new card";
    // Failure messages from the old card may still be on the bus. insert_proc drops them before
    // the status becomes DISK_READY; otherwise one of them would mark the new card damaged and
    // bring the marker.
    EXPECT_FALSE(fs::exists(board.path("/mnt/mmc/need_format")))
        << "failures on the old card marked the new one";
    /* a write, a header rewrite or the close failed on the card that went:
     * the line reaches the log daemon's file once it runs again */
    EXPECT_TRUE(kxtest::wait_until(
        [this] {
            // The log daemon is stopped at the ejection and started again near the end of
            // insert_proc, so the line can arrive late. Which step fails depends on the moment the
            // card went, so either message is enough.
            std::string log = kxtest::read_file(board.path("/sim/logdaemon.log"));
            return log.find("Fail! data write") != std::string::npos ||
                   log.find("Fail! AVI_close") != std::string::npos;
        },
        30s))
        << "the recorder reported no failure of the card that went";
}

/* ---- the card check: fsck, the IO test, fsck's leftovers, markers -------------------- */

namespace {

// The search goes on one character after each hit, so overlapping hits count as well; the command
// line counted below cannot overlap itself.
int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

} // namespace

TEST_F(DiskTest, CardCheckRunsFsckAfterAFailedPassAndJudgesItByTheMount)
{
    struct Case {
        int fs;
        bool readonly;
        const char *fsck; /* what fsck.fat reports */
        int status;
        bool mounted;
        int fsck_runs;
        const char *why;
    };
    // A pass that succeeds runs no fsck, so the first case expects 0 although fsck would report
    // the card unrepairable. The "clean" case shows the opposite: a good report does not save a
    // card that still fails to mount. The read-only card does mount, so it stays mounted while
    // being judged damaged.
    const Case cases[] = {
        {KX_CARD_FS_OK, false, "unrepairable", DISK_CHECKED, true, 0, "a card that mounts needs no fsck"},
        {KX_CARD_FS_DAMAGED, false, "repaired", DISK_CHECKED, true, 1, "fsck repairs it"},
        {KX_CARD_FS_DAMAGED, false, "unrepairable", DISK_DAMAGED, false, 1, "fsck cannot repair it"},
        {KX_CARD_FS_DAMAGED, false, "clean", DISK_DAMAGED, false, 1,
         "fsck finds nothing, it still does not mount"},
        {KX_CARD_FS_OK, true, "clean", DISK_DAMAGED, true, 2,
         "read-only: found at the first pass, fsck'ed at the next two, still read-only"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        if (kx_card_is_mounted()) {
            ASSERT_EQ(kx_umount2("/mnt/mmc", 0), 0);
        }
        // 4 GiB with 32 KiB clusters passes the size and cluster rules, so only the file system
        // state, the read-only switch and fsck's report decide the result.
        ASSERT_EQ(kx_card_insert(4ULL << 30, 32768), 0);
        ASSERT_EQ(kx_card_set_fs_state(c.fs), 0);
        ASSERT_EQ(kx_card_set_readonly(c.readonly), 0);
        kxtest::write_file(board.path("/sim/fsck.ctl"), std::string(c.fsck) + "\n");
        DiskManagerScanSdName(g_SDCARD_DEV_NAME);
        DiskManagerFindDevice(DEVICE_NAME_SD);
        // The command log grows over all cases, so each one counts only the runs added since this
        // point.
        int before = count_of(commands(), "fsck.fat -v -a -w /dev/mmcblk0p1");
        EXPECT_EQ(DiskCheckIntegrity(), c.status);
        EXPECT_EQ(kx_card_is_mounted(), c.mounted ? 1 : 0);
        EXPECT_EQ(count_of(commands(), "fsck.fat -v -a -w /dev/mmcblk0p1") - before, c.fsck_runs);
        if (c.status == DISK_CHECKED) {
            EXPECT_FALSE(fs::exists(board.path("/mnt/mmc/FSCK0000.REC")))
                << "what fsck left at the top is removed";
            EXPECT_TRUE(fs::exists(board.path("/mnt/mmc/system_run")));
        }
    }
    EXPECT_TRUE(fs::exists(board.path("/mnt/config/system_run"))) << "left on NAND before fsck";
    EXPECT_NE(kxtest::read_file(board.path("/sim/fsck.fat.log")).find("=> unrepairable"),
              std::string::npos);
}

TEST_F(DiskTest, IoTestAndFsckLeftoversAtTheTopOfTheCard)
{
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    ASSERT_EQ(kx_mount(KX_CARD_DEVICE, "/mnt/mmc", "vfat", 0, nullptr), 0);
    EXPECT_EQ(checkDiskDir("/mnt/mmc/DIT/GPS"), 0) << "a folder that is not there passes";
    EXPECT_EQ(checkDiskDir("/mnt/mmc"), 0);
    EXPECT_FALSE(fs::exists(board.path("/mnt/mmc/disk_check_dummy.bin"))) << "the probe is removed";
    // A folder with the probe's own name stands in the way, so the probe file cannot be created
    // there.
    fs::create_directories(board.path("/mnt/mmc/log/disk_check_dummy.bin"));
    EXPECT_EQ(checkDiskDir("/mnt/mmc/log"), -3) << "the probe cannot be made";
    EXPECT_EQ(checkDiskDir(nullptr), -1);

    struct Case {
        const char *name;
        bool removed;
    } cases[] = {
        {"FSCK0001.REC", true}, {"fsck0002.rec", true}, {"FSCK0003.XYZ", true},
        {"FSCK01.REC", false},  {"FSCK0004.RE", false}, {"XFSCK0005.REC", false},
    };
    for (const Case &c : cases)
        kxtest::write_file(board.path(std::string("/mnt/mmc/") + c.name), "chain");
    // The result is 0 minus the failures, so 0 means that no file resisted; names that do not
    // match are not counted.
    EXPECT_EQ(DeleteFsckResultFile(), 0);
    for (const Case &c : cases)
        EXPECT_EQ(fs::exists(board.path(std::string("/mnt/mmc/") + c.name)), !c.removed) << c.name;
}

TEST_F(DiskTest, NeedFormatMarkerIsMadeOncePerRunAndSystemRunGoesAtShutdown)
{
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    DiskManagerScanSdName(g_SDCARD_DEV_NAME);
    DiskManagerFindDevice(DEVICE_NAME_SD);
    EXPECT_EQ(DiskIsNeedFormat(), 0);
    // This has to be the first request in the process, since later ones make no marker. Both calls
    // return 0, so only DiskIsNeedFormat tells a request that worked from one that was ignored.
    ASSERT_EQ(makeNeedFormat(), 0);
    EXPECT_EQ(DiskIsNeedFormat(), 1);
    EXPECT_EQ(DiskCheckIntegrity(), DISK_DAMAGED) << "the marker stops every check";
    ASSERT_EQ(removeNeedFormat(), 0);
    ASSERT_EQ(makeNeedFormat(), 0);
    EXPECT_EQ(DiskIsNeedFormat(), 0) << "a second request in one run does nothing";

    // With the marker gone the same card passes, and the check leaves system_run on it, which the
    // next lines find and remove.
    EXPECT_EQ(DiskCheckIntegrity(), DISK_CHECKED);
    EXPECT_EQ(DiskIsSystemRun(), 1);
    EXPECT_EQ(DiskRemoveSystemRunProc(), 1);
    EXPECT_EQ(DiskIsSystemRun(), 0);
}

TEST_F(DiskTest, LogDaemonIsStoppedAndStartedAroundCardWorkByItsOwnPid)
{
    std::string err;
    // Spawned directly, because start_logdaemon does nothing until stop_logdaemon has stopped a
    // daemon.
    pid_t first = kx_spawn({"logdaemon"}, board.path("/sim/logdaemon.out"), err);
    ASSERT_GT(first, 0) << err;
    // The daemon writes its pid file some time after the spawn returns; the comparisons below need
    // the file to hold this pid.
    ASSERT_TRUE(kxtest::wait_until(
        [&] { return kxtest::read_file(board.path("/sim/logdaemon.pid")) ==
                     std::to_string(first) + "\n"; }));

    start_logdaemon();
    // Nothing should happen here, so there is no event to wait for. The pause gives a wrongly
    // started second daemon time to overwrite the pid file.
    usleep(300 * 1000);
    EXPECT_EQ(kxtest::read_file(board.path("/sim/logdaemon.pid")), std::to_string(first) + "\n")
        << "no start without an earlier stop";

    stop_logdaemon();
    EXPECT_EQ(kxtest::read_file(board.path("/tmp/logdaemon_pid")), std::to_string(first) + "\n")
        << "found by the process list";
    // The daemon is a child of this process, so its exit status can be collected here. WIFEXITED
    // is false for a process killed by a signal, so the check requires a regular exit.
    int status = kx_wait(first, 5000);
    ASSERT_NE(status, -1) << "the daemon ended";
    EXPECT_TRUE(WIFEXITED(status)) << "it ended on its own, flushed";

    start_logdaemon();
    EXPECT_FALSE(fs::exists(board.path("/tmp/logdaemon_pid")));
    pid_t second = 0;
    ASSERT_TRUE(kxtest::wait_until(
        [&] {
            second = atoi(kxtest::read_file(board.path("/sim/logdaemon.pid")).c_str());
            // The pid file may hold the old pid until the new daemon writes its own, hence the
            // comparison with first. Signal 0 only asks whether the process exists, and testing
            // second > 0 before it keeps kill from addressing the whole process group.
            return second > 0 && second != first && kill(second, 0) == 0;
        },
        5s))
        << "a new log daemon runs";
    // TearDown stops only the command server, so the daemon started by start_logdaemon has to be
    // ended here.
    kill(second, SIGTERM);
}

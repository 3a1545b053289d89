/*
 * disk.format_test.cpp - the format procedure through the command server
 * stand-in: the card is emptied, labelled and given the cluster size of
 * its capacity, checked, mounted and recorded on again; a card cannot be
 * formatted when there is none; recording is stopped first.
 */
#include "disk.manager.h"

#include "dvr_fileman.h"
#include "kx_board.h"
#include "kx_card.h"
#include "kx_recorder.h"
#include "kx_test.h"
#include "process.h"
#include "record.manager.h"
#include "record.write_avi1.h"
#include "sml.glue.h"
#include "system.msg.h"
#include "system.setup.h"
#include "system.sound.h"

#include <csignal>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The log daemon has to run here because the format procedure stops and restarts it. The rest of
// the board, such as card(), recorder() and sounds(), comes from the base fixture.
class DiskFormat : public kxtest::RecorderTest {
  protected:
    void SetUp() override
    {
        kxtest::RecorderTest::SetUp();
        std::string err;
        logdaemon_ = kx_spawn({"logdaemon"}, board.path("/sim/logdaemon.out"), err);
        ASSERT_GT(logdaemon_, 0) << err;
    }
    void TearDown() override
    {
        // The base goes down first, while the log daemon still runs. The pid file is read after
        // that, so the board's folder has to outlive the base's TearDown.
        kxtest::RecorderTest::TearDown();
        if (logdaemon_ > 0)
            kx_stop(logdaemon_, SIGTERM, 2000);
        /* the format restarts the log daemon under a pid of its own */
        pid_t restarted = atoi(kxtest::read_file(board.path("/sim/logdaemon.pid")).c_str());
        // A test that never formats leaves the first pid in the file, and that daemon has been
        // stopped above. A missing or empty file gives 0 through atoi and is skipped, so no signal
        // goes to pid 0.
        if (restarted > 0 && restarted != logdaemon_)
            kx_stop(restarted, SIGTERM, 2000);
    }

    std::string mkfs_log() { return kxtest::read_file(board.path("/sim/mkfs.fat.log")); }
    // Writes through the mount point when the card is mounted, else straight into the folder that
    // stands for the card. A card that needs a format is not mounted, so the first case below
    // takes the second way. A failed ASSERT leaves only this helper, not the test that called it.
    void card_file(const std::string &name, const std::string &text)
    {
        char folder[4096];
        ASSERT_EQ(kx_card_folder_r(folder, sizeof(folder)), 0);
        kxtest::write_file(kx_card_is_mounted() ? board.path("/mnt/mmc/" + name)
                                                : std::string(folder) + "/" + name,
                           text);
    }

    pid_t logdaemon_ = -1;
};

} // namespace

TEST_F(DiskFormat, FormatEmptiesTheCardWithTheClustersOfItsSizeAndBringsItBack)
{
    struct Case {
        uint64_t capacity;
        uint32_t cluster;   /* before */
        int status_before;
        const char *mkfs;   /* the command the format ran */
        uint32_t cluster_after;
    };
    // The -s value counts 512-byte sectors per cluster: 128 * 512 = 65536 for 8 GiB and 32 * 512 =
    // 16384 for 4 GiB. The second card was already good with 32 KiB clusters, so its change to 16
    // KiB shows that the format picks the size by capacity and does not keep the old one.
    const Case cases[] = {
        {8ULL << 30, 32768, DISK_NEED_FORMAT, "mkfs.fat -v -I -n LMX_FHDHD -s128 /dev/mmcblk0p1",
         65536},
        {4ULL << 30, 32768, DISK_READY, "mkfs.fat -v -I -n LMX_FHDHD -s32 /dev/mmcblk0p1", 16384},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mkfs);
        card(c.capacity, c.cluster);
        ASSERT_EQ(DiskManagerGetStatus(), c.status_before);
        card_file("old_recording.avi", "old");
        card_file("need_format", "");
        size_t sounds_before = sounds().size();

        // Called directly instead of posted, so the format is over when the call returns and the
        // status, mount and label can be checked without waiting.
        DiskFormatProc();
        EXPECT_EQ(DiskManagerGetStatus(), DISK_READY);
        EXPECT_TRUE(kx_card_is_mounted());
        EXPECT_NE(mkfs_log().find(c.mkfs), std::string::npos) << mkfs_log();
        EXPECT_EQ(DiskGetClusterSize(KX_CARD_DEVICE), static_cast<int>(c.cluster_after));
        char label[16];
        ASSERT_EQ(kx_card_label(label, sizeof(label)), 0);
        EXPECT_STREQ(label, "LMX_FHDHD");
        EXPECT_FALSE(fs::exists(board.path("/mnt/mmc/old_recording.avi"))) << "the card is empty";
        EXPECT_FALSE(fs::exists(board.path("/mnt/mmc/need_format")));
        EXPECT_TRUE(fs::is_directory(board.path("/mnt/mmc/normal")));
        EXPECT_TRUE(fs::is_directory(board.path("/mnt/mmc/event")));
        EXPECT_NE(pDvrFileman, nullptr) << "the file manager runs on the new card";
        // The wait also guards the slice below. The list is then compared whole, so a third sound
        // or a swapped order fails too.
        ASSERT_TRUE(kxtest::wait_until([&] { return sounds().size() >= sounds_before + 2; }, 5s));
        std::vector<std::string> s = sounds();
        EXPECT_EQ(std::vector<std::string>(s.begin() + static_cast<long>(sounds_before), s.end()),
                  (std::vector<std::string>{"1619:format_start.pcm", "1620:format_end.pcm"}));

        // The next case starts with a fresh card. The file manager is stopped and the manager's
        // thread joined before the unmount, so neither works on the mount point while the card
        // changes.
        FileManageStop();
        deinit_disk_manager();
        ASSERT_EQ(kx_umount2("/mnt/mmc", 0), 0);
    }
}

TEST_F(DiskFormat, WithoutACardNothingIsFormatted)
{
    ASSERT_EQ(init_disk_manager(), 1);
    ASSERT_EQ(DiskManagerGetStatus(), NO_DISK);
    DiskFormatProc();
    EXPECT_EQ(DiskManagerGetStatus(), NO_DISK);
    EXPECT_EQ(mkfs_log(), "");
}

TEST_F(DiskFormat, FormatStopsRecordingFirstAndFinishes)
{
    card();
    ASSERT_EQ(DiskManagerGetStatus(), DISK_READY);
    recorder();
    ASSERT_TRUE(start_recording());

    DiskFormatProc();
    EXPECT_EQ(get_record_system_mode(), 0u) << "the recorder stopped";
    EXPECT_EQ(DiskManagerGetStatus(), DISK_READY) << "the format finished";
    EXPECT_NE(mkfs_log().find("mkfs.fat"), std::string::npos);
    // is_empty throws for a path that does not exist, so this line also needs the format to have
    // made the folder again.
    EXPECT_TRUE(fs::is_empty(board.path("/mnt/mmc/normal"))) << "what was recorded went";
}

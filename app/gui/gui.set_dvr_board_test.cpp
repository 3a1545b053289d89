/*
 * gui.set_dvr_board_test.cpp - a resolution change from the recorder
 * settings screen, on a board: the popup, the card formatted by the disk
 * manager through the command server's card stand-in, the setup saved
 * with the new resolution and its driver-assistance window (the files read
 * back with Python's configparser), the restart asked of the power policy
 * three seconds after OK; then torvan starts on the same card and records
 * at 1280 x 720, as ffprobe reads its recording.
 */
#include "gui.settings_testutil.h"

#include "disk.manager.h"
#include "dvr_fileman.h"
#include "ffprobe_check.h"
#include "kx_card.h"
#include "kx_recorder.h"
#include "kx_torvan.h"
#include "micom.receiver.h"
#include "system.msg.h"
#include "system.sound.h"

#include <csignal>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class ResolutionChange : public kxtest::RecorderTest {
  protected:
    void SetUp() override
    {
        kxtest::RecorderTest::SetUp();
        settingstest::fresh_setups();
        stFeatureCfg.uGsensorDetail = 0;
        gui.start();
    }
    void TearDown() override
    {
        if (gui_running_)
            gui.stop();
        kxtest::RecorderTest::TearDown();
    }

    /* What the in-process board runs goes, as at a restart: the GUI, the
     * file and disk managers, the command server, the sound thread and the
     * bus; the card is unmounted. */
    void power_off_in_process()
    {
        gui.stop();
        gui_running_ = false;
        kxtest::RecorderTest::TearDown();
        cmdserver_ = -1;
        if (kx_card_is_mounted()) {
            ASSERT_EQ(kx_umount2("/mnt/mmc", 0), 0);
        }
    }

    std::string ini(const char *file, const char *section, const char *key)
    {
        return settingstest::ini_read(board.path(file))[std::string(section) + "." + key];
    }

    settingstest::Gui gui;
    bool gui_running_ = true;
};

TEST_F(ResolutionChange, FormatSaveRestartAndTheNextStartRecordsAt720p)
{
    KX_REQUIRE_TOOL("ffprobe");
    KX_REQUIRE_TOOL("python3");
    card();
    ASSERT_EQ(DiskManagerIsReady(), 1);
    ASSERT_EQ(StoreConfigNandAndSDcard(), 1);
    ASSERT_EQ(ini(SETUP_CFG_CARD, "BB", "usResolution"), "0");
    kxtest::write_file(board.path("/mnt/mmc/normal/old_recording.avi"), "old");

    /* recorder settings, resolution tab, 1280 x 720 */
    Draw_Bb_Entry();
    ASSERT_TRUE(gui.tap_object(0, 85));
    ASSERT_TRUE(gui.tap_object(133, 128));
    ASSERT_EQ(gui.image_at(114, 74), settingstest::lang("bb_resolution_format_popup"));
    gui.screenshot(board, "board_resolution_popup");
    ASSERT_TRUE(gui.tap_object(137, 168)); /* yes */
    EXPECT_EQ(gui.image_at(114, 74), settingstest::lang("settings_format_start_popup"));
    gui.screenshot(board, "board_resolution_formatting");

    /* the disk manager formats the card and answers: the request is on its
     * address of the bus (its thread takes requests only once the
     * application's power loop runs; here the test hands it over) */
    SYS_MSG request{};
    ASSERT_GT(SysMsgRecv(&request, MSG_TYPE_DISK, 1), 0);
    EXPECT_EQ(request.id, MSG_DISK_FORMAT);
    std::thread disk_manager_thread(DiskFormatProc);
    bool answered = kxtest::wait_until(
        [&] {
            gui.drain();
            return gui.image_at(114, 74) == settingstest::lang("settings_format_end_popup");
        },
        kxtest::kBoardBound);
    disk_manager_thread.join();
    ASSERT_TRUE(answered) << "the format's answer";
    EXPECT_NE(kxtest::read_file(board.path("/sim/mkfs.fat.log")).find("mkfs.fat"), std::string::npos);
    EXPECT_FALSE(fs::exists(board.path("/mnt/mmc/normal/old_recording.avi"))) << "the card was formatted";
    EXPECT_EQ(DiskManagerIsReady(), 1);
    gui.screenshot(board, "board_resolution_formatted");

    /* OK: saved with the new window; the restart 3 s later */
    ASSERT_TRUE(gui.tap_object(114 + 64, 74 + 94));
    EXPECT_EQ(gui.image_at(114, 74), settingstest::lang("bb_resolution_change_popup"));
    gui.screenshot(board, "board_resolution_changed");
    for (const char *file : {SETUP_CFG_CARD, SETUP_CFG_NAND}) {
        SCOPED_TRACE(file);
        std::map<std::string, std::string> ini = settingstest::ini_read(board.path(file));
        EXPECT_EQ(ini["BB.usResolution"], "1");
        EXPECT_EQ(ini["LMX.roi_x"], "320");
        EXPECT_EQ(ini["LMX.roi_y"], "120");
    }
    set_mcu_power_status(MCU_POWER_NORMAL);
    gui.pass_ms(2900);
    EXPECT_EQ(get_mcu_power_status(), MCU_POWER_NORMAL);
    gui.pass_ms(200);
    EXPECT_EQ(get_mcu_power_status(), MCU_POWER_RES_RESET) << "the restart is asked for";

    /* the next start records at the new resolution */
    power_off_in_process();
    kxtest::TorvanBoard b(board);
    std::string err;
    ASSERT_TRUE(b.start_services(err)) << err;
    ASSERT_TRUE(b.start_torvan());
    std::string recording;
    ASSERT_TRUE(kxtest::wait_until(
        [&] {
            for (const std::string &f : kxtest::files_with(board.path("/mnt/mmc/normal"), ".tmp"))
                if (fs::file_size(f) > 256 * 1024)
                    recording = f;
            return !recording.empty();
        },
        kxtest::kBoardBound))
        << "torvan records";
    std::vector<std::map<std::string, std::string>> streams = ffprobe_streams(recording);
    bool video = false;
    for (auto &s : streams) {
        if (s["codec_type"] == "video" && !video) {
            video = true;
            EXPECT_EQ(s["width"], "1280") << ffprobe_describe(recording);
            EXPECT_EQ(s["height"], "720") << ffprobe_describe(recording);
        }
    }
    EXPECT_TRUE(video) << ffprobe_describe(recording);
    b.kill_torvan(SIGTERM);
}

} // namespace

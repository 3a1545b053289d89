/*
 * system.service_test.cpp - setup services, UI-state messages and markers.
 */
#include "system.service.h"

#include "kx/le_bytes.h"
#include "kx/sys_msg.h"
#include "kx_test.h"
#include "recording_fixture.h"
#include "system.msg.h"
#include "system.setup.h"

#include <cstring>
#include <filesystem>
#include <vector>

using kxtest::BoardTest;

namespace {

// Each test gets the message queue opened before its body and closed after it, so UI-state
// messages posted by one test have a queue to land in and the next test opens its own.
class ServiceTest : public BoardTest {
  protected:
    void SetUp() override { SysMsgOpen(); }
    void TearDown() override { SysMsgClose(); }
    // Takes the path as the board software knows it; board.path turns it into the place where the
    // test board keeps that file.
    bool exists(const char *board_path) { return std::filesystem::exists(board.path(board_path)); }
};

} // namespace

// The rows share one marker file and run in order, so each starts from what the row before left
// behind. Moving or removing a row changes what the later ones should return.
TEST_F(ServiceTest, InstallModeMarker)
{
    // Action 0 queries, 1 creates and 2 removes. For a query or a create, result 1 means the file
    // was already there; a remove gives 0 whether or not it found one.
    struct Step {
        const char *why;
        int action;
        int result;
        bool present_after;
    };
    const Step steps[] = {
        {"query without the file", 0, 0, false},
        {"remove without the file does nothing", 2, 0, false},
        {"create", 1, 0, true},
        {"create again says it was there", 1, 1, true},
        {"query with the file", 0, 1, true},
        {"remove", 2, 0, false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.why);
        EXPECT_EQ(ui_util_check_install_mode(s.action), s.result);
        EXPECT_EQ(exists("/mnt/config/install_mode.txt"), s.present_after);
    }
}

TEST_F(ServiceTest, ParkingMotionMarkerIsWrittenAndConsumedOnce)
{
    ASSERT_EQ(SaveMotionInfo(3, 12), 0);
    std::string text = kxtest::read_file(board.path("/mnt/config/data_motion.cfg"));
    // The record has a fixed length: 11 characters of text and 21 NUL bytes make 32. The size is
    // asserted first because the checks below rely on it.
    ASSERT_EQ(text.size(), 32u);
    // Going through c_str() stops at the first NUL, so only the text is compared here; the next
    // check covers bytes 11 to 31.
    EXPECT_EQ(std::string(text.c_str()), "E:003 M:012");
    EXPECT_EQ(text.find_first_not_of('\0', 11), std::string::npos) << "NUL bytes after the text";

    // Both calls return 0, so the vanished file is what proves that the first one consumed the
    // marker.
    EXPECT_EQ(ui_check_last_motion_in_parking(), 0);
    EXPECT_FALSE(exists("/mnt/config/data_motion.cfg")) << "consumed at the start";
    EXPECT_EQ(ui_check_last_motion_in_parking(), 0) << "and nothing the second time";

    EXPECT_EQ(ui_util_check_factory_ver(), 0);
    kxtest::write_file(board.path("/mnt/mmc/factory_ver.txt"), "1\n");
    EXPECT_EQ(ui_util_check_factory_ver(), 1);
}

TEST_F(ServiceTest, UiStateMessagesInOrderAndStrangersConsumed)
{
    EXPECT_EQ(ui_msg_get_state(), -1) << "nothing pending";
    ui_msg_post_state(0);
    ui_msg_post_state(1);
    ui_msg_post_ready();
    // Same message type but another id. It is taken off the queue and reads as -1, so -1 does not
    // prove the queue empty: the state posted after it still arrives as 0.
    SysMsgPost(MSG_TYPE_UI_STATE, 7005, 0, 0);
    ui_msg_post_state(7); /* anything but 1 is OFF */
    EXPECT_EQ(ui_msg_get_state(), 0);
    EXPECT_EQ(ui_msg_get_state(), 1);
    // The ready message comes back as 2, next to 0 for OFF and 1 for ON.
    EXPECT_EQ(ui_msg_get_state(), 2);
    EXPECT_EQ(ui_msg_get_state(), -1) << "another id is consumed and reported as -1";
    EXPECT_EQ(ui_msg_get_state(), 0);
    EXPECT_EQ(ui_msg_get_state(), -1);
}

TEST_F(ServiceTest, TuningRecordReachesEveryFieldOfTheUserSetup)
{
    stUsetup = oCFG_Setup_Default;
    std::vector<uint8_t> tune(ADAS_TUNE_RECORD_SIZE, 0);
    // Byte offsets into the record, each holding a little-endian 16-bit value. Signed fields
    // travel as two's complement: 0xFFF6 is 65526 - 65536 = -10 and 0xFFFE is -2. The width 1800
    // lies outside the 100 to 299 that CheckSetupRecord accepts, yet it is expected back as sent.
    const struct {
        size_t offset;
        uint16_t value;
    } words[] = {{2, 0xFFF6},  {4, 2},   {6, 140},  {8, 1800}, {10, 90},  {12, 1},  {14, 1},
                 {16, 330},    {18, 230}, {36, 120}, {38, 60},  {40, 0xFFFE}, {42, 3}, {62, 110},
                 {64, 30},     {66, 2},   {68, 1500}, {72, 25},  {74, 2}};
    for (const auto &w : words)
        kx::put_le16(tune, w.offset, w.value);
    ASSERT_EQ(Update_AdasConfig(tune.data()), 1);
    EXPECT_EQ(stUsetup.sDevicePosX, -10);
    EXPECT_EQ(stUsetup.usInstall_CarType, 2);
    EXPECT_EQ(stUsetup.usInstall_CamHeight, 140);
    EXPECT_EQ(stUsetup.usInstall_CarWidth, 1800);
    EXPECT_EQ(stUsetup.usInstall_BonnetLength, 90);
    EXPECT_EQ(stUsetup.usInstall_AttachedPos, 1);
    EXPECT_EQ(stUsetup.sAutoVanish, 1);
    EXPECT_EQ(stUsetup.sDeviceVanishX, 330);
    EXPECT_EQ(stUsetup.sDeviceVanishY, 230);
    EXPECT_EQ(stUsetup.usLdw_SpeedHi, 120);
    EXPECT_EQ(stUsetup.usLdw_SpeedLo, 60);
    EXPECT_EQ(stUsetup.sLdw_StepL, -2);
    EXPECT_EQ(stUsetup.sLdw_StepR, 3);
    EXPECT_EQ(stUsetup.usFcw_SpeedHi, 110);
    EXPECT_EQ(stUsetup.usFcw_SpeedLo, 30);
    EXPECT_EQ(stUsetup.usFcw_WarningStart, 2);
    EXPECT_EQ(stUsetup.usFcw_TTCSense, 1500);
    EXPECT_EQ(stUsetup.usPd_Speed, 25);
    EXPECT_EQ(stUsetup.usPd_Sense, 2);
    // A null record is refused with 0, where a stored one gives 1.
    EXPECT_EQ(Update_AdasConfig(nullptr), 0);
}

TEST_F(ServiceTest, LoadBackupAndCopies)
{
    stUsetup = oCFG_Setup_Default;
    stMsetup = oMFT_Setup_Default;

    CFG_SETUP out;
    // The 0xAA fill makes the whole-record comparison fail if the load leaves any part of the
    // output unwritten.
    memset(&out, 0xAA, sizeof(out));
    EXPECT_EQ(Load_SetupConfig(&out), 1);
    EXPECT_EQ(memcmp(&out, &stUsetup, sizeof(out)), 0);
    EXPECT_EQ(memcmp(&g_stUsetup, &stUsetup, sizeof(out)), 0) << "the copy is refreshed";

    MFT_SETUP mout;
    EXPECT_EQ(Load_ProductConfig(&mout), 1);
    EXPECT_EQ(memcmp(&mout, &stMsetup, sizeof(mout)), 0);

    /* a backup from the service port lands on NAND as INI */
    CFG_SETUP in = stUsetup;
    // 155 differs from the default 130 and lies within the accepted 100 to 399, so finding it in
    // stUsetup and in the file shows that the backup carried it there.
    in.usInstall_CamHeight = 155;
    EXPECT_EQ(Backup_SetupConfig(&in), 1);
    EXPECT_EQ(stUsetup.usInstall_CamHeight, 155);
    std::string ini = kxtest::read_file(board.path("/mnt/config/data_setup.cfg"));
    EXPECT_NE(ini.find("155"), std::string::npos) << ini;
    EXPECT_EQ(Backup_ProductConfig(&mout), 1);
    EXPECT_TRUE(exists("/mnt/config/data_product.cfg"));

    /* no backup folder possible: a file where it should be */
    std::filesystem::remove_all(board.path("/mnt/config"));
    // A plain file under the folder's name keeps the folder from being created, hence the removal
    // first. The two functions report failure differently: the folder check gives -1, the backup
    // gives 0.
    kxtest::write_file(board.path("/mnt/config"), "");
    EXPECT_EQ(Check_Backup_Folder(), -1);
    EXPECT_EQ(Backup_SetupConfig(&in), 0);

    // /mnt/config is still a plain file here, so the defaults must reach the g_ copies without a
    // usable config folder.
    SetDefaultSetup();
    EXPECT_EQ(memcmp(&g_stUsetup, &oCFG_Setup_Default, sizeof(CFG_SETUP)), 0);
    SetDefaultFactory();
    EXPECT_EQ(memcmp(&g_stMsetup, &oMFT_Setup_Default, sizeof(MFT_SETUP)), 0);
}

/* A recording is valid when the AVI reader opens it with its index: a
 * closed recording, and one a power loss cut (its chunks are indexed by
 * walking them); not a file that is no recording, nor a missing one. */
TEST_F(ServiceTest, AviFileValidCheckOpensTheRecordingWithItsIndex)
{
    const std::string dir = board.path("/mnt/mmc/normal");
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(write_fixture_recording(dir + "/closed.avi", {.frames = 30}));
    ASSERT_TRUE(write_fixture_recording(dir + "/cut.avi", {.frames = 30, .close = false, .cut_at = 60000}));
    kxtest::write_file(dir + "/empty.avi", "");
    // The explicit length 16 is needed because the size field holds NUL bytes; without it the
    // string would end after five characters.
    kxtest::write_file(dir + "/wave.avi", std::string("RIFF\4\0\0\0WAVEfmt ", 16));
    kxtest::write_file(dir + "/text.avi", "not a recording at all\n");
    struct Case {
        const char *board_path;
        int result;
    } cases[] = {
        {"/mnt/mmc/normal/closed.avi", 0}, {"/mnt/mmc/normal/cut.avi", 0},
        {"/mnt/mmc/normal/empty.avi", -1}, {"/mnt/mmc/normal/wave.avi", -1},
        {"/mnt/mmc/normal/text.avi", -1},  {"/mnt/mmc/normal/missing.avi", -1},
        {nullptr, -1},
    };
    for (const Case &c : cases) {
        // The check prints to stdout, so each case captures its own output and collects it before
        // the next capture starts.
        testing::internal::CaptureStdout();
        EXPECT_EQ(avi_file_valid_check(c.board_path), c.result) << (c.board_path ? c.board_path : "null");
        std::string out = testing::internal::GetCapturedStdout();
        // rfind with start position 0 can only match at the very beginning, which makes this a
        // test for the prefix.
        EXPECT_EQ(out.rfind(">>avi_file_valid_check() \n", 0), 0u) << out;
        // The error text must appear exactly when the result is nonzero, so both directions are
        // covered by comparing two booleans.
        EXPECT_EQ(out.find("get file info error--!!!") != std::string::npos, c.result != 0) << out;
    }
    EXPECT_TRUE(std::filesystem::exists(dir + "/cut.avi")) << "the check changes nothing";
}

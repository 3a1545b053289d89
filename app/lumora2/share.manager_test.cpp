/*
 * share.manager_test.cpp - torvan's writes into the shared memory, checked
 * as raw bytes at the board's offsets (what the engine, mculinkd and the
 * monitor client read), code by code.
 */
#include "share.manager.h"

#include "commonipc.h"
#include "kx_test.h"
#include "system.service.h"
#include "system.setup.h"

#include <cstring>
#include <vector>

using kxtest::BoardTest;

namespace {

// Byte offsets of single message fields are added to this base: kMsg + 49 is byte 3225781 of the
// main segment.
constexpr size_t kMsg = 3225732; /* ShmMsgInfo in the main segment */

// Each test plays both sides of the shared memory: daemon_ stands in for the process that creates
// the segments, then torvan's own code attaches and writes. Results are mostly read back as bytes
// at fixed offsets instead of through the record types, so a shifted field fails here even when
// writer and record still agree with each other.
class ShareManagerTest : public BoardTest {
  protected:
    void SetUp() override
    {
        // The segments have to exist before share_memory_attach can attach them, and
        // open_sharemanager needs them attached because it writes the JPEG size word.
        ASSERT_NE(ui_bb_shm_start(&daemon_), 0);
        ASSERT_EQ(share_memory_attach(), 1);
        ASSERT_EQ(open_sharemanager(), 0);
        main_ = reinterpret_cast<uint8_t *>(g_pSharedMemory);
        pc_ = g_pSharedMemPcInfo;
        // stUsetup is a global that outlives the fixture; a test overwrites it, so it is kept here
        // and put back in TearDown.
        saved_ = stUsetup;
    }
    void TearDown() override
    {
        stUsetup = saved_;
        close_sharemanager();
        ui_bb_shm_detach(&daemon_);
    }

    // Several offsets are odd, such as 129 and 229, so fields are read through the little-endian
    // helpers and not by casting the pointer to a wider type.
    uint16_t u16(const uint8_t *seg, size_t off) { return kx_shm_get_le16(seg + off); }
    int16_t s16(const uint8_t *seg, size_t off) { return static_cast<int16_t>(u16(seg, off)); }
    uint32_t u32(const uint8_t *seg, size_t off) { return kx_shm_get_le32(seg + off); }

    shmeminfo daemon_ = {};
    uint8_t *main_ = nullptr;
    uint8_t *pc_ = nullptr;
    CFG_SETUP saved_ = {};
};

} // namespace

TEST_F(ShareManagerTest, StartSetsTheJpegSizeWordToOneAndChangesNothingElse)
{
    EXPECT_EQ(u32(pc_, 229), 1u) << "no picture asked for";
    // A copy of the whole PC segment; patching only the expected word into it and comparing
    // everything shows any stray write, wherever it lands.
    std::vector<uint8_t> before(pc_, pc_ + ADAS_PC_IMAGE_SHMEM_SIZE);
    ASSERT_EQ(kx_control(share_manager, sman, SHAREMAN_CTRL_JPEG_SIZE, 7), 0);
    EXPECT_EQ(u32(pc_, 229), 7u);
    kx_shm_put_le32(before.data() + 229, 7);
    EXPECT_EQ(memcmp(before.data(), pc_, before.size()), 0) << "only the JPEG size word";
    EXPECT_EQ(open_sharemanager(), 0) << "a second start does nothing";
    EXPECT_EQ(u32(pc_, 229), 7u);
}

TEST_F(ShareManagerTest, VehicleFieldsLandAtTheirOffsets)
{
    VSS_INPUT fast = {88, VSS_VALID, VSS_SRC_GPS};
    VSS_INPUT none = {0, VSS_NOT_VALID, VSS_SRC_NOT};
    const int16_t g[3] = {-5, 300, -32768};
    int32_t valid = 0;

    // The pairs are applied in list order, so GET_VSS at the end already sees the speed that VSS
    // published at the front.
    ASSERT_EQ(kx_control(share_manager, sman, SHAREMAN_CTRL_VSS, &fast, SHAREMAN_CTRL_GSENSOR, g,
                         SHAREMAN_CTRL_BASEVOLT, 0x1305, SHAREMAN_CTRL_BRAKE, 1,
                         SHAREMAN_CTRL_TURN, 3, SHAREMAN_CTRL_LUMINANCE, 2,
                         SHAREMAN_CTRL_DVR_STATUS, 0x101, SHAREMAN_CTRL_GET_VSS, &valid),
              0);
    EXPECT_EQ(u16(main_, 0), 88);
    // Validity is stored as a letter, 'A' for valid and 'V' for not, as in the status field of an
    // RMC sentence; GET_VSS turns it back into 2 or 1.
    EXPECT_EQ(u16(main_, 14), 'A');
    EXPECT_EQ(valid, VSS_VALID);
    EXPECT_EQ(s16(pc_, 129), -5);
    EXPECT_EQ(s16(pc_, 131), 300);
    EXPECT_EQ(s16(pc_, 133), -32768) << "signed values stay signed";
    EXPECT_EQ(u16(pc_, 147), 0x1305);
    EXPECT_EQ(u16(main_, 94), 1);
    EXPECT_EQ(u16(main_, 10), 1);
    EXPECT_EQ(u16(main_, 12), 1);
    // One LUMINANCE code writes both image slots; the class sits 8 bytes into each, at 116 and
    // 1612928.
    EXPECT_EQ(u32(main_, 108 + 8), 2u) << "slot 0 light class";
    EXPECT_EQ(u32(main_, 1612920 + 8), 2u) << "slot 1 light class";
    EXPECT_EQ(main_[kMsg + 49], 1) << "bIsStartedDvr: the low byte";

    int16_t back[3] = {};
    ASSERT_EQ(kx_control(share_manager, sman, SHAREMAN_CTRL_GET_GSENSOR, back), 0);
    EXPECT_EQ(back[0], -5);
    EXPECT_EQ(back[2], -32768);

    ASSERT_EQ(kx_control(share_manager, sman, SHAREMAN_CTRL_VSS, &none, SHAREMAN_CTRL_GET_VSS,
                         &valid),
              0);
    EXPECT_EQ(u16(main_, 14), 'V');
    EXPECT_EQ(valid, VSS_NOT_VALID);

    struct Turn {
        int state, left, right;
    };
    // Both words are 1 on entry from the TURN 3 above, so state 1 must also clear the right one.
    // Every state writes both words, and values outside 1 to 3 switch both off.
    for (Turn t : {Turn{1, 1, 0}, Turn{2, 0, 1}, Turn{3, 1, 1}, Turn{4, 0, 0}, Turn{-1, 0, 0}}) {
        kx_control(share_manager, sman, SHAREMAN_CTRL_TURN, t.state);
        EXPECT_EQ(u16(main_, 10), t.left) << t.state;
        EXPECT_EQ(u16(main_, 12), t.right) << t.state;
    }
}

TEST_F(ShareManagerTest, KeyCountersCountTheirFourKeysOnly)
{
    for (int key : {0x4000, 0x4000, 0x2000, 0x8000, 0x0001, 0x1234, 0, -1})
        kx_control(share_manager, sman, SHAREMAN_CTRL_KEY, key);
    // 0x4000 was sent twice, the other three counted keys once each. 0x1234, 0 and -1 match no
    // counter, and the word behind the last counter stays 0.
    EXPECT_EQ(u16(pc_, 135), 2);
    EXPECT_EQ(u16(pc_, 137), 1);
    EXPECT_EQ(u16(pc_, 139), 1);
    EXPECT_EQ(u16(pc_, 141), 1);
    EXPECT_EQ(u16(pc_, 143), 0);

    /* the wrapper counts only while the PC tool is connected */
    EXPECT_EQ(update_keystatus_share(0x4000), 0);
    // The connection check sits in the wrapper, not in the table: the direct KEY codes above
    // counted with pc_[0] at 0, while the wrapper returns 0 without counting.
    EXPECT_EQ(u16(pc_, 135), 2);
    pc_[0] = 1;
    update_keystatus_share(0x4000);
    EXPECT_EQ(u16(pc_, 135), 3);
}

TEST_F(ShareManagerTest, TheRawSentenceNeverOverrunsItsArea)
{
    // Longer than the largest length tried, so the source holds enough bytes for every case.
    std::vector<uint8_t> sentence(300, 'x');
    struct Case {
        int length;
        int copied;
    };
    // The area is bytes 1 to 128 of the PC segment. A length of 200 is cut to 128, and -5 copies
    // nothing.
    for (Case c : {Case{10, 10}, Case{128, 128}, Case{200, 128}, Case{-5, 0}}) {
        memset(pc_ + 1, 0, 129);
        // The length must come before the data: code 8 stores it in the manager, and code 7 takes
        // its byte count from there.
        ASSERT_EQ(kx_control(share_manager, sman, SHAREMAN_CTRL_GPSRAW_LEN, c.length,
                             SHAREMAN_CTRL_GPSRAW_DATA, sentence.data()),
                  0);
        int n = 0;
        // Looks one byte past the area, so an overrun would count as 129 and not pass as 128.
        while (n < 129 && pc_[1 + n] == 'x')
            n++;
        EXPECT_EQ(n, c.copied) << c.length;
        EXPECT_EQ(pc_[129], 0) << "the g-sensor X behind the area is untouched";
    }
}

TEST_F(ShareManagerTest, UnknownCodesNeverStopTheProgram)
{
    /* 1, 23 and 24 are reported and take no argument */
    ASSERT_EQ(kx_control(share_manager, sman, 1, SHAREMAN_CTRL_JPEG_SIZE, 11, 23, 24), 0);
    // Code 1 must not consume the value after it. If it did, 5 would be taken as its argument and
    // 11 would be read as the next code.
    EXPECT_EQ(u32(pc_, 229), 11u);
    /* beyond the table: the rest of the list is dropped, the call fails */
    EXPECT_EQ(kx_control(share_manager, sman, SHAREMAN_CTRL_JPEG_SIZE, 12, 99,
                         SHAREMAN_CTRL_JPEG_SIZE, 13),
              -1);
    // A failed call is not rolled back: the 12 before the bad code 99 stays, and the 13 after it
    // is never applied.
    EXPECT_EQ(u32(pc_, 229), 12u);
    // SHAREMAN_CTRL_MAX itself is already out of range; 24 is the last code accepted.
    EXPECT_EQ(kx_control(share_manager, sman, 25, 1), -1);
    EXPECT_EQ(kx_control(share_manager, nullptr, SHAREMAN_CTRL_JPEG_SIZE, 1), -1);
    EXPECT_EQ(notify_adas_param_reload(0), 0) << "code 24 is only reported";
    /* the lock was released every time */
    EXPECT_EQ(kx_control(share_manager, sman, SHAREMAN_CTRL_JPEG_SIZE, 14), 0);
    EXPECT_EQ(u32(pc_, 229), 14u);
}

TEST_F(ShareManagerTest, SetupsAndCropWindowReachTheirSegments)
{
    CFG_SETUP u = oCFG_Setup_Default;
    u.usLdw_On = 1;
    u.usBnw_On = 0;
    u.usFcw_On = 1;
    u.usResolution = 1;
    stUsetup = u;
    ASSERT_EQ(update_usetup_share(&u), 0);
    EXPECT_EQ(memcmp(g_pSharedMemCfgSetupInfo, &u, sizeof(u)), 0);
    // Besides the full record in its own segment, the feature switches are mirrored as words in
    // the main segment.
    EXPECT_EQ(u16(main_, 16), 1) << "tLdw_On";
    EXPECT_EQ(u16(main_, 38), 0) << "tG2g_On";
    EXPECT_EQ(u16(main_, 46), 1) << "tFcw_On";
    EXPECT_EQ(g_stUsetup.roi_x, 320) << "the 1280x720 crop origin";
    EXPECT_EQ(g_stUsetup.roi_y, 120);

    MFT_SETUP m = oMFT_Setup_Default;
    // Six bytes are the five characters and the terminator.
    memcpy(m.bFWVersion, "1.6.7", 6);
    ASSERT_EQ(update_msetup_share(&m), 0);
    EXPECT_EQ(memcmp(g_pSharedMemMftSetupInfo, &m, sizeof(m)), 0);
    EXPECT_EQ(memcmp(&g_stMsetup, &m, sizeof(m)), 0);
    EXPECT_EQ(update_msetup_share(nullptr), -1);

    const int32_t roi[6] = {100, 200, 640, 560, 640, 560};
    ASSERT_EQ(update_roi_setup_share(roi), 0);
    // The six s32 values are stored as 16-bit words at 208 to 218, which fill the last 12 bytes of
    // the 220-byte CFG_SETUP.
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(u16(g_pSharedMemCfgSetupInfo, 208 + 2 * i), roi[i]) << i;
}

TEST_F(ShareManagerTest, SpeedSourcesByName)
{
    struct Case {
        const char *name;
        int speed;
        int src, valid, published;
        uint16_t flag;
    };
    // A name that matches no source drops the speed as well: "NOT" with 50 publishes 0, flag 'V'
    // and source 0.
    const Case cases[] = {
        {"GPS", 77, VSS_SRC_GPS, VSS_VALID, 77, 'A'},
        {"PC", 12, VSS_SRC_PC, VSS_VALID, 12, 'A'},
        {"EXT", 64, VSS_SRC_EXT, VSS_VALID, 64, 'A'},
        {"MMC", 20, VSS_SRC_MMC, VSS_VALID, 20, 'A'},
        {"NOT", 50, VSS_SRC_NOT, VSS_NOT_VALID, 0, 'V'},
        {"GP", 30, VSS_SRC_GPS, VSS_VALID, 30, 'A'}, /* two letters decide */
        {"X", 30, VSS_SRC_NOT, VSS_NOT_VALID, 0, 'V'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(update_vss_share(c.speed, c.name), 0);
        EXPECT_EQ(get_vss_input_src(), c.src);
        EXPECT_EQ(get_vss_input_valid(), c.valid);
        EXPECT_EQ(get_vss_input_speed(), c.published);
        EXPECT_EQ(u16(main_, 0), c.published);
        EXPECT_EQ(u16(main_, 14), c.flag);
        // get_vss_share uses the same numbers as uVssValid, 2 and 1, so one expected value serves
        // both checks.
        EXPECT_EQ(get_vss_share(), c.valid);
    }
}

TEST_F(ShareManagerTest, GpsSentenceAndClockRequestOnlyForThePcTool)
{
    const char rmc[] = "$GPRMC,120000,A,3730.0000,N,12700.0000,E,0.0,0.0,010125,,,A*00";
    EXPECT_EQ(update_gpsraw_share(rmc, sizeof(rmc)), -1) << "no PC tool";
    EXPECT_EQ(pc_[1], 0);

    pc_[0] = 1;
    // Year, month, day, a word that does not enter the expected time, then hour, minute and
    // second. They go to 151 onwards, right behind the request word at 149.
    const uint16_t when[7] = {2031, 5, 6, 0, 7, 8, 9};
    for (int i = 0; i < 7; i++)
        kx_shm_put_le16(pc_ + 151 + 2 * i, when[i]);
    kx_shm_put_le16(pc_ + 149, 1);
    EXPECT_EQ(update_gpsraw_share(rmc, 128), 0);
    EXPECT_EQ(memcmp(pc_ + 1, rmc, sizeof(rmc)), 0);
    EXPECT_EQ(u16(pc_, 149), 0) << "the request is applied once";
    std::string set = kxtest::read_file(board.path("/sim/clock_set"));
    struct tm tm = {};
    // struct tm counts years from 1900 and months from 0, so 2031 becomes 131 and May becomes 4.
    tm.tm_year = 131;
    tm.tm_mon = 4;
    tm.tm_mday = 6;
    tm.tm_hour = 7;
    tm.tm_min = 8;
    tm.tm_sec = 9;
    // Lets mktime decide on daylight saving for the local zone, so the expected seconds are not
    // tied to one time zone.
    tm.tm_isdst = -1;
    EXPECT_EQ(set, std::to_string(mktime(&tm)) + ".000000000\n");

    EXPECT_EQ(update_gpsraw_share(rmc, 128), 0);
    EXPECT_EQ(kxtest::read_file(board.path("/sim/clock_set")), set) << "not again";
}

TEST_F(ShareManagerTest, PcOnlyUpdatesWaitForThePcTool)
{
    // pc_[0] is still 0, and unlike the key wrapper these report the missing PC tool with -1.
    EXPECT_EQ(update_basevoltadc_share(300), -1);
    EXPECT_EQ(update_turnsignal_share(1), -1);
    EXPECT_EQ(update_brakesignal_share(1), -1);
    EXPECT_EQ(get_bUsbConnect(), 0);
    pc_[0] = 1;
    EXPECT_EQ(get_bUsbConnect(), 1);
    EXPECT_EQ(update_basevoltadc_share(300), 0);
    EXPECT_EQ(u16(pc_, 147), 300);
    EXPECT_EQ(update_turnsignal_share(2), 0);
    EXPECT_EQ(u16(main_, 12), 1);
}

TEST_F(ShareManagerTest, InstallModeAndRecorderState)
{
    SetShareMem_InstallMode(1);
    EXPECT_EQ(main_[kMsg + 53], 1);
    EXPECT_EQ(GetShareMem_InstallMode(), 1);
    SetShareMem_InstallMode(0);
    EXPECT_EQ(main_[kMsg + 53], 0);
    update_dvr_status(1);
    EXPECT_EQ(get_dvr_status(), 1);
    update_CameraLuminance_share(5);
    EXPECT_EQ(get_camera_luminance_share(), 5);
    update_mcu_live_status(42);
    EXPECT_EQ(u16(main_, 62), 42);
    char text[64];
    // Set directly in the record, since only the formatting is under test; the other three numbers
    // are expected at 0 because nothing here sets them.
    g_pSharedMemory->main.uFcw_TTCms = 1500;
    format_adas_status(text);
    EXPECT_STREQ(text, "bnw(0)/fcda(0)fcw(0)ttc(1500)");
}

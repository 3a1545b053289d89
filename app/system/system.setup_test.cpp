/*
 * Checks the setup defaults, the range check and the saving setters against the real global
 * records. A table drives most of it: each row plants one bad value in a default setup, runs
 * CheckSetupData and compares the whole record with a prediction, so side effects on other fields
 * show up too. Fields are reached by byte offset, which lets one loop serve signed and unsigned
 * ones. The fixture resets the globals before each test and supplies a fake card status, which the
 * saving tests raise to let files be written.
 */
#include "system.setup.h"

#include "system.cfg.h"

#include "kx_test.h"

#include <cstring>
#include <filesystem>
#include <vector>

// Declared with C linkage so that it links to a function built as C; its result lets the test
// compare the record sizes seen by both languages.
extern "C" int setup_records_c_size(void);

using kxtest::BoardTest;

namespace {

/* A field of CFG_SETUP by name and byte offset. */
struct Field {
    const char *name;
    size_t offset;
    bool is_signed;
};
// Takes name, offset and signedness from the member itself. Use it for 16-bit members only,
// because get and set move exactly two bytes.
#define F(f) Field{#f, offsetof(CFG_SETUP, f), std::is_signed_v<decltype(CFG_SETUP::f)>}

int get(const CFG_SETUP &s, const Field &f)
{
    const auto *p = reinterpret_cast<const uint8_t *>(&s) + f.offset;
    // The same two bytes mean different numbers: 0xFFFF reads as -1 in a signed field and as 65535
    // in an unsigned one. memcpy reads them without an aliasing or alignment problem.
    if (f.is_signed) {
        int16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// Signedness does not matter when writing: -1 is stored as 0xFFFF, which get turns back into -1
// for a signed field.
void set(CFG_SETUP &s, const Field &f, int v)
{
    uint16_t u = static_cast<uint16_t>(v);
    memcpy(reinterpret_cast<uint8_t *>(&s) + f.offset, &u, 2);
}

// One row of the table. When bad and repaired are equal and after is empty, the row states that
// the value is accepted and the setup stays clean.
struct Repair {
    Field field;
    int bad;
    int repaired;
    std::vector<std::pair<Field, int>> before = {}; /* other fields set first */
    std::vector<std::pair<Field, int>> after = {};  /* other fields the repair sets */
    bool forced = false; /* set by a feature switch: not a repair */
};

// The status source is a plain function without arguments, so the value it reports has to sit in a
// global that tests can change.
int g_disk_status = 0;
int disk_status() { return g_disk_status; }

class SetupTest : public BoardTest {
  protected:
    void SetUp() override
    {
        kxtest::write_file(board.path("/mnt/mmc/log.cfg"), "#D DEBUG_LEVEL 1\n");
        g_disk_status = 0;
        // The hook is global to the process, so TearDown takes it out again and later tests do not
        // inherit this card status.
        SetupCfgSetDiskStatusSource(disk_status);
        DefaultSetupConfig();
        DefaultFeatureConfig();
        // dirty is not cleared by CheckSetupData, so a repair in an earlier test would otherwise
        // still show here.
        cfg_ctx = {};
    }
    void TearDown() override { SetupCfgSetDiskStatusSource(nullptr); }
};

} // namespace

TEST(SetupRecordsTest, SizesMatchInCAndCpp)
{
    // The sum of both records, 220 bytes for the user setup and 82 for the manufacturer's.
    // Different padding or field types in C would change it.
    EXPECT_EQ(setup_records_c_size(), 220 + 82);
}

TEST(SetupRecordsTest, DefaultsCarryTheSignatureAndTheBuildSettingPassword)
{
    EXPECT_EQ(memcmp(oCFG_Setup_Default.bSign, "HLX", 3), 0);
    EXPECT_EQ(oCFG_Setup_Default.usLen, 220);
    // Compared with a value the build passes in, so the test holds for whichever password is
    // configured.
    EXPECT_EQ(oCFG_Setup_Default.usPassword, KX_DEFAULT_MENU_PASSWORD_FOR_TEST);
    EXPECT_EQ(oCFG_Setup_Default.usTimeZone, 9);
    EXPECT_EQ(oCFG_Setup_Default.tar_h, 560);
    EXPECT_STREQ(oMFT_Setup_Default.bName, "DRIVE_RECOEDER");
    EXPECT_EQ(strncmp(oMFT_Setup_Default.bSerial, "HLX", 3), 0);
    EXPECT_EQ(strlen(oMFT_Setup_Default.bSerial), 11u) << "HLX and eight digits";
    EXPECT_EQ(oFeature_Config_Default.uPdEnable, 0);
    EXPECT_EQ(oFeature_Config_Default.usParkingEnable, 1);
}

TEST_F(SetupTest, EveryRangeCheckRepairsItsField)
{
    // Rows sit just outside a limit to show the replacement, and some exactly on it to show that
    // the limit is accepted. Rows with extra lists cover linked fields: an LDW high speed of 65
    // with a low of 40 must end as 60 and 55.
    const std::vector<Repair> table = {
        {F(usIoTurnActive), 2, 1},
        {F(usIoBrakeActive), 2, 1},
        {F(sDevicePosX), 201, 0},
        {F(sDevicePosX), -1, 0}, /* negative counts as large */
        {F(usInstall_CarType), 6, 0},
        {F(usInstall_CamHeight), 99, 130},
        {F(usInstall_CamHeight), 400, 130},
        {F(usInstall_CarWidth), 300, 180},
        {F(usInstall_BonnetLength), 9, 150},
        {F(usInstall_AttachedPos), 3, 1},
        {F(sAutoVanish), 2, 0},
        {F(sAutoVanish), -5, -5}, /* at most 1: kept */
        {F(sDeviceVanishX), 320, 160},
        {F(sDeviceVanishX), -1, 160},
        {F(sDeviceVanishY), 240, 160},
        {F(sDeviceAngle), -11, 0},
        {F(sDeviceAngle), -10, -10},
        {F(sDeviceAngle), 11, 0},
        {F(usoVssPulseA), 10001, 1},
        {F(usoVssPulseB), 1001, 0},
        {F(usoVssPulseC), 1001, 1},
        {F(usLdw_On), 2, 1},
        {F(usLdw_SndEffect), 4, 1},
        {F(usLdw_SndVoice), 4, 1},
        {F(usLdw_VibType), 2, 0},
        {F(usLdw_Delay_Vib), 501, 0},
        {F(usLdw_Delay_Warning), 501, 200},
        {F(usLdw_Delay_Haptic), 501, 0},
        {F(usLdw_SpeedHi), 65, 60, {{F(usLdw_SpeedLo), 40}}, {{F(usLdw_SpeedLo), 55}}},
        {F(usLdw_SpeedHi), 90, 60, {{F(usLdw_SpeedLo), 40}}, {{F(usLdw_SpeedLo), 55}}},
        {F(usLdw_SpeedHi), 75, 70, {}, {{F(usLdw_SpeedLo), 65}}},
        {F(usLdw_SpeedHi), 30, 60, {}, {{F(usLdw_SpeedLo), 55}}},
        {F(usLdw_SpeedLo), 76, 65, {{F(usLdw_SpeedHi), 70}}},
        {F(usLdw_SpeedLo), 34, 55},
        {F(sLdw_StepL), 11, 5},
        {F(sLdw_StepL), -3, -3},
        {F(sLdw_StepR), 11, 5},
        {F(usBnw_On), 2, 1},
        {F(usBnw_SndEffect), 4, 1},
        {F(usBnw_SndVoice), 4, 1},
        {F(usBnw_VibType), 2, 0},
        {F(usBnw_Delay_Vib), 501, 0},
        {F(usBnw_WaitBegin), 0, 15000},
        {F(usBnw_WaitBegin), 30001, 15000},
        {F(usBnw_WaitOut), 5001, 0},
        {F(usFcw_On), 2, 1},
        {F(usFcw_SndEffect), 4, 1},
        {F(usFcw_SndVoice), 4, 1},
        {F(usFcw_SndEffect2), 4, 1},
        {F(usFcw_VibType), 2, 0},
        {F(usFcw_Delay_Vib), 501, 0},
        {F(usFcw_Delay_Warning), 2001, 500},
        {F(usFcw_Delay_WiperOn), 501, 100},
        {F(usFcw_Delay_WiperOff), 501, 100},
        {F(usFcw_SpeedHi), 1, 1}, /* 1 is kept */
        {F(usFcw_SpeedHi), 45, 40, {}, {{F(usFcw_SpeedLo), 35}}},
        {F(usFcw_SpeedHi), 5, 30, {}, {{F(usFcw_SpeedLo), 25}}},
        {F(usFcw_SpeedHi), 90, 30, {}, {{F(usFcw_SpeedLo), 25}}},
        {F(usFcw_SpeedLo), 80, 1, {{F(usFcw_SpeedHi), 1}}},
        {F(usFcw_SpeedLo), 76, 25},
        {F(usFcw_WarningStart), 3001, 700},
        {F(usFcw_TTCSense), 60000, 60000}, /* not checked */
        {F(usPd_On), 2, 0}, /* replaced by 1, then off: feature uPdEnable is 0 */
        {F(usPd_On), 1, 0, {}, {}, true},
        {F(usPd_Speed), 4, 20},
        {F(usPd_Speed), 31, 20},
        {F(usPd_Sense), 2001, 0},
        {F(usVb_On), 2, 0},
        {F(usVb_Sense), 2001, 50},
        {F(usInfiniteEnable), 2, 1},
        {F(usMicInEnable), 2, 1},
        {F(usAccTriggerX), 75, 70},
        {F(usAccTriggerX), 0, 70},
        {F(usAccTriggerX), 205, 200},
        {F(usAccTriggerY), 5, 70},
        {F(usAccTriggerY), 125, 120},
        {F(usAccTriggerZ), 210, 70},
        {F(usAccCritical), 9, 110},
        {F(usAccCritical), 201, 110},
        {F(usAccSenseLevel), 3, 1},
        {F(usMotionSenseLevel), 3, 1},
        {F(usResolution), 3, 0},
        {F(usDisplayMethod), 3, 0},
        {F(usLcdBacklightTime), 2, 1},
        {F(usDisplaySpeedOnOff), 2, 1},
        {F(usDisplaySpeedUnit), 2, 0},
        {F(usDisplayTTCOnOff), 2, 1},
        {F(usDisplayHorizenOnOff), 2, 1},
        {F(usMenuLanguage), 2, 0},
        {F(usSndLanguage), 5, 0},
        {F(usEntireSndOn), 2, 1},
        {F(usSoundVolume), 31, 13},
        {F(usMicVolume), 31, 12},
        {F(usfrontCameraRotate), 2, 0},
        {F(usrearCameraRotate), 2, 0},
        {F(usPoweroffVolt), 136, 123}, /* a 12 V supply */
        {F(usPoweroffVolt), 114, 123},
        {F(usEvt_SndEffect), 2, 1},
        {F(usEvt_SndVoice), 2, 1},
        {F(usTimeZone), 25, 9},
        {F(usTimeZone), -3, -3}, /* passes */
        {F(usBrightness), 11, 5},
        {F(usVssPriority), 3, 0},
        {F(usMaxChannel), 2, 1},
        {F(usFcw1_TTCSense_Ms), 99, 900},
        {F(usFcw1_TTCSense_Ms), 3001, 900},
        {F(usFcw2_TTCSense_Ms), 99, 400},
        {F(usB2BUseDit), 2, 0},
        {F(usB2BUseTvOut), 2, 0},
        {F(usB2BUseHub), 2, 0},
        {F(usB2BUseIntroPcmUpdate), 2, 0},
        {F(usB2BUseSetBrightness), 2, 0},
        {F(usB2BUsePassword), 2, 0},
        {F(usPassword), 10001, KX_DEFAULT_MENU_PASSWORD_FOR_TEST},
        {F(usPassword), 10000, 10000},
        {F(usTurnSignalThresholdVolt), 149, 150},
        {F(usBrakeThresholdVolt), 151, 150},
        {F(usWakeUpTemperature), 201, 55},
        {F(usWatchDogFireTime), 9, 90},
        {F(usWatchDogFireTime), 101, 90},
        {F(usBplusThresholdVolt), 89, 150},
        {F(usBplusThresholdVolt), 321, 150},
        {F(usTempThreshold), 59, 81},
        {F(usTempThreshold), 91, 81},
        {F(usSDWriteLimit), 999, 32400},
        {F(usSDWriteLimit), 1000, 1000},
        {F(usPwrInstallType), 2, 0},
        {F(usEnableParking), 2, 1},
        {F(roi_y), 601, 300},
        {F(roi_x), 1281, 640},
        {F(roi_x), 1280, 1280},
        {F(roi_x), 641, 640, {{F(usResolution), 1}}},
        {F(roi_x), 5000, 5000, {{F(usResolution), 2}}}, /* not checked */
        {F(roi_w), 320, 640},
        {F(roi_h), 561, 560},
        {F(tar_w), 0, 640},
        {F(tar_h), 1, 560},
        {F(usBaseVoltADC), 289, 305},
        {F(usBaseVoltADC), 321, 305},
        {F(usReserved03), 7, 7},   /* not checked */
        {F(usLmxVersion), 999, 999}, /* not checked */
    };

    for (const Repair &r : table) {
        SCOPED_TRACE(std::string(r.field.name) + " = " + std::to_string(r.bad));
        // Each row starts from the defaults with dirty cleared, so no repair carries over. The
        // fields in before go in first, as they set the scene for the bad value, such as
        // resolution 1 for a roi_x of 641.
        DefaultSetupConfig();
        cfg_ctx.dirty = 0;
        for (const auto &[f, v] : r.before)
            set(stUsetup, f, v);
        set(stUsetup, r.field, r.bad);
        // The prediction is copied before the check runs and then changed only where the row says
        // so. The defaults already hold the right signature, length and zero checksum, so
        // rewriting those adds no difference.
        CFG_SETUP expect = stUsetup;
        set(expect, r.field, r.repaired);
        for (const auto &[f, v] : r.after)
            set(expect, f, v);

        CheckSetupData();

        EXPECT_EQ(get(stUsetup, r.field), r.repaired);
        for (const auto &[f, v] : r.after)
            EXPECT_EQ(get(stUsetup, f), v) << f.name;
        // The checks above name the field that is wrong; this one catches a change in any field
        // the row did not announce.
        EXPECT_EQ(memcmp(&stUsetup, &expect, sizeof(expect)), 0) << "no other field changed";
        // Dirty is expected when the value changes or a partner field is set along with it. A
        // forced row is the exception: usPd_On goes from 1 to 0 through the feature switch, so
        // dirty stays 0.
        bool repaired = !r.forced && (r.bad != r.repaired || !r.after.empty());
        EXPECT_EQ(cfg_ctx.dirty, repaired ? 1 : 0);
    }
}

TEST_F(SetupTest, SignatureLengthAndChecksumAreAlwaysWritten)
{
    // All three header fields are spoiled while the rest keeps its defaults, so a dirty flag could
    // come only from the header.
    memcpy(stUsetup.bSign, "XYZ", 3);
    stUsetup.bChkSum = 0x5A;
    stUsetup.usLen = 3;
    CheckSetupData();
    EXPECT_EQ(memcmp(stUsetup.bSign, "HLX", 3), 0);
    EXPECT_EQ(stUsetup.bChkSum, 0);
    EXPECT_EQ(stUsetup.usLen, 220);
    EXPECT_EQ(cfg_ctx.dirty, 0) << "the signature is written, never tested";
}

TEST_F(SetupTest, FeatureSwitchesAllowPedestriansAndForbidParking)
{
    // Both switches are the reverse of their defaults: pedestrian detection may now stay on, and
    // parking is forced off although the setting asks for it.
    stFeatureCfg.uPdEnable = 1;
    stFeatureCfg.usParkingEnable = 0;
    stUsetup.usPd_On = 1;
    stUsetup.usEnableParking = 1;
    CheckSetupData();
    EXPECT_EQ(stUsetup.usPd_On, 1);
    EXPECT_EQ(stUsetup.usEnableParking, 0);
    EXPECT_EQ(cfg_ctx.dirty, 0) << "a switch overrides the setting, it does not repair it";
}

TEST_F(SetupTest, TheCheckSavesOnlyARepairedSetup)
{
    namespace fs = std::filesystem;
    // The partition list and the ready status together present a usable card. Without them, a
    // missing file in the first half would not prove that the check chose not to save.
    kxtest::write_file(board.path("/proc/partitions"), "major minor  #blocks  name\n\n 179 1 30000 mmcblk0p1\n");
    g_disk_status = 6; /* card ready */

    CheckSetupData();
    EXPECT_FALSE(fs::exists(board.path(SETUP_CFG_CARD))) << "nothing bad, nothing saved";
    EXPECT_FALSE(fs::exists(board.path(SETUP_CFG_NAND)));

    // 75 lies within 1 to 200, so the rounding alone has to count as a repair and trigger the save
    // to both places.
    stUsetup.usAccTriggerX = 75; /* rounded to 70: a repair */
    CheckSetupData();
    EXPECT_EQ(stUsetup.usAccTriggerX, 70);
    EXPECT_TRUE(fs::exists(board.path(SETUP_CFG_CARD)));
    EXPECT_TRUE(fs::exists(board.path(SETUP_CFG_NAND)));
}

TEST_F(SetupTest, SoundVolumeIsSavedOnlyWhenItChanges)
{
    namespace fs = std::filesystem;
    kxtest::write_file(board.path("/proc/partitions"), " 179 1 30000 mmcblk0p1\n");
    g_disk_status = 6;
    // 13 is the default already in place, so the setter returns 0 and leaves no file behind.
    EXPECT_EQ(SetSetup_usSoundVolume(13), 0);
    EXPECT_FALSE(fs::exists(board.path(SETUP_CFG_NAND)));
    EXPECT_EQ(SetSetup_usSoundVolume(7), 1);
    EXPECT_EQ(GetSetup_usSoundVolume(), 7);
    // Reading the file back shows that the new value itself was saved, not merely that some file
    // was written.
    EXPECT_NE(kxtest::read_file(board.path(SETUP_CFG_NAND)).find("usSoundVolume = 7\n"),
              std::string::npos);
    EXPECT_EQ(SetSetup_usMotionSenseLevel(2), 1);
    EXPECT_EQ(GetSetup_usMotionSenseLevel(), 2);
    // 10 and 1 are both accepted values, so it is the reset that brings back 160 and 0, not a
    // range repair.
    stUsetup.sDeviceVanishX = 10;
    stUsetup.sAutoVanish = 1;
    ResetSetupVanishPoint();
    EXPECT_EQ(stUsetup.sDeviceVanishX, 160);
    EXPECT_EQ(stUsetup.sAutoVanish, 0);
}

/*
 * Checks how the user setup, product, feature and wifi files are loaded, saved, repaired and
 * copied, on a simulated board whose paths board.path() maps to host files. A test typically
 * arranges files and card state, calls the code under test, then compares the global records and
 * the files left behind. Saved setup files are parsed with inih instead of the fcfg wrapper, so a
 * mistake shared by fcfg's reader and writer still shows. The records stUsetup, stMsetup and
 * stFeatureCfg and the state in cfg_ctx are globals that outlive a test, so the fixture resets
 * them first. Tests that reach the access point script or the file copies start the command server
 * beforehand.
 */
#include "system.cfg.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "fcfg.h"
#include "kx_board.h"
#include "kx_test.h"
#include "process.h"
#include "share.manager.h"
#include "system.msg.h"

#include <ini.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using kxtest::BoardTest;

namespace {

/* An INI file as a real INI reader (inih) sees it, in file order. */
struct IniEntry {
    std::string section, key, value;
};

// inih calls this for each key it parses and takes a return of 0 as an error, hence the constant
// 1. A section without keys leaves no entry.
int collect(void *user, const char *section, const char *key, const char *value)
{
    static_cast<std::vector<IniEntry> *>(user)->push_back({section, key, value});
    return 1;
}

// Takes a host path, so callers pass board paths through board.path() first. A parse error is
// recorded with EXPECT, because ASSERT cannot be used in a function that returns a value; the
// entries gathered are still returned.
std::vector<IniEntry> read_ini(const std::string &host_path)
{
    std::vector<IniEntry> out;
    EXPECT_EQ(ini_parse(host_path.c_str(), collect, &out), 0) << host_path;
    return out;
}

// Returns the first match. The "<missing>" marker keeps an absent key apart from a key with an
// empty value.
std::string ini_value(const std::vector<IniEntry> &ini, const std::string &section,
                      const std::string &key)
{
    for (const IniEntry &e : ini)
        if (e.section == section && e.key == key)
            return e.value;
    return "<missing>";
}

// Merges only neighbouring entries of one section. A section split over two places in the file is
// listed twice, so comparing with the expected list checks order and wholeness as well as names.
std::vector<std::string> sections_of(const std::vector<IniEntry> &ini)
{
    std::vector<std::string> out;
    for (const IniEntry &e : ini)
        if (out.empty() || out.back() != e.section)
            out.push_back(e.section);
    return out;
}

// The status handed to the code under test through disk_status(). The tests use 0 for no card and
// 6 for a ready one.
int g_disk_status = 0;
int disk_status() { return g_disk_status; }

// The exact section order of a written user setup. It is compared as a whole list, so a section
// added, dropped or moved by the writer has to be changed here too.
const std::vector<std::string> kSetupSections = {"IO", "INSTALL", "LDWS", "BNW", "FCW", "PD",
                                                 "VB", "BB",      "B2B",  "DSP", "LMX"};

class CfgTest : public BoardTest {
  protected:
    // The status source is installed and the three records get their defaults before the test body
    // runs. Clearing cfg_ctx matters as well: a loaded or dirty mark left by an earlier test would
    // change what check_save_cfg does.
    void SetUp() override
    {
        kxtest::write_file(board.path("/mnt/mmc/log.cfg"), "#D DEBUG_LEVEL 1\n");
        fcfg_lock_init();
        g_disk_status = 0;
        SetupCfgSetDiskStatusSource(disk_status);
        DefaultSetupConfig();
        DefaultProductConfig();
        DefaultFeatureConfig();
        cfg_ctx = {};
    }
    // The status source is taken out again so that no later code calls into this test's state. The
    // message side is closed and the server stopped only if start_cmdserver() got a process.
    void TearDown() override
    {
        SetupCfgSetDiskStatusSource(nullptr);
        if (server_ > 0) {
            SysMsgClose();
            kx_stop(server_, SIGTERM, 2000);
        }
    }

    // Sets both signs of a card, the mmcblk0p1 line in the partition table and the disk status.
    // Tests that store to the card call this first, since StoreSetupConfig answers -1 without one.
    void card_ready()
    {
        kxtest::write_file(board.path("/proc/partitions"),
                           "major minor  #blocks  name\n\n 179        1   31154688 mmcblk0p1\n");
        g_disk_status = 6;
    }

    /* A user setup file as the system writes it, from a record. */
    void write_setup(const char *board_path, const CFG_SETUP &rec)
    {
        // StoreSetupConfig takes no record and writes the global stUsetup, so rec is swapped in
        // for the call and the previous contents are put back afterwards.
        CFG_SETUP keep = stUsetup;
        stUsetup = rec;
        ASSERT_EQ(StoreSetupConfig(board_path), 1) << board_path;
        stUsetup = keep;
    }

    /* The same file without one section. */
    void drop_section(const char *board_path, const std::string &section)
    {
        std::string text = kxtest::read_file(board.path(board_path));
        size_t at = text.find("[" + section + "]");
        ASSERT_NE(at, std::string::npos);
        size_t end = text.find("\n[", at + 1);
        // The cut normally ends at the newline before the next section header. The last section
        // has no such header, as with LMX, so there it ends at the next ### line and the closing
        // comment stays.
        if (end == std::string::npos)
            end = text.find("###", at);
        text.erase(at, end - at);
        kxtest::write_file(board.path(board_path), text);
    }

    // The message side is opened before the server is spawned, and server_ tells TearDown to undo
    // both. Call it before anything that sends commands, such as WifiApControl.
    void start_cmdserver()
    {
        SysMsgOpen();
        std::string err;
        server_ = kx_spawn({"cmdserver"}, board.path("/sim/cmdserver.out"), err);
        ASSERT_GT(server_, 0) << err;
    }

    bool exists(const char *board_path) { return fs::exists(board.path(board_path)); }

    // -1 means no server was started; TearDown acts only on a positive process id.
    pid_t server_ = -1;
};

} // namespace

/* ---- the fall-back chain -------------------------------------------------------- */

TEST_F(CfgTest, UserSetupComesFromTheCardThenNandThenTheDefaults)
{
    struct Case {
        const char *why;
        int card_volume;   /* -1 no file, -2 file without LMX */
        int nand_volume;   /* -1 no file */
        bool ready;        /* a card is ready */
        int want_volume;
        bool both_written; /* the result is written back to card and NAND */
    };
    // Volumes tell the sources apart: 13 is the default, other numbers come from a file. In the -2
    // row the card file holds volume 3 but lacks LMX, so it is rejected as a whole and NAND's 5
    // must win, after which both files are written anew.
    const std::vector<Case> cases = {
        {"card copy wins", 3, 5, true, 3, false},
        {"no card copy: NAND, written back to both", -1, 5, true, 5, true},
        {"card copy without LMX: NAND read over it, both written", -2, 5, true, 5, true},
        {"neither: defaults, written to both", -1, -1, true, 13, true},
        {"neither and no card: defaults, nothing written", -1, -1, false, 13, false},
        {"no card: the NAND copy is read, nothing written", -1, 4, false, 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        g_disk_status = 6;
        // Each round begins with a ready card even if the case has none, because write_setup()
        // could not put a file on the card otherwise. Cases without a card lose it further down,
        // once the files are in place.
        card_ready();
        fs::remove(board.path(SETUP_CFG_CARD));
        fs::remove(board.path(SETUP_CFG_NAND));
        DefaultProductConfig();
        ASSERT_EQ(StoreProductConfig(PRODUCT_CFG_NAND), 1); /* it brings usBaseVoltADC */
        CFG_SETUP rec = oCFG_Setup_Default;
        if (c.card_volume != -1) {
            rec.usSoundVolume = static_cast<uint16_t>(c.card_volume < 0 ? 3 : c.card_volume);
            // Marks the card's record: the default roi_y is 300, so a 111 after loading would show
            // that values of the rejected card file survived.
            rec.roi_y = 111;
            write_setup(SETUP_CFG_CARD, rec);
            if (c.card_volume == -2)
                drop_section(SETUP_CFG_CARD, "LMX");
        }
        if (c.nand_volume != -1) {
            // Starts again from the defaults, as the card branch may have changed roi_y and the
            // volume in rec.
            rec = oCFG_Setup_Default;
            rec.usSoundVolume = static_cast<uint16_t>(c.nand_volume);
            write_setup(SETUP_CFG_NAND, rec);
        }
        if (!c.ready) {
            g_disk_status = 0;
            kxtest::write_file(board.path("/proc/partitions"), "major minor  #blocks  name\n\n");
        }
        // Taken after the files are arranged and just before the load, so the cases that must
        // write nothing can be compared byte for byte.
        std::string card_before = kxtest::read_file(board.path(SETUP_CFG_CARD));
        std::string nand_before = kxtest::read_file(board.path(SETUP_CFG_NAND));
        // An emptied record makes sure that the values checked below come from this load and not
        // from the previous round.
        memset(&stUsetup, 0, sizeof(stUsetup));

        openSetupCfg(g_disk_status);

        EXPECT_EQ(stUsetup.usSoundVolume, c.want_volume);
        // The signature is not stored in the file and the record was zeroed, so the load itself
        // has to put it back.
        EXPECT_EQ(memcmp(stUsetup.bSign, "HLX", 3), 0);
        if (c.card_volume == -2) {
            EXPECT_EQ(stUsetup.roi_y, 300) << "NAND's LMX, not the card's partial record";
        }
        if (c.both_written) {
            for (const char *path : {SETUP_CFG_CARD, SETUP_CFG_NAND}) {
                std::vector<IniEntry> ini = read_ini(board.path(path));
                EXPECT_EQ(sections_of(ini), kSetupSections) << path;
                EXPECT_EQ(ini_value(ini, "BB", "usSoundVolume"), std::to_string(c.want_volume))
                    << path;
            }
        } else {
            EXPECT_EQ(kxtest::read_file(board.path(SETUP_CFG_CARD)), card_before);
            EXPECT_EQ(kxtest::read_file(board.path(SETUP_CFG_NAND)), nand_before);
        }
    }
}

namespace {

/* Files beside path whose name begins with path's name and a dot: what a
 * writer's temporary file would leave behind. */
std::vector<std::string> leftovers(const std::string &host_path)
{
    // The added dot excludes the file itself: for data_setup.cfg, a name such as data_setup.cfg.x
    // matches and data_setup.cfg does not. With the error code, a folder that cannot be opened
    // gives an empty list instead of an exception.
    std::vector<std::string> out;
    fs::path p(host_path);
    std::string stem = p.filename().string() + ".";
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(p.parent_path(), ec))
        if (e.path().filename().string().rfind(stem, 0) == 0)
            out.push_back(e.path().filename());
    return out;
}

} // namespace

TEST_F(CfgTest, SavedSetupFileIsWhatAnIniReaderExpects)
{
    card_ready();
    // Negative values take two different routes: the time zone is stored with 12 added, so -3
    // becomes 9 in the file, while the angle is written as it is, -7.
    stUsetup.usTimeZone = -3;
    stUsetup.sDeviceAngle = -7;
    stUsetup.usoVssPulseA = 9;
    ASSERT_EQ(StoreConfigNandAndSDcard(), 1);

    for (const char *path : {SETUP_CFG_CARD, SETUP_CFG_NAND}) {
        SCOPED_TRACE(path);
        std::string text = kxtest::read_file(board.path(path));
        EXPECT_EQ(text.rfind("############### lmx config ###############\n### ", 0), 0u);
        // Counts the footer lines by searching on from one character past each hit. Ten are
        // expected, one fewer than the eleven sections in kSetupSections.
        size_t footer = 0;
        for (size_t at = 0; (at = text.find("############### don't remove it ###############\n", at)) !=
                            std::string::npos;
             at++)
            footer++;
        EXPECT_EQ(footer, 10u);

        std::vector<IniEntry> ini = read_ini(board.path(path));
        EXPECT_EQ(sections_of(ini), kSetupSections);
        EXPECT_EQ(ini.size(), 105u) << "every field but signature, checksum, length, base ADC, reserved";
        EXPECT_EQ(ini_value(ini, "BB", "usTimeZone"), "9") << "stored as the value + 12";
        EXPECT_EQ(ini_value(ini, "INSTALL", "sDeviceAngle"), "-7");
        EXPECT_EQ(ini_value(ini, "B2B", "usPassword"),
                  std::to_string(oCFG_Setup_Default.usPassword));
        // The base ADC value belongs to the product file; OpenProductConfig copies it into the
        // user setup when that file is loaded.
        EXPECT_EQ(ini_value(ini, "DSP", "usBaseVoltADC"), "<missing>");
        // The file keeps these keys in the order C, A, B. Comparing the list rather than single
        // values catches a writer that sorts them.
        std::vector<std::string> install;
        for (const IniEntry &e : ini)
            if (e.section == "INSTALL" && e.key.rfind("usoVss", 0) == 0)
                install.push_back(e.key);
        EXPECT_EQ(install, (std::vector<std::string>{"usoVssPulseC", "usoVssPulseA", "usoVssPulseB"}));
        EXPECT_EQ(leftovers(board.path(path)), std::vector<std::string>{}) << "the temporary file was renamed";
    }

    /* and it reads back into the same record */
    CFG_SETUP saved = stUsetup;
    memset(&stUsetup, 0, sizeof(stUsetup));
    // Signature, length and base ADC value are not in the file, so they are set by hand before
    // loading. Without them the comparison of the whole record below would fail.
    memcpy(stUsetup.bSign, "HLX", 3);
    stUsetup.usLen = 220;
    stUsetup.usBaseVoltADC = saved.usBaseVoltADC;
    ASSERT_NE(OpenSetupConfig(SETUP_CFG_NAND), nullptr);
    EXPECT_EQ(memcmp(&stUsetup, &saved, sizeof(saved)), 0);
    // A successful load sets this mark, which check_save_cfg needs before it saves anything.
    EXPECT_EQ(cfg_ctx.loaded, 1);
}

TEST_F(CfgTest, HandEditedFilesAreReadAndJudged)
{
    card_ready();
    ASSERT_EQ(StoreSetupConfig(SETUP_CFG_NAND), 1);
    std::string text = kxtest::read_file(board.path(SETUP_CFG_NAND));
    // Changes the first match. ASSERT leaves only the lambda, so a missing text fails the test but
    // the later steps still run.
    auto replace = [&](const std::string &from, const std::string &to) {
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    // The file text stays the same, but the call proves the line is there: 21 in the file has to
    // load as 9, which is 21 - 12.
    replace("usTimeZone = 21\n", "usTimeZone = 21\n"); /* as written for 9 */
    replace("usInstall_CamHeight = 130\n", "");         /* a key left out */
    replace("usLdw_SndEffect = 1\n", "");
    // Written without blanks around the equals sign, which the reader must accept too.
    replace("usSoundVolume = 13\n", "usSoundVolume=7\n");
    kxtest::write_file(board.path(SETUP_CFG_NAND), text);

    memset(&stUsetup, 0, sizeof(stUsetup));
    ASSERT_NE(OpenSetupConfig(SETUP_CFG_NAND), nullptr);
    EXPECT_EQ(stUsetup.usTimeZone, 9);
    EXPECT_EQ(stUsetup.usInstall_CamHeight, 0) << "a missing key reads as 0";
    EXPECT_EQ(stUsetup.usLdw_SndEffect, 0);
    EXPECT_EQ(stUsetup.usSoundVolume, 7);
    // Loading and judging are separate steps. The load leaves the height at 0, and this call
    // replaces it with 130 because 0 is out of its range, while the effect setting keeps its 0.
    CheckSetupData();
    EXPECT_EQ(stUsetup.usInstall_CamHeight, 130) << "then the range check judges it";
    EXPECT_EQ(stUsetup.usLdw_SndEffect, 0) << "0 is a valid effect setting";
}

TEST_F(CfgTest, WithoutACardNothingIsWrittenButTheSegmentsAreUpdated)
{
    shmeminfo info;
    // The segments have to exist and be attached before the store, as the comparisons below read
    // through the attached pointers.
    ASSERT_NE(ui_bb_shm_start(&info), 0);
    ASSERT_EQ(share_memory_attach(), 1);
    ASSERT_EQ(open_sharemanager(), 0);

    stUsetup.usSoundVolume = 4;
    memcpy(stMsetup.bSerial, "HLX12345678", 12);
    // The result 0 says only that the files were not written; the shared segments are updated all
    // the same.
    EXPECT_EQ(StoreConfigNandAndSDcard(), 0);
    EXPECT_FALSE(exists(SETUP_CFG_CARD));
    EXPECT_FALSE(exists(SETUP_CFG_NAND));
    EXPECT_EQ(memcmp(g_pSharedMemCfgSetupInfo, &stUsetup, sizeof(stUsetup)), 0);
    EXPECT_EQ(memcmp(g_pSharedMemMftSetupInfo, &stMsetup, sizeof(stMsetup)), 0);
    ui_bb_shm_detach(&info);
}

TEST_F(CfgTest, StoringToTheCardNeedsTheCard)
{
    // A null path means the card's file, and with no card present the answer is -1, before any
    // folder is made.
    EXPECT_EQ(StoreSetupConfig(nullptr), -1) << "no card partition";
    EXPECT_EQ(StoreProductConfig(nullptr), -1);
    card_ready();
    fs::remove_all(board.path("/mnt/mmc/cfg"));
    EXPECT_EQ(StoreSetupConfig(nullptr), 1) << "the card folder is made";
    EXPECT_TRUE(exists(SETUP_CFG_CARD));
    // The card is ready here, so this is the other kind of failure: a file that cannot be opened
    // gives 0, not -1.
    EXPECT_EQ(StoreSetupConfig("/mnt/config/no/such/folder/data_setup.cfg"), 0);
}

/* ---- product file, feature switches, serial marker -------------------------------- */

TEST_F(CfgTest, MissingProductFileIsReplacedByTheDefaultsOnNandAndCopiedToTheCard)
{
    card_ready();
    // With the record emptied, the values found in the files below must be the defaults that
    // openSetupCfg filled in.
    memset(&stMsetup, 0, sizeof(stMsetup));
    openSetupCfg(6);

    std::vector<IniEntry> nand = read_ini(board.path(PRODUCT_CFG_NAND));
    EXPECT_EQ(sections_of(nand), (std::vector<std::string>{"BASIC", "PRODUCT", "PCB"}));
    EXPECT_EQ(ini_value(nand, "BASIC", "uAccBaseZ"), "40");
    EXPECT_EQ(ini_value(nand, "PRODUCT", "bName"), "DRIVE_RECOEDER");
    EXPECT_EQ(ini_value(nand, "PRODUCT", "bFWVersion"), "1.6.7");
    EXPECT_EQ(ini_value(nand, "PRODUCT", "bHWVersion"), "1.0.0");
    EXPECT_EQ(ini_value(nand, "PCB", "usBaseVoltADC"), "305");
    EXPECT_EQ(read_ini(board.path(PRODUCT_CFG_CARD)).size(), nand.size());
    EXPECT_TRUE(fs::exists(board.path("/mnt/mmc/SN_") + oMFT_Setup_Default.bSerial));

    /* the next start reads it, and a product file without PCB is rejected */
    std::string text = kxtest::read_file(board.path(PRODUCT_CFG_NAND));
    size_t at = text.find("usBaseVoltADC = 305");
    // The replaced lengths count the old text: "usBaseVoltADC = 305" has 19 characters, and
    // "bSerial = " with an 11-character serial has 21. A default serial of another length would
    // need a new count.
    text.replace(at, 19, "usBaseVoltADC = 300");
    at = text.find("bSerial = ");
    text.replace(at, 21, "bSerial = HLX87654321");
    kxtest::write_file(board.path(PRODUCT_CFG_NAND), text);
    memset(&stMsetup, 0, sizeof(stMsetup));
    ASSERT_NE(OpenProductConfig(nullptr), nullptr);
    EXPECT_STREQ(stMsetup.bSerial, "HLX87654321");
    EXPECT_EQ(stMsetup.usBaseVoltADC, 300);
    EXPECT_EQ(stUsetup.usBaseVoltADC, 300) << "the base ADC value goes into both setups";
    EXPECT_STREQ(stMsetup.bFWVersion, "1.6.7");

    // PCB is the last section, so cutting from its header to the end leaves BASIC and PRODUCT
    // intact, and the rejection is due to the missing section alone.
    text.erase(text.find("[PCB]"));
    kxtest::write_file(board.path(PRODUCT_CFG_NAND), text);
    EXPECT_EQ(OpenProductConfig(nullptr), nullptr);
}

TEST_F(CfgTest, FeatureSwitchesComeFromTheCardOnly)
{
    EXPECT_EQ(OpenFeatureConfig(), nullptr) << "no file";
    // The key is a known one, but it stands in the wrong section, so the file counts as broken.
    kxtest::write_file(board.path(FEATURE_CFG_CARD), "[OTHER]\nuPdEnable = 1\n");
    EXPECT_EQ(OpenFeatureConfig(), nullptr) << "no BASE section";
    kxtest::write_file(board.path(FEATURE_CFG_CARD),
                       "[BASE]\nuPdEnable = 1\nuGsensorDetail = 0\nusParkingEnable = 0\n");
    stFeatureCfg = {}; /* as at start, before anything set the record */
    ASSERT_EQ(OpenFeatureConfig(), &stFeatureCfg);
    EXPECT_EQ(stFeatureCfg.uPdEnable, 1);
    EXPECT_EQ(stFeatureCfg.uGsensorDetail, 0);
    EXPECT_EQ(stFeatureCfg.usParkingEnable, 0);
    EXPECT_EQ(stFeatureCfg.usWifiDownloadEnable, 1) << "not in the file: the built-in value";
    EXPECT_EQ(stFeatureCfg.usFcwTtcMsEnable, 0);
    EXPECT_EQ(stFeatureCfg.usLanguageEnable, 1);
}

TEST_F(CfgTest, SerialMarkerIsMadeOnceAndStaysInTheCardsTopFolder)
{
    memcpy(stMsetup.bSerial, "HLX00000042", 12);
    ASSERT_EQ(CreateSerialFile(), 0);
    std::string marker = board.path("/mnt/mmc/SN_HLX00000042");
    ASSERT_TRUE(fs::exists(marker));
    // Text in the marker shows whether the second call leaves the file alone; creating it anew
    // would empty it.
    kxtest::write_file(marker, "kept");
    EXPECT_EQ(CreateSerialFile(), 0);
    EXPECT_EQ(kxtest::read_file(marker), "kept") << "left alone afterwards";

    /* a full 16-character serial has no NUL in the record */
    memcpy(stMsetup.bSerial, "ABCDEFGHIJKLMNOP", 16);
    EXPECT_EQ(CreateSerialFile(), 0);
    EXPECT_TRUE(fs::exists(board.path("/mnt/mmc/SN_ABCDEFGHIJKLMNOP")));

    // With this folder present, /mnt/mmc/SN_x/../../config/ really leads to /mnt/config. Without
    // it the path would fail by itself, and -1 would not show that the serial was checked.
    fs::create_directories(board.path("/mnt/mmc/SN_x"));
    for (const char *bad : {"x/../../config/", "../../etc/pwd", "/"}) {
        SCOPED_TRACE(bad);
        // The whole field is cleared first, so a serial shorter than the previous one ends in a
        // NUL and keeps no old characters.
        memset(stMsetup.bSerial, 0, sizeof(stMsetup.bSerial));
        memcpy(stMsetup.bSerial, bad, strlen(bad));
        EXPECT_EQ(CreateSerialFile(), -1);
    }
    memset(stMsetup.bSerial, 0, sizeof(stMsetup.bSerial));
    EXPECT_EQ(CreateSerialFile(), -1) << "an empty serial names no marker";
    // This test puts nothing into /mnt/config, the folder the first bad serial points to, so an
    // entry there could only come from CreateSerialFile.
    std::vector<std::string> top;
    for (const auto &e : fs::directory_iterator(board.path("/mnt/config")))
        top.push_back(e.path().filename());
    EXPECT_TRUE(top.empty()) << "nothing was made outside the card's top folder";
}

/* ---- the INI wrapper -------------------------------------------------------------- */


TEST_F(CfgTest, TwoWritersOfOneFileEachReplaceItWhole)
{
    const char *path = "/mnt/config/twice.cfg";
    kxtest::write_file(board.path(path), "[OLD]\nkey = 1\n");
    // Both handles are open on one path at the same time, so each must hold its own content until
    // it is closed.
    fcfg *a = fcfg_open(path, "w");
    fcfg *b = fcfg_open(path, "w");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(fcfg_add_section("A", a), 1);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(fcfg_set_string("A", ("k" + std::to_string(i)).c_str(), std::string(100, 'a').c_str(), a), 1);
    EXPECT_EQ(fcfg_add_section("B", b), 1);
    EXPECT_EQ(fcfg_set_string("B", "who", "b", b), 1);

    // b closes first, and the file then holds b's single key: the old contents are gone, and
    // nothing of a's forty keys shows before a is closed.
    EXPECT_EQ(fcfg_close(b), 1);
    std::vector<IniEntry> ini = read_ini(board.path(path));
    ASSERT_EQ(ini.size(), 1u) << kxtest::read_file(board.path(path));
    EXPECT_EQ(ini[0].section + "." + ini[0].key + "=" + ini[0].value, "B.who=b");

    EXPECT_EQ(fcfg_close(a), 1);
    ini = read_ini(board.path(path));
    ASSERT_EQ(ini.size(), 40u) << "the last close replaces the file whole";
    for (const IniEntry &e : ini)
        EXPECT_EQ(e.section + "=" + e.value, "A=" + std::string(100, 'a')) << e.key;
    EXPECT_EQ(leftovers(board.path(path)), std::vector<std::string>{}) << "no temporary file stays";
}

TEST_F(CfgTest, WritingReplacesTheFileOnlyWhenTheNewOneIsComplete)
{
    const char *path = "/mnt/config/wrap.cfg";
    kxtest::write_file(board.path(path), "[OLD]\nkey = 1\n");

    fcfg *w = fcfg_open(path, "w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(kxtest::read_file(board.path(path)), "[OLD]\nkey = 1\n")
        << "opening for writing leaves the old file whole";
    EXPECT_EQ(fcfg_add_section("NEW", w), 1);
    EXPECT_EQ(fcfg_set_int("NEW", "n", -42, w), 1);
    EXPECT_EQ(fcfg_set_string("NEW", "s", "text", w), 1);
    // Setting a key again keeps its place: n is still the first entry below, now with 7 instead of
    // -42.
    EXPECT_EQ(fcfg_set_int("NEW", "n", 7, w), 1) << "replaces";
    EXPECT_EQ(fcfg_close(w), 1);
    std::vector<IniEntry> ini = read_ini(board.path(path));
    ASSERT_EQ(ini.size(), 2u);
    EXPECT_EQ(ini[0].key + "=" + ini[0].value, "n=7");
    EXPECT_EQ(ini[1].key + "=" + ini[1].value, "s=text");
    EXPECT_EQ(leftovers(board.path(path)), std::vector<std::string>{});

    fcfg *r = fcfg_open(path, "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(fcfg_has_section("NEW", r), 1);
    EXPECT_EQ(fcfg_has_section("OLD", r), 0);
    EXPECT_EQ(fcfg_get_int("NEW", "n", r), 7);
    // A missing key and a missing section both read as 0, which a caller cannot tell from a stored
    // 0; fcfg_has_section answers for the section.
    EXPECT_EQ(fcfg_get_int("NEW", "missing", r), 0);
    EXPECT_EQ(fcfg_get_int("NOSECTION", "n", r), 0);
    char buf[8] = "keep";
    EXPECT_EQ(fcfg_get_string("NEW", "missing", buf, sizeof(buf), r), 0);
    EXPECT_STREQ(buf, "keep") << "a missing key leaves the buffer alone";
    EXPECT_EQ(fcfg_get_string("NEW", "s", buf, sizeof(buf), r), 1);
    EXPECT_STREQ(buf, "text");
    EXPECT_EQ(fcfg_add_section("X", r), 0) << "sections are added only when writing";
    fcfg_close(r);

    kxtest::write_file(board.path("/mnt/config/empty.cfg"), "");
    fcfg *e = fcfg_open("/mnt/config/empty.cfg", "r");
    EXPECT_NE(e, nullptr) << "an empty file is an empty document";
    fcfg_close(e);
    EXPECT_EQ(fcfg_open("/mnt/config/none.cfg", "r"), nullptr);
    EXPECT_EQ(fcfg_open("/mnt/nosuchfolder/x.cfg", "w"), nullptr);
    // The path has 12 + 70 + 4 = 86 characters. It must be refused outright, since a shortened
    // path would name a different file.
    std::string long_path = "/mnt/config/" + std::string(70, 'a') + ".cfg";
    EXPECT_EQ(fcfg_open(long_path.c_str(), "w"), nullptr) << "never a cut path";
}

/* ---- secrets ---------------------------------------------------------------------- */

TEST_F(CfgTest, TheMenuPasswordIsNeverLogged)
{
    // The higher level lets the dump and the change messages through. resetLogTool() follows each
    // change of log.cfg so that the new level counts, and the quiet level is restored before the
    // checks.
    kxtest::write_file(board.path("/mnt/mmc/log.cfg"), "#D DEBUG_LEVEL 7\n");
    resetLogTool();
    stUsetup.usPassword = 4711;
    testing::internal::CaptureStderr();
    DumpSetups();
    stUsetup.usPassword = 20000; /* out of range: replaced by the default */
    CheckSetupData();
    std::string log = testing::internal::GetCapturedStderr();
    kxtest::write_file(board.path("/mnt/mmc/log.cfg"), "#D DEBUG_LEVEL 1\n");
    resetLogTool();

    // Proves that the dump reached the log; with an empty log the search for digits below would
    // find nothing to object to.
    EXPECT_NE(log.find("usSoundVolume = 13"), std::string::npos) << "the dump ran:\n" << log;
    EXPECT_NE(log.find("[TVUI] Changed usPassword = ****->****\r\n"), std::string::npos) << log;
    size_t lines = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find("usPassword");
        if (at == std::string::npos)
            continue;
        lines++;
        // The search starts at the field name, so digits earlier in the line, such as a time, do
        // not count. After the name not a single digit may follow.
        EXPECT_EQ(line.find_first_of("0123456789", at), std::string::npos) << line;
    }
    EXPECT_EQ(lines, 2u) << "the dump line and the change line";
}

/* ---- comparison and the late save ------------------------------------------------- */

TEST_F(CfgTest, CardSetupComparesFieldByField)
{
    // A card file that cannot be read counts as different, so a missing copy gives 1.
    EXPECT_EQ(ui_util_setup_compare(), 1) << "no card copy";
    card_ready();
    ASSERT_EQ(StoreSetupConfig(nullptr), 1);
    EXPECT_EQ(ui_util_setup_compare(), 0);
    stUsetup.usBrightness = 2;
    EXPECT_EQ(ui_util_setup_compare(), 1);
}

TEST_F(CfgTest, ARepairedSetupIsSavedLateOnlyOnceAFileWasLoaded)
{
    card_ready();
    cfg_ctx.dirty = 1;
    // When there is nothing to save, the argument comes back unchanged; 42 is simply distinct from
    // the 1 of a successful save. The dirty mark alone is not enough without a loaded file.
    EXPECT_EQ(check_save_cfg(42), 42) << "no file was loaded";
    EXPECT_FALSE(exists(SETUP_CFG_NAND));
    ASSERT_EQ(StoreSetupConfig(SETUP_CFG_NAND), 1);
    // The load is what permits the save. Only NAND has a file so far, so the card file found below
    // was written by check_save_cfg, which then clears the dirty mark.
    ASSERT_NE(OpenSetupConfig(SETUP_CFG_NAND), nullptr);
    EXPECT_EQ(check_save_cfg(42), 1);
    EXPECT_EQ(cfg_ctx.dirty, 0);
    EXPECT_TRUE(exists(SETUP_CFG_CARD));
    EXPECT_EQ(check_save_cfg(42), 42) << "nothing left to save";
}

TEST_F(CfgTest, LanguageFolderFollowsTheMenuLanguage)
{
    // GetLanguagePath takes no length and expects a buffer of 100 bytes.
    char buf[100];
    GetLanguagePath(buf, "title.bmp");
    EXPECT_STREQ(buf, "lang_main/title.bmp");
    stUsetup.usMenuLanguage = 1;
    GetLanguagePath(buf, "title.bmp");
    EXPECT_STREQ(buf, "lang_sub/title.bmp");
    stUsetup.usMenuLanguage = 5;
    GetLanguagePath(buf, "x");
    EXPECT_STREQ(buf, "rus/x");
}

/* ---- through the command server -------------------------------------------------- */

TEST_F(CfgTest, AccessPointSettingsStayArgumentsOfTheScript)
{
    start_cmdserver();
    kxtest::write_file(board.path("/mnt/config/keep.txt"), "precious");
    // The quotes, semicolons, $( ) and backticks would run commands if a shell parsed them. They
    // must arrive at the script as plain text. The section name is in small letters here and in
    // capitals in the next test; both are read.
    kxtest::write_file(board.path(WIFI_CFG_CARD),
                       "[wifi]\nssid = cam'; rm -rf /mnt/config; echo '\n"
                       "wpa_passphrase = a b$(reboot)`x`\nother = ignored\n");
    ASSERT_EQ(WifiApControl(1), 0);
    ASSERT_EQ(WifiApControl(0), 0);

    std::string calls = kxtest::read_file(board.path("/sim/control_ap.sh.log"));
    // The file names no network, so the built-in 192.168.20 is passed. Stopping passes no settings
    // at all.
    EXPECT_EQ(calls, "/mnt/nand1/wifi/control_ap.sh start 192.168.20 cam'; rm -rf /mnt/config; "
                     "echo ' a b$(reboot)`x`\n/mnt/nand1/wifi/control_ap.sh stop\n");
    // The kept file and the absent reboot log show that neither command inside the settings was
    // run.
    EXPECT_EQ(kxtest::read_file(board.path("/mnt/config/keep.txt")), "precious");
    EXPECT_FALSE(fs::exists(board.path("/sim/reboot.log")));

    char buf[64] = "";
    WifiGetSsidAndPass(buf, sizeof(buf));
    EXPECT_STREQ(buf, "cam'; rm -rf /mnt/config; echo ' / a b$(reboot)`x`");
}

TEST_F(CfgTest, AccessPointFallsBackToNandAndItsDefaults)
{
    start_cmdserver();
    // Without settings the start is given up before the script is called, so the script's log does
    // not exist.
    EXPECT_EQ(WifiApControl(1), -1) << "no wifi.cfg anywhere";
    EXPECT_FALSE(fs::exists(board.path("/sim/control_ap.sh.log")));

    /* only NAND's: copied to the card, the defaults fill what it lacks */
    kxtest::write_file(board.path(WIFI_CFG_NAND), "[WIFI]\nnetwork = 10.1.1\n");
    ASSERT_EQ(WifiApControl(1), 0);
    EXPECT_EQ(kxtest::read_file(board.path(WIFI_CFG_CARD)), "[WIFI]\nnetwork = 10.1.1\n");
    std::string calls = kxtest::read_file(board.path("/sim/control_ap.sh.log"));
    // The network comes from NAND's file, while the name and passphrase it lacks come from the
    // defaults.
    EXPECT_EQ(calls, std::string("/mnt/nand1/wifi/control_ap.sh start 10.1.1 ") +
                         KX_DEFAULT_AP_SSID_FOR_TEST + " " + KX_DEFAULT_AP_PASSPHRASE_FOR_TEST + "\n");

    /* a card copy moves to NAND, and leaves the card only once NAND has it */
    kxtest::write_file(board.path(WIFI_CFG_CARD), "[WIFI]\nssid = mine\n");
    // WifiCfgSync works the other way round from the start above: the card's file replaces NAND's
    // and is then removed from the card.
    ASSERT_EQ(WifiCfgSync(), 0);
    EXPECT_EQ(kxtest::read_file(board.path(WIFI_CFG_NAND)), "[WIFI]\nssid = mine\n");
    EXPECT_FALSE(exists(WIFI_CFG_CARD));
    EXPECT_FALSE(exists("/mnt/config/wifi.tmp"));

    kxtest::write_file(board.path(WIFI_CFG_CARD), "[WIFI]\nssid = other\n");
    // Without the folder the copy to NAND cannot succeed. The call still returns 0, so the card's
    // file is what tells the outcome.
    fs::remove_all(board.path("/mnt/config"));
    ASSERT_EQ(WifiCfgSync(), 0);
    EXPECT_TRUE(exists(WIFI_CFG_CARD)) << "the copy failed: the card keeps its file";
}

TEST_F(CfgTest, NandSetupsAreCopiedToTheCardWhole)
{
    start_cmdserver();
    card_ready();
    ASSERT_EQ(StoreSetupConfig(SETUP_CFG_NAND), 1);
    ASSERT_EQ(StoreProductConfig(PRODUCT_CFG_NAND), 1);
    // The folder is removed so that the copy has to make it again before the user setup can land
    // there.
    fs::remove_all(board.path("/mnt/mmc/cfg"));
    EXPECT_EQ(CopyConfigNandToSDcard(), 0);
    EXPECT_EQ(kxtest::read_file(board.path(SETUP_CFG_CARD)),
              kxtest::read_file(board.path(SETUP_CFG_NAND)));
    EXPECT_EQ(kxtest::read_file(board.path(PRODUCT_CFG_CARD)),
              kxtest::read_file(board.path(PRODUCT_CFG_NAND)));
    // The .tmp names must be gone after a finished copy, with the files present under their final
    // names.
    EXPECT_FALSE(exists("/mnt/mmc/cfg/setup.tmp"));
    EXPECT_FALSE(exists("/mnt/mmc/product.tmp"));
}

/*
 * system.config_test.cpp - config.dat: its bytes, its setters and its repair.
 */
#include "system.config.h"

#include "kx_test.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

using kxtest::BoardTest;

namespace {

/* The default record written out byte by byte from its table of offsets,
 * with nothing of the code under test. */
std::vector<uint8_t> expected_defaults(int pal, int parking_resol)
{
    // Bytes not set below stay 0, and one of those zeros ends the 9 characters copied in without
    // their NUL. The writes through &b[...] have no bounds check, so each offset plus its length
    // has to stay within the 2812 bytes.
    std::vector<uint8_t> b(2812, 0);
    memcpy(&b[0], "LMX_FHDHD", 9);
    b[32] = 1;
    b[33] = 5;
    b[34] = 0;
    b[63] = b[64] = b[65] = b[66] = 0xFF;
    // Bytes 68 and 69 each pack two settings. In 68 the low nibble is the LCD brightness, 2, and
    // the high nibble the mode, 0; in 69 the low nibble is the LCD level, 4, and the high nibble
    // the aux level, 7.
    b[68] = 0x02;
    b[69] = 0x74;
    b[70] = 0x10;
    b[71] = 6;
    b[72] = 6;
    // Bit 0 of this value is flag 0, so clearing the flag turns 31 into 30.
    b[75] = 31; /* 16-bit 31, little-endian */
    b[83] = static_cast<uint8_t>(pal);
    b[95] = 15; /* 32-bit nLogSet */
    b[99] = 100; /* 16-bit nOverspeed */
    b[122] = 1;
    b[123] = 11;
    const char *titles[3] = {"FRONT", " REAR", " CAM "};
    for (int ch = 0; ch < 3; ch++) {
        // Channel records are 328 bytes apart, at 125, 453 and 781, and the last one ends at byte
        // 1108. parking_resol goes into the final byte of each: 452, 780 and 1108.
        size_t o = 125 + 328 * static_cast<size_t>(ch);
        b[o + 0] = static_cast<uint8_t>(ch);
        memcpy(&b[o + 1], titles[ch], strlen(titles[ch]) + 1);
        for (int i = 10; i <= 13; i++)
            b[o + i] = 50;
        b[o + 15] = 1;
        for (int i = 16; i <= 19; i++)
            b[o + i] = 3;
        b[o + 312] = 20;
        b[o + 316] = 30;
        b[o + 317] = 2;
        b[o + 318] = 1;
        b[o + 320] = 1;
        b[o + 321] = static_cast<uint8_t>(ch);
        b[o + 322] = 30;
        b[o + 323] = 1;
        b[o + 327] = static_cast<uint8_t>(parking_resol);
    }
    b[1767] = 3;
    b[1768] = 1;
    b[1769] = 20;
    // The fill covers 1771 to 2610 and stops right before the eight bytes copied to 2611, so a
    // longer fill would be partly overwritten by them.
    for (size_t i = 1771; i < 1771 + 5 * 168; i++)
        b[i] = 2;
    const uint8_t recman[8] = {1, 0x30, 0, 1, 1, 0, 1, 1};
    memcpy(&b[2611], recman, sizeof(recman));
    b[2786] = 1;
    return b;
}

std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::string s = kxtest::read_file(path);
    return {s.begin(), s.end()};
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

TEST_F(BoardTest, ConfigDatIsTheDefaultTableByteForByte)
{
    SystemConfigInit();
    EXPECT_FALSE(exists(board.path("/mnt/config/config.dat"))) << "a start alone writes nothing";
    EXPECT_FALSE(exists(board.path("/mnt/mmc/config.dat")));

    ASSERT_EQ(SystemConfigSave(), 0);
    const std::vector<uint8_t> want = expected_defaults(0, 2);
    for (const char *copy : {"/mnt/config/config.dat", "/mnt/mmc/config.dat"}) {
        SCOPED_TRACE(copy);
        std::vector<uint8_t> got = file_bytes(board.path(copy));
        // The size has to match before the loop, because want is indexed up to got.size().
        // Comparing byte by byte makes a failure name the first wrong offset.
        ASSERT_EQ(got.size(), 2812u);
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_EQ(got[i], want[i]) << "byte " << i;
    }

    /* the defaults with other arguments, written beside the process's record */
    ASSERT_EQ(SystemConfigWriteDefaults(1, 0), 0);
    // Against the record saved above, four bytes differ: 83 goes from 0 to 1, and the
    // parking_resol byte of each channel from 2 to 0.
    EXPECT_EQ(file_bytes(board.path("/mnt/config/config.dat")), expected_defaults(1, 0));
    EXPECT_EQ(sysconf_get_pal(), 0) << "the process's record stays as it was";
}

TEST_F(BoardTest, ConfigSettersChangeTheirFieldAndSaveBothCopies)
{
    SystemConfigInit();
    struct Case {
        const char *why;
        int (*set)(int);
        int value;
        int result;
        size_t offset; /* byte checked in the saved file */
        uint8_t byte;
    };
    // The rows run in order on one record, so each expects what the earlier ones left. Byte 68
    // goes 0x02, 0x01, 0x51, and byte 69 goes 0x74, 0x7F, 0x0F. A refused value expects the byte
    // of the row before it, so moving or inserting a row can change the bytes expected after it.
    const Case cases[] = {
        {"brightness 3 is refused", sysconf_set_lcd_brightness, 3, -1, 68, 0x02},
        {"brightness 1 keeps the mode nibble", sysconf_set_lcd_brightness, 1, 0, 68, 0x01},
        {"mode 5 fills the high nibble", sysconf_set_lcd_mode, 5, 0, 68, 0x51},
        {"mode 6 is refused", sysconf_set_lcd_mode, 6, -1, 68, 0x51},
        {"LCD level 15", sysconf_set_lcd_level, 15, 0, 69, 0x7F},
        {"LCD level 16 is refused", sysconf_set_lcd_level, 16, -1, 69, 0x7F},
        {"aux level 0", sysconf_set_aux_level, 0, 0, 69, 0x0F},
        {"aux level 8 is refused", sysconf_set_aux_level, 8, -1, 69, 0x0F},
        {"video out", sysconf_set_video_out, 2, 0, 84, 2},
        {"PAL", sysconf_set_pal, 1, 0, 83, 1},
        {"flag 0 cleared", sysconf_set_flag0, 0, 0, 75, 30},
        {"flag 0 set", sysconf_set_flag0, 1, 0, 75, 31},
        {"language", sysconf_set_language, 3, 0, 94, 3},
        {"byte 81", sysconf_set_byte81, 9, 0, 81, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.set(c.value), c.result);
        for (const char *copy : {"/mnt/config/config.dat", "/mnt/mmc/config.dat"}) {
            std::vector<uint8_t> got = file_bytes(board.path(copy));
            // Only a refused value may find no file. After an accepted one, an empty read fails
            // the size check below.
            if (c.result != 0 && got.empty())
                continue; /* a refused first change wrote nothing yet */
            ASSERT_EQ(got.size(), 2812u) << copy;
            EXPECT_EQ(got[c.offset], c.byte) << copy;
        }
    }
    // The getters read the record in memory, which shows that the refused values, such as mode 6
    // after mode 5, did not get in there either.
    EXPECT_EQ(sysconf_get_lcd_brightness(), 1);
    EXPECT_EQ(sysconf_get_lcd_mode(), 5);
    EXPECT_EQ(sysconf_get_lcd_level(), 15);
    EXPECT_EQ(sysconf_get_aux_level(), 0);

    /* setters that do not save, and channel checks */
    EXPECT_EQ(sysconf_set_speaker_out(0, 0), 0);
    EXPECT_EQ(sysconf_get_speaker_out(), 0);
    // This has to be read before the next setter that saves, since a save writes the whole record
    // and could carry the speaker change to the card with it.
    EXPECT_EQ(file_bytes(board.path("/mnt/mmc/config.dat"))[70], 0x10) << "not saved";
    EXPECT_EQ(sysconf_get_record_quality(1), 2);
    EXPECT_EQ(sysconf_set_record_quality(1, 0), 0);
    EXPECT_EQ(file_bytes(board.path("/mnt/mmc/config.dat"))[125 + 328 + 317], 0);
    // The getters have different answers for a channel out of range: 0 for quality, 255 for
    // resolution and a null title. A quality of 0 is also a value that can be set, as channel 1
    // has just shown, so it does not by itself mean a bad channel.
    EXPECT_EQ(sysconf_get_record_quality(-1), 0) << "a negative channel is out of range";
    EXPECT_EQ(sysconf_get_record_quality(7), 0);
    EXPECT_EQ(sysconf_get_record_resol(7), 255);
    EXPECT_EQ(sysconf_get_title(9), nullptr);
    EXPECT_STREQ(sysconf_get_title(1), " REAR");

    char version[32];
    ASSERT_EQ(sysconf_get_version_string(version), 0);
    EXPECT_STREQ(version, "1.6.7/181129");
    EXPECT_EQ(sysconf_get_version_string(nullptr), -1);
}

TEST_F(BoardTest, DamagedConfigDatIsReplacedByTheNextSave)
{
    /* Nothing reads config.dat back: whatever a cut write or a bad card left
     * is replaced by a whole record at the next change. */
    kxtest::write_file(board.path("/mnt/config/config.dat"), "LMX_FH");
    // One copy is shorter than a record and the other longer. The whole-file comparisons below
    // include the size, so the 5000 bytes must be cut to 2812 and not just overwritten at the
    // front.
    kxtest::write_file(board.path("/mnt/mmc/config.dat"), std::string(5000, 'x'));
    SystemConfigInit();
    EXPECT_EQ(sysconf_get_lcd_level(), 4) << "the start takes the defaults, not the file";
    ASSERT_EQ(sysconf_set_lcd_level(9), 0);
    std::vector<uint8_t> want = expected_defaults(0, 2);
    // Level 9 replaces the low nibble of 0x74 and the aux level 7 stays in the high one, which
    // gives 0x79.
    want[69] = 0x79;
    EXPECT_EQ(file_bytes(board.path("/mnt/config/config.dat")), want);
    EXPECT_EQ(file_bytes(board.path("/mnt/mmc/config.dat")), want);
}

TEST_F(BoardTest, ConfigSaveThatCannotWriteSaysSo)
{
    SystemConfigInit();
    /* a card copy that cannot be written: its place is a folder */
    ASSERT_EQ(mkdir(board.path("/mnt/mmc/config.dat").c_str(), 0755), 0);
    // The value itself is valid, so the -1 comes from the save. A folder cannot be opened for
    // writing even by root, whereas permission bits would not stop root.
    EXPECT_EQ(sysconf_set_lcd_mode(1), -1);
    EXPECT_EQ(file_bytes(board.path("/mnt/config/config.dat")).size(), 2812u)
        << "the NAND copy is still written";
    EXPECT_EQ(SystemConfigWrite(nullptr, nullptr), -1);
    EXPECT_EQ(SystemConfigPrint(nullptr), -1);
    EXPECT_EQ(SystemConfigPrint(SystemConfigGet()), 0);
}

/*
 * gps_speeds_test.cpp - the car's speeds for a video run: what the board
 * makes of a figure, which figure a second of the video gets, and the
 * figures and files refused.
 */
#include "gps_speeds.h"
#include "kx_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

/* The module writes knots with one decimal; the board keeps the whole
 * knots and turns them into km/h as (knots x 1852 + 1) / 1000. */
TEST(GpsSpeeds, TheBoardSeesTheWholeKnotsOfTheModulesField)
{
    const struct {
        double kmh;
        const char *field;
        int board;
        const char *why;
    } cases[] = {
        {0, "000.0", 0, "standing"},
        {50, "027.0", 50, "26.998 knots are written 27.0"},
        {60, "032.4", 59, "the lane-departure gate's 60 is not reached"},
        {61, "032.9", 59, "still 32 whole knots"},
        {61.1, "033.0", 61, "32.991 knots round up to 33.0 in the field"},
        {62, "033.5", 61, ""},
        {80, "043.2", 79, ""},
        {100, "054.0", 100, ""},
        {250, "135.0", 250, "the fastest figure taken"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.kmh << " km/h " << c.why);
        EXPECT_EQ(gps_speeds_knots_field(c.kmh), c.field);
        EXPECT_EQ(gps_speeds_board_kmh(c.kmh), c.board);
    }
}

/* Line n is second n of the video; past the last line the last figure
 * holds. */
TEST(GpsSpeeds, EachSecondOfTheVideoHasItsLineAndTheLastOneHolds)
{
    const std::vector<double> kmh = {20, 20, 75, 45};
    const struct {
        uint64_t second;
        double want;
    } cases[] = {{0, 20}, {1, 20}, {2, 75}, {3, 45}, {4, 45}, {1000000, 45}};
    for (const auto &c : cases)
        EXPECT_EQ(gps_speeds_at(kmh, c.second), c.want) << "second " << c.second;
    EXPECT_EQ(gps_speeds_at({33}, 7), 33);
}

/* What the launcher hands the GPS module reads back as the very figures
 * it described: a thousandth of a km/h, and never longer than the bound
 * allows for the most figures. */
TEST(GpsSpeeds, FiguresGoToTheModuleAsTheyWereRead)
{
    std::vector<double> kmh, back;
    std::string err;
    ASSERT_TRUE(gps_speeds_parse("  60.0004\n61.0196 \n0.00004\n-0\n250\n", kmh, err)) << err;
    EXPECT_EQ(kmh, (std::vector<double>{60, 61.02, 0, 0, 250}));
    EXPECT_FALSE(std::signbit(kmh[3])) << "-0 is 0";
    ASSERT_TRUE(gps_speeds_parse(gps_speeds_text(kmh), back, err)) << err;
    EXPECT_EQ(back, kmh);
    for (size_t i = 0; i < kmh.size(); i++)
        EXPECT_EQ(gps_speeds_board_kmh(back[i]), gps_speeds_board_kmh(kmh[i]));

    const std::vector<double> most(kGpsMaxFigures, 249.999);
    EXPECT_LE(gps_speeds_text(most).size(), kGpsMaxFileBytes);
}

/* A speed is a decimal figure from 0 to 250, blanks around it aside: the
 * same on the command line and on a line of a file. An exponent, a
 * hexadecimal figure or anything after the digits is no speed. */
TEST(GpsSpeeds, ASpeedIsADecimalFigure)
{
    const struct {
        const char *given;
        bool taken;
        double kmh;
    } cases[] = {
        {"80", true, 80},     {" 80", true, 80},      {"80\t", true, 80},   {"25.5", true, 25.5},
        {"250", true, 250},   {"0", true, 0},         {"-0", true, 0},      {"+60", true, 60},
        {".5", true, 0.5},    {"7.", true, 7},        {"060", true, 60},    {"0x50", false, 0},
        {"1e2", false, 0},    {"1E2", false, 0},      {"0x1p3", false, 0},  {"80km", false, 0},
        {"80 km/h", false, 0}, {"8 0", false, 0},     {"1,5", false, 0},    {"", false, 0},
        {".", false, 0},      {"-", false, 0},        {"+-1", false, 0},    {"1.2.3", false, 0},
        {"-1", false, 0},     {"250.5", false, 0},    {"inf", false, 0},    {"nan", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.given + "\"");
        const std::string given = c.given;
        std::vector<double> kmh;
        std::string err;
        /* on the command line (what is no figure is looked for as a file,
         * and there is none of that name) */
        EXPECT_EQ(gps_speeds_load(given, kmh, err), c.taken) << err;
        if (c.taken) {
            EXPECT_EQ(kmh, std::vector<double>{c.kmh});
        } else if (!given.empty()) {
            EXPECT_NE(err.find(given + " is neither a speed in km/h from 0 to 250 nor a file of speeds"),
                      std::string::npos)
                << err;
        }
        /* on the second line of a file of speeds */
        EXPECT_EQ(gps_speeds_parse("30\n" + given + "\n", kmh, err), c.taken) << err;
        if (c.taken) {
            EXPECT_EQ(kmh, (std::vector<double>{30, c.kmh}));
        } else {
            const std::string says = given.empty() ? "line 2 is blank" : "line 2 (\"" + given + "\") is not a speed";
            EXPECT_NE(err.find(says), std::string::npos) << err;
        }
    }
}

/* Line n of a file is second n of the video, so no line is skipped: a
 * blank line or a comment would put every later figure a second early.
 * Such a line is refused with its number; a newline ends a line (the last
 * one adds no empty line), a CRLF ending is a line ending too; the text of
 * a line quoted in the refusal has its control bytes escaped. */
TEST(GpsSpeeds, LineNIsSecondNAndNoLineIsSkipped)
{
    const struct {
        const char *why;
        std::string text;
        std::vector<double> kmh; /* the figures, or none when refused */
        const char *says;        /* the refusal */
    } cases[] = {
        {"one line a second", "50\n20\n75\n", {50, 20, 75}, ""},
        {"no newline after the last line", "50\n20", {50, 20}, ""},
        {"CRLF endings", "50\r\n20\r\n", {50, 20}, ""},
        {"blanks around figures", " 50\t\n\t20 \r\n", {50, 20}, ""},
        {"an empty line", "50\n\n20\n", {}, "line 2 is blank: every line is the speed of its second of the video"},
        {"a line of spaces", "50\n20\n   \n75\n", {}, "line 3 is blank"},
        {"an empty CRLF line", "50\r\n\r\n20\r\n", {}, "line 2 is blank"},
        {"an empty line after the last newline", "50\n20\n\n", {}, "line 3 is blank"},
        {"an empty first line", "\n50\n", {}, "line 1 is blank"},
        {"a comment", "50\n# braking\n20\n", {}, "line 2 (\"# braking\") is not a speed in km/h from 0 to 250"},
        {"a comment first", "#speeds\n50\n", {}, "line 1 (\"#speeds\") is not a speed"},
        {"a bare carriage return inside a line", "50\r20\n", {}, "line 1 (\"50\\x0d20\") is not a speed"},
        {"a terminal's control sequence", "50\n\x1b]0;owned\x07\n", {},
         "line 2 (\"\\x1b]0;owned\\x07\") is not a speed"},
        {"nothing", "", {}, "no speed in it"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<double> kmh;
        std::string err;
        EXPECT_EQ(gps_speeds_parse(c.text, kmh, err), !c.kmh.empty()) << err;
        if (!c.kmh.empty()) {
            EXPECT_EQ(kmh, c.kmh);
            continue;
        }
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(err.find_first_of("\r\x1b\x07"), std::string::npos) << "a control byte reaches the terminal";
    }
}

/* Speeds refused, each with its reason. */
TEST(GpsSpeeds, RefusesWhatIsNoSpeedWithItsReason)
{
    kxtest::ScratchDir dir("gps_speeds_test");
    const std::string fifo = dir.path() + "/fifo", big = dir.path() + "/big.txt",
                      many = dir.path() + "/many.txt", bad = dir.path() + "/bad.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    kxtest::write_file(big, "60\n");
    fs::resize_file(big, 200u << 20); /* sparse: 200 MB read as nothing but its size */
    std::string text;
    for (size_t i = 0; i <= kGpsMaxFigures; i++)
        text += "7\n";
    kxtest::write_file(many, text);
    kxtest::write_file(bad, "30\n25.5\n25.5\n25.5\nfast\n");
    const struct {
        std::string given;
        const char *says;
    } cases[] = {
        {"", "is empty"},
        {"-5", "-5 is neither a speed in km/h from 0 to 250 nor a file of speeds"},
        {"250.1", "250.1 is neither a speed"},
        {"nan", "nan is neither a speed"},
        {dir.path() + "/nosuch", "nosuch is neither a speed"},
        {dir.path(), "(it is no regular file)"},
        {fifo, "(it is no regular file)"},
        {big, "is 209715200 bytes, more than a file of speeds may be (1048576 bytes"},
        {many, "more than 86400 figures"},
        {bad, "line 5 (\"fast\") is not a speed in km/h from 0 to 250"},
    };
    for (const auto &c : cases) {
        std::vector<double> kmh;
        std::string err;
        EXPECT_FALSE(gps_speeds_load(c.given, kmh, err)) << c.given;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.given << ": " << err;
    }
}

/* The summary's line says what the board sees and which rule holds past
 * the file's end. */
TEST(GpsSpeeds, DescriptionSaysWhatTheBoardSeesAndWhatHoldsPastTheEnd)
{
    EXPECT_EQ(gps_speeds_describe({60}), "60 km/h, which the board sees as 59 km/h (it keeps the whole knots "
                                         "of the module's 32.4 knots)");
    const std::string file = gps_speeds_describe({20, 20, 20, 75, 75, 75, 45}, 9.0);
    EXPECT_NE(file.find("7 s of figures, 20 to 75 km/h: line n is second n of the video, the figures start "
                        "again each time the video does, and the last one (45 km/h) holds past the file's end "
                        "(from 7 s to the video's end at 9.0 s)"),
              std::string::npos)
        << file;
    EXPECT_NE(file.find("the board keeps whole knots and sees 18 to 74 km/h (20 as 18, 45 as 44, 75 as 74)"),
              std::string::npos)
        << file;
    const std::string longer = gps_speeds_describe(std::vector<double>(12, 50), 9.0);
    EXPECT_NE(longer.find("(the video is 9.0 s: the figures past its first 9 s go unused)"), std::string::npos)
        << longer;
    EXPECT_EQ(longer.rfind("12 s of figures, all 50 km/h: ", 0), 0u) << longer;
    EXPECT_EQ(longer.substr(longer.size() - 44), "the board keeps whole knots and sees 50 km/h") << longer;
}

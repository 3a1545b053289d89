/*
 * adas_debug_test.cpp - adas_debug.ini as the engine reads it.
 */
#include "adas_ctx.h"
#include "adas_debug.h"
#include "kx_test.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class AdasDebugIni : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        // ctx is process-wide and keeps what an earlier test stored, so the switches start from 0
        // here.
        ctx.debug_update = ctx.force_vss = ctx.force_daynight = 0;
        std::filesystem::create_directories(board.path("/mnt/mmc"));
    }
    void write_ini(const std::string &text) { kxtest::write_file(board.path(ADAS_DEBUG_INI_PATH), text); }
};

TEST_F(AdasDebugIni, HandlerKnowsTenKeysInTheirSections)
{
    // stored is the handler's return value. DEBUG is accepted because sections compare without
    // case, while Debug_Type is refused because keys compare exactly.
    struct {
        const char *section, *key;
        int stored;
    } cases[] = {
        {"debug", "debug_type", 1}, {"DEBUG", "force_vss", 1},  {"Debug", "day_night", 1},
        {"draw", "pd_detect", 1},   {"DRAW", "crop", 1},        {"debug", "crop", 0},
        {"draw", "force_vss", 0},   {"debug", "Debug_Type", 0}, {"other", "ldw", 0},
        {"debug", "unknown", 0},
    };
    for (const auto &c : cases) {
        ADAS_DEBUG_INI r{};
        EXPECT_EQ(debug_ini_handler(&r, c.section, c.key, "7"), c.stored)
            << "[" << c.section << "] " << c.key;
    }
    ADAS_DEBUG_INI r{};
    // The same record serves the three calls, so each value must replace the one before: the 0
    // expected after "x" shows that the -12 was overwritten, not that nothing was stored.
    debug_ini_handler(&r, "debug", "force_vss", "  -12abc");
    EXPECT_EQ(r.force_vss, -12) << "decimal with sign, stops at the first non-digit";
    debug_ini_handler(&r, "debug", "force_vss", "x");
    EXPECT_EQ(r.force_vss, 0);
    debug_ini_handler(&r, "debug", "force_vss", "99999999999");
    EXPECT_EQ(r.force_vss, INT32_MAX) << "held to 32 bits";
}

TEST_F(AdasDebugIni, SwitchesReachTheContext)
{
    // The numbers are the context's values after the parse, not those in the file: day_night=-3
    // passes through adas_set_daynight, which stores 0 for a negative value.
    struct {
        const char *text;
        int32_t debug, vss, daynight;
        const char *why;
    } cases[] = {
        {"[DEBUG]\nday_night_ctrl=1\nday_night=-3\n", 0, 0, 0, "negative class: no forcing"},
        {"[debug]\nday_night_ctrl=1\nday_night=1\n", 0, 0, 1, "forced dark"},
        {"[debug]\nday_night_ctrl=0\nday_night=1\n", 0, 0, 0, "control off"},
        {"[debug]\nforce_vss_ctrl=1\nforce_vss=0\n", 0, 0, 0, "forced 0 keeps the measured speed"},
        {"[debug]\nforce_vss_ctrl=1\nforce_vss=42\n", 0, 42, 0, "forced 42 km/h"},
        {"[debug]\ndebug_type=2\n[draw]\ncrop=1\nldw=1\nfcw=1\npd=1\npd_detect=1\n", 2, 0, 0,
         "draw keys change nothing"},
        {"[debug]\nnonsense=5\nforce_vss_ctrl=1\nforce_vss=30\n", 0, 30, 0,
         "an unknown key does not stop the file"},
    };
    for (const auto &c : cases) {
        // debug_ini_parse calls a setter only when its switch is nonzero, so a value would live on
        // into the next row: the 1 of "forced dark" would make "control off" fail.
        ctx.debug_update = ctx.force_vss = ctx.force_daynight = 0;
        write_ini(c.text);
        EXPECT_EQ(debug_ini_parse(), 0) << c.why;
        EXPECT_EQ(ctx.debug_update, c.debug) << c.why;
        EXPECT_EQ(ctx.force_vss, c.vss) << c.why;
        EXPECT_EQ(ctx.force_daynight, c.daynight) << c.why;
    }
}

TEST_F(AdasDebugIni, MissingFileKeepsTheDefaults)
{
    // SetUp creates the folder but no file, so the read fails and debug_ini_parse returns 1 before
    // it reaches a setter.
    EXPECT_EQ(debug_ini_parse(), 1);
    EXPECT_EQ(ctx.debug_update, 0);
    EXPECT_EQ(ctx.force_vss, 0);
    EXPECT_EQ(ctx.force_daynight, 0);
}

} // namespace

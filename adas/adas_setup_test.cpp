/*
 * adas_setup_test.cpp - the engine's setup copies: display windows, the
 * collision-alarm time limits, the switches from MAIN_DATA, the accessors'
 * signs, and the speed's start threshold.
 */
#include "adas_setup.h"
#include "adas_testing.h"

#include <gtest/gtest.h>

namespace {

using adastest::Segments;

// Tries both ends of the accepted range and the values just outside them, plus 0 for an unset
// field. The second limit is set to 4321, above the first one's maximum, to show that it bypasses
// the check.
TEST(AdasSetup, FirstCollisionTimeLimitFallsBackOutside100To3000)
{
    Segments seg;
    struct {
        uint16_t sense;
        int32_t limit;
    } cases[] = {{99, 700}, {100, 100}, {1500, 1500}, {3000, 3000}, {3001, 700}, {0, 700}};
    for (const auto &c : cases) {
        CFG_SETUP u = adastest::installed_setup();
        u.usFcw1_TTCSense_Ms = c.sense;
        u.usFcw2_TTCSense_Ms = 4321; /* taken unchecked */
        // Changes only the segment; the engine's copy and the limits follow with the
        // adas_load_setup call.
        seg.set_usetup(u);
        adas_load_setup();
        EXPECT_EQ(m_FCW_bSecondAlarmTTC, c.limit) << c.sense;
        EXPECT_EQ(m_FCW_bSecondAlarmIITTC, 4321);
    }
}

// The expected numbers pin the separate truncation of position and size. In the last case (40 -
// 80) / 6 truncates toward zero to -6, so the lane bottom is 13 - 6 = 7, while the pedestrian
// bottom is 40 / 6 = 6.
TEST(AdasSetup, DisplayWindowsFollowTheCropAndTheResolution)
{
    Segments seg;
    struct {
        uint16_t resolution, x, y, w, h;
        int32_t left, top, right, bottom, pd_top, pd_bottom;
    } cases[] = {
        /* 1080p: divisor 6; (0 + 80) / 6 = 13, (560 - 80) / 6 = 80 */
        {0, 640, 0, 640, 560, 106, 13, 212, 93, 0, 93},
        {0, 640, 300, 640, 560, 106, 63, 212, 143, 50, 143},
        /* 720p: divisor 4 */
        {1, 320, 120, 640, 560, 80, 50, 240, 170, 30, 170},
        /* a crop shorter than the 80 rows above the lane picture */
        {0, 0, 0, 640, 40, 0, 13, 106, 7, 0, 6},
    };
    for (const auto &c : cases) {
        CFG_SETUP u = adastest::installed_setup();
        u.usResolution = c.resolution;
        u.roi_x = c.x;
        u.roi_y = c.y;
        u.roi_w = c.w;
        u.roi_h = c.h;
        seg.set_usetup(u);
        adas_load_setup();
        EXPECT_EQ(ctx.uRoiLeft, c.left);
        EXPECT_EQ(ctx.uRoiTop, c.top);
        EXPECT_EQ(ctx.uRoiRight, c.right);
        EXPECT_EQ(ctx.uRoiBottom, c.bottom);
        EXPECT_EQ(ctx.uPDRoiLeft, c.left);
        EXPECT_EQ(ctx.uPDRoiTop, c.pd_top);
        EXPECT_EQ(ctx.uPDRoiRight, c.right);
        EXPECT_EQ(ctx.uPDRoiBottom, c.pd_bottom);
    }
}

// Each of the three switches differs between the two sources: the user setup has lane and
// collision warning on and usBnw_On off, the main segment the reverse. A switch left at its user
// value would therefore fail.
TEST(AdasSetup, WarningSwitchesComeFromTheMainSegment)
{
    Segments seg;
    seg.main().main.tLdw_On = 0;
    seg.main().main.tG2g_On = 1;
    seg.main().main.tFcw_On = 0;
    CFG_SETUP u = adastest::installed_setup();
    u.usBnw_On = 0;
    seg.set_usetup(u);
    adas_load_setup();
    EXPECT_EQ(adas_stUsetup.usLdw_On, 0);
    EXPECT_EQ(adas_stUsetup.usBnw_On, 1);
    EXPECT_EQ(adas_stUsetup.usFcw_On, 0);
    EXPECT_EQ(adas_stUsetup.usPd_On, 1) << "not one of the three";
}

TEST(AdasSetup, AccessorsKeepTheFieldsSigns)
{
    Segments seg;
    CFG_SETUP u = adastest::installed_setup();
    u.sDevicePosX = -20;
    u.sDeviceVanishY = -3;
    u.sLdw_StepL = -2;
    u.sAutoVanish = -1;
    // The largest 16-bit value shows that an unsigned field widens to 65535 and not to -1; 40000
    // does the same for the camera record.
    u.usInstall_CamHeight = 65535;
    seg.set_usetup(u);
    MFT_SETUP m = adastest::product_setup();
    m.uCameraX = 40000;
    seg.set_msetup(m);
    adas_load_setup();
    EXPECT_EQ(Get_sDevicePosX(), -20);
    EXPECT_EQ(Get_sDeviceVanishY(), -3);
    EXPECT_EQ(Get_sLdw_StepL(), -2);
    EXPECT_EQ(Get_sAutoVanish(), 65535) << "only zero or not matters";
    EXPECT_EQ(Get_usInstall_CamHeight(), 65535);
    EXPECT_EQ(Get_uCameraX(), 40000);
}

TEST(AdasSetup, SpeedCountsAsMovingFrom4KmhAfterAStandstill)
{
    Segments seg;
    // The last speed is file-level state that outlives a test, so without the reset the first
    // step's 2 could come back as 2.
    adas_setup_reset_vss();
    const struct {
        uint16_t in;
        int32_t out;
    } steps[] = {{2, 0}, {5, 5}, {2, 2}, {0, 0}, {3, 0}, {4, 4}, {1, 1}, {250, 250}};
    // The order of the steps matters, since each answer depends on the one before: 2 gives 0 at
    // the start but 2 after 5, and 3 gives 0 after the stop.
    for (const auto &s : steps) {
        seg.main().main.uInVss = s.in;
        EXPECT_EQ(Get_Vss(), s.out) << "speed " << s.in;
    }
}

} // namespace

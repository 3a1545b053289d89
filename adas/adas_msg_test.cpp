/*
 * adas_msg_test.cpp - the engine's report: the total-information bits, the
 * display coordinates of lines, boxes and pedestrians in the text block,
 * the debug record's pace and the hand-over of a learnt vanishing point,
 * read back from the real share queue.
 */
#include "adas_msg.h"
#include "adas_setup.h"
#include "adas_testing.h"
#include "commonipc.h"
#include "kx/le_bytes.h"
#include "kx_test.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using adastest::Segments;

// Gives each test an open queue, freshly loaded setups and a known engine state: total information
// on, debugging off, speed 0, m_DayMode 0 and no vanishing point waiting. Tests then either call
// the fill and build functions directly and inspect the arrays, or run the whole report step and
// read the messages with drain().
class AdasMsg : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(ShareMsgQueueOpen(), 0);
        adas_load_setup();
        // The debug pacing time is static and outlives a test; a time of 5000 left by one test
        // would suppress the records another expects from 1000 on.
        adas_msg_reset();
        ctx.alarm_update = 1;
        ctx.debug_update = 0;
        ctx.scen_Vss = 0;
        m_DayMode = 0;
        m_VanishSave = 0;
    }
    /* Every message waiting on the share queue. */
    std::vector<AdasUiMsg> drain()
    {
        // Reads until the queue returns nothing more, which also empties it, so the next drain()
        // sees only what was sent in between.
        std::vector<AdasUiMsg> out;
        AdasUiMsg m;
        while (ShareMsgQueueRcv(&m, 0, 1) > 0)
            out.push_back(m);
        return out;
    }
    // A member, so it is constructed before SetUp() runs and lives until the test ends.
    Segments seg;
};

TEST_F(AdasMsg, TotalInformationCarriesTheFramesWarningsAsBits)
{
    // Each case sets only the fields it is about and names the one record offset to look at.
    struct Case {
        const char *why;
        void (*set)(ShmMainSegment &);
        size_t offset;
        uint16_t expect; /* byte, or u16 at offset 2 and 4 */
    } cases[] = {
        {"no collision time", [](ShmMainSegment &) {}, 4, 0x8000},
        {"collision time 1200 ms", [](ShmMainSegment &s) { s.main.uFcw_TTCms = 1200; }, 4, 1200},
        {"headway warning alone", [](ShmMainSegment &s) { s.msg.bHmwWarn = 1; }, 2, 2},
        {"headway, collision warning and status 1",
         [](ShmMainSegment &s) {
             // 2 for the headway, 0x10 for bFcwWarn and 1 for the status add up to 0x13.
             s.msg.bHmwWarn = 1;
             s.msg.bFcwWarn = 1;
             s.main.uFcw_Status = 1;
         },
         2, 0x13},
        {"status 2 shares the headway bit", [](ShmMainSegment &s) { s.main.uFcw_Status = 2; }, 2, 2},
        {"front-car start and virtual bumper",
         [](ShmMainSegment &s) {
             // 0x100 and 0x20; neither touches the low status bits.
             s.msg.bFcdaWarn = 1;
             s.msg.bVbWarn = 1;
         },
         2, 0x120},
        {"right lane detected, left departure",
         [](ShmMainSegment &s) {
             // One detected side is enough for bit 0, and the left departure adds 4, giving 5.
             s.main.tLdw_DetectR = 1;
             s.msg.bLdwLeftWarn = 1;
         },
         1, 0x05},
        {"right departure", [](ShmMainSegment &s) { s.msg.bLdwRightWarn = 1; }, 1, 0x08},
        {"pedestrian detected and warned",
         [](ShmMainSegment &s) {
             s.msg.bPdDetect = 1;
             s.msg.bPdWarn = 1;
         },
         6, 0x03},
        {"brake, left and right turn signals",
         [](ShmMainSegment &s) {
             // The right turn signal is 7 to show that any nonzero value sets just its one bit: 1
             // + 2 + 4 = 7.
             s.main.tInBrake = 1;
             s.main.tInTurnL = 1;
             s.main.tInTurnR = 7;
         },
         15, 0x07},
    };
    for (const Case &c : cases) {
        ShmMainSegment &s = seg.main();
        // All cases share one segment, so the fields an earlier case set must return to 0 or their
        // bits would leak into this result.
        s.main.uFcw_TTCms = s.main.uFcw_Status = 0;
        s.main.tLdw_DetectL = s.main.tLdw_DetectR = 0;
        s.main.tInBrake = s.main.tInTurnL = s.main.tInTurnR = 0;
        // Clears the first 8 bytes of the flag record for the same reason.
        memset(&s.msg, 0, 8);
        c.set(s);
        uint8_t r[ADAS_TOTAL_INFO_SIZE];
        adas_build_total_info(r);
        EXPECT_EQ(r[0], 1) << c.why;
        // Offsets 2 and 4 hold little-endian words; the other tested offsets are single bytes.
        const uint16_t got = c.offset == 2 || c.offset == 4 ? kx::get_le16(r, c.offset) : r[c.offset];
        EXPECT_EQ(got, c.expect) << c.why;
    }
}

TEST_F(AdasMsg, EveryFrameSendsOneTotalInformationRecordWithItsSpeed)
{
    ctx.scen_Vss = 47;
    adas_send_result_at(5000);
    // The second call, 40 ms later, differs only in this flag, so a count of one shows that the
    // flag gates the message.
    ctx.alarm_update = 0;
    adas_send_result_at(5040);
    std::vector<AdasUiMsg> got = drain();
    ASSERT_EQ(got.size(), 1u) << "nothing while alarm_update is off";
    EXPECT_EQ(got[0].mtype, MSG_TYPE_ADAS);
    EXPECT_EQ(got[0].id, MSG_ADAS_RESULT);
    EXPECT_EQ(got[0].length, 32);
    // The speed sits at offset 16 as a little-endian word.
    EXPECT_EQ(kx::get_le16(got[0].payload, 16), 47);
    EXPECT_EQ(kx::get_le16(got[0].payload, 18), 0) << "no vanishing point handed over";
}

TEST_F(AdasMsg, DebugRecordAtMostEvery100Ms)
{
    // With total information off, anything in the queue is a debug record and the counts below are
    // exact.
    ctx.alarm_update = 0;
    ctx.debug_update = 1;
    // The slot moves at 1000, 1101, 1250 and 1351. The step at 1250 sends nothing but takes the
    // slot, which is why 1300 is still too early and 1351, 101 ms later, sends again.
    struct {
        uint64_t at;
        int debug;
        size_t records; /* debug records sent by this call */
    } steps[] = {
        {1000, 1, 1}, {1060, 1, 0}, /* 60 ms later: not again */
        {1101, 1, 1}, {1250, 0, 0}, /* off: the decision's time still moves */
        {1300, 1, 0}, {1351, 1, 1},
    };
    for (const auto &s : steps) {
        ctx.debug_update = s.debug;
        adas_send_result_at(s.at);
        // Drained at every step, so each count belongs to that call alone.
        std::vector<AdasUiMsg> got = drain();
        ASSERT_EQ(got.size(), s.records) << "at " << s.at;
        if (!got.empty()) {
            EXPECT_EQ(got[0].id, MSG_ADAS_DBGINFO);
            EXPECT_EQ(got[0].length, 142);
            EXPECT_EQ(memcmp(got[0].payload, seg.main().ext.AdasTextInfo, 78), 0);
            // Only 78 of the 142 bytes carry the text block; the remainder has to arrive as 0.
            for (int i = 78; i < 142; i++)
                ASSERT_EQ(got[0].payload[i], 0) << i;
        }
    }
}

TEST_F(AdasMsg, NothingDetectedDrawsEverythingAtTheOrigin)
{
    /* mounting 1, camera column 160: no shift */
    ADAS_FRAME_VIEW view{};
    uint16_t info[39];
    // A pattern instead of 0 makes a word that the fill leaves alone visible, as index 23 is
    // below.
    memset(info, 0xEE, sizeof(info));
    adas_text_info_fill(&view, info);
    // A zero column gives 0 / 3 + 106 and a zero row gives just the region's top.
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(info[i], (i & 1) == 0 ? 106 : ctx.uRoiTop) << i;
    EXPECT_EQ(info[12], ctx.uPDRoiLeft);
    EXPECT_EQ(info[13], ctx.uPDRoiTop);
    EXPECT_EQ(info[14], ctx.uPDRoiLeft);
    EXPECT_EQ(info[15], ctx.uPDRoiTop);
    EXPECT_EQ(info[16], 160) << "VANISH_POINT";
    EXPECT_EQ(info[23], 0xEEEE) << "offset 46 is not the engine's";
    EXPECT_EQ(info[17], m_VehicleHeight);
}

TEST_F(AdasMsg, OneHeldLineIsLeftOrRightByItsLowerEnd)
{
    // 159 and 160 are the two sides of the boundary. The column -4 is compared signed and so
    // counts as left, though it is scaled unsigned. State 0 must draw nothing even with a line
    // filled in.
    struct {
        int32_t state;
        int16_t low_x;
        int left_or_right; /* 0 left, 1 right, -1 none */
    } cases[] = {{1, 159, 0}, {1, 160, 1}, {1, -4, 0}, {0, 100, -1}};
    for (const auto &c : cases) {
        ADAS_FRAME_VIEW view{};
        view.lane.state = c.state;
        const int16_t line[4] = {c.low_x, 0, 150, 160}; /* rows from the bottom */
        memcpy(view.lane.primary, line, sizeof(line));
        uint16_t info[39];
        adas_text_info_fill(&view, info);
        // For -4 this is 65532 / 3 + 106 = 21950, the same unsigned reading the fill uses.
        const uint16_t expect_x0 = static_cast<uint16_t>(static_cast<uint16_t>(c.low_x) / 3 + 106);
        // Row 0 from the bottom is 239 from the top, giving 79; row 160 gives 79 / 3 = 26. The
        // upper column 150 gives 156.
        const uint16_t expect[4] = {expect_x0, static_cast<uint16_t>(239 / 3),
                                    static_cast<uint16_t>(150 / 3 + 106),
                                    static_cast<uint16_t>((239 - 160) / 3)};
        for (int side = 0; side < 2; side++)
            for (int k = 0; k < 4; k++) {
                // The side not drawn must stay at the empty position, column 106 and row 0, so a
                // line put on both sides would fail.
                const uint16_t want = side == c.left_or_right ? expect[k] : ((k & 1) == 0 ? 106 : 0);
                EXPECT_EQ(m_OverlayInfo[4 * side + k], want)
                    << "state " << c.state << " x " << c.low_x << " side " << side << " k " << k;
            }
    }
}

TEST_F(AdasMsg, MountingShiftsEveryColumn)
{
    // Covers both signs of mounting, a negative device position and a mounting that uses the
    // camera column alone.
    struct {
        uint16_t pos;
        int16_t posx;
        uint16_t camx;
        int32_t shift;
    } cases[] = {
        {0, 100, 160, (100 * 30 / 100) / 6},       /* 5 */
        {2, 100, 160, -((100 * 30 / 100) / 6)},    /* -5 */
        {0, -100, 100, ((-100 * 30) / 100 - 60) / 6}, /* -15 */
        {1, 100, 100, -60 / 6},                    /* -10: camera only */
    };
    for (const auto &c : cases) {
        CFG_SETUP u = adastest::installed_setup();
        u.usInstall_AttachedPos = c.pos;
        u.sDevicePosX = c.posx;
        seg.set_usetup(u);
        MFT_SETUP m = adastest::product_setup();
        m.uCameraX = c.camx;
        seg.set_msetup(m);
        // Reloaded after both setups are placed in the segments, so that the fill works with this
        // case's mounting.
        adas_load_setup();
        ADAS_FRAME_VIEW view{};
        view.car.is_vehicle = 1;
        view.car.final_box = {30, 90, 60, 120};
        uint16_t info[39];
        adas_text_info_fill(&view, info);
        // Even the absent left line carries the shift. Values are compared signed.
        EXPECT_EQ(static_cast<int16_t>(m_OverlayInfo[0]), 106 + c.shift);
        // For the first case this is 10 + 106 + 5 = 121, and the right edge below is 131.
        EXPECT_EQ(static_cast<int16_t>(m_OverlayInfo[8]), 30 / 3 + 106 + c.shift);
        // Rows are only divided by 3: 90 gives 30 and 120 gives 40, whatever the mounting.
        EXPECT_EQ(m_OverlayInfo[9], 30);
        EXPECT_EQ(static_cast<int16_t>(m_OverlayInfo[10]), 60 / 3 + 106 + c.shift);
        EXPECT_EQ(m_OverlayInfo[11], 40);
        EXPECT_EQ(info[9], 90 / 3 + ctx.uRoiTop) << "box top with the window top";
    }
}

TEST_F(AdasMsg, VehicleBoxIsTheFinalBoxByDayAndTheDominantBoxByNight)
{
    ADAS_FRAME_VIEW view{};
    view.car.is_vehicle = 1;
    view.car.final_box = {30, 90, 60, 120};
    // Left edges of 30 and 90 map to 116 and 136, so one word tells which box was chosen.
    view.car.dominant_box = {90, 60, 150, 99};
    uint16_t info[39];
    m_DayMode = 1;
    adas_text_info_fill(&view, info);
    EXPECT_EQ(m_OverlayInfo[8], 90 / 3 + 106);
    EXPECT_EQ(info[24], 1);
    m_DayMode = 0;
    adas_text_info_fill(&view, info);
    EXPECT_EQ(m_OverlayInfo[8], 30 / 3 + 106);
    // Both have to go: either is_vehicle 1 or a positive final_box bottom is enough to draw a box.
    view.car.is_vehicle = 0;
    view.car.final_box.sBottom = 0;
    adas_text_info_fill(&view, info);
    EXPECT_EQ(m_OverlayInfo[8], 106) << "no vehicle, no box";
}

TEST_F(AdasMsg, OnlyAWellTrackedPedestrianIsDrawn)
{
    // Each of the first two rows misses one limit by the smallest step: 2 hits where 3 are needed,
    // and a score of exactly 130000, which must be exceeded.
    struct {
        int32_t hits, best;
        bool drawn;
    } cases[] = {{2, 200000, false}, {3, 130000, false}, {3, 130001, true}};
    for (const auto &c : cases) {
        ADAS_FRAME_VIEW view{};
        // Placed at index 4 so the search has to pass the empty entries before it, whose state is
        // 0.
        view.tracks[4] = {1, c.hits, c.best, 120, 96, 240, 336};
        uint16_t info[39];
        adas_text_info_fill(&view, info);
        if (c.drawn) {
            // Works out to 25, 21, 35 and 51 before the region offsets are added.
            EXPECT_EQ(info[12], ((3 * 120 + 240) / 4) / 6 + ctx.uPDRoiLeft);
            EXPECT_EQ(info[13], ((7 * 96 + 336) / 8) / 6 + ctx.uPDRoiTop);
            EXPECT_EQ(info[14], ((120 + 3 * 240) / 4) / 6 + ctx.uPDRoiLeft);
            EXPECT_EQ(info[15], ((96 + 7 * 336) / 8) / 6 + ctx.uPDRoiTop);
        } else {
            EXPECT_EQ(info[12], ctx.uPDRoiLeft) << c.hits << " " << c.best;
            EXPECT_EQ(info[15], ctx.uPDRoiTop) << c.hits << " " << c.best;
        }
    }
}

TEST_F(AdasMsg, VehicleFiguresAreStoredInHundredthsWhateverTheirValue)
{
    ADAS_FRAME_VIEW view{};
    view.car.kalman_distance_m = 23.456f;
    view.car.kalman_speed_kph = -4.5f;
    view.car.ref_ttc = std::numeric_limits<float>::infinity();
    view.car.relative_ttc = std::numeric_limits<float>::quiet_NaN();
    uint16_t info[39];
    adas_text_info_fill(&view, info);
    // Truncated, not rounded: 2345.6 would otherwise give 2346.
    EXPECT_EQ(info[19], 2345);
    EXPECT_EQ(static_cast<int16_t>(info[20]), -450);
    EXPECT_EQ(info[21], 0) << "infinity stores 0";
    EXPECT_EQ(info[22], 0) << "NaN stores 0";
}

/* The relative time to collision goes into its word with its sign, from
 * -100 s to +100 s. */
TEST_F(AdasMsg, RelativeTimeWordKeepsItsSignAndLimits)
{
    // The limits give words of -10000 and 10000, well inside a signed 16-bit word, so the sign
    // survives the cut to 16 bits.
    const struct {
        float ttc;
        int16_t word;
    } cases[] = {{-100.0f, -10000}, {-2.0f, -200}, {0.0f, 0}, {87.5f, 8750}, {100.0f, 10000}};
    for (const auto &c : cases) {
        ADAS_FRAME_VIEW view{};
        view.car.relative_ttc = c.ttc;
        uint16_t info[39];
        adas_text_info_fill(&view, info);
        EXPECT_EQ(static_cast<int16_t>(info[22]), c.word) << c.ttc;
    }
}

TEST_F(AdasMsg, LearntVanishingPointIsHandedOverOnce)
{
    m_VanishSave = 1;
    m_LdwAutoVanishSetX = 171;
    m_LdwAutoVanishSetY = 152;
    // A point is accepted only while this is 0; the first build sets it to 1, which is what blocks
    // the second one.
    seg.main().main.uAutoVanish = 0;
    uint8_t r[ADAS_TOTAL_INFO_SIZE];
    adas_build_total_info(r);
    EXPECT_EQ(kx::get_le16(r, 18), 1);
    EXPECT_EQ(kx::get_le16(r, 20), 171);
    EXPECT_EQ(kx::get_le16(r, 22), 152);
    EXPECT_EQ(seg.main().main.uAutoVanish, 1);
    EXPECT_EQ(seg.main().main.uVanishX, 171);
    EXPECT_EQ(seg.main().main.uVanishY, 152);
    EXPECT_EQ(ctx.VanishX, 171);
    EXPECT_EQ(ctx.VanishSave, 1);
    // The request is consumed, so a following record would not announce the point again.
    EXPECT_EQ(m_VanishSave, 0);

    /* learnt again while the first is still in force: dropped */
    m_VanishSave = 1;
    // A different column makes a wrong overwrite show: shared memory must still hold 171
    // afterwards.
    m_LdwAutoVanishSetX = 150;
    adas_build_total_info(r);
    // The record is rebuilt from zeros, so these words show no trace of the first hand-over.
    EXPECT_EQ(kx::get_le16(r, 18), 0);
    EXPECT_EQ(kx::get_le16(r, 20), 0);
    EXPECT_EQ(seg.main().main.uVanishX, 171);
    // Dropping a point consumes the request too; otherwise it would come up again every frame.
    EXPECT_EQ(m_VanishSave, 0);
}

} // namespace

/*
 * adas_msg.cpp - the engine's report to torvan (adas_msg.h).
 *
 * Caller: the frame loop, once per frame after the alarm decisions, on its
 * own thread; nothing here is touched by another thread of the engine.
 * Records on the queue are written field by field, little-endian.
 */
#include "adas_msg.h"

#include "adas_ctx.h"
#include "adas_detect.h"
#include "adas_globals.h"
#include "adas_setup.h"
#include "adas_trace.h"
#include "commonipc.h"
#include "kx/le_bytes.h"

#include <cstdio>
#include <cstring>
#include <span>

// Display coordinates of the last fill, before ctx.uRoiTop is added to the rows; the text block
// gets the rows with it. Negative values are held as their low 16 bits, so a reader wanting the
// sign casts to int16_t.
uint16_t m_OverlayInfo[12];

namespace {

// Only the first ADAS_TEXT_INFO_SIZE bytes are ever filled; the rest goes out as 0.
uint8_t s_dbg[ADAS_DBG_INFO_SIZE];
// Time of the last 100 ms slot taken, whether or not a record was sent in it.
uint64_t s_last_dbg_ms;

int send(int32_t id, const void *payload, int32_t length)
{
    // Shared by every sender here. The payload must hold length bytes and length must fit
    // msg.payload; callers pass fixed sizes from 6 to 142.
    AdasUiMsg msg;
    // Cleared whole, so payload bytes past length go out as 0 rather than as stack contents.
    memset(&msg, 0, sizeof(msg));
    msg.mtype = MSG_TYPE_ADAS;
    msg.id = id;
    msg.length = length;
    memcpy(msg.payload, payload, static_cast<size_t>(length));
    return ShareMsgQueueSend(&msg);
}

/* The horizontal shift of the display, following the camera's mounting. */
int32_t display_shift(void)
{
    const int32_t cam = Get_uCameraX() - 160;
    // With position 100 and camera column 160 this is (30 + 0) / 6 = 5 for mounting 0 and -5 for
    // mounting 2; other mountings ignore the device position. Division truncates toward zero.
    switch (Get_usInstall_AttachedPos()) {
    case 0: return ((Get_sDevicePosX() * 30) / 100 + cam) / 6;
    case 2: return -(((Get_sDevicePosX() * 30) / 100 + cam) / 6);
    default: return cam / 6;
    }
}

/* Line ends (lane rows from the bottom) as four picture values, rows from
 * the top. */
void line_points(const int16_t ends[4], int32_t out[4])
{
    out[0] = ends[0];
    // Flips a row in the 240-row picture: 160 from the bottom becomes 79 from the top. Columns
    // pass unchanged.
    out[1] = 239 - ends[1];
    out[2] = ends[2];
    out[3] = 239 - ends[3];
}

// Keeps the low 16 bits, so -5 is stored as 65531.
uint16_t u16(int32_t v) { return static_cast<uint16_t>(v); }

/* float x 100 in single precision, truncated, low 16 bits. */
uint16_t hundredths(float v) { return u16(adas_trunc_i32(v * 100.0f)); }

} // namespace

/* ---- senders ------------------------------------------------------------------ */

int AdasBboxSendTotalInfotoUI(const uint8_t *record)
{
    return send(MSG_ADAS_RESULT, record, ADAS_TOTAL_INFO_SIZE);
}

int AdasBboxSendAlarmtoUI(const uint8_t *record)
{
    // Same id as the 32-byte total information; only the message length tells the two apart.
    return send(MSG_ADAS_RESULT, record, 16);
}

int AdasBboxSendInfotoUI(const uint8_t *record)
{
    return send(MSG_ADAS_INFO, record, 16);
}

int send_msg_drawline(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1)
{
    uint8_t b[8];
    const uint16_t v[4] = {x0, y0, x1, y1};
    for (int i = 0; i < 4; i++)
        kx::put_le16(b, static_cast<size_t>(2 * i), v[i]);
    return send(MSG_ADAS_DRAWLINE, b, sizeof(b));
}

int send_msg_drawnumber(uint16_t a, uint16_t b, uint16_t c)
{
    uint8_t p[6];
    kx::put_le16(p, 0, a);
    kx::put_le16(p, 2, b);
    kx::put_le16(p, 4, c);
    return send(MSG_ADAS_DRAWNUMBER, p, sizeof(p));
}

int send_msg_dbginfo(const uint8_t *record)
{
    return send(MSG_ADAS_DBGINFO, record, ADAS_DBG_INFO_SIZE);
}

/* ---- the text-information block ------------------------------------------------- */

void adas_text_info_fill(const ADAS_FRAME_VIEW *view, uint16_t info[ADAS_TEXT_INFO_SIZE / 2])
{
    const ADAS_LANE_VIEW &lane = view->lane;
    const ADAS_VEHICLE_VIEW &car = view->car;

    /* lines: rows from the top */
    int32_t left[4] = {0, 0, 0, 0}, right[4] = {0, 0, 0, 0};
    // With both lines held, primary is taken as the left one without comparing positions. In any
    // other state than 1 or 2 both lines stay 0.
    if (lane.state == 2) {
        line_points(lane.primary, left);
        line_points(lane.another, right);
    } else if (lane.state == 1) {
        // A single line is placed by its lower end: columns up to 159 are the left half of the
        // 320-wide picture.
        line_points(lane.primary, lane.primary[0] <= 159 ? left : right);
    }
    /* the vehicle box: the final box by day, the dominant box by night */
    int32_t box[4] = {0, 0, 0, 0};
    // final_box.sBottom opens this branch in either mode, even when dominant_box is then the one
    // copied.
    if (car.is_vehicle == 1 || car.final_box.sBottom > 0) {
        const ADAS_BOX &b = m_DayMode == 0 ? car.final_box : car.dominant_box;
        box[0] = b.sLeft;
        box[1] = b.sTop;
        box[2] = b.sRight;
        box[3] = b.sBottom;
    }

    const int32_t s = display_shift();
    for (int i = 0; i < 4; i++) {
        const bool is_x = (i & 1) == 0;
        /* line values are taken unsigned, box values signed */
        const int32_t l = u16(left[i]), r = u16(right[i]);
        // Column 150 without shift gives 50 + 106 = 156. Only columns take the offset and the
        // shift; an absent line or box therefore ends at column 106 + s, row 0.
        m_OverlayInfo[i] = u16(is_x ? l / 3 + 106 + s : l / 3);
        m_OverlayInfo[4 + i] = u16(is_x ? r / 3 + 106 + s : r / 3);
        m_OverlayInfo[8 + i] = u16(is_x ? box[i] / 3 + 106 + s : box[i] / 3);
    }

    /* the pedestrian box: the middle of the first well-tracked entry, from
     * the 640x480 picture to display pixels */
    int32_t pd[4] = {0, 0, 0, 0};
    for (const ADAS_PD_TRACK &t : view->tracks) {
        // Needs at least 3 hits and a score strictly above 130000. The first match in array order
        // wins, not the best score.
        if (t.state != 0 && t.hits > 2 && t.best_score > 130000) {
            // Each side moves inward, a quarter of the width and an eighth of the height: columns
            // 120..240 become 150..210, then 25..35 after the division by 6.
            pd[0] = static_cast<int16_t>(((3 * t.left + t.right) / 4) / 6);
            pd[1] = static_cast<int16_t>(((7 * t.top + t.bottom) / 8) / 6);
            pd[2] = static_cast<int16_t>(((t.left + 3 * t.right) / 4) / 6);
            pd[3] = static_cast<int16_t>(((t.top + 7 * t.bottom) / 8) / 6);
            break;
        }
    }

    for (int i = 0; i < 12; i++) {
        const bool is_x = (i & 1) == 0;
        // m_OverlayInfo keeps its rows without the offset; only the block's copy has it.
        info[i] = u16(m_OverlayInfo[i] + (is_x ? 0 : ctx.uRoiTop));
    }
    // With no pedestrian drawn these four words are the bare region offsets, not 0.
    info[12] = u16(pd[0] + ctx.uPDRoiLeft);
    info[13] = u16(pd[1] + ctx.uPDRoiTop);
    info[14] = u16(pd[2] + ctx.uPDRoiLeft);
    info[15] = u16(pd[3] + ctx.uPDRoiTop);
    info[16] = u16(VANISH_POINT);
    info[17] = u16(m_VehicleHeight);
    info[18] = u16(car.estimated_ttc);
    info[19] = hundredths(car.kalman_distance_m);
    info[20] = hundredths(car.kalman_speed_kph);
    info[21] = hundredths(car.ref_ttc);
    info[22] = hundredths(car.relative_ttc);
    /* info[23] (offset 46) is not the engine's */
    info[24] = u16(m_DayMode);
    info[25] = u16(car.final_box.sBottom);
    info[26] = u16(car.dominant_box.sBottom);
    info[27] = u16(car.dominant_width_bottom);
    info[28] = u16(car.dominant_candidate_mark);
    info[29] = u16(car.second_alarm);
    info[30] = u16(car.relative_alarm);
    info[31] = u16(car.alarm_ufcw);
    info[32] = u16(ctx.scen_Vss);
    info[33] = 0;
    info[34] = u16(car.is_vehicle);
    info[35] = u16(car.dominant_track_level);
    info[36] = u16(car.use_lower_vertical_pair);
    info[37] = u16(car.prev_dominant_bottom);
    info[38] = u16(car.vertical_pair_bottom);
}

void adas_update_text_info(void)
{
    // One buffer reused by every call, so the function must stay on a single thread.
    static ADAS_FRAME_VIEW view;
    view.lane.state = m_state;
    const CRoadLine *lines[2] = {&m_PrimaryLane, &m_AnotherLane};
    int16_t *ends[2] = {view.lane.primary, view.lane.another};
    for (int i = 0; i < 2; i++) {
        ends[i][0] = lines[i]->sLowX;
        ends[i][1] = lines[i]->sLowY;
        ends[i][2] = lines[i]->sHighX;
        ends[i][3] = lines[i]->sHighY;
    }
    FCW_GetView(&view.car);
    for (int32_t i = 0; i < ADAS_PD_TRACKS; i++)
        PD_GetTrack(i, &view.tracks[i]);
    // Filled in place in shared memory, so index 23 keeps whatever was there.
    adas_text_info_fill(&view, g_pSharedMemory->ext.AdasTextInfo);
}

/* ---- the total information ----------------------------------------------------- */

void adas_build_total_info(uint8_t record[ADAS_TOTAL_INFO_SIZE])
{
    // Building the record also consumes m_VanishSave, so call this once per record sent: a second
    // call would no longer carry the learnt point.
    std::span<uint8_t> r(record, ADAS_TOTAL_INFO_SIZE);
    // Bytes that no line below writes, 7 to 14 and 28 to 31, go out as 0.
    memset(record, 0, ADAS_TOTAL_INFO_SIZE);
    const MAIN_DATA &m = g_pSharedMemory->main;
    const ShmMsgInfo &f = g_pSharedMemory->msg;
    ADAS_VEHICLE_VIEW car;
    FCW_GetView(&car);

    record[0] = 1;
    record[1] = static_cast<uint8_t>((m.tLdw_DetectL != 0 || m.tLdw_DetectR != 0 ? 1 : 0) |
                                     (f.bLdwLeftWarn != 0 ? 4 : 0) |
                                     (f.bLdwRightWarn != 0 ? 8 : 0));
    uint16_t collision = 0;
    // This plain assignment has to come before the OR steps, or it would wipe their bits. Headway,
    // bFcwWarn and status 1 together give 0x13.
    if (f.bHmwWarn != 0)
        collision = 2;
    if (f.bFcwWarn != 0)
        collision |= 0x10;
    if (f.bVbWarn != 0)
        collision |= 0x20;
    if (f.bFcdaWarn != 0)
        collision |= 0x100;
    if (m.uFcw_Status == 1)
        collision |= 1;
    // Shares bit 1 with the headway warning, so the receiver can't tell them apart from this word.
    if (m.uFcw_Status == 2)
        collision |= 2;
    kx::put_le16(r, 2, collision);
    // 0x8000 stands for no collision time, because 0 ms in shared memory means none.
    kx::put_le16(r, 4, m.uFcw_TTCms != 0 ? m.uFcw_TTCms : 0x8000);
    record[6] = static_cast<uint8_t>((f.bPdDetect != 0 ? 1 : 0) | (f.bPdWarn != 0 ? 2 : 0));
    record[15] = static_cast<uint8_t>((m.tInBrake != 0 ? 1 : 0) | (m.tInTurnL != 0 ? 2 : 0) |
                                      (m.tInTurnR != 0 ? 4 : 0));
    kx::put_le16(r, 16, u16(ctx.scen_Vss));

    if (m_VanishSave == 1) {
        MAIN_DATA &w = g_pSharedMemory->main;
        // A point already in force is not replaced; the new one is dropped and bytes 18 to 23 stay
        // 0.
        if (w.uAutoVanish == 0) {
            w.uAutoVanish = 1;
            w.uVanishX = u16(m_LdwAutoVanishSetX);
            w.uVanishY = u16(m_LdwAutoVanishSetY);
            ctx.VanishX = m_LdwAutoVanishSetX;
            ctx.VanishY = m_LdwAutoVanishSetY;
            kx::put_le16(r, 18, 1);
            kx::put_le16(r, 20, u16(m_LdwAutoVanishSetX));
            kx::put_le16(r, 22, u16(m_LdwAutoVanishSetY));
            printf("[%s] Vanish Setting..... %d, %d\r\n", ADAS_TAG, m_LdwAutoVanishSetX,
                   m_LdwAutoVanishSetY);
        }
        // Cleared in both cases, so a dropped point is not offered again on the next frame.
        m_VanishSave = 0;
        ctx.VanishSave = 1;
    }
    kx::put_le32(r, 24, static_cast<uint32_t>(car.is_vehicle_recent));
}

/* ---- per frame ------------------------------------------------------------------ */

void adas_send_result(void)
{
    adas_send_result_at(AdasGetmsTime());
}

void adas_send_result_at(uint64_t now)
{
    // Must run first: the debug record below copies the block written here.
    adas_update_text_info();

    // Strictly more than 100 ms: after 1000, a call at 1100 is refused and one at 1101 passes.
    if (now > s_last_dbg_ms + 100) {
        // Moved on before debug_update is looked at, so after switching debugging on the first
        // record can wait up to one interval.
        s_last_dbg_ms = now;
        if (ctx.debug_update != 0) {
            memset(s_dbg, 0, sizeof(s_dbg));
            memcpy(s_dbg, g_pSharedMemory->ext.AdasTextInfo, ADAS_TEXT_INFO_SIZE);
            send_msg_dbginfo(s_dbg);
        }
    }

    // While this is off, a learnt vanishing point stays waiting in m_VanishSave.
    if (ctx.alarm_update != 0) {
        uint8_t record[ADAS_TOTAL_INFO_SIZE];
        adas_build_total_info(record);
        AdasBboxSendTotalInfotoUI(record);
    }
}

void adas_msg_reset(void)
{
    s_last_dbg_ms = 0;
}

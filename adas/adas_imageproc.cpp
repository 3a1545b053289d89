/*
 * adas_imageproc.cpp - the engine's alarm decisions.
 *
 * Callers: the frame loop, after the detectors have run and the frame slot
 * has gone back to torvan, in this order: lane departure, forward
 * collision, headway, front-car start, pedestrian.
 * Threads: the frame loop's only.
 *
 * DESIGN: each decision reads its function's switch in MAIN_DATA, a speed
 * gate and the detector outputs, and writes status fields of MAIN_DATA and
 * one-frame warning flags of the status record (the frame loop clears the
 * flags at the start of every frame, so a flag is a pulse). A turn signal
 * holds off the departure warning of its side while it blinks and for
 * holdMs after it was last seen on; a lane departure under way silences the
 * collision and headway warnings; headway and pedestrian warnings repeat at
 * most every repeatMs. Times are the inter-process library's monotonic
 * milliseconds; "t + d has passed" means t + d < now. The timers persist
 * across reloads.
 */
#include "adas_detect.h"
#include "adas_globals.h"
#include "adas_imageproc.h"
#include "adas_setup.h"
#include "adas_trace.h"
#include "fcw_records.h"
#include "ldws_records.h"

#include <atomic>
#include <cstdio>

unsigned long long (*adas_imageproc_clock)(void) = AdasGetmsTime;

namespace {

/* Turn-signal holds, repeat timers and the front-car start wait (ms). */
uint64_t uTurnLBlinkTimer;
uint64_t uTurnRBlinkTimer;
uint64_t g_uHmwAlarmDelay;
uint64_t g_uPdAlarmDelay;
uint64_t uG2g_DelayMs;
uint64_t g_uBnWAgainTimer;
int32_t uBnWAgain; /* 0 idle, 1 re-arm wait after a warning, 2 re-armed */

constexpr int32_t HEADWAY_MIN_SPEED = 20;
constexpr uint64_t PD_AFTER_BOX_MS = 1000;
constexpr int32_t PD_MIN_SPEED = 5, PD_MAX_SPEED = 30;
constexpr int32_t PD_VEHICLE_NEAR_M = 19;

/* A field torvan writes while the engine reads it. */
uint16_t shared_in(uint16_t &field)
{
    return std::atomic_ref<uint16_t>(field).load(std::memory_order_relaxed);
}

bool passed(uint64_t since, uint64_t span, uint64_t now)
{
    return since + span < now;
}

bool departure_under_way()
{
    return oVissParam.bLeftWarning != 0 || oVissParam.bRightWarning != 0;
}

/* tFcw_VssOn from the switch and the speed gate. */
void fcw_switch(MAIN_DATA &md)
{
    if (shared_in(md.tFcw_On) == 0)
        md.tFcw_VssOn = 0;
    else
        md.tFcw_VssOn = Get_Vss() >= adas_stUsetup.usFcw_SpeedHi ? 1 : 0;
}

/* One side's turn-signal hold. */
void turn_hold(uint16_t signal, uint16_t &held, uint64_t &timer, int32_t holdMs, uint64_t now)
{
    if (signal == 1) {
        timer = now;
        held = 1;
    } else if (held == 1 && passed(timer, static_cast<uint64_t>(holdMs), now)) {
        held = 0;
    }
}

} // namespace

void adas_imageproc_reset(void)
{
    uTurnLBlinkTimer = uTurnRBlinkTimer = 0;
    g_uHmwAlarmDelay = g_uPdAlarmDelay = 0;
    uG2g_DelayMs = g_uBnWAgainTimer = 0;
    uBnWAgain = 0;
}

void adas_imageproc_ldw(int32_t speed, int32_t holdMs)
{
    (void)speed; /* the gate uses the speed of Get_Vss */
    MAIN_DATA &md = g_pSharedMemory->main;
    ShmMsgInfo &msg = g_pSharedMemory->msg;
    uint64_t now = adas_imageproc_clock();

    if (shared_in(md.tLdw_On) == 0)
        md.tLdw_VssOn = 0;
    else
        md.tLdw_VssOn = Get_Vss() >= adas_stUsetup.usLdw_SpeedHi ? 1 : 0;
    turn_hold(shared_in(md.tInTurnL), md.tLdw_TurnL, uTurnLBlinkTimer, holdMs, now);
    turn_hold(shared_in(md.tInTurnR), md.tLdw_TurnR, uTurnRBlinkTimer, holdMs, now);

    if (md.tLdw_VssOn != 1) {
        md.tLdw_DetectL = md.tLdw_DetectR = 0;
        md.tLdw_WarningL = md.tLdw_WarningR = 0;
        oVissParam.bLeftLane = oVissParam.bRightLane = 0;
        oVissParam.bLeftWarning = oVissParam.bRightWarning = 0;
        return;
    }
    if (oVissParam.bLeftWarning != 0 && md.tLdw_TurnL == 0) {
        printf("[%s] LEFT WARNING!!!\r\n", ADAS_TAG);
        msg.bLdwLeftWarn = 1;
    } else if (oVissParam.bRightWarning != 0 && md.tLdw_TurnR == 0) {
        printf("[%s] RIGHT WARNING!!!\r\n", ADAS_TAG);
        msg.bLdwRightWarn = 1;
    }
    md.tLdw_DetectL = static_cast<uint16_t>(oVissParam.bLeftLane);
    md.tLdw_DetectR = static_cast<uint16_t>(oVissParam.bRightLane);
    md.tLdw_WarningL = static_cast<uint16_t>(oVissParam.bLeftWarning);
    md.tLdw_WarningR = static_cast<uint16_t>(oVissParam.bRightWarning);
    if (oVissParam.bLeftLane != 0 || oVissParam.bRightLane != 0)
        md.tLdw_DetectL = md.tLdw_DetectR = 1;
}

void adas_imageproc_fcw(int32_t speed)
{
    MAIN_DATA &md = g_pSharedMemory->main;
    ShmMsgInfo &msg = g_pSharedMemory->msg;
    fcw_switch(md);
    if (speed <= 0 || md.tFcw_VssOn != 1) {
        m_2IsVehicle = 0;
        m_FCW_EstimatedTTC = 0;
        md.uFcw_Status = 0;
        msg.bFcwWarn = 0;
        return;
    }
    if (departure_under_way() || uFCW_bRelativeAlarm == 0)
        return;
    printf("[%s] FCW WARNING\r\n", ADAS_TAG);
    msg.bFcwWarn = 1;
    md.uFcw_Status = 4;
}

void adas_imageproc_hmw(int32_t speed, int32_t repeatMs, uint64_t *boxTime)
{
    MAIN_DATA &md = g_pSharedMemory->main;
    ShmMsgInfo &msg = g_pSharedMemory->msg;
    uint64_t now = adas_imageproc_clock();
    fcw_switch(md);
    bool on = md.tFcw_VssOn == 1 && speed >= HEADWAY_MIN_SPEED;

    if (!on) {
        msg.bHmwWarn = 0;
        m_2IsVehicle = 0;
        m_FCW_EstimatedTTC = 0;
        md.uFcw_SecondAlarm = static_cast<uint16_t>(m_FCW_bSecondAlarm);
        md.uFcw_SecondAlarmII = static_cast<uint16_t>(m_FCW_bSecondAlarmII);
        md.uFcw_TTCms = 0;
        md.uFcw_Status = 0;
    } else {
        if (!departure_under_way() && m_FCW_bSecondAlarm > 0 &&
            passed(g_uHmwAlarmDelay, static_cast<uint64_t>(repeatMs), now)) {
            g_uHmwAlarmDelay = now;
            printf("[%s] HMW WARNING\r\n", ADAS_TAG);
            msg.bHmwWarn = 1;
        }
        md.uFcw_SecondAlarm = static_cast<uint16_t>(m_FCW_bSecondAlarm);
        md.uFcw_SecondAlarmII = static_cast<uint16_t>(m_FCW_bSecondAlarmII);
        md.uFcw_TTCms = static_cast<uint16_t>(m_FCW_EstimatedTTC);
        if (m_FCW_EstimatedTTC == 0 || m_2IsVehicle == 0) {
            md.uFcw_Status = 0;
        } else {
            if (md.uFcw_Status != 4)
                md.uFcw_Status = Get_usFcw_TTCSense_Ms() >= m_FCW_EstimatedTTC ? 2 : 1;
            printf("[%s] TTC = %d, Fcw_Status = %d\r\n", ADAS_TAG, m_FCW_EstimatedTTC,
                   md.uFcw_Status);
        }
    }
    if (m_FCW_FinalBox[0].sBottom != 0)
        *boxTime = now;
}

void adas_imageproc_fcda(int32_t speed, int32_t waitOutMs, int32_t waitBeginMs)
{
    MAIN_DATA &md = g_pSharedMemory->main;
    ShmMsgInfo &msg = g_pSharedMemory->msg;
    uint64_t now = adas_imageproc_clock();

    if (shared_in(md.tG2g_On) != 1) {
        md.uG2g_Status = g_bG2GAlarm;
        return;
    }
    if (speed != 0) {
        uBnWAgain = 0;
        md.uG2g_Status = g_bG2GAlarm;
        return;
    }
    /* Standstill: the wait counts from the last frame without a start. */
    if (g_bG2GAlarm != 1)
        uG2g_DelayMs = now;
    if (g_bG2GAlarm == 1 && md.uG2g_Status == 0) {
        if (now < uG2g_DelayMs + static_cast<uint64_t>(waitOutMs))
            return;
        printf("[%s] BnW warning\n", ADAS_TAG);
        msg.bFcdaWarn = 1;
        uBnWAgain = 1;
        g_uBnWAgainTimer = now;
    }
    if (uBnWAgain == 1 && passed(g_uBnWAgainTimer, static_cast<uint64_t>(waitBeginMs), now)) {
        printf("[%s] %s(%d): BNW_AGAIN_FIRE G2G_INIT\n", ADAS_TAG, __func__, __LINE__);
        G2G_INIT();
        g_bG2GAlarm = 0;
        uBnWAgain = 2;
        md.uG2g_Status = 0;
        return;
    }
    md.uG2g_Status = g_bG2GAlarm;
}

void adas_imageproc_pd(int32_t speed, int32_t repeatMs, uint64_t *boxTime,
                       int32_t vehicleDistance)
{
    ShmMsgInfo &msg = g_pSharedMemory->msg;
    uint64_t now = adas_imageproc_clock();

    if (m_FCW_FinalBox[0].sBottom != 0 && vehicleDistance <= PD_VEHICLE_NEAR_M) {
        msg.bPdDetect = msg.bPdWarn = 0;
        return;
    }
    if (now < *boxTime + PD_AFTER_BOX_MS || speed < PD_MIN_SPEED || speed > PD_MAX_SPEED ||
        Get_Pd_On() == 0) {
        msg.bPdDetect = msg.bPdWarn = 0;
        return;
    }
    if (gPD_Warning != 2)
        return;
    if (passed(g_uPdAlarmDelay, static_cast<uint64_t>(repeatMs), now)) {
        g_uPdAlarmDelay = now;
        printf("[%s] PD WARNING (%ld) \r\n", ADAS_TAG, static_cast<long>(static_cast<uint32_t>(*boxTime)));
        msg.bPdWarn = 1;
    }
}

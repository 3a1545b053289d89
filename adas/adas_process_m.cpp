/*
 * adas_process_m.cpp - the engine's frame loop (adas_process_m.h).
 *
 * Threads: this loop is the engine's main thread once start-up is done; it
 * starts the pedestrian thread (adas_process_pd.cpp) and exchanges exactly
 * one request and one answer with it per frame.
 *
 * DESIGN: the loop alternates strictly between slot 0 and slot 1, as
 * torvan's frame pump fills them: it polls one slot every 10 ms until that
 * slot holds a frame and only then moves to the other. A slot is read only
 * after its hand-over word reads 1 (acquire) and given back (0, release)
 * only after both threads are done with its picture, so torvan never
 * overwrites a picture the engine still reads. After about 0.8 s without a
 * frame the published warnings are cleared, so a stalled engine or pump
 * shows no stale warning. Detector calls go through adas_detect.h, one
 * marked block per detector.
 */
#include "adas_process_m.h"

#include "adas_ctx.h"
#include "adas_detect.h"
#include "adas_globals.h"
#include "adas_msg.h"
#include "adas_prefilter.h"
#include "adas_process_pd.h"
#include "adas_resize.h"
#include "adas_setup.h"
#include "adas_trace.h"
#include "commonipc.h"
#include "kx/le_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <unistd.h>

namespace {

constexpr int kPollUs = 10000;   /* 10 ms between looks at an empty slot */
constexpr int kStaleFrames = 80; /* polls without a frame before warnings clear */

uint8_t *o_ybuf, *o_ubuf, *o_vbuf; /* the halved picture */
int s_cur_slot;                    /* the slot the loop waits on */
int s_prev_slot;                   /* the slot of the previous frame (traces) */

/* The slot holding the next frame in time, or -1 when neither holds one.
 * The pump fills the slots in turn and this loop takes them in turn, but a
 * reload empties both while the pump's next slot may be either: taken
 * strictly in turn, every later pair of frames would then be processed
 * newest first, a frame late. So the awaited slot is taken when it alone
 * holds a frame, the other one when it alone does, and of two frames the
 * earlier by the pump's frame count. */
int next_frame_slot(int cur)
{
    const int other = cur ^ 1;
    const bool mine = adas_slot_state(adas_slot(cur)) == 1;
    const bool theirs = adas_slot_state(adas_slot(other)) == 1;
    if (!theirs)
        return mine ? cur : -1;
    if (!mine)
        return other;
    const uint32_t a = adas_slot(cur)->uLock, b = adas_slot(other)->uLock;
    return static_cast<int32_t>(b - a) < 0 ? other : cur;
}

/* The previous frame's vehicle, passed to the pedestrian thread. */
int32_t s_prev_vehicle[5];

/* Retries until all five segments are there; false when asked to quit. */
bool attach_buffer(void)
{
    while (gQuit.load() == 0) {
        ADAS_TRACE(2, "[g_pSharedMemory  (%d) (%08x) [0m\n", 0,
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(g_pSharedMemory)));
        memset(&output, 0, sizeof(output));
        ui_bb_shm_attach(&output);
        g_pSharedMemory = static_cast<ShmMainSegment *>(output.info[SHM_IDX_MAIN]);
        g_pSharedMemPcInfo = static_cast<uint8_t *>(output.info[SHM_IDX_PCINFO]);
        g_pSharedMemMftSetupInfo = static_cast<uint8_t *>(output.info[SHM_IDX_MFT_SETUP]);
        g_pSharedMemCfgSetupInfo = static_cast<uint8_t *>(output.info[SHM_IDX_CFG_SETUP]);
        g_pSharedMemRear = static_cast<RearImageBlock *>(output.info[SHM_IDX_REAR]);
        const char *missing = nullptr;
        if (g_pSharedMemory == nullptr)
            missing = "\x1b[31m adas_process g_pSharedMemory not attached! \x1b[0m\n";
        else if (g_pSharedMemPcInfo == nullptr)
            missing = "adas_process g_pSharedMemPcInfo not attached!\n";
        else if (g_pSharedMemMftSetupInfo == nullptr)
            missing = "adas_process g_pSharedMemMftSetupInfo not attached!\n";
        else if (g_pSharedMemCfgSetupInfo == nullptr)
            missing = "adas_process g_pSharedMemCfgSetupInfo not attached!\n";
        else if (g_pSharedMemRear == nullptr)
            missing = "adas_process g_pSharedMemRear not attached!\n";
        if (missing == nullptr)
            break;
        ADAS_TRACE(1, "%s", missing);
        ui_bb_shm_detach(&output);
        sleep(1);
    }
    if (g_pSharedMemRear == nullptr)
        return false;
    const struct {
        const char *name;
        const void *p;
    } seg[] = {
        {"g_pSharedMemory", g_pSharedMemory},
        {"g_pSharedMemPcInfo", g_pSharedMemPcInfo},
        {"g_pSharedMemMftSetupInfo", g_pSharedMemMftSetupInfo},
        {"g_pSharedMemCfgSetupInfo", g_pSharedMemCfgSetupInfo},
        {"g_pSharedMemRear", g_pSharedMemRear},
    };
    for (const auto &s : seg)
        ADAS_TRACE(2, "%s  (%d) (%08x) \n", s.name, 0,
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(s.p)));
    return true;
}

void print_heights(void)
{
    printf("[%s] %s(%d): m_RefVehicleHeight %d  m_VehicleHeight %d m_LdwAutoVanishSetX %d "
           "m_LdwAutoVanishSetY %d VANISH_POINT %d\n",
           ADAS_TAG, __func__, __LINE__, m_RefVehicleHeight, m_VehicleHeight,
           m_LdwAutoVanishSetX, m_LdwAutoVanishSetY, VANISH_POINT);
}

void drop_waiting_frames(void)
{
    adas_slot_set_state(adas_slot(0), 0);
    adas_slot_set_state(adas_slot(1), 0);
}

/* Clears the warnings and detections the last frame published. */
void clear_published(void)
{
    ShmMsgInfo &f = g_pSharedMemory->msg;
    f.bHmwWarn = f.bFcwWarn = f.bVbWarn = f.bPdWarn = f.bPdDetect = 0;
    f.bLdwLeftWarn = f.bLdwRightWarn = f.bFcdaWarn = 0;
    MAIN_DATA &m = g_pSharedMemory->main;
    m.tLdw_DetectL = m.tLdw_DetectR = 0;
    m.uFcw_Status = 0;
}

/* Initialisation: once after the segments are attached. */
void initialise(void)
{
    ctx.enable.store(1);
    ctx.alarm_update = 1;
    ctx.uW1 = 24;
    g_pSharedMemory->msg.bIsAdasRun = 1;
    adas_load_setup();
    ctx.param_update.store(1); /* the first pass sets every detector up */
    drop_waiting_frames();     /* frames written before the engine ran */

    ctx.VanishX = ctx.VanishY = 160;
    m_VehicleHeight = m_RefVehicleHeight = 1300;
    m_VehicleWidth = 1800;
    VANISH_POINT = _IMGM = 160;
    const int32_t cam = Get_usInstall_CamHeight();
    if (cam >= 100 && cam <= 400)
        m_VehicleHeight = cam * 10;
    const int32_t width = Get_usInstall_CarWidth();
    if (width >= 100 && width <= 300)
        m_VehicleWidth = width * 10;
    if (Get_sAutoVanish() != 0 && Get_sDeviceVanishY() >= 101 && Get_sDeviceVanishY() <= 199) {
        printf("[%s] %s(%d): Get_sDeviceVanishX() %d  Get_sDeviceVanishY() %d\n", ADAS_TAG,
               __func__, __LINE__, Get_sDeviceVanishX(), Get_sDeviceVanishY());
        VANISH_POINT = ctx.VanishY = Get_sDeviceVanishY();
        _IMGM = ctx.VanishX = Get_sDeviceVanishX();
    }
    printf("[%s] ctx.uW1 %d \n", ADAS_TAG, ctx.uW1);

    /* ---- lane detector set-up ---- */
    ADAS_TRACE(2, "LDWS_INIT\n");
    LDWS_INIT();
    ADAS_TRACE(2, "LDWS_AUTO_INIT\n");
    LDWS_AUTO_INIT();
    print_heights();

    if (m_VehicleHeight > 0)
        ctx.uW1 = m_RefVehicleHeight * 20 / m_VehicleHeight;
    ctx.loop_count = 1;
    CreatePDMsg(0);
    ResetPDMsg(0);
    if (ctx.pd_thread == 0) {
        int rc = adas_pd_thread_start();
        if (rc != 0) {
            errno = rc;
            perror("pd process create error");
        }
    }
}

/* The frame's light class and processing mode. */
void choose_day_night(const _IMAGE_DATA *slot)
{
    ctx.uLuminance = ctx.force_daynight != 0 ? static_cast<uint32_t>(ctx.force_daynight)
                                             : slot->uLuminance;
    m_DayMode = ctx.uLuminance <= 1 ? 1 : 0;
}

void choose_speed(void)
{
    if (ctx.force_vss != 0) {
        ctx.scen_Vss = ctx.force_vss;
        g_pSharedMemory->main.uVssValid = 'A';
    } else {
        ctx.scen_Vss = Get_Vss();
    }
}

int16_t gsensor_z(void)
{
    return static_cast<int16_t>(
        kx::get_le16(std::span<const uint8_t>(g_pSharedMemPcInfo, ADAS_PC_IMAGE_SHMEM_SIZE),
                     PCINFO_OFF_GSENSOR_Z));
}

/* One frame in the slot s_cur_slot names. */
void process_frame(_IMAGE_DATA *slot)
{
    /* halve the analysis window: luma rows 80..559, chroma rows 40..279 */
    YUVResize640_320_YUV422(slot->arYbuf + 80 * 640, slot->arUbuf + 40 * 320,
                            slot->arVbuf + 40 * 320, o_ybuf, o_ubuf, o_vbuf);
    BL_Trace(__FILE__, __LINE__, "ldws_pre_process_callback", ADAS_TRACE_MODULE, 3, "+\n");
    ctx.frame_start_ms = DVRGetmsTime();
    clear_published();
    ctx.loop_count++;
    ctx.skip_count = 0;

    /* The pedestrian thread works on the same frame meanwhile. */
    const int32_t request[ADAS_PD_WORDS] = {
        s_cur_slot,        s_prev_vehicle[0], s_prev_vehicle[1], s_prev_vehicle[2],
        s_prev_vehicle[3], s_prev_vehicle[4], ctx.VanishX,       ctx.VanishY,
        0,
    };
    const bool asked = SendToPD(request) == 0;
    if (!asked)
        printf("message queue full\n");

    ADAS_TRACE(3, "GoldFilter Start\n");
    GoldFilter(o_ybuf, o_ubuf, o_vbuf, slot->arYPrcBuf, ctx.uW1);
    if (m_DayMode == 0) {
        AveragingSmoothing(o_ybuf, slot->arVerEdge);
    } else {
        PrewittEdgeDetectionY(o_ybuf, slot->arYPrcBuf, slot->arVerEdge, 0);
        PrewittEdgeDetection(o_ybuf, slot->arGlobalEdge, 45);
    }

    /* ---- lane detector: detection (10 km/h and above), tracking ---- */
    if (ctx.scen_Vss > 9)
        LDWS_LaneDetectStep(slot->arYPrcBuf, 1, ctx.scen_Vss);
    if (CAccumulator_IsAvailable != 0)
        LDWS_KalmanMain();
    else
        LDWS_KalmanInit();
    ADAS_TRACE(3, "LDWS_KalmanWarning (%d) (%d)\n", Get_sLdw_StepL() - 5, Get_sLdw_StepR() - 5);
    LDWS_KalmanWarning(Get_sLdw_StepL() - 5, Get_sLdw_StepR() - 5);

    /* ---- vehicle detector: day or night ---- */
    FCW_CheckCrossLine();
    if (m_DayMode == 0) {
        FCW_CalculateOverallThreshold(o_ybuf);
        FCW_Main(slot->arVerEdge, ctx.scen_Vss, 15, gsensor_z());
    } else {
        CrCbFilter(o_vbuf, o_ubuf, slot->arYPrcBuf);
        FCW_NIGHT_LUMORA_Main(o_ybuf, slot->arGlobalEdge, slot->arVerEdge, slot->arYPrcBuf,
                              ctx.scen_Vss, 15, gsensor_z());
    }
    if (m_DayMode == 0 && ctx.scen_Vss == 0)
        CrCbFilter(o_vbuf, o_ubuf, slot->arYPrcBuf);

    /* ---- front-car start ---- */
    ADAS_VEHICLE_VIEW car;
    FCW_GetView(&car);
    if (ctx.scen_Vss <= 0 && g_pSharedMemory->main.uVssValid == 'A' && g_bG2GAlarm == 0 &&
        car.last_distance_m >= 1 && car.last_distance_m <= 11) {
        g_bG2GAlarm = static_cast<uint8_t>(G2G_Main(slot->arYPrcBuf));
        if (g_bG2GAlarm != 0)
            printf("[%s] %s(%d): m_FCW_LastDistanceM (%d) ctx.scen_Vss(%d) (%c) g_bG2GAlarm(%d)\n",
                   ADAS_TAG, __func__, __LINE__, car.last_distance_m, ctx.scen_Vss,
                   g_pSharedMemory->main.uVssValid, g_bG2GAlarm);
    }
    if (ctx.scen_Vss >= 1) {
        G2G_INIT();
        g_bG2GAlarm = 0;
    }

    /* ---- the pedestrian thread's answer, then the slot goes back ---- */
    int32_t answer[ADAS_PD_WORDS] = {0};
    if (asked && ReciveMsg(ADAS_PD_ANSWER, answer) == 0) {
        printf("\x1b[1;31m");
        printf("wait for pd process done\n");
        printf("\x1b[0m");
        memset(answer, 0, sizeof(answer));
    }
    adas_slot_set_state(slot, 0);

    FCW_GetView(&car);
    s_prev_vehicle[0] = car.is_vehicle;
    s_prev_vehicle[1] = car.final_box.sTop;
    s_prev_vehicle[2] = car.final_box.sBottom;
    s_prev_vehicle[3] = car.final_box.sLeft;
    s_prev_vehicle[4] = car.final_box.sRight;

    /* ---- alarm decisions ---- */
    adas_imageproc_ldw(ctx.scen_Vss, 5000);
    adas_imageproc_fcw(ctx.scen_Vss);
    adas_imageproc_hmw(ctx.scen_Vss, 5000, &ctx.last_box_ms);
    adas_imageproc_fcda(ctx.scen_Vss, adas_stUsetup.usBnw_WaitOut, adas_stUsetup.usBnw_WaitBegin);
    adas_imageproc_pd(ctx.scen_Vss, 5000, &ctx.last_box_ms, answer[8]);

    adas_send_result();

    BL_Trace(__FILE__, __LINE__, "ldws_post_process_callback", ADAS_TRACE_MODULE, 3, "-\n");
    ctx.diff = static_cast<int32_t>(static_cast<uint32_t>(DVRGetmsTime() - ctx.frame_start_ms));
    if (ctx.diff > ctx.maxtime)
        ctx.maxtime = ctx.diff;
    if (ctx.enable.load() != 0 && ctx.diff > 110)
        BL_Trace(__FILE__, __LINE__, "ldws_post_process_callback", ADAS_TRACE_MODULE, 1,
                 "%s %d %d(%d)\n", "ldws_post_process_callback", ctx.diff, ctx.maxtime,
                 ctx.skip_count);
}

} // namespace

void adas_reload(void)
{
    adas_load_setup();
    if (Get_sAutoVanish() == 0) {
        ADAS_TRACE(1, "AUTOCAL_RESET\n");
        VANISH_POINT = _IMGM = ctx.VanishX = ctx.VanishY = 160;
        g_pSharedMemory->main.uAutoVanish = 0;
    }
    print_heights();
    printf("[%s] VANISH_POINT %d  _IMGM %d \n", ADAS_TAG, VANISH_POINT, _IMGM);
    printf("[%s] ctx.uW1 %d \n", ADAS_TAG, ctx.uW1);

    /* ---- detector set-ups ---- */
    ADAS_TRACE(2, "LDWS_INIT\n");
    LDWS_INIT();
    if (Get_sAutoVanish() == 0) {
        ADAS_TRACE(2, "LDWS_AUTO_INIT\n");
        LDWS_AUTO_INIT();
        ctx.VanishY = m_LdwAutoVanishSetY;
        ctx.VanishX = m_LdwAutoVanishSetX;
    }
    ADAS_TRACE(2, "FCW_Init\n");
    FCW_Init();
    if (Get_usResolution() == 1) {
        ADAS_TRACE(2, "FCWS_KalmanInit_HD\n");
        FCWS_KalmanInit_HD();
    } else {
        ADAS_TRACE(2, "FCWS_KalmanInit\n");
        FCWS_KalmanInit();
    }
    ADAS_TRACE(2, "FCW_NIGHT_LUMORA_Init\n");
    FCW_NIGHT_LUMORA_Init();
    ADAS_TRACE(2, "G2G_INIT\n");
    G2G_INIT();
    ADAS_TRACE(2, "PD_Init\n");
    PD_Init();

    drop_waiting_frames();
}

void adas_frame_loop_init(void)
{
    if (o_ybuf == nullptr) {
        o_ybuf = static_cast<uint8_t *>(malloc(307200));
        o_ubuf = static_cast<uint8_t *>(malloc(153600));
        o_vbuf = static_cast<uint8_t *>(malloc(153600));
        ADAS_ASSERT(o_ybuf != nullptr);
        ADAS_ASSERT(o_ubuf != nullptr);
        ADAS_ASSERT(o_vbuf != nullptr);
        memset(o_ybuf, 0, 307200);
    }
    initialise();
    s_cur_slot = 0;
}

void adas_frame_process(int slot_index)
{
    _IMAGE_DATA *slot = adas_slot(slot_index);
    ADAS_TRACE(3, "new buff %d\n", s_prev_slot);
    s_cur_slot = slot_index & 1;
    s_prev_slot = s_cur_slot;
    choose_day_night(slot);
    choose_speed();
    /* the pump's number of the frame: its results can be traced to it, and
     * a gap in the numbers is frames the engine never got; with the speed
     * and the processing (day or night) chosen for it */
    ADAS_TRACE(3, "frame %u at %d km/h by %s\n", slot->uLock, ctx.scen_Vss,
               m_DayMode != 0 ? "night" : "day");
    process_frame(slot);
}

void adas_frame_loop_exit(void)
{
    free(o_ybuf);
    free(o_ubuf);
    free(o_vbuf);
    o_ybuf = o_ubuf = o_vbuf = nullptr;
    if (ctx.pd_thread != 0) {
        StopPD();
        pthread_join(ctx.pd_thread, nullptr);
        ctx.pd_thread = 0;
    }
}

int front_process(void)
{
    ADAS_TRACE(1, "ctx  %d / %d/ %d\n", ctx.force_vss, ctx.debug_update, ctx.force_daynight);

    if (attach_buffer()) {
        adas_frame_loop_init();
        for (;;) {
            if (gQuit.load() != 0)
                break;
            if (adas_take_reload())
                adas_reload();
            const int taken = next_frame_slot(s_cur_slot);
            if (taken < 0) {
                if (ctx.loop_count != 0) {
                    usleep(kPollUs);
                    ctx.skip_count++;
                }
                if (ctx.skip_count > kStaleFrames) {
                    clear_published();
                    ctx.skip_count = 0;
                }
                continue;
            }
            const int next = taken == 1 ? 0 : 1;
            adas_frame_process(taken);
            s_cur_slot = next;
        }
    }

    adas_frame_loop_exit();
    if (g_pSharedMemory != nullptr) {
        ui_bb_shm_detach(&output);
        g_pSharedMemory = nullptr;
        g_pSharedMemPcInfo = nullptr;
        g_pSharedMemMftSetupInfo = nullptr;
        g_pSharedMemCfgSetupInfo = nullptr;
    }
    return 0;
}

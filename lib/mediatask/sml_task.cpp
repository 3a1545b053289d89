/*
 * sml_task.cpp - the task model: library initialisation,
 * element creation by kind and index, starting and stopping sets of
 * elements by kind mask, version, and the host's teardown.
 *
 * Callers: the main application's glue and the camera
 * streaming tool, from one thread at a time.
 * Threads: one per created element of a threaded kind, started here and
 * joined by SML_Exit_Task (or at once, when the element reports that it
 * could not set itself up).
 *
 * DESIGN: one table row per kind bit (18) and index (0-9) for the created
 * flags and thread ids. Creation is the hand-over of sml_task.h. Kinds
 * whose elements are not part of this build have no entry: creating one is refused
 * with SML_RET_NO_INIT. Calls into
 * libraries that are not part of this build (compositor layers) go
 * through weak references and are skipped while absent.
 */
#include "sml.h"
#include "sml_ae.h"
#include "sml_common.h"
#include "sml_dec.h"
#include "sml_fs.h"
#include "sml_gx.h"
#include "sml_lc.h"
#include "sml_log.h"
#include "sml_md.h"
#include "sml_nq.h"
#include "sml_rd.h"
#include "sml_sc.h"
#include "sml_ss.h"
#include "sml_task.h"
#include "sml_to.h"
#include "sml_us.h"
#include "sml_ve.h"
#include "sml_vi.h"

#include "KXL_VI.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

/* The compositor, linked by the program when it has one. */
extern "C" int KXL_GX_Layer_Set_Visible(int32_t layer, int32_t visible) __attribute__((weak));

namespace {

constexpr int kRows = SML_MAX_POP_SESSION; /* indices 0-9 */

/* Compositor layers. */
constexpr int32_t KX_GX_LAYER_VIDEO0 = 4;
constexpr int32_t KX_GX_LAYER_VIDEO1 = 5;
constexpr int32_t KX_GX_LAYER_VIDEO4 = 8;
constexpr int32_t KX_GX_LAYER_VIDEO5 = 9;

using Entry = void *(*)(void *);

/* Thread entry of each kind bit; null = not built yet. */
constexpr std::array<Entry, SML_KIND_COUNT> kEntries = {
    t_VI_task,  /* VIDEOSRC */
    t_FS_task,  /* FILESRC */
    t_GX_task,  /* DISPLAY */
    t_SC_task,  /* SCALER */
    t_TO_task,  /* TEXTOVERLAY */
    t_VE_task,  /* ENC_H264 */
    t_JE_task,  /* ENC_JPEG */
    t_MD_task,  /* MOTION */
    t_RD_task,  /* RAWDATA */
    t_SS_task,  /* SNAPSHOT */
    t_AE_task,  /* AUDIOENC */
    t_AEQ_task, /* AUDIOENC_QUEUE */
    t_NQ_task,  /* KX_POP_QUEUE */
    nullptr,    /* AUDIODEC: set up in the caller's thread */
    nullptr,    /* DEC_H264: set up in the caller's thread */
    nullptr,    /* DEC_JPEG: set up in the caller's thread */
    t_US_task,  /* USBSRC */
    t_LC_task,  /* LDC */
};

struct Slot {
    std::atomic<uint8_t> created{0};
    pthread_t thread{};
    bool joinable = false;
};

std::atomic<bool> g_initialized{false};
std::array<std::array<Slot, kRows>, SML_KIND_COUNT> g_slots;
std::atomic<bool> g_created_cleared{false};

bool require_init()
{
    if (g_initialized.load())
        return true;
    SML_LOG("You should initialize the SML, first\n");
    return false;
}

void created_table_first_use()
{
    if (!g_created_cleared.exchange(true))
        SML_LOG("Initialize index's function of elements\n");
}

void hide_layer(int32_t layer)
{
    if (KXL_GX_Layer_Set_Visible != nullptr)
        KXL_GX_Layer_Set_Visible(layer, 0);
}

void set_flags(uint32_t kind, int from, int to, int32_t mode)
{
    for (int i = from; i < to; i++)
        __SML_CM_Element_Set_RunStop(i, static_cast<int32_t>(kind), mode);
}

/* Indices [from, to) of every kind in mask, in the order of the kinds' dependencies. */
void start_range(uint32_t mask, int from, int to, bool all_indices)
{
    if (mask & FUNC_TYPE_VIDEOSRC)
        set_flags(FUNC_TYPE_VIDEOSRC, from, to, 1);
    if (mask & FUNC_TYPE_USBSRC) {
        for (int i = from; i < to; i++) {
            if (all_indices && i < 4) /* the decoder's four instances */
                __SML_VD_Set_FirstFrameOfFile(i);
            __SML_CM_Element_Set_RunStop(i, FUNC_TYPE_USBSRC, 1);
        }
    }
    for (uint32_t k : {FUNC_TYPE_DISPLAY, FUNC_TYPE_SCALER, FUNC_TYPE_TEXTOVERLAY})
        if (mask & k)
            set_flags(k, from, to, 1);
    if (mask & FUNC_TYPE_ENC_H264) {
        /* Encoders stopped since the last start (menu mode): the queue's
         * contents are stale, so it starts empty. */
        if (__SML_CM_Element_Get_RunStop_Of_VE_For_PrebuffNumber(0) == 0) {
            printf(">>>>>>>> [%s:%d] Now, System entered MENU mode.\n", SML_FILE, __LINE__);
            SML_NQ_Reset_Queue();
            for (int i = from; i < to; i++)
                __SML_CM_Element_Set_RunStop_Of_VE_For_PrebuffNumber(i, 1);
        }
        set_flags(FUNC_TYPE_ENC_H264, from, to, 1);
    }
    for (uint32_t k : {FUNC_TYPE_ENC_JPEG, FUNC_TYPE_MOTION, FUNC_TYPE_RAWDATA, FUNC_TYPE_SNAPSHOT,
                       FUNC_TYPE_AUDIOENC, FUNC_TYPE_KX_POP_QUEUE})
        if (mask & k)
            set_flags(k, from, to, 1);
    if (mask & FUNC_TYPE_DEC_H264)
        __SML_VD_Play_Resume();
    if (mask & FUNC_TYPE_LDC)
        set_flags(FUNC_TYPE_LDC, from, to, 1);
}

void stop_range(uint32_t mask, int from, int to, bool all_indices)
{
    if (mask & FUNC_TYPE_VIDEOSRC) {
        set_flags(FUNC_TYPE_VIDEOSRC, from, to, 0);
        if (all_indices) {
            hide_layer(KX_GX_LAYER_VIDEO0);
            hide_layer(KX_GX_LAYER_VIDEO1);
        } else if (from == 0) {
            hide_layer(KX_GX_LAYER_VIDEO0);
        } else if (from == 1) {
            hide_layer(KX_GX_LAYER_VIDEO1);
        }
    }
    if (mask & FUNC_TYPE_USBSRC) {
        for (int i = from; i < to; i++) {
            __SML_CM_Element_Set_RunStop(i, FUNC_TYPE_USBSRC, 0);
            __SML_VD_Stop_for_USBStream(i);
        }
        if (all_indices) {
            hide_layer(KX_GX_LAYER_VIDEO4);
            hide_layer(KX_GX_LAYER_VIDEO5);
        } else if (from == 0) {
            hide_layer(KX_GX_LAYER_VIDEO4);
        } else if (from == 1) {
            hide_layer(KX_GX_LAYER_VIDEO5);
        }
    }
    for (uint32_t k : {FUNC_TYPE_DISPLAY, FUNC_TYPE_SCALER, FUNC_TYPE_TEXTOVERLAY})
        if (mask & k)
            set_flags(k, from, to, 0);
    if (mask & FUNC_TYPE_ENC_H264) {
        for (int i = from; i < to; i++) {
            __SML_CM_Element_Set_RunStop(i, FUNC_TYPE_ENC_H264, 0);
            __SML_CM_Element_Set_RunStop_Of_VE_For_PrebuffNumber(i, 0);
        }
    }
    for (uint32_t k : {FUNC_TYPE_ENC_JPEG, FUNC_TYPE_MOTION, FUNC_TYPE_RAWDATA, FUNC_TYPE_SNAPSHOT,
                       FUNC_TYPE_AUDIOENC, FUNC_TYPE_KX_POP_QUEUE})
        if (mask & k)
            set_flags(k, from, to, 0);
    if (mask & FUNC_TYPE_DEC_H264)
        __SML_VD_Play_Pause();
    if (mask & FUNC_TYPE_LDC)
        set_flags(FUNC_TYPE_LDC, from, to, 0);
}

} // namespace

// ---------------------------------------------------------------------------
// Initialisation and version

extern "C" SML_RET SML_Init_Task(void)
{
    if (g_initialized.load()) {
        SML_LOG("The SML has Already Initialized.\n");
        return SML_RET_ALREADY_INIT;
    }
    __SML_CM_Critical_Section_Init();
    g_initialized.store(true);
    SML_Print_VersionInfo();
    return SML_RET_OK;
}

extern "C" SML_RET SML_DeInit_Task(void)
{
    if (!g_initialized.exchange(false)) {
        SML_LOG("The SML already Deinitialize\n");
        return SML_RET_ALREADY_DEINIT;
    }
    return SML_RET_OK;
}

extern "C" void SML_Get_VersionInfo(SML_VERSION_INFO *pVersionInfo)
{
    if (!require_init() || pVersionInfo == nullptr)
        return;
    pVersionInfo->major_ver_num = 0;
    pVersionInfo->minor1_ver_num = 0;
    pVersionInfo->minor2_ver_num = 3;
    pVersionInfo->release_year = 15;
    pVersionInfo->release_month = 2;
    pVersionInfo->release_day = 4;
}

extern "C" void SML_Print_VersionInfo(void)
{
    if (!require_init())
        return;
    SML_VERSION_INFO v{};
    SML_Get_VersionInfo(&v);
    char text[64];
    snprintf(text, sizeof text, "%d.%d.%d/%02d%02d%02d", v.major_ver_num, v.minor1_ver_num, v.minor2_ver_num,
             v.release_year, v.release_month, v.release_day);
    printf("**************  SML Version  **************\n");
    printf(" COMPILED  = %s %s\n", __DATE__, __TIME__);
    printf(" VERSION   = %s\n", text);
    printf("*******************************************\n");
}

// ---------------------------------------------------------------------------
// Creation

extern "C" SML_RET SML_Create_Task(uint16_t index, uint32_t task_type, void *property)
{
    if (!require_init())
        return SML_RET_NEED_TO_INIT;
    created_table_first_use();
    const int kind = __SML_CM_Kind_Slot(task_type);
    if (kind < 0)
        return SML_RET_OK; /* not a kind: nothing to do */
    const int limit = task_type == FUNC_TYPE_KX_POP_QUEUE ? SML_MAX_POP_SESSION : SML_MAX_INDEX;
    if (index >= limit) {
        SML_LOG("Element TYPE[0x%08X] INDEX:%d out of range\n", task_type, index);
        return SML_RET_INVALID_VALUE;
    }
    auto *handle = static_cast<SML_HANDLE *>(property);
    if (handle == nullptr)
        return SML_RET_INVALID_HANDLE;
    Slot &slot = g_slots[kind][index];
    if (slot.created.exchange(1) != 0) {
        SML_LOG("Already Initialize ===> Index of Element Element TYPE[ 0x%08X, INDEX:%d, status:ALREADY INIT]\n",
                task_type, index);
        /* the decoders take the new handle: a new file, or a jump in one */
        if (task_type == FUNC_TYPE_DEC_H264) {
            __SML_VD_Set_FirstFrameOfFile(index);
            __SML_VD_Initialize(index, handle);
        } else if (task_type == FUNC_TYPE_DEC_JPEG) {
            __SML_JD_Initialize(index, handle);
        }
        return SML_RET_ALREADY_INIT;
    }
    /* the playback elements have no thread: set up in the caller's */
    switch (task_type) {
    case FUNC_TYPE_AUDIODEC:
        __SML_AD_Initialize(index, handle);
        return SML_RET_OK;
    case FUNC_TYPE_DEC_H264:
        __SML_VD_Set_FirstFrameOfFile(index);
        __SML_VD_Initialize(index, handle);
        return SML_RET_OK;
    case FUNC_TYPE_DEC_JPEG:
        __SML_JD_Initialize(index, handle);
        return SML_RET_OK;
    default:
        break;
    }
    if (sem_init(&handle->SemUpdate, 1, 0) != 0) {
        SML_LOG("sem_init: %s\n", strerror(errno));
        slot.created.store(0);
        return SML_RET_NO_INIT;
    }
    __SML_CM_Debug_Message(handle, reinterpret_cast<uint8_t *>(const_cast<char *>(__SML_CM_Kind_Tag(task_type))));

    if (task_type == FUNC_TYPE_USBSRC && __SML_US_Enum_ScanDevices(index) != SML_US_RET_OK) {
        sem_destroy(&handle->SemUpdate);
        slot.created.store(0);
        return static_cast<SML_RET>(SML_US_RET_OUT_OF_RANGE); /* no camera for the index */
    }
    const Entry entry = kEntries[static_cast<size_t>(kind)];
    if (entry == nullptr) {
        SML_LOG("Element TYPE[0x%08X](%s) is not part of this build\n", task_type, __SML_CM_Kind_Tag(task_type));
        sem_destroy(&handle->SemUpdate);
        slot.created.store(0);
        return SML_RET_NO_INIT;
    }
    SmlHandOver ho{handle, SML_RET_OK};
    pthread_t tid{};
    const int rc = pthread_create(&tid, nullptr, entry, &ho);
    if (rc != 0) {
        SML_LOG("pthread_create(%s): %s\n", __SML_CM_Kind_Tag(task_type), strerror(rc));
        sem_destroy(&handle->SemUpdate);
        slot.created.store(0);
        return SML_RET_NO_INIT;
    }
    while (sem_wait(&handle->SemUpdate) != 0 && errno == EINTR) {
    }
    sem_destroy(&handle->SemUpdate);
    if (ho.result.load() != SML_RET_OK) {
        /* The element's thread has given up and is ending. */
        pthread_join(tid, nullptr);
        SML_LOG("Element TYPE[0x%08X](%s) INDEX:%d could not start\n", task_type, __SML_CM_Kind_Tag(task_type), index);
        slot.created.store(0);
        return SML_RET_NO_INIT;
    }
    char name[16]; /* "t_VE_task0": the thread's name in ps and gdb */
    snprintf(name, sizeof name, "t_%s_task%u", __SML_CM_Kind_Tag(task_type), index);
    pthread_setname_np(tid, name);
    slot.thread = tid;
    slot.joinable = true;
    return SML_RET_OK;
}

// ---------------------------------------------------------------------------
// Mask operations

extern "C" SML_RET SML_Start_Task(uint32_t task_type)
{
    if (!require_init())
        return SML_RET_NEED_TO_INIT;
    start_range(task_type, 0, SML_MAX_INDEX, true);
    return SML_RET_OK;
}

extern "C" SML_RET SML_Stop_Task(uint32_t task_type)
{
    if (!require_init())
        return SML_RET_NEED_TO_INIT;
    stop_range(task_type, 0, SML_MAX_INDEX, true);
    return SML_RET_OK;
}

extern "C" SML_RET SML_Start_Task_IDX(uint32_t index, uint32_t task_type)
{
    if (!require_init())
        return SML_RET_NEED_TO_INIT;
    if (index >= SML_MAX_INDEX)
        return SML_RET_INVALID_VALUE;
    start_range(task_type, static_cast<int>(index), static_cast<int>(index) + 1, false);
    return SML_RET_OK;
}

extern "C" SML_RET SML_Stop_Task_IDX(uint32_t index, uint32_t task_type)
{
    if (!require_init())
        return SML_RET_NEED_TO_INIT;
    if (index >= SML_MAX_INDEX)
        return SML_RET_INVALID_VALUE;
    stop_range(task_type, static_cast<int>(index), static_cast<int>(index) + 1, false);
    return SML_RET_OK;
}

extern "C" int32_t SML_Get_Status(uint16_t index, uint32_t task_type)
{
    return __SML_CM_Element_GetStatus(index, static_cast<int32_t>(task_type));
}

extern "C" int32_t SML_USB_Thread_Stop(int32_t index, int32_t type)
{
    const int kind = __SML_CM_Kind_Slot(static_cast<uint32_t>(type));
    if (kind < 0 || index < 0 || index >= kRows)
        return -1;
    Slot &slot = g_slots[kind][index];
    slot.created.store(0);
    void *result = nullptr;
    if (slot.joinable) {
        pthread_join(slot.thread, &result);
        slot.joinable = false;
    }
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(result));
}

// ---------------------------------------------------------------------------
// Teardown (host)

extern "C" SML_RET SML_Exit_Task(void)
{
    __SML_CM_Set_Exit(true);
    data_queue_pop_abort(1);
    for (uint32_t ch = 0; ch < SML_MAX_INDEX; ch++)
        KXL_VI_Stop_Capture(ch); /* wakes a capture thread waiting for a frame */
    for (auto &row : g_slots) {
        for (Slot &slot : row) {
            if (slot.joinable)
                pthread_join(slot.thread, nullptr);
            slot.joinable = false;
            slot.created.store(0);
        }
    }
    __SML_CM_Critical_Section_DeInit();
    __SML_NQ_Reset();
    __SML_SC_Reset();
    __SML_TO_Reset();
    __SML_RD_Reset();
    __SML_SS_Reset();
    __SML_VD_Reset();
    __SML_AD_Reset();
    __SML_MD_Reset();
    __SML_LC_Reset();
    __SML_US_Reset();
    __SML_FS_Reset();
    __SML_GX_Reset();
    __SML_VE_Reset();
    __SML_AE_Reset();
    __SML_VI_Reset();
    __SML_CM_Reset();
    for (int ch = 0; ch < 4; ch++)
        callbackRegistry(ch, nullptr, 0);
    data_queue_destroy();
    data_queue_pop_abort(0);
    data_queue_pop_rearm_first_reset();
    g_created_cleared.store(false);
    g_initialized.store(false);
    __SML_CM_Set_Exit(false);
    return SML_RET_OK;
}

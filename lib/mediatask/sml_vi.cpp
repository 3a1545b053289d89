/*
 * sml_vi.cpp - the capture element: one thread per camera
 * channel takes frames from the capture library and hands each to the
 * consumers of its routing word (sml_dispatch).
 *
 * Callers: SML_Create_Task (t_VI_task), the pop sessions (capture rates for
 * the pre-buffer), the encoder element (input buffer count), the main
 * application (rates, signal, frame rate).
 * Threads: t_VI_task, one per channel; it ends when the capture library
 * fails to deliver a frame or at teardown.
 *
 * DESIGN: the first capture set-up of the process is serialised by a
 * state word (0 none, 1 in progress, 2 done). A failed set-up puts the
 * word back to 0, so a second index never waits for a set-up that will not
 * come; it tries for itself. Measured rates are published through atomics
 * after every frame for the other threads that ask for them.
 */
#include "sml_vi.h"
#include "sml_common.h"
#include "sml_dispatch.h"
#include "sml_log.h"
#include "sml_task.h"

#include "KXL_VI.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

std::mutex g_settings_mutex; /* g_inout */
KX_VI_INOUT_STR g_inout{};
std::atomic<int> g_state{0};
std::array<std::atomic<float>, SML_MAX_INDEX> g_fps{};
std::array<std::atomic<uint32_t>, SML_MAX_INDEX> g_setting_fps{};
std::array<std::atomic<int32_t>, SML_MAX_INDEX> g_filesrc_count{};

/* Copies the four channel records, hands them to the library and starts
 * the index's channel. */
SML_VI_RET set_up(uint16_t index, const SML_HANDLE &h)
{
    KX_VI_INOUT_STR io;
    {
        std::lock_guard lock(g_settings_mutex);
        for (int ch = 0; ch < SML_MAX_INDEX; ch++) {
            const SML_VI_STR &s = h.stVIinout[ch];
            KX_VI_CAPTURE &c = g_inout.Capture[ch];
            c.enable = s.enable;
            c.Width = s.Width;
            c.Height = s.Height;
            c.stCropRect = s.stCropRect;
            c.framerate = s.framerate;
            c.VideoInterface = s.VideoInterface;
            c.InputType = s.InputType;
            c.Pixelformat = s.Pixelformat;
            g_setting_fps[ch].store(s.framerate);
        }
        io = g_inout;
    }
    KXL_VI_Init(&io);
    if (KXL_VI_Start_Capture(index) != 0) {
        SML_LOG("__SML_VI_Initialize failed, index:%d\n", index);
        return SML_VI_RET_FAILED_INIT;
    }
    return SML_VI_RET_OK;
}

} // namespace

extern "C" SML_VI_RET __SML_VI_Initialize(uint16_t index, SML_HANDLE *p_sml_handle)
{
    if (p_sml_handle == nullptr || index >= SML_MAX_INDEX)
        return SML_VI_RET_FAILED_INIT;
    for (;;) {
        int state = g_state.load();
        if (state == 0 && g_state.compare_exchange_strong(state, 1)) {
            const SML_VI_RET rc = set_up(index, *p_sml_handle);
            g_state.store(rc == SML_VI_RET_OK ? 2 : 0);
            return rc;
        }
        if (state == 2)
            return set_up(index, *p_sml_handle);
        if (__SML_CM_Exit_Requested())
            return SML_VI_RET_FAILED_INIT;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

extern "C" float SML_VI_Get_CaptureChannel_FPS(int index)
{
    if (g_state.load() == 0)
        return 30.0f;
    if (index < 0 || index >= SML_MAX_INDEX)
        return 0.0f;
    return g_fps[index].load();
}

extern "C" int SML_VI_Get_CaptureSetting_FPS(int index)
{
    if (index < 0 || index >= SML_MAX_INDEX)
        return 0;
    return static_cast<int>(g_setting_fps[index].load());
}

extern "C" SML_RET SML_VI_Set_Parameter_FPS(int32_t index, int32_t framerate)
{
    if (index < 0 || index >= SML_MAX_INDEX || framerate <= 0)
        return SML_RET_INVALID_VALUE;
    if (KXL_VI_SetFrameRate(static_cast<uint32_t>(index), static_cast<uint32_t>(framerate)) != 0)
        return SML_RET_INVALID_VALUE;
    g_setting_fps[index].store(static_cast<uint32_t>(framerate));
    return SML_RET_OK;
}

extern "C" SML_RET SML_VI_Get_ConnectInfo(int32_t index, int32_t *pFramePerSec)
{
    uint32_t sync = 0;
    if (KXL_VI_Get_FramePerSync(static_cast<uint32_t>(index), &sync) != SML_RET_CONNECT_TO_INPUT) {
        SML_LOG("There is no signal(idx:%d)\n", index);
        if (pFramePerSec != nullptr)
            *pFramePerSec = static_cast<int32_t>(sync);
        return SML_RET_NO_CONNECT_TO_INPUT;
    }
    uint32_t measured = 0;
    const int answer = KXL_VI_Get_FramePerSecond(static_cast<uint32_t>(index), &measured);
    uint32_t rate = sync;
    SML_RET ret = SML_RET_CONNECT_TO_INPUT;
    if (answer == 16)
        rate = sync;
    else if (answer == 17)
        rate = std::max(sync, measured);
    else
        ret = SML_RET_NO_CONNECT_TO_INPUT;
    if (pFramePerSec != nullptr)
        *pFramePerSec = static_cast<int32_t>(rate);
    return ret;
}

extern "C" int32_t __SML_VI_Get_InputMaxBufferCount(int32_t index)
{
    if (index < 0 || index >= SML_MAX_INDEX)
        return 0;
    const int32_t fs = g_filesrc_count[index].load();
    if (fs > 0) {
        SML_LOG("FS SRC:GET InputMaxBuf, INDEX:%d, Capture Buffer Count : %d\n", index, fs);
        return fs;
    }
    const int32_t n = KXL_VI_GetMaxBufferCount(static_cast<uint32_t>(index));
    SML_LOG("VI SRC:GET InputMaxBuf, INDEX:%d, Capture Buffer Count : %d\n", index, n);
    return n;
}

extern "C" int32_t __SML_VI_Get_InputStreamType(int32_t index)
{
    if (index >= 0 && index < SML_MAX_INDEX && g_filesrc_count[index].load() > 0)
        return static_cast<int32_t>(SML_SINK_FILESRC);
    return static_cast<int32_t>(SML_SINK_VIDEOSRC);
}

void __SML_VI_Set_FileSource(int32_t index, int32_t count)
{
    if (index >= 0 && index < SML_MAX_INDEX)
        g_filesrc_count[index].store(count);
}

void __SML_VI_Reset()
{
    g_state.store(0);
    for (auto &f : g_fps)
        f.store(0.0f);
    for (auto &f : g_setting_fps)
        f.store(0);
    for (auto &c : g_filesrc_count)
        c.store(0);
    std::lock_guard lock(g_settings_mutex);
    g_inout = KX_VI_INOUT_STR{};
}

// ---------------------------------------------------------------------------
// The capture thread

extern "C" void *t_VI_task(void *arg)
{
    SmlCreation creation(arg);
    SML_HANDLE h = creation.handle();
    const uint16_t index = static_cast<uint16_t>(h.index);
    const uint32_t func = h.func_type;
    const uint32_t width = h.stVIinout[index].Width;
    const uint32_t height = h.stVIinout[index].Height;
    const bool report = h.capture_fps != 0;

    printf(">>>>>[%s:%d] create t_VI_task, index:%d[thread id : %d]\n", SML_FILE, __LINE__, index,
           __SML_CM_Thread_Id());
    __SML_CM_Element_Set_RunStop(index, static_cast<int32_t>(func), static_cast<int32_t>(h.run));
    if (__SML_VI_Initialize(index, &h) != SML_VI_RET_OK)
        return nullptr; /* the creator learns of the failure */
    KXL_VI_GetMaxBufferCount(index);

    /* The direct consumers are set up before the creator is released, so
     * a failure (encoder, scaled buffers) is reported to it. */
    SmlDispatch dispatch(h, index, FUNC_TYPE_VIDEOSRC, "t_VI_task");
    dispatch.set_overlay_source([](uint16_t i, uint16_t back) { return KXL_VI_Get_BufferAddr(i, back); });
    if (dispatch.setup(width, height) != 0)
        return nullptr;
    creation.release(true);

    TRANSFER_TIME rate{};
    TRANSFER_TIME reported{};
    char label[96];
    snprintf(label, sizeof label, "[%s]DIRECT=>capture%d:%dx%4d", "t_VI_task", index, width, height);
    while (!__SML_CM_Exit_Requested()) {
        KX_VID_BUFFER *buffer = nullptr;
        uint32_t skip = 0;
        if (KXL_VI_Get_CaptureFrame(index, &buffer, &skip) != 0) {
            if (!__SML_CM_Exit_Requested())
                SML_LOG("KXL_VI_Get_CaptureFrame failed, index:%d)\n", index);
            break;
        }
        KXL_CM_Transfer_time(nullptr, &rate, 0);
        g_fps[index].store(rate.fps_float);
        if (__SML_CM_Element_GetStatus(index, static_cast<int32_t>(func)) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (skip != 0)
            continue;
        if (report)
            KXL_CM_Transfer_time(label, &reported, 0);
        dispatch.deliver(buffer, width, height);
    }
    return nullptr;
}

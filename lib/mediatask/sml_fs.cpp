/*
 * sml_fs.cpp - the file test source: stands in for a camera by delivering
 * one still YUV 4:2:0 picture, loaded from /mnt/nand1/testsrc into a ring of
 * frame buffers, about 30 times a second through the capture element's
 * routing. Once started for an index, the capture element's input queries
 * report that index as file-fed, so its consumers size their queues for
 * the file source's buffers and the display binds them.
 *
 * Callers: SML_Create_Task (t_FS_task), the display element (the buffer
 * ring), the capture element's input queries.
 * Threads: t_FS_task, one per index.
 *
 * DESIGN: a test picture that is missing, of a size without a file, or
 * shorter than one picture loads no buffers; such an index delivers no
 * frames (one message says why) rather than empty buffers that an encoder
 * or the display would take for pictures.
 */
#include "sml_fs.h"
#include "sml_common.h"
#include "sml_dispatch.h"
#include "sml_log.h"
#include "sml_task.h"
#include "sml_vi.h"

#include "KXL_VI.h"
#include "kx_board.h"
#include "kx_file.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kMaxBuffers = 12;
constexpr size_t kReadBuffer = 4u << 20;
constexpr auto kFrameTime = std::chrono::microseconds(33300);
constexpr const char *kFolder = "/mnt/nand1/testsrc";

std::array<std::atomic<int32_t>, SML_MAX_INDEX> s_max_buffer_cnt{};
std::array<SML_FS_STR, SML_MAX_INDEX> s_stFSinout{};
std::array<std::array<KX_VID_BUFFER, kMaxBuffers>, SML_MAX_INDEX> s_Filesrc_bufs{};
std::array<std::atomic<int32_t>, SML_MAX_INDEX> s_Filesrc_buffIdx{};
std::array<std::atomic<bool>, SML_MAX_INDEX> s_loaded{};
std::atomic<uint32_t> s_Status{0};

bool index_ok(int64_t index) { return index >= 0 && index < SML_MAX_INDEX; }

/* The test picture's board path for a size, empty for other sizes. */
std::string picture_file(uint32_t w, uint32_t h)
{
    if (w == 1920 && h == 1080)
        return std::string(kFolder) + "/FHD_test.yuv";
    if (w == 1280 && h == 720)
        return std::string(kFolder) + "/HD_test.yuv";
    return "";
}

/* Loads the index's picture into count buffers; false (with a message)
 * when there is no whole picture to load. */
bool load_picture(uint16_t index, int32_t count)
{
    const uint32_t w = s_stFSinout[index].Width, h = s_stFSinout[index].Height;
    const std::string name = picture_file(w, h);
    if (name.empty()) {
        printf("[%s:%d] FS[%d]: no test picture for %ux%u (1920x1080 and 1280x720 only): nothing is delivered\n",
               SML_FILE, __LINE__, index, w, h);
        return false;
    }
    FILE *f = kx_fopen_regular(kx_path(name).c_str(), "rb");
    if (f == nullptr) {
        printf("[%s:%d] FS[%d]: %s cannot be read: nothing is delivered\n", SML_FILE, __LINE__, index,
               name.c_str());
        return false;
    }
    const size_t need = size_t{w} * h * 3 / 2;
    std::vector<uint8_t> pic(kReadBuffer, 0);
    const size_t got = fread(pic.data(), 1, need, f);
    fclose(f);
    if (got < need) {
        printf("[%s:%d] FS[%d]: %s holds %zu of a picture's %zu bytes: nothing is delivered\n", SML_FILE, __LINE__,
               index, name.c_str(), got, need);
        return false;
    }
    KX_VID_BUFFER *bufs = s_Filesrc_bufs[index].data();
    if (KXL_CM_Alloc_Buffers(count, bufs, w, (h + 15) / 16 * 16, 0) != 0) {
        printf("[%s:%d] FS[%d]: no buffers for %ux%u: nothing is delivered\n", SML_FILE, __LINE__, index, w, h);
        return false;
    }
    const size_t luma = size_t{w} * h, chroma = luma / 4;
    for (int k = 0; k < count; k++) {
        memcpy(bufs[k].virt[0], pic.data(), luma);
        memcpy(bufs[k].virt[1], pic.data() + luma, chroma);
        memcpy(bufs[k].virt[2], pic.data() + luma + chroma, chroma);
        printf("[%s:%d] INDEX:%d, 1. %d:COPY YUV data to Buffer, size:%zu, width:%d, height:%d, FD0:%d, FD1:%d, "
               "FD2:%d\n",
               SML_FILE, __LINE__, index, k, got, w, h, bufs[k].fds[0], bufs[k].fds[1], bufs[k].fds[2]);
    }
    return true;
}

} // namespace

extern "C" void __SML_FS_SetMaxBufferCount(int32_t index, int32_t max_buffer)
{
    printf(">>>>> SET FS MaxBufCnt, index:%d, cnt:%d\n", index, max_buffer);
    if (!index_ok(index))
        return;
    s_max_buffer_cnt[static_cast<size_t>(index)].store(max_buffer);
    __SML_VI_Set_FileSource(index, max_buffer);
}

extern "C" int32_t __SML_FS_GetMaxBufferCount(int32_t index)
{
    return index_ok(index) ? s_max_buffer_cnt[static_cast<size_t>(index)].load() : 0;
}

extern "C" int32_t __SML_FS_GetMaxBufferCountOfIndex(int32_t index) { return __SML_FS_GetMaxBufferCount(index); }

extern "C" void __SML_FS_GetResolution(int32_t index, int32_t *pwidth, int32_t *pheight)
{
    if (!index_ok(index))
        return;
    if (pwidth != nullptr)
        *pwidth = static_cast<int32_t>(s_stFSinout[static_cast<size_t>(index)].Width);
    if (pheight != nullptr)
        *pheight = static_cast<int32_t>(s_stFSinout[static_cast<size_t>(index)].Height);
}

extern "C" int32_t __SML_FS_Get_Channel_BufferCount(int32_t index)
{
    return index_ok(index) && s_loaded[static_cast<size_t>(index)].load() ? __SML_FS_GetMaxBufferCount(index) : 0;
}

extern "C" KX_VID_BUFFER *__SML_FS_Get_Channel_BufferPoint(int32_t index)
{
    return index_ok(index) && s_loaded[static_cast<size_t>(index)].load()
               ? s_Filesrc_bufs[static_cast<size_t>(index)].data()
               : nullptr;
}

extern "C" int32_t __SML_FS_Get_Channel_WidthSize(int32_t index)
{
    return index_ok(index) ? static_cast<int32_t>(s_stFSinout[static_cast<size_t>(index)].Width) : 0;
}

extern "C" int32_t __SML_FS_Get_Channel_HeightSize(int32_t index)
{
    return index_ok(index) ? static_cast<int32_t>(s_stFSinout[static_cast<size_t>(index)].Height) : 0;
}

extern "C" int32_t __SML_FS_Get_BufferIndexOfChannel(int32_t index)
{
    return index_ok(index) ? s_Filesrc_buffIdx[static_cast<size_t>(index)].load() : 0;
}

extern "C" SML_FS_RET __SML_FS_Initialize(uint16_t index, SML_HANDLE *p_sml_handle)
{
    if (!index_ok(index))
        return SML_FS_RET_OK;
    for (;;) {
        uint32_t status = 0;
        if (s_Status.compare_exchange_strong(status, 1) || status == 2)
            break;
        if (!__SML_CM_Sleep_ms(10))
            return SML_FS_RET_OK;
    }
    s_stFSinout[index] = p_sml_handle->stFSinout[index];
    const int32_t n = KXL_VI_GetMaxBufferCount(index);
    int32_t count = 0;
    if (n >= 1 && n <= 19) {
        /* An index has room for 12 buffers. */
        count = n <= kMaxBuffers ? n : kMaxBuffers;
        printf(">>>>>[%s:%d] FS[%d] buffer cnt:%d == VI buffer cnt:%d\n", SML_FILE, __LINE__, index, count, n);
    } else {
        count = index < 2 ? 12 : index < 4 ? 4 : n;
        printf(">>>>>[%s:%d] FS[%d] buffer cnt:%d\n", SML_FILE, __LINE__, index, count);
    }
    __SML_FS_SetMaxBufferCount(index, count);
    if (p_sml_handle->sink[index] == SML_SINK_FILESRC && count >= 1 && count <= kMaxBuffers &&
        !s_loaded[index].load())
        s_loaded[index].store(load_picture(index, count));
    s_Status.store(2);
    return SML_FS_RET_OK;
}

extern "C" SML_FS_RET __SML_FS_Get_CaptureFrame(uint32_t index, KX_VID_BUFFER **ppVidBuf, uint16_t *pskipFrame,
                                                int32_t sink_type)
{
    (void)sink_type;
    if (index_ok(index)) {
        const int32_t count = __SML_FS_GetMaxBufferCount(static_cast<int32_t>(index));
        int32_t k = s_Filesrc_buffIdx[index].load();
        if (ppVidBuf != nullptr)
            *ppVidBuf = &s_Filesrc_bufs[index][static_cast<size_t>(k % kMaxBuffers)];
        k++;
        s_Filesrc_buffIdx[index].store(k >= count ? 0 : k);
    }
    if (pskipFrame != nullptr)
        *pskipFrame = 0;
    std::this_thread::sleep_for(kFrameTime);
    return SML_FS_RET_OK;
}

void __SML_FS_Reset()
{
    for (int i = 0; i < SML_MAX_INDEX; i++) {
        if (s_loaded[i].exchange(false))
            KXL_CM_FreeMemory(s_max_buffer_cnt[i].load(), s_Filesrc_bufs[i].data(), 0);
        s_Filesrc_bufs[i] = {};
        s_max_buffer_cnt[i].store(0);
        s_Filesrc_buffIdx[i].store(0);
        s_stFSinout[i] = SML_FS_STR{};
        __SML_VI_Set_FileSource(i, 0);
    }
    s_Status.store(0);
}

// ---------------------------------------------------------------------------
// The file-source thread

extern "C" void *t_FS_task(void *arg)
{
    SmlCreation creation(arg);
    const SML_HANDLE h = creation.handle();
    const uint16_t index = static_cast<uint16_t>(h.index);
    const uint32_t func = h.func_type;

    printf(">>>>>[%s:%d] create t_FS_task, index:%d[thread id : %d]\n", SML_FILE, __LINE__, index,
           __SML_CM_Thread_Id());
    __SML_CM_Element_Set_RunStop(index, static_cast<int32_t>(func), static_cast<int32_t>(h.run));
    __SML_FS_Initialize(index, const_cast<SML_HANDLE *>(&h));
    const uint32_t width = h.stFSinout[index & 3].Width, height = h.stFSinout[index & 3].Height;
    const bool report = (h.stFSinout[index & 3].filesrc_fps & 0xFFFF) != 0;

    /* The text overlay is handed the delivered buffer itself. */
    SmlDispatch dispatch(h, index, FUNC_TYPE_FILESRC, "t_FS_task");
    if (dispatch.setup(width, height) != 0)
        return nullptr;
    creation.release(true);

    TRANSFER_TIME rate{};
    char label[96];
    snprintf(label, sizeof label, "[%s]DIRECT=>filesrc%d:%dx%4d", "t_FS_task", index, width, height);
    while (!__SML_CM_Exit_Requested()) {
        KX_VID_BUFFER *buffer = nullptr;
        uint16_t skip = 0;
        if (__SML_FS_Get_CaptureFrame(index, &buffer, &skip, static_cast<int32_t>(h.sink[index])) != SML_FS_RET_OK) {
            printf("[%s:%d] __SML_FS_Get_CaptureFrame failed, index:%d)\n", SML_FILE, __LINE__, index);
            break;
        }
        if (__SML_CM_Element_GetStatus(index, static_cast<int32_t>(func)) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            printf("[%s:%d] STOP\n", SML_FILE, __LINE__);
            continue;
        }
        if (!s_loaded[index & 3].load())
            continue; /* no picture: nothing to deliver (said at the set-up) */
        if (report)
            KXL_CM_Transfer_time(label, &rate, 0);
        dispatch.deliver(buffer, width, height);
    }
    return nullptr;
}

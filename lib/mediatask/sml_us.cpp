/*
 * sml_us.cpp - the USB camera element: takes H.264 frames from a USB video
 * camera (libKXL_US) and pushes them into the recording queue as channel 2
 * (camera index 0) or 3 (index 1), like encoder output, and hands them to
 * the H.264 decoder's USB path for display.
 *
 * Callers: SML_Create_Task (t_US_task, after __SML_US_Enum_ScanDevices),
 * the program (scan, plug state).
 * Threads: t_US_task, one per camera; it ends when a capture fails.
 *
 * DESIGN: a driver buffer is handed back only after its frame has been
 * pushed and decoded, so the driver never refills a buffer that is still
 * being read. Pushes take the H.264 encoders' semaphore, as every writer
 * of the recording queue does.
 */
#include "sml_us.h"
#include "kxq.h"
#include "sml_common.h"
#include "sml_gx.h"
#include "sml_log.h"
#include "sml_task.h"
#include "sml_ve.h"

#include "KXL_US.h"
#include "sml_dec.h"

#include <sys/time.h>

#include <array>
#include <atomic>
#include <cstring>

namespace {

// The characters of the code sit lowest byte first: 0x59 'Y', 0x55 'U', 0x59 'Y', 0x56 'V'.
// kFourccH264 is built the same way.
constexpr uint32_t kFourccYUYV = 0x56595559;
constexpr uint32_t kFourccH264 = 0x34363248;
constexpr uint32_t kSrcDecode = 0x4000000u; /* decode the frames for display */

// Slot index & 3 belongs to one camera thread, which has __SML_US_Initialize fill it from the
// creating handle. The loop's stop word, usb_thread, lives here too.
std::array<SML_US_STR, SML_MAX_INDEX> s_tUSBstream{};
std::array<std::atomic<int32_t>, SML_MAX_INDEX> s_RetByteSize{};
std::array<std::atomic<int32_t>, SML_MAX_INDEX> s_Qidx{};
// Counted by channel, not by camera index: camera 0 counts in slot 2. A frame that is both
// recorded and decoded is examined twice and so adds 2.
std::array<std::atomic<uint32_t>, SML_MAX_INDEX> s_count{};
// 0 not set up, 1 a camera thread is setting up, 2 set up. A failed capture puts it back to 0.
std::atomic<int> s_Status{0};

bool index_ok(int32_t index) { return index >= 0 && index < SML_MAX_INDEX; }

// Reads byte by byte, so p needs no alignment. The top byte is widened before its shift because an
// int would overflow from 0x80 on. The bytes 00 00 00 01 give 0x01000000.
uint32_t le32(const uint8_t *p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | uint32_t{p[3]} << 24; }

} // namespace

extern "C" int SML_US_Get_ScanDevices(void) { return KXL_US_Enum_ScanDevices(); }

extern "C" SML_US_RET SML_US_Get_ConnectInfo(int32_t index)
{
    // The library's number is cast without translation, so its plug states must keep the values of
    // SML_US_RET.
    return static_cast<SML_US_RET>(KXL_US_Chceck_PlugCamera(index));
}

extern "C" SML_US_RET SML_US_Terminate(void)
{
    printf("[%s:%d] US Terminate\n", SML_FILE, __LINE__);
    return SML_US_RET_OK;
}

extern "C" SML_US_RET __SML_US_Enum_ScanDevices(int32_t index)
{
    // Scans afresh on each call. With one camera found, index 0 passes and index 1 is out of
    // range.
    const int n = KXL_US_Enum_ScanDevices();
    if (n > index)
        return SML_US_RET_OK;
    printf(">>>>>[%s:%d] US Device CNT:%d, index:%d, Out of range\n", SML_FILE, __LINE__, n, index);
    return SML_US_RET_OUT_OF_RANGE;
}

extern "C" int32_t __SML_US_Get_InputMaxBufferCount(int32_t index)
{
    // Reads 0 until the camera thread has copied the buffer count from its handle.
    return index_ok(index) ? static_cast<int32_t>(s_tUSBstream[static_cast<size_t>(index)].buffer_cnt) : 0;
}

extern "C" int __SML_US_Get_isIframe(SPS_PPS *pData, int ch, char *str)
{
    if (pData == nullptr)
        return 0;
    const auto *b = reinterpret_cast<const uint8_t *>(pData);
    const uint32_t count = index_ok(ch) ? s_count[static_cast<size_t>(ch)].fetch_add(1) + 1 : 0;
    // The caller must supply at least 20 bytes, since b[19] may be read. Only the four-byte start
    // code matches; a frame that starts 00 00 01 is not taken for an I-frame. A ch out of range is
    // still tested, but not counted.
    const bool iframe = le32(b) == 0x01000000u && b[4] == 0x67 && b[19] != 0x41;
    if (iframe && str != nullptr)
        printf("[%s]: I-FRAME, CH:%d[cnt:%6d], 0x%08X, 0x%08X, 0x%08X, 0x%08X, 0x%08X\n", str, ch, count, le32(b),
               le32(b + 4), le32(b + 8), le32(b + 12), le32(b + 16));
    return iframe ? 1 : 0;
}

extern "C" SML_US_RET __SML_US_Initialize(uint16_t index, SML_HANDLE *p_sml_handle, SML_US_STR *pUSB_Stream_info)
{
    for (;;) {
        int status = 0;
        // One thread moves 0 to 1 and does the shared set-up. On failure the exchange writes the
        // value it found into status, which the test for 2 below relies on; a thread that finds 1
        // polls every 10 ms.
        if (s_Status.compare_exchange_strong(status, 1)) {
            // Done while the state is 1, so that cameras starting together wait and then share one
            // semaphore. An ID that already exists is kept.
            if (__SML_VE_Get_MutexID() < 0) {
                printf(">>>>>[%s:%d] No init VE mutex ID\n", SML_FILE, __LINE__);
                __SML_VE_Set_MutexID(static_cast<int16_t>(__SML_CM_Mutex_Init()));
            }
            break;
        }
        if (status == 2)
            break;
        if (!__SML_CM_Sleep_ms(10))
            return SML_US_RET_NO_INIT;
    }
    SML_US_STR &u = *pUSB_Stream_info;
    // The settings come from slot index & 3 but the device from index & 1: index 2 uses settings 2
    // with camera 0.
    const SML_US_STR &p = p_sml_handle->stUSBstream[index & 3];
    u.hID = KXL_US_Open_Dev(index & 1);
    u.Width = p.Width;
    u.Height = p.Height;
    u.buffer_cnt = p.buffer_cnt;
    u.framerate = p.framerate;
    u.InputType = p.InputType;
    u.gop = p.gop;
    u.bitrate = p.bitrate;
    u.h264mode = p.h264mode;
    u.qp = p.qp;
    u.usbstream_fps = p.usbstream_fps;
    u.display_size = p.display_size;
    printf("[%s:%d] UVC CamID:%d : DevName:%s [%s], width:%d, height:%d, bitrate:%ld, fps:%ld, gop[I-period]:%ld, "
           "buffer_cnt:%d, h264mode:%d, qp:%d\n",
           SML_FILE, __LINE__, u.hID, KXL_US_Enum_Get_DevName(index & 1), KXL_US_Enum_Get_DevPath(index & 1), u.Width,
           u.Height, static_cast<long>(u.bitrate), static_cast<long>(u.framerate), static_cast<long>(u.gop),
           u.buffer_cnt, u.h264mode, u.qp);
    /* Indexes waiting for this set-up go on whatever becomes of it: the
     * module is set up, the camera's own failure ends only its thread. */
    s_Status.store(2);
    const bool yuv = u.InputType == SML_US_INPUT_TYPE_YUV422;
    // A result of 5 is the one taken as a refused format. The function then leaves before buffers
    // are set up or capture starts, and enable is not set.
    if (KXL_US_Set_Format(u.hID, u.Width, u.Height, yuv ? kFourccYUYV : kFourccH264) == 5) {
        if (yuv)
            printf(">>>>>[%s:%d] Not support YUV format\n", SML_FILE, __LINE__);
        else
            printf(">>>>>[%s:%d] Not support H.264 format\n", SML_FILE, __LINE__);
        return SML_US_RET_FAILED_SETFORMAT;
    }
    KXL_US_Set_H264mode(u.hID, u.h264mode);
    KXL_US_Set_QP(u.hID, u.qp);
    KXL_US_Set_FPS(u.hID, u.framerate);
    KXL_US_Set_Bitrate(u.hID, static_cast<double>(u.bitrate));
    KXL_US_Set_GOP(u.hID, u.gop);
    KXL_US_SetUp_Buffers(u.hID, u.buffer_cnt);
    if (KXL_US_Start_Capture(u.hID) != 0) {
        printf("[%s:%d] __SML_US_Initialize failed, index:%d\n", SML_FILE, __LINE__, index);
        // Returned for whatever reason the start failed; it does not prove that a capture was
        // already running.
        return SML_US_RET_ALREADY_START;
    }
    u.enable = true;
    return SML_US_RET_OK;
}

// Call it with no camera thread running: the stream slots are plain structures, overwritten here
// without a lock.
void __SML_US_Reset()
{
    for (size_t i = 0; i < s_tUSBstream.size(); i++) {
        s_tUSBstream[i] = SML_US_STR{};
        s_RetByteSize[i].store(0);
        s_Qidx[i].store(0);
        s_count[i].store(0);
    }
    s_Status.store(0);
}

// ---------------------------------------------------------------------------
// The camera thread

extern "C" void *t_US_task(void *arg)
{
    SmlCreation creation(arg);
    // A copy of the handle, so the loop does not depend on the creation record after
    // release(true).
    const SML_HANDLE h = creation.handle();
    const uint16_t index = static_cast<uint16_t>(h.index);
    const uint32_t func = h.func_type;
    const uint32_t src = h.src[index];
    SML_US_STR &u = s_tUSBstream[index & 3];

    printf(">>>>>[%s:%d] create t_UC_task, index:%d[thread id : %d]\n", SML_FILE, __LINE__, index,
           __SML_CM_Thread_Id());
    __SML_CM_Element_Set_RunStop(index, static_cast<int32_t>(func), static_cast<int32_t>(h.run));
    __SML_US_Initialize(index, const_cast<SML_HANDLE *>(&h), &u);
    if ((src & SML_SRC_KXQ_VIDEO) != 0 && __SML_VE_DataQueue_Ensure() == nullptr)
        printf("[%s:%d] US(%d): no recording queue: frames are not recorded\n", SML_FILE, __LINE__, index);
    if ((src & SML_SRC_D_DISPLAY) != 0)
        __SML_GX_DisplayInit(index, const_cast<SML_HANDLE *>(&h));
    // Reported after the device, queue and display set-up have run; the first capture comes later,
    // so success here does not mean that a frame has arrived.
    creation.release(true);

    // Index 0 becomes channel 2 and index 1 channel 3; 2 and 3 stay as they are. The channel also
    // selects the decoder instance.
    const int channel = index < 2 ? index + 2 : index;
    u.usb_thread = 0;
    TRANSFER_TIME rate{};
    char label[96];
    while (u.usb_thread == 0 && !__SML_CM_Exit_Requested()) {
        uint8_t *frame = nullptr;
        uint32_t bytes = 0, skip = 0;
        // From here the thread holds driver buffer q. Each path below, except the failed capture,
        // must give it back exactly once, or the driver runs short of buffers.
        const int q = KXL_US_Get_CaptureFrame(u.hID, &frame, &bytes, &skip);
        s_Qidx[index & 3].store(q);
        // There is no buffer to give back. State 0 lets the next camera thread go through the
        // shared set-up again.
        if (q < 0) {
            u.usb_thread = 1;
            s_Status.store(0);
            break;
        }
        s_RetByteSize[index & 3].store(static_cast<int32_t>(bytes));
        // A stopped element keeps taking frames and returning them unread, so the driver's buffers
        // go on circulating and a restart gets current frames.
        if (__SML_CM_Element_GetStatus(index, static_cast<int32_t>(func)) == 0) {
            KXL_US_Get_ReQueueFrame(u.hID, q);
            __SML_CM_Sleep_ms(1);
            continue;
        }
        if (skip != 0) {
            KXL_US_Get_ReQueueFrame(u.hID, q);
            continue;
        }
        // Raw YUV frames are kept out of the recording queue, which carries H.264. The time stamp
        // is the wall clock at the push, not the moment of capture.
        if ((src & SML_SRC_KXQ_VIDEO) != 0 && u.InputType != SML_US_INPUT_TYPE_YUV422) {
            struct timeval now {};
            gettimeofday(&now, nullptr);
            /* The I-frame test reads 20 bytes: a shorter frame is none. */
            const int iframe = bytes >= sizeof(SPS_PPS) ? __SML_US_Get_isIframe(reinterpret_cast<SPS_PPS *>(frame),
                                                                                channel, nullptr)
                                                        : 0;
            const int resolution = u.Width == 1280 && u.Height == 720 ? 1 : 0;
            const int16_t mutex = __SML_VE_Get_MutexID();
            // The I-frame test and the time stamp are finished before this, so the encoders are
            // held up just for the push.
            __SML_CM_Mutex_IN(mutex);
            data_queue_push_video3(frame, bytes, channel, 1, iframe, resolution, static_cast<int>(u.framerate), &now,
                                   0);
            __SML_CM_Mutex_OUT(mutex);
        }
        // The result is ignored on purpose of the loop: a frame that cannot be decoded is still
        // given back and capture goes on.
        if ((src & kSrcDecode) != 0)
            __SML_VD_Play_for_USBStream(channel, static_cast<int32_t>(u.Width), static_cast<int32_t>(u.Height), frame,
                                        bytes, &u.display_size);
        KXL_US_Get_ReQueueFrame(u.hID, q);
        if (u.usbstream_fps != 0) {
            snprintf(label, sizeof label, "[%s]SOURCE=>US%d:%dx%4d", "t_US_task", index, u.Width, u.Height);
            KXL_CM_Transfer_time(label, &rate, bytes);
        }
    }
    KXL_US_Close_Dev(u.hID);
    u.enable = false;
    printf(">>>>>[%s:%d] t_US_task exit, index:%d\n", SML_FILE, __LINE__, index);
    return nullptr;
}

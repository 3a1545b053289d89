/*
 * sml_vd.cpp - the playback decoder elements: H.264 frames of a recording
 * decoded into the decoder's picture ring and shown through the display
 * element's playback layers, paced by the decoder library's clock; JPEG
 * files decoded into codec memory and shown on the first video layer.
 *
 * Callers: SML_Create_Task (set-up in the caller's thread), the players
 * (SML_VD_Play, SML_JD_Output) on their own thread, the display element
 * (layout changes), the mask operations (pause and resume of the clock).
 * Threads: none of their own.
 *
 * DESIGN: per index one decoder instance, opened by the first set-up and
 * kept for the life of the process, and a first-frame flag: 0 waits for an
 * I-frame, whose parameter sets set the sequence up (and bind the ring to
 * the display), 1 decodes. Creating the element again for a new file or a
 * jump clears the flag, so decoding resumes at the next I-frame; the
 * clock is reset at that I-frame for indices 0 and 2 (the file's first
 * channel). Lengths come from card files: a frame shorter than its stated
 * parameter sets is not decoded.
 *
 * A USB camera's stream (channels 2 and 3, the instances of indices 2 and
 * 3) has flags of its own: frames wait for the camera's first I-frame,
 * whose parameter sets set the sequence up and bind the ring to the
 * camera's layer (VIDEO4 for even, VIDEO5 for odd channels); it is decoded
 * without the playback clock. Stopping the camera kind forgets the seen
 * I-frames, starting it clears the flags.
 */
#include "sml_dec.h"
#include "sml_common.h"
#include "sml_gx.h"
#include "sml_log.h"

#include "KXL_GXVO.h"
#include "kx/h264_units.h"
#include "kx/kx_fsh.h"
#include "sml_us.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Indices 0 and 1 go to the playback layers; 2 and 3 take the display element's USB calls in
// SML_VD_Play and also serve the camera streams.
constexpr int kIndices = 4;

/* What the element keeps of its creating handles. */
struct Settings {
    // Taken when the instance is opened. A later set-up of an open index leaves its output word as
    // it was.
    uint32_t src[kIndices] = {};
    uint16_t dec_h264_fps = 0;
    uint16_t vd_fps = 0;
    int32_t display_type = 0;
    // Comes from __SML_VD_Set_PBInformation, not from a creating handle; 0 until that is called.
    int32_t display_ch = 0;
    KX_RECT pip{};
    int32_t vd_width = 0, vd_height = 0;
    uint16_t audio_input_format = 0;
    uint32_t sampling_rate = 0;
};

std::mutex g_m; /* settings and instances */
Settings g_set;
std::array<KX_VD_INFO_STR, kIndices> s_stVDInfo{};
std::array<std::atomic<uint32_t>, kIndices> s_First_Frame{};
std::array<std::atomic<uint32_t>, kIndices> s_First_Frame_forUS{};
// 1 once an I-frame has been seen since the last stop.
std::array<std::atomic<int32_t>, kIndices> s_StartIframe_forUS{};
// Position in the current I-frame period: an I-frame sets 1 and each later frame adds 1, so I P P
// leaves 3.
std::array<std::atomic<int32_t>, kIndices> s_Iperiod_forUS{};
std::array<std::atomic<uint64_t>, kIndices> g_decoded{};
// 0 asks the next sequence set-up in SML_VD_Play to reset the playback clock; 1 means that is
// done.
std::atomic<uint32_t> s_reset_avsync{0};
std::atomic<int> s_Status{0};
std::array<TRANSFER_TIME, kIndices> g_rate{};

bool index_ok(uint32_t index) { return index < kIndices; }

uint32_t plane_type(const KX_VD_INFO_STR &info)
{
    // The sequence set-ups store 0 in mem_plane_type before calling the library, so the combined
    // format applies unless the library changes it.
    return info.mem_plane_type != 0 ? KX_GX_PIXFMT_YUV420 : KX_GX_PIXFMT_YUV420_COMBINED;
}

// Copies the settings under g_m and calls the library without it. The caller sets s_reset_avsync
// afterwards, so that the other indices do not restart the clock.
void reset_avsync()
{
    Settings s;
    {
        std::lock_guard<std::mutex> lock(g_m);
        s = g_set;
    }
    const double rate = s.dec_h264_fps;
    printf(">>>>>>>> video_fpd for dec : %f, %d, width = %d  height = %d \n", rate, static_cast<int>(rate),
           s.vd_width, s.vd_height);
    // The audio format is used as bits per sample: 16 gives 2 bytes. The chunk size and the single
    // channel are fixed here, not taken from the handle.
    const uint32_t chunk = 4096, channel = 1, bps = s.audio_input_format / 8u;
    KXL_VD_AVSync_Reset_fps(rate, chunk, channel, bps, s.sampling_rate);
    printf("[%s:%d] AVsync information===> VIDEO(fps:%lf), AUDIO(chunk_size:%d, ch:%d, byte_per_sample:%d, "
           "sampling_rate:%d)\n",
           SML_FILE, __LINE__, rate, chunk, channel, bps, s.sampling_rate);
}

/* Hands a decoded picture on to the queues the output word names. */
void decoded_buffering(uint32_t src, uint32_t index, KX_VID_BUFFER *buffer, uint32_t w, uint32_t h)
{
    // One row per queue kind: the output bit that asks for it, the first of its slots, and the
    // name format. A new kind needs just a new row.
    struct Route {
        uint32_t bit;
        uint32_t slot;
        const char *name;
    };
    static constexpr Route kRoutes[] = {
        {SML_SRC_Q_DISPLAY, SML_QSLOT_DISPLAY, "display%d"},
        {SML_SRC_Q_SCALER, SML_QSLOT_SCALER, "scaler%d"},
        {SML_SRC_Q_TEXTOVERLAY, SML_QSLOT_TEXTOVERLAY, "textoverlay%d"},
        {SML_SRC_Q_ENCODER, SML_QSLOT_VIDEOENC, "encoder%d"},
        {SML_SRC_Q_JPEG, SML_QSLOT_JPEG, "jpeg%d"},
        {SML_SRC_Q_MD, SML_QSLOT_MD, "md%d"},
        {SML_SRC_Q_RAWDATA, SML_QSLOT_RAWDATA, "rawdata%d"},
        {SML_SRC_Q_SNAPSHOT, SML_QSLOT_SNAPSHOT, "snapshot%d"},
    };
    if (buffer == nullptr)
        return;
    // The rows are independent, so one picture can go to several queues, and each is handed the
    // same buffer pointer. A kind whose queue does not exist is skipped without an error.
    for (const Route &r : kRoutes) {
        if ((src & r.bit) == 0)
            continue;
        KX_CM_QUEUE *q = __SML_CM_GetQueue()->slot[r.slot + index].load(std::memory_order_acquire);
        if (q == nullptr)
            continue;
        // The longest name fits: "textoverlay" is 11 characters, %d prints at most 11, and the
        // terminator makes 23.
        char name[24];
        snprintf(name, sizeof name, r.name, index);
        KXL_CM_QueuePush(q, buffer, name, 0, w, h, index);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// H.264 decoder

extern "C" SML_VD_RET __SML_VD_Initialize(uint16_t index, SML_HANDLE *p_sml_handle)
{
    if (p_sml_handle == nullptr || !index_ok(index))
        return SML_VD_RET_INVALID_VALUE;
    // The first set-up moves 0 to 1 and hides the playback layer; later ones find 2 and go
    // straight on. The state goes to 2 near the end of the function.
    for (;;) {
        int s = s_Status.load();
        if (s == 0 && s_Status.compare_exchange_strong(s, 1)) {
            printf("[%s:%d]########################### 1.STATUS_NOINIT : %d ####################################\n",
                   SML_FILE, __LINE__, index);
            int32_t type, ch;
            {
                std::lock_guard<std::mutex> lock(g_m);
                g_set.dec_h264_fps = p_sml_handle->dec_h264_fps;
                g_set.display_type = p_sml_handle->vd_display_type;
                g_set.vd_fps = p_sml_handle->vd_fps;
                g_set.pip = p_sml_handle->vd_display_pip_pos;
                type = g_set.display_type;
                ch = g_set.display_ch;
            }
            // An empty rectangle and visible 0 keep the layer off the screen until a picture ring
            // is bound to it.
            KX_RECT zero{};
            __SML_Gx_Set_position(type, ch, &zero);
            __SML_GX_Set_visible(type, ch, 0);
            break;
        }
        if (s == 2 || s == 1)
            break; /* the caller's thread is the only creator: 1 cannot stay */
    }
    int32_t start;
    {
        std::lock_guard<std::mutex> lock(g_m);
        /* every set-up takes the current rate, picture size and audio format */
        g_set.dec_h264_fps = p_sml_handle->dec_h264_fps;
        g_set.vd_width = p_sml_handle->vd_width;
        g_set.vd_height = p_sml_handle->vd_height;
        g_set.audio_input_format = p_sml_handle->audio_input_format;
        g_set.sampling_rate = p_sml_handle->sampling_rate;
        start = static_cast<int32_t>(s_stVDInfo[index].Start);
    }
    printf("[%s:%d] Index:%d, DEC start value:%d\n", SML_FILE, __LINE__, index, start);
    // An open instance is reused, so creating the element again for a new file does not reopen the
    // codec. __SML_VD_Instance_Terminate clears Start, which brings the next set-up back here.
    if (start != 1) {
        std::lock_guard<std::mutex> lock(g_m);
        KX_VD_INFO_STR &info = s_stVDInfo[index];
        // Wipes whatever an earlier instance left, including its handle, before the library fills
        // the structure. The lock is held until the open is finished.
        info = KX_VD_INFO_STR{};
        g_set.src[index] = p_sml_handle->src[index];
        info.CodecType = KX_AVC_DEC;
        info.Width = static_cast<uint32_t>(p_sml_handle->vd_width);
        info.Height = static_cast<uint32_t>(p_sml_handle->vd_height);
        info.MP4Class = 1;
        KXL_VD_Open(&info);
        s_reset_avsync.store(0);
        printf("[%s:%d] INDEX:%d, VD OPEN\n", SML_FILE, __LINE__, index);
        info.Start = 1;
    }
    if (index == 0 || index == 2)
        s_reset_avsync.store(0);
    s_Status.store(2);
    int32_t type, ch;
    {
        std::lock_guard<std::mutex> lock(g_m);
        type = g_set.display_type;
        ch = g_set.display_ch;
    }
    // On a first open there is no ring yet and this does nothing. When the element is created
    // again, the existing ring is bound to the current layer at once.
    __SML_VD_Set_binding(index, type, ch);
    return SML_VD_RET_OK;
}

extern "C" int32_t SML_VD_Play(uint32_t index, void *pData, uint32_t size, void *pHeader)
{
    // Bad arguments are dropped with an OK result, so a player does not stop on them. pHeader must
    // point to KX_FSH_SIZE readable bytes.
    if (!index_ok(index) || pData == nullptr || size == 0 || pHeader == nullptr)
        return SML_VD_RET_OK;
    const auto header = std::span<const uint8_t>(static_cast<const uint8_t *>(pHeader), KX_FSH_SIZE);
    const uint32_t vop = kx::fsh_get(header, kx::FshField::vop_type);
    const uint32_t seq_size = kx::fsh_get(header, kx::FshField::spspps_size);
    KX_VD_INFO_STR &info = s_stVDInfo[index];
    uint32_t src, offset = 0;
    int32_t type, ch;
    KX_RECT pip;
    uint16_t report;
    {
        // The settings are copied for each frame, so a layout change made by another thread takes
        // effect from the next frame on.
        std::lock_guard<std::mutex> lock(g_m);
        src = g_set.src[index];
        type = g_set.display_type;
        ch = g_set.display_ch;
        pip = g_set.pip;
        report = g_set.vd_fps;
    }
    auto *data = static_cast<uint8_t *>(pData);
    // While the flag is 0, just an I-frame gets past this block. With size 5000 and seq_size 30,
    // the 30 bytes set up the sequence and the other 4970 are decoded. Requiring seq_size below
    // size also keeps size - offset from wrapping.
    if (s_First_Frame[index].load() == 0) {
        if (vop != 1 || seq_size >= size)
            goto report; /* P-frames before the first I-frame, or no picture behind the parameter sets */
        info.SeqInAddress = data;
        info.SeqSize = seq_size;
        info.ReorderDisable = info.UserDataEnable = info.mem_plane_type = 0;
        if (KXL_VD_Set_Sequence_informaton(&info) != 0)
            printf("[%s:%d] error KXL_VD_Set_Sequence_informaton index = %d \n", SML_FILE, __LINE__, index);
        // The first index to reach its I-frame resets the clock; the others then find 1 and leave
        // it running.
        if (s_reset_avsync.load() == 0) {
            reset_avsync();
            s_reset_avsync.store(1);
        }
        if (src & SML_SRC_D_DISPLAY) {
            KX_VID_BUFFER *buffers = KXL_VD_Get_BufferPoint_IDX(&info);
            const auto count = static_cast<uint32_t>(KXL_VD_Get_BufferCount_IDX(&info));
            if (index == 0)
                __SML_GX_Set_visible(type, ch, 0);
            // Indices 0 and 1 bind to the playback layers, 2 and 3 through the USB variants. The
            // display calls after decoding split at the same index, so the two must change
            // together.
            if (index <= 1 && buffers != nullptr)
                __SML_GX_Set_binding(index, type, ch, buffers, count, plane_type(info), info.Width, info.Height);
            if (index >= 2 && buffers != nullptr) {
                __SML_GX_Set_visible_for_US(type, ch, index);
                __SML_GX_Set_binding_for_US(index, type, ch, buffers, count, plane_type(info), info.Width,
                                            info.Height);
            }
        }
        decoded_buffering(src, index, KXL_VD_Get_BufferPoint_IDX(&info), info.Width, info.Height);
        // From the next frame on this block is skipped and offset stays 0, so later I-frames go to
        // the decoder whole, parameter sets included.
        __SML_VD_Set_PossibleDecFrameOfFile(static_cast<int32_t>(index));
        offset = seq_size;
    }
    {
        // These variables sit in a block of their own because C++ does not let the goto above jump
        // over initialised variables in the same scope.
        KX_VD_STREAM_IN_STR in{};
        in.StreamBuffer = data + offset;
        in.StreamSize = size - offset;
        KX_VD_VIDEO_OUT_STR out{};
        const int rc = KXL_VD_Decoder_Frame(&info, &in, &out);
        // Waits even when decoding failed, so a bad frame still takes its time slot and playback
        // does not run ahead.
        KXL_VD_AVSync_Wait_Video();
        if (rc == 0) {
            g_decoded[index].fetch_add(1);
            if (src & SML_SRC_D_DISPLAY) {
                // The number of the decoded picture in the ring that was bound at the sequence
                // set-up; the display is given this number, not a pointer.
                const int32_t b = KXL_VD_Get_BufferIndex_IDX(&info);
                if (index <= 1)
                    __SML_GX_Display_ch_and_Type(type, ch, &pip, b, b, index);
                else
                    __SML_GX_Display_ch_and_Type_for_US(type, ch, &pip, b, b, index);
            }
            decoded_buffering(src, index, out.Buffer, out.Width, out.Height);
        }
        // Runs for failed frames too, and after the display and queue calls, which use the
        // picture.
        KXL_VD_Decoder_Release(&info, &out);
    }
// Dropped frames land here as well, so the reported rate counts what the player delivered, not
// what was decoded.
report:
    if (report != 0) {
        char label[96];
        snprintf(label, sizeof label, "[%s]DIRECT=>vd%d:%dx%4d", "SML_VD_Play", index, info.Width, info.Height);
        KXL_CM_Transfer_time(label, &g_rate[index], size);
    }
    return SML_VD_RET_OK;
}

extern "C" void __SML_VD_Set_FirstFrameOfFile(int32_t index)
{
    printf(">>>>> PB:SET First Frame of File (index:%d) \n", index);
    // The cast turns a negative index into a large number, so one comparison rejects both ends of
    // the range. Clearing both flags makes the file path and the camera path wait for an I-frame
    // again.
    if (index_ok(static_cast<uint32_t>(index))) {
        s_First_Frame[static_cast<size_t>(index)].store(0);
        s_First_Frame_forUS[static_cast<size_t>(index)].store(0);
    }
}

extern "C" void __SML_VD_Set_PossibleDecFrameOfFile_for_US(int32_t index)
{
    printf(">>>>> PB_US:SET Possible decoding frame of File (index:%d) \n", index);
    if (index_ok(static_cast<uint32_t>(index)))
        s_First_Frame_forUS[static_cast<size_t>(index)].store(1);
}

extern "C" int32_t __SML_VD_Get_FrameOfFile_Status_for_US(int32_t index)
{
    return index_ok(static_cast<uint32_t>(index))
               ? static_cast<int32_t>(s_First_Frame_forUS[static_cast<size_t>(index)].load())
               : 0;
}

extern "C" void __SML_VD_Set_PossibleDecFrameOfFile(int32_t index)
{
    printf(">>>>> PB:SET Possible decoding frame of File (index:%d) \n", index);
    if (index_ok(static_cast<uint32_t>(index)))
        s_First_Frame[static_cast<size_t>(index)].store(1);
}

extern "C" int32_t __SML_VD_Get_FrameOfFile_Status(int32_t index)
{
    return index_ok(static_cast<uint32_t>(index)) ? static_cast<int32_t>(s_First_Frame[static_cast<size_t>(index)].load())
                                                  : 0;
}

extern "C" int32_t __SML_VD_Set_PBInformation(int32_t display_type, int32_t display_ch, KX_RECT *psRect)
{
    std::lock_guard<std::mutex> lock(g_m);
    g_set.display_type = display_type;
    g_set.display_ch = display_ch;
    // A null rectangle keeps the previous one.
    if (psRect != nullptr)
        g_set.pip = *psRect;
    return 0;
}

extern "C" int32_t __SML_VD_Set_binding(int32_t idx, int32_t display_type, int32_t channel_type)
{
    // -1 is returned for a bad index alone. A 0 does not prove that something was bound, since an
    // instance without a ring returns it too.
    if (!index_ok(static_cast<uint32_t>(idx)))
        return -1;
    KX_VD_INFO_STR &info = s_stVDInfo[static_cast<size_t>(idx)];
    KX_VID_BUFFER *buffers = KXL_VD_Get_BufferPoint_IDX(&info);
    if (buffers == nullptr)
        return 0; /* no sequence yet: the first I-frame binds */
    __SML_GX_Set_binding(static_cast<uint32_t>(idx), display_type, channel_type, buffers,
                         static_cast<uint32_t>(KXL_VD_Get_BufferCount_IDX(&info)), plane_type(info), info.Width,
                         info.Height);
    return 0;
}

extern "C" int32_t SML_VD_Display_Change_Ch_and_Type(int32_t display_type, int32_t channel_type, KX_RECT *psRect)
{
    // The new layer is placed, hidden and bound before the settings are stored, so SML_VD_Play
    // keeps showing frames on the old layer until the new one is ready. Indices 2 and 3 are not
    // rebound.
    __SML_Gx_Set_position(display_type, channel_type, psRect);
    __SML_GX_Set_visible(display_type, channel_type, 0);
    __SML_VD_Set_binding(0, display_type, channel_type);
    __SML_VD_Set_binding(1, display_type, channel_type);
    return __SML_VD_Set_PBInformation(display_type, channel_type, psRect);
}

extern "C" int32_t __SML_VD_Play_Pause(void)
{
    // Stops the clock and nothing else: the instances and first-frame flags stay, so after
    // resuming, decoding continues without waiting for an I-frame.
    KXL_VD_Playback_AVSync_StopSync();
    return 0;
}

extern "C" int32_t __SML_VD_Play_Resume(void)
{
    KXL_VD_Playback_AVSync_ResumeSync();
    return 0;
}

extern "C" int32_t __SML_VD_Get_isIframe(unsigned char *p_Data)
{
    if (p_Data == nullptr)
        return 0;
    // The same test as __SML_US_Get_isIframe, without its counting. Byte 19 is read when the start
    // matches, so p_Data must hold 20 bytes.
    return p_Data[0] == 0 && p_Data[1] == 0 && p_Data[2] == 0 && p_Data[3] == 1 && p_Data[4] == 0x67 &&
                   p_Data[19] != 0x41
               ? 1
               : 0;
}

extern "C" void __SML_VD_Get_resolution(uint32_t idx, uint32_t *pWidth, uint32_t *pHeight)
{
    if (!index_ok(idx) || pWidth == nullptr || pHeight == nullptr)
        return;
    *pWidth = s_stVDInfo[idx].Width;
    *pHeight = s_stVDInfo[idx].Height;
}

extern "C" void __SML_VD_Get_Yuv_plane_type(uint32_t idx, uint32_t *pYUV_plan_type)
{
    if (index_ok(idx) && pYUV_plan_type != nullptr)
        *pYUV_plan_type = plane_type(s_stVDInfo[idx]);
}

extern "C" KX_VID_BUFFER *__SML_VD_Get_Buffer_Info(uint32_t idx, uint32_t *pBuffercnt)
{
    // For a bad index the count is left unwritten, so the caller must check the pointer first. The
    // pointer refers to the decoder's own ring, which must not be freed by the caller.
    if (!index_ok(idx))
        return nullptr;
    if (pBuffercnt != nullptr)
        *pBuffercnt = static_cast<uint32_t>(KXL_VD_Get_BufferCount_IDX(&s_stVDInfo[idx]));
    return KXL_VD_Get_BufferPoint_IDX(&s_stVDInfo[idx]);
}

extern "C" int32_t __SML_VD_Instance_Terminate(void)
{
    std::lock_guard<std::mutex> lock(g_m);
    for (KX_VD_INFO_STR &info : s_stVDInfo) {
        // An instance that was never opened has no handle and is skipped. Start goes to 0 either
        // way, so the next set-up opens the codec again.
        if (info.Handle != nullptr)
            KXL_VD_Terminate(&info);
        info.Start = 0;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// USB camera streams

namespace {

constexpr uint32_t kUsbSeqSize = 52; /* the board's cameras' parameter sets */

/* Where a USB camera's layer goes when its rectangle is all zero. */
struct UsbPlace {
    int32_t layer, x, y, w, h, z;
};
// Chosen by index & 1: channel 2 gets the first place and channel 3 the second. They lie side by
// side in the lower half of a 480x320 screen, each 240x160.
constexpr UsbPlace kUsbPlaces[2] = {
    {KX_GX_LAYER_VIDEO4, 0, 160, 240, 160, 2},
    {KX_GX_LAYER_VIDEO5, 240, 160, 240, 160, 3},
};

} // namespace

extern "C" int32_t __SML_VD_Play_for_USBStream(int32_t index, int32_t width, int32_t height, unsigned char *p_Data,
                                               uint32_t size, KX_RECT *pdpsize)
{
    // The camera path opens nothing itself: __SML_VD_Initialize must have run for this same index,
    // 2 or 3 when called from t_US_task.
    if (!index_ok(static_cast<uint32_t>(index)) || s_stVDInfo[static_cast<size_t>(index)].Start != 1) {
        printf("[%s:%d] index:%d, Not init\n", SML_FILE, __LINE__, index);
        return -1;
    }
    if (p_Data == nullptr || size == 0)
        return 0;
    const auto i = static_cast<size_t>(index);
    KX_VD_INFO_STR &info = s_stVDInfo[i];
    const UsbPlace &place = kUsbPlaces[index & 1];
    /* the I-frame test reads the frame's first 20 bytes */
    const int iframe = size >= sizeof(SPS_PPS) ? __SML_US_Get_isIframe(reinterpret_cast<SPS_PPS *>(p_Data), index, nullptr)
                                               : 0;
    if (iframe != 0) {
        s_StartIframe_forUS[i].store(1);
        s_Iperiod_forUS[i].store(1);
    } else {
        s_Iperiod_forUS[i].fetch_add(1);
    }
    uint32_t offset = 0;
    if (s_First_Frame_forUS[i].load() == 0) {
        // The frame in hand must itself be the I-frame. One seen earlier does not help, because
        // the sequence is set up from this frame's own bytes.
        if (s_StartIframe_forUS[i].load() == 0 || iframe == 0)
            return 0; /* no I-frame seen yet: nothing can be decoded */
        printf("[%s:%d] IDX:%d, US Search I-frame\n", SML_FILE, __LINE__, index);
        /* The board's cameras send 52 bytes of parameter sets; the frame
         * itself says how many it carries. */
        uint32_t seq = kx::h264_bytes_before_slice({p_Data, size});
        // Falls back to 52 when no length is found. A 9000-byte frame then gives 52 bytes to the
        // sequence set-up and 8948 to the decoder.
        if (seq == 0)
            seq = kUsbSeqSize;
        if (seq >= size) {
            printf("[%s:%d] error KXL_VD_Set_Sequence_informaton\n", SML_FILE, __LINE__);
            return -1;
        }
        info.SeqInAddress = p_Data;
        info.SeqSize = seq;
        info.ReorderDisable = info.UserDataEnable = info.mem_plane_type = 0;
        // The first-frame flag is still 0 on this return, so the next I-frame tries the set-up
        // again.
        if (KXL_VD_Set_Sequence_informaton(&info) != 0) {
            printf("[%s:%d] error KXL_VD_Set_Sequence_informaton\n", SML_FILE, __LINE__);
            return -1;
        }
        KXL_GX_Layer_Bind_VideoBuffer(place.layer, width, height, KXL_VD_Get_BufferPoint_IDX(&info),
                                      KXL_VD_Get_BufferCount_IDX(&info), static_cast<KX_GX_PIXFMT>(plane_type(info)));
        KXL_GX_Layer_Set_Flip(place.layer, KX_GX_FLIP_Y);
        const KX_RECT r = pdpsize != nullptr ? *pdpsize : KX_RECT{};
        // One non-zero field is enough for the caller's rectangle to be used as given. The depth
        // comes from kUsbPlaces in both cases, so the two camera layers keep their order.
        if (r.x == 0 && r.y == 0 && r.w == 0 && r.h == 0)
            KXL_GX_Layer_Set_Position(place.layer, KX_VO_DEV_LCD0, place.x, place.y, place.w, place.h, place.z);
        else
            KXL_GX_Layer_Set_Position(place.layer, KX_VO_DEV_LCD0, r.x, r.y, r.w, r.h, place.z);
        KXL_GX_Layer_Set_Visible(place.layer, 1);
        KXL_GX_Set_TriggerUpdate(0);
        // Set after the layer is bound and visible. Later frames skip the block, so a changed
        // rectangle has no effect until the flag is cleared.
        __SML_VD_Set_PossibleDecFrameOfFile_for_US(index);
        offset = seq;
    }
    KX_VD_STREAM_IN_STR in{};
    in.StreamBuffer = p_Data + offset;
    in.StreamSize = size - offset;
    KX_VD_VIDEO_OUT_STR out{};
    const int rc = KXL_VD_Decoder_Frame(&info, &in, &out);
    // The result -1 is passed on as an error. Other non-zero results fall through: the frame is
    // not shown, but its output is released and the call returns 0.
    if (rc == -1) {
        KXL_VD_Decoder_Release(&info, &out);
        return -1;
    }
    if (rc == 0) {
        g_decoded[i].fetch_add(1);
        uint32_t src;
        {
            std::lock_guard<std::mutex> lock(g_m);
            src = g_set.src[i];
        }
        // The snapshot bit opens this path. The queue slot is index & 1, so channel 2 feeds
        // snapshot queue 0 and channel 3 queue 1.
        if (src & SML_SRC_Q_SNAPSHOT)
            decoded_buffering(src, static_cast<uint32_t>(index & 1), KXL_VD_Get_BufferPoint_IDX(&info),
                              static_cast<uint32_t>(width), static_cast<uint32_t>(height));
        KXL_GX_Layer_Set_VideoBufferIndex(place.layer, KXL_VD_Get_BufferIndex_IDX(&info));
        KXL_GX_Set_TriggerUpdate(0);
    }
    KXL_VD_Decoder_Release(&info, &out);
    return 0;
}

extern "C" int32_t __SML_VD_Stop_for_USBStream(int32_t index)
{
    (void)index;
    // Clears the mark for all indices, whichever one was passed. A stream that is already decoding
    // goes on, since the mark is looked at just while its first-frame flag is 0.
    for (auto &seen : s_StartIframe_forUS)
        seen.store(0);
    return 0;
}

extern "C" uint64_t __SML_VD_Host_Decoded(uint32_t index)
{
    return index_ok(index) ? g_decoded[index].load() : 0;
}

// ---------------------------------------------------------------------------
// JPEG decoder

namespace {

SML_HANDLE g_jd_handle{};
std::mutex g_jd_m;
// Ring of three pictures in codec memory; s_jd_q_count is the slot the next picture takes. Both
// are guarded by g_jd_m.
std::array<KX_VID_BUFFER, 3> g_jd_buffers{};
int s_jd_q_count = 0;
std::atomic<int> s_jd_Status{0};

} // namespace

extern "C" int32_t __SML_JD_Initialize(uint16_t index, SML_HANDLE *p_sml_handle)
{
    (void)index;
    if (p_sml_handle == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(g_jd_m);
    // One handle serves all JPEG output, so the latest set-up replaces the earlier one whatever
    // index it was given.
    g_jd_handle = *p_sml_handle;
    s_jd_Status.store(2);
    return 0;
}

// Returns 0 on failure as well. pData and psize are written on success alone, so the caller should
// preset them to tell the two apart.
extern "C" int32_t SML_JD_Output(uint32_t index, void **pData, int32_t *psize, int8_t *pfilename)
{
    (void)index;
    std::lock_guard<std::mutex> lock(g_jd_m);
    const uint32_t idx = g_jd_handle.index;
    printf("[%s:%d] index:%d, func_type:0x%08X\n", SML_FILE, __LINE__, idx, g_jd_handle.func_type);
    const char *name = reinterpret_cast<const char *>(pfilename);
    uint32_t w = 0, h = 0;
    uint8_t *p = name != nullptr ? KXL_VD_Decoder_jpeg(name, &w, &h) : nullptr;
    // Rounds the height up to a multiple of 16: 360 becomes 368, while 320 stays.
    const uint32_t ah = (h + 15) / 16 * 16;
    printf(">>>>>>>>>>>>>>>>>>>>>>> file name : %s <<<<<<<<<<<<<<<<<<<<<[%d] [%d] [%d] \n", name != nullptr ? name : "",
           w, h, ah);
    if (p == nullptr) {
        printf("[%s:%d] There is no Image=%s\n", SML_FILE, __LINE__, name != nullptr ? name : "");
        return 0;
    }
    const int q = s_jd_q_count;
    KX_VID_BUFFER &slot = g_jd_buffers[static_cast<size_t>(q)];
    // A 4:2:0 picture takes one and a half bytes per pixel: 640x360 needs 640 * 368 * 3 / 2 =
    // 353280 bytes. The decoded picture must hold as many, since the copy below reads them all.
    const uint32_t bytes = w * ah * 3 / 2;
    // Normally empty already, because the previous call frees the slot that comes next.
    if (slot.plane_num != 0)
        KXL_CM_FreeMemory(1, &slot, 6);
    if (KXL_CM_Alloc_OneMemory(&slot, bytes) != 0) {
        SML_LOG("JPEG decoder: no codec memory for a %ux%u picture\n", w, h);
        free(p);
        return 0;
    }
    // Clears the full allocated size, which may exceed the picture, so no old memory shows behind
    // it.
    memset(slot.virt[0], 0, static_cast<size_t>(slot.sizes[0]));
    memcpy(slot.virt[0], p, bytes);
    // The memory stays with the ring and must not be freed by the caller. It lasts until the end
    // of the second successful call after this one.
    if (pData != nullptr)
        *pData = slot.virt[0];
    if (psize != nullptr)
        *psize = slot.sizes[0];
    __SML_CM_Source_Act(&g_jd_handle, &slot);
    const uint32_t src = g_jd_handle.src[idx & 3];
    // The queue bit is tested first: a handle with both display bits set gets the message and no
    // picture on the layer.
    if (src & SML_SRC_Q_DISPLAY) {
        printf("[%s:%d] Not support Display queuing!\n", SML_FILE, __LINE__);
    } else if (src & SML_SRC_D_DISPLAY) {
        KXL_GX_Layer_ResetBuffer(KX_GX_LAYER_VIDEO0);
        KXL_GX_WaitSync();
        KXL_GX_Layer_Set_Position(KX_GX_LAYER_VIDEO0, KX_VO_DEV_LCD0, 0, 0, 480, 320, 0);
        KXL_GX_Layer_Set_Visible(KX_GX_LAYER_VIDEO0, 1);
        KXL_GX_Layer_Set_Visible(KX_GX_LAYER_VIDEO1, 0);
        // Bound as a ring of one buffer with the true height h; the padded height ah serves just
        // to size the memory.
        KXL_GX_Layer_Bind_VideoBuffer(KX_GX_LAYER_VIDEO0, static_cast<int32_t>(w), static_cast<int32_t>(h), &slot, 1,
                                      KX_GX_PIXFMT_YUV420_COMBINED_NOALIGNFIX);
        printf(">>>>>>>>>>>>>>>>>>> JPEG--> %dx%d\n", w, ah);
    }
    // After the picture in slot 2 this wraps to 0, and slot 0 is freed below, while slots 1 and 2
    // stay valid. Failed calls return earlier and do not advance.
    s_jd_q_count = (q + 1) % 3;
    free(p);
    /* the ring keeps the last two pictures; the third is recycled */
    KX_VID_BUFFER &next = g_jd_buffers[static_cast<size_t>(s_jd_q_count)];
    if (next.plane_num != 0) {
        KXL_CM_FreeMemory(1, &next, 6);
        next = KX_VID_BUFFER{};
    }
    return 0;
}

void __SML_VD_Reset()
{
    // Takes g_m itself, so it must run before this function locks that mutex, which is not
    // recursive. The later block releases g_m before g_jd_m is taken, so the two are not nested.
    __SML_VD_Instance_Terminate();
    for (auto &f : s_First_Frame)
        f.store(0);
    for (size_t i = 0; i < kIndices; i++) {
        s_First_Frame_forUS[i].store(0);
        s_StartIframe_forUS[i].store(0);
        s_Iperiod_forUS[i].store(0);
    }
    s_reset_avsync.store(0);
    s_Status.store(0);
    {
        std::lock_guard<std::mutex> lock(g_m);
        g_set = Settings{};
    }
    std::lock_guard<std::mutex> lock(g_jd_m);
    for (KX_VID_BUFFER &b : g_jd_buffers) {
        // Frees the pictures still in the ring, so pointers handed out by SML_JD_Output end here.
        if (b.plane_num != 0)
            KXL_CM_FreeMemory(1, &b, 6);
        b = KX_VID_BUFFER{};
    }
    s_jd_q_count = 0;
    s_jd_Status.store(0);
}

/*
 * kxl_ve.cpp - host stand-in of libKXL_VE: the hardware H.264 and JPEG
 * encoder, with real encoding.
 *
 * Callers: the media layer's encoder, capture and snapshot elements (from
 * several element threads at once), the ve GStreamer element, tests and
 * benchmarks (kxl_host.h). Threads: none of its own.
 *
 * DESIGN: one instance per KX_VE_INFO_STR, created by Open and kept behind
 * the record's Handle; its own lock serialises every call on it, so
 * instances encode in parallel. H.264 is OpenH264 (baseline, one slice, an
 * IDR with SPS and PPS every GOP frames, frame skipping off so every frame
 * gives a picture); JPEG is libjpeg-turbo from the three planes. The stream
 * is staged in the instance and copied to its destination only when it
 * fits: the destination's room (the Initialize memory from the write
 * offset, or the codec-memory block holding a given address) and, with a
 * frame stream header, the header's length fields. A frame that does not
 * fit is refused whole and counted; nothing is written.
 *
 * What the board costs beyond the encoding itself is measured against the
 * CPU time OpenH264 takes on the board's own frames: every H.264 encode
 * adds the thread CPU time of its EncodeFrame call to a counter that the
 * launcher reads (kxl_cost.h, "h264_cpu").
 */
#include "KXL_VE.h"
#include "kx/kx_fsh.h"
#include "kxl_cost.h"
#include "kxl_host.h"
#include "kxl_log.h"

#include <turbojpeg.h>
#include <wels/codec_api.h>

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// This is also the ceiling for one frame when Initialize was given no memory: the room is these
// 2097152 bytes less the frame's write offset.
constexpr uint32_t kOwnStreamBuffer = 2 * 1024 * 1024;

// Counts over the whole process and outlives the instances, while stats.refused ends with its own
// instance.
std::atomic<uint64_t> g_refused_total{0};
// Encode calls still to be failed on purpose. H.264 and JPEG instances draw on the same count, so
// whichever call comes first takes the next one.
std::atomic<int> g_fail_encodes{0};
// 0 means no limit of its own, so the header's maximum applies. It is looked at only for frames
// that carry the frame stream header.
std::atomic<uint32_t> g_record_limit{0};

/* OpenH264's CPU time in this process (kxl_cost.h). */
KxlCost g_h264_cost{"h264_cpu"};

// After a successful Open exactly one of h264 and jpeg is set, and that decides which of the two
// encode calls works. There is no destructor: the encoders and the own buffer must be released by
// hand before the delete.
struct Instance {
    std::mutex m;
    KX_VE_PARAM_STR param{};
    ISVCEncoder *h264 = nullptr;
    tjhandle jpeg = nullptr;
    // Borrowed: only the handle is copied, so the caller's buffer must stay valid while frames are
    // encoded into it. Terminate frees own and leaves this one alone.
    KX_VE_MEMORY_HANDLE memory{}; /* given to Initialize */
    KX_VE_MEMORY_HANDLE own{};    /* own stream buffer when none was given */
    std::vector<uint8_t> stage;   /* the last stream, before it is placed */
    // JPEG results are handed out as a pointer into this vector, so a picture lasts only until the
    // next JPEG encode on the instance or its Terminate.
    std::vector<uint8_t> jpeg_out;
    // Moves on only when a header is written, so a refused frame leaves no gap in the numbers; it
    // wraps from 255 to 0.
    uint8_t ch_seq = 0;
    // Pictures placed since the last key picture, the key picture itself being 0. It goes into the
    // header as fld_cnt.
    uint8_t since_key = 0;
    // Counts the pictures the encoder took, including those refused later for lack of room, and
    // gives the next picture its time stamp.
    uint64_t frame_no = 0;
    KXL_VE_HOST_STATS stats{};
};

// Null for a null record and for one whose Handle is empty, which the callers answer with -1. The
// Handle is read without a lock, since the lock lives in the instance it leads to.
Instance *instance(const KX_VE_INFO_STR *info)
{
    return info != nullptr ? reinterpret_cast<Instance *>(info->Handle) : nullptr;
}

// Takes one from the count without going below zero. A failed exchange loads the present value
// into n and the loop tests it again, so with 1 left and two threads asking, exactly one gets
// true.
bool take_injected_failure()
{
    int n = g_fail_encodes.load();
    while (n > 0) {
        if (g_fail_encodes.compare_exchange_weak(n, n - 1))
            return true;
    }
    return false;
}

// Only exact sizes match; any other picture, 1280x736 for example, is labelled D1.
uint32_t resolution_code(uint32_t w, uint32_t h)
{
    if (w == 1920 && h == 1080)
        return KX_FSH_RES_FHD;
    if (w == 1280 && h == 720)
        return KX_FSH_RES_HD;
    return KX_FSH_RES_D1;
}

// Sets in.h264 to a ready encoder and returns 0, or returns -1 with nothing left to release, so
// that Open can simply delete the instance.
int open_h264(Instance &in)
{
    if (WelsCreateSVCEncoder(&in.h264) != 0 || in.h264 == nullptr) {
        KXL_LOG("H.264 encoder: create failed\n");
        return -1;
    }
    const KX_VE_PARAM_STR &p = in.param;
    SEncParamExt e;
    in.h264->GetDefaultParams(&e);
    e.iUsageType = CAMERA_VIDEO_REAL_TIME;
    e.iPicWidth = static_cast<int>(p.Width);
    e.iPicHeight = static_cast<int>(p.Height);
    // A rate of 0 becomes 1 and one of 120 becomes 60.
    e.fMaxFrameRate = static_cast<float>(std::clamp<uint32_t>(p.FPS, 1, 60));
    e.iTargetBitrate = static_cast<int>(p.Bitrate != 0 ? p.Bitrate : 2000000);
    // With constant bitrate the target is also the maximum. Otherwise the encoder works for
    // quality and the maximum is left open.
    e.iMaxBitrate = p.CBREn != 0 ? e.iTargetBitrate : UNSPECIFIED_BIT_RATE;
    e.iRCMode = p.CBREn != 0 ? RC_BITRATE_MODE : RC_QUALITY_MODE;
    e.uiIntraPeriod = p.GOP;
    // A skipped picture would come back as videoFrameTypeSkip, which Encode_Frame reports as a
    // failure.
    e.bEnableFrameSkip = false;
    e.iMultipleThreadIdc = 1;
    e.iComplexityMode = LOW_COMPLEXITY;
    e.eSpsPpsIdStrategy = CONSTANT_ID;
    e.iEntropyCodingModeFlag = 0;
    e.iTemporalLayerNum = 1;
    e.iSpatialLayerNum = 1;
    // The range is taken only when it is in order and within H.264's top quantiser of 51: 20 to 40
    // is used, while 40 to 20 or 20 to 60 leaves the library's defaults.
    if (p.MinQuant <= p.MaxQuant && p.MaxQuant <= 51) {
        e.iMinQp = static_cast<int>(p.MinQuant);
        e.iMaxQp = static_cast<int>(p.MaxQuant);
    }
    // The single spatial layer is the whole picture, so it repeats the size, rate and bitrates set
    // above.
    SSpatialLayerConfig &l = e.sSpatialLayers[0];
    l.iVideoWidth = e.iPicWidth;
    l.iVideoHeight = e.iPicHeight;
    l.fFrameRate = e.fMaxFrameRate;
    l.iSpatialBitrate = e.iTargetBitrate;
    l.iMaxSpatialBitrate = e.iMaxBitrate;
    l.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    int level = WELS_LOG_ERROR;
    in.h264->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
    if (in.h264->InitializeExt(&e) != cmResultSuccess) {
        KXL_LOG("H.264 encoder: %ux%u@%u %u bit/s refused\n", p.Width, p.Height, p.FPS,
               p.Bitrate);
        WelsDestroySVCEncoder(in.h264);
        in.h264 = nullptr;
        return -1;
    }
    int format = videoFormatI420;
    in.h264->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    in.h264->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
    return 0;
}

/* The three input planes; a plane given by physical address only is found
 * through the codec-memory stand-in. Returns false when one is missing or
 * too small for the picture. */
bool input_planes(const KX_VE_VIDEO_IN_STR &in, uint32_t w, uint32_t h, const uint8_t *planes[3])
{
    // The chroma width rounds up, so a picture 641 wide has 321 chroma columns. Encode_Frame and
    // JpegEncode_Frame compute their strides the same way and must stay in step with this.
    const size_t cw = (w + 1) / 2;
    // For 1920x1080 this is 2073600 bytes of luma and 518400 for each chroma plane. The size_t
    // makes the product wider than 32 bits before it is formed.
    const size_t need[3] = {size_t{w} * h, cw * (h / 2), cw * (h / 2)};
    for (int p = 0; p < 3; p++) {
        size_t room = 0;
        // A virtual address wins over a physical one, and the choice is made for each plane by
        // itself.
        if (in.VideoVirt[p] != nullptr) {
            planes[p] = in.VideoVirt[p];
            room = KXL_CM_Host_Room(in.VideoVirt[p]);
            if (room == 0)
                room = need[p]; /* not codec memory: the caller answers for it */
        } else {
            planes[p] = KXL_CM_Host_Phys_To_Virt(in.VideoPhys[p], &room);
        }
        if (planes[p] == nullptr || room < need[p])
            return false;
    }
    return true;
}

/* Where the stream goes, and how much room there is. */
uint8_t *destination(Instance &inst, const KX_VE_VIDEO_IN_STR &in, size_t *room)
{
    *room = 0;
    // An address in the request goes before the instance's memory, and the virtual one before the
    // physical. The write offset is not added to either. Unlike in input_planes, a room of 0 is
    // kept as it is, and the frame is then refused.
    if (in.StreamWriteVirtAddrss != nullptr) {
        *room = KXL_CM_Host_Room(in.StreamWriteVirtAddrss);
        return in.StreamWriteVirtAddrss;
    }
    if (in.StreamWritePhyAddrss != 0)
        return KXL_CM_Host_Phys_To_Virt(in.StreamWritePhyAddrss, room);
    const KX_VE_MEMORY_HANDLE &m = inst.memory.virAddr != 0 ? inst.memory : inst.own;
    // Tested before the subtraction, which is unsigned and would wrap to a huge room for an offset
    // past the end. An offset of 2097000 in the own buffer leaves 152 bytes.
    if (m.virAddr == 0 || in.StreamWriteOffset >= m.size)
        return nullptr;
    *room = m.size - in.StreamWriteOffset;
    return reinterpret_cast<uint8_t *>(m.virAddr) + in.StreamWriteOffset;
}

// Refusals have their own count and are not added to stats.failed. The caller holds inst.m.
void refuse(Instance &inst, size_t bytes, size_t limit)
{
    inst.stats.refused++;
    g_refused_total.fetch_add(1);
    KXL_LOG("encoder: record of %zu bytes refused (room %zu)\n", bytes, limit);
}

// The caller must have checked that dst has room for KX_FSH_SIZE bytes and must hold inst.m. It
// runs after since_key is reset for a key picture and before it is advanced, so a key picture
// carries fld_cnt 0.
void write_fsh(Instance &inst, uint8_t *dst, uint32_t stream_len, bool key)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    kx::KX_FSH_FIELDS f;
    f.startcode = KX_FSH_STARTCODE;
    f.version = KX_FSH_VERSION;
    f.ch_seq = inst.ch_seq++;
    // Only the low four bits go in: channel 18 is written as 2.
    f.v_ch_id_l = inst.param.Channel & 0xF;
    f.v_res = resolution_code(inst.param.Width, inst.param.Height);
    // The record's length counts header and stream together; v_length below is the stream alone.
    f.fshlength = KX_FSH_SIZE + stream_len;
    f.time = static_cast<uint32_t>(now.tv_sec);
    f.msec = static_cast<uint32_t>(now.tv_usec / 1000);
    f.codec_type = KX_FSH_CODEC_H264;
    f.v_length = stream_len;
    f.vop_type = key ? 1 : 0;
    // Capped at the largest value the header field can hold.
    f.fps = std::min<uint32_t>(inst.param.FPS, kx::fsh_max(kx::FshField::fps));
    f.fld_cnt = inst.since_key;
    f.fld_split = 1;
    kx::fsh_pack(f, std::span<uint8_t>(dst, KX_FSH_SIZE));
}

} // namespace

// The Handle is set last, so a failed Open leaves it null. The parameters are copied: later
// changes in info->Param reach the encoder only through Set_Parameter, or by opening again.
extern "C" int KXL_VE_Open(KX_VE_INFO_STR *info)
{
    if (info == nullptr)
        return -1;
    // A non-null Handle is taken for a live instance, so the record must be zeroed before its
    // first Open.
    if (info->Handle != nullptr)
        KXL_VE_Terminate(info);
    auto *inst = new Instance;
    inst->param = info->Param;
    if (inst->param.CodecType == KX_AVC_ENC) {
        if (inst->param.Width < 16 || inst->param.Height < 16 || open_h264(*inst) != 0) {
            delete inst;
            return -1;
        }
    } else if (inst->param.CodecType == KX_JPEG_ENC) {
        inst->jpeg = tjInitCompress();
        if (inst->jpeg == nullptr) {
            KXL_LOG("JPEG encoder: %s\n", tjGetErrorStr());
            delete inst;
            return -1;
        }
    } else {
        KXL_LOG("encoder: codec %u not supported\n", inst->param.CodecType);
        delete inst;
        return -1;
    }
    inst->stats.gop = inst->param.GOP;
    inst->stats.fps = inst->param.FPS;
    inst->stats.bitrate = inst->param.Bitrate;
    // Set up for the holder of the record and destroyed in Terminate; the calls here lock the
    // instance's own m instead.
    pthread_mutex_init(&info->hMutex, nullptr);
    info->Handle = reinterpret_cast<uint8_t *>(inst);
    return 0;
}

// May be called again to change the memory. The own buffer, once allocated, is kept for a later
// call that gives none.
extern "C" int KXL_VE_Initialize(KX_VE_INFO_STR *info, KX_VE_MEMORY_HANDLE *memory)
{
    Instance *inst = instance(info);
    if (inst == nullptr)
        return -1;
    std::lock_guard lock(inst->m);
    if (memory != nullptr && memory->virAddr != 0) {
        inst->memory = *memory;
        return 0;
    }
    inst->memory = KX_VE_MEMORY_HANDLE{};
    // JPEG instances need no stream buffer, as their pictures stay in jpeg_out.
    if (inst->own.virAddr == 0 && inst->param.CodecType == KX_AVC_ENC) {
        inst->own = KXL_CM_Alloc_CodecBuffer(kOwnStreamBuffer, 16);
        if (inst->own.virAddr == 0)
            return -1;
    }
    return 0;
}

// Checks the request, encodes, gathers the stream in stage, and only then looks for a place to put
// it. On every -1 the out record is left untouched.
extern "C" int KXL_VE_Encode_Frame(KX_VE_INFO_STR *info, KX_VE_VIDEO_IN_STR *in, KX_VE_STREAM_OUT_STR *out)
{
    Instance *inst = instance(info);
    if (inst == nullptr || in == nullptr || out == nullptr)
        return -1;
    std::lock_guard lock(inst->m);
    if (inst->h264 == nullptr)
        return -1;
    if (take_injected_failure()) {
        inst->stats.failed++;
        return -1;
    }
    const uint32_t w = inst->param.Width, h = inst->param.Height;
    // The encoder was set up for one size at Open, so another size needs a new Open.
    if (in->Width != w || in->Height != h) {
        inst->stats.failed++;
        KXL_LOG("H.264 encoder: frame %ux%u, encoder %ux%u\n", in->Width, in->Height, w,
               h);
        return -1;
    }
    const uint8_t *planes[3];
    if (!input_planes(*in, w, h, planes)) {
        inst->stats.failed++;
        KXL_LOG("H.264 encoder: input planes missing or short\n");
        return -1;
    }
    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = static_cast<int>(w);
    pic.iPicHeight = static_cast<int>(h);
    pic.iStride[0] = static_cast<int>(w);
    pic.iStride[1] = pic.iStride[2] = static_cast<int>((w + 1) / 2);
    for (int p = 0; p < 3; p++)
        pic.pData[p] = const_cast<unsigned char *>(planes[p]);
    // Milliseconds from the frame count: at 30 frames a second frames 1, 2 and 3 get 33, 66 and
    // 100. Multiplying first keeps the rounding from adding up, and the max keeps a rate of 0 from
    // dividing by zero.
    pic.uiTimeStamp = static_cast<long long>(inst->frame_no * 1000 / std::max<uint32_t>(1, inst->param.FPS));
    if (in->ForceI != 0)
        inst->h264->ForceIntraFrame(true);
    SFrameBSInfo bs{};
    // Only EncodeFrame itself is measured; the checks and copies around it stay out of the cost.
    const int encoded = kxl_costed(g_h264_cost, [&] { return inst->h264->EncodeFrame(&pic, &bs); });
    if (encoded != cmResultSuccess || bs.eFrameType == videoFrameTypeSkip ||
        bs.eFrameType == videoFrameTypeInvalid) {
        inst->stats.failed++;
        return -1;
    }
    inst->frame_no++;
    inst->stage.clear();
    // The NAL units of a layer lie one after another in pBsBuf, so the sum of their lengths is the
    // layer's size. The buffer belongs to the encoder, hence the copy.
    for (int l = 0; l < bs.iLayerNum; l++) {
        const SLayerBSInfo &layer = bs.sLayerInfo[l];
        size_t len = 0;
        for (int n = 0; n < layer.iNalCount; n++)
            len += static_cast<size_t>(layer.pNalLengthInByte[n]);
        inst->stage.insert(inst->stage.end(), layer.pBsBuf, layer.pBsBuf + len);
    }
    const bool key = bs.eFrameType == videoFrameTypeIDR || bs.eFrameType == videoFrameTypeI;
    const size_t stream_len = inst->stage.size();
    const size_t header = in->FSHOn != 0 ? KX_FSH_SIZE : 0;

    size_t room = 0;
    uint8_t *dst = destination(*inst, *in, &room);
    size_t limit = room;
    // The length limits come from the header's fields, so a bare stream is bounded by the room
    // alone. A record limit set by the host takes the place of the header's maximum.
    if (in->FSHOn != 0) {
        const uint32_t cap = g_record_limit.load();
        limit = std::min<size_t>(limit, cap != 0 ? cap : KX_FSH_MAX_FSHLENGTH);
        // Bringing the limit below the stream's own length makes the test that follows refuse the
        // frame.
        if (stream_len > KX_FSH_MAX_V_LENGTH)
            limit = std::min<size_t>(limit, KX_FSH_MAX_V_LENGTH);
    }
    // This stands before the first write to dst, so a refused frame leaves the destination and the
    // header counters as they were.
    if (dst == nullptr || header + stream_len > limit) {
        refuse(*inst, header + stream_len, limit);
        return -1;
    }
    if (key)
        inst->since_key = 0;
    if (in->FSHOn != 0)
        write_fsh(*inst, dst, static_cast<uint32_t>(stream_len), key);
    std::memcpy(dst + header, inst->stage.data(), stream_len);
    // Advanced with or without a header, and masked so that the value fits the header field.
    inst->since_key = static_cast<uint8_t>((inst->since_key + 1) & kx::fsh_max(kx::FshField::fld_cnt));

    out->OutBuffer = dst;
    out->StreamSize = static_cast<uint32_t>(header + stream_len);
    out->StreamOffset = in->StreamWriteOffset;
    out->Key = key ? 1 : 0;
    out->Width = w;
    out->Height = h;
    inst->stats.frames++;
    inst->stats.key_frames += key ? 1 : 0;
    // Counts the stream alone, while StreamSize above includes the header.
    inst->stats.bytes += stream_len;
    return 0;
}

// The size comes from each request and not from Open, so one instance can encode pictures of
// different sizes. The stream destination in the request is not used: the result stays in the
// instance.
extern "C" int KXL_VE_JpegEncode_Frame(KX_VE_INFO_STR *info, KX_VE_VIDEO_IN_STR *in, KX_VE_STREAM_OUT_STR *out)
{
    Instance *inst = instance(info);
    if (inst == nullptr || in == nullptr || out == nullptr)
        return -1;
    std::lock_guard lock(inst->m);
    if (inst->jpeg == nullptr)
        return -1;
    if (take_injected_failure()) {
        inst->stats.failed++;
        return -1;
    }
    const uint32_t w = in->Width, h = in->Height;
    const uint8_t *planes[3];
    if (w < 8 || h < 8 || !input_planes(*in, w, h, planes)) {
        inst->stats.failed++;
        KXL_LOG("JPEG encoder: input planes missing or short (%ux%u)\n", w, h);
        return -1;
    }
    // The largest size a picture of these dimensions can take. TJFLAG_NOREALLOC forbids the
    // library to grow the buffer, so it must be this large beforehand.
    const unsigned long cap = tjBufSize(static_cast<int>(w), static_cast<int>(h), TJSAMP_420);
    if (inst->jpeg_out.size() < cap)
        inst->jpeg_out.resize(cap);
    unsigned char *buf = inst->jpeg_out.data();
    // Goes in as the buffer's capacity and comes back as the picture's length.
    unsigned long size = cap;
    const int strides[3] = {static_cast<int>(w), static_cast<int>((w + 1) / 2), static_cast<int>((w + 1) / 2)};
    // A quality outside 1 to 100, such as an unset 0, becomes 90.
    const int q = inst->param.JpegQuality >= 1 && inst->param.JpegQuality <= 100
                      ? static_cast<int>(inst->param.JpegQuality)
                      : 90;
    if (tjCompressFromYUVPlanes(inst->jpeg, const_cast<const unsigned char **>(planes), static_cast<int>(w), strides,
                                static_cast<int>(h), TJSAMP_420, &buf, &size, q, TJFLAG_NOREALLOC) != 0) {
        inst->stats.failed++;
        KXL_LOG("JPEG encoder: %s\n", tjGetErrorStr2(inst->jpeg));
        return -1;
    }
    out->OutBuffer = buf;
    out->StreamSize = static_cast<uint32_t>(size);
    out->StreamOffset = 0;
    // Each JPEG stands alone, so it counts as a key picture.
    out->Key = 1;
    out->Width = w;
    out->Height = h;
    inst->stats.frames++;
    inst->stats.key_frames++;
    inst->stats.bytes += size;
    return 0;
}

// Produces no header; it only tells whether the record has a JPEG encoder open.
extern "C" int KXL_VE_Get_JpegHeader(KX_VE_INFO_STR *info)
{
    Instance *inst = instance(info);
    return inst != nullptr && inst->jpeg != nullptr ? 0 : -1;
}

// Takes over the frame rate, bitrate and GOP while the encoder runs. Size, codec, quantiser range
// and rate mode stay as they were at Open.
extern "C" int KXL_VE_Set_Parameter(KX_VE_INFO_STR *info)
{
    Instance *inst = instance(info);
    if (inst == nullptr)
        return -1;
    const KX_VE_PARAM_STR p = info->Param;
    std::lock_guard lock(inst->m);
    if (inst->h264 != nullptr) {
        float fps = static_cast<float>(std::clamp<uint32_t>(p.FPS, 1, 30));
        inst->h264->SetOption(ENCODER_OPTION_FRAME_RATE, &fps);
        // A bitrate of 0 leaves the encoder at its present rate. With constant bitrate the maximum
        // moves along with the target, as open_h264 set them equal.
        if (p.Bitrate != 0) {
            SBitrateInfo br{SPATIAL_LAYER_ALL, static_cast<int>(p.Bitrate)};
            inst->h264->SetOption(ENCODER_OPTION_BITRATE, &br);
            if (inst->param.CBREn != 0)
                inst->h264->SetOption(ENCODER_OPTION_MAX_BITRATE, &br);
        }
        int gop = static_cast<int>(p.GOP);
        inst->h264->SetOption(ENCODER_OPTION_IDR_INTERVAL, &gop);
    }
    inst->param.FPS = p.FPS;
    inst->param.Bitrate = p.Bitrate;
    inst->param.GOP = p.GOP;
    inst->stats.gop = p.GOP;
    inst->stats.fps = p.FPS;
    inst->stats.bitrate = p.Bitrate;
    inst->stats.set_parameter++;
    return 0;
}

// Taking the lock waits for a call still running on the instance. The inner block ends before the
// delete because the mutex is part of the instance and must be unlocked before it goes. No other
// thread may begin a call on the record meanwhile.
extern "C" int KXL_VE_Terminate(KX_VE_INFO_STR *info)
{
    Instance *inst = instance(info);
    if (inst == nullptr)
        return -1;
    info->Handle = nullptr;
    {
        std::lock_guard lock(inst->m);
        if (inst->h264 != nullptr) {
            inst->h264->Uninitialize();
            WelsDestroySVCEncoder(inst->h264);
        }
        if (inst->jpeg != nullptr)
            tjDestroy(inst->jpeg);
        if (inst->own.virAddr != 0)
            KXL_CM_Free_CodecBuffer(&inst->own);
    }
    delete inst;
    pthread_mutex_destroy(&info->hMutex);
    return 0;
}

// ---------------------------------------------------------------------------
// Host controls

extern "C" int KXL_VE_Host_Get_Stats(const KX_VE_INFO_STR *info, KXL_VE_HOST_STATS *out)
{
    Instance *inst = instance(info);
    if (inst == nullptr || out == nullptr)
        return -1;
    // The copy is made under the lock, so the counters belong together, but the caller waits for
    // an encode in progress.
    std::lock_guard lock(inst->m);
    *out = inst->stats;
    return 0;
}

extern "C" uint64_t KXL_VE_Host_Refused_Total(void) { return g_refused_total.load(); }

// Totals over all H.264 instances of the process; frames may be null when only the time is wanted.
extern "C" uint64_t KXL_VE_Host_H264_Cpu_Ns(uint64_t *frames)
{
    if (frames != nullptr)
        *frames = g_h264_cost.count.load();
    return g_h264_cost.ns.load();
}

// Replaces what is left of an earlier count instead of adding to it; 0 or a negative number ends
// the failures.
extern "C" void KXL_VE_Host_Fail_Encodes(int count) { g_fail_encodes.store(count > 0 ? count : 0); }

extern "C" void KXL_VE_Host_Set_Record_Limit(uint32_t bytes) { g_record_limit.store(bytes); }

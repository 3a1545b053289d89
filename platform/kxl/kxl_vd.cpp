/*
 * kxl_vd.cpp - host stand-in of libKXL_VD: the hardware video decoder with
 * its picture ring and the audio/video synchronisation that paces
 * playback, and JPEG decoding of still pictures.
 *
 * Callers: the media layer's playback decoder elements (the players'
 * threads), the kxvd GStreamer element, tests. Threads: none of its own.
 *
 * DESIGN: one instance per KX_VD_INFO_STR, kept behind its Handle: an
 * OpenH264 decoder and a ring of kRing three-plane YUV 4:2:0 pictures in
 * codec memory, so the display can bind the ring once and be told which
 * picture to show. The ring is made when the sequence is set up, from the
 * size the sequence parameter set gives; a picture of another size
 * (a new stream) makes a new ring. Decoded pictures are copied from
 * OpenH264's own buffers into the next ring slot. Every length is the
 * caller's (from a card file): the parser and the decoder never read past
 * it.
 *
 * The synchronisation is one clock: AVSync_Reset_fps starts it, each
 * AVSync_Wait_Video sleeps until its frame is due (frame n at n periods
 * after the start) and returns at once when it is late; StopSync freezes
 * the clock (a paused playback resumes where it stood) and a wait while
 * stopped does not sleep. JPEG: libjpeg-turbo decodes the file and
 * converts it to planar YUV 4:2:0 (Y, U, V one after the other).
 */
#include "KXL_VD.h"
#include "kx_file.h"
#include "kxl_log.h"

#include <turbojpeg.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kRing = 6;          /* pictures in an instance's ring */
constexpr uint32_t kMaxSide = 4096; /* the hardware's largest picture side */

struct Instance {
    std::mutex m;
    ISVCDecoder *dec = nullptr;
    KX_VID_BUFFER ring[kRing] = {};
    int ring_count = 0;
    uint32_t width = 0, height = 0;
    int current = -1; /* the slot of the last decoded picture */
};

Instance *inst(const KX_VD_INFO_STR *info)
{
    return info != nullptr ? reinterpret_cast<Instance *>(info->Handle) : nullptr;
}

/* The instance used last, for the calls that name none. */
std::mutex g_last_lock;
Instance *g_last = nullptr;

void set_last(Instance *in)
{
    std::lock_guard<std::mutex> g(g_last_lock);
    g_last = in;
}

/* ---- sequence parameter set ----------------------------------------------- */

/* Reads the bits of one NAL unit's payload, emulation prevention removed. */
class BitReader {
  public:
    BitReader(const uint8_t *p, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            if (i >= 2 && p[i] == 3 && p[i - 1] == 0 && p[i - 2] == 0)
                continue;
            bytes_.push_back(p[i]);
        }
    }
    bool ok() const { return ok_; }
    uint32_t bit()
    {
        if (pos_ >= bytes_.size() * 8) {
            ok_ = false;
            return 0;
        }
        uint32_t b = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        pos_++;
        return b;
    }
    uint32_t bits(int n)
    {
        uint32_t v = 0;
        while (n-- > 0)
            v = (v << 1) | bit();
        return v;
    }
    uint32_t ue()
    {
        int zeros = 0;
        while (bit() == 0 && ok_ && zeros < 32)
            zeros++;
        if (zeros >= 32) {
            ok_ = false;
            return 0;
        }
        return ((1u << zeros) - 1) + bits(zeros);
    }
    int32_t se()
    {
        uint32_t k = ue();
        return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }

  private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
    bool ok_ = true;
};

void skip_scaling_list(BitReader &r, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size; j++) {
        if (next != 0)
            next = (last + r.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

/* The display size a sequence parameter set (payload behind its NAL
 * header byte) announces; false when it cannot be read. */
bool sps_size(const uint8_t *p, size_t n, uint32_t *w, uint32_t *h)
{
    BitReader r(p, n);
    uint32_t profile = r.bits(8);
    r.bits(16); /* constraint flags, level */
    r.ue();     /* sps id */
    uint32_t chroma = 1;
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
        profile == 83 || profile == 86 || profile == 118 || profile == 128) {
        chroma = r.ue();
        if (chroma == 3)
            r.bit();
        r.ue();
        r.ue();
        r.bit();
        if (r.bit())
            for (int i = 0; i < (chroma != 3 ? 8 : 12) && r.ok(); i++)
                if (r.bit())
                    skip_scaling_list(r, i < 6 ? 16 : 64);
    }
    r.ue(); /* log2 max frame num */
    uint32_t poc = r.ue();
    if (poc == 0) {
        r.ue();
    } else if (poc == 1) {
        r.bit();
        r.se();
        r.se();
        uint32_t cycle = r.ue();
        for (uint32_t i = 0; i < cycle && r.ok() && i < 256; i++)
            r.se();
    }
    r.ue();  /* reference frames */
    r.bit(); /* gaps */
    uint32_t mbw = r.ue() + 1, mbh = r.ue() + 1;
    uint32_t frame_mbs_only = r.bit();
    if (!frame_mbs_only)
        r.bit();
    r.bit(); /* direct 8x8 */
    uint32_t cl = 0, cr = 0, ct = 0, cb = 0;
    if (r.bit()) {
        cl = r.ue();
        cr = r.ue();
        ct = r.ue();
        cb = r.ue();
    }
    if (!r.ok() || mbw > kMaxSide / 16 || mbh > kMaxSide / 16)
        return false;
    uint32_t cx = chroma == 0 || chroma == 3 ? 1 : 2;
    uint32_t cy = (chroma == 1 ? 2 : 1) * (2 - frame_mbs_only);
    int64_t fw = static_cast<int64_t>(mbw) * 16 - static_cast<int64_t>(cx) * (cl + cr);
    int64_t fh = static_cast<int64_t>(mbh) * 16 * (2 - frame_mbs_only) - static_cast<int64_t>(cy) * (ct + cb);
    if (fw <= 0 || fh <= 0)
        return false;
    *w = static_cast<uint32_t>(fw);
    *h = static_cast<uint32_t>(fh);
    return true;
}

/* The first sequence parameter set in an Annex-B stream. */
bool find_sps_size(const uint8_t *p, size_t n, uint32_t *w, uint32_t *h)
{
    for (size_t i = 0; i + 4 < n; i++) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1)
            continue;
        if ((p[i + 3] & 0x1F) != 7)
            continue;
        size_t start = i + 4, end = start;
        while (end + 2 < n && !(p[end] == 0 && p[end + 1] == 0 && (p[end + 2] == 1 || p[end + 2] == 0)))
            end++;
        if (end + 2 >= n)
            end = n;
        return sps_size(p + start, end - start, w, h);
    }
    return false;
}

/* ---- the ring ------------------------------------------------------------ */

void free_ring(Instance *in)
{
    if (in->ring_count > 0)
        KXL_CM_FreeMemory(in->ring_count, in->ring, 0);
    in->ring_count = 0;
    in->current = -1;
}

bool make_ring(Instance *in, uint32_t w, uint32_t h)
{
    if (in->ring_count > 0 && in->width == w && in->height == h)
        return true;
    free_ring(in);
    if (KXL_CM_Alloc_Buffers(kRing, in->ring, w, h, 0) != 0) {
        KXL_LOG("KXL_VD: no codec memory for %ux%u pictures\n", w, h);
        return false;
    }
    in->ring_count = kRing;
    in->width = w;
    in->height = h;
    return true;
}

/* ---- the clock ------------------------------------------------------------ */

using Clock = std::chrono::steady_clock;

struct AvSync {
    std::mutex m;
    double period_us = 0; /* 0: not set, no pacing */
    Clock::time_point start{};
    uint64_t frames = 0;
    uint64_t audio_bytes = 0;
    double audio_bytes_per_us = 0;
    bool stopped = false;
    Clock::time_point stopped_at{};
};

AvSync g_sync;

} // namespace

/* ---- decoder ----------------------------------------------------------------- */

extern "C" int KXL_VD_Open(KX_VD_INFO_STR *info)
{
    if (info == nullptr)
        return -1;
    auto *in = new Instance;
    if (WelsCreateDecoder(&in->dec) != 0 || in->dec == nullptr) {
        delete in;
        KXL_LOG("KXL_VD: cannot create the H.264 decoder\n");
        return -1;
    }
    SDecodingParam p = {};
    p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    p.eEcActiveIdc = ERROR_CON_DISABLE;
    if (in->dec->Initialize(&p) != 0) {
        WelsDestroyDecoder(in->dec);
        delete in;
        KXL_LOG("KXL_VD: cannot set up the H.264 decoder\n");
        return -1;
    }
    info->Handle = reinterpret_cast<uint8_t *>(in);
    info->Start = 1;
    set_last(in);
    return 0;
}

extern "C" int KXL_VD_Set_Sequence_informaton(KX_VD_INFO_STR *info)
{
    Instance *in = inst(info);
    if (in == nullptr || info->SeqInAddress == nullptr || info->SeqSize == 0)
        return -1;
    std::lock_guard<std::mutex> g(in->m);
    uint32_t w = 0, h = 0;
    if (!find_sps_size(info->SeqInAddress, info->SeqSize, &w, &h)) {
        KXL_LOG("KXL_VD: no readable sequence parameter set in %u bytes\n", info->SeqSize);
        return -1;
    }
    if (!make_ring(in, w, h))
        return -1;
    /* the parameter sets go to the decoder as they are */
    SBufferInfo bi = {};
    uint8_t *planes[3] = {};
    in->dec->DecodeFrameNoDelay(info->SeqInAddress, static_cast<int>(info->SeqSize), planes, &bi);
    info->Width = w;
    info->Height = h;
    info->mem_plane_type = 1; /* three planes, each its own buffer */
    return 0;
}

extern "C" int KXL_VD_Decoder_Frame(KX_VD_INFO_STR *info, KX_VD_STREAM_IN_STR *sin,
                                    KX_VD_VIDEO_OUT_STR *out)
{
    Instance *in = inst(info);
    if (in == nullptr || sin == nullptr || sin->StreamBuffer == nullptr || sin->StreamSize == 0 ||
        sin->StreamSize > 0x7FFFFFFF)
        return -1;
    std::lock_guard<std::mutex> g(in->m);
    set_last(in);
    SBufferInfo bi = {};
    uint8_t *planes[3] = {};
    DECODING_STATE st = in->dec->DecodeFrameNoDelay(sin->StreamBuffer, static_cast<int>(sin->StreamSize),
                                                    planes, &bi);
    if (st != dsErrorFree) {
        KXL_LOG("KXL_VD: decoding error 0x%x\n", static_cast<unsigned>(st));
        return -1;
    }
    if (bi.iBufferStatus != 1)
        return 1; /* no picture out of this input */
    const SSysMEMBuffer &sb = bi.UsrData.sSystemBuffer;
    uint32_t w = static_cast<uint32_t>(sb.iWidth), h = static_cast<uint32_t>(sb.iHeight);
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || !make_ring(in, w, h))
        return -1;
    int slot = (in->current + 1) % in->ring_count;
    KX_VID_BUFFER &b = in->ring[slot];
    for (int p = 0; p < 3; p++) {
        uint32_t pw = p == 0 ? w : (w + 1) / 2, ph = p == 0 ? h : (h + 1) / 2;
        int stride = sb.iStride[p == 0 ? 0 : 1];
        for (uint32_t y = 0; y < ph; y++)
            memcpy(b.virt[p] + static_cast<size_t>(y) * pw, bi.pDst[p] + static_cast<size_t>(y) * stride, pw);
    }
    in->current = slot;
    if (out != nullptr) {
        out->BufferIndex = slot;
        out->Width = w;
        out->Height = h;
        out->Buffer = &b;
    }
    return 0;
}

extern "C" int KXL_VD_Decoder_Release(KX_VD_INFO_STR *info, KX_VD_VIDEO_OUT_STR *out)
{
    (void)out;
    return inst(info) != nullptr ? 0 : -1;
}

extern "C" int KXL_VD_Terminate(KX_VD_INFO_STR *info)
{
    Instance *in = inst(info);
    if (in == nullptr)
        return -1;
    {
        std::lock_guard<std::mutex> g(g_last_lock);
        if (g_last == in)
            g_last = nullptr;
    }
    in->dec->Uninitialize();
    WelsDestroyDecoder(in->dec);
    free_ring(in);
    delete in;
    info->Handle = nullptr;
    info->Start = 0;
    return 0;
}

extern "C" int KXL_VD_Get_BufferCount_IDX(KX_VD_INFO_STR *info)
{
    Instance *in = inst(info);
    if (in == nullptr)
        return 0;
    std::lock_guard<std::mutex> g(in->m);
    return in->ring_count;
}

extern "C" KX_VID_BUFFER *KXL_VD_Get_BufferPoint_IDX(KX_VD_INFO_STR *info)
{
    Instance *in = inst(info);
    if (in == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> g(in->m);
    return in->ring_count > 0 ? in->ring : nullptr;
}

extern "C" int KXL_VD_Get_BufferIndex_IDX(KX_VD_INFO_STR *info)
{
    Instance *in = inst(info);
    if (in == nullptr)
        return -1;
    std::lock_guard<std::mutex> g(in->m);
    return in->current;
}

extern "C" int KXL_VD_Get_BufferCount(void)
{
    std::lock_guard<std::mutex> g(g_last_lock);
    return g_last != nullptr ? g_last->ring_count : 0;
}

extern "C" KX_VID_BUFFER *KXL_VD_Get_BufferPoint(void)
{
    std::lock_guard<std::mutex> g(g_last_lock);
    return g_last != nullptr && g_last->ring_count > 0 ? g_last->ring : nullptr;
}

extern "C" int KXL_VD_Get_BufferIndex(void)
{
    std::lock_guard<std::mutex> g(g_last_lock);
    return g_last != nullptr ? g_last->current : -1;
}

/* ---- JPEG ------------------------------------------------------------------ */

extern "C" uint8_t *KXL_VD_Decoder_jpeg(const char *file, uint32_t *width, uint32_t *height)
{
    if (file == nullptr || width == nullptr || height == nullptr)
        return nullptr;
    FILE *f = kx_fopen_regular(file, "rb");
    if (f == nullptr)
        return nullptr;
    std::vector<uint8_t> jpg;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0 && jpg.size() < (64u << 20))
        jpg.insert(jpg.end(), chunk, chunk + n);
    fclose(f);

    tjhandle d = tjInitDecompress();
    tjhandle c = tjInitCompress();
    uint8_t *pic = nullptr;
    int w = 0, h = 0, sub = 0, cs = 0;
    if (d != nullptr && c != nullptr && !jpg.empty() &&
        tjDecompressHeader3(d, jpg.data(), jpg.size(), &w, &h, &sub, &cs) == 0 && w > 0 && h > 0 &&
        static_cast<uint32_t>(w) <= kMaxSide && static_cast<uint32_t>(h) <= kMaxSide) {
        std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
        /* room for the aligned height the callers copy */
        size_t rows = (static_cast<size_t>(h) + 15) / 16 * 16;
        size_t need = std::max(tjBufSizeYUV2(w, 1, h, TJSAMP_420), static_cast<unsigned long>(w * rows * 3 / 2));
        pic = static_cast<uint8_t *>(calloc(1, need));
        if (pic == nullptr ||
            tjDecompress2(d, jpg.data(), jpg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0) != 0 ||
            tjEncodeYUV3(c, rgb.data(), w, 0, h, TJPF_RGB, pic, 1, TJSAMP_420, 0) != 0) {
            KXL_LOG("KXL_VD: %s: %s\n", file, tjGetErrorStr());
            free(pic);
            pic = nullptr;
        } else {
            *width = static_cast<uint32_t>(w);
            *height = static_cast<uint32_t>(h);
        }
    }
    if (d != nullptr)
        tjDestroy(d);
    if (c != nullptr)
        tjDestroy(c);
    return pic;
}

/* ---- synchronisation ------------------------------------------------------------ */

extern "C" int KXL_VD_AVSync_Reset_fps(double video_fps, uint32_t chunk_size, uint32_t channel,
                                       uint32_t byte_per_sample, uint32_t sampling_rate)
{
    (void)chunk_size;
    std::lock_guard<std::mutex> g(g_sync.m);
    g_sync.period_us = std::isfinite(video_fps) && video_fps > 0 ? 1e6 / video_fps : 0;
    g_sync.start = Clock::now();
    g_sync.frames = 0;
    g_sync.audio_bytes = 0;
    g_sync.audio_bytes_per_us =
        static_cast<double>(channel) * byte_per_sample * sampling_rate / 1e6;
    g_sync.stopped = false;
    return 0;
}

namespace {

int wait_until_due(double due_us)
{
    Clock::time_point due;
    {
        std::lock_guard<std::mutex> g(g_sync.m);
        if (g_sync.stopped)
            return 0;
        due = g_sync.start + std::chrono::microseconds(static_cast<int64_t>(due_us));
    }
    if (Clock::now() < due)
        std::this_thread::sleep_until(due);
    return 0;
}

} // namespace

extern "C" int KXL_VD_AVSync_Wait_Video(void)
{
    double due;
    {
        std::lock_guard<std::mutex> g(g_sync.m);
        if (g_sync.period_us <= 0)
            return 0;
        due = static_cast<double>(++g_sync.frames) * g_sync.period_us;
    }
    return wait_until_due(due);
}

extern "C" int KXL_VD_AVSync_Wait_Audio(void)
{
    double due;
    {
        std::lock_guard<std::mutex> g(g_sync.m);
        if (g_sync.audio_bytes_per_us <= 0)
            return 0;
        g_sync.audio_bytes += 4096;
        due = static_cast<double>(g_sync.audio_bytes) / g_sync.audio_bytes_per_us;
    }
    return wait_until_due(due);
}

extern "C" int KXL_VD_Playback_AVSync_StopSync(void)
{
    std::lock_guard<std::mutex> g(g_sync.m);
    if (!g_sync.stopped) {
        g_sync.stopped = true;
        g_sync.stopped_at = Clock::now();
    }
    return 0;
}

extern "C" int KXL_VD_Playback_AVSync_ResumeSync(void)
{
    std::lock_guard<std::mutex> g(g_sync.m);
    if (g_sync.stopped) {
        /* the time spent stopped does not count */
        g_sync.start += Clock::now() - g_sync.stopped_at;
        g_sync.stopped = false;
    }
    return 0;
}

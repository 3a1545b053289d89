/*
 * sml_dump.cpp - the source action of an element's output: debug dumps into files, or audio to the speaker.
 *
 * Callers: every element, on each buffer it produces or passes on, with its
 * private handle copy (__SML_CM_Source_Act). The main application and the
 * camera streaming tool always pass srcAct 0, so in the system this is a
 * debugging aid only.
 * Threads: runs on the calling element's thread. The dump state has no
 * lock: a dump is made only by the thread of the element whose handle asks
 * for it, and each kind keeps its own files.
 *
 * DESIGN: the dump directory is a board path (or "./" when the handle's
 * filepath is empty) and goes through the board root. Files of the
 * recording-queue and raw-audio dumps last 60 counted seconds (whole
 * seconds of the monotonic clock that changed since the last record).
 */
#include "kx_board.h"
#include "kxq.h"
#include "sml_common.h"
#include "sml_log.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

/* The audio capture ring (sml_ae.h), read by the raw-audio dump. */
#include "sml_ae.h"

namespace {

struct TimedFile {
    FILE *f = nullptr;
    int counter = 0;    /* cycles 1, 2, ... 59, 0 */
    int fps = -1;       /* video: frame rate of the open file */
    int seconds = 0;    /* seconds counted since opened */
    long last_sec = -1; /* last whole second seen */
};

struct DumpState {
    std::array<TimedFile, 4> kxq_video; /* slots 0-3 */
    TimedFile kxq_audio;                /* slot 5 */
    TimedFile raw_audio;                /* slot 6 */
    int kxq_open_count = 0;
    int kxq_missing_dir = 0;
    int jpeg_counter = 0;
    int jdec_counter = 0;
    std::array<FILE *, SML_MAX_POP_SESSION> raw_video{};
    std::array<bool, SML_MAX_POP_SESSION> raw_video_tried{};
};

DumpState g_dump;

std::string dump_dir(const SML_HANDLE &h)
{
    char dir[129];
    std::memcpy(dir, h.filepath, 128);
    dir[128] = '\0';
    if (dir[0] == '\0')
        return "./";
    char host[512];
    if (kx_path_r(host, sizeof host, dir) != 0)
        return dir;
    return host;
}

bool is_dir(const std::string &d)
{
    struct stat st{};
    return stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* Counts a changed whole second of the monotonic clock; true when the
 * file has lasted 60 counted seconds. */
bool minute_over(TimedFile &t)
{
    timeval now{};
    KXL_CM_GetMonotonicTime(&now);
    if (now.tv_sec != t.last_sec) {
        t.last_sec = now.tv_sec;
        t.seconds++;
    }
    return t.seconds >= 60;
}

void close_file(TimedFile &t, const char *name)
{
    if (t.f == nullptr)
        return;
    fclose(t.f);
    t.f = nullptr;
    t.fps = -1;
    t.seconds = 0;
    printf(">>>>> CLOSE FILE : %s\n", name);
}

FILE *open_file(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        printf("[%s:%d]fopen failed = %s\n", SML_FILE, __LINE__, path.c_str());
    return f;
}

void dump_raw_audio(const SML_HANDLE &h, const SML_AE_BUFFER &ring)
{
    const std::string dir = dump_dir(h);
    if (!is_dir(dir)) {
        printf("Audio Raw:There is no %s directory\n", dir.c_str());
        return;
    }
    TimedFile &t = g_dump.raw_audio;
    char name[600];
    snprintf(name, sizeof name, "%s/raw_audio_%02d.raw", dir.c_str(), t.counter);
    if (t.f != nullptr && minute_over(t))
        close_file(t, name);
    if (t.f == nullptr) {
        t.counter = (t.counter + 1) % 60;
        snprintf(name, sizeof name, "%s/raw_audio_%02d.raw", dir.c_str(), t.counter);
        t.f = open_file(name);
        if (t.f == nullptr)
            return;
        printf(">>>>> OPEN  FILE : %s\n", name);
        t.seconds = 0;
    }
    const uint32_t i = ring.index % SML_AE_RING_BLOCKS;
    fwrite(ring.buff[i], 1, std::min<uint32_t>(ring.buff_size[i], SML_AE_BLOCK_BYTES), t.f);
}

void dump_kxq_record(const SML_HANDLE &h, const uint8_t *rec)
{
    const std::span<const uint8_t> hdr(rec, KX_FSH_SIZE);
    const std::string dir = dump_dir(h);
    const uint32_t v_length = kx::fsh_get(hdr, kx::FshField::v_length);
    const uint32_t a_length = kx::fsh_get(hdr, kx::FshField::a_length);
    if (!is_dir(dir)) {
        if (v_length != 0 && g_dump.kxq_missing_dir++ % 120 == 0)
            printf(">>>>> You can't save H.264 video data to %s\n", dir.c_str());
        return;
    }
    char name[600];
    if (v_length != 0) {
        const uint32_t ch = kx::fsh_get(hdr, kx::FshField::v_ch_id_l) & 3;
        const int fps = static_cast<int>(kx::fsh_get(hdr, kx::FshField::fps));
        const uint32_t res = kx::fsh_get(hdr, kx::FshField::v_res);
        const bool key = kx::fsh_get(hdr, kx::FshField::vop_type) == 1;
        TimedFile &t = g_dump.kxq_video[ch];
        static constexpr const char *kRes[3] = {"FHD", "HD", "D1"};
        if (t.f != nullptr && minute_over(t))
            close_file(t, "kxq video");
        if (key && (t.f == nullptr || t.fps != fps)) {
            if (t.f != nullptr)
                close_file(t, "kxq video");
            t.counter = (t.counter + 1) % 60;
            snprintf(name, sizeof name, "%s/kxq_ch%02u_%02dfps_%s_%02d.h264", dir.c_str(), ch, fps,
                     kRes[res < 3 ? res : 2], t.counter);
            t.f = open_file(name);
            if (t.f != nullptr) {
                printf(">>>>> OPEN  FILE : %s(cnt:%d)\n", name, ++g_dump.kxq_open_count);
                t.fps = fps;
                t.seconds = 0;
            }
        }
        if (t.f != nullptr)
            fwrite(rec + KX_FSH_SIZE, 1, v_length, t.f);
    }
    if (a_length != 0) {
        TimedFile &t = g_dump.kxq_audio;
        if (t.f != nullptr && minute_over(t))
            close_file(t, "kxq audio");
        if (t.f == nullptr) {
            t.counter = (t.counter + 1) % 60;
            snprintf(name, sizeof name, "%s/kxq_audio_%02d.raw", dir.c_str(), t.counter);
            t.f = open_file(name);
            if (t.f == nullptr)
                return;
            printf(">>>>> OPEN  FILE : %s\n", name);
        }
        fwrite(rec + KX_FSH_SIZE + v_length, 1, a_length, t.f);
    }
}

void dump_jpeg(const SML_HANDLE &h, const KX_VE_STREAM_OUT_STR &out)
{
    const std::string dir = dump_dir(h);
    if (!is_dir(dir)) {
        printf("JPEG:There is no %s directory\n", dir.c_str());
        return;
    }
    char name[600];
    g_dump.jpeg_counter = (g_dump.jpeg_counter + 1) % 60;
    snprintf(name, sizeof name, "%s/jpeg_idx%02u_%02d.jpg", dir.c_str(), h.index, g_dump.jpeg_counter);
    FILE *f = open_file(name);
    if (f == nullptr)
        return;
    printf(">>>>> OPEN  FILE : %s\n", name);
    if (out.OutBuffer != nullptr)
        fwrite(out.OutBuffer, 1, out.StreamSize, f);
    fclose(f);
}

void dump_decoded_jpeg(const SML_HANDLE &h, const KX_VID_BUFFER &b)
{
    const std::string dir = dump_dir(h);
    char name[600];
    snprintf(name, sizeof name, "%s/rawdata_of_jpeg_%02d.yuv", dir.c_str(), g_dump.jdec_counter);
    g_dump.jdec_counter = (g_dump.jdec_counter + 1) % 60;
    FILE *f = fopen(name, "wb");
    if (f == nullptr)
        return;
    if (b.virt[0] != nullptr && b.sizes[0] > 0)
        fwrite(b.virt[0], 1, static_cast<size_t>(b.sizes[0]), f);
    fclose(f);
    SML_LOG("SRC_ACT_LOCATION_FILE(rawdata of JPEG) => plane:%d, Y:%d, U:%d, V:%d\n", b.plane_num, b.sizes[0],
            b.sizes[1], b.sizes[2]);
}

void dump_raw_video(const SML_HANDLE &h, const KX_VID_BUFFER &b)
{
    const uint32_t idx = h.index % SML_MAX_POP_SESSION;
    if (!g_dump.raw_video_tried[idx]) {
        g_dump.raw_video_tried[idx] = true;
        const std::string dir = dump_dir(h);
        if (!is_dir(dir)) {
            printf("Video Raw is no %s directory\n", dir.c_str());
            return;
        }
        g_dump.raw_video[idx] = fopen((dir + "/raw_video_00.raw").c_str(), "wb");
        printf("(Y:%d, U:%d, V:%d\n", b.sizes[0], b.sizes[1], b.sizes[2]);
    }
    FILE *f = g_dump.raw_video[idx];
    if (f == nullptr)
        return;
    for (int p = 0; p < 3; p++)
        if (b.virt[p] != nullptr && b.sizes[p] > 0)
            fwrite(b.virt[p], 1, static_cast<size_t>(b.sizes[p]), f);
}

} // namespace

extern "C" uint32_t __SML_CM_Source_Act(SML_HANDLE *p_sml_handle, void *pBuf)
{
    if (p_sml_handle == nullptr || pBuf == nullptr || p_sml_handle->index >= SML_MAX_INDEX)
        return 0;
    const SML_HANDLE &h = *p_sml_handle;
    switch (h.srcAct[h.index]) {
    case SRC_ACT_SPEAKER_OUT:
        if (__SML_AD_WriteAudioData != nullptr)
            return __SML_AD_WriteAudioData(p_sml_handle, pBuf);
        return 0;
    case SRC_ACT_LOCATION_FILE:
        break;
    default:
        return 0;
    }
    switch (h.func_type & 0xFFFF) {
    case FUNC_TYPE_AUDIOENC:
    case FUNC_TYPE_AUDIOENC_QUEUE:
        dump_raw_audio(h, *static_cast<const SML_AE_BUFFER *>(pBuf));
        break;
    case FUNC_TYPE_KX_POP_QUEUE:
        dump_kxq_record(h, static_cast<const uint8_t *>(pBuf));
        break;
    case FUNC_TYPE_ENC_JPEG:
    case FUNC_TYPE_SNAPSHOT:
        dump_jpeg(h, *static_cast<const KX_VE_STREAM_OUT_STR *>(pBuf));
        break;
    case FUNC_TYPE_DEC_JPEG:
        dump_decoded_jpeg(h, *static_cast<const KX_VID_BUFFER *>(pBuf));
        break;
    default:
        dump_raw_video(h, *static_cast<const KX_VID_BUFFER *>(pBuf));
        break;
    }
    return 0;
}

void __SML_CM_Dump_Reset()
{
    for (TimedFile &t : g_dump.kxq_video)
        if (t.f != nullptr)
            fclose(t.f);
    for (TimedFile *t : {&g_dump.kxq_audio, &g_dump.raw_audio})
        if (t->f != nullptr)
            fclose(t->f);
    for (FILE *f : g_dump.raw_video)
        if (f != nullptr)
            fclose(f);
    g_dump = DumpState{};
}

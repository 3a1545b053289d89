/*
 * recording_fixture.cpp - recordings as the recorder writes them (tests and
 * the launcher's card history).
 */
#include "recording_fixture.h"

#include "ffprobe_check.h"
#include "h264_fixture.h"
#include "kx/kx_fsh.h"
#include "kxavi.h"
#include "riff_walk.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// Builds recordings through the AVI writer and reads back the times and faults of such files.
// Encoded pictures come from a shared cache and are repeated as often as a recording needs; each
// goes out with a packed frame stream header in the USER track and a record in the ADAS track. The
// reading side finds that USER track through the RIFF walker and takes the times from the same
// headers.
constexpr int kGop = 27;
constexpr int kAudioEvery = 6; /* frames per audio block */

/* Encoded frames are shared by every fixture of one size and rates. */
const std::vector<H264Frame> &frames_of(int w, int h, int fps, int bitrate)
{
    // The lock covers lookup and encoding, so two callers never encode the same set twice. Map
    // entries do not move and a filled one is not changed, so the returned reference stays usable
    // after the lock is gone. An empty result is tried again on the next call.
    static std::mutex m;
    static std::map<std::tuple<int, int, int, int>, std::vector<H264Frame>> cache;
    std::lock_guard<std::mutex> g(m);
    auto &f = cache[{w, h, fps, bitrate}];
    if (f.empty())
        f = h264_fixture_frames(w, h, fps, kGop, kGop * 2, bitrate);
    return f;
}

std::vector<uint8_t> header_of(uint32_t sec, uint32_t msec, uint32_t len, bool key)
{
    std::vector<uint8_t> h(KX_FSH_SIZE);
    kx::KX_FSH_FIELDS f;
    f.startcode = KX_FSH_STARTCODE;
    f.version = KX_FSH_VERSION;
    f.fshlength = KX_FSH_SIZE + len;
    f.time = sec;
    f.msec = msec;
    f.codec_type = KX_FSH_CODEC_H264;
    f.v_length = len;
    f.vop_type = key ? 1 : 0;
    kx::fsh_pack(f, std::span<uint8_t>(h));
    return h;
}

} // namespace

bool write_fixture_recording(const std::string &host_path, const FixtureRecording &r)
{
    const std::vector<H264Frame> &frames = frames_of(r.width, r.height, r.fps, r.bitrate);
    if (frames.empty())
        return false;
    AVI_HANDLE *avi = AVI_open_output_file(host_path.c_str());
    if (avi == nullptr)
        return false;
    AVI_set_video(avi, r.width, r.height, r.fps, "H264");
    AVI_set_audio(avi, 1, 22050, 16, 1);
    AVI_set_text(avi, 0);
    AVI_set_adas_text(avi, 0);
    if (AVI_update_header(avi) != 0)
        return false;

    /* 16-bit mono at 22050 Hz, one block every few frames */
    size_t audio_bytes = (22050 * 2 * kAudioEvery / static_cast<size_t>(r.fps)) & ~size_t{1};
    // At 30 fps a block has 22050 * 2 * 6 / 30 = 8820 bytes, the sound of the six frames it
    // precedes. The mask keeps the size even, so no 16-bit sample is split.
    std::vector<uint8_t> pcm(audio_bytes);
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = static_cast<uint8_t>(i * 13);
    size_t pcm_len = audio_bytes;
    std::vector<uint8_t> adas(20, 0);
    adas[0] = 'M';
    if (!r.adas_record.empty())
        adas.assign(r.adas_record.begin(), r.adas_record.end());
    for (int n = 0; n < r.frames; n++) {
        // The cache holds two groups of 27 frames, so frame 54 starts again at frame 0, a key
        // frame, and the stream still decodes across the join.
        const H264Frame &f = frames[static_cast<size_t>(n) % frames.size()];
        if (n % kAudioEvery == 0 &&
            AVI_write_audio(avi, pcm.data(), static_cast<long>(pcm_len)) != 0)
            return false;
        const int time_fps = r.capture_fps > 0 ? r.capture_fps : r.fps;
        // With capture_fps 15, frame 50 is at 3333 ms, which makes the header's time start_sec + 3
        // and its msec 333.
        uint32_t ms_total = static_cast<uint32_t>(n) * 1000 / static_cast<uint32_t>(time_fps);
        std::vector<uint8_t> h = header_of(r.start_sec + ms_total / 1000, ms_total % 1000,
                                           static_cast<uint32_t>(f.data.size()), f.key);
        if (AVI_write_frame(avi, f.data.data(), static_cast<long>(f.data.size()), f.key) != 0 ||
            AVI_write_data(avi, h.data(), static_cast<long>(h.size())) != 0 ||
            AVI_write_info(avi, adas.data(), static_cast<long>(adas.size())) != 0)
            return false;
        if (f.key && AVI_update_header(avi) != 0)
            return false;
    }
    if (r.close)
        return AVI_close(avi) == 0;
    /* a power loss: what was written stays, the index never comes */
    fclose(avi->fdes);
    avi->fdes = nullptr;
    avi_handle_free(avi);
    // The cut has to follow fclose, which flushes buffered bytes that would otherwise land after
    // it.
    if (r.cut_at >= 0 && truncate(host_path.c_str(), static_cast<off_t>(r.cut_at)) != 0)
        return false;
    return true;
}

bool recording_frame_times(const std::string &host_path, double *first, double *last)
{
    return recording_frame_times(host_path, riff_walk(host_path, {.may_be_cut = true}), first, last);
}

bool recording_frame_times(const std::string &host_path, const RiffReport &rep, double *first, double *last)
{
    int user = -1;
    for (size_t i = 0; i < rep.streams.size(); i++)
        if (rep.streams[i].type == "txts" && rep.streams[i].handler == "USER") {
            user = static_cast<int>(i);
            break;
        }
    if (user < 0)
        return false;
    char id[8];
    // Chunk ids carry the stream's number in two digits: stream 2 gives "02tx".
    snprintf(id, sizeof(id), "%02dtx", user);
    std::ifstream in(host_path, std::ios::binary);
    bool any = false;
    for (const RiffChunk &c : rep.chunks) {
        if (c.id != id || c.length < KX_FSH_SIZE)
            continue;
        uint8_t h[KX_FSH_SIZE];
        // The payload starts after the chunk's 8 bytes of id and length.
        in.seekg(static_cast<std::streamoff>(c.offset) + 8);
        // A failed read ends the search but keeps the times found so far.
        if (!in.read(reinterpret_cast<char *>(h), sizeof(h)))
            break;
        std::span<const uint8_t> s(h);
        if (kx::fsh_get(s, kx::FshField::startcode) != KX_FSH_STARTCODE)
            continue;
        double t = kx::fsh_get(s, kx::FshField::time) + kx::fsh_get(s, kx::FshField::msec) / 1000.0;
        if (!any)
            *first = t;
        *last = t;
        any = true;
    }
    return any;
}

std::string recording_read_errors(const std::string &host_path)
{
    // Walked without may_be_cut, unlike in recording_frame_times, since this asks for a whole
    // file. The structure and the index are checked before the slower decoding.
    RiffReport r = riff_walk(host_path);
    if (!r.ok())
        return riff_describe(r);
    if (!r.has_idx1)
        return "no index";
    if (ffprobe_available()) {
        std::string e = ffmpeg_decode_errors(host_path);
        if (!e.empty())
            return e;
        if (ffprobe_duration(host_path) <= 0.0)
            return "no duration";
    }
    return "";
}

/*
 * kxl_ae.cpp - host stand-in of libKXL_AE: audio capture without a card.
 *
 * Callers: the media layer's audio capture element (Init, Start, then Read
 * in a loop on its thread; volume and mute from any thread), tests
 * (kxl_host.h). Threads: none of its own.
 *
 * DESIGN: the microphone is a PCM WAV file (set by the host control or
 * found at $KX_ROOT/sim/ae_input.wav; mixed to one channel, resampled to
 * the capture rate by nearest sample, looping) or, without one, a sine
 * tone. Read sleeps until the block it asks for would have been recorded
 * at the configured rate, sample width and channel count, then fills it,
 * scaled by the "ADC" mixer value and silenced while muted. One capture
 * per library, as on the board. The state lock is held only while a block
 * is filled, never while waiting.
 */
#include "KXL_AE.h"
#include "kx_board.h"
#include "kxl_host.h"
#include "kxl_log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kAdcMin = 0;
// Read divides the volume by this maximum, so 31 passes the source through unchanged and 0 is
// silence.
constexpr long kAdcMax = 31;
constexpr double kPi = 3.14159265358979323846;

// The mutex guards the plain fields. The atomics are outside it, so volume, mute and the failure
// counters can change while a Read is waiting or filling.
struct Capture {
    std::mutex m;
    /* Settings for the next Init. */
    std::string source_path;
    // Only Init copies this to run_tone_hz, so a new tone does not change the pitch of a capture
    // that is already open.
    uint32_t tone_hz = 440;

    /* The open capture. */
    bool inited = false;
    bool started = false;
    uint32_t rate = 0;
    uint32_t bytes_per_sample = 2;
    uint32_t channels = 1;
    uint32_t format = KX_AE_PCM_FORMAT_S16_LE;
    std::vector<float> wav; /* mono samples, -1..1 */
    uint32_t wav_rate = 0;
    // Frames handed out since Init; it is the position in the source. Stop and Start leave it
    // alone, so the sound goes on where it paused.
    uint64_t sample_no = 0;
    uint32_t run_tone_hz = 440;
    // When the last block asked for is fully recorded. Each Read moves it on by its own block's
    // length, so small delays do not add up.
    Clock::time_point next_due{};

    std::atomic<long> volume{kAdcMax};
    std::atomic<int> muted{0};
    std::atomic<int> fail_init{0};
    std::atomic<int> fail_reads{0};
    std::atomic<uint64_t> blocks{0};
};

Capture &capture()
{
    static Capture c;
    return c;
}

// Uses up one injected failure. A failed exchange reloads n, so the counter cannot drop below zero
// and a count of 2 fails exactly two calls, whichever threads make them.
bool take(std::atomic<int> &counter)
{
    int n = counter.load();
    while (n > 0) {
        if (counter.compare_exchange_weak(n, n - 1))
            return true;
    }
    return false;
}

// The top byte is widened to unsigned before the shift; as an int, a value of 128 or more would be
// shifted into the sign bit.
uint32_t le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

/* Reads a PCM WAV (8 or 16 bit, any channel count) into mono samples. */
bool load_wav(const std::string &path, std::vector<float> &out, uint32_t &rate)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    std::vector<uint8_t> data;
    uint8_t chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    fclose(f);
    if (data.size() < 12 || memcmp(data.data(), "RIFF", 4) != 0 || memcmp(data.data() + 8, "WAVE", 4) != 0)
        return false;
    uint16_t fmt = 0, channels = 0, bits = 0;
    const uint8_t *pcm = nullptr;
    size_t pcm_len = 0;
    // Walks the RIFF chunks: a 4-byte name, a 4-byte length, then the body. Unknown chunks are
    // stepped over, and "fmt " and "data" may come in either order.
    for (size_t off = 12; off + 8 <= data.size();) {
        const uint32_t len = le32(&data[off + 4]);
        const size_t body = off + 8;
        // A chunk that claims more bytes than the file has ends the walk, so a "data" chunk cut
        // short is not used.
        if (body + len > data.size())
            break;
        if (memcmp(&data[off], "fmt ", 4) == 0 && len >= 16) {
            fmt = le16(&data[body]);
            channels = le16(&data[body + 2]);
            rate = le32(&data[body + 4]);
            bits = le16(&data[body + 14]);
        } else if (memcmp(&data[off], "data", 4) == 0) {
            pcm = &data[body];
            pcm_len = len;
        }
        // Chunk bodies are padded to an even length: one of 5 bytes moves off by 8 + 5 + 1 = 14.
        off = body + len + (len & 1);
    }
    if (fmt != 1 || channels == 0 || rate == 0 || (bits != 8 && bits != 16) || pcm == nullptr)
        return false;
    const size_t frame = size_t{channels} * bits / 8;
    out.clear();
    // An incomplete frame at the end is dropped. Channels are averaged, not added, so the mix
    // stays within -1..1.
    for (size_t i = 0; i + frame <= pcm_len; i += frame) {
        float sum = 0;
        for (uint16_t c = 0; c < channels; c++) {
            // 8-bit WAV samples are unsigned around 128 (0 becomes -1.0), 16-bit ones are signed.
            if (bits == 8)
                sum += (pcm[i + c] - 128) / 128.0f;
            else
                sum += static_cast<int16_t>(le16(pcm + i + c * 2)) / 32768.0f;
        }
        out.push_back(sum / channels);
    }
    return !out.empty();
}

/* One sample of the source at sample number n of the capture. */
float source_sample(const Capture &c, uint64_t n)
{
    // Nearest-sample resampling: with a 44100 Hz file and a 22050 Hz capture, n = 3 reads file
    // sample 6. The remainder makes the file loop.
    if (!c.wav.empty()) {
        const uint64_t pos = n * c.wav_rate / std::max<uint32_t>(1, c.rate);
        return c.wav[pos % c.wav.size()];
    }
    // The phase comes from the absolute sample number, so the sine runs on without a jump from one
    // block to the next.
    return 0.3f * static_cast<float>(std::sin(2.0 * kPi * c.run_tone_hz * static_cast<double>(n) / c.rate));
}

} // namespace

extern "C" int KXL_AE_Init(KX_AE_STR *s)
{
    if (s == nullptr)
        return -1;
    Capture &c = capture();
    if (take(c.fail_init)) {
        KXL_LOG("audio capture: injected Init failure\n");
        return -1;
    }
    const uint32_t bps = s->pcm_format == KX_AE_PCM_FORMAT_U8 ? 1 : 2;
    // These limits also keep c.rate from being zero, which Read and source_sample divide by.
    if (s->sampling_rate < 1000 || s->sampling_rate > 192000) {
        KXL_LOG("audio capture: rate %u refused\n", s->sampling_rate);
        return -1;
    }
    std::lock_guard lock(c.m);
    std::string path = c.source_path;
    if (path.empty()) {
        char p[512];
        // The file in the sim directory counts only when the host control set no path. If neither
        // exists, wav stays empty and source_sample makes the tone.
        if (kx_sim_path_r(p, sizeof p, "ae_input.wav") == 0 && access(p, R_OK) == 0)
            path = p;
    }
    c.wav.clear();
    c.wav_rate = 0;
    // A file that is there but cannot be decoded fails Init; the tone does not quietly take its
    // place.
    if (!path.empty() && !load_wav(path, c.wav, c.wav_rate)) {
        KXL_LOG("audio capture: %s is not a PCM WAV file\n", path.c_str());
        c.wav.clear();
        return -1;
    }
    c.rate = s->sampling_rate;
    c.format = bps == 1 ? KX_AE_PCM_FORMAT_U8 : KX_AE_PCM_FORMAT_S16_LE;
    c.bytes_per_sample = bps;
    c.channels = std::max<uint32_t>(1, s->channel_num);
    c.run_tone_hz = c.tone_hz;
    c.sample_no = 0;
    c.inited = true;
    c.started = false;
    s->phandle = &c;
    return 0;
}

extern "C" int KXL_AE_Start(KX_AE_STR *s)
{
    Capture &c = capture();
    std::lock_guard lock(c.m);
    if (s == nullptr || !c.inited)
        return -1;
    c.started = true;
    // Recording time starts here, so a pause between Init and Start does not make the first blocks
    // due at once.
    c.next_due = Clock::now();
    return 0;
}

// Does not wake a waiting Read; that call sleeps until its block is due, then finds started false
// and returns -1.
extern "C" int KXL_AE_Stop(KX_AE_STR *s)
{
    Capture &c = capture();
    std::lock_guard lock(c.m);
    if (s == nullptr || !c.inited)
        return -1;
    c.started = false;
    return 0;
}

extern "C" int KXL_AE_DeInit(KX_AE_STR *s)
{
    Capture &c = capture();
    std::lock_guard lock(c.m);
    if (s == nullptr || !c.inited)
        return -1;
    c.inited = false;
    c.started = false;
    c.wav.clear();
    s->phandle = nullptr;
    return 0;
}

// Works in two locked steps with the sleep between them: the first reserves the block's place in
// time, the second fills it. Settings can therefore be changed during the wait.
extern "C" int KXL_AE_Read(KX_AE_STR *s, uint8_t *buf, uint32_t size)
{
    Capture &c = capture();
    if (s == nullptr || buf == nullptr || size == 0)
        return -1;
    Clock::time_point due;
    uint32_t frame_bytes;
    {
        std::lock_guard lock(c.m);
        if (!c.started)
            return -1;
        frame_bytes = c.bytes_per_sample * c.channels;
        // Example: 1600 bytes of 16-bit mono at 8000 Hz are 800 frames, which take 100 ms.
        const auto duration = std::chrono::nanoseconds(1000000000LL * (size / frame_bytes) / c.rate);
        c.next_due += duration;
        const auto now = Clock::now();
        // A reader less than one block late gets its data without a wait and catches up. Later
        // than that, the schedule starts again from now, which avoids a burst of overdue blocks.
        if (now > c.next_due + duration) /* far behind: what was missed is gone */
            c.next_due = now;
        due = c.next_due;
    }
    std::this_thread::sleep_until(due);
    // Taken after the sleep, so an injected failure lasts as long as a real block and a retrying
    // caller does not spin.
    if (take(c.fail_reads))
        return -1;
    std::lock_guard lock(c.m);
    // Stop, DeInit or a reset may have come during the sleep, so the state is checked again.
    if (!c.started)
        return -1;
    const float gain = c.muted.load() != 0 ? 0.0f : static_cast<float>(c.volume.load()) / kAdcMax;
    const uint32_t frames = size / frame_bytes;
    for (uint32_t i = 0; i < frames; i++) {
        // One source sample serves all channels of a frame. sample_no also advances while muted,
        // so unmuting does not resume at an old position.
        const float v = std::clamp(source_sample(c, c.sample_no++) * gain, -1.0f, 1.0f);
        for (uint32_t ch = 0; ch < c.channels; ch++) {
            uint8_t *p = buf + size_t{i} * frame_bytes + ch * c.bytes_per_sample;
            if (c.bytes_per_sample == 1) {
                // Unsigned samples have their silence at 128, so v in -1..1 gives 1..255.
                p[0] = static_cast<uint8_t>(std::lround(128.0f + v * 127.0f));
            } else {
                const auto s16 = static_cast<int16_t>(std::lround(v * 32767.0f));
                p[0] = static_cast<uint8_t>(s16 & 0xFF);
                p[1] = static_cast<uint8_t>((s16 >> 8) & 0xFF);
            }
        }
    }
    // Bytes after the last whole frame are filled with silence, so the buffer is fully defined:
    // 401 bytes of 16-bit mono are 200 frames and one filler byte.
    std::memset(buf + size_t{frames} * frame_bytes, c.bytes_per_sample == 1 ? 128 : 0, size - frames * frame_bytes);
    c.blocks.fetch_add(1);
    return static_cast<int>(size);
}

extern "C" int KXL_AE_Set_Volume(KX_AE_STR *s, long value)
{
    if (s == nullptr)
        return -1;
    capture().volume.store(std::clamp(value, kAdcMin, kAdcMax));
    return 0;
}

extern "C" int KXL_AE_Mute(KX_AE_STR *s, int muted)
{
    if (s == nullptr)
        return -1;
    capture().muted.store(muted != 0 ? 1 : 0);
    return 0;
}

extern "C" int KXL_AE_Get_MixerSelemRange(const char *control, long *min, long *max)
{
    if (control == nullptr || (strcmp(control, "ADC") != 0 && strcmp(control, "ADC-Mute") != 0))
        return -1;
    if (min != nullptr)
        *min = kAdcMin;
    // The mute control is a switch with the range 0 to 1.
    if (max != nullptr)
        *max = strcmp(control, "ADC") == 0 ? kAdcMax : 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Host controls

extern "C" int KXL_AE_Host_Set_Source(const char *wav_path)
{
    Capture &c = capture();
    // The file is decoded once as a trial before the lock is taken. A bad one leaves the present
    // source in place, and a good one is loaded again by the next Init.
    if (wav_path != nullptr) {
        std::vector<float> probe;
        uint32_t rate = 0;
        if (!load_wav(wav_path, probe, rate))
            return -1;
    }
    std::lock_guard lock(c.m);
    c.source_path = wav_path != nullptr ? wav_path : "";
    return 0;
}

extern "C" void KXL_AE_Host_Set_Tone(uint32_t hz)
{
    Capture &c = capture();
    std::lock_guard lock(c.m);
    c.tone_hz = hz;
}

extern "C" void KXL_AE_Host_Fail_Init(int count) { capture().fail_init.store(count > 0 ? count : 0); }

extern "C" void KXL_AE_Host_Fail_Reads(int count) { capture().fail_reads.store(count > 0 ? count : 0); }

extern "C" long KXL_AE_Host_Get_Volume(void) { return capture().volume.load(); }

extern "C" int KXL_AE_Host_Get_Mute(void) { return capture().muted.load(); }

extern "C" uint64_t KXL_AE_Host_Blocks(void) { return capture().blocks.load(); }

// Brings settings, counters and mixer values back to their defaults and closes the capture, so a
// Read that is still waiting returns -1.
extern "C" void KXL_AE_Host_Reset(void)
{
    Capture &c = capture();
    std::lock_guard lock(c.m);
    c.source_path.clear();
    c.tone_hz = 440;
    c.inited = false;
    c.started = false;
    c.wav.clear();
    c.volume.store(kAdcMax);
    c.muted.store(0);
    c.fail_init.store(0);
    c.fail_reads.store(0);
    c.blocks.store(0);
}

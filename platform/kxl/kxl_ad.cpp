/*
 * kxl_ad.cpp - host stand-in of libKXL_AD: audio playback through the
 * speaker, as a WAV file in the board root played in real time.
 *
 * Callers: the media layer's audio playback element (any thread of the
 * program), tests. Threads: none of its own.
 *
 * DESIGN: Init opens $KX_ROOT/sim/speaker.wav (speaker.N.wav when that
 * name is taken: an earlier run's sound is never written over) in the
 * settings' format; every write appends its samples and rewrites the two
 * length fields of the header, so the file is a complete WAV at every
 * moment. A write returns once the device would have accepted it: the
 * device holds kDeviceBufferMs of sound, so a writer that runs ahead of the
 * wall clock by more sleeps until the sound before it has played, and a
 * writer that falls behind (the device ran dry) starts the clock again.
 * Muted output writes silence of the same length; volume changes and mute
 * are logged to $KX_ROOT/sim/speaker.log with the byte offset they took
 * effect at, after an "output N" line naming the file (N of speaker.N.wav,
 * 0 for speaker.wav) the offsets belong to.
 */
#include "KXL_AD.h"
#include "kx_board.h"
#include "kxl_log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDeviceBufferMs = 100;
constexpr long kVolumeMax = 255; /* the "PCM" control's range is 0-255 */
constexpr int kHeader = 44;

using Clock = std::chrono::steady_clock;

struct Output {
    std::mutex m;
    int fd = -1;
    bool started = false;
    bool muted = false;
    long volume = kVolumeMax;
    uint32_t bytes_per_sec = 0;
    uint16_t block = 1;
    uint64_t data_bytes = 0;
    Clock::time_point t0{};   /* when the sound written since the clock's start began */
    uint64_t paced_bytes = 0; /* written since t0 */
};

Output g_out;

void le16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool write_at(int fd, off_t off, const void *p, size_t n)
{
    return pwrite(fd, p, n, off) == static_cast<ssize_t>(n);
}

void log_line(const char *fmt, long a, unsigned long long b)
{
    char line[128];
    int n = snprintf(line, sizeof(line), fmt, a, b);
    int fd = open(kx_sim_path("speaker.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t w = write(fd, line, static_cast<size_t>(n));
    (void)w;
    close(fd);
}

/* A name no earlier output took; *number is N of speaker.N.wav (0 for
 * speaker.wav). */
int open_new_wav(std::string *path, int *number)
{
    mkdir(kx_sim_path("").c_str(), 0755);
    for (int i = 0; i < 1000; i++) {
        std::string name = i == 0 ? "speaker.wav" : "speaker." + std::to_string(i) + ".wav";
        std::string p = kx_sim_path(name.c_str());
        int fd = open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            *path = p;
            *number = i;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

} // namespace

extern "C" int KXL_AD_Init(KX_AD_STR *s)
{
    if (s == nullptr || s->sampling_rate == 0 || s->channel_num == 0 ||
        (s->bit_per_sample != 1 && s->bit_per_sample != 2))
        return -1;
    std::lock_guard<std::mutex> g(g_out.m);
    if (g_out.fd >= 0)
        close(g_out.fd);
    std::string path;
    int number = 0;
    g_out.fd = open_new_wav(&path, &number);
    if (g_out.fd < 0) {
        KXL_LOG("KXL_AD: cannot create the speaker's WAV file: %s\n", strerror(errno));
        return -1;
    }
    g_out.block = static_cast<uint16_t>(s->channel_num * s->bit_per_sample);
    g_out.bytes_per_sec = s->sampling_rate * g_out.block;
    g_out.data_bytes = 0;
    g_out.started = false;
    uint8_t h[kHeader] = {};
    memcpy(h, "RIFF", 4);
    le32(h + 4, 36);
    memcpy(h + 8, "WAVEfmt ", 8);
    le32(h + 16, 16);
    le16(h + 20, 1); /* PCM */
    le16(h + 22, static_cast<uint16_t>(s->channel_num));
    le32(h + 24, s->sampling_rate);
    le32(h + 28, g_out.bytes_per_sec);
    le16(h + 32, g_out.block);
    le16(h + 34, static_cast<uint16_t>(s->bit_per_sample * 8));
    memcpy(h + 36, "data", 4);
    le32(h + 40, 0);
    if (!write_at(g_out.fd, 0, h, sizeof(h))) {
        close(g_out.fd);
        g_out.fd = -1;
        return -1;
    }
    s->phandle = &g_out;
    log_line("output %ld at %llu\n", number, 0); /* the log's lines from here are this file's */
    KXL_LOG("KXL_AD: speaker -> %s (%u Hz, %u ch, %u bytes a sample)\n", path.c_str(), s->sampling_rate,
            s->channel_num, s->bit_per_sample);
    return 0;
}

extern "C" int KXL_AD_Start(KX_AD_STR *s)
{
    if (s == nullptr || s->phandle == nullptr)
        return -1;
    std::lock_guard<std::mutex> g(g_out.m);
    g_out.started = true;
    g_out.paced_bytes = 0;
    g_out.t0 = Clock::now();
    return 0;
}

extern "C" int KXL_AD_Stop(KX_AD_STR *s)
{
    if (s == nullptr || s->phandle == nullptr)
        return -1;
    std::lock_guard<std::mutex> g(g_out.m);
    g_out.started = false;
    return 0;
}

extern "C" int KXL_AD_DeInit(KX_AD_STR *s)
{
    if (s == nullptr || s->phandle == nullptr)
        return -1;
    std::lock_guard<std::mutex> g(g_out.m);
    if (g_out.fd >= 0)
        close(g_out.fd);
    g_out.fd = -1;
    s->phandle = nullptr;
    return 0;
}

extern "C" int KXL_AD_Write(KX_AD_STR *s, const uint8_t *buf, uint32_t size)
{
    if (s == nullptr || s->phandle == nullptr || buf == nullptr)
        return -1;
    std::unique_lock<std::mutex> g(g_out.m);
    if (g_out.fd < 0 || !g_out.started)
        return -1;
    if (size == 0)
        return 0;
    /* the device plays whole sample frames */
    size -= size % g_out.block;
    std::vector<uint8_t> silence;
    const uint8_t *data = buf;
    if (g_out.muted) {
        silence.assign(size, s->bit_per_sample == 1 ? 0x80 : 0);
        data = silence.data();
    }
    off_t at = static_cast<off_t>(kHeader + g_out.data_bytes);
    if (!write_at(g_out.fd, at, data, size)) {
        KXL_LOG("KXL_AD: speaker write: %s\n", strerror(errno));
        return -1;
    }
    g_out.data_bytes += size;
    uint8_t len[4];
    le32(len, static_cast<uint32_t>(36 + g_out.data_bytes));
    write_at(g_out.fd, 4, len, 4);
    le32(len, static_cast<uint32_t>(g_out.data_bytes));
    write_at(g_out.fd, 40, len, 4);

    /* real time: the sound before this block must have played but for the
     * device's buffer */
    auto now = Clock::now();
    auto played_us = [&](uint64_t bytes) {
        return std::chrono::microseconds(static_cast<int64_t>(bytes * 1000000 / g_out.bytes_per_sec));
    };
    if (now > g_out.t0 + played_us(g_out.paced_bytes)) {
        g_out.t0 = now; /* the device ran dry: its clock starts again */
        g_out.paced_bytes = 0;
    }
    g_out.paced_bytes += size;
    auto due = g_out.t0 + played_us(g_out.paced_bytes) - std::chrono::milliseconds(kDeviceBufferMs);
    g.unlock();
    if (due > now)
        std::this_thread::sleep_until(due);
    return static_cast<int>(size);
}

extern "C" int KXL_AD_Set_Volume(KX_AD_STR *s, long value)
{
    if (s == nullptr)
        return -1;
    std::lock_guard<std::mutex> g(g_out.m);
    g_out.volume = value < 0 ? 0 : value > kVolumeMax ? kVolumeMax : value;
    log_line("volume %ld at %llu\n", g_out.volume, static_cast<unsigned long long>(g_out.data_bytes));
    return 0;
}

extern "C" int KXL_AD_Mute(KX_AD_STR *s, int muted)
{
    if (s == nullptr)
        return -1;
    std::lock_guard<std::mutex> g(g_out.m);
    g_out.muted = muted != 0;
    log_line("mute %ld at %llu\n", muted != 0 ? 1 : 0, static_cast<unsigned long long>(g_out.data_bytes));
    return 0;
}

extern "C" int KXL_AD_Get_MixerSelemRange(const char *control, long *min, long *max)
{
    if (control == nullptr || min == nullptr || max == nullptr)
        return -1;
    *min = 0;
    *max = kVolumeMax;
    return 0;
}

extern "C" int KXL_AD_Output_Play_Sync(KX_AD_STR *s)
{
    if (s == nullptr || s->phandle == nullptr)
        return -1;
    /* waits until what was written has played */
    std::unique_lock<std::mutex> g(g_out.m);
    auto due = g_out.t0 + std::chrono::microseconds(
                              static_cast<int64_t>(g_out.paced_bytes * 1000000 / (g_out.bytes_per_sec ? g_out.bytes_per_sec : 1)));
    g.unlock();
    std::this_thread::sleep_until(due);
    return 0;
}

extern "C" int KXL_AD_Output_Play_Stop(KX_AD_STR *s)
{
    if (s == nullptr || s->phandle == nullptr)
        return -1;
    std::lock_guard<std::mutex> g(g_out.m);
    g_out.paced_bytes = 0;
    g_out.t0 = Clock::now();
    return 0;
}

/*
 * demux.avi.cpp - the players' demultiplexer over the AVI reader.
 *
 * Callers: kxa_mediaplayer and kxa_audioplayer, one handle per player.
 *
 * DESIGN: positions are index positions: the video position counts the
 * chunks of all channels in file order, so times come from the sum of the
 * channels' rates; the audio position counts chunks of the mean chunk size.
 * Rates, sizes and counts are the file's words: a rate that is not a
 * positive finite number gives no time (0) instead of a division by it, and
 * every seek lands inside the index.
 */
#include "demux.avi.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char *kName = "demux.avi";

bool channel_ok(int channel)
{
    return channel >= 0 && channel < AVI_MAX_VIDEO_STREAMS;
}

bool rate_ok(double fps)
{
    return std::isfinite(fps) && fps > 0;
}

/* The sum of the four channels' rates, counting only usable ones. */
double rate_sum(const AVI_HANDLE *avi)
{
    double sum = 0;
    for (const AVI_VIDEO &v : avi->video)
        if (rate_ok(v.fps))
            sum += v.fps;
    return sum;
}

/* Milliseconds as an int, whatever a damaged header made of them. */
int32_t to_msec(double ms)
{
    float f = static_cast<float>(ms);
    if (!std::isfinite(f) || f <= 0)
        return 0;
    if (f >= 2147483520.0f)
        return INT32_MAX;
    return static_cast<int32_t>(f);
}

/* Audio bytes per second (channels x rate x bytes per sample), 0 when the
 * format words make none. */
double audio_byte_rate(const AVI_HANDLE *avi)
{
    const AVI_AUDIO &a = avi->audio;
    if (a.chans <= 0 || a.rate <= 0 || a.bits <= 0)
        return 0;
    return static_cast<double>(a.chans) * a.rate * ((a.bits + 7) / 8);
}

/* The mean bytes of an audio chunk, 0 without audio chunks. */
double audio_chunk_mean(const AVI_HANDLE *avi)
{
    if (avi->audio_chunks <= 0)
        return 0;
    return static_cast<double>(avi->audio.bytes / avi->audio_chunks);
}

int read_video(AVI_HANDLE *avi, uint8_t *buf, size_t bufsize, int32_t *size, int32_t *key,
               const char **id)
{
    int k = 0;
    long n = AVI_read_frame(avi, buf, bufsize, "", &k);
    if (n < 0)
        return -1;
    *size = static_cast<int32_t>(n);
    *key = k;
    *id = n > 0 ? avi->video_index[avi->video_pos - 1].id : nullptr;
    return 0;
}

} // namespace

int demux_avi_open(const char *path, AVI_HANDLE **handle)
{
    if (path == nullptr || handle == nullptr)
        return -1;
    AVI_HANDLE *avi = AVI_open_input_file(path, 1, 0);
    if (avi == nullptr) {
        AVI_print_error("## ERROR. demux_avi ::");
        return -1;
    }
    printf("### AVI file info ##\nfile :%s\nwidth=%ld, height=%ld\nfps=%0.3f\n\n", path,
           static_cast<long>(avi->video[0].width), static_cast<long>(avi->video[0].height),
           avi->video[0].fps);
    *handle = avi;
    return 0;
}

int demux_avi_close(AVI_HANDLE *avi)
{
    if (avi == nullptr)
        return -1;
    AVI_close(avi);
    return 0;
}

int demux_avi_get_resolution(AVI_HANDLE *avi, int channel, int32_t *width, int32_t *height)
{
    if (avi == nullptr || width == nullptr || height == nullptr)
        return -1;
    if (!channel_ok(channel)) {
        printf("[ERROR] %s::%d >>>>>> Unkonwn channel = [%d] demux avi get resolution \n", kName,
               __LINE__, channel);
        return 0;
    }
    *width = avi->video[channel].width;
    *height = avi->video[channel].height;
    return 0;
}

int demux_avi_get_video_fps(AVI_HANDLE *avi, int channel, int32_t *fps)
{
    if (avi == nullptr || fps == nullptr)
        return -1;
    if (!channel_ok(channel)) {
        printf("[ERROR] %s::%d >>>>>> Unkonwn channel = [%d] demux avi video fps \n", kName,
               __LINE__, channel);
        return 0;
    }
    double f = avi->video[channel].fps;
    *fps = rate_ok(f) && f < 1e6 ? static_cast<int32_t>(std::floor(f + 0.5)) : 0;
    return 0;
}

int demux_avi_get_video_tracks(AVI_HANDLE *avi, int32_t *count)
{
    if (avi == nullptr || count == nullptr)
        return -1;
    int32_t n = 0;
    for (const AVI_VIDEO &v : avi->video)
        if (v.frames > 0)
            n++;
    *count = n;
    printf(">>%s() count_tracks:%d\n", __func__, n);
    return 0;
}

int demux_avi_get_audio_tracks(AVI_HANDLE *avi, int32_t *count)
{
    if (avi == nullptr || count == nullptr)
        return -1;
    *count = avi->audio.strn != 0 ? 1 : 0;
    printf(">>%s() count_tracks:%d\n", __func__, *count);
    return 0;
}

int demux_avi_get_video_duration(AVI_HANDLE *avi, int32_t *msec)
{
    if (avi == nullptr || msec == nullptr)
        return -1;
    double fps = avi->video[0].fps;
    *msec = rate_ok(fps) ? to_msec(static_cast<double>(avi->video[0].frames) *
                                   std::floor(1000000.0 / fps + 0.5) / 1000.0)
                         : 0;
    return 0;
}

int demux_avi_get_position(AVI_HANDLE *avi, int32_t *msec)
{
    if (avi == nullptr || msec == nullptr)
        return -1;
    double sum = rate_sum(avi);
    *msec = sum > 0 ? to_msec(static_cast<double>(avi->video_pos) * 1000000.0 / sum / 1000.0) : 0;
    return 0;
}

int demux_avi_seek(AVI_HANDLE *avi, int32_t msec)
{
    if (avi == nullptr)
        return -1;
    double pos = msec > 0 ? static_cast<double>(msec) * rate_sum(avi) / 1000.0 : 0;
    /* a time past the end lands at the end */
    avi->video_pos = pos < static_cast<double>(avi->video_count) ? static_cast<int64_t>(pos)
                                                                 : avi->video_count;
    return 0;
}

int demux_avi_video_frame(AVI_HANDLE *avi, int32_t *channel, uint8_t *buf, size_t bufsize,
                          int32_t *size, int32_t *key)
{
    if (avi == nullptr || channel == nullptr || buf == nullptr || size == nullptr || key == nullptr)
        return -1;
    const char *id = nullptr;
    if (read_video(avi, buf, bufsize, size, key, &id) != 0)
        return -1;
    if (id != nullptr)
        for (int c = 0; c < AVI_MAX_VIDEO_STREAMS; c++)
            if (memcmp(id, avi->video_tag[c], 4) == 0)
                *channel = c;
    return 0;
}

int demux_avi_get_channel_frame(AVI_HANDLE *avi, int32_t channel, uint8_t *buf, size_t bufsize,
                                int32_t *size, int32_t *key)
{
    if (avi == nullptr || buf == nullptr || size == nullptr || key == nullptr)
        return -1;
    if (!channel_ok(channel))
        printf("[ERROR] %s::%d >>>>>> Unkonwn channel = [%d] demux avi video frame channel \n",
               kName, __LINE__, channel);
    const char *id = nullptr;
    return read_video(avi, buf, bufsize, size, key, &id);
}

int demux_avi_audio_frame(AVI_HANDLE *avi, uint8_t *buf, size_t bufsize, int32_t *bytes)
{
    if (avi == nullptr || buf == nullptr || bytes == nullptr)
        return -1;
    long want = bufsize < DEMUX_AVI_AUDIO_READ ? static_cast<long>(bufsize) : DEMUX_AVI_AUDIO_READ;
    long n = AVI_read_audio(avi, buf, want);
    if (n < 0)
        return -1;
    *bytes = static_cast<int32_t>(n);
    return 0;
}

int demux_avi_get_audio_duration(AVI_HANDLE *avi, int32_t *msec)
{
    if (avi == nullptr || msec == nullptr || avi->audio_chunks <= 0)
        return -1;
    /* bytes per second count every channel, as the position does: a stereo
     * file is not twice as long as it plays */
    double per_sec = audio_byte_rate(avi);
    *msec = per_sec > 0
                ? to_msec(static_cast<double>(avi->audio.bytes) * 1000000.0 / per_sec / 1000.0)
                : 0;
    return 0;
}

int demux_avi_get_audio_position(AVI_HANDLE *avi, int32_t *msec)
{
    if (avi == nullptr || msec == nullptr || avi->audio_chunks <= 0)
        return -1;
    double per_sec = audio_byte_rate(avi);
    *msec = per_sec > 0 ? to_msec(audio_chunk_mean(avi) * static_cast<double>(avi->audio_pos) *
                                  1000000.0 / per_sec / 1000.0)
                        : 0;
    return 0;
}

int demux_avi_seek_audio(AVI_HANDLE *avi, int32_t msec)
{
    if (avi == nullptr || avi->audio_chunks <= 0)
        return -1;
    double mean = audio_chunk_mean(avi);
    double chunk = mean > 0 && msec > 0 ? static_cast<double>(msec) * audio_byte_rate(avi) / 1000.0 / mean
                                        : 0;
    avi->audio_pos = chunk < static_cast<double>(avi->audio_chunks) ? static_cast<int64_t>(chunk)
                                                                   : avi->audio_chunks;
    avi->audio_offset = 0;
    return 0;
}

/*
 * sml.audio.cpp - the media-layer glue's speaker and microphone calls.
 *
 * Callers: the volume and sound-notification module (system.sound), the
 * players. Threads: none; any thread may play, the output is locked per
 * buffer.
 *
 * DESIGN: the glue keeps what the audio elements would be created with and
 * passes volume and mute on. Until the media layer's audio elements exist,
 * the audio output below them is a host output of our own: each played
 * buffer becomes one WAV file (16-bit mono, 22050 Hz) and one play-log line,
 * so the board's sounds can be listened to and checked.
 */
#include "sml.audio.h"

#include "sml.glue.h"

#include "kx_board.h"
#include "system.setup.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

/* ---- host audio output ---------------------------------------------------- */

struct AudioOutput {
    std::mutex lock;
    bool opened = false;
    int volume = 0; /* percent */
    int muted = 0;
    unsigned played = 0;
    std::string label;
};

struct AudioInput {
    bool opened = false;
    int volume = 0;
    int muted = 0;
};

AudioOutput g_out;
AudioInput g_in;
std::mutex g_in_lock;

void put_le16(std::span<uint8_t> b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put_le32(std::span<uint8_t> b, size_t at, uint32_t v)
{
    for (size_t i = 0; i < 4; i++)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

/* The 44-byte header of a PCM WAV file holding data_size bytes. */
std::vector<uint8_t> wav_header(uint32_t data_size)
{
    std::vector<uint8_t> h(44);
    const uint16_t block_align = SML_AUDIO_BITS / 8;
    memcpy(&h[0], "RIFF", 4);
    put_le32(h, 4, 36 + data_size);   /* RIFF size */
    memcpy(&h[8], "WAVE", 4);
    memcpy(&h[12], "fmt ", 4);
    put_le32(h, 16, 16);              /* fmt chunk size */
    put_le16(h, 20, 1);               /* PCM */
    put_le16(h, 22, 1);               /* channels */
    put_le32(h, 24, SML_AUDIO_RATE);  /* sample rate */
    put_le32(h, 28, SML_AUDIO_RATE * block_align); /* byte rate */
    put_le16(h, 32, block_align);     /* block align */
    put_le16(h, 34, SML_AUDIO_BITS);  /* bits per sample */
    memcpy(&h[36], "data", 4);
    put_le32(h, 40, data_size);
    return h;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &head, const void *data,
                size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
              write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    return ok;
}

void log_line(const std::string &line)
{
    int fd = open(kx_sim_path("audio.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                  0644);
    if (fd < 0)
        return;
    std::string l = line + "\n";
    ssize_t n = write(fd, l.data(), l.size());
    (void)n;
    close(fd);
}

int host_ad_output(const void *data, uint32_t size)
{
    std::lock_guard<std::mutex> guard(g_out.lock);
    if (!g_out.opened)
        return -1;
    unsigned seq = ++g_out.played;
    mkdir(kx_sim_path("audio").c_str(), 0755);
    char name[64];
    snprintf(name, sizeof(name), "audio/%d_%04u.wav", static_cast<int>(getpid()), seq);
    bool ok = write_file(kx_sim_path(name), wav_header(size), data, size);
    char line[256];
    snprintf(line, sizeof(line), "play %s bytes=%u volume=%d mute=%d wav=%s%s",
             g_out.label.empty() ? "-" : g_out.label.c_str(), size, g_out.volume, g_out.muted,
             name, ok ? "" : " (not written)");
    log_line(line);
    g_out.label.clear();
    return 0;
}

void host_ad_set_volume(int volume)
{
    {
        std::lock_guard<std::mutex> guard(g_out.lock);
        g_out.volume = volume;
    }
    log_line("ad_volume " + std::to_string(volume));
}

void host_ad_set_mute(int mute)
{
    const char *state = mute == 1 ? "SML_AUDIO_MUTE_ON" : "SML_AUDIO_MUTE_OFF";
    printf("[%s:%d] MUTE: AD sound : %s\n", __FILE__, __LINE__, state);
    {
        std::lock_guard<std::mutex> guard(g_out.lock);
        g_out.muted = mute == 1 ? 1 : 0;
    }
    log_line("ad_mute " + std::to_string(mute == 1 ? 1 : 0));
}

void host_ae_set_volume(int volume)
{
    {
        std::lock_guard<std::mutex> guard(g_in_lock);
        g_in.volume = volume;
    }
    log_line("ae_volume " + std::to_string(volume));
}

void host_ae_set_mute(int mute)
{
    {
        std::lock_guard<std::mutex> guard(g_in_lock);
        g_in.muted = mute == 1 ? 1 : 0;
    }
    log_line("ae_mute " + std::to_string(mute == 1 ? 1 : 0));
}

/* on 1 unmuted, 0 muted; any other value unmutes */
int mute_of(int on)
{
    return on == 0 ? 1 : 0;
}

} // namespace

/* ---- speaker ---------------------------------------------------------------- */

int sml_ad_open(void)
{
    /* the audio playback element: the played recordings' sound */
    sml_ad_param(1, SML_AUDIO_BITS, SML_AUDIO_RATE);
    sml_element_open(FUNC_TYPE_AUDIODEC, 0, SML_SINK_AUDIODEC, 0, 0);
    {
        std::lock_guard<std::mutex> guard(g_out.lock);
        g_out.opened = true;
    }
    log_line("ad_open bits=" + std::to_string(SML_AUDIO_BITS) +
             " rate=" + std::to_string(SML_AUDIO_RATE));
    return 0;
}

int sml_ad_speaker_onoff(int on)
{
    printf("%s value = [%d]\n", __func__, on);
    host_ad_set_mute(mute_of(on));
    return 0;
}

int sml_ad_speaker_volume(int volume)
{
    sml_ad_speaker_onoff(volume != 0 ? 1 : 0);
    printf("%s call SML_AD_Set_Volume [%d]\n", __func__, volume);
    host_ad_set_volume(volume);
    return 0;
}

int sml_ad_output(const void *data, int size)
{
    if (data == nullptr || size <= 0)
        return -1;
    return host_ad_output(data, static_cast<uint32_t>(size));
}

void sml_ad_output_label(const char *label)
{
    std::lock_guard<std::mutex> guard(g_out.lock);
    g_out.label = label != nullptr ? label : "";
}

/* ---- microphone ---------------------------------------------------------------- */

int sml_ae_open(int volume, int record_on)
{
    int muted = record_on != 1 ? 1 : 0;
    {
        std::lock_guard<std::mutex> guard(g_in_lock);
        g_in.opened = true;
        g_in.volume = volume * 6;
        g_in.muted = muted;
    }
    log_line("ae_open bits=" + std::to_string(SML_AUDIO_BITS) + " rate=" +
             std::to_string(SML_AUDIO_RATE) + " volume=" + std::to_string(volume * 6) +
             " mute=" + std::to_string(muted));
    return 0;
}

int sml_ae_mic_onoff(int on)
{
    host_ae_set_mute(mute_of(on));
    return 0;
}

int sml_ae_mic_volume(int volume)
{
    sml_ae_mic_onoff(GetSetup_usMicInEnable() != 0 && volume != 0 ? 1 : 0);
    printf(" SML(%s, %s(), %d): ", __FILE__, __func__, __LINE__);
    printf("%s call SML_AE_Set_Volume [%d]\n", __func__, volume);
    host_ae_set_volume(volume);
    return 0;
}

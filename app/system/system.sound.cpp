/*
 * system.sound.cpp - sound notifications, speaker and microphone volumes.
 *
 * Callers: any thread (NotifyPost and the shortcuts), start-up
 * (audio_output_open, audio_input_open, init_notify), the event manager's
 * volume keys, the GUI (alarm switches, speaker and voice-record toggles),
 * shutdown (deinit_notify). Threads owned: t_notify_loop.
 *
 * DESIGN: posting is one bus send, without a lock; the notification thread
 * alone receives address 1600 and plays one sound at a time. All sounds are
 * loaded into memory when the thread starts: each buffer is the file
 * followed by silence, sized so the output always gets whole 4096-byte
 * blocks and at least two of them. A sound file that is missing stays
 * silent and the sounds after it still load, so one lost file never
 * silences the collision warnings.
 */
#include "system.sound.h"

#include "ViduLog.h"
#include "adas.pump.h"
#include "app_blackbox.h"
#include "audio_register.h"
#include "kx_board.h"
#include "kx_file.h"
#include "sml.audio.h"
#include "system.config.h"
#include "system.msg.h"
#include "system.setup.h"
#include "system.time.h"
#include "ui.api.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const char *const pcm_file[SND_COUNT] = {
    "hi.pcm",
    "becarefor_L.pcm",
    "becarefor_R.pcm",
    "fcw_watch_out.pcm",
    "bnw_look_ahead.pcm",
    "system_down.pcm",
    "inf_start.pcm",
    "event_start.pcm",
    "gps_on.pcm",
    "see_sd.pcm",
    "fcw_restart.pcm",
    "fcw_stop.pcm",
    "ldw_restart.pcm",
    "ldw_stop.pcm",
    "bnw_restart.pcm",
    "bnw_stop.pcm",
    "settings_saved.pcm",
    "parking_mode.pcm",
    "need_sd_format.pcm",
    "format_start.pcm",
    "format_end.pcm",
    "bb_exit.pcm",
    "record_stop.pcm",
    "parking_mode_confirm.pcm",
    "effect_button.pcm",
    "effect_event.pcm",
    "effect_fcda.pcm",
    "effect_hmw.pcm",
    "effect_fcw.pcm",
    "effect_ldw.pcm",
    "effect_pd.pcm",
    "effect_vb.pcm",
    "effect_ufcw2.pcm",
    "effect_error.pcm",
    "effect_install_mode.pcm",
};

namespace {

constexpr size_t kBlock = 4096;
constexpr unsigned kAmpOffDelayMs = 505;

/* Volume tables (index -> percent), speaker and microphone alike. */
constexpr std::array<int, 16> s_ADvolumeTable = {0,  58, 63, 68, 73, 75, 78, 80,
                                                 83, 85, 88, 90, 94, 95, 98, 100};
constexpr std::array<int, 16> s_AEvolumeTable = s_ADvolumeTable;

/* One sound: the file and the silence after it; the whole buffer plays. */
using SoundBuffer = std::vector<uint8_t>;

struct NotifyCtx {
    pthread_t thread{};
    int create_result = -1;
    std::mutex play_lock; /* the audio output, one sound at a time */
    std::array<SoundBuffer, SND_COUNT> sound;
};

std::atomic<NotifyCtx *> s_notify{nullptr};
std::atomic<bool> s_run{false};
std::atomic<bool> s_stopped{false};

/* Play length of a sound file of n bytes. */
size_t notify_buffer_size(size_t n)
{
    if (n < kBlock)
        return 2 * kBlock;
    size_t size = (n + kBlock - 1) / kBlock * kBlock;
    if (size <= 2 * kBlock)
        size += kBlock;
    return size;
}

/* Loads one sound file into a zeroed buffer of its play length; false when
 * the file cannot be opened. */
bool load_sound(const char *board_path, SoundBuffer &out)
{
    int fd = kx_open_regular(kx_path(board_path).c_str(), O_RDONLY, 0);
    if (fd < 0)
        return false;
    struct stat st;
    size_t n = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    out.assign(notify_buffer_size(n), 0);
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, out.data() + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    if (got != n)
        printf(">>>>> [%s:%d] fread fail\n", __FILE__, __LINE__);
    close(fd);
    return true;
}

void sound_path(int index, int language_code, char *buf, size_t len)
{
    char folder[32];
    if (SND_FIRST + index < SND_FIRST_EFFECT)
        snprintf(folder, sizeof(folder), "pcm/%d0", language_code / 10);
    else
        snprintf(folder, sizeof(folder), "%s", PCM_EFFECT_FOLDER);
    snprintf(buf, len, "%s/%s/%s", PCM_ROOT, folder, pcm_file[index]);
}

void play(NotifyCtx *ctx, int id)
{
    int index = id - SND_FIRST;
    audio_register_speaker_amp(1);
    {
        std::lock_guard<std::mutex> guard(ctx->play_lock);
        const SoundBuffer &s = ctx->sound[static_cast<size_t>(index)];
        if (!s.empty())
            sml_ad_output(s.data(), static_cast<int>(s.size()));
    }
    if (BBoxAppGetMode() == 0) {
        util_msleep(kAmpOffDelayMs);
        audio_register_speaker_amp(0);
    }
}

void *t_notify_loop(void *arg)
{
    auto *ctx = static_cast<NotifyCtx *>(arg);
    dbgMsg(5, "[%s:%d(%s):: Thread start! tid:%ld ########]\n", __FILE__, __LINE__, __func__,
           static_cast<long>(gettid()));
    read_audio_notify_data(UIAPI_GET_LanguageCode());
    SysMsgFlush(MSG_TYPE_NOTIFY);
    s_run.store(true);

    for (;;) {
        /* once stopped, the sounds posted before the stop still play (the
         * shutdown sound among them); then the thread ends */
        bool running = s_run.load();
        SYS_MSG msg;
        if (SysMsgRecv(&msg, MSG_TYPE_NOTIFY, running ? 0 : 1) <= 0) {
            if (!running)
                break;
            util_msleep(100); /* the bus is gone (shutdown) */
            continue;
        }
        if (msg.id >= SND_FIRST && msg.id < SND_FIRST + SND_COUNT)
            play(ctx, msg.id);
    }
    s_stopped.store(true);
    return nullptr;
}

int post_flush(int id)
{
    return NotifyPost(id, NOTIFY_FLUSH);
}

} // namespace

/* ---- notifications ---------------------------------------------------------------- */

int NotifyPost(int id, int mode)
{
    if (s_notify.load() == nullptr || GetSetup_usSoundVolume() == 0)
        return 0;
    if (mode == NOTIFY_FLUSH)
        SysMsgFlush(MSG_TYPE_NOTIFY);
    SysMsgPost(MSG_TYPE_NOTIFY, id, 0, 0);
    return 0;
}

int read_audio_notify_data(int language_code)
{
    NotifyCtx *ctx = s_notify.load();
    if (ctx == nullptr)
        return 0;
    std::array<SoundBuffer, SND_COUNT> loaded;
    int all = 1;
    for (int i = 0; i < SND_COUNT; i++) {
        char path[128];
        sound_path(i, language_code, path, sizeof(path));
        if (!load_sound(path, loaded[static_cast<size_t>(i)])) {
            /* this sound stays silent; the others still load */
            dbgMsg(2, "%s::%d >> read_audio_notify_data size(%d) = 0\n", __FILE__, __LINE__,
                   SND_FIRST + i);
            all = 0;
        }
    }
    std::lock_guard<std::mutex> guard(ctx->play_lock);
    ctx->sound.swap(loaded);
    return all;
}

int init_notify(void)
{
    auto *ctx = new (std::nothrow) NotifyCtx;
    if (ctx == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, __func__,
               strerror(ENOMEM), ENOMEM);
        return 0;
    }
    s_run.store(false);
    s_stopped.store(false);
    s_notify.store(ctx);
    ctx->create_result = pthread_create(&ctx->thread, nullptr, t_notify_loop, ctx);
    if (ctx->create_result != 0) {
        dbgMsg(2, "%s:%d:: ERROR. t_notify_loop Loop : TH_CREATE\n", __FILE__, __LINE__);
        s_notify.store(nullptr);
        int rc = ctx->create_result;
        delete ctx;
        return rc;
    }
    pthread_detach(ctx->thread);
    while (!s_run.load())
        util_msleep(100);
    return ctx->create_result;
}

int deinit_notify(void)
{
    NotifyCtx *ctx = s_notify.load();
    if (ctx == nullptr)
        return 0;
    s_run.store(false);
    if (s_stopped.load()) {
        s_notify.store(nullptr);
        delete ctx;
    }
    return 1;
}

/* ---- volumes ---------------------------------------------------------------- */

namespace {

int clamp_index(int index)
{
    return index < 0 ? 0 : index > 15 ? 15 : index;
}

} // namespace

int speaker_volume_control(int index)
{
    index = clamp_index(index);
    int volume = s_ADvolumeTable[static_cast<size_t>(index)];
    printf("%s call sml_ad_speaker_volume [%d]\n", __func__, volume);
    sml_ad_speaker_volume(volume);
    SetSetup_usSoundVolume(index);
    return 0;
}

int speaker_volume_up(void)
{
    return speaker_volume_control(GetSetup_usSoundVolume() + 3);
}

int speaker_volume_down(void)
{
    return speaker_volume_control(GetSetup_usSoundVolume() - 3);
}

int speaker_onoff_control(int on)
{
    return sml_ad_speaker_onoff(on);
}

int speaker_out_set(int on)
{
    if (on) {
        speaker_onoff_control(1);
        printf("[%s::%d] MSG_AUDIO_SPEAKEROUT_START\n", __FILE__, __LINE__);
    } else {
        switch (sysconf_get_language()) {
        case 0: util_msleep(500); break;
        case 1: util_msleep(600); break;
        case 2:
        case 3: util_msleep(1400); break;
        default: break;
        }
        printf("[%s::%d] MSG_AUDIO_SPEAKEROUT_STOP\n", __FILE__, __LINE__);
        speaker_onoff_control(0);
    }
    sysconf_set_speaker_out(0, on);
    return 0;
}

int speaker_out_toggle(void)
{
    int cur = sysconf_get_speaker_out();
    return speaker_out_set(cur == 0 ? 1 : 0);
}

int mic_volume_control(int index)
{
    index = clamp_index(index);
    return sml_ae_mic_volume(s_AEvolumeTable[static_cast<size_t>(index)]);
}

int mic_mute_control(int on)
{
    return sml_ae_mic_onoff(on);
}

int voice_record_set(int on)
{
    mic_mute_control(on);
    if (on)
        printf("%s::%d >>VOICE_RECORD_ON\n", __FILE__, __LINE__);
    else
        printf("%s::%d >>VOICE_RECORD_OFF\n", __FILE__, __LINE__);
    sysconf_set_record_audio(0, on);
    return 0;
}

int voice_record_toggle(void)
{
    int cur = sysconf_get_record_audio(0);
    return voice_record_set(cur == 0 ? 1 : 0);
}

int audio_output_open(void)
{
    sml_ad_open();
    speaker_onoff_control(1);
    speaker_volume_control(GetSetup_usSoundVolume());
    return 0;
}

int audio_input_open(void)
{
    return sml_ae_open(sysconf_get_audio_vol(), sysconf_get_record_audio(0));
}

/* ---- alarm switches and shortcuts ---------------------------------------------- */

int fcw_alarm_onoff(int on)
{
    post_flush(on ? SND_FCW_RESTART : SND_FCW_STOP);
    printf(on ? "%s::%d >>FCW_ALARM_ON\n" : "%s::%d >>FCW_ALARM_OFF\n", __FILE__, __LINE__);
    adas_rawdata_update();
    return 0;
}

int ldw_alarm_onoff(int on)
{
    post_flush(on ? SND_LDW_RESTART : SND_LDW_STOP);
    printf(on ? "%s::%d >>LDW_ALARM_ON\n" : "%s::%d >>LDW_ALARM_OFF\n", __FILE__, __LINE__);
    adas_rawdata_update();
    return 0;
}

int bnw_alarm_onoff(int on)
{
    post_flush(on ? SND_BNW_RESTART : SND_BNW_STOP);
    printf(on ? "%s::%d >>BNW_ALARM_ON\n" : "%s::%d >>BNW_ALARM_OFF\n", __FILE__, __LINE__);
    adas_rawdata_update();
    return 0;
}

int notify_effect_button(void)
{
    if (BBoxAppIsPlaying()) /* no key sound over a played recording */
        return 0;
    return post_flush(SND_EFFECT_BUTTON);
}

int notify_effect_install_mode(void) { return post_flush(SND_EFFECT_INSTALL_MODE); }
int notify_effect_fcw(void) { return post_flush(SND_EFFECT_FCW); }
int notify_effect_ufcw2(void) { return post_flush(SND_EFFECT_UFCW2); }
int notify_effect_hmw(void) { return post_flush(SND_EFFECT_HMW); }
int notify_effect_vb(void) { return post_flush(SND_EFFECT_VB); }
int notify_effect_ldw(void) { return post_flush(SND_EFFECT_LDW); }
int notify_effect_pd(void) { return post_flush(SND_EFFECT_PD); }
int notify_effect_fcda(void) { return post_flush(SND_EFFECT_FCDA); }
int notify_gps_on(void) { return post_flush(SND_GPS_ON); }
int notify_becarefor_L(void) { return post_flush(SND_BECAREFOR_L); }
int notify_becarefor_R(void) { return post_flush(SND_BECAREFOR_R); }
int notify_fcw_watch_out(void) { return post_flush(SND_FCW_WATCH_OUT); }
int notify_bnw_look_ahead(void) { return post_flush(SND_BNW_LOOK_AHEAD); }
int notify_settings_saved(void) { return post_flush(SND_SETTINGS_SAVED); }
int notify_parking_confirm(void) { return post_flush(SND_PARKING_MODE_CONFIRM); }

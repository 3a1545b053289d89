/*
 * ui.api.cpp - the requests by which the screens reach the application:
 * recording, display, playback, storage, sounds and volumes, the LCD and
 * the options, vehicle readings, installation and the clock; and the few
 * GUI-side values the application reads (setup changed, language code,
 * install mode, format required, parking enabled).
 *
 * Almost every request forwards to one service. Results: a forwarder of a
 * service that fails with a negative value returns -1 on failure and 0
 * otherwise; a getter returns the service's value; the rest return 0.
 *
 * Threads: each request runs on its caller's thread (the GUI thread for the
 * screens; the closing save, the sound thread, the start-up and the card
 * check read or set single words here).
 */
#include "ui.api.h"

#include "app_blackbox.h"
#include "camera.manager.h"
#include "disk.manager.h"
#include "io.lcd.h"
#include "io.rtc.h"
#include "micom.receiver.h"
#include "record.manager.h"
#include "sml.glue.h"
#include "share.manager.h"
#include "system.config.h"
#include "system.manager.h"
#include "system.setup.h"
#include "system.sound.h"
#include "ui.api.pending.h"
#include "ui.data.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// Atomic because several threads reach these two words without a lock. Each stands alone, so a
// reader of one can infer nothing about other data.
std::atomic<int> g_need_format{0};
// Starts at 0 and goes back to 0 on a stop. While a stop is being handled, a reader can briefly
// see the zero or negative value that asked for it.
std::atomic<int> g_adas_status{0};

// Folds a service's answer into two values: -5 becomes -1, while 0 and 3 both become 0. Requests
// whose positive results carry meaning must return the service's value directly instead.
int fail_or_zero(int r)
{
    return r < 0 ? -1 : 0;
}

struct Bitrates {
    int ch0, ch1;
};

// Looks up the rate pair for the two encoder channels. Quality 1, for example, gives 8 x 2^20 for
// channel 0 and 6 x 2^20 for channel 1. A quality outside 0 to 2 gives 0 for both.
Bitrates quality_bitrates(int q)
{
    switch (q) {
    case 0:
        return {0x400000, 0x200000};
    case 1:
        return {0x800000, 0x600000};
    case 2:
        return {0xa00000, 0x800000};
    default:
        return {0, 0};
    }
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Recording, display and camera                                             */
/* ------------------------------------------------------------------------ */

void UIAPI_SET_StartRecord(int user)
{
    printf(" UIAPI : UIAPI_SET_StartRecord (%d) \n", user);
    // The display is started before the record request is posted. The post only queues a message
    // for the record manager, so this request can return before recording has begun.
    sml_display_start();
    /* the voiced start only for infinite recording started by the user */
    if (stUsetup.usInfiniteEnable != 0 && user != 0)
        RecordPostUserStart();
    else
        RecordPostStart(0);
    BBoxAppExitUIMode();
}

// Unlike the start, the user argument is only logged here. The infinite-recording setting alone
// picks the kind of stop, so with it on, a stop with user 0 still goes out as the user's.
int UIAPI_SET_StopRecord(int user)
{
    printf(" UIAPI : UIAPI_SET_StopRecord (%d) \n", user);
    sml_display_stop();
    if (stUsetup.usInfiniteEnable != 0)
        RecordPostUserStop();
    else
        RecordPostStop(0);
    // Answers 0 once the request is posted; it does not say that recording has ended.
    return 0;
}

int UIAPI_GET_RecordMode(int *mode)
{
    printf(" UIAPI : Get Record Mode \n");
    // A null pointer is accepted, and the record manager is then not asked at all.
    if (mode != nullptr)
        *mode = get_record_ui_mode();
    return 0;
}

int UIAPI_SET_DisplayChannel(int channel, int pip)
{
    printf(" UIAPI : chanel (%d), pip on (%d) \n", channel, pip);
    sml_display_layout(channel, pip);
    return 0;
}

int UIAPI_SET_LayerZoom(int layer, int x, int y, int w, int h)
{
    sml_gx_zoom_intout(layer, x, y, w, h);
    return 0;
}

int UIAPI_SET_AllLayerReset(int)
{
    sml_gx_all_layer_reset();
    return 0;
}

int UIAPI_GET_Resolution(int channel, int *width, int *height)
{
    return sml_ve_resolution_get(channel, width, height);
}

int SYSCONF_SET_RecordQuality(int quality)
{
    printf(" UIAPI : SYSCONF_SET_RecordQuality : (%d) \n", quality);
    Bitrates b = quality_bitrates(quality);
    int result = -1;
    const int rates[2] = {b.ch0, b.ch1};
    for (int ch = 0; ch < 2; ch++) {
        // Each pass sets one channel's rate and stores the quality under the same channel number,
        // so the two configuration entries are given the same value.
        sml_ve_set_bitrate(ch, rates[ch]);
        result = sysconf_set_record_quality(ch, quality & 0xFF);
    }
    return result;
}

// Channel 0 speaks for both, because the setter above stores the same quality for channels 0 and
// 1.
int SYSCONF_GET_RecordQuality(void)
{
    return sysconf_get_record_quality(0);
}

// Reduces the stored value for channel 0 to a plain 0 or 1, so callers may compare the answer with
// 1.
int SYSCONF_GET_RecordAudio(void)
{
    return sysconf_get_record_audio(0) != 0 ? 1 : 0;
}

int UIAPI_SET_VoiceRecordToggle(void)
{
    voice_record_toggle();
    return 0;
}

// The argument is only logged: a snapshot is requested whatever its value, 0 included.
int JPEG_Snapshot_Capture(int capture)
{
    printf(" UIAPI : JPEG_Snapshot_Capture : (%d) \n", capture);
    sml_ss_snapshot();
    return 0;
}

int UIAPI_SET_MotionSense(int level)
{
    return sml_motion_threshhold_setting(level);
}

int UIAPI_GET_MotionSense(void)
{
    return GetSetup_usMotionSenseLevel();
}

int UIAPI_GET_RearCamDetected(void)
{
    return rearcam_is_detected();
}

/* ------------------------------------------------------------------------ */
/* Playback                                                                  */
/* ------------------------------------------------------------------------ */

int FileList_Set_PlaybackChannel(int channel, int pip)
{
    printf(" UIAPI : FileList_Set_PlaybackChannel arg (%d) pip (%d)\n", channel, pip);
    return fail_or_zero(sml_decoder_set_channel(channel, pip));
}

// The result is dropped, so a screen may stop playback on its way out without first checking that
// a player exists. With no player built in, this does nothing.
void FileList_StopPlay(int)
{
    UI_CALL_OR(-1, playback_manager_stop);
}

int FileList_PausePlay(int value)
{
    printf(" UIAPI : FileList_PausePlay : (%d) \n", value);
    // The missing-player fallback of -1 passes through the same folding as a real failure, so a
    // screen sees one failure value for both.
    return fail_or_zero(UI_CALL_OR(-1, playback_manager_pause));
}

int FileList_ResumePlay(int value)
{
    printf(" UIAPI : FileList_ResumePlay : (%d) \n", value);
    return fail_or_zero(UI_CALL_OR(-1, playback_manager_resume));
}

// The player's own result is returned unfolded. When the player is not built in, the answer is -1
// and the output is not written, so the caller must check the result or set the variable
// beforehand.
int FileList_GetDuration(int *out)
{
    return UI_CALL_OR(-1, playback_manager_get_duration, out);
}

int FileList_GetPosition(int *out)
{
    return UI_CALL_OR(-1, playback_manager_get_position, out);
}

// Position is handed to the player as milliseconds, not as a percentage of the bar. The seek's
// result is dropped and 0 is returned even when there is no player.
int UIAPI_SET_ProgressTouch(int position)
{
    printf(" UIAPI : UIAPI_SET_ProgressTouch (%d) \n", position);
    UI_CALL_OR(-1, playback_manager_seek, position);
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Storage                                                                   */
/* ------------------------------------------------------------------------ */

/* The player screen keeps the playing flag; a program without it plays
 * nothing. */
__attribute__((weak)) int FileList_IsPlaying(void)
{
    return 0;
}

int UIAPI_SET_Format(int)
{
    return DiskManagerPostFormat();
}

// Both sizes are in KiB and either output may be null. While the size services are not built in,
// both values read 0 and the result is still 0, so a total of 0 is what tells unknown sizes from a
// full card.
int UIAPI_GET_DiskSpace(uint64_t *free_kb, uint64_t *total_kb)
{
    // Both queries run before the pointers are checked, so a call with two null outputs still asks
    // the disk manager.
    uint64_t free_space = UI_CALL_OR(0, DiskManagerGetFreeDiskSize, "/mnt/mmc", nullptr);
    uint64_t total = UI_CALL_OR(0, DiskManagerGetDiskSize, "/mnt/mmc");
    if (free_kb != nullptr)
        *free_kb = free_space;
    if (total_kb != nullptr)
        *total_kb = total;
    return 0;
}

void UIAPI_SET_NeedFormat(int flag)
{
    g_need_format.store(flag);
}

int UIAPI_GET_NeedFormat(void)
{
    return g_need_format.load();
}

/* ------------------------------------------------------------------------ */
/* Sound and volumes                                                         */
/* ------------------------------------------------------------------------ */

int UIAPI_SET_MicMute(int on)
{
    mic_mute_control(on);
    return 0;
}

int UIAPI_SET_MicVolume(int index)
{
    return mic_volume_control(index);
}

int SYSCONF_GET_AudioVol(void)
{
    printf(" UIAPI : SYSCONF_GET_AudioVol \n");
    return sysconf_get_audio_vol();
}

int UIAPI_SET_SpeakerVolume(int index)
{
    return speaker_volume_control(index);
}

int SYSCONF_GET_SpeakerVol(void)
{
    printf(" UIAPI : SYSCONF_GET_SpeakerVol \n");
    return sysconf_get_speaker_vol();
}

int UIAPI_SET_SpeakerOutToggle(void)
{
    speaker_out_toggle();
    return 0;
}

// On needs both a speaker volume other than 0 and the output switched on: volume 5 with the output
// off answers 0, and so does volume 0 with the output on.
int UIAPI_GET_SpeakerOn(void)
{
    return sysconf_get_speaker_vol() != 0 &&
                   sysconf_get_speaker_out() != 0
               ? 1
               : 0;
}

int UIAPI_SET_SpeakerOnOff(int on)
{
    return speaker_onoff_control(on);
}

// The language code is worked out from the setup at the moment of the call, so a new sound or menu
// language must be in stUsetup before this runs.
int UIAPI_SET_ReloadNotifySound(int)
{
    return read_audio_notify_data(UIAPI_GET_LanguageCode());
}

// Packs two settings into one number: the sound language counts tens and the last digit of the
// menu language fills the units. Sound 2 with menu 13 gives 2 * 10 + 3 = 23. Menu languages 3 and
// 13 share a code, since the tens digit of the menu language is cut off.
int UIAPI_GET_LanguageCode(void)
{
    return stUsetup.usSndLanguage * 10 + stUsetup.usMenuLanguage % 10;
}

// This and the sound requests after it pass the sound service's own result back unchanged, so a
// negative value is not folded to -1 here.
int UIAPI_SND_EffectButton(void)
{
    return notify_effect_button();
}
int UIAPI_SND_EffectHmw(void)
{
    return notify_effect_hmw();
}
int UIAPI_SND_EffectFcw(void)
{
    return notify_effect_fcw();
}
int UIAPI_SND_EffectInstallMode(void)
{
    return notify_effect_install_mode();
}
int UIAPI_SND_EffectUfcw2(void)
{
    return notify_effect_ufcw2();
}
int UIAPI_SND_EffectLdw(void)
{
    return notify_effect_ldw();
}
int UIAPI_SND_EffectPd(void)
{
    return notify_effect_pd();
}
int UIAPI_SND_EffectFcda(void)
{
    return notify_effect_fcda();
}
int UIAPI_SND_EffectVb(void)
{
    return notify_effect_vb();
}
int UIAPI_SND_GpsOn(void)
{
    return notify_gps_on();
}
int UIAPI_SND_BecareforL(void)
{
    return notify_becarefor_L();
}
int UIAPI_SND_BecareforR(void)
{
    return notify_becarefor_R();
}
int UIAPI_SND_BnwLookAhead(void)
{
    return notify_bnw_look_ahead();
}
int UIAPI_SND_FcwWatchOut(void)
{
    return notify_fcw_watch_out();
}
int UIAPI_SND_SettingsSaved(void)
{
    return notify_settings_saved();
}

/* ------------------------------------------------------------------------ */
/* LCD, video output and options                                             */
/* ------------------------------------------------------------------------ */

void UIAPI_SET_Backlight(int on)
{
    // Values other than 0 and 1 leave the backlight as it is.
    if (on == 0)
        lcd_bl_off();
    else if (on == 1)
        lcd_bl_on();
}

// Stores the level in the configuration and then applies it to the panel. The result is the
// panel's answer, not the store's.
int UIAPI_SET_LcdBrightness(int level)
{
    sysconf_set_lcd_brightness(level);
    return lcd_bl_brightness(level);
}

int UIAPI_GET_LcdBrightness(void)
{
    return sysconf_get_lcd_brightness();
}

int UIAPI_SET_LcdMode(int mode)
{
    return sysconf_set_lcd_mode(mode);
}

int UIAPI_GET_LcdMode(void)
{
    return sysconf_get_lcd_mode();
}

// Works in the opposite order to the brightness: the level is applied first, then stored, and the
// result is the store's.
int UIAPI_SET_LcdLevel(int level)
{
    lcd_level_set(level);
    return sysconf_set_lcd_level(level);
}

// Reads the level from the LCD wrapper, while SYSCONF_GET_LcdLevel reads the one kept in the
// configuration. A null output is accepted.
int UIAPI_GET_LcdLevel(int *out)
{
    if (out != nullptr)
        *out = lcd_level_get();
    return 0;
}

int SYSCONF_GET_LcdLevel(void)
{
    return sysconf_get_lcd_level();
}

int UIAPI_SET_AuxLevel(int level)
{
    return sysconf_set_aux_level(level);
}

int UIAPI_GET_AuxLevel(void)
{
    return sysconf_get_aux_level();
}

// Only the low byte is stored: 0x101 is kept as 1.
int UIAPI_SET_Pal(int flag)
{
    return sysconf_set_pal(flag & 0xFF);
}

int UIAPI_GET_Pal(void)
{
    return sysconf_get_pal();
}

int UIAPI_SET_VideoOut(int mode)
{
    return sysconf_set_video_out(mode);
}

int UIAPI_GET_VideoOut(void)
{
    return sysconf_get_video_out();
}

int UIAPI_SET_OptionFlag0(int flag)
{
    return sysconf_set_flag0(flag);
}

int UIAPI_GET_OptionFlag0(void)
{
    return sysconf_get_flag0();
}

/* ------------------------------------------------------------------------ */
/* Vehicle, driver assistance and installation                               */
/* ------------------------------------------------------------------------ */

int UIAPI_SET_FcwAlarm(int on)
{
    fcw_alarm_onoff(on);
    return 0;
}

int UIAPI_SET_LdwAlarm(int on)
{
    ldw_alarm_onoff(on);
    return 0;
}

int UIAPI_SET_BnwAlarm(int on)
{
    bnw_alarm_onoff(on);
    return 0;
}

// Hands its argument straight back and changes no state.
int UIAPI_SET_AlarmHook(int value)
{
    return value;
}

// Leaves the status at 0 whatever value asked for the stop. The result is printf's character
// count, 32 for this text, so a caller must not read it as an error code of 0 or -1.
static int UIAPI_ADAS_LDWS_STOP(void)
{
    int r = printf("  UIAPI : UIAPI_ADAS_LDWS_STOP \n");
    g_adas_status.store(0);
    return r;
}

static int UIAPI_ADAS_LDWS_START(void)
{
    return printf("  UIAPI : UIAPI_ADAS_LDWS_START \n");
}

// Takes the status by pointer; null answers -1 and leaves the stored value alone. Zero or less
// stops and anything above starts. Otherwise the result is the character count of the last line
// printed.
int UIAPI_SET_ADASStatus(const int *status)
{
    if (status == nullptr)
        return -1;
    // Must come before the stop or start call, because a stop overwrites it. Status -1 is stored,
    // logged as -1 and then replaced by 0, while status 2 stays 2.
    g_adas_status.store(*status);
    printf("  UIAPI : UIAPI_SET_ADASStatus [%d]\n", *status);
    return *status <= 0 ? UIAPI_ADAS_LDWS_STOP() : UIAPI_ADAS_LDWS_START();
}

int UIAPI_GET_ADASStatus(int *out)
{
    // Loaded once, so the caller's copy and the logged value agree even if another thread changes
    // the status in between.
    int s = g_adas_status.load();
    if (out != nullptr)
        *out = s;
    return printf("  UIAPI : UIAPI_GET_ADASStatus [%d]\n", s);
}

int UIAPI_GET_GsensorXYZ(int *x, int *y, int *z, int samples)
{
    // Zeroed so that the outputs are defined when the sensor service is absent and writes nothing:
    // x, y and z then read 0 and the result is -1. Check the result before taking zeros for a
    // reading.
    int16_t xyz[8] = {}; /* x, y, z */
    int r = UI_CALL_OR(-1, app_gsensor_read, reinterpret_cast<struct tagGSENSOR_SAMPLE *>(xyz),
                       samples);
    if (x != nullptr)
        *x = xyz[0];
    if (y != nullptr)
        *y = xyz[1];
    if (z != nullptr)
        *z = xyz[2];
    return r;
}

int UIAPI_SET_GsensorSense(int level)
{
    return UI_CALL_OR(-1, gsensor_sensitive_set, level);
}

int UIAPI_GET_GsensorSense(void)
{
    return sysconf_get_gsensor_sense();
}

int UIAPI_GET_McuFwVersion(void)
{
    return get_mcu_fw_version();
}
// This and the readings below fall back to 0 while their service is not built in, so 0 may mean
// either no reading or a true zero. The firmware version above is called directly and has no such
// fallback.
int UIAPI_GET_McuBplusVolt(void)
{
    return UI_CALL_OR(0, get_mcu_bplus_volt);
}
int UIAPI_GET_McuIgVolt(void)
{
    return UI_CALL_OR(0, get_mcu_ig_volt);
}
int UIAPI_GET_McuTemperature(void)
{
    return UI_CALL_OR(0, get_mcu_temperature);
}
int UIAPI_GET_McuTurnLeft(void)
{
    return UI_CALL_OR(0, get_mcu_turn_left);
}
int UIAPI_GET_McuTurnRight(void)
{
    return UI_CALL_OR(0, get_mcu_turn_right);
}
int UIAPI_GET_McuBrake(void)
{
    return UI_CALL_OR(0, get_mcu_brake_adc);
}
int UIAPI_GET_McuSpeedPulse(void)
{
    return UI_CALL_OR(0, get_mcu_speed_pulse);
}

// Answers the low byte of the shared-memory value, and 0 when no shared memory is attached.
int UIAPI_GET_InstallMode(void)
{
    return GetShareMem_InstallMode() & 0xFF;
}

void UIAPI_SET_InstallMode(int on)
{
    SetShareMem_InstallMode(on);
}

int UIAPI_GET_EnableParking(void)
{
    return stUsetup.usEnableParking;
}

int UIAPI_SET_Acc_detection(void)
{
    printf("  UIAPI : UIAPI_SET_Acc_detection \n");
    return 0;
}

/* ------------------------------------------------------------------------ */
/* System                                                                    */
/* ------------------------------------------------------------------------ */

int RebootSystem(int value)
{
    SystemResetHook(value);
    printf(" UIAPI : RebootSystem (%d) \n", value);
    return 0;
}

int UIAPI_GET_DateTime(int *year, int *month, int *day, int *hour, int *minute, int *second)
{
    // One clock reading feeds all six outputs, so they agree with each other even when a second or
    // a day turns over during the call.
    time_t now = time(nullptr);
    struct tm tm;
    // The fields are UTC, with no time zone applied. gmtime_r fills the local struct, so callers
    // on different threads do not share a buffer.
    gmtime_r(&now, &tm);
    // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. Any
    // output may be null.
    if (year != nullptr)
        *year = tm.tm_year + 1900;
    if (month != nullptr)
        *month = tm.tm_mon + 1;
    if (day != nullptr)
        *day = tm.tm_mday;
    if (hour != nullptr)
        *hour = tm.tm_hour;
    if (minute != nullptr)
        *minute = tm.tm_min;
    if (second != nullptr)
        *second = tm.tm_sec;
    return 0;
}

// Reverses the getter's conversion: year 2024 and month 3 become 124 and 2. The values are not
// range-checked here, and the result is the hardware clock's answer.
int UIAPI_SET_DateTime(int year, int month, int day, int hour, int minute, int second)
{
    // Zeroed because the weekday, the day of the year and the daylight-saving flag are not worked
    // out here; they stay 0 in what both clocks receive.
    struct tm tm = {};
    tm.tm_sec = second;
    tm.tm_min = minute;
    tm.tm_hour = hour;
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    tm.tm_year = year - 1900;
    // The system clock is set first and the hardware clock second, both from the same struct.
    sysconf_set_system_time(&tm);
    return rtc_set_value(&tm);
}

// Hands out a pointer to a static buffer that stays valid for the life of the program, so the
// caller must not free it.
int UIAPI_GET_VersionString(const char **out)
{
    static char version[64];
    static std::once_flag once;
    // The version is read on the first call, and call_once makes other threads wait until the
    // buffer is filled. A failed read is remembered too: the empty string stays and the read is
    // not tried again.
    std::call_once(once, [] {
        if (sysconf_get_version_string(version) < 0)
            version[0] = '\0';
    });
    if (out != nullptr)
        *out = version;
    return 0;
}

// Compares the live setup with its mirror byte by byte, any padding included. Code that brings the
// two into line should therefore copy the whole struct, or equal settings could still count as
// changed.
int UIAPI_IsSetupChanged(void)
{
    return memcmp(&stUsetup, &mirrorUsetup, sizeof(CFG_SETUP)) != 0 ? 1 : 0;
}

/*
 * system.sound.h - sound notifications, speaker and microphone volumes.
 *
 * Any thread posts a sound by its id on the bus (address 1600); one
 * notification thread keeps all 35 sounds in memory and plays each posted
 * sound through the media layer's audio output.
 */
#pragma once

/* Sound ids: 1600-1623 voice prompts (in the sound language's folder),
 * 1624-1634 effects. */
enum {
    SND_HI = 1600,
    SND_BECAREFOR_L = 1601,
    SND_BECAREFOR_R = 1602,
    SND_FCW_WATCH_OUT = 1603,
    SND_BNW_LOOK_AHEAD = 1604,
    SND_SYSTEM_DOWN = 1605,
    SND_INF_START = 1606,
    SND_EVENT_START = 1607,
    SND_GPS_ON = 1608,
    SND_SEE_SD = 1609,
    SND_FCW_RESTART = 1610,
    SND_FCW_STOP = 1611,
    SND_LDW_RESTART = 1612,
    SND_LDW_STOP = 1613,
    SND_BNW_RESTART = 1614,
    SND_BNW_STOP = 1615,
    SND_SETTINGS_SAVED = 1616,
    SND_PARKING_MODE = 1617,
    SND_NEED_SD_FORMAT = 1618,
    SND_FORMAT_START = 1619,
    SND_FORMAT_END = 1620,
    SND_BB_EXIT = 1621,
    SND_RECORD_STOP = 1622,
    SND_PARKING_MODE_CONFIRM = 1623,
    SND_EFFECT_BUTTON = 1624,
    SND_EFFECT_EVENT = 1625,
    SND_EFFECT_FCDA = 1626,
    SND_EFFECT_HMW = 1627,
    SND_EFFECT_FCW = 1628,
    SND_EFFECT_LDW = 1629,
    SND_EFFECT_PD = 1630,
    SND_EFFECT_VB = 1631,
    SND_EFFECT_UFCW2 = 1632,
    SND_EFFECT_ERROR = 1633,
    SND_EFFECT_INSTALL_MODE = 1634,
};
#define SND_FIRST SND_HI
#define SND_COUNT 35
#define SND_FIRST_EFFECT SND_EFFECT_BUTTON

/* NotifyPost mode that first drops every sound still waiting. */
#define NOTIFY_FLUSH 2

#define PCM_ROOT "/mnt/nand1/torvan"
#define PCM_EFFECT_FOLDER "pcm/effect"

/* The sound files, in id order. */
extern const char *const pcm_file[SND_COUNT];

/* Posts sound id (nothing while the thread is not there or the sound volume
 * is 0); mode NOTIFY_FLUSH replaces everything still waiting. 0. */
int NotifyPost(int id, int mode);
/* Starts the notification thread and returns once it has loaded the sounds;
 * the thread's create result (0 started). */
int init_notify(void);
/* Stops the thread (it ends after its next message); 1, 0 without one. */
int deinit_notify(void);
/* Loads the 35 sounds for a language code (its tens digit picks the voice
 * folder); 1 all loaded, 0 when some are missing (those stay silent). */
int read_audio_notify_data(int language_code);

/* Volumes: indexes 0-15 through the volume tables into percent. */
int speaker_volume_control(int index);
int speaker_volume_up(void);
int speaker_volume_down(void);
int speaker_onoff_control(int on);
int speaker_out_set(int on);
int speaker_out_toggle(void);
int mic_volume_control(int index);
int mic_mute_control(int on);
int voice_record_set(int on);
int voice_record_toggle(void);
int audio_output_open(void);
int audio_input_open(void);

/* Warning switches: a restart or stop prompt, then the ADAS frame feed
 * follows the setup. */
int fcw_alarm_onoff(int on);
int ldw_alarm_onoff(int on);
int bnw_alarm_onoff(int on);

/* Sound shortcuts, each posting one id with NOTIFY_FLUSH. */
int notify_effect_button(void);
int notify_effect_install_mode(void);
int notify_effect_fcw(void);
int notify_effect_ufcw2(void);
int notify_effect_hmw(void);
int notify_effect_vb(void);
int notify_effect_ldw(void);
int notify_effect_pd(void);
int notify_effect_fcda(void);
int notify_gps_on(void);
int notify_becarefor_L(void);
int notify_becarefor_R(void);
int notify_fcw_watch_out(void);
int notify_bnw_look_ahead(void);
int notify_settings_saved(void);
int notify_parking_confirm(void);

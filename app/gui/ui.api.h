/*
 * ui.api.h - the GUI's side of torvan: its start-up, the notifications by
 * which the application's threads post GUI messages, and the requests by
 * which the screens reach the application.
 *
 * The application never touches GUI objects: its threads call the
 * UIAPI_INMsgSys_ notifications (ui.msg.cpp), which post GUI messages that
 * the GUI thread hands to the screen on display. Screens reach recording,
 * playback, storage, sounds and settings only through the requests
 * (ui.api.cpp). Start-up, the frame buffer and the language-pack update are
 * gui.manager.cpp.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "xobj.h"

/* ------------------------------------------------------------------------ */
/* GUI message ids                                                           */
/* ------------------------------------------------------------------------ */

enum {
    MSG_SYS_POWERACC = 0,
    MSG_SYS_RECMODE_CHANGED = 2,
    MSG_SYS_SDCARD_DETECT = 3,
    MSG_SYS_JPEG_CAPTURE = 5,
    MSG_SYS_MSG6 = 6,
    MSG_SYS_CLOCK_TICK = 7,
    MSG_SYS_TOUCHSCREEN_PUSH = 8,
    MSG_SYS_BUTTON_PUSH = 9,
    MSG_SYS_DC_VOLTAGE_CHANGED = 10,
    MSG_SYS_AUTOPARKING_DETECT = 14,
    MSG_SYS_RECMODE_SET = 15,
    MSG_SYS_TEMPERATURE_POWEROFF = 16,
    MSG_SYS_SPEAKER_CHANGED = 18,
    MSG_SYS_MSG19 = 19,
    MSG_SYS_WIFI_CHANGED = 20,
    MSG_SYS_SECECTVIEW_LIVE = 21,
    MSG_SYS_FIRMWARE_UPDATE = 22,
    MSG_SYS_MSG23 = 23,
    MSG_SYS_ADAS_STOPNGO = 26,
    MSG_SYS_ADAS_STATUS = 4096,
    MSG_SYS_ADAS_BOX = 4097,
    MSG_SYS_ADAS_TEXT = 4098,
    MSG_SYS_ADAS_LINES = 4099,
    MSG_SYS_ADAS_RESULT = 4100,
    MSG_SYS_FORMAT_DONE = 4101,
    MSG_SYS_ADAS_VANISH = 4103,
    MSG_SYS_SDCARD_EJECT = 4104,
    MSG_SYS_GOTO_FORMAT = 4105,
    MSG_SYS_PLAY_CLOSE = 4106,
    MSG_SYS_ADAS_ENGINE = 4107, /* the driver-assistance engine takes frames (1) or is out (0) */
};

/* Event-log codes that no GUI message carries. */
enum { IO_TOUCH_DOWN = 100, IO_TOUCH_UP = 101, MSG_SYS_DRAW_MAIN = 102, MSG_SYS_DRAW_MENU = 103 };

/* Sizes of the driver-assistance records behind messages 4097 to 4100. */
#define UI_ADAS_BOX_SIZE 16    /* four int32: x1, y1, x2, y2 */
#define UI_ADAS_TEXT_SIZE 12   /* three int32: x, y, value */
#define UI_ADAS_LINES_SIZE 142 /* 71 int16: the engine's debug record */
#define UI_ADAS_RESULT_SIZE 16 /* the first 16 bytes of its total information */

/* ------------------------------------------------------------------------ */
/* Start-up and frame buffer (gui.manager.cpp)                              */
/* ------------------------------------------------------------------------ */

/* Starts the GUI thread and waits, checking every 3 s, until the GUI is
 * ready, then 1 s more. The wait is bounded: with no frame buffer or a
 * panel not yet calibrated, start-up goes on after gui_start_wait_ms()
 * and the GUI comes up on its own once it can. */
int gui_start(void);
int gui_start_wait_ms(void);
void gui_set_start_wait_ms(int ms); /* tests and the launcher's short runs */
void *ThreadProcUIMain(void *arg);
void *gui_open_fb(const char *path, int *width, int *height);
void *gui_get_fb_addr(void);
int gui_fb_is_mapped(void);
int UIApp_ThreadMain(int width, int height, void *fb);
int UIApp_main(void);
int CheckAndSetNBF(void);
int Draw_NowLoading(void);
int OnSelectMenu_SysMsg(int hObj, const XOBJ_MSG *msg);
int Draw_FirmwareUpdate(void);
int Firmup_Progress_Tick(int hObj, void *arg);
int gui_language_pack_update(int flag);
int set_ui_start_flag(int flag);
int get_ui_start_flag(void);

/* The candidate image packages, in the order they are tried. */
extern const char *const nbffilelist[5];

/* Resource names every screen passes to the toolkit. */
char *get_nbf_image_name(void);
char *get_nbf_font16_name(void);
char *get_nbf_font18_name(void);
char *get_nbf_font24_name(void);
char *get_nbf_font28_name(void);
int set_nbf_image_name(const char *name);
int set_nbf_font16_name(const char *name);
int set_nbf_font18_name(const char *name);
int set_nbf_font24_name(const char *name);
int set_nbf_font28_name(const char *name);

/* ------------------------------------------------------------------------ */
/* Notifications: application events become GUI messages (ui.msg.cpp)      */
/* ------------------------------------------------------------------------ */

int UIAPI_INMsgSys_RecordModeChanged(int mode);
int UIAPI_INMsgSys_SDCardDetect(int present);
int UIAPI_IMG_DRAW_LiveScreen(void);
int UIAPI_IMG_DRAW_FirmwareUpdate(void);
int UIAPI_INMsgSys_GpsStatus(int status);
int UIAPI_INMsgSys_ClockTick(int value);
int UIAPI_INMsgSys_ButtonPush(int pressed, int key);
int UIAPI_INMsgSys_SpeakerStatus(int value);
int UIAPI_INMsgSys_FormatDone(int result);
int UIAPI_INMsgSys_SDCardEject(int value);
int UIAPI_INMsgSys_EnterParkingMode(int value);
int UIAPI_INMsgSys_Goto_FormatMode(int value);
int UIAPI_INMsgSys_PlayClose(int value);
int UIAPI_INMsgSys_AdasStatus(int state, int value);
/* The driver-assistance engine takes frames again (1) or is out (0): the
 * live view shows the assistance switches off while it is out. */
int UIAPI_INMsgSys_AdasEngine(int running);
int UIAPI_INMsgSys_AdasVanish(int x, int y);
/* The driver-assistance records travel by value: the notification copies
 * the record (of the size above) and the message carries its number. */
int UIAPI_INMsgSys_AdasLines(int side, const void *record);
int UIAPI_INMsgSys_AdasResult(int side, const void *record);
int UIAPI_INMsgSys_AdasBox(int side, const void *record);
int UIAPI_INMsgSys_AdasText(int side, const void *record);
/* The GUI thread's copy of the record a message 4097 to 4100 names;
 * 0, or -1 when more newer records of its kind have arrived than the GUI
 * keeps (the message is then too old to draw). */
int UIAPI_GetAdasRecord(const XOBJ_MSG *msg, void *out, size_t len);
int UIAPI_INMsgSys_RecordModeSet(int mode);
int UIAPI_INMsgSys_JpegCapture(int status);
int UIAPI_INMsgSys_TemperaturePowerOff(int value);
int UIAPI_INMsgSys_WifiStatus(int value);
int UIAPI_INMsgSys_AdasStopNGo(int value);
int UIAPI_INMsgSys_DcVoltageChanged(int value);
int UIAPI_INMsgSys_Msg6(int value);
int UIAPI_INMsgSys_Msg19(int value);
int UIAPI_INMsgSys_Msg23(int value);

int ThreadUiTimer_Start(void);
void *ThreadUiTimer(void *arg);
int ThreadUiTimer_IsRunning(void);
int UIAPI_GET_UiState(void);
int Draw_PowerOffLogo(void);
int UIApp_EvtMsgLog(int code, int x, int y);

/* ------------------------------------------------------------------------ */
/* Requests: screens reach the application (ui.api.cpp)                     */
/* ------------------------------------------------------------------------ */

/* recording, display and camera */
void UIAPI_SET_StartRecord(int user);
int UIAPI_SET_StopRecord(int user);
int UIAPI_GET_RecordMode(int *mode);
int UIAPI_SET_DisplayChannel(int channel, int pip);
int UIAPI_SET_LayerZoom(int layer, int x, int y, int w, int h);
int UIAPI_SET_AllLayerReset(int handle);
int UIAPI_GET_Resolution(int channel, int *width, int *height);
int SYSCONF_SET_RecordQuality(int quality);
int SYSCONF_GET_RecordQuality(void);
int SYSCONF_GET_RecordAudio(void);
int UIAPI_SET_VoiceRecordToggle(void);
int JPEG_Snapshot_Capture(int capture);
int UIAPI_SET_MotionSense(int level);
int UIAPI_GET_MotionSense(void);
int UIAPI_GET_RearCamDetected(void);

/* playback */
int FileList_Set_PlaybackChannel(int channel, int pip);
void FileList_StopPlay(int ignored);
int FileList_PausePlay(int value);
int FileList_ResumePlay(int value);
int FileList_GetDuration(int *out);
int FileList_GetPosition(int *out);
int UIAPI_SET_ProgressTouch(int position);
/* 1 while a file plays (the player screen keeps the flag). */
int FileList_IsPlaying(void);

/* storage */
int UIAPI_SET_Format(int ignored);
int UIAPI_GET_DiskSpace(uint64_t *free_kb, uint64_t *total_kb);
void UIAPI_SET_NeedFormat(int flag);
int UIAPI_GET_NeedFormat(void);

/* sound and volumes */
int UIAPI_SET_MicMute(int on);
int UIAPI_SET_MicVolume(int index);
int SYSCONF_GET_AudioVol(void);
int UIAPI_SET_SpeakerVolume(int index);
int SYSCONF_GET_SpeakerVol(void);
int UIAPI_SET_SpeakerOutToggle(void);
int UIAPI_GET_SpeakerOn(void);
int UIAPI_SET_SpeakerOnOff(int on);
int UIAPI_SET_ReloadNotifySound(int ignored);
int UIAPI_GET_LanguageCode(void);
int UIAPI_SND_EffectButton(void);
int UIAPI_SND_EffectHmw(void);
int UIAPI_SND_EffectFcw(void);
int UIAPI_SND_EffectInstallMode(void);
int UIAPI_SND_EffectUfcw2(void);
int UIAPI_SND_EffectLdw(void);
int UIAPI_SND_EffectPd(void);
int UIAPI_SND_EffectFcda(void);
int UIAPI_SND_EffectVb(void);
int UIAPI_SND_GpsOn(void);
int UIAPI_SND_BecareforL(void);
int UIAPI_SND_BecareforR(void);
int UIAPI_SND_BnwLookAhead(void);
int UIAPI_SND_FcwWatchOut(void);
int UIAPI_SND_SettingsSaved(void);

/* LCD, video output and options */
void UIAPI_SET_Backlight(int on);
int UIAPI_SET_LcdBrightness(int level);
int UIAPI_GET_LcdBrightness(void);
int UIAPI_SET_LcdMode(int mode);
int UIAPI_GET_LcdMode(void);
int UIAPI_SET_LcdLevel(int level);
int UIAPI_GET_LcdLevel(int *out);
int SYSCONF_GET_LcdLevel(void);
int UIAPI_SET_AuxLevel(int level);
int UIAPI_GET_AuxLevel(void);
int UIAPI_SET_Pal(int flag);
int UIAPI_GET_Pal(void);
int UIAPI_SET_VideoOut(int mode);
int UIAPI_GET_VideoOut(void);
int UIAPI_SET_OptionFlag0(int flag);
int UIAPI_GET_OptionFlag0(void);

/* vehicle, driver assistance and installation */
int UIAPI_SET_FcwAlarm(int on);
int UIAPI_SET_LdwAlarm(int on);
int UIAPI_SET_BnwAlarm(int on);
int UIAPI_SET_AlarmHook(int value);
int UIAPI_SET_ADASStatus(const int *status);
int UIAPI_GET_ADASStatus(int *out);
int UIAPI_GET_GsensorXYZ(int *x, int *y, int *z, int samples);
int UIAPI_SET_GsensorSense(int level);
int UIAPI_GET_GsensorSense(void);
int UIAPI_GET_McuFwVersion(void);
int UIAPI_GET_McuBplusVolt(void);
int UIAPI_GET_McuIgVolt(void);
int UIAPI_GET_McuTemperature(void);
int UIAPI_GET_McuTurnLeft(void);
int UIAPI_GET_McuTurnRight(void);
int UIAPI_GET_McuBrake(void);
int UIAPI_GET_McuSpeedPulse(void);
int UIAPI_GET_GpsStatus(void);
int UIAPI_GET_InstallMode(void);
void UIAPI_SET_InstallMode(int on);
int UIAPI_GET_EnableParking(void);
int UIAPI_SET_Acc_detection(void);

/* system */
int RebootSystem(int value);
int UIAPI_GET_DateTime(int *year, int *month, int *day, int *hour, int *minute, int *second);
int UIAPI_SET_DateTime(int year, int month, int day, int hour, int minute, int second);
int UIAPI_GET_VersionString(const char **out);
int UIAPI_IsSetupChanged(void);

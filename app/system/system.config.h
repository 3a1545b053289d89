/*
 * system.config.h - the system configuration record (config.dat).
 *
 * One fixed-layout record of recorder settings per process: per-camera
 * colour, motion and recording settings, the recording manager's switches,
 * the G-sensor event settings, the system settings and the LCD and audio
 * bytes. It is filled with defaults at every start and written as
 * "config.dat" (to /mnt/config and /mnt/mmc) whenever a setter changes it;
 * nothing reads the file back.
 *
 * The record is all bytes (the 16- and 32-bit fields are byte arrays read
 * and written little-endian), so its layout is the file's on any host.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#define SYSCONF_SIGNATURE "LMX_FHDHD"
#define SYSCONF_SIGNATURE_LEN 9
#define SYSCONF_CAMERA_BLOCKS 5
#define SYSCONF_TABLES 5
#define SYSCONF_TABLE_SIZE 168
#define SYSCONF_FILE_NAME "config.dat"

/* Recording settings of one camera, normal or parking. */
typedef struct tagSYSCONF_RECORD {
    uint8_t nFPS;
    uint8_t nQuality;
    uint8_t bAudio;
    uint8_t reserved;
    uint8_t nSchedule;
    uint8_t nResol;
} SYSCONF_RECORD;

typedef struct tagSYSCONF_COLOR {
    uint8_t nContrast;
    uint8_t nBright;
    uint8_t nHue;
    uint8_t nSaturation;
    uint8_t bSharpness;
} SYSCONF_COLOR;

typedef struct tagSYSCONF_SENSITIVITY {
    uint8_t nSensitivity;
    uint8_t nSpatial;
    uint8_t nBlackLevel;
    uint8_t nWhiteLevel;
} SYSCONF_SENSITIVITY;

typedef struct tagSYSCONF_MOTION {
    uint8_t bEnable;
    SYSCONF_SENSITIVITY Sensitivity;
    uint8_t area[288];
    uint8_t reserved[4];
    uint8_t nPostEventRecTime;
    uint8_t nBuzzerTime;
} SYSCONF_MOTION;

/* One camera block, 328 bytes. */
typedef struct tagSYSCONF_CAMERA {
    uint8_t channel;
    char Title[9];
    SYSCONF_COLOR Color;
    SYSCONF_MOTION Motion;
    uint8_t byte314;
    uint8_t byte315;
    SYSCONF_RECORD Record;
    SYSCONF_RECORD Parking;
} SYSCONF_CAMERA;

typedef struct tagSYSCONF_TIMEINFO {
    uint8_t nTimeFormat;
    uint8_t nTimezone;
    uint8_t nDst;
} SYSCONF_TIMEINFO;

typedef struct tagSYSCONF_SYSTEM {
    uint8_t bPAL;
    uint8_t nVideoOut;
    char Password[9];
    uint8_t nLanguage;
    uint8_t nLogSet[4];    /* 32-bit, little-endian */
    uint8_t nOverspeed[2]; /* 16-bit, little-endian */
    uint8_t nSpeedometer;
    uint8_t bDirIndicator;
    uint8_t bReverseGear;
    uint8_t reserved[18];
    SYSCONF_TIMEINFO timeinfo;
} SYSCONF_SYSTEM;

typedef struct tagSYSCONF_SENSOR {
    uint8_t reserved[2];
    uint8_t nSenseGsensor;
    uint8_t bGSensorEvent;
    uint8_t nPostEventRecTime;
    uint8_t nBuzzerTime;
} SYSCONF_SENSOR;

typedef struct tagSYSCONF_RECMAN {
    uint8_t SystemMode;
    uint8_t ReocrdMode;
    uint8_t AutoParkingMode;
    uint8_t bOverWrite;
    uint8_t bAuto;
    uint8_t bSubStream;
    uint8_t bPreEventRec;
    uint8_t bAVI;
} SYSCONF_RECMAN;

/* The whole record, 2812 bytes; config.dat is this record as it is. */
typedef struct tagSystemConfig {
    char signature[SYSCONF_SIGNATURE_LEN]; /* no NUL */
    uint8_t reserved9[23];
    uint8_t version_major;
    uint8_t version_minor1;
    uint8_t version_minor2;
    uint8_t reserved35[28];
    uint8_t marker[4]; /* 0xFF x 4 */
    uint8_t reserved67;
    uint8_t lcd;   /* low nibble brightness 0-2, high nibble LCD mode 0-5 */
    uint8_t lcd2;  /* low nibble LCD level 0-15, high nibble auxiliary level 0-7 */
    uint8_t audio; /* high nibble speaker output on/off */
    uint8_t mic_vol;
    uint8_t speaker_vol;
    uint8_t reserved73[2];
    uint8_t option[2]; /* 16-bit; bit 0 is flag 0 */
    uint8_t reserved77[2];
    uint8_t word79[2];
    uint8_t byte81;
    uint8_t byte82;
    SYSCONF_SYSTEM System;
    SYSCONF_CAMERA Camera[SYSCONF_CAMERA_BLOCKS];
    SYSCONF_SENSOR Sensor;
    uint8_t table[SYSCONF_TABLES][SYSCONF_TABLE_SIZE];
    SYSCONF_RECMAN RecMan;
    uint8_t reserved2619[166];
    uint8_t tail[16];
    uint8_t byte2801[11];
} SystemConfig;

#define SYSCONF_SIZE 2812

#ifdef __cplusplus
static_assert(sizeof(SYSCONF_CAMERA) == 328);
static_assert(offsetof(SYSCONF_CAMERA, Color) == 10);
static_assert(offsetof(SYSCONF_CAMERA, Motion) == 15);
static_assert(offsetof(SYSCONF_CAMERA, Motion.area) == 20);
static_assert(offsetof(SYSCONF_CAMERA, Motion.nPostEventRecTime) == 312);
static_assert(offsetof(SYSCONF_CAMERA, byte314) == 314);
static_assert(offsetof(SYSCONF_CAMERA, Record) == 316);
static_assert(offsetof(SYSCONF_CAMERA, Record.nSchedule) == 320);
static_assert(offsetof(SYSCONF_CAMERA, Parking) == 322);
static_assert(offsetof(SystemConfig, version_major) == 32);
static_assert(offsetof(SystemConfig, marker) == 63);
static_assert(offsetof(SystemConfig, lcd) == 68);
static_assert(offsetof(SystemConfig, speaker_vol) == 72);
static_assert(offsetof(SystemConfig, option) == 75);
static_assert(offsetof(SystemConfig, word79) == 79);
static_assert(offsetof(SystemConfig, byte81) == 81);
static_assert(offsetof(SystemConfig, System) == 83);
static_assert(offsetof(SystemConfig, System.nLanguage) == 94);
static_assert(offsetof(SystemConfig, System.nLogSet) == 95);
static_assert(offsetof(SystemConfig, System.nOverspeed) == 99);
static_assert(offsetof(SystemConfig, System.bReverseGear) == 103);
static_assert(offsetof(SystemConfig, System.timeinfo) == 122);
static_assert(offsetof(SystemConfig, Camera) == 125);
static_assert(offsetof(SystemConfig, Sensor) == 1765);
static_assert(offsetof(SystemConfig, Sensor.nSenseGsensor) == 1767);
static_assert(offsetof(SystemConfig, table) == 1771);
static_assert(offsetof(SystemConfig, RecMan) == 2611);
static_assert(offsetof(SystemConfig, RecMan.bAVI) == 2618);
static_assert(offsetof(SystemConfig, tail) == 2785);
static_assert(offsetof(SystemConfig, byte2801) == 2801);
static_assert(sizeof(SystemConfig) == SYSCONF_SIZE);
#endif

/* ---- the record and its file ------------------------------------------------ */

/* Fills the record with the defaults; -1 for a null record, else 0. */
int SystemConfigDefault(SystemConfig *cfg, int pal, int parking_resol);
/* Clears the process's record and fills the defaults (0, 2); 1. */
int SystemConfigInit(void);
/* Writes the 2812 bytes to "<folder>/config.dat" (null folder:
 * /mnt/config) and syncs; 0, or -1 when it cannot be opened or written. */
int SystemConfigWrite(const SystemConfig *cfg, const char *folder);
/* The process's record to /mnt/config and then /mnt/mmc; 0, or -1 when
 * either copy could not be written. */
int SystemConfigSave(void);
/* Replaces the process's record by a copy of the given one (null: no
 * change); 0. */
int SystemConfigLoad(const SystemConfig *cfg);
/* A fresh default record written to /mnt/config/config.dat; the process's
 * record stays as it is. The write's result. */
int SystemConfigWriteDefaults(int pal, int parking_resol);
/* Prints the record on standard output; -1 for a null record, else 0. */
int SystemConfigPrint(const SystemConfig *cfg);
/* The process's record (for reading). */
const SystemConfig *SystemConfigGet(void);

/* ---- accessors in use ------------------------------------------------------- */
/* A channel above the camera count + 2 is out of range: getters answer 0,
 * setters do nothing (unless said otherwise). */

int sysconf_get_record_quality(int ch);
int sysconf_set_record_quality(int ch, int quality); /* saves even out of range */
int sysconf_get_record_audio(int ch);
int sysconf_set_record_audio(int ch, int on); /* no save */
int sysconf_get_lcd_brightness(void);
int sysconf_set_lcd_brightness(int level); /* 0-2, else -1 */
int sysconf_get_lcd_mode(void);
int sysconf_set_lcd_mode(int mode); /* 0-5, else -1 */
int sysconf_get_lcd_level(void);
int sysconf_set_lcd_level(int level); /* 0-15, else -1 */
int sysconf_get_aux_level(void);
int sysconf_set_aux_level(int level); /* 0-7, else -1 */
int sysconf_get_speaker_out(void);
int sysconf_set_speaker_out(int ch, int on); /* no save */
int sysconf_get_audio_vol(void);             /* microphone volume index */
int sysconf_get_speaker_vol(void);
int sysconf_get_substream(void);
int sysconf_get_avi(void);
int sysconf_get_gsensor_event(void);
int sysconf_get_gsensor_sense(void);
int sysconf_get_gsensor_post_rec_time(void);
int sysconf_get_pal(void);
int sysconf_set_pal(int pal);
int sysconf_get_video_out(void);
int sysconf_set_video_out(int mode);
int sysconf_get_language(void);
int sysconf_get_flag0(void);
int sysconf_set_flag0(int set);
int sysconf_set_system_time(const struct tm *tm);
int sysconf_get_version_string(char *buf);
int sysconf_get_nTimeFormat(void);

/* ---- one accessor per further field ----------------------------------------- */

SYSCONF_CAMERA *sysconf_get_camera(int ch);
char *sysconf_get_title(int ch);
SYSCONF_COLOR *sysconf_get_color(int ch);
SYSCONF_MOTION *sysconf_get_motion(int ch);
SYSCONF_SENSITIVITY *sysconf_get_motion_sensitivity(int ch);
uint8_t *sysconf_get_motion_area(int ch);
int sysconf_get_motion_enable(int ch);
int sysconf_get_motion_enable_nocheck(int ch);
int sysconf_get_motion_sensitivity_value(int ch);
int sysconf_set_motion_sensitivity_value(int ch, int value); /* saves */
int sysconf_get_motion_post_rec_time(int ch);
int sysconf_get_motion_buzzer_time(int ch);
int sysconf_get_camera_byte314(int ch);
int sysconf_get_camera_byte315(int ch);
int sysconf_get_camera_byte315_nocheck(int ch);
int sysconf_set_camera_byte315(int ch, int value); /* no save; camera count + 2 */
int sysconf_get_record_fps(int ch);
int sysconf_set_record_fps(int ch, int fps); /* no save */
int sysconf_get_record_schedule(int ch);
int sysconf_get_parking_record_fps(int ch);
int sysconf_get_record_resol(int ch); /* 255 out of range */
int sysconf_get_record_mode(int ch);  /* RecMan.ReocrdMode high nibble; 255 out of range */
int sysconf_get_record_mode_camera(int ch); /* only below the camera count */
int sysconf_get_auto_parking_mode(int ch);
int sysconf_get_overwrite(void);
int sysconf_get_bOverWrite(void);
int sysconf_get_auto(void);
int sysconf_get_pre_event_rec(void);
uint8_t *sysconf_get_table(int index); /* 0-4, else null */
SYSCONF_SENSOR *sysconf_get_sensor(void);
int sysconf_get_gsensor_buzzer_time(void);
int sysconf_set_gsensor_sense(int sense); /* no save */
char *sysconf_get_password(void);
int sysconf_clear_password(void); /* no save */
int sysconf_set_pal_nosave(int pal);
uint32_t sysconf_get_log_set(void);
int sysconf_get_overspeed(void);
int sysconf_get_speedometer(void);
int sysconf_get_dir_indicator(void);
int sysconf_get_reverse_gear(void);
int sysconf_set_language(int language); /* saves */
int sysconf_get_word79(void);           /* its low byte */
int sysconf_set_word79(int value);      /* saves */
int sysconf_get_byte81(void);
int sysconf_set_byte81(int value); /* byte 82 := 0, saves */
SYSCONF_TIMEINFO *sysconf_get_timeinfo(void);
int sysconf_get_nTimezone(void);
int sysconf_set_audio_vol(int ch, int vol);   /* no save */
int sysconf_set_speaker_vol(int ch, int vol); /* saves */
int sysconf_get_audio_low(void);
uint8_t *sysconf_get_tail(void);
int sysconf_get_byte2801(void);
int sysconf_set_byte2801(int ch, int value); /* saves */
int sysconf_get_byte2802(void);
int sysconf_set_byte2802(int ch, int value); /* saves */
int sysconf_set_byte2803(int ch, int value); /* saves */
int sysconf_get_tail_byte(int offset);       /* 2804 to 2811; -1 outside */

/* ---- constants and checks --------------------------------------------------- */

int sysconf_get_version_major(void); /* 1 */
int sysconf_get_version_minor(void); /* 6 */
int sysconf_get_version_rev(void);   /* 7 */
int sysconf_get_const0(void);
int sysconf_get_const1(void);
int sysconf_get_const3(void);
int sysconf_get_zero(void);
time_t sysconf_get_current_time(void);
/* 1 when no channel below the camera count has Record.bAudio other than
 * 255, else 0. */
int sysconf_check_no_audio(void);

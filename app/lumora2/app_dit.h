/*
 * app_dit.h - the driving log: daily GPS track files on the card, the ring
 * of recent driver-assistance results behind the 10-second driving-tendency
 * counts, the ADAS text record stored with the video, and the clock set from
 * GPS or PC time.
 */
#pragma once

#include <glib.h>
#include <stdint.h>

#define DIT_GPS_DIR "/mnt/mmc/DIT/GPS"
#define DIT_NAME_LEN 128
#define DIT_MAX_FILES 59 /* kept before a new day's file is added */

/* One file of the driving-log folder. */
typedef struct tagDIT_FILE_ENTRY {
    uint32_t size;
    char name[DIT_NAME_LEN]; /* "YYYYMMDD.dit", zero-terminated */
} DIT_FILE_ENTRY;

/* The folder's files, newest first once sorted, and their number (low 8
 * bits; the list's own length is what bounds the folder). */
extern GList *ditFileList;
extern uint8_t currentFileCount;

/* The 154-byte ADAS text record of the recording's text stream (type 68). */
#define ADAS_TEXTINFO_TRACK_SIZE 154
#define ADAS_TEXTINFO_TRACK_TYPE 68
#define DIT_RESULT_RECORD_SIZE 16 /* the part of a total-information result read here */
#define DRV_TENDENCY_WORDS 8

/* Lists /mnt/mmc/DIT/GPS into ditFileList, newest first. */
void DitInit(void);
/* Frees the list. */
void DitListFree(void);
/* Appends one line to the day's file (local time given by the caller) and
 * publishes its path; 1 written, 0 not (system closing, parking, a file
 * that cannot be opened, an old file that cannot be removed). */
int DitWrite(int hour, int minute, int second, int year, int month, int day, double latitude,
             double longitude, int speed, int course);
/* Sets the system clock and the RTC to the given wall time plus tz_hours;
 * year counts from 2000. The RTC write's result. */
int SetTime(int year, int month, int day, int hour, int minute, int second, int tz_hours);

/* The result handler's entry: the first 16 bytes of a total-information
 * result. speed null: the shared uInVss. 1. */
int update_drvTendency(const uint8_t *result, const int *speed);
/* Adds the current ring entry into eight counters (the GPS task's 10 s
 * accumulator). */
void accumulate_drvTendency(int32_t *counters);
/* Keeps the result fields of the text record. 0. */
int update_adas_textinfo(const uint8_t *result);
/* The 154-byte text record into out; 154, or 0 without the main segment. */
int update_adas_textinfo_track(uint8_t *out);

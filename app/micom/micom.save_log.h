/*
 * micom.save_log.h - the parking recording time kept on the card across
 * reboots (/mnt/mmc/rec/rectime) and the rotating power log (/mnt/mmc/log).
 */
#pragma once

#define PARKING_RECTIME_FILE "/mnt/mmc/rec/rectime"
#define POWER_LOG_DIR "/mnt/mmc/log"
#define POWER_LOG_FILE_LIMIT 5000 /* bytes before a new file is started */
#define POWER_LOG_FILES 5

/* Writes the minutes (replacing the file whole); 1, or -1 without a card or
 * when the file cannot be written. */
int save_parking_rectime(int minutes);
/* The minutes in the file (60 when it holds no number); -1 without a card
 * or file. */
int load_parking_rectime(void);
/* The power log: a banner line; 1, or -1 without a card. */
int mcu_log_open(void);
/* Appends text (UTC time prefix) to the newest file of the board folder
 * dir, starting a new file when it is empty or past 5,000 bytes (at most 5
 * files are kept). */
void mcu_log_write(const char *text, int length, const char *dir);

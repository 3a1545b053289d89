/*
 * record.write_avi1.h - the recording file writers.
 *
 * The normal writer turns the records of the normal pop session into
 * continuous AVI files of about 30 s, rolling over by itself; the event
 * writer writes the event session's records into one file per event, opened
 * and closed by the record manager. Both put the front and the rear camera
 * into one file, with the audio, the 72-byte frame stream header of every
 * front frame (a "USER" chunk) and its G-sensor or GPS record (an "ADAS"
 * chunk). A closed file goes to the file manager, which renames it from
 * .tmp to .avi and lists it.
 *
 * A frame record is the 72-byte frame stream header followed by the video
 * data (v_length bytes) and the audio data (a_length bytes).
 */
#pragma once

#include "dvr_fileman.h"
#include "kxavi.h"

#include <pthread.h>
#include <stdint.h>

#define WRITE_AVI_NORMAL_SIZE_LIMIT 0x4400000ULL
#define WRITE_AVI_NORMAL_TIME_LIMIT 30 /* seconds */
#define WRITE_AVI_FOLDER_MAX 64
#define WRITE_AVI_CHANNELS 2

/* Recording types (folder kinds). */
enum {
    RECORD_TYPE_NORMAL = 0,
    RECORD_TYPE_EVENT = 1,
    RECORD_TYPE_PARKING = 2,
    RECORD_TYPE_MANUAL = 4,
};

/* What the writers read of a frame stream header. */
typedef struct tagRECORD_FRAME {
    uint32_t startcode;
    int channel;       /* v_ch_id_l */
    uint32_t fshlength;
    uint32_t time;     /* seconds */
    uint32_t msec;
    uint32_t v_length;
    uint32_t a_length;
    int codec_type;    /* 1 = H.264 */
    int vop_type;      /* 1 = key frame */
    uint16_t text_index;
} RECORD_FRAME;

/* Per camera channel of the file being written. */
typedef struct tagWRITE_AVI_CH {
    int started;          /* its first key frame is in this file */
    uint64_t bytes;       /* bytes written (channel 0) */
    int64_t first_sec;    /* first record time */
    int64_t first_usec;
    int64_t first_ms;     /* first and last frame time */
    int64_t last_ms;
    AVI_HANDLE *fp;       /* only channel 0's: both channels go into one file */
    char compressor[8];
    double fps;
    int width;
    int height;
} WRITE_AVI_CH;

typedef struct tagWRITE_AVI {
    pthread_mutex_t mutex; /* serialises open, write and close */
    int open;              /* files are open */
    uint64_t size_limit;
    int time_limit;
    char folder[WRITE_AVI_FOLDER_MAX];
    char path[FILEMAN_NAME_BUF];
    WRITE_AVI_CH ch[WRITE_AVI_CHANNELS];
} WRITE_AVI;

/* Reads the fields the writers use from a 72-byte frame stream header. */
void record_frame_parse(const uint8_t *header, RECORD_FRAME *f);

/* ---- normal writer ---------------------------------------------------------- */

int write_avi1_init(void);
int write_avi1_msg_open(void);
int write_avi1_msg_close(void);
/* 0, or -4 video, -5 header chunk, -6 close at roll-over, -7 re-open,
 * -8 header update, -9 audio failed. */
int write_avi1_data(void *header, void *record);
int open_avi1_files(void);
int open_avi1_param_setting(int channel);
int open_avi1_file(int channel);
int close_avi1_file(int channel, char *path);
int write_avi1_get_file(void);
/* The normal writer's context (tests, diagnostics). */
WRITE_AVI *write_avi1_context(void);

/* ---- event writer ----------------------------------------------------------- */

int write_avi1_event_init(void);
int write_avi1_event_set_path(int type);
int write_avi1_event_msg_open(void);
int write_avi1_event_msg_close(void);
/* 1 after a record with video (or neither video nor audio), 0 when dropped
 * and after an audio-only record; a failed write as write_avi1_data: -4
 * video, -5 header chunk, -8 header update, -9 audio. */
int write_avi1_event_data(void *header, void *record);
int open_avi1_event_file(int channel);
int close_avi1_event_file(int channel, char *path);
int write_avi1_event_get_file(void);
WRITE_AVI *write_avi1_event_context(void);

/* ---- helpers of both -------------------------------------------------------- */

/* Takes a channel's compressor ("H264"), frame rate and size from the media
 * layer's parameters of that channel. */
void write_avi1_set_channel(WRITE_AVI *w, int channel);
/* A channel in a new file: not started, nothing written, no times. */
void write_avi1_clear_channel(WRITE_AVI_CH *c);
/* Writes a record's audio part. 0, or -9. */
int write_avi1_audio(WRITE_AVI *w, const RECORD_FRAME *f, const uint8_t *payload);
/* Writes a record's video into its channel's stream and notes its time as
 * the channel's last (and first, when unset): a front frame with its header
 * chunk and text record; a rear frame unless the rear camera came after the
 * file was opened. 0, or -4 frame, -5 header chunk. */
int write_avi1_video(WRITE_AVI *w, const RECORD_FRAME *f, const void *header,
                     const uint8_t *payload);
/* Closes a file and hands it to its folder's completion callback. 0, or
 * -2 the close failed (the file keeps its .tmp name for the repair), -3 the
 * callback failed. */
int write_avi1_hand_over(AVI_HANDLE *fp, char *path, int64_t first_sec, int64_t rec_time);
/* Rewrites the header at a front key frame. 0, or -8: the failed update
 * closed and freed the file, which the writer forgets. */
int write_avi1_update_header(WRITE_AVI *w);

/* Adds the audio and text streams to the file after its last video stream. */
void write_avi1_add_streams(WRITE_AVI *w, int channel);
/* Puts the measured frame rates into the file before it is closed. */
void write_avi1_store_rates(WRITE_AVI *w, const char *prefix);

/* 1 when the folder exists or was made (mode 0755), else 0. */
int write_util_check_dir(const char *path);
/* Type bits of a path's folder (third component): normal 0, event 1,
 * parking 2, manual 4, others 0. */
int RecordFolderType(const char *path);
/* 'N', 'E', 'P', 'M', 'S' (snapshot) or 'X'. */
char RecordTypeLetter(const char *path);
/* Hands a closed file to its folder's completion callback. 0, or -1. */
int write_avi1_rename(char *path, int64_t first_time, int64_t rec_time);
/* Moves a new recording's name past any file of that name (a clock stepped
 * back can reuse one): the time stamp steps a second forward until neither
 * the .tmp nor the .avi name exists. 0, or -1 when no free name is found. */
int write_util_free_name(char *path, size_t len);

/* Write-module utilities that nothing in the recorder calls. */
long write_util_get_free_space(const char *path, long need_kb);
int RecordMakeFileName(char *out, size_t len, const char *prefix, const struct tm *t, long ms,
                       unsigned long long seq, char kind, const char *ext);
int write_util_unlink(const char *path);
long write_util_write_all(int fd, const void *data, size_t len);
int write_util_get_filename_fd(int fd, char *out, size_t len);
int write_avi1_get_time_limit(void);
int write_avi1_event_get_time_limit(void);

/*
 * kxavi.h - the recorder's AVI writer (kxavi).
 *
 * Every recording is a RIFF AVI file: a fixed 2048-byte header, the `movi`
 * chunks as frames arrive and, on close, an `idx1` index and the final
 * header. A file holds up to two H.264 video streams (front and rear camera),
 * one PCM audio stream, two text streams with the handler "USER" and one with
 * the handler "ADAS". The header is rewritten in place while recording, so a
 * file cut short by a power loss still opens with what was written.
 *
 * Callers: the recording writers (record.write_avi1, record.write_avi1_event)
 * and the frame text records. One handle per open file; a handle is used by
 * one thread at a time (the writers hold their own mutex around it).
 *
 * Errors: every operation returns -1 (or no handle) and sets AVI_errno;
 * avi_errors[] holds the texts and AVI_print_error() prints one.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* ---- file layout ---------------------------------------------------------- */

#define AVI_HEADER_BYTES 2048      /* the fixed header; movi chunks follow */
#define AVI_MAX_LEN 2000000000     /* a file stays below this, index included */
#define AVI_BYTES_REMAIN_BASE 1999999992
#define AVI_INDEX_ENTRY_BYTES 16   /* one idx1 entry: id, flags, offset, length */
#define AVI_INDEX_GROW 4096        /* the index grows by this many entries */
#define AVI_STREAM_BUFFER 0x40000  /* the file stream's cache */
#define AVI_KEY_FRAME_FLAG 16      /* idx1 flag of key frames and audio chunks */

/* Header offsets others rely on (the reader, the recovery, the tests). */
#define AVI_OFF_RIFF_SIZE 4
#define AVI_OFF_HDRL_SIZE 16
#define AVI_OFF_USEC_PER_FRAME 32
#define AVI_OFF_FLAGS 44
#define AVI_OFF_TOTAL_FRAMES 48
#define AVI_OFF_STREAMS 56
#define AVI_OFF_WIDTH 64
#define AVI_OFF_HEIGHT 68
#define AVI_OFF_FIRST_STRL 88
#define AVI_OFF_MOVI_LIST 2036
#define AVI_OFF_MOVI_SIZE 2040
#define AVI_OFF_MOVI_TAG 2044
#define AVI_VIDEO_STRL_BYTES 132
#define AVI_OTHER_STRL_BYTES 108

/* avih flags */
#define AVI_HAS_INDEX 16
#define AVI_MUST_USE_INDEX 32

/* ---- errors ---------------------------------------------------------------- */

enum {
    AVI_ERR_NONE = 0,
    AVI_ERR_SIZELIM = 1,   /* the file would pass AVI_MAX_LEN */
    AVI_ERR_OPEN = 2,
    AVI_ERR_READ = 3,
    AVI_ERR_WRITE = 4,
    AVI_ERR_WRITE_INDEX = 5,
    AVI_ERR_CLOSE = 6,
    AVI_ERR_NOT_PERM = 7,  /* read operation on a write handle or the other way */
    AVI_ERR_NO_MEM = 8,
    AVI_ERR_NO_AVI = 9,
    AVI_ERR_NO_HDRL = 10,
    AVI_ERR_NO_MOVI = 11,
    AVI_ERR_NO_VIDS = 12,
    AVI_ERR_NO_IDX = 13,
};

#define AVI_MODE_WRITE 0
#define AVI_MODE_READ 1

extern int AVI_errno;
extern const char *const avi_errors[];
extern const int avi_errors_count;

/* ---- the handle ------------------------------------------------------------ */

#define AVI_MAX_VIDEO_STREAMS 4 /* the recorder uses the first two */

typedef struct tagAVI_VIDEO {
    int32_t width;
    int32_t height;
    double fps;
    char compressor[8]; /* four characters and a NUL */
    int32_t strn;       /* stream number */
    int64_t start;      /* start offset in frames */
    int64_t frames;
} AVI_VIDEO;

typedef struct tagAVI_AUDIO {
    int32_t format; /* format tag, 1 = PCM */
    int32_t chans;
    int32_t rate;
    int32_t bits;
    int32_t strn;
    int64_t bytes; /* total audio bytes */
} AVI_AUDIO;

typedef struct tagAVI_TEXT {
    int32_t strn;
    int32_t format; /* the stream's format value */
    int64_t chunks;
} AVI_TEXT;

enum { AVI_TEXT_USER = 0, AVI_TEXT_USER2 = 1, AVI_TEXT_ADAS = 2, AVI_TEXT_STREAMS = 3 };

/* What the reader indexes: one entry per video chunk of any channel, in
 * file order, and one per audio chunk with the audio bytes before it. */
typedef struct tagAVI_VIDEO_ENTRY {
    char id[4];
    uint32_t flags;
    int64_t pos; /* file offset of the chunk's data */
    uint32_t len;
} AVI_VIDEO_ENTRY;

typedef struct tagAVI_AUDIO_ENTRY {
    char id[4];
    int64_t pos; /* file offset of the chunk's data */
    uint32_t len;
    int64_t before; /* audio bytes of the chunks before this one */
} AVI_AUDIO_ENTRY;

/* A recording's time as its frame stream headers give it. */
typedef struct tagAVI_TIME {
    uint32_t sec;
    uint32_t msec;
} AVI_TIME;

typedef struct tagAVI_HANDLE {
    FILE *fdes;
    int fd;   /* the descriptor under fdes (fileno does not work on a card's stream) */
    int mode; /* AVI_MODE_WRITE or AVI_MODE_READ */
    AVI_VIDEO video[AVI_MAX_VIDEO_STREAMS];
    AVI_AUDIO audio;
    AVI_TEXT text[AVI_TEXT_STREAMS];
    int32_t next_strn;  /* stream numbers are handed out in set-up order */
    int64_t pos;        /* where the next chunk header goes */
    uint8_t *idx;       /* n_idx entries of AVI_INDEX_ENTRY_BYTES, idx1 layout */
    int64_t n_idx;
    int64_t max_idx;
    int64_t last_pos;   /* last video or text chunk written */
    int64_t last_len;
    int must_use_index; /* set by AVI_dup_frame */
    char *stream_buffer;

    /* ---- filled by AVI_open_input_file ---- */
    char video_tag[AVI_MAX_VIDEO_STREAMS][5]; /* "00dc" ... "03dc" */
    char audio_tag[5];                        /* "NNwb", "99wb" without audio */
    char user_tag[5];                         /* "NNtx", "00tx" when absent */
    char adas_tag[5];
    int64_t audio_chunks;
    int64_t movi_start;                       /* just behind "movi" */
    AVI_TIME start_time;
    AVI_TIME end_time;
    AVI_VIDEO_ENTRY *video_index;
    int64_t video_count;
    int64_t video_pos;                        /* next entry AVI_read_frame reads */
    AVI_AUDIO_ENTRY *audio_index;
    int64_t audio_pos;                        /* current audio chunk */
    int64_t audio_offset;                     /* bytes read of it */
} AVI_HANDLE;

/* ---- writing ----------------------------------------------------------------- */

/* Creates (or empties) the file, writes the 2048-byte header space.
 * Null with AVI_errno 2, 4 or 8. */
AVI_HANDLE *AVI_open_output_file(const char *filename);

void AVI_set_video(AVI_HANDLE *avi, int width, int height, double fps, const char *compressor);
void AVI_set_video2(AVI_HANDLE *avi, int width, int height, double fps, const char *compressor);
void AVI_set_audio(AVI_HANDLE *avi, int channels, int rate, int bits, int format);
void AVI_set_text(AVI_HANDLE *avi, int format);
void AVI_set_text2(AVI_HANDLE *avi, int format);
void AVI_set_adas_text(AVI_HANDLE *avi, int format);

/* One chunk each; 0 or -1. */
int AVI_write_frame(AVI_HANDLE *avi, const void *data, long bytes, int keyframe);
int AVI_write_frame2(AVI_HANDLE *avi, const void *data, long bytes, int keyframe);
int AVI_write_audio(AVI_HANDLE *avi, const void *data, long bytes);
int AVI_write_data(AVI_HANDLE *avi, const void *data, long bytes);
int AVI_write_data2(AVI_HANDLE *avi, const void *data, long bytes);
int AVI_write_info(AVI_HANDLE *avi, const void *data, long bytes);
int AVI_dup_frame(AVI_HANDLE *avi);

/* Rewrites the header in place (index flag off). On failure the file is
 * closed and the handle FREED: the caller must drop its pointer. */
int AVI_update_header(AVI_HANDLE *avi);

/* Writes idx1 and the final header (write mode), closes the file and frees
 * the handle in every case. 0, or -1 when the index or header failed. */
int AVI_close(AVI_HANDLE *avi);

long AVI_video_frames(const AVI_HANDLE *avi);
double AVI_frame_rate(const AVI_HANDLE *avi);
long AVI_bytes_remain(const AVI_HANDLE *avi);

/* ---- reading ---------------------------------------------------------------- */

/* Opens a recording and parses its header; with build_index, indexes its
 * chunks from idx1 or, when that is missing or unusable, by walking movi.
 * With repair the file is opened for update and the handle is a writer
 * whose index lists every whole chunk found: AVI_close then writes idx1
 * behind the last whole chunk and the header with the counts found, and
 * cuts off what a power loss left half written. Null with AVI_errno 2, 3,
 * 8, 9, 10, 11 or 12. */
AVI_HANDLE *AVI_open_input_file(const char *filename, int build_index, int repair);

/* Reads the next video chunk from the current index position: the next one
 * of any channel when id is empty or null, else the next whose id begins
 * with id's characters (up to four). Reports its key flag; with a buffer,
 * reads its data, which must fit bufsize. Returns the chunk's length, 0 at
 * the end of the index, -1 with AVI_errno 7 (writer), 13 (no index) or 3
 * (short read, or a chunk larger than the buffer). */
long AVI_read_frame(AVI_HANDLE *avi, uint8_t *buf, size_t bufsize, const char *id, int *keyframe);

/* Reads up to bytes of audio across chunks from the current audio chunk
 * and offset. Returns the bytes read (0 at the end), -1 with AVI_errno 7,
 * 13 or 3. */
long AVI_read_audio(AVI_HANDLE *avi, uint8_t *buf, long bytes);

/* "%s: %s\n" with text and the error's message on standard error. */
void AVI_print_error(const char *text);
const char *AVI_strerror(void);

/* Frees a handle and what it holds, without touching its file. */
void avi_handle_free(AVI_HANDLE *avi);
/* Room for one more index entry (the index grows by AVI_INDEX_GROW): 0, or
 * -1 without memory. */
int avi_index_room(AVI_HANDLE *avi);

/* Microseconds per frame written for a rate (rates below 0.001, and rates
 * that are not finite, give the stated fallback). */
int32_t avi_usec_per_frame(double fps, int32_t fallback);

/* The rate a stream's frames came at: frames over the time from its first
 * to its last frame (ms), as a closed recording carries it. With fewer
 * than two frames or no time between them nothing is measured: the given
 * rate stays. */
double avi_measured_fps(long frames, int64_t duration_ms, double configured);

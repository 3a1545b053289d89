/*
 * kxq.h - the recording queue ("KXQ") and the queue side of
 * its pop sessions.
 *
 * One 50 MiB ring of records in codec memory, each a 72-byte KX_FSH and its
 * payload, with a table of 10,000 entries that says where each record lies.
 * Writers: the H.264 encoders (the hardware writes the record in place; the
 * push only enters it), the audio capture and the USB camera (they copy the
 * record in). Readers: pop sessions, which read through the table without a
 * lock and never take records out. The sources of this module (kxq.cpp,
 * kxq_pop.cpp) also build alone as libmediaqueue.
 *
 * Host notes: the control words and the table are read and written through
 * atomic references (release on publish, acquire on read), so a reader on
 * another thread sees a table entry only after its record is complete.
 */
#pragma once

#include "KXL_CM.h"
#include "kx/kx_fsh.h"
#include "sml_types.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KXQ_BUFFER_SIZE 52428800u  /* the record area, 50 MiB */
#define KXQ_TABLE_ENTRIES 10000u
#define KXQ_THRESHOLD 0x3100000u   /* a slot reaching this wraps the ring */
#define KXQ_FIRST_OFFSET 56u       /* records start at 56 modulo 128 */
#define KXQ_ALIGN 128u
#define KXQ_MEMORY_SIZE 52628824u  /* the whole codec-memory block */
#define KXQ_MAX_SESSION 10

/* One table entry; all words are little-endian u32 in codec memory. */
typedef struct tagQUEUE_UNIT {
    uint32_t vop_type;    /* reserved, stays 0 */
    uint32_t gop_cnt;     /* reserved, stays 0 */
    uint32_t loop_cnt;    /* table lap marker when written; 0 = never since reset */
    uint32_t data_offset; /* record start within buffer */
    uint32_t data_size;   /* slot length: to the next record's start */
} KX_QUEUE_UNIT;

/* The queue memory; the hardware encoder writes into buffer, so the layout
 * is fixed. */
typedef struct tagDATA_QUEUE {
    uint8_t buffer[KXQ_BUFFER_SIZE];
    uint32_t buffer_wr_idx;  /* where the next record starts; 56 after a reset */
    uint32_t push_id;        /* next table entry to fill, 0-9999 */
    uint32_t pop_id;         /* reserved; 0 after a reset */
    uint32_t vaild_end;      /* oldest valid table entry */
    uint32_t threshold;      /* KXQ_THRESHOLD */
    uint32_t queue_loop_cnt; /* table lap marker, 1 or 2 */
    KX_QUEUE_UNIT queue_table[KXQ_TABLE_ENTRIES];
} KX_DATA_QUEUE;

/* --- the queue -------------------------------------------- */

/* Creates the queue once (52,628,824 bytes of codec memory, alignment 128)
 * and copies its memory handle into *DataQueue. Returns 1 (also when it
 * exists already), 0 when it cannot be created. Thread-safe. */
int data_queue_init(int video_fd, int max_channel, KX_VE_MEMORY_HANDLE *DataQueue);
/* Empties the queue: records and table cleared, control words reset. */
void data_queue_reset(void);
int data_queue_get_maxchannel(void);
/* Where the next record starts (0 without a queue). */
int data_queue_get_push_wr_idx(void);
/* Enters a record written at data_offset with total length data_size.
 * false without a queue, for size 0 or a record reaching past the buffer. */
bool data_queue_push(uint32_t data_offset, uint32_t data_size, uint8_t vop_type);
/* Enters the encoder-written record at the write position; pdata must be
 * that record. 1 done, 0 null or no queue, -1 refused (bad start code,
 * record not at the write position or reaching past the buffer). */
int data_queue_push_video2(uint8_t *pdata, uint32_t data_size);
/* Builds a header, copies header and payload in, pushes. 1 done, 0 null or
 * no queue, -1 refused (payload larger than the header's fields or the
 * queue's tail can hold; counted, nothing written). */
int data_queue_push_video3(uint8_t *pdata, uint32_t data_size, int channel, int codec_type, int is_keyframe,
                           int resolution, int frame_rate, struct timeval *timestamp, int notify);
/* As push_video3; for a key frame the sequence parameters go between
 * header and frame and count in v_length and fshlength. */
int data_queue_push_video(uint8_t *pdata, uint32_t data_size, int channel, int codec_type, int is_keyframe,
                          int resolution, int frame_rate, struct timeval *timestamp, int notify, uint8_t *pseqbuf,
                          uint32_t seqbufsize);
/* An audio record (no push callback). 1, 0 null or no queue, -1 refused. */
int data_queue_push_audio2(uint8_t *p_audio, int len);
int data_queue_push_audio(uint8_t *p_audio, int len);
void make_fsh_header_video(KX_FSH *kx_fsh, int channel, int length, int resolution, int frame_rate, int codec_type,
                           int is_keyframe, struct timeval *timestamp);
void make_fsh_header_audio(KX_FSH *pkx_fsh, int audio_length);
/* Push-callback slot of a channel 0-3: set when mode is not 0, else cleared. */
int data_queue_push_set_userdata(int index, SML_PUSH_CALLBACK userdata, int mode);
int callbackRegistry(int index, SML_PUSH_CALLBACK handler, int mode);
int CallbackStart(int index, void *kx_fsh, int size);
void data_queue_push_print(int index, uint8_t *write_offset);
/* 1 when the queue exists; otherwise prints why a push cannot work and
 * returns 0. */
int data_queue_push_init(void);
/* Releases the queue and its codec memory; 1. */
int data_queue_destroy(void);

/* Host additions: records refused because they could not fit, since load;
 * the queue memory (null without a queue). */
uint64_t data_queue_get_refused(void);
KX_DATA_QUEUE *data_queue_get_memory(void);

/* --- queue side of the pop sessions ----------------------- */

/* Opens a session reading the channels of channel_mask (audio always).
 * Returns its id 0-9, -1 without a queue or with all ten open. */
int data_queue_create_pop(uint32_t channel_mask);
int data_queue_close_pop(int session_id);
/* force 1: place the read point now; 0: before the next read. 1 / 0. */
int data_queue_pop_reset(int session_id, int force);
int data_queue_set_channel_mask(int session_id, uint32_t channel_mask);
int data_queue_set_popid(int session_id, int popid);
int data_queue_get_popid(int session_id);
/* The next record for the session: its slot length, with *raw_data at the
 * record; 0 when none came within about one second. A record it skipped
 * or found bad is never returned. */
unsigned long data_queue_pop(int session_id, uint8_t **raw_data, int msg_on);
/* Copies the header (KX_FSH_SIZE bytes) of a record in the queue into out,
 * one 32-bit word at a time: sessions read headers without a lock while
 * another session may set a record's net_skip bit. */
void data_queue_copy_header(uint8_t *out, const uint8_t *record);
int CfgReadRecordFPS_queue(int channel);

/* Host addition: what a session holds, for tests. */
typedef struct tagKXQ_SESSION_INFO {
    int32_t session_id;
    uint32_t channel_mask;
    uint16_t pop_qid;
    uint16_t pre_buff;
    uint32_t gap;
    uint8_t net_queue_reset;
    uint8_t force_i[16];
} KXQ_SESSION_INFO;
/* 0, -1 for no such session. */
int data_queue_get_session_info(int session_id, KXQ_SESSION_INFO *info);

/* Host additions: make reads in progress and new reads return 0 at once
 * (teardown) or work again; put the process-wide first-reset flag back to
 * its load value. */
void data_queue_pop_abort(int on);
void data_queue_pop_rearm_first_reset(void);

/* The pre-buffer in table entries: from the two capture rates and the audio block rate. */
int data_queue_prebuffer_entries(int session_id, int first_reset, float front_fps, float rear_fps,
                                 unsigned audio_fps);

#ifdef __cplusplus
}

static_assert(sizeof(KX_QUEUE_UNIT) == 20);
static_assert(sizeof(KX_DATA_QUEUE) == KXQ_MEMORY_SIZE);
static_assert(offsetof(KX_DATA_QUEUE, buffer_wr_idx) == 52428800);
static_assert(offsetof(KX_DATA_QUEUE, push_id) == 52428804);
static_assert(offsetof(KX_DATA_QUEUE, pop_id) == 52428808);
static_assert(offsetof(KX_DATA_QUEUE, vaild_end) == 52428812);
static_assert(offsetof(KX_DATA_QUEUE, threshold) == 52428816);
static_assert(offsetof(KX_DATA_QUEUE, queue_loop_cnt) == 52428820);
static_assert(offsetof(KX_DATA_QUEUE, queue_table) == 52428824);
static_assert(offsetof(KX_QUEUE_UNIT, loop_cnt) == 8 && offsetof(KX_QUEUE_UNIT, data_size) == 16);
static_assert(KXQ_THRESHOLD + KX_FSH_MAX_FSHLENGTH < KXQ_BUFFER_SIZE,
              "a record starting below the threshold always ends inside the buffer");
#endif

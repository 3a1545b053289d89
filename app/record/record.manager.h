/*
 * record.manager.h - the record manager: recording status, its bus
 * messages (address 600), the normal and event pop sessions and their
 * record callbacks.
 */
#pragma once

#include <pthread.h>
#include <stdint.h>

/* Status word bits. */
#define RECORD_STATUS_NORMAL 0x00000001u    /* normal session records go to the normal writer */
#define RECORD_STATUS_EVENT 0x00000002u     /* the event writer takes the event session's records */
#define RECORD_STATUS_FLUSHING 0x00000010u  /* event stop asked: records go on until the end time */
#define RECORD_MODE_CONTINUOUS 0x10000000u
#define RECORD_MODE_PARKING 0x20000000u
#define RECORD_MODE_EVENT_ONLY 0x40000000u
#define RECORD_MODE_MASK 0x70000000u

/* A start, stop or close with this parameter plays no voice prompt. */
#define RECORD_SILENT 64

/* Recording modes reported to the GUI: 0 normal, 1 to 3 event kinds
 * (manual, impact, motion), 4 parking, 2 also for event-only. */
enum {
    RECORD_UI_NORMAL = 0,
    RECORD_UI_MANUAL = 1,
    RECORD_UI_IMPACT = 2,
    RECORD_UI_MOTION = 3,
    RECORD_UI_PARKING = 4,
    RECORD_UI_EVENT_ONLY = 2,
};

typedef int (*RecordOpenFn)(void);
typedef int (*RecordCloseFn)(void);
typedef int (*RecordDataFn)(void *header, void *record);
typedef int (*RecordSetPathFn)(int type);

/* The record manager (created by init_recoding). */
typedef struct tagRECORD_MANAGER {
    pthread_t thread;
    int32_t normal_id;           /* normal pop session */
    int32_t event_id;            /* event pop session */
    uint32_t status;             /* status word; shared without a lock (atomic access) */
    int64_t end_time;            /* event end time in seconds; 0 = end with the next record */
    uint32_t rec_mode;           /* always 3 */
    int32_t sub_stream;          /* 0, 1 or 2 */
    int32_t file_type;           /* logged only */
    RecordOpenFn normal_open;
    RecordCloseFn normal_close;
    RecordDataFn normal_data;
    RecordOpenFn event_open;
    RecordCloseFn event_close;
    RecordDataFn event_data;
    RecordSetPathFn event_set_path;
} RECORD_MANAGER;

/* Creates the record manager and starts its thread: 0 (also when it runs
 * already), or a negative errno. */
[[nodiscard]] int init_recoding(void);
/* Stops the thread (which closes the pop sessions as it ends) and gives
 * up the record, which is freed once no thread, callback or query uses it
 * any more. Without a bus to wake the thread it is left to end by itself.
 * 0. */
int deinit_recoding(void);

/* Posts (address 600, without waiting): 1. */
int RecordPostReady(void);
int RecordPostEventStart(void);
int RecordPostEventStop(int param);
int RecordPostChangeMode(int mode);
int RecordPostClose(int param);
int RecordPostUserClose(void);
int RecordPostStart(int param);
int RecordPostUserStart(void);
int RecordPostStop(int param);
int RecordPostUserStop(void);

/* Queries for other modules. */
unsigned int get_record_system_mode(void);
int RecordIsActive(void);
unsigned int RecordGetEventMode(void);
int RecordIsEventActive(void);
int get_record_ui_mode(void);
void RecordClearStatus(void);

/* Record callbacks of the normal and event pop sessions (media threads). */
int32_t record_proc_normal_cb(void *p, int8_t *pdata);
int32_t record_proc_event_cb(void *p, int8_t *pdata);

/* Diagnostics that nothing calls. */
void dump_fsh(const void *header);

/*
 * ViduLog.h - the logging module of torvan and mculinkd.
 *
 * dbgMsg(level, fmt, ...) is the one log call of both programs. The module
 * sets itself up on first use from /mnt/mmc/log.cfg and writes each line to
 * the log daemon's System V queue (default), standard error or the system
 * log. Levels are the syslog levels 0-7; level 0 is never written and the
 * default threshold is 5.
 *
 * Beside it: the debug categories (a small printf gate) and the pid files by
 * which the programs find each other.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- log configuration ---------------------------------------------------- */

enum {
    LOG_ON_DAEMON = 1,  /* the log daemon's queue */
    LOG_ON_CONSOLE = 2, /* standard error */
    LOG_ON_SYSLOG = 3,
};

#define LOG_DEFAULT_LEVEL 5
#define LOG_CFG_PATH "/mnt/mmc/log.cfg"
#define LOG_DEFAULT_PATH "/mnt/mmc/log"

typedef struct tagLogCfg {
    int32_t target;    /* LOG_ON_*; any other value writes nothing */
    int32_t level;     /* highest level written */
    int32_t qid;       /* the log daemon's queue */
    int32_t pid;       /* 0: not set up */
    char path[96];     /* LOG_PATH */
    char procname[32]; /* base name of the running executable */
} stLogCfg;

/* ---- log record on the log daemon's queue ----------------------------------- */

#define LOG_TEXT_MAX 102400
#define LOG_MSG_TYPE_DBG 1
#define LOG_MSG_TYPE_CSV 2

/* The board's record: a 32-bit type at offset 0, the body from offset 4. On
 * the host the type is a long; the body keeps its layout. */
typedef struct tagLogRecord {
    long mtype;
    int32_t pid;
    int32_t sec;
    int32_t usec;
    uint16_t length; /* text bytes without the NUL */
    uint8_t zero[6];
    char tag[32];
    char procname[32];
    char text[LOG_TEXT_MAX + 8];
} LogRecord;

/* The size given to msgsnd: text length + 92, counted from the body. */
#define LOG_RECORD_SEND_SIZE(len) ((size_t)(len) + 92)

/* ---- logging ------------------------------------------------------------------ */

/* 0 written or dropped by level, -1 set-up failed, -2 queue send failed. */
int dbgMsg(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int printL(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int csvMsg(int level, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

int initLogTool(void);
int readLogCfg(stLogCfg *cfg, const char *path);
int getCurProcName(char *buf);
int sendMsQ(int qid, LogRecord *rec);

/* Forgets the set-up, so the next call sets up again (tests, restarts). */
void resetLogTool(void);

/* ---- debug categories ------------------------------------------------------------ */

#define DBG_CATEGORY_COUNT 10

void dbg_category_print_at(const char *file, int line, int index, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void dbg_category_print(int index, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void dbg_category_all_off(void);
void dbg_category_all_on(void);
int dbg_category_set(const char *on, const char *index);
uint32_t dbg_category_mask(void);
int dbg_category_is_on(int index);

/* ---- pid files ---------------------------------------------------------------- */

/* Writes this process's pid and a newline into /tmp/<name>; a null name
 * does nothing. */
void touch_pid(const char *name);

/* The pid in /tmp/<name>, 0 when the file is missing, empty or not a pid. */
pid_t read_pid_file(const char *name);

/* Sends sig to the pid in /tmp/<name> only when that process runs the
 * program named program (the base name of its executable). Returns the pid
 * signalled, 0 when there was no pid, -1 when the pid is not that program's
 * or the signal failed. */
pid_t signal_pid_file(const char *name, const char *program, int sig);

#ifdef __cplusplus
}
#endif

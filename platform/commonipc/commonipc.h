/*
 * commonipc.h - the inter-process library (libCommonIpc) on this host.
 *
 * torvan, mculinkd, adas_engine and admonitor share five memory segments, two
 * message queues, a trace output, millisecond clocks and core binding through
 * these calls. mculinkd creates the segments; the others attach them.
 *
 * Host choices: System V segments and queues on the keys of kx/ipc_keys.h
 * (moved by $KX_IPC_OFFSET), created owner-only; the clocks are
 * CLOCK_MONOTONIC; traces go to standard output; every core selector maps
 * onto the set of host cores given to the board ($KX_CORES, kx_board.h), and
 * nothing is bound when no set is given.
 */
#pragma once

#include "kx/shm_records.h"

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Segments. */
int ui_bb_shm_start(shmeminfo *info);  /* creates; non-zero on success */
int ui_bb_shm_attach(shmeminfo *info); /* non-zero when all five attached */
int ui_bb_shm_detach(shmeminfo *info);

/* ADAS engine -> torvan. Rcv returns the body bytes received (> 0) or -1. */
int ShareMsgQueueOpen(void);
int ShareMsgQueueSend(AdasUiMsg *msg);
int ShareMsgQueueRcv(AdasUiMsg *msg, long type, int nowait);

/* Host: the process that sent to the share queue last, and the number of
 * messages still waiting (-1 when the queue is not open). A receiver that
 * finds none waiting after a receive knows who sent what it got. */
int ShareMsgQueueLastSender(pid_t *pid);

/* torvan -> mculinkd. Send returns 0 or -1; Rcv the body bytes or -1. */
int McuMsgQueueOpen(void);
int McuMsgQueueSend(McuCmdMsg *msg);
int McuMsgQueueRcv(McuCmdMsg *msg, long type, int nowait);

/* Trace: a line is written when (module & trace module) != 0 and
 * level <= trace level. */
void SET_TraceModule(int module);
void SET_TraceLevel(int level);
void BL_Trace(const char *file, int line, const char *func, int module, int level,
              const char *fmt, ...) __attribute__((format(printf, 6, 7)));

/* Monotonic milliseconds, for intervals only. */
unsigned long long AdasGetmsTime(void);
unsigned long long DVRGetmsTime(void);

/* Host only, for tests: kx_clock_hold(1) stops this process's two
 * millisecond clocks where they are, kx_clock_hold(0) lets them run again;
 * kx_clock_advance_ms moves them forward (held or not), so a test plays
 * minutes of board time in a moment and to the millisecond. */
void kx_clock_hold(int hold);
void kx_clock_advance_ms(unsigned long long ms);

/* Binds the process (the calling thread and the threads it starts later)
 * to the board's cores; returns 0 (also when the board has no set) or -1,
 * the affinity then unchanged. */
int bind_process_to_core(int core);

/* The two semaphores of the main segment's status block. */
int ShmSemWait(ShmSem *sem);
int ShmSemPost(ShmSem *sem);

#ifdef __cplusplus
}
#endif

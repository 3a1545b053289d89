/*
 * adas.msg.h - the driver-assistance result handler.
 *
 * A thread of torvan receives adas_engine's messages from the share queue
 * and turns them into GUI messages (warnings, the speed state, a learnt
 * vanishing point, the boxes to draw), driving-log and recording-text
 * entries; a few test and tuning messages inject a touch, an impact or new
 * installation values. Those three are taken only from the engine process.
 */
#pragma once

#include "kx/shm_records.h"

#include <stdint.h>

/* Starts the thread unless it runs; 0, or the thread-creation error. */
int open_adas_msghandler(void);
/* The thread body. */
void *ThreadProcCheckAdasMsg(void *arg);
/* Ends the thread and waits for it (tests; on the board it never ends). */
void close_adas_msghandler(void);

/* Handles one message of bytes body bytes as the thread does; 1 when it
 * was taken, 0 when dropped (power off, unknown id, a length that does not
 * fit its id, a privileged id from another process). */
int adas_msg_handle(const AdasUiMsg *msg, int bytes);

/* What the handler has done since start. */
typedef struct tagADAS_MSG_STATS {
    uint32_t results;       /* id 100 taken */
    uint32_t results_shown; /* of which posted to the GUI (after the warm-up) */
    uint32_t vanish_posts;  /* learnt vanishing points posted */
    uint32_t boxes;         /* id 104 taken */
    uint32_t dropped;       /* messages not taken */
} ADAS_MSG_STATS;
void adas_msg_get_stats(ADAS_MSG_STATS *out);

/* The ADAS status word the last result set, for the service port. */
int32_t adas_msg_status_word(void);
/* The ring entries (tests): result entry i (16 bytes), box entry i. */
const uint8_t *adas_msg_result_entry(int i);
const uint8_t *adas_msg_box_entry(int i);
/* Back to the start state (tests). */
void adas_msg_reset(void);

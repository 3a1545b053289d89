/*
 * adas_process_pd.h - the pedestrian thread and the queue it shares with
 * the frame loop.
 *
 * The frame loop sends one request per frame (type 100: the slot, the
 * previous frame's vehicle box and the vanishing point) and waits for one
 * answer (type 200: word 8 is the distance to the vehicle ahead in metres),
 * so both threads read the slot's picture while it is theirs and the slot
 * is released only after the answer. The queue is the engine's own System V
 * queue (board key 273), owner-only.
 *
 * Host-side choices the board's message leaves open: the word behind the
 * message type carries the request's sequence number, which the answer
 * echoes, so an answer can never be taken for another frame's; a request
 * whose slot word is ADAS_PD_STOP ends the thread.
 */
#pragma once

#include <stdint.h>

#define ADAS_PD_WORDS 9
#define ADAS_PD_REQUEST 100
#define ADAS_PD_ANSWER 200
#define ADAS_PD_STOP (-1)

typedef struct tagPD_MSG {
    long mtype;       /* ADAS_PD_REQUEST or ADAS_PD_ANSWER */
    int32_t seq;      /* the request's sequence number (0 on the board) */
    int32_t length;   /* 36: payload bytes */
    int32_t words[ADAS_PD_WORDS];
    uint8_t unused[28];
} PD_MSG;
#define PD_MSG_BODY_SIZE 72 /* the message without its type */

/* Creates (or opens) the queue; its id is kept module-wide. */
void CreatePDMsg(int unused);
void DestoryPDMsg(void);
/* Takes every waiting message of the type (0: any) without waiting; 1. */
int ResetPDMsg(long type);
/* Waits for a message of the type and copies its nine words; 1, or 0 when
 * the queue is gone. Interrupted waits are resumed; an answer that does not
 * belong to the last request sent is dropped. */
int ReciveMsg(long type, int32_t *words);
/* Send nine words without waiting; 0, or -1 when the queue is full or gone. */
int SendToPD(const int32_t *words);
int SendToAdasMain(const int32_t *words);
/* Asks the thread to end (the frame loop's exit); 0 or -1. */
int StopPD(void);

/* The thread body; the argument is not used. Returns when asked to stop or
 * when its queue is gone. */
void *pd_process(void *context);
/* Starts pd_process with SIGUSR1 and SIGUSR2 blocked in it, so the
 * signals always reach the frame loop; 0 or the pthread error. */
int adas_pd_thread_start(void);

/* The flat-road distance in metres to a vehicle whose box bottom is row
 * bottom of the 320x240 lane picture, with the vanishing row v (from the
 * bottom), the camera height and bonnet length in mm; 0 when it cannot be
 * computed. */
int32_t adas_pd_vehicle_distance(int32_t bottom, int32_t v, int32_t height_mm,
                                 int32_t bonnet_mm);

/*
 * KXL_GXVO_IPC.h - the compositor's command channel: how a process that
 * does not run the compositor (a client: the GStreamer layer multiplexer,
 * test tools) drives the layers of the process that does (the host).
 *
 * The channel is one command record at offset 0 of the kx_gfb driver's
 * 64 KiB shared memory, which every process maps, and three System V
 * semaphores: client-to-host, host-to-client and the channel lock. A
 * client takes the lock, writes a command, wakes the host and waits for
 * its answer; the host's thread runs the command with the ordinary
 * KXL_GX_ operations. Video buffers cross the boundary as DMA-buffer
 * descriptors that the driver hands over from the client to the host
 * (never as addresses of the client's memory).
 *
 * The record is little-endian and has the same bytes on the 32-bit board
 * and on a 64-bit host.
 */
#pragma once

#include "KXL_GXVO.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tagKX_GXIPC_Cmd {
    IPC_CMD_NONE = 0,
    IPC_CMD_LAYER_BIND_VIDEOBUFFER = 1,
    IPC_CMD_LAYER_SET_POSITION = 2,
    IPC_CMD_LAYER_SET_FLIP = 3,
    IPC_CMD_LAYER_SET_VISIBLE = 4,
    IPC_CMD_LAYER_RESET_BUFFER = 5,
    IPC_CMD_LAYER_SET_ZOOM = 6,
    IPC_CMD_LAYER_SET_ZOOM_F = 7,
    IPC_CMD_WAIT_SYNC = 8,
    IPC_CMD_EFX_TRANSITION_PREPARE = 9,
    IPC_CMD_EFX_TRANSITION_START_RIGHTTOLEFT = 10,
    IPC_CMD_EFX_TRANSITION_START_LEFTTORIGHT = 11,
    IPC_CMD_EFX_TRANSITION_WAIT = 12,
    IPC_CMD_EFX_TRANSITION_CHECK_RUN = 13,
    IPC_CMD_VO_SET_ROTATE = 14,
    IPC_CMD_DOUBLE_BUFFER_SET = 15,
    IPC_CMD_DOUBLE_BUFFER_UPDATE_AREA = 16,
} KX_GXIPC_CMD;

/* The command record at offset 0 of the driver's shared memory. */
typedef struct tag_IPC_Cmd {
    uint32_t IPC_Magic;  /* not used by the channel; zeroed by the host */
    uint32_t dummy[40];  /* reserved */
    uint32_t cmd;        /* KX_GXIPC_CMD; 0 when no command is pending */
    uint32_t arg[64];    /* arguments, arg[0] first */
    uint32_t arg_f[64];  /* float arguments as their bit patterns (zoom: 1-4) */
} _IPC_Cmd;

#ifdef __cplusplus
static_assert(sizeof(_IPC_Cmd) == 680, "board layout");
static_assert(offsetof(_IPC_Cmd, cmd) == 164, "board layout");
static_assert(offsetof(_IPC_Cmd, arg) == 168, "board layout");
static_assert(offsetof(_IPC_Cmd, arg_f) == 424, "board layout");
#else
_Static_assert(sizeof(_IPC_Cmd) == 680, "board layout");
_Static_assert(offsetof(_IPC_Cmd, cmd) == 164, "board layout");
#endif

/* Takes the host role (IsParent non-zero: the process that runs the
 * compositor, before any client sends a command) or the client role (0).
 * A client calling again repeats its set-up. 0; 4 when the process already
 * holds the host's role, or asks for it after taking a client's; 5 when
 * the driver's shared memory or a semaphore is not there (the channel must
 * then not be used). A process without the driver's shared memory (no
 * compositor can run) is told so once, however often it calls. */
KX_GX_RET KXL_GXVO_IPC_Init(int32_t IsParent);

/* One semop of -1 or +1 on the named semaphore (the lock's with SEM_UNDO,
 * so that the lock of a client that dies is given back). 0, or -1 with a
 * message naming the semaphore and the cause. */
int KXL_GXVO_IPC_Sem_C2H_Wait(void);
int KXL_GXVO_IPC_Sem_C2H_Post(void);
int KXL_GXVO_IPC_Sem_H2C_Wait(void);
int KXL_GXVO_IPC_Sem_H2C_Post(void);
int KXL_GXVO_IPC_Mutex_In(void);
int KXL_GXVO_IPC_Mutex_Out(void);

/* Client operations: each takes the lock, fills the record, wakes the host
 * and waits for its answer. 0 (the host's operation ran), or 5 when the
 * channel is not set up or a semaphore operation failed. */
KX_GX_RET KXL_GXIPC_Layer_Bind_VideoBuffer(int32_t layer, int32_t src_width, int32_t src_height,
                                           KX_VID_BUFFER *pVidBuf, int32_t NumberOfBufs, KX_GX_PIXFMT format);
KX_GX_RET KXL_GXIPC_Layer_Set_Position(int32_t layer, KX_VO_DEV dev, int32_t x, int32_t y, int32_t w, int32_t h,
                                       int32_t z_order);
KX_GX_RET KXL_GXIPC_Layer_Set_Flip(int32_t layer, KX_GX_FLIP flip);
KX_GX_RET KXL_GXIPC_Layer_Set_Visible(int32_t layer, int32_t visible);
KX_GX_RET KXL_GXIPC_Layer_ResetBuffer(int32_t layer);
KX_GX_RET KXL_GXIPC_Layer_Set_Zoom(int32_t layer, int32_t x, int32_t y, int32_t w, int32_t h);
KX_GX_RET KXL_GXIPC_Layer_Set_Zoom_F(int32_t layer, float x, float y, float w, float h);
KX_GX_RET KXL_GXIPC_WaitSync(void);
KX_GX_RET KXL_GXIPC_Efx_Transition_Prepare(void);
KX_GX_RET KXL_GXIPC_Efx_Transition_Start_RightToLeft(void);
KX_GX_RET KXL_GXIPC_Efx_Transition_Start_LeftToRight(void);
/* Asks every 50 ms whether LCD0's transition still runs; 0 once it does
 * not, 5 after 600 asks (30 s). */
KX_GX_RET KXL_GXIPC_Efx_Transition_Wait(void);
KX_GX_RET KXL_GXIPC_VO_Set_Rotate(KX_VO_DEV dev, int32_t degrees);
KX_GX_RET KXL_GXIPC_Layer_DoubleBuffer_Set(int32_t layer, int32_t enable);
KX_GX_RET KXL_GXIPC_Layer_DoubleBuffer_UpdateArea(int32_t layer, int32_t x, int32_t y, int32_t w, int32_t h);

/* --- host ------------------------------------------------------------- */

/* Commands the host thread has served. */
uint32_t KXL_GXVO_IPC_Host_Served(void);
/* One command as the host served it: its code and first arguments. */
typedef struct tagKXL_GXIPC_HOST_CMD {
    uint32_t cmd;
    uint32_t arg[7];
} KXL_GXIPC_HOST_CMD;
/* The commands served from the from-th on (0 the first since the host
 * started; the last 1024 are kept), oldest first: up to max into out. How
 * many were written. */
int KXL_GXVO_IPC_Host_Commands(uint32_t from, KXL_GXIPC_HOST_CMD *out, int max);
/* 1 in a process that took the client role. */
int KXL_GXVO_IPC_Host_IsSlave(void);
/* Ends the host thread and forgets the role (tests; the board never stops
 * it). */
void KXL_GXVO_IPC_Host_Exit(void);

#ifdef __cplusplus
}
#endif

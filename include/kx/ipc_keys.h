/*
 * ipc_keys.h - the board's System V keys.
 *
 * Every key goes through kx_ipc_key() (kx_board.h) before use, which moves it
 * by $KX_IPC_OFFSET on the host. All keys stay below 0x10000 so that offsets
 * in steps of 0x10000 never collide.
 */
#pragma once

#define KX_KEY_MSG_BUS 41218       /* main application's message bus (0xA102) */
#define KX_KEY_CMD_QUEUE 8888      /* shell commands to the command server */
#define KX_KEY_LOG_QUEUE 0xA110    /* logging module -> log daemon */
#define KX_KEY_ADAS_PD_QUEUE 273   /* ADAS engine frame loop <-> pedestrian thread */
#define KX_KEY_WIFI_SINK 55555     /* Wi-Fi frame sink shared memory */

/* The inter-process library's own objects (its choice of keys). */
#define KX_KEY_SHM_BASE 0x5D00     /* five segments: base + 0 .. base + 4 */
#define KX_KEY_SHM_COUNT 5
#define KX_KEY_SHARE_QUEUE 0x5D10  /* ADAS engine -> main application */
#define KX_KEY_MCU_QUEUE 0x5D11    /* main application -> MCU link daemon */
#define KX_KEY_GFB_SEM_BASE 0x5D20   /* compositor command channel: client-to-host, host-to-client, lock */

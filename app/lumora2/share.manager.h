/*
 * share.manager.h - torvan's side of the shared-memory segments.
 *
 * torvan attaches the five segments that mculinkd creates and keeps their
 * addresses in the globals below. The share manager is the single writer of
 * most of torvan's fields in them: a device table whose control operation
 * applies a list of (code, argument) pairs under one mutex, and a thin
 * wrapper per use. The MCU receiver, the GPS task and the service port
 * write their own fields directly.
 */
#pragma once

#include "devctl.h"
#include "kx/setup_records.h"
#include "kx/shm_records.h"

#include <pthread.h>
#include <stdint.h>

extern shmeminfo output; /* what ui_bb_shm_attach filled */
extern ShmMainSegment *g_pSharedMemory;
extern uint8_t *g_pSharedMemPcInfo;
extern uint8_t *g_pSharedMemMftSetupInfo;
extern uint8_t *g_pSharedMemCfgSetupInfo;
extern RearImageBlock *g_pSharedMemRear;

/* Attaches the segments when the main one is not attached yet (entries 0
 * to 4); 1 when the main and rear segments are there. */
int share_memory_attach(void);
/* The PC-information segment as its record, null when not attached. */
PcCommInfo *share_pc_info(void);

/* ---- the device table ---------------------------------------------------- */

enum SHAREMAN_CTRL {
    SHAREMAN_CTRL_END = 0,
    SHAREMAN_CTRL_ATTACH = 2,       /* none */
    SHAREMAN_CTRL_DETACH = 3,       /* none */
    SHAREMAN_CTRL_NOP = 4,          /* none */
    SHAREMAN_CTRL_JPEG_SIZE = 5,    /* s32 */
    SHAREMAN_CTRL_PC_RMC = 6,       /* address of a 47-byte GPS record */
    SHAREMAN_CTRL_GPSRAW_DATA = 7,  /* address of the pending length of bytes */
    SHAREMAN_CTRL_GPSRAW_LEN = 8,   /* s32 */
    SHAREMAN_CTRL_GSENSOR = 9,      /* address of three s16 */
    SHAREMAN_CTRL_VSS = 10,         /* address of a VSS_INPUT */
    SHAREMAN_CTRL_KEY = 11,         /* s32 key code */
    SHAREMAN_CTRL_BASEVOLT_12 = 12, /* s32, low 16 bits */
    SHAREMAN_CTRL_BASEVOLT = 13,    /* s32, low 16 bits */
    SHAREMAN_CTRL_TURN = 14,        /* s32: 1 left, 2 right, 3 both, else none */
    SHAREMAN_CTRL_BRAKE = 15,       /* s32, low 16 bits */
    SHAREMAN_CTRL_MSETUP = 16,      /* address of an 82-byte MFT_SETUP */
    SHAREMAN_CTRL_USETUP = 17,      /* address of a 220-byte CFG_SETUP */
    SHAREMAN_CTRL_ROI = 18,         /* address of six s32 */
    SHAREMAN_CTRL_LUMINANCE = 19,   /* s32 */
    SHAREMAN_CTRL_DVR_STATUS = 20,  /* s32, low byte */
    SHAREMAN_CTRL_GET_VSS = 21,     /* s32 out: 2 valid, 1 not */
    SHAREMAN_CTRL_GET_GSENSOR = 22, /* address of three s16 (out) */
    SHAREMAN_CTRL_PARAM_RELOAD = 24, /* unknown to the table */
    SHAREMAN_CTRL_MAX = 25,
};

typedef struct tagSHARE_MANAGER_CTX {
    pthread_mutex_t lock;
    int32_t gpsraw_len; /* pending length of a raw sentence (code 8) */
} SHARE_MANAGER_CTX;

typedef struct tagSHARE_MANAGER_OPERATION {
    const char *name;
    int ctxsize;
    int maxctrl;
    int (*open)(void *ctx);
    int (*close)(void *ctx);
    int (*control)(void *ctx, ...);
} SHARE_MANAGER_OPERATION;

extern const SHARE_MANAGER_OPERATION share_manager;
extern SHARE_MANAGER_CTX *sman; /* the manager, once open_sharemanager ran */

/* The last published speed. */
enum { VSS_SRC_NOT = 0, VSS_SRC_PC = 1, VSS_SRC_GPS = 2, VSS_SRC_EXT = 3, VSS_SRC_MMC = 4 };
enum { VSS_NOT_VALID = 1, VSS_VALID = 2 };
typedef struct tagVSS_INPUT {
    uint16_t uInVss;    /* km/h */
    uint16_t uVssValid; /* VSS_VALID or VSS_NOT_VALID */
    uint16_t uVssSrc;   /* VSS_SRC_* */
} VSS_INPUT;
extern VSS_INPUT VssInput;

/* ---- wrappers -------------------------------------------------------------- */

/* Once: makes the manager and sets the PC JPEG size word to 1 (no picture
 * asked for). 0, or -1 when it cannot be made; a second call returns 0. */
int open_sharemanager(void);
int close_sharemanager(void);

int update_gsensor_share(int16_t x, int16_t y, int16_t z);
/* Publishes a speed from the named source ("PC", "GPS", "EXT", "MMC"; any
 * other name publishes 0 as not valid). 0. */
int update_vss_share(int speed, const char *source);
/* 2 while the published speed is valid, 1 when not; 0 without manager. */
int get_vss_share(void);
int get_gsensor_share(int16_t *x, int16_t *y, int16_t *z);
int get_vss_input_speed(void);
int get_vss_input_src(void);
int get_vss_input_valid(void);
const char *get_vss_src_name(void);
/* "bnw(%d)/fcda(%d)fcw(%d)ttc(%d)" into buf (at most 40 bytes). */
int format_adas_status(char *buf);
/* While the PC tool is connected: the raw RMC sentence (at most 128
 * bytes) into the PC information, and a pending clock request applied. */
int update_gpsraw_share(const char *sentence, int length);
int update_keystatus_share(int key);
int update_turnsignal_share(int state);
int update_brakesignal_share(int value);
int update_basevoltadc_share(int value);
int update_msetup_share(const MFT_SETUP *msetup);
int update_usetup_share(const CFG_SETUP *usetup);
/* Six s32: roi_x, roi_y, roi_w, roi_h, tar_w, tar_h. */
int update_roi_setup_share(const int32_t *roi);
int update_CameraLuminance_share(int luminance_class);
int get_camera_luminance_share(void);
int get_bUsbConnect(void);
int update_dvr_status(int status);
int get_dvr_status(void);
int notify_adas_param_reload(int value);
int update_mcu_live_status(int value);
int SetShareMem_InstallMode(int on);
int GetShareMem_InstallMode(void);

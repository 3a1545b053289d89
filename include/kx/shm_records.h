/*
 * shm_records.h - the records the board's programs exchange.
 *
 * torvan, mculinkd, adas_engine and admonitor meet through five shared-memory
 * segments, System V queues and a FIFO. This one header describes all of
 * them for every program. Every record keeps the board's byte layout (32-bit
 * little-endian ARM) on this 64-bit host: fixed-width fields, padding spelled
 * out as named unused fields, and every size and offset pinned below by
 * static assertions, so a change that moves a byte does not compile.
 *
 * The segments are a format between programs. mculinkd creates them, the
 * others attach them; each field has one writing program (noted beside it
 * where the system writes it) and is written as one aligned 8- or 16-bit
 * store, so no lock guards them. Frame slots change hands by their uNew word.
 *
 * Host differences, handled here once:
 *   - a System V message type is a `long` (8 bytes here, 4 on the board): it
 *     is the first member of each message record, and the bodies behind it
 *     keep the board's layout;
 *   - the two status semaphores have the board's 16-byte slots, in which the
 *     inter-process library keeps a futex count (a host sem_t does not fit);
 *   - the PC-information segment's multi-byte fields sit at odd offsets: the
 *     record spells them as byte arrays, read and written with the
 *     little-endian helpers below, never through a cast.
 *
 * Compiles as C and C++.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <type_traits>
#define KX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Pins the byte offset of one field. */
#define KX_SHM_AT(type, field, off) \
    KX_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " offset")
/* Pins the size of a record or a field. */
#define KX_SHM_SIZE(what, size) KX_STATIC_ASSERT(sizeof(what) == (size), #what " size")

/* ------------------------------------------------------------------------
 * Little-endian fields at any offset
 * ------------------------------------------------------------------------ */

static inline uint16_t kx_shm_get_le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

static inline uint32_t kx_shm_get_le32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
           ((uint32_t)p[3] << 24);
}

static inline void kx_shm_put_le16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static inline void kx_shm_put_le32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* ------------------------------------------------------------------------
 * The five segments
 * ------------------------------------------------------------------------ */

#define ADAS_RESULT_SHMEM_SIZE 3226756    /* main data */
#define ADAS_PC_IMAGE_SHMEM_SIZE 153600   /* PC information (0x25A00) */
#define ADAS_MFT_SETUP_SHMEM_SIZE 128     /* manufacturer setup */
#define ADAS_CFG_SETUP_SHMEM_SIZE 256     /* user setup */
#define ADAS_REAR_SHMEM_SIZE 1075232      /* rear frames: 2 words + 2 slots */

/* Entries of shmeminfo.info, in this order; null where a segment does not
 * exist. Each program keeps them as g_pSharedMemory, g_pSharedMemPcInfo,
 * g_pSharedMemMftSetupInfo, g_pSharedMemCfgSetupInfo and g_pSharedMemRear. */
enum {
    SHM_IDX_MAIN = 0,
    SHM_IDX_PCINFO = 1,
    SHM_IDX_MFT_SETUP = 2,
    SHM_IDX_CFG_SETUP = 3,
    SHM_IDX_REAR = 4,
    SHM_IDX_COUNT = 5,
};

/* Filled by ui_bb_shm_start / ui_bb_shm_attach; lives inside one process
 * (its addresses never cross a process boundary). */
typedef struct shmeminfo {
    int32_t infocount;
    void *info[8];
} shmeminfo;

/* ------------------------------------------------------------------------
 * Main data segment (3,226,756 bytes):
 *       0  MAIN_DATA      vehicle and driver-assistance fields (100 bytes)
 *                         and the frame exchange _IMAGE_PROC
 * 3225732  ShmMsgInfo     flags and the latest file paths (192 bytes)
 * 3225924  ShmStatusExt   two semaphores and the engine's text block (832)
 * ------------------------------------------------------------------------ */

/* The driver-assistance picture of a frame slot. */
#define ADAS_IMG_W 640
#define ADAS_IMG_H 560
#define ADAS_Y_SIZE (ADAS_IMG_W * ADAS_IMG_H)             /* 358,400 */
#define ADAS_UV_SIZE ((ADAS_IMG_W / 2) * (ADAS_IMG_H / 2)) /* 89,600 */

/* Light classes in uLuminance: 5 until the camera was first read; the
 * engine takes 0 and 1 as night and larger values as day. */
#define ADAS_LUMINANCE_START 5

/* One frame slot. torvan copies Y, Cb, Cr, stores its frame count in uLock
 * and then sets uNew to 1; the engine processes the frame and writes 0.
 * torvan never touches a slot whose uNew is not 0. */
typedef struct tagIMAGE_DATA {
    uint32_t uNew;       /* 0: 1 filled by torvan, 0 taken by the engine */
    uint32_t uLock;      /* 4: torvan's frame count */
    uint32_t uLuminance; /* 8: light class, written into both slots at once */
    uint8_t arYbuf[ADAS_Y_SIZE];       /* 12: luma, 640 x 560, rows top down */
    uint8_t arUbuf[ADAS_UV_SIZE];      /* 358,412: Cb, 320 x 280 */
    uint8_t arVbuf[ADAS_UV_SIZE];      /* 448,012: Cr, 320 x 280 */
    uint8_t arYPrcBuf[ADAS_Y_SIZE];    /* 537,612: engine work image */
    uint8_t arVerEdge[ADAS_Y_SIZE];    /* 896,012: engine work image, vertical edges */
    uint8_t arGlobalEdge[ADAS_Y_SIZE]; /* 1,254,412: engine work image, edges */
} _IMAGE_DATA;

/* The frame exchange at main segment offset 100. uIndex and uWait are
 * neither written nor read by torvan. */
typedef struct tagIMAGE_PROC {
    uint32_t uIndex;    /* 100 */
    uint32_t uWait;     /* 104 */
    _IMAGE_DATA Img[2]; /* 108 and 1,612,920 */
} _IMAGE_PROC;

/* Vehicle and driver-assistance fields (u16 unless s16), then the frame
 * exchange. Offsets are from the segment's start. The engine writes the
 * lane-departure, front-car-start and collision state fields 18-60. */
typedef struct tagMAIN_DATA {
    uint16_t uInVss;                /*   0 speed in km/h chosen by the speed monitor (torvan) */
    uint16_t uInVssDumy;            /*   2 unused */
    int16_t iAccRelY;               /*   4 */
    int16_t iAccRelZ;               /*   6 */
    uint16_t tInWiper;              /*   8 wiper input */
    uint16_t tInTurnL;              /*  10 left turn signal 1/0 (torvan's MCU receiver) */
    uint16_t tInTurnR;              /*  12 right turn signal 1/0 */
    uint16_t uVssValid;             /*  14 'A' valid speed source, 'V' not; high byte 0 */
    uint16_t tLdw_On;               /*  16 lane-departure warning on (copy of the user setup) */
    uint16_t tLdw_VssOn;            /*  18 */
    uint16_t tLdw_Wiper;            /*  20 */
    uint16_t tLdw_TurnL;            /*  22 */
    uint16_t tLdw_TurnR;            /*  24 */
    uint16_t tLdw_Status;           /*  26 */
    uint16_t tLdw_DetectL;          /*  28 */
    uint16_t tLdw_DetectR;          /*  30 */
    uint16_t tLdw_WarningL;         /*  32 */
    uint16_t tLdw_WarningR;         /*  34 */
    uint16_t tLdw_DelayMs;          /*  36 */
    uint16_t tG2g_On;               /*  38 front-car start warning on (copy of the user setup) */
    uint16_t tG2g_Wiper;            /*  40 */
    uint16_t uG2g_Status;           /*  42 */
    uint16_t uG2g_DelayMs;          /*  44 */
    uint16_t tFcw_On;               /*  46 forward-collision warning on (copy of the user setup) */
    uint16_t tFcw_VssOn;            /*  48 */
    uint16_t tFcw_Wiper;            /*  50 */
    uint16_t uFcw_Status;           /*  52 */
    uint16_t uFcw_TTCms;            /*  54 time to collision, ms */
    uint16_t uFcw_DelayMs;          /*  56 */
    uint16_t uFcw_SecondAlarm;      /*  58 */
    uint16_t uFcw_SecondAlarmII;    /*  60 */
    uint16_t uUI_AliveCnt;          /*  62 */
    uint16_t uDVR_AliveCnt;         /*  64 */
    uint16_t uAdas_AliveCnt;        /*  66 */
    uint16_t uNew_Data;             /*  68 */
    uint16_t uPower;                /*  70 2 before a reboot the service port was asked for */
    uint16_t uParkingMode;          /*  72 */
    uint16_t uVanishX;              /*  74 learnt vanishing point (engine) */
    uint16_t uVanishY;              /*  76 */
    uint16_t uAutoVanish;           /*  78 1 once a learnt vanishing point was handed over */
    uint16_t uMcuSpeed;             /*  80 km/h from the MCU's speed pulses (torvan) */
    uint16_t uTemperature;          /*  82 */
    uint16_t uCarPulse;             /*  84 */
    uint16_t uSuperCapAvailable;    /*  86 */
    uint16_t gpsStatus;             /*  88 RMC status, 'A' or 'V' (torvan's GPS receiver) */
    uint16_t speedOverGnd;          /*  90 GPS speed, km/h */
    uint16_t sdWriteCount;          /*  92 */
    uint16_t tInBrake;              /*  94 brake 1/0 (torvan's MCU receiver) */
    uint16_t uPermitManager;        /*  96 */
    uint16_t reserved4;             /*  98 4 while the MCU's replies are invalid (mculinkd) */
    _IMAGE_PROC ImgProc;            /* 100 frame exchange */
} MAIN_DATA;

#define VSS_VALID_CHAR 'A'   /* uVssValid, gpsStatus: valid */
#define VSS_INVALID_CHAR 'V' /* not valid */

/* Flags and file paths at main segment offset 3,225,732 (offsets below are
 * from the record's start). Paths are zero-padded. */
typedef struct tagShmMsgInfo {
    uint8_t bHmwWarn;               /*   0 warning flags of the last frame (engine), 0..7 */
    uint8_t bFcwWarn;               /*   1 */
    uint8_t bVbWarn;                /*   2 */
    uint8_t bPdWarn;                /*   3 */
    uint8_t bPdDetect;              /*   4 */
    uint8_t bLdwLeftWarn;           /*   5 */
    uint8_t bLdwRightWarn;          /*   6 */
    uint8_t bFcdaWarn;              /*   7 */
    uint8_t bIsStartedAdas;         /*   8 */
    uint8_t bSetPulseA;             /*   9 1 once a speed-pulse factor is known (torvan) */
    uint8_t bVolUp;                 /*  10 */
    uint8_t bVolDown;               /*  11 */
    uint8_t bFcdaOn;                /*  12 */
    uint8_t bVbOn;                  /*  13 */
    uint8_t bLdwOn;                 /*  14 */
    uint8_t bHmwOn;                 /*  15 */
    uint8_t bFcwOn;                 /*  16 */
    uint8_t bPdOn;                  /*  17 */
    uint8_t bDisplayOn;             /*  18 */
    uint8_t bDisplayOff;            /*  19 */
    uint8_t bDeviceReady;           /*  20 */
    uint8_t bHmwWarnToHub;          /*  21 */
    uint8_t bFcwWarnToHub;          /*  22 */
    uint8_t bLdwLeftWarnToHub;      /*  23 */
    uint8_t bLdwRightWarnToHub;     /*  24 */
    uint8_t bFcdaToHub;             /*  25 */
    uint8_t bVbWarnToHub;           /*  26 */
    uint8_t bPdWarnToHub;           /*  27 */
    uint8_t bUsrRec;                /*  28 */
    uint8_t bWipperOn;              /*  29 */
    uint8_t bHub;                   /*  30 1 while the service port's peer is the hub */
    uint8_t bRecOff;                /*  31 */
    uint8_t bProtocolVssOn;         /*  32 */
    uint8_t bProtocolTurnL;         /*  33 */
    uint8_t bProtocolTurnR;         /*  34 */
    uint8_t bProtocolBrake;         /*  35 */
    uint8_t bProtocolWiper;         /*  36 */
    uint8_t bMcuTurnL;              /*  37 */
    uint8_t bMcuTurnR;              /*  38 */
    uint8_t bMcuBrake;              /*  39 */
    uint8_t bIOTurnL;               /*  40 low 8 bits of left-turn ADC / 8 (torvan) */
    uint8_t bIOTurnR;               /*  41 low 8 bits of right-turn ADC / 8 */
    uint8_t bIOBrake;               /*  42 low 8 bits of brake ADC / 8 */
    uint8_t bEnterParkingMode;      /*  43 */
    uint8_t bHWVersion;             /*  44 */
    uint8_t bNeedToFormat;          /*  45 */
    uint8_t bChkFrag;               /*  46 */
    uint8_t bBrakeConnectOn;        /*  47 */
    uint8_t bSDcardExist;           /*  48 */
    uint8_t bIsStartedDvr;          /*  49 1 after the encoders started (torvan) */
    uint8_t bVanishReset;           /*  50 */
    uint8_t bEventState;            /*  51 */
    uint8_t bIsAdasRun;             /*  52 1 once the engine runs its frame loop (engine) */
    uint8_t bInstallMode;           /*  53 1 while the device is in install mode (torvan) */
    uint8_t bRecordingState;        /*  54 */
    uint8_t bParkingReboot;         /*  55 */
    uint8_t bBplusOff;              /*  56 */
    uint8_t bVirtualVss;            /*  57 */
    uint8_t bVirtualVssVolCtrl;     /*  58 */
    uint8_t bDbgFlag;               /*  59 */
    uint8_t bAutoWDEnd;             /*  60 */
    uint8_t bDispChanging;          /*  61 */
    uint8_t bReserved[2];               /*  62 */
    char latest_dit_file_path[64];      /*  64 driving-log file written last */
    char latest_jpg_file_path[64];      /* 128 newest finished snapshot */
} ShmMsgInfo;

/* A process-shared semaphore slot of the board's 16-byte size. On this host
 * the inter-process library keeps a 32-bit futex count in its first word
 * (ShmSemWait, ShmSemPost); glibc's own sem_t is 32 bytes and would not fit. */
typedef struct tagShmSem {
    uint32_t word[4];
} ShmSem;

#define ADAS_TEXT_INFO_WORDS 39
#define ADAS_TEXT_INFO_SIZE 78

/* Behind ShmMsgInfo (offsets in comments from ShmMsgInfo's start). Both
 * semaphores start at 1; only the service port's file sender takes them. */
typedef struct tagShmStatusExt {
    ShmSem semJpg;       /* 192: guards reads of latest_jpg_file_path's file */
    ShmSem semDit;       /* 208: guards reads of latest_dit_file_path's file */
    uint8_t unused0[16]; /* 224 */
    /* 240: the engine's text-information block, written every frame and
     * copied unchanged by torvan into the recording's text track */
    uint16_t AdasTextInfo[ADAS_TEXT_INFO_WORDS];
    uint8_t unused1[706]; /* 318 */
} ShmStatusExt;

/* The whole main data segment. */
typedef struct tagShmMainSegment {
    MAIN_DATA main;
    ShmMsgInfo msg;
    ShmStatusExt ext;
} ShmMainSegment;

/* ------------------------------------------------------------------------
 * PC-information segment (PcCommInfo, 153,600 bytes), written and read by
 * torvan only. Multi-byte fields are little-endian at odd offsets: use the
 * kx_shm_get/put helpers on them.
 * ------------------------------------------------------------------------ */

#define PCINFO_RMC_RAW_SIZE 128
#define PCINFO_PC_RMC_SIZE 57
#define PCINFO_PIC_W 320
#define PCINFO_PIC_H 240
#define PCINFO_JPEG_MAX 20480 /* a JPEG copied over the picture area's start */

typedef struct tagPcCommInfo {
    uint8_t bConnected;                     /*   0: 1 once the PC tool was answered */
    uint8_t rmcRaw[PCINFO_RMC_RAW_SIZE];    /*   1: last raw RMC sentence */
    uint8_t gsensorX[2];                    /* 129: s16 */
    uint8_t gsensorY[2];                    /* 131: s16 */
    uint8_t gsensorZ[2];                    /* 133: s16, read by the engine too */
    uint8_t keyCount4000[2];                /* 135: u16 presses of key 0x4000 */
    uint8_t keyCount2000[2];                /* 137: key 0x2000 */
    uint8_t keyCount8000[2];                /* 139: key 0x8000 */
    uint8_t keyCount0001[2];                /* 141: key 0x0001 */
    uint8_t unused0[2];                     /* 143 */
    uint8_t pcSpeed[2];                     /* 145: u16 km/h sent by the PC tool */
    uint8_t bplusAdc[2];                    /* 147: u16 B+ ADC of the last MCU record */
    uint8_t rtcRequest[2];                  /* 149: u16 1 = set the clock at the next RMC */
    uint8_t rtcTime[14];                    /* 151: 7 x u16 year, month, day, -, h, m, s */
    uint8_t unused1[7];                     /* 165 */
    uint8_t pcRmc[PCINFO_PC_RMC_SIZE];      /* 172: PC copy of the RMC data */
    uint8_t jpegSize[4];                    /* 229: s32, 0 = the PC asks for a picture */
    uint8_t picY[PCINFO_PIC_W * PCINFO_PIC_H];           /* 233 */
    uint8_t picCb[PCINFO_PIC_W * PCINFO_PIC_H / 4];      /* 77,033 */
    uint8_t picCr[PCINFO_PIC_W * PCINFO_PIC_H / 4];      /* 96,233 */
    uint8_t unused2[ADAS_PC_IMAGE_SHMEM_SIZE - 115433];  /* 115,433 */
} PcCommInfo;

/* The same offsets as constants, for byte-level access. */
enum {
    PCINFO_OFF_CONNECTED = 0,     /* u8 */
    PCINFO_OFF_RMC_RAW = 1,       /* 128 bytes */
    PCINFO_OFF_GSENSOR_X = 129,   /* s16 */
    PCINFO_OFF_GSENSOR_Y = 131,   /* s16 */
    PCINFO_OFF_GSENSOR_Z = 133,   /* s16 */
    PCINFO_OFF_KEY_4000 = 135,    /* u16 */
    PCINFO_OFF_KEY_2000 = 137,
    PCINFO_OFF_KEY_8000 = 139,
    PCINFO_OFF_KEY_0001 = 141,
    PCINFO_OFF_PC_SPEED = 145,    /* u16 */
    PCINFO_OFF_BPLUS_ADC = 147,   /* u16 */
    PCINFO_OFF_RTC_REQUEST = 149, /* u16 */
    PCINFO_OFF_RTC_TIME = 151,    /* 7 x u16 */
    PCINFO_OFF_PC_RMC = 172,      /* 57 bytes */
    PCINFO_OFF_JPEG_SIZE = 229,   /* s32 */
    PCINFO_OFF_PICTURE = 233,     /* 115,200 bytes: Y, Cb, Cr or a JPEG */
    PCINFO_OFF_PIC_CB = 77033,
    PCINFO_OFF_PIC_CR = 96233,
};

/* The PC copy of the RMC data (57 bytes at 172): little-endian 32-bit words
 * at these offsets inside it, and one byte at 12. */
enum {
    PC_RMC_OFF_W0 = 0,   /* GPS record's u16 at 8 */
    PC_RMC_OFF_W1 = 4,   /* u16 at 10 */
    PC_RMC_OFF_W2 = 8,   /* u16 at 12 */
    PC_RMC_OFF_B3 = 12,  /* byte 14 */
    PC_RMC_OFF_W4 = 13,  /* bytes 15-18 */
    PC_RMC_OFF_W5 = 17,  /* bytes 19-22 */
    PC_RMC_OFF_W6 = 21,  /* bytes 31-34 */
    PC_RMC_OFF_W7 = 25,  /* bytes 23-26 */
    PC_RMC_OFF_W8 = 29,  /* bytes 27-30 */
    PC_RMC_OFF_W9 = 33,  /* bytes 35-38 */
    PC_RMC_OFF_W10 = 37, /* bytes 39-42 */
    PC_RMC_OFF_W11 = 41, /* bytes 43-46 */
    PC_RMC_OFF_W12 = 45, /* u16 at 0 */
    PC_RMC_OFF_W13 = 49, /* u16 at 2 */
    PC_RMC_OFF_W14 = 53, /* u16 at 4 */
};

/* ------------------------------------------------------------------------
 * Setup segments: the manufacturer setup (82 bytes, kx/setup_records.h) at
 * offset 0 of its 128-byte segment, the user setup (220 bytes) at offset 0
 * of its 256-byte segment; the rest of each is unused. The user setup's
 * crop window (roi_x, roi_y, roi_w, roi_h, tar_w, tar_h) is six u16 at 208.
 * ------------------------------------------------------------------------ */

#define SHM_MFT_SETUP_OFFSET 0
#define SHM_CFG_SETUP_OFFSET 0
#define SHM_CFG_ROI_OFFSET 208

/* ------------------------------------------------------------------------
 * Rear-frame segment (RearImageBlock, 1,075,232 bytes)
 * ------------------------------------------------------------------------ */

typedef struct tagREAR_IMAGE_DATA {
    uint32_t uNew;                /* 0 */
    uint32_t uLock;               /* 4 */
    uint32_t uLuminance;          /* 8 */
    uint8_t arYbuf[ADAS_Y_SIZE];  /* 12 */
    uint8_t arUbuf[ADAS_UV_SIZE]; /* 358,412 */
    uint8_t arVbuf[ADAS_UV_SIZE]; /* 448,012 */
} REAR_IMAGE_DATA;

typedef struct tagRearImageBlock {
    uint32_t uIndex;        /* 0 */
    uint32_t uWait;         /* 4 */
    REAR_IMAGE_DATA Img[2]; /* 8 and 537,620 */
} RearImageBlock;

/* ------------------------------------------------------------------------
 * Layout checks
 * ------------------------------------------------------------------------ */

KX_SHM_SIZE(_IMAGE_DATA, 1612812);
KX_SHM_AT(_IMAGE_DATA, uNew, 0);
KX_SHM_AT(_IMAGE_DATA, uLock, 4);
KX_SHM_AT(_IMAGE_DATA, uLuminance, 8);
KX_SHM_AT(_IMAGE_DATA, arYbuf, 12);
KX_SHM_AT(_IMAGE_DATA, arUbuf, 358412);
KX_SHM_AT(_IMAGE_DATA, arVbuf, 448012);
KX_SHM_AT(_IMAGE_DATA, arYPrcBuf, 537612);
KX_SHM_AT(_IMAGE_DATA, arVerEdge, 896012);
KX_SHM_AT(_IMAGE_DATA, arGlobalEdge, 1254412);
KX_SHM_SIZE(_IMAGE_PROC, 3225632);

KX_SHM_AT(MAIN_DATA, uInVss, 0);
KX_SHM_AT(MAIN_DATA, uInVssDumy, 2);
KX_SHM_AT(MAIN_DATA, iAccRelY, 4);
KX_SHM_AT(MAIN_DATA, iAccRelZ, 6);
KX_SHM_AT(MAIN_DATA, tInWiper, 8);
KX_SHM_AT(MAIN_DATA, tInTurnL, 10);
KX_SHM_AT(MAIN_DATA, tInTurnR, 12);
KX_SHM_AT(MAIN_DATA, uVssValid, 14);
KX_SHM_AT(MAIN_DATA, tLdw_On, 16);
KX_SHM_AT(MAIN_DATA, tLdw_VssOn, 18);
KX_SHM_AT(MAIN_DATA, tLdw_Wiper, 20);
KX_SHM_AT(MAIN_DATA, tLdw_TurnL, 22);
KX_SHM_AT(MAIN_DATA, tLdw_TurnR, 24);
KX_SHM_AT(MAIN_DATA, tLdw_Status, 26);
KX_SHM_AT(MAIN_DATA, tLdw_DetectL, 28);
KX_SHM_AT(MAIN_DATA, tLdw_DetectR, 30);
KX_SHM_AT(MAIN_DATA, tLdw_WarningL, 32);
KX_SHM_AT(MAIN_DATA, tLdw_WarningR, 34);
KX_SHM_AT(MAIN_DATA, tLdw_DelayMs, 36);
KX_SHM_AT(MAIN_DATA, tG2g_On, 38);
KX_SHM_AT(MAIN_DATA, tG2g_Wiper, 40);
KX_SHM_AT(MAIN_DATA, uG2g_Status, 42);
KX_SHM_AT(MAIN_DATA, uG2g_DelayMs, 44);
KX_SHM_AT(MAIN_DATA, tFcw_On, 46);
KX_SHM_AT(MAIN_DATA, tFcw_VssOn, 48);
KX_SHM_AT(MAIN_DATA, tFcw_Wiper, 50);
KX_SHM_AT(MAIN_DATA, uFcw_Status, 52);
KX_SHM_AT(MAIN_DATA, uFcw_TTCms, 54);
KX_SHM_AT(MAIN_DATA, uFcw_DelayMs, 56);
KX_SHM_AT(MAIN_DATA, uFcw_SecondAlarm, 58);
KX_SHM_AT(MAIN_DATA, uFcw_SecondAlarmII, 60);
KX_SHM_AT(MAIN_DATA, uUI_AliveCnt, 62);
KX_SHM_AT(MAIN_DATA, uDVR_AliveCnt, 64);
KX_SHM_AT(MAIN_DATA, uAdas_AliveCnt, 66);
KX_SHM_AT(MAIN_DATA, uNew_Data, 68);
KX_SHM_AT(MAIN_DATA, uPower, 70);
KX_SHM_AT(MAIN_DATA, uParkingMode, 72);
KX_SHM_AT(MAIN_DATA, uVanishX, 74);
KX_SHM_AT(MAIN_DATA, uVanishY, 76);
KX_SHM_AT(MAIN_DATA, uAutoVanish, 78);
KX_SHM_AT(MAIN_DATA, uMcuSpeed, 80);
KX_SHM_AT(MAIN_DATA, uTemperature, 82);
KX_SHM_AT(MAIN_DATA, uCarPulse, 84);
KX_SHM_AT(MAIN_DATA, uSuperCapAvailable, 86);
KX_SHM_AT(MAIN_DATA, gpsStatus, 88);
KX_SHM_AT(MAIN_DATA, speedOverGnd, 90);
KX_SHM_AT(MAIN_DATA, sdWriteCount, 92);
KX_SHM_AT(MAIN_DATA, tInBrake, 94);
KX_SHM_AT(MAIN_DATA, uPermitManager, 96);
KX_SHM_AT(MAIN_DATA, reserved4, 98);
KX_SHM_AT(MAIN_DATA, ImgProc, 100);
KX_SHM_AT(MAIN_DATA, ImgProc.uIndex, 100);
KX_SHM_AT(MAIN_DATA, ImgProc.uWait, 104);
KX_SHM_AT(MAIN_DATA, ImgProc.Img[0], 108);
KX_SHM_AT(MAIN_DATA, ImgProc.Img[1], 1612920);
KX_SHM_SIZE(MAIN_DATA, 3225732);

KX_SHM_AT(ShmMsgInfo, bHmwWarn, 0);
KX_SHM_AT(ShmMsgInfo, bFcwWarn, 1);
KX_SHM_AT(ShmMsgInfo, bVbWarn, 2);
KX_SHM_AT(ShmMsgInfo, bPdWarn, 3);
KX_SHM_AT(ShmMsgInfo, bPdDetect, 4);
KX_SHM_AT(ShmMsgInfo, bLdwLeftWarn, 5);
KX_SHM_AT(ShmMsgInfo, bLdwRightWarn, 6);
KX_SHM_AT(ShmMsgInfo, bFcdaWarn, 7);
KX_SHM_AT(ShmMsgInfo, bIsStartedAdas, 8);
KX_SHM_AT(ShmMsgInfo, bSetPulseA, 9);
KX_SHM_AT(ShmMsgInfo, bVolUp, 10);
KX_SHM_AT(ShmMsgInfo, bVolDown, 11);
KX_SHM_AT(ShmMsgInfo, bFcdaOn, 12);
KX_SHM_AT(ShmMsgInfo, bVbOn, 13);
KX_SHM_AT(ShmMsgInfo, bLdwOn, 14);
KX_SHM_AT(ShmMsgInfo, bHmwOn, 15);
KX_SHM_AT(ShmMsgInfo, bFcwOn, 16);
KX_SHM_AT(ShmMsgInfo, bPdOn, 17);
KX_SHM_AT(ShmMsgInfo, bDisplayOn, 18);
KX_SHM_AT(ShmMsgInfo, bDisplayOff, 19);
KX_SHM_AT(ShmMsgInfo, bDeviceReady, 20);
KX_SHM_AT(ShmMsgInfo, bHmwWarnToHub, 21);
KX_SHM_AT(ShmMsgInfo, bFcwWarnToHub, 22);
KX_SHM_AT(ShmMsgInfo, bLdwLeftWarnToHub, 23);
KX_SHM_AT(ShmMsgInfo, bLdwRightWarnToHub, 24);
KX_SHM_AT(ShmMsgInfo, bFcdaToHub, 25);
KX_SHM_AT(ShmMsgInfo, bVbWarnToHub, 26);
KX_SHM_AT(ShmMsgInfo, bPdWarnToHub, 27);
KX_SHM_AT(ShmMsgInfo, bUsrRec, 28);
KX_SHM_AT(ShmMsgInfo, bWipperOn, 29);
KX_SHM_AT(ShmMsgInfo, bHub, 30);
KX_SHM_AT(ShmMsgInfo, bRecOff, 31);
KX_SHM_AT(ShmMsgInfo, bProtocolVssOn, 32);
KX_SHM_AT(ShmMsgInfo, bProtocolTurnL, 33);
KX_SHM_AT(ShmMsgInfo, bProtocolTurnR, 34);
KX_SHM_AT(ShmMsgInfo, bProtocolBrake, 35);
KX_SHM_AT(ShmMsgInfo, bProtocolWiper, 36);
KX_SHM_AT(ShmMsgInfo, bMcuTurnL, 37);
KX_SHM_AT(ShmMsgInfo, bMcuTurnR, 38);
KX_SHM_AT(ShmMsgInfo, bMcuBrake, 39);
KX_SHM_AT(ShmMsgInfo, bIOTurnL, 40);
KX_SHM_AT(ShmMsgInfo, bIOTurnR, 41);
KX_SHM_AT(ShmMsgInfo, bIOBrake, 42);
KX_SHM_AT(ShmMsgInfo, bEnterParkingMode, 43);
KX_SHM_AT(ShmMsgInfo, bHWVersion, 44);
KX_SHM_AT(ShmMsgInfo, bNeedToFormat, 45);
KX_SHM_AT(ShmMsgInfo, bChkFrag, 46);
KX_SHM_AT(ShmMsgInfo, bBrakeConnectOn, 47);
KX_SHM_AT(ShmMsgInfo, bSDcardExist, 48);
KX_SHM_AT(ShmMsgInfo, bIsStartedDvr, 49);
KX_SHM_AT(ShmMsgInfo, bVanishReset, 50);
KX_SHM_AT(ShmMsgInfo, bEventState, 51);
KX_SHM_AT(ShmMsgInfo, bIsAdasRun, 52);
KX_SHM_AT(ShmMsgInfo, bInstallMode, 53);
KX_SHM_AT(ShmMsgInfo, bRecordingState, 54);
KX_SHM_AT(ShmMsgInfo, bParkingReboot, 55);
KX_SHM_AT(ShmMsgInfo, bBplusOff, 56);
KX_SHM_AT(ShmMsgInfo, bVirtualVss, 57);
KX_SHM_AT(ShmMsgInfo, bVirtualVssVolCtrl, 58);
KX_SHM_AT(ShmMsgInfo, bDbgFlag, 59);
KX_SHM_AT(ShmMsgInfo, bAutoWDEnd, 60);
KX_SHM_AT(ShmMsgInfo, bDispChanging, 61);
KX_SHM_AT(ShmMsgInfo, bReserved, 62);
KX_SHM_AT(ShmMsgInfo, latest_dit_file_path, 64);
KX_SHM_AT(ShmMsgInfo, latest_jpg_file_path, 128);
KX_SHM_SIZE(ShmMsgInfo, 192);

KX_SHM_SIZE(ShmSem, 16);
KX_SHM_AT(ShmStatusExt, semJpg, 192 - 192);
KX_SHM_AT(ShmStatusExt, semDit, 208 - 192);
KX_SHM_AT(ShmStatusExt, unused0, 224 - 192);
KX_SHM_AT(ShmStatusExt, AdasTextInfo, 240 - 192);
KX_SHM_AT(ShmStatusExt, unused1, 318 - 192);
KX_SHM_SIZE(((ShmStatusExt *)0)->AdasTextInfo, ADAS_TEXT_INFO_SIZE);
KX_SHM_SIZE(ShmStatusExt, 832);

KX_SHM_AT(ShmMainSegment, main, 0);
KX_SHM_AT(ShmMainSegment, msg, 3225732);
KX_SHM_AT(ShmMainSegment, ext, 3225924);
KX_SHM_SIZE(ShmMainSegment, ADAS_RESULT_SHMEM_SIZE);

KX_SHM_AT(PcCommInfo, bConnected, PCINFO_OFF_CONNECTED);
KX_SHM_AT(PcCommInfo, rmcRaw, PCINFO_OFF_RMC_RAW);
KX_SHM_AT(PcCommInfo, gsensorX, PCINFO_OFF_GSENSOR_X);
KX_SHM_AT(PcCommInfo, gsensorY, PCINFO_OFF_GSENSOR_Y);
KX_SHM_AT(PcCommInfo, gsensorZ, PCINFO_OFF_GSENSOR_Z);
KX_SHM_AT(PcCommInfo, keyCount4000, PCINFO_OFF_KEY_4000);
KX_SHM_AT(PcCommInfo, keyCount2000, PCINFO_OFF_KEY_2000);
KX_SHM_AT(PcCommInfo, keyCount8000, PCINFO_OFF_KEY_8000);
KX_SHM_AT(PcCommInfo, keyCount0001, PCINFO_OFF_KEY_0001);
KX_SHM_AT(PcCommInfo, unused0, 143);
KX_SHM_AT(PcCommInfo, pcSpeed, PCINFO_OFF_PC_SPEED);
KX_SHM_AT(PcCommInfo, bplusAdc, PCINFO_OFF_BPLUS_ADC);
KX_SHM_AT(PcCommInfo, rtcRequest, PCINFO_OFF_RTC_REQUEST);
KX_SHM_AT(PcCommInfo, rtcTime, PCINFO_OFF_RTC_TIME);
KX_SHM_AT(PcCommInfo, unused1, 165);
KX_SHM_AT(PcCommInfo, pcRmc, PCINFO_OFF_PC_RMC);
KX_SHM_AT(PcCommInfo, jpegSize, PCINFO_OFF_JPEG_SIZE);
KX_SHM_AT(PcCommInfo, picY, PCINFO_OFF_PICTURE);
KX_SHM_AT(PcCommInfo, picCb, PCINFO_OFF_PIC_CB);
KX_SHM_AT(PcCommInfo, picCr, PCINFO_OFF_PIC_CR);
KX_SHM_AT(PcCommInfo, unused2, 115433);
KX_SHM_SIZE(PcCommInfo, ADAS_PC_IMAGE_SHMEM_SIZE);
KX_STATIC_ASSERT(PC_RMC_OFF_W14 + 4 == PCINFO_PC_RMC_SIZE, "PC RMC copy ends at 229");
KX_STATIC_ASSERT(PCINFO_JPEG_MAX <= PCINFO_PIC_W * PCINFO_PIC_H, "JPEG fits the picture area");

KX_SHM_SIZE(REAR_IMAGE_DATA, 537612);
KX_SHM_AT(REAR_IMAGE_DATA, uNew, 0);
KX_SHM_AT(REAR_IMAGE_DATA, uLock, 4);
KX_SHM_AT(REAR_IMAGE_DATA, uLuminance, 8);
KX_SHM_AT(REAR_IMAGE_DATA, arYbuf, 12);
KX_SHM_AT(REAR_IMAGE_DATA, arUbuf, 358412);
KX_SHM_AT(REAR_IMAGE_DATA, arVbuf, 448012);
KX_SHM_AT(RearImageBlock, uIndex, 0);
KX_SHM_AT(RearImageBlock, uWait, 4);
KX_SHM_AT(RearImageBlock, Img[0], 8);
KX_SHM_AT(RearImageBlock, Img[1], 537620);
KX_SHM_SIZE(RearImageBlock, ADAS_REAR_SHMEM_SIZE);

/* ------------------------------------------------------------------------
 * Queues between programs
 * ------------------------------------------------------------------------ */

/* MCU command: torvan -> mculinkd on the MCU queue. mculinkd turns ids 200
 * to 205 into the power commands 0, 1, 2, 3, 4 and 7 of its serial link. */
#define MSG_TYPE_MCU_COMMAND 200
enum {
    MCU_MSG_POWER_OFF = 200,
    MCU_MSG_POWER_ON = 201,
    MCU_MSG_POWER_REBOOT = 202,
    MCU_MSG_SUSPEND_MODE = 203,
    MCU_MSG_PARKING_MODE = 204,
    MCU_MSG_WATCHDOG_RESET_MODE = 205,
};

typedef struct tagMcuCmdMsg {
    long mtype; /* MSG_TYPE_MCU_COMMAND */
    int32_t id;
} McuCmdMsg;
#define MCU_CMD_MSG_BODY_SIZE 4
KX_STATIC_ASSERT(sizeof(McuCmdMsg) - offsetof(McuCmdMsg, id) >= MCU_CMD_MSG_BODY_SIZE,
                 "McuCmdMsg body");

/* ADAS result message: adas_engine -> torvan on the share queue. The board
 * record is 256 bytes: type, id, length and a 244-byte payload. */
#define MSG_TYPE_ADAS 100
#define ADAS_MSG_PAYLOAD_MAX 244
enum {
    MSG_ADAS_RESULT = 100,
    MSG_ADAS_INFO = 101,
    MSG_ADAS_DRAWLINE = 102,
    MSG_ADAS_DRAWNUMBER = 103,
    MSG_ADAS_DBGINFO = 104,
    MSG_ADAS_TUNE_INFO = 105,
    MSG_TEST_TOUCH_EVENT = 300,   /* a touch, injected */
    MSG_TEST_GSENSOR_EVENT = 302, /* an impact, injected */
};

typedef struct tagAdasUiMsg {
    long mtype; /* MSG_TYPE_ADAS */
    int32_t id;
    int32_t length; /* payload bytes */
    uint8_t payload[ADAS_MSG_PAYLOAD_MAX];
} AdasUiMsg;
#define ADAS_MSG_HEADER_SIZE 8 /* id and length, behind the type */
#define ADAS_MSG_RESULT_SIZE 32   /* id 100: AdasTotalInfo */
#define ADAS_MSG_DBGINFO_SIZE 142 /* id 104: the debug and coordinate record */
KX_STATIC_ASSERT(offsetof(AdasUiMsg, payload) - offsetof(AdasUiMsg, id) == ADAS_MSG_HEADER_SIZE,
                 "AdasUiMsg body");

/* MCU status record: mculinkd -> torvan through /tmp/mcu_fifo, one whole
 * record every 100 ms, written and read as 20 little-endian bytes. */
#define MCU_FIFO_PATH "/tmp/mcu_fifo"
typedef struct tagMcuStatusRecord {
    uint16_t version;       /*  0: MCU firmware version */
    uint16_t comm_state;    /*  2: 0 not linked yet, 2 linked, 3 awaiting, 4 bad reply,
                                   5 time-out; 4 and above is a link error */
    uint16_t bplus;         /*  4: B+ ADC */
    uint16_t ig;            /*  6: ignition ADC */
    uint16_t temp;          /*  8: temperature ADC */
    uint16_t turnL;         /* 10: left-turn ADC */
    uint16_t turnR;         /* 12: right-turn ADC */
    uint16_t brake;         /* 14: brake ADC */
    uint16_t speedpulse;    /* 16: speed pulses */
    uint16_t power_command; /* 18: 0 off, 1 on, 2 reboot, 3 suspend, 4 parking, 7 watchdog reset */
} McuStatusRecord;
#define MCU_LINK_ERROR_STATE 4
KX_SHM_SIZE(McuStatusRecord, 20);
KX_SHM_AT(McuStatusRecord, version, 0);
KX_SHM_AT(McuStatusRecord, comm_state, 2);
KX_SHM_AT(McuStatusRecord, bplus, 4);
KX_SHM_AT(McuStatusRecord, ig, 6);
KX_SHM_AT(McuStatusRecord, temp, 8);
KX_SHM_AT(McuStatusRecord, turnL, 10);
KX_SHM_AT(McuStatusRecord, turnR, 12);
KX_SHM_AT(McuStatusRecord, brake, 14);
KX_SHM_AT(McuStatusRecord, speedpulse, 16);
KX_SHM_AT(McuStatusRecord, power_command, 18);

#ifdef __cplusplus
static_assert(std::is_trivially_copyable_v<ShmMainSegment>);
static_assert(std::is_trivially_copyable_v<PcCommInfo>);
static_assert(std::is_trivially_copyable_v<RearImageBlock>);
static_assert(std::is_trivially_copyable_v<McuStatusRecord>);
#endif

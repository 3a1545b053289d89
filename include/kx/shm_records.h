/*
 * shm_records.h - the records the board's programs exchange.
 *
 * torvan, mculinkd, adas_engine and admonitor meet through five shared-memory
 * segments, System V queues and a FIFO. Every record here keeps the board's
 * byte layout (32-bit little-endian ARM) on this 64-bit host: fixed-width
 * fields, padding spelled out, sizes and offsets pinned by static_assert.
 * The one host difference is the System V message type, a `long` (8 bytes
 * here, 4 on the board): it is the first member of each message record and
 * the bodies behind it keep the board's layout.
 *
 * Compiles as C and C++.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <type_traits>
#define KX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#include <assert.h>
#include <stddef.h>
#define KX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
#include <stddef.h>

/* ------------------------------------------------------------------------
 * Shared-memory segments
 * ------------------------------------------------------------------------ */

#define ADAS_RESULT_SHMEM_SIZE 3226756    /* main data */
#define ADAS_PC_IMAGE_SHMEM_SIZE 153600   /* PC information */
#define ADAS_MFT_SETUP_SHMEM_SIZE 128     /* manufacturer setup */
#define ADAS_CFG_SETUP_SHMEM_SIZE 256     /* user setup */
#define ADAS_REAR_SHMEM_SIZE 1075232      /* rear frames: 2 words + 2 slots */

/* Entries of shmeminfo.info. */
enum {
    SHM_IDX_MAIN = 0,
    SHM_IDX_PCINFO = 1,
    SHM_IDX_MFT_SETUP = 2,
    SHM_IDX_CFG_SETUP = 3,
    SHM_IDX_REAR = 4,
    SHM_IDX_COUNT = 5,
};

/* Filled by ui_bb_shm_start / ui_bb_shm_attach; lives inside one process. */
typedef struct shmeminfo {
    int32_t infocount;
    void *info[8];
} shmeminfo;

/* Frame geometry of the driver-assistance picture. */
#define ADAS_IMG_W 640
#define ADAS_IMG_H 560
#define ADAS_Y_SIZE (ADAS_IMG_W * ADAS_IMG_H)             /* 358,400 */
#define ADAS_UV_SIZE ((ADAS_IMG_W / 2) * (ADAS_IMG_H / 2)) /* 89,600 */

/* One frame slot of the main data segment. */
typedef struct tagIMAGE_DATA {
    uint32_t uNew;       /* 1 filled by torvan, 0 taken by the engine */
    uint32_t uLock;      /* torvan's frame count */
    uint32_t uLuminance; /* day/night class */
    uint8_t arYbuf[ADAS_Y_SIZE];
    uint8_t arUbuf[ADAS_UV_SIZE];
    uint8_t arVbuf[ADAS_UV_SIZE];
    uint8_t arYPrcBuf[ADAS_Y_SIZE];    /* engine work images */
    uint8_t arVerEdge[ADAS_Y_SIZE];
    uint8_t arGlobalEdge[ADAS_Y_SIZE];
} _IMAGE_DATA;

typedef struct tagIMAGE_PROC {
    uint32_t uIndex;
    uint32_t uWait;
    _IMAGE_DATA Img[2];
} _IMAGE_PROC;

/* Vehicle and driver-assistance fields, then the frame exchange. */
typedef struct tagMAIN_DATA {
    uint16_t uInVss;
    uint16_t uInVssDumy;
    int16_t iAccRelY;
    int16_t iAccRelZ;
    uint16_t tInWiper;
    uint16_t tInTurnL;
    uint16_t tInTurnR;
    uint16_t uVssValid;
    uint16_t tLdw_On;
    uint16_t tLdw_VssOn;
    uint16_t tLdw_Wiper;
    uint16_t tLdw_TurnL;
    uint16_t tLdw_TurnR;
    uint16_t tLdw_Status;
    uint16_t tLdw_DetectL;
    uint16_t tLdw_DetectR;
    uint16_t tLdw_WarningL;
    uint16_t tLdw_WarningR;
    uint16_t tLdw_DelayMs;
    uint16_t tG2g_On;
    uint16_t tG2g_Wiper;
    uint16_t uG2g_Status;
    uint16_t uG2g_DelayMs;
    uint16_t tFcw_On;
    uint16_t tFcw_VssOn;
    uint16_t tFcw_Wiper;
    uint16_t uFcw_Status;
    uint16_t uFcw_TTCms;
    uint16_t uFcw_DelayMs;
    uint16_t uFcw_SecondAlarm;
    uint16_t uFcw_SecondAlarmII;
    uint16_t uUI_AliveCnt;
    uint16_t uDVR_AliveCnt;
    uint16_t uAdas_AliveCnt;
    uint16_t uNew_Data;
    uint16_t uPower;
    uint16_t uParkingMode;
    uint16_t uVanishX;
    uint16_t uVanishY;
    uint16_t uAutoVanish;
    uint16_t uMcuSpeed;
    uint16_t uTemperature;
    uint16_t uCarPulse;
    uint16_t uSuperCapAvailable;
    uint16_t gpsStatus;
    uint16_t speedOverGnd;
    uint16_t sdWriteCount;
    uint16_t tInBrake;
    uint16_t uPermitManager;
    uint16_t reserved4; /* 4 while the MCU link is invalid */
    _IMAGE_PROC ImgProc;
} MAIN_DATA;

/* Flags and the latest file paths, behind MAIN_DATA. */
typedef struct tagShmMsgInfo {
    uint8_t bHmwWarn, bFcwWarn, bVbWarn, bPdWarn, bPdDetect, bLdwLeftWarn, bLdwRightWarn,
        bFcdaWarn, bIsStartedAdas, bSetPulseA, bVolUp, bVolDown, bFcdaOn, bVbOn, bLdwOn, bHmwOn,
        bFcwOn, bPdOn, bDisplayOn, bDisplayOff, bDeviceReady, bHmwWarnToHub, bFcwWarnToHub,
        bLdwLeftWarnToHub, bLdwRightWarnToHub, bFcdaToHub, bVbWarnToHub, bPdWarnToHub, bUsrRec,
        bWipperOn, bHub, bRecOff, bProtocolVssOn, bProtocolTurnL, bProtocolTurnR,
        bProtocolBrake, bProtocolWiper, bMcuTurnL, bMcuTurnR, bMcuBrake, bIOTurnL, bIOTurnR,
        bIOBrake, bEnterParkingMode, bHWVersion, bNeedToFormat, bChkFrag, bBrakeConnectOn,
        bSDcardExist, bIsStartedDvr, bVanishReset, bEventState, bIsAdasRun, bInstallMode,
        bRecordingState, bParkingReboot, bBplusOff, bVirtualVss, bVirtualVssVolCtrl, bDbgFlag,
        bAutoWDEnd, bDispChanging;
    uint8_t bReserved[2];
    char latest_dit_file_path[64];
    char latest_jpg_file_path[64];
} ShmMsgInfo;

/* A process-shared semaphore slot of the board's 16-byte size. On this host
 * the inter-process library keeps a 32-bit futex count in its first word
 * (shm_sem.h); glibc's own sem_t is 32 bytes and would not fit. */
typedef struct tagShmSem {
    uint32_t word[4];
} ShmSem;

#define ADAS_TEXT_INFO_SIZE 78

typedef struct tagShmStatusExt {
    ShmSem semJpg; /* guards reads of latest_jpg_file_path */
    ShmSem semDit; /* guards reads of latest_dit_file_path */
    uint8_t unused0[16];
    uint16_t AdasTextInfo[ADAS_TEXT_INFO_SIZE / 2];
    uint8_t unused1[706];
} ShmStatusExt;

/* The whole main data segment. */
typedef struct tagShmMainSegment {
    MAIN_DATA main;
    ShmMsgInfo msg;
    ShmStatusExt ext;
} ShmMainSegment;

/* Rear-frame segment. */
typedef struct tagREAR_IMAGE_DATA {
    uint32_t uNew;
    uint32_t uLock;
    uint32_t uLuminance;
    uint8_t arYbuf[ADAS_Y_SIZE];
    uint8_t arUbuf[ADAS_UV_SIZE];
    uint8_t arVbuf[ADAS_UV_SIZE];
} REAR_IMAGE_DATA;

typedef struct tagRearImageBlock {
    uint32_t uIndex;
    uint32_t uWait;
    REAR_IMAGE_DATA Img[2];
} RearImageBlock;

/* PC-information segment: byte offsets (fields are unaligned; read and write
 * them with memcpy). */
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
    PCINFO_OFF_PICTURE = 233,     /* 115,200 bytes */
};

KX_STATIC_ASSERT(sizeof(_IMAGE_DATA) == 1612812, "frame slot size");
KX_STATIC_ASSERT(offsetof(_IMAGE_DATA, arYbuf) == 12, "arYbuf");
KX_STATIC_ASSERT(offsetof(_IMAGE_DATA, arUbuf) == 358412, "arUbuf");
KX_STATIC_ASSERT(offsetof(_IMAGE_DATA, arVbuf) == 448012, "arVbuf");
KX_STATIC_ASSERT(offsetof(_IMAGE_DATA, arYPrcBuf) == 537612, "arYPrcBuf");
KX_STATIC_ASSERT(offsetof(_IMAGE_DATA, arVerEdge) == 896012, "arVerEdge");
KX_STATIC_ASSERT(offsetof(_IMAGE_DATA, arGlobalEdge) == 1254412, "arGlobalEdge");
KX_STATIC_ASSERT(offsetof(MAIN_DATA, tLdw_On) == 16, "tLdw_On");
KX_STATIC_ASSERT(offsetof(MAIN_DATA, tG2g_On) == 38, "tG2g_On");
KX_STATIC_ASSERT(offsetof(MAIN_DATA, tFcw_On) == 46, "tFcw_On");
KX_STATIC_ASSERT(offsetof(MAIN_DATA, uMcuSpeed) == 80, "uMcuSpeed");
KX_STATIC_ASSERT(offsetof(MAIN_DATA, gpsStatus) == 88, "gpsStatus");
KX_STATIC_ASSERT(offsetof(MAIN_DATA, tInBrake) == 94, "tInBrake");
KX_STATIC_ASSERT(offsetof(MAIN_DATA, reserved4) == 98, "reserved4");
KX_STATIC_ASSERT(offsetof(MAIN_DATA, ImgProc) == 100, "_IMAGE_PROC");
KX_STATIC_ASSERT(offsetof(MAIN_DATA, ImgProc.Img) == 108, "slot 0");
KX_STATIC_ASSERT(offsetof(MAIN_DATA, ImgProc.Img[1]) == 1612920, "slot 1");
KX_STATIC_ASSERT(sizeof(MAIN_DATA) == 3225732, "MAIN_DATA size");
KX_STATIC_ASSERT(sizeof(ShmMsgInfo) == 192, "ShmMsgInfo size");
KX_STATIC_ASSERT(offsetof(ShmMsgInfo, bHub) == 30, "bHub");
KX_STATIC_ASSERT(offsetof(ShmMsgInfo, bIOTurnL) == 40, "bIOTurnL");
KX_STATIC_ASSERT(offsetof(ShmMsgInfo, bIsStartedDvr) == 49, "bIsStartedDvr");
KX_STATIC_ASSERT(offsetof(ShmMsgInfo, bIsAdasRun) == 52, "bIsAdasRun");
KX_STATIC_ASSERT(offsetof(ShmMsgInfo, bInstallMode) == 53, "bInstallMode");
KX_STATIC_ASSERT(offsetof(ShmMsgInfo, latest_dit_file_path) == 64, "dit path");
KX_STATIC_ASSERT(offsetof(ShmMsgInfo, latest_jpg_file_path) == 128, "jpg path");
KX_STATIC_ASSERT(sizeof(ShmSem) == 16, "semaphore slot");
KX_STATIC_ASSERT(offsetof(ShmStatusExt, AdasTextInfo) == 240 - 192, "AdasTextInfo");
KX_STATIC_ASSERT(sizeof(ShmStatusExt) == 832, "ShmStatusExt size");
KX_STATIC_ASSERT(offsetof(ShmMainSegment, msg) == 3225732, "ShmMsgInfo offset");
KX_STATIC_ASSERT(offsetof(ShmMainSegment, ext) == 3225924, "ShmStatusExt offset");
KX_STATIC_ASSERT(sizeof(ShmMainSegment) == ADAS_RESULT_SHMEM_SIZE, "main segment size");
KX_STATIC_ASSERT(sizeof(REAR_IMAGE_DATA) == 537612, "rear slot size");
KX_STATIC_ASSERT(offsetof(RearImageBlock, Img[1]) == 537620, "rear slot 1");
KX_STATIC_ASSERT(sizeof(RearImageBlock) == ADAS_REAR_SHMEM_SIZE, "rear segment size");

/* ------------------------------------------------------------------------
 * Queues between programs
 * ------------------------------------------------------------------------ */

/* MCU command: torvan -> mculinkd on the MCU queue. */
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
};

typedef struct tagAdasUiMsg {
    long mtype; /* MSG_TYPE_ADAS */
    int32_t id;
    int32_t length; /* payload bytes */
    uint8_t payload[ADAS_MSG_PAYLOAD_MAX];
} AdasUiMsg;
#define ADAS_MSG_HEADER_SIZE 8 /* id and length, behind the type */
KX_STATIC_ASSERT(offsetof(AdasUiMsg, payload) - offsetof(AdasUiMsg, id) == ADAS_MSG_HEADER_SIZE,
                 "AdasUiMsg body");

/* MCU status record: mculinkd -> torvan through /tmp/mcu_fifo, every 100 ms.
 * Written and read as 20 little-endian bytes. */
#define MCU_FIFO_PATH "/tmp/mcu_fifo"
typedef struct tagMcuStatusRecord {
    uint16_t version;
    uint16_t comm_state; /* 0 not linked yet, 2 linked, 3 awaiting, 4 bad count, 5 time-out */
    uint16_t bplus;
    uint16_t ig;
    uint16_t temp;
    uint16_t turnL;
    uint16_t turnR;
    uint16_t brake;
    uint16_t speedpulse;
    uint16_t power_command; /* 0 off, 1 on, 2 reboot, 3 suspend, 4 parking, 7 watchdog reset */
} McuStatusRecord;
KX_STATIC_ASSERT(sizeof(McuStatusRecord) == 20, "MCU status record");
KX_STATIC_ASSERT(offsetof(McuStatusRecord, power_command) == 18, "power_command");

#ifdef __cplusplus
static_assert(std::is_trivially_copyable_v<ShmMainSegment>);
static_assert(std::is_trivially_copyable_v<McuStatusRecord>);
#endif

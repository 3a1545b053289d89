/*
 * sml_common.h - common services of the media layer: run
 * flags, encoder pre-buffer flags, the semaphore pool, the watched critical
 * sections, the element-to-element queue table, the handle summary line,
 * debug dumps and the signal handler; and the host's teardown support.
 *
 * Internal to the media layer: element modules include it, programs do not.
 */
#pragma once

#include "KXL_CM.h"
#include "sml_types.h"

#include <atomic>
#include <cstdint>

/* --- critical sections ------------------------------------------------- */
typedef enum __SML_CRITICAL_SECTION_TYPE__ {
    SML_CRITICAL_SECTION_SYSTEM = 0,
    SML_CRITICAL_SECTION_ENCODER = 1,
    SML_CRITICAL_SECTION_ENCODER_POLL = 2,
    SML_CRITICAL_SECTION_ENCODER_VPUSH = 3,
    SML_CRITICAL_SECTION_ENCODER_APUSH = 4,
    SML_CRITICAL_SECTION_RECORD_VPOP_SESSION0 = 5,
    SML_CRITICAL_SECTION_RECORD_VPOP_SESSION1 = 6,
    SML_CRITICAL_SECTION_RECORD_NET = 7,
    SML_CRITICAL_SECTION_MAX = 8,
} SML_CRITICAL_SECTION_TYPE;

#define SML_MUTEX_POOL_SIZE 60
#define SML_MUTEX_NONE 0xFFFF /* no semaphore; as i16: -1 */
#define SML_WATCHDOG_PERIOD_MS 500

/* --- the element-to-element queue table ------------------- */
enum : uint32_t {
    SML_QSLOT_DISPLAY = 0,      /* s_hDisplayQueue, 0-3 */
    SML_QSLOT_VIDEOENC = 4,     /* s_hVideoEncQueue */
    SML_QSLOT_SCALER = 8,       /* s_hScalerQueue, 8-15 (producers use 8 + index) */
    SML_QSLOT_TEXTOVERLAY = 16, /* s_hTextOverlayQueue */
    SML_QSLOT_JPEG = 20,        /* s_hJpecQueue */
    SML_QSLOT_MD = 24,          /* s_hMotionDetection */
    SML_QSLOT_RAWDATA = 28,     /* s_hRawDataQueue */
    SML_QSLOT_SNAPSHOT = 32,    /* s_hSnapshotQueue */
    SML_QSLOT_AUDIO = 36,       /* s_hAudioQueue */
    SML_QSLOT_UVC = 40,         /* s_hUvcQueue */
    SML_QSLOT_LDC = 44,         /* s_hLdcQueue */
    SML_QSLOT_COUNT = 48,
};

/* 48 queue handles; a consumer stores its queue when its thread starts and
 * producers read it on every frame, so each slot is an atomic pointer. */
typedef struct tagQUEUE_MANAGER {
    std::atomic<KX_CM_QUEUE *> slot[SML_QSLOT_COUNT];
} QUEUE_MANAGER;

typedef int32_t (*SML_SIGNAL_CALLBACK)(void);

extern "C" {

/* Run flags: one per (kind, index); pop sessions use indices 0-9. */
void __SML_CM_Element_Set_RunStop(int32_t index, int32_t func, int32_t mode);
int32_t __SML_CM_Element_GetStatus(int32_t index, int32_t func);
/* Encoder pre-buffer flags, 1 at load; the first write clears all four. */
void __SML_CM_Element_Set_RunStop_Of_VE_For_PrebuffNumber(int32_t index, int32_t mode);
int32_t __SML_CM_Element_Get_RunStop_Of_VE_For_PrebuffNumber(int32_t index);

/* The semaphore pool: 60 binary semaphores, never returned. Init returns a
 * number, or SML_MUTEX_NONE with the limit line when all are taken. */
uint16_t __SML_CM_Mutex_Init(void);
void __SML_CM_Mutex_IN(int16_t mutex_id);
void __SML_CM_Mutex_OUT(int16_t mutex_id);

/* Watched critical sections and their 500 ms watchdog thread. */
int32_t __SML_CM_Critical_Section_Init(void);
int32_t __SML_CM_Critical_Section_IN(int32_t csType, int32_t timeOut);
int32_t __SML_CM_Critical_Section_OUT(int32_t csType);
/* One watchdog period's check; returns the section it reported, or -1. */
int32_t __SML_CM_Critical_Section_Check(void);

void __SML_CM_Debug_Message(void *property, uint8_t *str);
QUEUE_MANAGER *__SML_CM_GetQueue(void);
uint32_t __SML_CM_Source_Act(SML_HANDLE *p_sml_handle, void *pBuf);
int32_t __SML_CM_OpenSignalHandler(SML_SIGNAL_CALLBACK sigHandlerCallBack);
int32_t __SML_SystemSignalHandlerCallBack(void);

/* Speaker output of the audio playback element, when built. */
uint32_t __SML_AD_WriteAudioData(SML_HANDLE *p_sml_handle, void *pBuf) __attribute__((weak));

} // extern "C"

/* The board path of a lens-correction table that a setting names: the
 * file name alone, under /mnt/nand1/ldc/, the whole path within 64
 * characters. False, with nothing written, for a name that is missing,
 * would leave the folder or does not fit. */
bool __SML_CM_Ldc_Table_Path(const char *name, char (&path)[65]);

/* --- host teardown ----------------------------------------------------- */

/* Element threads end their loops when the media layer is being torn down. */
bool __SML_CM_Exit_Requested();
void __SML_CM_Set_Exit(bool on);
/* The next input of an element thread's queue; false once the layer is
 * asked to exit. Inputs popped while the element's run flag is 0 are
 * dropped (the thread idles 1 ms on each, and names the stop when
 * trace_stop is set). */
bool __SML_CM_Next_Input(KX_CM_QUEUE *q, const char *name, uint16_t index, uint32_t func, void *&item,
                         uint32_t &width, uint32_t &height, bool trace_stop = false);
/* Sleeps ms milliseconds, waking early when teardown starts; false then. */
bool __SML_CM_Sleep_ms(uint32_t ms);
/* Host: while paused the watchdog thread makes no checks (tests call
 * __SML_CM_Critical_Section_Check themselves). */
void __SML_CM_Watchdog_Pause(bool paused);
/* Stops the watchdog thread (joined). */
void __SML_CM_Critical_Section_DeInit();
/* Everything of this module back to its load state: run and pre-buffer
 * flags, the pool, the queue table (queues released), the dump files. Only
 * when no element thread runs. */
void __SML_CM_Reset();
/* Name of a kind bit's tag ("VI", "VE" ...), "??" for other values. */
const char *__SML_CM_Kind_Tag(uint32_t func_type);
/* Slot 0-17 of a kind bit, -1 when func_type is not exactly one kind bit. */
int __SML_CM_Kind_Slot(uint32_t func_type);
/* The kernel's id of the calling thread. */
int __SML_CM_Thread_Id();

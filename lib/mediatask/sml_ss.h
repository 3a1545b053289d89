/*
 * sml_ss.h - the snapshot element: JPEG pictures of one channel on request,
 * one or a burst of five consecutive frames, handed to a callback of the
 * program in a picture record per index.
 */
#pragma once

#include "sml_types.h"

#include "KXL_VE.h"

#include <stdint.h>

#define SML_SS_BURST 5
#define SML_SS_SLOT_BYTES 1500000

/* The picture record of one index; the callback gets a pointer to it. The
 * first seventeen words are the header, the pictures follow. */
typedef struct tagSML_SNAPSHOT_INFO {
    uint32_t snapshot_cnt; /* pictures of the finished request: 1, or 5 for a burst */
    uint32_t snapshot_ctl; /* request: 0 none, 1 one picture, 2 burst of five */
    uint32_t size[SML_SS_BURST];
    uint32_t width[SML_SS_BURST];
    uint32_t height[SML_SS_BURST];
    uint8_t snapshot_Buf[SML_SS_BURST][SML_SS_SLOT_BYTES];
    uint32_t snapshot_idx; /* pictures stored so far in a burst */
} SML_SNAPSHOT_INFO;

typedef enum tagSML_SS_RetType {
    SML_SS_RET_OK = 0,
    SML_SS_RET_ALREADY_INIT = 1,
    SML_SS_RET_ALREADY_DEINIT = 2,
    SML_SS_RET_ALREADY_START = 3,
    SML_SS_RET_INVALID_VALUE = 4,
    SML_SS_RET_INVALID_HANDLE = 5,
    SML_SS_RET_FAILED_SETFORMAT = 6,
    SML_SS_RET_FAILED_CROP = 7,
    SML_SS_RET_FAILED_REQUEST_BUF = 8,
    SML_SS_RET_FAILED_MALLOC = 9,
} SML_SS_RET;

#ifdef __cplusplus
extern "C" {
#endif

extern SML_SNAPSHOT_INFO g_snapshotInfo[4];
extern int16_t s_snapshot_mutex_id;

int32_t SML_SS_Set_Snapshot_On(int32_t index);
int32_t SML_SS_Set_Snapshot_Off(int32_t index);
int32_t SML_SS_Get_Snapshot_Status(int32_t index);
/* Files a request (type 1 one picture, 2 a burst); returns at once, the
 * pictures arrive through the callback. */
int32_t SML_SS_Get_Snapshot_Image(int32_t index, int32_t type);

SML_SS_RET __SML_SS_Initialize(uint16_t index, SML_HANDLE *p_sml_handle, KX_VE_INFO_STR *pVPU_jpeg_info);
void __SML_SS_Set_MutexID(int16_t mutex_id);
int16_t __SML_SS_Get_MutexID(void);

void *t_SS_task(void *arg);

#ifdef __cplusplus
}

/* Back to the load state (SML_Exit_Task). */
void __SML_SS_Reset();
#endif

/*
 * adas_msg.h - what the engine reports to torvan after every frame.
 *
 * Three channels: the warning flags the alarm decisions leave in the
 * shared memory; the 78-byte text-information block (AdasTextInfo, behind
 * the status flags), rewritten every frame and copied by torvan into its
 * recordings; and messages on the share queue: the 32-byte total
 * information (id 100) after every frame and, while debugging, the 142-byte
 * debug record (id 104) at most every 100 ms.
 *
 * Display coordinates: torvan draws lines and boxes over its 320x240-ish
 * live view; the engine's 320x240 analysis picture maps to it as
 * x / 3 + 106 + shift and y / 3, the shift following the camera's mounting.
 */
#pragma once

#include "adas_detect.h"
#include "kx/shm_records.h"

#include <stdint.h>

#define ADAS_TOTAL_INFO_SIZE 32
#define ADAS_DBG_INFO_SIZE 142

/* Display coordinates of the last frame: left line x0 y0 x1 y1, right line,
 * vehicle box left top right bottom. */
extern uint16_t m_OverlayInfo[12];

int AdasBboxSendTotalInfotoUI(const uint8_t *record); /* id 100, 32 bytes */
int AdasBboxSendAlarmtoUI(const uint8_t *record);     /* id 100, 16 bytes */
int AdasBboxSendInfotoUI(const uint8_t *record);      /* id 101, 16 bytes */
int send_msg_drawline(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1); /* id 102 */
int send_msg_drawnumber(uint16_t a, uint16_t b, uint16_t c);               /* id 103 */
int send_msg_dbginfo(const uint8_t *record);          /* id 104, 142 bytes */

/* The lines held after the frame, as the report draws them. */
typedef struct tagADAS_LANE_VIEW {
    int32_t state;      /* m_state: 0 none, 1 m_PrimaryLane, 2 both lines */
    int16_t primary[4]; /* m_PrimaryLane: sLowX, sLowY, sHighX, sHighY */
    int16_t another[4]; /* m_AnotherLane, the same */
} ADAS_LANE_VIEW;

/* The detectors' results of one frame, as the report reads them. */
typedef struct tagADAS_FRAME_VIEW {
    ADAS_LANE_VIEW lane;
    ADAS_VEHICLE_VIEW car;
    ADAS_PD_TRACK tracks[ADAS_PD_TRACKS];
} ADAS_FRAME_VIEW;

/* Display coordinates (m_OverlayInfo) and every field of the 39-value
 * text-information block except offset 46 (index 23), from one frame's
 * results and the engine's context and setups. */
void adas_text_info_fill(const ADAS_FRAME_VIEW *view, uint16_t info[ADAS_TEXT_INFO_SIZE / 2]);
/* The same from the detectors, into the main segment's block. */
void adas_update_text_info(void);
/* The total-information record of this frame, handing over a learnt
 * vanishing point when one waits (MAIN_DATA uAutoVanish, ctx.VanishX/Y). */
void adas_build_total_info(uint8_t record[ADAS_TOTAL_INFO_SIZE]);
/* The frame loop's report step: text block, debug record every 100 ms while
 * debugging, total information while ctx.alarm_update is set. */
void adas_send_result(void);
/* The same at a given millisecond time (tests). */
void adas_send_result_at(uint64_t now_ms);
/* Forgets the time of the last debug record (tests). */
void adas_msg_reset(void);

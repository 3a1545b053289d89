/*
 * adas_detect.h - what the engine's core calls of its detectors.
 *
 * The frame loop (adas_process_m.cpp), the pedestrian thread
 * (adas_process_pd.cpp) and the report (adas_msg.cpp) reach the detectors
 * only through the entries below, one section per detector. Each detector
 * keeps its own records and globals in files of its own and provides its
 * section here.
 *
 * The lane records and lane state (m_state, m_PrimaryLane, oVissParam,
 * CAccumulator_IsAvailable ...) are read where they are, in ldws_records.h.
 * Pictures are the 320x240 planes of adas_prefilter.h unless stated.
 */
#pragma once

#include <stdint.h>

/* ==== Lane detector: set-up, detection step, tracking, departure ======== */

void LDWS_INIT(void);      /* set-up; at start and after every reload */
void LDWS_AUTO_INIT(void); /* resets the vanishing-point learner */
/* One detection step on the band image (arYPrcBuf); run is 1. */
void LDWS_LaneDetectStep(uint8_t *image, int32_t run, int32_t speed);
void LDWS_KalmanInit(void);
void LDWS_KalmanMain(void);
int32_t LDWS_KalmanWarning(int32_t stepL, int32_t stepR);

/* A learnt vanishing point waiting to be handed to torvan: the report reads
 * the pair and clears m_VanishSave. */
extern int32_t m_VanishSave;
extern int32_t m_LdwAutoVanishSetX, m_LdwAutoVanishSetY;

/* ==== Alarm decisions (after the slot is released) ===================== */

void adas_imageproc_ldw(int32_t speed, int32_t holdMs);
void adas_imageproc_fcw(int32_t speed);
void adas_imageproc_hmw(int32_t speed, int32_t repeatMs, uint64_t *boxTime);
void adas_imageproc_fcda(int32_t speed, int32_t waitOutMs, int32_t waitBeginMs);
void adas_imageproc_pd(int32_t speed, int32_t repeatMs, uint64_t *boxTime,
                       int32_t vehicleDistance);

/* ==== Vehicle detector: day, night, distance filters, front-car start === */

void FCW_Init(void);
void FCWS_KalmanInit(void);
void FCWS_KalmanInit_HD(void);
void FCW_NIGHT_LUMORA_Init(void);
void G2G_INIT(void);
void FCW_CheckCrossLine(void);
/* Day: brightness threshold from the halved luma, then the detector on the
 * smoothed image (arVerEdge) at fps 15 with the g-sensor's Z value. */
int32_t FCW_CalculateOverallThreshold(const uint8_t *luma);
void FCW_Main(uint8_t *image, int32_t speed, int32_t fps, int16_t accZ);
/* Night: rear-lamp pairs on the luma, Prewitt, gradient and redness images. */
void FCW_NIGHT_LUMORA_Main(uint8_t *luma, uint8_t *globalEdge, uint8_t *verEdge,
                           uint8_t *redness, int32_t speed, int32_t fps, int16_t accZ);
/* Front-car start: 0, or the latched detection 1 until G2G_INIT. */
int32_t G2G_Main(uint8_t *image);

/* The vehicle detector's published results after the frame (zero when no
 * vehicle). Boxes are rows from the top of the 320x240 picture. */
typedef struct tagADAS_BOX {
    int16_t sLeft, sTop, sRight, sBottom; /* present when sBottom > 0 */
} ADAS_BOX;
typedef struct tagADAS_VEHICLE_VIEW {
    int32_t is_vehicle;           /* m_IsVehicle[0] */
    int32_t is_vehicle_recent;    /* m_2IsVehicle */
    ADAS_BOX final_box;           /* m_FCW_FinalBox[0] */
    ADAS_BOX dominant_box;        /* m_DominantBox[0] */
    int16_t dominant_width_bottom;    /* m_DominantBox[0].sWidthBottom */
    int16_t dominant_candidate_mark;  /* m_DominantBox[0].sCandidateMark */
    int16_t dominant_track_level;     /* m_DominantBox[0].uTrackLevel */
    int16_t prev_dominant_bottom;     /* m_PrevDominantBox[0].sBottom */
    int16_t vertical_pair_bottom;     /* m_FCW_VerticalPairRect[0].sBottom */
    int16_t last_distance_m;          /* m_FCW_LastDistanceM */
    int32_t estimated_ttc;            /* m_FCW_EstimatedTTC, ms */
    int32_t second_alarm;             /* m_FCW_bSecondAlarm */
    int32_t relative_alarm;           /* uFCW_bRelativeAlarm */
    int32_t alarm_ufcw;               /* m_FCW_Alarm_UFCW */
    int32_t use_lower_vertical_pair;  /* IsUseLowerVerticalPairRect */
    float kalman_distance_m;          /* fFcwKalmanDistanceM */
    float kalman_speed_kph;           /* fFcwKalmanSpeedKph */
    float ref_ttc;                    /* m_blackbox_ref_ttc */
    float relative_ttc;               /* fFCW_RelativeTTC */
} ADAS_VEHICLE_VIEW;
void FCW_GetView(ADAS_VEHICLE_VIEW *view);

/* ==== Pedestrian detector (on the pedestrian thread) ==================== */

void PD_Init(void); /* frame loop, at every reload, between frames */

/* 2 while a pedestrian warning stands, else 0 (read by the alarm decisions
 * after the thread has answered for the frame). */
extern int32_t gPD_Warning;

/* One frame of detection, by day at 1..35 km/h, with the thread's buffers
 * (allocated once when the thread starts). In this order: hog_init (640x480,
 * thresholds 100 and 2500, 8x8 cells; a null result stops the engine),
 * hog_process on the slot's luma (stride 640) into code and integral,
 * PD_Sobel_v (halfY, 240, 320, sobel), PD_Main (sobel, integral, 20, vanish,
 * speed, car_width_mm, camera_height_mm, bonnet_mm, vehicle_flag,
 * exclusion_row). */
typedef struct tagADAS_PD_FRAME {
    const uint8_t *slotY;         /* the slot's 640x560 luma, row 0 */
    const uint8_t *halfY;         /* 320x240 halving of rows 0..479 */
    const uint8_t *halfCb, *halfCr; /* 160x240 */
    int16_t *sobel;               /* 320x240 signed 16-bit */
    uint8_t *code;                /* HOG orientation codes, 1,230,720 bytes */
    uint8_t *integral;            /* HOG integral image, 1,230,720 bytes */
    int32_t vanish;               /* vanishing row of the 640x480 picture */
    int32_t speed;                /* km/h */
    int32_t car_width_mm, camera_height_mm, bonnet_mm;
    int32_t vehicle_flag;         /* 1: a vehicle ahead in the last frame */
    int32_t exclusion_row, bottom_row, left, right; /* its box, 640x480 */
} ADAS_PD_FRAME;
void PD_DetectFrame(const ADAS_PD_FRAME *frame);
/* The detector is not run on this frame (by night, standing, above
 * 35 km/h): its warning level drops, and its tracks, kept as they stand,
 * count for the warning again only once a confirmed pedestrian is matched
 * to them; the other results keep their last values. Pedestrian thread. */
void PD_Rest(void);

/* One entry of the pedestrian tracker (gPD_Tracker, 20 entries), as the
 * report draws it; coordinates of the 640x480 picture. */
#define ADAS_PD_TRACKS 20
typedef struct tagADAS_PD_TRACK {
    int32_t state, hits, best_score;
    int32_t left, top, right, bottom;
} ADAS_PD_TRACK;
void PD_GetTrack(int32_t index, ADAS_PD_TRACK *track);

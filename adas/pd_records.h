/*
 * pd_records.h - the pedestrian detector's records and its state.
 *
 * The detector runs on the engine's pedestrian thread, once per frame, by
 * day at 1..35 km/h. It keeps its line segments, candidates and tracks in
 * static records that live as long as the engine; only the pedestrian
 * thread writes them (PD_Init runs on the frame loop between frames, while
 * the thread waits for its next request). The frame loop reads the warning
 * level and the track boxes after the thread has answered for the frame.
 *
 * Coordinates: the full picture is the top 640x480 part of the frame
 * slot's 640-wide luma plane, x 0..639 from the left, y 0..479 from the
 * top. The half-size picture is its 320x240 halving. Candidates, tracks,
 * the vanishing row and the exclusion row are full-picture values; line
 * segments are found on the half-size picture and doubled when emitted.
 */
#pragma once

#include <stdint.h>

#define PD_W 640
#define PD_H 480
#define PD_HALF_W 320
#define PD_HALF_H 240

#define PD_MAX_LINES 60      /* line-segment list capacity (50 are filled at most) */
#define PD_MAX_CANDIDATES 60 /* candidate list capacity */
#define PD_TRACKERS 20

/* One pedestrian candidate: a person-sized window placed relative to the
 * foot row of the line pair that produced it. */
typedef struct tagPdCandidate {
    int32_t left, right, top, bottom; /* window edges */
    int32_t width, height;            /* as set by the last sizing step */
    int32_t confirmed;                /* 1: taken for a pedestrian in this frame */
    int32_t score;                    /* HOG score of the chosen window */
    int32_t used;                     /* 1: a track took it in this frame */
    int32_t foot;                     /* the line pair's lowest row */
    int32_t keep;                     /* second pass: 1 when it repeats no first-pass one */
} PdCandidate;

/* One vertical line segment, in full-picture values once emitted (the
 * bottom start x in four-times half-size units, the top row in half-size
 * rows, as the candidate search reads them). */
typedef struct tagPdLineSegment {
    int32_t left, right, top, bottom;
    int32_t width, height;
    int32_t unused7[5];
    int32_t bottom_start_x; /* start column of the lowest run, x 4 */
    int32_t bottom_row;     /* row of the lowest run, x 2 */
    int32_t top_start_x;    /* start column of the highest run, x 2 */
    int32_t top_row;        /* row of the highest run, half-size */
    int32_t unused16;
    int32_t sign;           /* 1 brighter to the right, 0 darker */
} PdLineSegment;

/* One tracked pedestrian. */
typedef struct tagPdTracker {
    PdCandidate box;    /* the candidate it last took */
    int16_t state;      /* 0 free, 1 matched to a confirmed candidate, 2 followed */
    int16_t matched;    /* 1 once handled in this frame */
    int16_t hits;       /* confidence */
    int16_t dx;         /* centre move at the last passive match */
    int16_t misses;     /* frames since the last passive match */
    int16_t unused;
    int32_t best_score; /* highest score taken by a passive match or at creation */
    int32_t unused2;
} PdTracker;

/* ---- the detector's state ---------------------------------------------------------- */

extern PdLineSegment gPD_LineInfo[PD_MAX_LINES], gPD_LineInfo_new[PD_MAX_LINES];
extern int16_t gPD_nLineInfo, gPD_nLineInfo_new;
extern PdCandidate gPD_Candidate[PD_MAX_CANDIDATES], gPD_Candidate_new[PD_MAX_CANDIDATES];
extern int32_t gPD_nCandidate, gPD_nCandidate_new;
extern PdTracker gPD_Tracker[PD_TRACKERS];
/* Vanishing row of this frame after the motion correction, and of the last. */
extern int32_t gPD_estimated_vanish, gPD_estimated_vanish_prev;
/* Outputs: warning level (0 or 2), metres to the nearest qualifying
 * pedestrian (100: none) and the time to reach it in tenths of a second
 * (100: none, or the car stands). */
extern int32_t gPD_Warning, gPD_Distance, gPD_TTT;

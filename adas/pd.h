/*
 * pd.h - the pedestrian detector's steps, one section per module.
 *
 * A frame runs through them in this order (PD_Main, pd_detect.cpp):
 * camera-motion estimate and vanishing-row correction (pd_stabilizer),
 * vertical line segments of the half-size edge image (pd_lines), line-pair
 * candidates (pd_candidate) with a second pass at half the edge threshold
 * when the first finds little, HOG scoring of every candidate at four
 * window widths (pd_classify over pd_hog), suppression of close
 * duplicates, the tracker (pd_tracker), the vehicle-path test and the
 * flat-road distance of every mature track, and the warning level.
 * Records and state: pd_records.h.
 */
#pragma once

#include "pd_hog.h"
#include "pd_records.h"

#include <stdint.h>

/* ==== detection (pd_detect.cpp) ============================================== */

/* Fixed values of the detector. */
#define PD_CANDIDATE_CAPACITY 59 /* handed to the candidate search (it stops at 58) */
#define PD_SECOND_PASS_MAX_LINES 14
#define PD_SECOND_PASS_MAX_CANDIDATES 4
#define PD_APPEND_MAX 56         /* second-pass candidates appended while count <= 56 */
#define PD_SCORE_CONSIDER 125000 /* above: a pedestrian if confirmed */
#define PD_SCORE_SURE 187500     /* above: no second opinion */
#define PD_SCORE_SECOND 23001    /* confirmation table's minimum */
#define PD_MIN_WIDTH 48
#define PD_MAX_BOTTOM 469
#define PD_TRACK_THRESHOLD 112500
#define PD_DISTANCE_HITS 3
#define PD_DISTANCE_SCORE 133000
#define PD_EXCLUSION_MARGIN 14
#define PD_NO_PEDESTRIAN_M 100

void PD_Init(void);
void PD_Main(const int16_t *edge, const uint32_t *integral, int32_t threshold, int32_t vanish,
             int32_t speed, int32_t carWidth, int32_t cameraHeight, int32_t bonnet,
             int32_t exclusionFlag, int32_t exclusionRow);
/* (bottomRow - vanishRow) x (cameraHeight / tangent) / (footRow - vanishRow)
 * in single precision, truncated; INT32_MAX (farther than anything) when
 * the foot is on the vanishing row or the quotient leaves the range. */
int32_t PD_CalculateDistance(int32_t footRow, float tangent, int32_t cameraHeight,
                             int32_t bottomRow, int32_t vanishRow);
int32_t PD_Rect_On_Vehicle_Trajectory(int32_t centreX, int32_t footRow, int32_t carWidth,
                                      int32_t cameraHeight);
int32_t PD_Point_On_The_Lane(int32_t x, int32_t y);
int32_t PD_Rect_On_The_Lane(int32_t left, int32_t right, int32_t top, int32_t bottom);
int32_t PD_Point_In_Danger_ROI(void);

/* Steps of PD_Main. The window of four scored (unscaled, 1.06, 0.94, 0.88
 * of the width) that a candidate keeps; whether a best score, with the
 * confirmation table's score where asked, makes a pedestrian; the metres to
 * the nearest track that counts (PD_NO_PEDESTRIAN_M: none); the warning
 * level, distance and time from it (gPD_Warning, gPD_Distance, gPD_TTT). */
/* Steps 1 to 3: camera motion, the vanishing row, line segments and the
 * candidates of both passes into gPD_Candidate (scores not yet set). */
void pd_find_candidates(const int16_t *edge, const uint32_t *integral, int32_t threshold, int32_t vanish,
                        int32_t cameraHeight);
int pd_best_window(const int32_t score[4]);
int32_t pd_is_confirmed(int32_t best, int32_t second);
int32_t pd_nearest_pedestrian(int32_t carWidth, int32_t cameraHeight, int32_t bonnet,
                              int32_t exclusionFlag, int32_t exclusionRow);
void pd_warning_level(int32_t nearest, int32_t speed);

/* ==== candidates (pd_candidate.cpp) =========================================== */

/* Vertical-edge image: signed 16-bit, width values a row, height - 2 rows;
 * output row r belongs to picture row r + 1. */
void PD_Sobel_v(const uint8_t *picture, int32_t height, int32_t width, int16_t *edge);
/* The frame's orientation codes and their integral (PD_W x PD_H, 8x8
 * cells), from which every window's HOG descriptor is read. */
void PD_FrameFeatures(const uint8_t *y, uint32_t *code, uint32_t *integral);
void PD_Resize_half(const uint8_t *source, uint8_t *destination, int32_t width, int32_t height);
typedef struct tagPdCandidateParam {
    int32_t lines;         /* line count */
    int32_t capacity;      /* the search stops at capacity - 1 */
    int32_t vanish;        /* vanishing row after the motion correction */
    int32_t camera_height; /* mm */
} PdCandidateParam;
int32_t PD_Find_Candidate_Edge(const PdLineSegment *lines, PdCandidate *candidates,
                               const uint32_t *integral, const PdCandidateParam *param);
void PD_Merge_Rectangular(const PdCandidate *a, const PdCandidate *b, PdCandidate *box);
int32_t PD_Point_In_Detect_ROI(int32_t x, int32_t y, int32_t vanish);
/* Sizes a line-pair box into a person window; 0, or -1 (out untouched)
 * when the camera height is not positive. */
int32_t PD_Adjust_Candidate_Size_IIM(PdCandidate *out, const PdCandidate *in, int32_t vanish,
                                     int32_t cameraHeight);
void PD_Adjust_Rect_Size_Multiple_8(PdCandidate *box);
void PD_Adjust_Rect_Size_Multiple_16(PdCandidate *box);
void PD_Adjust_Rect_Size_Half(PdCandidate *out, const PdCandidate *in);
int32_t PD_Find_Real_Bottom(PdCandidate *box, const uint32_t *integral);
int16_t PD_CalculateAreaAonB(const PdCandidate *a, const PdCandidate *b);
int32_t PD_Check_Overlap_prev_candidates(const PdCandidate *candidate, int32_t count,
                                         const PdCandidate *list);
void PD_Remove_Overlapped_candidate(int32_t firstCount, const PdCandidate *firstList,
                                    int32_t secondCount, PdCandidate *secondList);
int32_t PD_Recognition_Non_Maximal_Suppression(int32_t count, PdCandidate *list);

/* ==== vertical line segments (pd_lines.cpp) ==================================== */

typedef struct tagPdRowRun {
    int16_t start, end; /* first and last column (half-size) */
    int16_t row;        /* edge-image row */
    int16_t line;       /* working segment it belongs to */
    int32_t sign;       /* 1 positive gradient, 0 negative */
    int32_t linked;     /* 1 once it belongs to a working segment */
} PdRowRun;
/* A working segment: the 17 fields of a line segment and its state
 * (0 free, 1 alive, 2 extended in the current row). */
typedef struct tagPdLineTemp {
    PdLineSegment seg;
    int32_t state;
} PdLineTemp;
#define PD_LINE_TEMPS 50
#define PD_ROW_RUNS 60

int32_t PD_DoLineSegment_Signed_QVGA(const int16_t *edge, PdLineSegment *lines, int32_t threshold);
int32_t PD_Update_Curr_Row_QVGA(int32_t row, const int16_t *rowValues, int32_t threshold,
                                PdRowRun *runs);
int32_t PD_Check_Line_Overlap(const PdRowRun *a, const PdRowRun *b);
int32_t PD_Find_Free_LineTemp(const PdLineTemp *temps);
void PD_Register_LineTemp(PdLineTemp *segment, const PdRowRun *run);
void PD_Connect_LineTemp(PdLineTemp *segment, const PdRowRun *run);

/* ==== classifier (pd_classify.cpp) =============================================== */

#define PD_HOG_WEIGHTS 1680 /* 105 blocks of 16 */
#define PD_HOG_REJECT (-10000)
extern const int16_t first_classifier_20160216[PD_HOG_WEIGHTS]; /* main table */
extern const int16_t second_classifier_20160315[PD_HOG_WEIGHTS]; /* confirmation table */
extern const uint16_t *const uLUT_Fract16Inv; /* 5001 entries: floor(32767 / i), 0 at 0 */

typedef struct tagIhRegion {
    const uint32_t *top_left; /* integral entry of the region's top-left corner */
    uint16_t cell_w, cell_h;
} IhRegion;
typedef struct tagIhCounts {
    uint16_t across, down; /* multipliers of the cell size */
} IhCounts;

int32_t PD_HOG_Classify_Candidate(const uint32_t *integral, const int16_t *table,
                                  const PdCandidate *box);
void IH_Calculate_Histogram_IIM(const IhRegion *region, const IhCounts *counts, uint32_t totals[4]);
int32_t calculate_hog_feature(HogObject *obj, const uint32_t *integral, int32_t stride,
                              int32_t left, int32_t top, int32_t unused1, int32_t unused2,
                              int32_t unused3, int32_t unused4, const int16_t *table,
                              int32_t strips);
int32_t _dot_product2(const uint16_t *cellHistograms, const uint16_t *cellTotals, int32_t cellsAcross,
                      int32_t cellsDown, const uint16_t *reciprocal, const int16_t *table);
int32_t _dot_product3(const uint16_t *cellHistograms, const uint16_t *cellTotals, int32_t cellsAcross,
                      int32_t cellsDown, const uint16_t *reciprocal, const int16_t *table);

/* The window's cell data as the classifier reads it: the 8 x 16 cells' four
 * lane counts and totals, cell after cell in rows. false when the box is
 * rejected before scoring (borders, width, the edge-density gate). For the
 * training program, which fits the tables on exactly these features. */
/* Vertical strips per cell that the classifier reads for a window width. */
int32_t pd_hog_strips(int32_t width);
bool pd_hog_window_cells(const uint32_t *integral, const PdCandidate *box,
                         uint16_t hist[HOG_CELLS_X * HOG_CELLS_Y * 4],
                         uint16_t totals[HOG_CELLS_X * HOG_CELLS_Y]);

/* ==== tracker (pd_tracker.cpp) ================================================== */

int32_t PD_Orient_Tracker_Init(PdTracker *trackers);
int32_t PD_Orient_Tracker_Main_HOG(int32_t count, PdCandidate *candidates, int32_t trackCount,
                                   PdTracker *trackers, int32_t threshold, const uint32_t *integral,
                                   const int16_t *table);
int32_t PD_Orient_Update_Tracker_Passive(int32_t count, PdCandidate *candidates, PdTracker *track);
int16_t PD_Orient_Active_Tracking(PdTracker *track, int32_t count, PdCandidate *candidates,
                                  int32_t threshold);
int32_t PD_Orient_Create_Tracker(int32_t count, const PdCandidate *candidates, PdTracker *trackers);
int32_t PD_Orient_Remove_Tracker(int32_t trackCount, PdTracker *trackers);
int32_t PD_Orient_Update_Tracker(int32_t count, PdCandidate *candidates, PdTracker *track,
                                 int32_t threshold);
int32_t PD_Orient_Tracker_Main(int32_t count, PdCandidate *candidates, int32_t trackCount,
                               PdTracker *trackers, int32_t threshold);

/* ==== camera-motion stabiliser (pd_stabilizer.cpp) =============================== */

#define STB_HISTO 150
extern uint32_t g_STB_wCurHisto[STB_HISTO], g_STB_wPrevHisto[STB_HISTO];
extern uint8_t g_STB_bCurMatchBin, g_STB_bPrevMatchBin;
extern uint8_t g_STB_bCurMatchBinNorm, g_STB_bPrevMatchBinNorm;
extern uint16_t g_STB_uCurDiffVal;
extern int8_t g_STB_cCurDiffPos, g_STB_cPrevDiffPos;
extern int32_t g_STB_ckCMV;
extern int8_t g_STB_cCMV;
extern uint16_t g_STB_uK, g_STB_uAlpha;

void STB_Init(void);
int8_t STB_Main(int32_t mode, const void *integral);
uint8_t STB_Histo_Make(const void *integral, int32_t mode);
void STB_Histo_Normalize(void);
uint8_t STB_Histo_Filtering(void);
void STB_Diff_Calc(void);
void STB_Result_Make(void);
void fetchPECIIM(const uint32_t *integral, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                 uint16_t *lane0, uint16_t *lane1, uint16_t *lane2, uint16_t *lane3);

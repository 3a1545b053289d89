/*
 * pd_tracker.cpp - the pedestrian tracker: up to 20 pedestrians across frames.
 *
 * Caller: the detector, one cycle per frame. Threads: the pedestrian
 * thread; the frame loop reads the records after the thread has answered.
 *
 * DESIGN: every live track first takes the nearest confirmed candidate
 * (a passive match, which builds confidence: more for a higher score).
 * A mature track (3 hits) that found none follows any nearby candidate
 * scoring above the threshold, or else has its old box scored again
 * (active tracking); otherwise it loses a hit. Confirmed candidates nobody
 * took open new tracks; a track with no hits left, or more than 9 frames
 * after its last passive match, is freed. Distances between a track and a
 * candidate take each frame's own vanishing row off the bottom rows, which
 * removes the camera's pitching.
 */
#include "pd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Upper bound of every search: a candidate at distance 1000 or more is not taken, whatever the
// track's reach.
constexpr int32_t kFar = 1000;
// Hits at which gaining stops, not a ceiling: a track at 9 can still gain 5 and reach 14, then
// gains nothing until it falls back to 9.
constexpr int16_t kMaxHitsToGain = 9;
// Counts frames since the last passive match; the tenth such frame frees the track even if it
// still has hits.
constexpr int16_t kMaxMisses = 9;
constexpr int16_t kActiveHits = 3;

int32_t centre(const PdCandidate &c)
{
    return (c.left + c.right) >> 1;
}

// City-block distance. Each bottom row is taken relative to the vanishing row of its own frame: a
// candidate at 300 with the row now at 245 gives 55, a track box at 292 with the row then at 240
// gives 52, so they lie 3 rows apart rather than 8.
int32_t distance(const PdTracker &t, const PdCandidate &c)
{
    return std::abs((c.bottom - gPD_estimated_vanish) - (t.box.bottom - gPD_estimated_vanish_prev)) +
           std::abs(centre(c) - centre(t.box));
}

void gain(PdTracker &t, int32_t score)
{
    if (t.hits > kMaxHitsToGain)
        return;
    t.hits = static_cast<int16_t>(t.hits + (score > 200000 ? 5 : score > 160000 ? 3 : 1));
}

/* A track that found nothing this frame. */
void age(PdTracker &t)
{
    // Marks the track as dealt with, so the last loop of the cycle does not take a second hit from
    // it. The flag must be 0 again before the next cycle, or the track is passed over.
    t.matched = 1;
    t.hits--;
    t.misses++;
}

} // namespace

int32_t PD_Orient_Tracker_Init(PdTracker *trackers)
{
    // Clears all PD_TRACKERS records, so the pointer must be to the whole array. Zero in both
    // state and matched is what marks a slot as free.
    memset(trackers, 0, sizeof(PdTracker) * PD_TRACKERS);
    return 0;
}

// Takes the nearest confirmed candidate no other track has used; on a tie the lower index wins.
// Tracks are served in slot order, so an earlier slot can take a candidate a later one was also
// near.
int32_t PD_Orient_Update_Tracker_Passive(int32_t count, PdCandidate *candidates, PdTracker *track)
{
    if ((track->state != 1 && track->state != 2) || track->matched != 0 || count < 1)
        return 0;
    int32_t best = kFar, pick = -1;
    for (int32_t i = 0; i < count; i++) {
        const PdCandidate &c = candidates[i];
        if (c.confirmed != 1 || c.used != 0)
            continue;
        const int32_t d = distance(*track, c);
        if (d < best) {
            best = d;
            pick = i;
        }
    }
    // The reach is the foot's height below the vanishing row, so near, low-standing boxes may move
    // further between frames: with the foot 40 rows below it, distance 39 matches and 40 does not.
    if (pick < 0 || track->box.bottom - gPD_estimated_vanish <= best)
        return 0;
    PdCandidate &c = candidates[pick];
    // Must come before the box is replaced, since it is the sideways step from the old centre to
    // the new.
    track->dx = static_cast<int16_t>(centre(c) - centre(track->box));
    track->box = c;
    c.used = 1;
    track->best_score = std::max(track->best_score, c.score);
    track->matched = 1;
    track->state = 1;
    track->misses = 0;
    gain(*track, c.score);
    return 0;
}

// Returns the index of the nearest candidate scoring above the threshold, or -1. Unlike the
// passive match it asks for neither confirmed nor unused. The track itself is not changed; the
// caller copies the box.
int16_t PD_Orient_Active_Tracking(PdTracker *track, int32_t count, PdCandidate *candidates,
                                  int32_t threshold)
{
    const int32_t reach = track->box.bottom - gPD_estimated_vanish;
    int32_t best = kFar, pick = -1;
    for (int32_t i = 0; i < count; i++) {
        const PdCandidate &c = candidates[i];
        const int32_t d = distance(*track, c);
        if (d < best && d < reach && c.score > threshold) {
            best = d;
            pick = i;
        }
    }
    if (pick >= 0)
        candidates[pick].used = 1;
    return static_cast<int16_t>(pick);
}

int32_t PD_Orient_Create_Tracker(int32_t count, const PdCandidate *candidates, PdTracker *trackers)
{
    for (int32_t i = 0; i < count; i++) {
        const PdCandidate &c = candidates[i];
        if (c.used != 0 || c.confirmed != 1)
            continue;
        PdTracker *free_track = nullptr;
        for (int32_t t = 0; t < PD_TRACKERS; t++) {
            // A slot opened earlier in this loop has state 1, so each candidate gets its own.
            if (trackers[t].state == 0 && trackers[t].matched == 0) {
                free_track = &trackers[t];
                break;
            }
        }
        // With every slot taken, the remaining candidates are dropped for this frame.
        if (free_track == nullptr)
            return -1;
        free_track->box = c;
        free_track->state = 1;
        free_track->matched = 1;
        // One hit means a new track not found again in the next frame falls to 0 and is freed in
        // that same cycle.
        free_track->hits = 1;
        free_track->misses = 0;
        free_track->best_score = c.score;
    }
    return 0;
}

int32_t PD_Orient_Remove_Tracker(int32_t trackCount, PdTracker *trackers)
{
    for (int32_t t = 0; t < trackCount; t++) {
        PdTracker &k = trackers[t];
        if ((k.hits == 0 && k.state != 0) || k.misses > kMaxMisses) {
            // matched stays as it is, so the slot is reused only once that flag is cleared too.
            memset(&k.box, 0, sizeof(k.box));
            k.state = 0;
            k.hits = 0;
            k.misses = 0;
            k.best_score = 0;
        }
    }
    return 0;
}

int32_t PD_Orient_Tracker_Main_HOG(int32_t count, PdCandidate *candidates, int32_t trackCount,
                                   PdTracker *trackers, int32_t threshold, const uint32_t *integral,
                                   const int16_t *table)
{
    if (trackCount >= 1) {
        // All passive matches come first, so confirmed candidates go to their nearest tracks
        // before active tracking can claim any.
        for (int32_t t = 0; t < trackCount; t++)
            if (trackers[t].state != 0)
                PD_Orient_Update_Tracker_Passive(count, candidates, &trackers[t]);
        for (int32_t t = 0; t < trackCount; t++) {
            PdTracker &k = trackers[t];
            if (k.state == 0 || k.matched != 0 || k.hits < kActiveHits)
                continue;
            const int16_t pick = PD_Orient_Active_Tracking(&k, count, candidates, threshold);
            if (pick >= 0) {
                k.box = candidates[pick];
                candidates[pick].used = 1;
                k.state = 2;
                k.matched = 1;
                // Following actively keeps the hits but still counts a miss, so a track cannot
                // live on unconfirmed windows for more than 9 frames in a row.
                k.misses++;
            } else if (PD_HOG_Classify_Candidate(integral, table, &k.box) > threshold) {
                // The old box still scores above the threshold where it stands, so the track holds
                // its place.
                k.state = 2;
                k.matched = 1;
                k.misses++;
            } else {
                age(k);
            }
        }
        // What is left here are tracks with fewer than 3 hits and no passive match.
        for (int32_t t = 0; t < trackCount; t++)
            if (trackers[t].state != 0 && trackers[t].matched == 0)
                age(trackers[t]);
    }
    PD_Orient_Create_Tracker(count, candidates, trackers);
    // Covers every slot, not just trackCount, because new tracks may open beyond it.
    PD_Orient_Remove_Tracker(PD_TRACKERS, trackers);
    return 0;
}

/* ---- variants no frame runs ------------------------------------------------------------- */

int32_t PD_Orient_Tracker_Main(int32_t count, PdCandidate *candidates, int32_t trackCount,
                               PdTracker *trackers, int32_t threshold)
{
    if (trackCount >= 1) {
        for (int32_t t = 0; t < trackCount; t++)
            if (trackers[t].state != 0)
                PD_Orient_Update_Tracker_Passive(count, candidates, &trackers[t]);
        for (int32_t t = 0; t < trackCount; t++) {
            PdTracker &k = trackers[t];
            if (k.state == 0 || k.matched != 0 || k.hits < kActiveHits)
                continue;
            const int16_t pick = PD_Orient_Active_Tracking(&k, count, candidates, threshold);
            if (pick >= 0) {
                // The passive match skips state 3, so such a track gains its hit here.
                if (k.state == 3)
                    k.hits++;
                k.box = candidates[pick];
                k.state = 2;
                k.matched = 1;
                k.misses++;
            } else {
                age(k);
            }
        }
        for (int32_t t = 0; t < trackCount; t++)
            if (trackers[t].state != 0 && trackers[t].matched == 0)
                age(trackers[t]);
    }
    PD_Orient_Create_Tracker(count, candidates, trackers);
    PD_Orient_Remove_Tracker(PD_TRACKERS, trackers);
    return 0;
}

// Handles one track in a single step: a close candidate above the threshold, confirmed or not,
// adds a hit; failing that, active tracking is tried.
int32_t PD_Orient_Update_Tracker(int32_t count, PdCandidate *candidates, PdTracker *track,
                                 int32_t threshold)
{
    if ((track->state != 1 && track->state != 2) || track->matched != 0)
        return 0;
    int32_t best = kFar, pick = -1;
    for (int32_t i = 0; i < count; i++) {
        const PdCandidate &c = candidates[i];
        if (c.used != 0 || c.score <= threshold)
            continue;
        // Plain picture rows, without the vanishing-row correction.
        const int32_t d = std::abs(centre(c) - centre(track->box)) + std::abs(c.bottom - track->box.bottom);
        if (d < best) {
            best = d;
            pick = i;
        }
    }
    // Only half the usual reach: a foot 60 rows below the vanishing row accepts distances under
    // 30.
    if (pick >= 0 && best < (track->box.bottom - gPD_estimated_vanish) >> 1) {
        PdCandidate &c = candidates[pick];
        track->dx = static_cast<int16_t>(centre(c) - centre(track->box));
        track->box = c;
        c.used = 1;
        track->matched = 1;
        if (track->hits <= kMaxHitsToGain)
            track->hits++;
    } else if (track->hits > 2) {
        const int16_t a = PD_Orient_Active_Tracking(track, count, candidates, threshold);
        if (a >= 0) {
            track->box = candidates[a];
            track->best_score = std::max(track->best_score, candidates[a].score);
            track->state = 2;
            track->matched = 1;
        } else {
            track->matched = 1;
            track->hits--;
        }
    } else {
        track->matched = 1;
        track->hits--;
    }
    return 0;
}

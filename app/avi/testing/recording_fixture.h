/*
 * recording_fixture.h - recordings as the recorder writes them, for tests
 * and the launcher's card history, and the times a recording covers.
 *
 * A fixture recording has the recorder's streams (H.264 video from
 * OpenH264, PCM audio, the USER track of frame stream headers and the ADAS
 * track), its header rewritten at every key frame as the recorder does, and
 * is either closed (idx1 and final header) or left as a power loss leaves
 * it: no index, and cut wherever the caller says.
 */
#pragma once

#include <cstdint>
#include <string>

struct RiffReport;

struct FixtureRecording {
    int width = 320;
    int height = 240;
    int fps = 30;
    int frames = 60;
    uint32_t start_sec = 1700000000; /* the first frame's time (wall clock) */
    bool close = true;               /* false: left without index, as cut */
    int64_t cut_at = -1;             /* with close false: the file's length (-1 all) */
    int bitrate = 500000;            /* of the video, bit/s */
    int capture_fps = 0;             /* the rate the frames' times advance at (0: fps); lower
                                        when frames were dropped on the way */
    std::string adas_record;         /* each ADAS chunk's bytes ("": the engine's 20-byte record) */
};

/* Writes the recording to a host path; false when it could not be made. */
bool write_fixture_recording(const std::string &host_path, const FixtureRecording &r);

/* The times of a recording's first and last front frame, in seconds (with
 * milliseconds), from the frame stream headers of its USER track; false
 * when it has none that can be read. */
bool recording_frame_times(const std::string &host_path, double *first, double *last);
/* The same of a file the caller has walked already (riff_walk of the same
 * file, walked as a file that may be cut or found sound): its chunks are
 * not walked again. */
bool recording_frame_times(const std::string &host_path, const RiffReport &walked, double *first, double *last);

/* What keeps a recording from being read whole, empty when nothing does:
 * our RIFF walker (with the idx1 index) and, where ffmpeg is installed,
 * every picture and sound decoded by it, and a duration. */
std::string recording_read_errors(const std::string &host_path);

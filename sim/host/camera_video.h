/*
 * camera_video.h - the user's own video turned into the front camera's frames.
 *
 * kxsim --video FILE puts a video of the user's in front of the front
 * camera: a raw YUV 4:2:0 file of WxH, or any video ffmpeg decodes, turned
 * into the sensor's raw frames at the camera's rate on the video's own clock
 * (a clip of D seconds gives round(D x 27) frames). The frames are made
 * before the board root is taken, in a file with no name (O_TMPFILE) on the
 * root's file system, root's own and readable by root only; they take their
 * name in the root's folder (camera.yuv) only once whole, and the board's
 * capture reads them through a read-only mount that shows them as the
 * board's root's (camera_video_put).
 *
 * The video is outside input, and ffprobe and ffmpeg parse it: they run
 * unprivileged and bounded, as the board itself does.
 *   - The launcher (root) opens the user's file itself, a regular file only
 *     (a FIFO, device or folder refused without waiting), and hands it in:
 *     a raw video as ffmpeg's standard input; an encoded one first as
 *     ffprobe's standard input, for its length, then, since ffmpeg may
 *     have to seek in it (an .mp4 whose index is at its end), as a copy
 *     with no name beside the root, readable by root and the sandbox only.
 *   - ffprobe and ffmpeg run in a sandbox (camera_video_sandbox_run): the
 *     board's range of host ids, which no user of the host has; user, mount,
 *     PID, IPC, UTS and network namespaces of their own (a network with no
 *     interface up); no capabilities; the board's processor's cgroup (its
 *     memory and tasks);
 *     a "/" of bubblewrap's, read-only, that holds the host's /usr and what
 *     its loader reads and nothing more; the video as descriptor 3 or as
 *     standard input. A name the video holds reaches nothing of the host.
 *   - A playlist or any other format whose job is naming other files or
 *     streams (hls, dash, concat, an SDP...) is refused with its name: only
 *     the formats the host's ffprobe lists, but for those, are taken.
 *   - What the conversion writes is known before anything is written: the
 *     frames of the video's length (a raw file's frame count, or ffprobe's
 *     from the user's file read as a stream: an .mp4, its index at its end
 *     too, an .mkv, an .avi...) and the copy, beside the room boards keep
 *     on a host's disk (host_disk.h); a video whose frames or copy do not
 *     fit is refused with the disk untouched. A length only the copy tells
 *     (an MPEG-TS's, read at its end) is counted once the copy, counted
 *     alone before, is made: a refusal then takes the copy with it. While
 *     ffmpeg runs, the launcher writes
 *     its frames itself: no more than the length gives (a header that lies
 *     is stopped at it) and never into the room boards keep, so a board
 *     running on the same disk is never cut by a video. A video whose
 *     length ffprobe cannot tell (a raw H.264 stream) may take the room
 *     over that, watched the same way.
 * Every wait (the copy, ffprobe, ffmpeg) ends at a stop signal; ffprobe
 * has a minute, ffmpeg 30 minutes. Nothing of a refused or stopped video is
 * left: the copy and the frames have no name.
 */
#pragma once

#include "board_guest.h"
#include "board_ns.h"
#include "kx/unique_fd.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

/* The front camera's sensor and the rate it captures at. */
constexpr int kCameraSensorW = 1920, kCameraSensorH = 1080, kCameraFps = 27;
/* The camera's frames in the board root's folder on the host. */
constexpr const char *kCameraFile = "camera.yuv";

/* The user's video, from the launcher's opening of it to the camera's
 * frames. */
struct CameraVideo {
    std::string shown;        /* its name as the user gave it */
    UniqueFd file;            /* the user's file, opened by the launcher */
    std::string raw_size;     /* WxH of a raw video; "" for an encoded one */
    uintmax_t raw_frames = 0; /* the frames a raw video holds */
    UniqueFd frames;          /* the camera's frames, with no name beside the root */
    long count = 0;           /* how many */
};

/* Before anything is started: opens the user's video (a regular file, not
 * empty; a raw one, raw_size or a .yuv name, a whole number of frames of
 * its size, which is said) and finds ffmpeg (and for an encoded video
 * ffprobe) in the host's /usr. 0, or the status to exit with and the
 * reason in err: 2 for a video refused, 1 for a program the host lacks. */
int camera_video_open(const std::string &path, const std::string &raw_size, CameraVideo &video, std::string &err);

/* The sandbox the video is read in: the board's range of host ids (its
 * first, board_ids_take) and its cgroup (none when null). */
struct VideoSandbox {
    uid_t ids = 0;
    const BoardCgroup *cgroup = nullptr;
};

/* Turns the opened video into the camera's frames in a file with no name
 * on the file system of the board root at root (its folder, or where it is
 * missing the nearest folder above): looked into by ffprobe, the room
 * checked, the video copied where it must be and turned by ffmpeg, both
 * programs in the sandbox. 0 with the frames in video, or the status to exit with and
 * the reason in err: 2 for a video refused (one ffmpeg cannot read or
 * turn, with its last word; a playlist; frames or a copy that do not fit
 * on the host's disk, with the room they need and the room there is), 1 for what
 * the host cannot do or a conversion stopped for the room boards keep,
 * 128 + the signal for a stop. */
int camera_video_prepare(CameraVideo &video, const std::string &root, const VideoSandbox &sandbox, std::string &err);

/* The camera's frames given their name in the board root's folder, over the
 * last run's, and bound read-only at sim/viN.yuv for each capture channel
 * given (one file of the sensor's frames serves them all). true, or false
 * with the reason in err. */
bool camera_video_put(BoardRoot &root, const CameraVideo &video, const std::vector<int> &channels, std::string &err);

/* ---- the sandbox --------------------------------------------------------------- */

/* One program run in the sandbox, and how it went. */
struct VideoSandboxRun {
    int video = -1;   /* descriptor 3 of the program (opened read-only), -1 for none */
    int input = -1;   /* its standard input, -1 for /dev/null */
    int limit_s = 60; /* it is ended after this long */
    /* what it writes on its standard output, as it comes: false ends it */
    std::function<bool(std::string_view)> out;

    enum class End { Itself, Output, Time, Stop } end = End::Itself;
    int status = -1;  /* its wait status when it ended by itself */
    std::string said; /* the end of what it wrote on its standard error */
};
/* Runs argv (a program of the host's /usr, then its arguments) in the
 * sandbox until it ends, or until the launcher ends it: at the time limit,
 * at a stop signal, or when out says so. true, or false with why it could
 * not start. */
bool camera_video_sandbox_run(const VideoSandbox &sandbox, const std::vector<std::string> &argv, VideoSandboxRun &run,
                              std::string &why);

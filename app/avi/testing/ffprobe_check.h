/*
 * ffprobe_check.h - outside checks of recording files with ffprobe and ffmpeg.
 *
 * The files are the product's output and must open in standard players:
 * these helpers ask the real tools (scripts/setup-debian.sh installs
 * ffmpeg); a test that needs them fails where they are missing.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

bool ffprobe_available();

struct RiffStream;

/* A recording's streams are read as the file declares them in its headers
 * (each strh's type, the RIFF walker's reading): its video and audio
 * streams decoded, its text streams taken as their headers say. A text
 * stream declares no codec, so ffprobe and ffmpeg would otherwise guess
 * one from its bytes (a frame header's time fields can read as an MP3
 * frame's) and then fail to decode what was never sound. This takes
 * ffprobe's stream list as declared: the entry of each stream the file
 * declares as text that ffprobe took for another kind becomes a text
 * stream (codec_type "subtitle", as ffprobe names a text stream,
 * codec_tag_string its handler), whatever ffprobe guessed of it; the
 * others stay as ffprobe read them. A list of another
 * length than declared (ffprobe read another file, or none) stays as it is. */
void ffprobe_as_declared(std::vector<std::map<std::string, std::string>> &streams,
                         const std::vector<RiffStream> &declared);

/* One map of ffprobe's stream fields (codec_type, codec_name, width,
 * height, r_frame_rate, sample_rate, channels, codec_tag_string, ...) per
 * stream, as the file declares them where it is an AVI file the RIFF
 * walker reads (ffprobe_as_declared); empty when ffprobe cannot read the
 * file. */
std::vector<std::map<std::string, std::string>> ffprobe_streams(const std::string &path);

/* Runs "ffmpeg -v error -i FILE -map 0 -c copy -f null -": the packets are
 * read and copied, never decoded (ffmpeg_decode_errors does); returns what it
 * printed (empty when the file is clean), or a failure text. */
std::string ffmpeg_copy_errors(const std::string &path);

/* The container's duration in seconds, or a negative value. */
double ffprobe_duration(const std::string &path);

/* One line: each stream (codec, size and rate, or sample rate) and the
 * duration; "ffprobe cannot read it: ..." when it fails. */
std::string ffprobe_describe(const std::string &path);

/* What one run of ffprobe read of a file (its streams and its container
 * together), for a caller that reads many files in a bounded time. */
struct FfprobeReading {
    bool finished = true; /* false: it ran out of its time and was killed */
    bool out_of_cpu = false; /* not finished: its CPU time ran out (else its time by the clock) */
    int cpu_ms = 0;          /* the CPU time it used (ffprobe_read_held) */
    std::vector<std::map<std::string, std::string>> streams; /* as ffprobe_streams */
    double duration = -1.0; /* the container's, in seconds; negative when it gives none */
    std::string why;        /* its first complaint, when it read no stream */
};
/* Runs ffprobe once on the file, killed after timeout_ms when that is
 * above 0; its streams as the file declares them (ffprobe_as_declared). */
FfprobeReading ffprobe_read(const std::string &path, int timeout_ms = 0);
/* What one run of ffprobe may spend, 0 for no bound: its own CPU time (all
 * its threads: a busy host slows it without using this up, while a file that
 * keeps it working is cut off), and time by the clock. */
struct FfprobeBound {
    int cpu_ms = 0;
    int wall_ms = 0;
};
/* Reads a file someone else made (a recording the board wrote, for the
 * launcher's summary), held open as fd: ffprobe is given that very file
 * (file:/proc/self/fd/3, whatever its name names meanwhile) and takes it
 * in format alone (that demuxer forced and the only one on its format
 * whitelist, the file protocol the only one on its protocol whitelist: a
 * playlist or concat list, a reference to another file, stream or device
 * inside it is never opened). ffprobe holds no capability and can gain
 * none (its bounding, inheritable and ambient sets emptied, its permitted
 * and effective ones too, no new privileges on exec), runs with an
 * environment of its own and no descriptor but the file, its output and
 * /dev/null, and is killed once it has spent what bound gives it (its CPU
 * time measured as it runs). */
FfprobeReading ffprobe_read_held(int fd, const char *format, FfprobeBound bound);
/* The same, bounded by the clock alone: killed after timeout_ms when that
 * is above 0. */
inline FfprobeReading ffprobe_read_held(int fd, const char *format, int timeout_ms)
{
    return ffprobe_read_held(fd, format, FfprobeBound{0, timeout_ms});
}
/* ffprobe_describe's line of a reading. */
std::string ffprobe_describe(const FfprobeReading &reading);

/* Decodes every picture and all the sound ("-f null", no "-c copy"), ending
 * at the first error (-xerror); returns what ffmpeg printed (a damaged
 * picture among it), empty when everything decoded. Of an AVI file the
 * RIFF walker reads, the streams its headers declare as video and audio
 * are decoded, by their numbers, and nothing else: ffmpeg does not look
 * into the streams beforehand (-nofind_stream_info), so a text stream is
 * never guessed to be sound and decoded as such. Of another file, its
 * video and audio as ffmpeg finds them. */
std::string ffmpeg_decode_errors(const std::string &path);

/* ---- frame for frame ------------------------------------------------------ */

/* One packet or frame as ffmpeg's framecrc muxer reports it. */
struct FrameSum {
    int64_t size = 0;
    uint32_t adler = 0; /* Adler-32 started at 0, as framecrc computes it */
    bool operator==(const FrameSum &) const = default;
};

/* ffmpeg's framecrc of the streams map selects ("0:v", "0:a"): the packets
 * as ffmpeg's demuxer reads them (decode false, "-c copy"), or the decoded
 * pictures as yuv420p (decode true). Empty when ffmpeg fails. */
std::vector<FrameSum> ffmpeg_framecrc(const std::string &path, const std::string &map, bool decode);

/* The packets of the streams map selects, as ffmpeg's demuxer reads them,
 * one after the other ("-c copy -f data"); empty when ffmpeg fails. */
std::string ffmpeg_stream_bytes(const std::string &path, const std::string &map);

/* Adler-32 of data from a start value (1 for the standard sum, 0 for
 * framecrc's). */
uint32_t adler32_update(uint32_t adler, const uint8_t *data, size_t len);

/* Makes an AVI file with ffmpeg from its test sources: H.264 (baseline,
 * 4:2:0, no B-frames, a key frame every gop frames) at width x height and
 * fps, with mono 16-bit PCM at audio_rate Hz unless audio_rate is 0.
 * Returns what ffmpeg printed on failure, empty on success. */
std::string ffmpeg_make_avi(const std::string &path, int width, int height, int fps, int gop,
                            double seconds, int audio_rate);

/*
 * ffprobe_check.h - outside checks of recording files with ffprobe and ffmpeg.
 *
 * The files are the product's output and must open in standard players:
 * these helpers ask the real tools (scripts/setup-debian.sh installs
 * ffmpeg); a test that needs them fails where they are missing.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

bool ffprobe_available();

/* One map of ffprobe's stream fields (codec_type, codec_name, width,
 * height, r_frame_rate, sample_rate, channels, codec_tag_string, ...) per
 * stream; empty when ffprobe cannot read the file. */
std::vector<std::map<std::string, std::string>> ffprobe_streams(const std::string &path);

/* Runs "ffmpeg -v error -i FILE -map 0 -c copy -f null -"; returns what it
 * printed (empty when the file is clean), or a failure text. */
std::string ffmpeg_copy_errors(const std::string &path);

/* The container's duration in seconds, or a negative value. */
double ffprobe_duration(const std::string &path);

/* One line: each stream (codec, size and rate, or sample rate) and the
 * duration; "ffprobe cannot read it: ..." when it fails. */
std::string ffprobe_describe(const std::string &path);

/* Decodes every video frame ("-f null" without -c copy); returns the errors. */
std::string ffmpeg_decode_errors(const std::string &path);

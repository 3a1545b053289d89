/*
 * demux.avi.h - the players' demultiplexer: queries and reads over an open
 * recording (an AVI_HANDLE from AVI_open_input_file with its index).
 *
 * Callers: the media player and the audio player, each on its own thread
 * with its own handle. Results are 0, or -1 for a missing handle or
 * argument unless a function says otherwise. Times are milliseconds.
 */
#pragma once

#include "kxavi.h"

#include <stddef.h>
#include <stdint.h>

/* The most audio one demux_avi_audio_frame call reads. */
#define DEMUX_AVI_AUDIO_READ 4096

int demux_avi_open(const char *path, AVI_HANDLE **handle);
int demux_avi_close(AVI_HANDLE *avi);

int demux_avi_get_resolution(AVI_HANDLE *avi, int channel, int32_t *width, int32_t *height);
/* The channel's frame rate rounded to the nearest integer (half up). */
int demux_avi_get_video_fps(AVI_HANDLE *avi, int channel, int32_t *fps);
int demux_avi_get_video_tracks(AVI_HANDLE *avi, int32_t *count);
int demux_avi_get_audio_tracks(AVI_HANDLE *avi, int32_t *count);
int demux_avi_get_video_duration(AVI_HANDLE *avi, int32_t *msec);
int demux_avi_get_position(AVI_HANDLE *avi, int32_t *msec);
int demux_avi_seek(AVI_HANDLE *avi, int32_t msec);

/* Reads the next video chunk of any channel into buf (bufsize bytes):
 * *size is its length (0 at the end), *key 1 for a key frame, *channel the
 * slot whose id it carries (left as it was when none). -1 on a read error
 * or a chunk larger than the buffer. */
int demux_avi_video_frame(AVI_HANDLE *avi, int32_t *channel, uint8_t *buf, size_t bufsize,
                          int32_t *size, int32_t *key);
int demux_avi_get_channel_frame(AVI_HANDLE *avi, int32_t channel, uint8_t *buf, size_t bufsize,
                                int32_t *size, int32_t *key);

/* Reads up to DEMUX_AVI_AUDIO_READ bytes (and at most bufsize) of audio. */
int demux_avi_audio_frame(AVI_HANDLE *avi, uint8_t *buf, size_t bufsize, int32_t *bytes);
/* -1 without audio chunks. */
int demux_avi_get_audio_duration(AVI_HANDLE *avi, int32_t *msec);
int demux_avi_get_audio_position(AVI_HANDLE *avi, int32_t *msec);
int demux_avi_seek_audio(AVI_HANDLE *avi, int32_t msec);

/*
 * playback.manager.h - what the playback screens call to play, pause,
 * resume, seek and stop a recording or show a snapshot, and what the key
 * sounds ask (whether something is playing).
 *
 * All run on the GUI thread and return 0, or -1 when no player is open,
 * unless stated.
 */
#pragma once

/* Opens the media player on first use (-2 when its memory cannot be had,
 * -1 when it does not open). A ".jpg" path is shown through the JPEG
 * decoder; any other is checked as a recording and played: -1 when it is
 * not one or the player refuses it. Blocks until the file is prepared. */
int playback_manager_play(const char *path);
int playback_manager_pause(void);
int playback_manager_resume(void);
int playback_manager_seek(int ms);
int playback_manager_get_duration(int *ms);
int playback_manager_get_position(int *ms);
/* 1 while playing or paused, else 0 (also without a player). */
int playback_manager_is_playing(void);
/* Closes the player (its thread stops the audio player and closes the
 * file), stops the decoders and frees the player. */
int playback_manager_stop(void);
int playback_manager_select_track(int track, int option);
/* STOP, then as playback_manager_stop. */
int playback_manager_release(void);
/* Compares two entries of a playback file list (recording paths) by the
 * time their names give, relative to now: when both lie in the past or both
 * in the future (now counts as future), the difference of their times in
 * seconds, first minus second; otherwise 1 when the second lies in the
 * future, else -1. -1 when either is missing or its name holds no time. */
int playback_compare_file_time(const void *a, const void *b);

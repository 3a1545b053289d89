/*
 * board_sounds.h - the board's default sound files.
 */
#pragma once

#include <string>

/* Writes a short tone for every sound the main application plays, under
 * root's /mnt/nand1/torvan/pcm/00 (voice prompts) and pcm/effect (effects):
 * raw 16-bit mono PCM at 22050 Hz, 300 ms, one pitch per sound. Returns 0,
 * or -errno with a message in err. */
int kx_board_write_default_sounds(const std::string &root, std::string &err);

/* The pitch in Hz of the default tone of sound id (1600-1634). */
int kx_board_sound_pitch(int id);

/*
 * board_sounds.h - the board's default sound files.
 */
#pragma once

#include <string>
#include <vector>

/* Writes a short tone for every sound the main application plays, under
 * root's /mnt/nand1/torvan/pcm/00 (voice prompts) and pcm/effect (effects):
 * raw 16-bit mono PCM at 22050 Hz, 300 ms, one pitch per sound. Returns 0,
 * or -errno with a message in err. */
int kx_board_write_default_sounds(const std::string &root, std::string &err);

/* The pitch in Hz of the default tone of sound id (1600-1634). */
int kx_board_sound_pitch(int id);

/* What the board's speaker played: the samples of root's sim/speaker.wav,
 * then speaker.1.wav, speaker.2.wav... (one file per start of the audio
 * output), one after the other. Empty when none was written. */
std::string kx_board_speaker_samples(const std::string &root);

/* The sounds heard on the speaker, in the order they played, as
 * "1606:inf_start.pcm": every sound file on the board (voice prompts of
 * every language folder and the effects) is looked for in the speaker's
 * samples. A file of silence only cannot be told from silence and is not
 * looked for. */
std::vector<std::string> kx_board_sounds_played(const std::string &root);

/* The same as file names only ("inf_start.pcm"). */
std::vector<std::string> kx_board_sound_files_played(const std::string &root);

/* The same with where and how each was heard: the speaker output (N of
 * speaker.N.wav), the byte offset in it, and the speaker's volume (the
 * device's value, 0-255) and mute at that offset (sim/speaker.log).
 * The files are the board's: each output is read to its first 64 MiB,
 * all of them to 256 MiB together, the outputs numbered below 1000 only,
 * and the log to its first MiB (what was not read whole, or not read, is
 * said in *cut, when given); a sound file longer than 4 MiB is not looked
 * for. A volume the log does not give for a sound, or gives as no device
 * value, is not taken: volume is then -1 and volume_unknown says why. */
struct KxSoundHeard {
    std::string label; /* "1600:hi.pcm" */
    int output;
    size_t at;
    long volume;
    int muted;
    std::string volume_unknown; /* "" when volume is the device's value */
};
std::vector<KxSoundHeard> kx_board_sounds_heard(const std::string &root, std::string *cut = nullptr);

/* A sound heard as the summary says it: its file, torvan's number for it
 * and how loud it played: "hi.pcm (torvan's sound number 1600), speaker
 * volume 242 of 255"; "muted"; or the volume unknown, with why. */
std::string kx_board_sound_said(const KxSoundHeard &sound);

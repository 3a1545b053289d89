/*
 * standin.h - what the stand-ins of the hardware outside the board's
 * processor (mcusim, gpssim, utspeer) share: their start, and their reads
 * of the board's files.
 *
 * The stand-ins meet the board where its hardware does: their serial
 * lines, and files under the board's root (the pins' sysfs values, the
 * controls a test or scenario writes, their records). The board may have
 * put anything under those names at any moment: a FIFO, whose open would
 * wait for a writer that never comes; a link to a closed recording, which a
 * record would be appended to; a file of gigabytes. So every one of them is
 * opened through the door of kx_board.h (from the root's descriptor,
 * resolved inside the root, without waiting, regular files only, a write
 * never through a link), every read is bounded, and what is refused is said
 * once in the stand-in's own output and passed over: the stand-in goes on
 * answering on its line.
 */
#pragma once

#include "kx_board.h"

#include <cstddef>
#include <string>

/* First thing in a stand-in's main: out of the board's reach before it
 * reads or makes anything (kx_standin_start), and from now on a state file
 * the door refuses is said once on standard error as name's. false when it
 * must not run (why said on standard error). */
bool kx_standin_begin(const char *name);

/* A control file the stand-in reads again whenever it changes
 * ($KX_ROOT/sim/<name>.ctl and the like), at most max bytes. */
class StandinControl {
  public:
    StandinControl(std::string board_path, size_t max) : path_(std::move(board_path)), max_(max) {}
    /* true with the file's whole text when it changed since the last call
     * (or is there the first time); false when it is missing, unchanged,
     * refused or larger than max (said once, passed over) */
    bool changed(std::string &text) { return kx_read_state_changed(path_, max_, &seen_, text); }

  private:
    std::string path_;
    size_t max_;
    KxStateSeen seen_;
};

/* The level of the board's GPIO pin as its sysfs value shows it ("0",
 * "1"); "" while it is not exported, or something else is in its place. */
std::string kx_standin_pin(int gpio);

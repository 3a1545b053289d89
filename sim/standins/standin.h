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

/* First thing in a stand-in's main (mcusim, gpssim, utspeer): an exec
 * made it dumpable again and gave it its own file-system ids, so it makes
 * itself non-dumpable (no process without a capability over its user
 * namespace can trace it, read its memory or take its descriptors), and
 * where it runs as the launcher's part does (board_guest_part_range) it
 * makes and changes the board's files as the board's root, as the part
 * does (board_guest_take_board_files): the files and serial lines it makes
 * are the board's. true, or false with why (the stand-in then does not
 * run: the files it made would not be the board's). */
bool kx_standin_start(std::string &why);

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

/* The outside end of one of the board's serial lines: a pty whose terminal
 * end board_dev (e.g. "/dev/ttyAMA2") under the root points at. The
 * terminal end is held open too (slave), in raw mode, so the line is up and
 * echoes nothing before the board's program opens and sets it, and stays up
 * while that program reopens it. flags are added to the master's open
 * (O_NONBLOCK). false with errno when the line cannot be made. */
bool kx_serial_line_open(const char *board_dev, int flags, int &master, int &slave);

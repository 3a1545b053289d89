/*
 * shown_text.h - text of the board, or of a user's file, as the launcher
 * prints it on the host.
 *
 * Whatever the board writes, and whatever a user's file holds, may carry
 * terminal controls (an escape sequence that retitles the window, moves the
 * cursor or answers back). The launcher prints such text with every control
 * byte shown escaped ("\x1b"), so the host's terminal only ever gets
 * printable text: ASCII controls (but a newline, where lines are kept, and
 * a tab), DEL, the C1 controls as UTF-8 encodes them, Unicode's controls of
 * the text's direction (U+202A-U+202E, U+2066-U+2069), its line and
 * paragraph separators (U+2028, U+2029), and every byte that is no part of
 * a whole UTF-8 character.
 */
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

/* text with its control bytes shown escaped; newlines kept when lines is
 * set, else escaped too (one line of a user's file quoted in a message). */
std::string kx_shown_text(std::string_view text, bool lines = false);

/* How many bytes at the end of text begin a UTF-8 character that the next
 * piece of a stream may complete (0 to 3): a reader of a stream holds them
 * back rather than escape half a character. */
size_t kx_shown_text_held_back(std::string_view text);

/* Prints line on out as one line: shown (kx_shown_text, its line breaks
 * escaped too), then a newline. A line of the launcher's that quotes what
 * the board made (a name on the card, a line of a log, a command) stays one
 * line whatever line break or carriage return the board put in its text:
 * no line of the output begins where the board's text would have it. Text
 * shown once already is shown the same again. */
void kx_print_shown(FILE *out, std::string_view line);

/* A failed call said for the user: what was being done, then the system's
 * reason for err ("open /dev/loop3: Permission denied"). */
std::string kx_errno_text(const std::string &what, int err);

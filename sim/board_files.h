/*
 * board_files.h - the launcher's reads and writes of the board's files.
 *
 * What the launcher reads back (the stand-ins' records, torvan's log, the
 * card's files, the recordings) and the inputs it writes (the ADC values, the
 * microcontroller's readings, the scripts of the service tool) are files
 * the board may have replaced by anything: a FIFO or a device would make an
 * open wait for ever. So every one of them is opened without waiting and
 * kept only when it is a regular file (kx_open_state, and kx_read_state
 * for a whole file's text, kx_board.h); a file the launcher writes is made
 * afresh beside its name and renamed over it, so that whatever held the
 * name before is replaced, never written through.
 *
 * Paths are board paths (or host paths under the root, taken as the board
 * paths they name).
 */
#pragma once

#include <cstddef>
#include <string>
#include <vector>

/* A regular file is there (a FIFO or device under the name is not). */
bool board_has_file(const std::string &board_path);

/* A file's lines (without their ends). */
std::vector<std::string> board_lines(const std::string &board_path);

/* Lines appended to a growing record since the last call: seen holds how
 * many bytes were taken; a last line without its end waits for the next
 * call. */
std::vector<std::string> board_new_lines(const std::string &board_path, size_t &seen);

/* Writes a whole file: a new file beside it, renamed over the name. 0 or
 * -errno. */
int board_write(const std::string &board_path, const std::string &text);

/* A regular file of the board held open for reading, and the name a
 * program (ffprobe) or a reader of names is given for it: /proc/self/fd/N,
 * which names that very file whatever its path names meanwhile. The
 * descriptor is left open across exec so that a program run through a shell
 * sees it. */
class BoardFile {
  public:
    explicit BoardFile(const std::string &board_path);
    ~BoardFile();
    BoardFile(const BoardFile &) = delete;
    BoardFile &operator=(const BoardFile &) = delete;
    bool ok() const { return fd_ >= 0; }
    /* why it is not ok */
    int error() const { return error_; }
    /* "" when not ok */
    std::string name() const;
    /* the descriptor it is held by (-1 when not ok), for a program that is
     * handed the file itself */
    int fd() const { return fd_; }
    long long size() const;

  private:
    int fd_ = -1;
    int error_ = 0;
};

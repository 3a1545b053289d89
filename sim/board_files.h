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
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

/* A regular file is there (a FIFO or device under the name is not). */
bool board_has_file(const std::string &board_path);

/* ---- bounds ----
 * Every file of the board's state the launcher reads is a stranger's input:
 * the board may have grown it to fill its disk, put a line of a hundred
 * mebibytes in it or numbers no stand-in writes, and the launcher's part
 * shares the board's memory bound. So no file is read whole without a
 * bound: a look at a record takes at most kBoardLookBytes, a line longer
 * than kBoardLineBytes is handed on in pieces, and a pass over a whole log
 * reads it piece by piece, holding no more than a line. */

/* A line longer than this is handed on in pieces of this length. */
constexpr size_t kBoardLineBytes = 4096;
/* What one look at a record the board appends to takes at most; the rest
 * waits for the next look. */
constexpr size_t kBoardLookBytes = size_t{1} << 20;
/* What one pass over a whole file reads at most: as much as the board's
 * state disk holds (a file longer than that has holes past what was
 * written, and a card's log of the drives is a few MiB a day). */
constexpr uint64_t kBoardPassBytes = uint64_t{256} << 20;

/* A bounded read of a board file. */
struct BoardText {
    std::string text; /* "" when the file is missing or not a regular file */
    bool more = false; /* the file went on past what was taken */
    long long size = -1; /* the file's size when it was opened, -1 when it was not */
    /* why a name that is there was not read: what is there instead of a
     * regular file ("a FIFO in its place", "a folder ...", "a device ...",
     * "a socket ..."), or the open's error ("not opened: Permission
     * denied"); "" when it was read or nothing is there */
    std::string not_read;
};

/* At most max bytes of a board file, from byte from on. */
BoardText board_read(const std::string &board_path, size_t max, size_t from = 0);

/* What a pass over a file's lines took. */
struct BoardScan {
    uint64_t taken = 0; /* bytes of the lines handed on, their ends included */
    bool more = false;  /* the file went on past the bytes the pass might read */
};

/* Hands each line of a board file from byte from on to each, without its
 * end, in order (a line longer than kBoardLineBytes in pieces of that
 * length). At most max bytes are read (0: kBoardPassBytes), and never past
 * the file's size when it was opened, however the board makes it grow
 * meanwhile. A last line without its end is handed on only with last
 * (else it waits for the next pass). */
BoardScan board_scan_lines(const std::string &board_path, uint64_t from, uint64_t max, bool last,
                           const std::function<void(std::string_view)> &each);

/* Lines appended to a growing record since the last call: seen holds how
 * many bytes were taken; a last line without its end waits for the next
 * call. One call takes at most kBoardLookBytes of the record. */
std::vector<std::string> board_new_lines(const std::string &board_path, size_t &seen);

/* A whole number the board wrote (digits only, an optional minus before
 * them, spaces around), within [min, max]: false for anything else, which
 * why_not then says with the text shown: "4000000000" is out of 0 to 1000,
 * "x1" is not a whole number. */
bool board_number(std::string_view text, long long min, long long max, long long &value,
                  std::string *why_not = nullptr);

/* A value the board wrote as a message quotes it: shown (kx_shown_text),
 * cut to its first 40 bytes. */
std::string board_value_shown(std::string_view text);

/* A line of a board's log as the summary quotes it: whole up to max bytes,
 * else its first max bytes (no character cut in two) and a mark that says
 * it was cut and by how much; a piece of kBoardLineBytes (a longer line
 * board_scan_lines hands on in pieces) is said to go on for at least what
 * it holds past max. Not shown yet: the caller prints it shown. */
std::string board_line_kept(std::string_view line, size_t max);

/* What the summary reads of the parking time torvan keeps on the card
 * (/mnt/mmc/rec/rectime: the minutes of parking left, one figure). */
constexpr size_t kBoardParkingTimeBytes = 64;
/* The parking time as the summary says it, from what board_read took of
 * the file: "none" (no file, or an empty one), "120 min", or what the file
 * holds instead, shown, with why it is no parking time of torvan's (a
 * FIFO, folder or device in its place said as what it is). */
std::string board_parking_time_said(const BoardText &rectime);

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

/* ---- the tree itself: what is at a name, folders, names made and taken ----
 * Every form below works from a descriptor of the root (the one of
 * $KX_ROOT, or root_fd where one is given: a root being prepared before
 * $KX_ROOT names it), resolves names inside it (a link planted by the
 * board is followed as the board follows it, never out of the root, and no
 * /proc magic link), never waits (a FIFO or device is looked at, not opened
 * for reading), and acts on the last name through its folder's descriptor:
 * a name is made, replaced or taken away itself, never written through. */

/* What a name of the board's tree is, looked at without opening it. */
enum class BoardKind { None, File, Folder, Fifo, Device, Socket, Link, Other };

/* What a look at a name found. */
struct BoardLook {
    BoardKind kind = BoardKind::None;
    long long size = -1; /* a regular file's size, -1 for anything else */
    int error = 0;       /* why nothing was found: ENOENT, or the look's error */
};

/* The name at board_path: with follow, what it names inside the root (links
 * followed there); without, the last name itself (a link is a Link). */
BoardLook board_look(const std::string &board_path, bool follow = true);

/* What is at board_path as a line of the summary says it: "" for a regular
 * file, "none" for nothing, else what is there instead ("a FIFO in its
 * place", "a folder in its place", "a device in its place", ...). */
std::string board_said_instead(const std::string &board_path);

/* What a summary line adds for a record it reads that is there but is no
 * regular file: "" for a regular file or nothing, else "; not read: " and
 * what is there ("a FIFO in its place" ...). */
std::string board_not_read_note(const std::string &board_path);

/* The entries of a board folder, as its listing found them (never followed:
 * a link in it is a Link, whatever it names). */
struct BoardEntry {
    std::string name;
    BoardKind kind = BoardKind::None;
    long long size = -1; /* a regular file's size */
    long long changed_ns = 0; /* its last change (mtime), in ns */
};
struct BoardListing {
    std::vector<BoardEntry> entries; /* in the folder's own order */
    size_t left = 0;                 /* entries past max, counted, not kept */
    /* why a name that is there was not listed: what is there instead of a
     * folder ("a file in its place", "a FIFO in its place" ...) or the
     * open's error; "" when it was listed or nothing is there */
    std::string not_read;
    bool found = false; /* a folder was listed */
};

/* At most max entries of the folder at board_path ("." and ".." left out),
 * read through a descriptor the door opened (O_DIRECTORY, in the root). */
BoardListing board_list(const std::string &board_folder, size_t max, int root_fd = -1);

/* Takes the name at board_path away: a file, FIFO, device or link itself
 * (never what a link names). With tree, a folder goes with what it holds,
 * at most kBoardTreeDepth folders deep (links in it taken, not followed);
 * without, a folder is left (-EISDIR). 0 (also when nothing was there) or
 * -errno. */
constexpr int kBoardTreeDepth = 16;
int board_remove(const std::string &board_path, bool tree = false, int root_fd = -1);

/* Renames from to to inside the root (whatever held to is replaced, a link
 * itself, not what it names). 0 or -errno. */
int board_rename(const std::string &from, const std::string &to, int root_fd = -1);

/* Makes the folders of board_folder that are missing, each inside the one
 * before (a link on the way followed inside the root). 0 or -errno
 * (-ENOTDIR where a name on the way is no folder, -ENOENT where it is a
 * link that names nothing inside the root). */
int board_make_folders(const std::string &board_folder, int root_fd = -1);

/* board_write in the root held by root_fd, the file's folders made. */
int board_write_at(int root_fd, const std::string &board_path, const std::string &text);

/* Makes a FIFO at board_path (its folders made). A link under the name is
 * replaced by it; anything else there is left as it is (the input FIFOs of
 * a root prepared again). 0 or -errno. */
int board_make_fifo(const std::string &board_path, mode_t mode, int root_fd = -1);

/* Appends text to a regular file of the board (made 0644 when missing),
 * never through a link planted under its name, and only while the file
 * stays within max bytes (-EFBIG past them, nothing written). 0 or -errno
 * (-EISDIR for a folder under the name, KX_ENOTREG's -EINVAL for a link,
 * FIFO or device). */
int board_append(const std::string &board_path, std::string_view text, uint64_t max);

/* A new regular file at board_path (its folders made), made in its folder
 * and never through a link: a name that is there already is -EEXIST. The
 * descriptor (O_RDWR, close-on-exec) or -errno; a writer given a name
 * writes it through /proc/self/fd/N. */
int board_create(const std::string &board_path, mode_t mode = 0644);

/* The descriptor (O_PATH) of the root folder at host path root, taken with
 * no link in its last name: for the forms above while the root is prepared.
 * -1 with errno. */
int board_root_fd(const std::string &root);

/*
 * board_images.h - the board's disks on the host: file-system images in
 * the board root's folder (the board's state, the SD card, the flash),
 * made, looked at and checked before every mount (and refused with their
 * repair where the check cannot repair them), mounted through loop devices
 * and held while the launcher sets what it sets on those.
 */
#pragma once

#include "board_guest.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

/* One image of the board: its file in the root's folder, what it holds (for
 * what the user is told), its size, and where it is mounted: on the folder
 * at of the image on (an index into board_images()), or of the namespace's
 * system when on is -1. */
struct BoardImage {
    const char *file;  /* "card.img" */
    const char *what;  /* "the SD card" */
    uint64_t bytes;
    int on;
    const char *at;
};

/* The images of a board, each after the one it is mounted on: the state
 * (board.img, the board's data at /board), the card on the state's mnt, the
 * flash on the card's nand1 and config. card_bytes is the capacity a new
 * card gets. */
std::vector<BoardImage> board_images(uint64_t card_bytes);
constexpr size_t kBoardStateImage = 0, kBoardCardImage = 1;

/* A new image for the folder dir (a descriptor): a file with no name in
 * it, of the image's size, holding an empty, journalled ext4 file system
 * whose root belongs to the board's root user. Nothing of it is seen in the
 * folder until board_image_put names it, so a process killed meanwhile
 * leaves nothing. lock_fd (the root's lock) is held by the programs it runs.
 * The descriptor, or -1 with why. */
int board_image_new(int dir, const BoardImage &image, int lock_fd, std::string &why);
/* Gives a new image (board_image_new's descriptor) its name in dir, in
 * place of whatever held it, once its contents are on the disk. true, or
 * false with why. */
bool board_image_put(int dir, int image_fd, const char *file, std::string &why);

/* A host user as the user is told, for a file or folder another user owns:
 * "nobody (uid 65534)", or "uid N" for an id no user of the host has. */
std::string board_host_user_text(uid_t uid);

/* Whether the image file under dir is as an image must be to be used: a
 * regular file owned by root of mode 0600 (not a link, a FIFO never waited
 * on). true, or false with why (another user may have planted or swapped
 * it); shown is its host path for what the user is told. */
bool board_image_owned(int dir, const char *file, const std::string &shown, std::string &why);

/* ---- a root kxsim left, as the tools on it take it ----
 * kxscreen and the view (kxview) read a root kxsim left as root: they take
 * only a root kxsim could have made, so that the kernel never reads a file
 * system another user wrote, and not while another process holds its lock
 * (kxsim holds it while its board runs). Both say the same for each. */

/* Whether the root's folder, open at top (root: its path as the user gave
 * it), is root's own and writable by root alone. true, or false with err. */
bool board_root_folder_owned(int top, const std::string &root, std::string &err);

/* Who holds the lock of the root's folder open at top, as the host's
 * /proc/locks tells it: "kxsim (pid 123) holds its lock: its board runs on
 * it", "process 123 (NAME) holds its lock", or "another process holds its
 * lock" where the host does not say which. Not shown yet: the caller
 * prints it shown (a process names itself). */
std::string board_root_lock_holder(int top);

/* Takes a root kxsim left for reading its images files: its folder root's
 * own and writable by root alone (board_root_folder_owned), kxsim's marker
 * in it, its lock taken on top (held while top stays open, so that no
 * kxsim starts a board on it meanwhile), each of the images there and a
 * regular file of root's of mode 0600. true, or false with err. */
bool board_kept_root_taken(int top, const std::string &root, const std::vector<const char *> &files,
                           std::string &err);

/* One image of such a root mounted read-only and detached
 * (board_image_mount): the mount's descriptor, or -1 with err. */
int board_kept_image_mount(int top, const std::string &root, const char *file, std::string &err);

/* What the look at an image and its check before it is mounted found. */
struct BoardImageCheck {
    enum class Verdict { Sound, Repaired, Unusable } verdict = Verdict::Sound;
    std::string found;     /* what was wrong (repaired or not), one line; may be empty for a repair */
    std::string repair;    /* for an unusable image: what the user can do */
    /* for an unusable image: empty where it is byte for byte as it was
     * before its look and check, else what its check changed on it */
    std::string changed;
    bool undone = false;   /* its check wrote to it before it stopped, and all of that was undone */
    bool journal = true;   /* false: made without a journal, none added yet */
    std::vector<std::string> left; /* how its file system says it was left (not cleanly unmounted...) */
    bool journal_left = false; /* a stop left writes in its journal (what became of them, its check says) */
    /* for an unusable image: its check stopped, and the room left on the
     * host's disk after it (measured, whatever e2fsck said) was less than
     * what it may write into the parts of the image the disk does not hold
     * yet; room, not a repair, is what the user can do */
    bool host_full = false;
};
/* Looks at the image file (opened from dir) without changing it: owned as
 * board_image_owned says (else false, with why), and a whole ext4 file
 * system whose superblock and group descriptors e2fsck reads as they are
 * (else the verdict Unusable, with what is wrong and what the user can do:
 * one whose superblock or descriptors are bad repaired from a whole backup
 * of them, one with none made anew, one cut short made whole again); how it
 * was left and whether it has a journal. shown is the image's host path
 * for what the user is told; lock_fd (the root's lock) is held by the
 * program it runs. true with what it found in check, or false with why. */
bool board_image_look(int dir, const BoardImage &image, const std::string &shown, int lock_fd,
                      BoardImageCheck &check, std::string &why);
/* Then checks a whole one as it must be before it is mounted: its file
 * system's own check (e2fsck, forced, repairing what is safe to repair
 * without asking). A repair (a journal replayed, a mark of errors taken off
 * among them) is the verdict Repaired, with what was found and what the
 * check did with a journal a stop left (replayed, or found damaged and
 * cleared with the writes it held). A check that
 * cannot repair it on its own writes nothing that stays: what it wrote
 * before it stopped is undone from the record it keeps on the host's disk
 * in dir, the verdict Unusable (changed says what stayed, where that could
 * not be undone). A host's disk without room for that record refuses the
 * check before it writes; one that stopped with less room left on the
 * host's disk than it may write there (measured after it) is undone as
 * above, the verdict Unusable with host_full and room as the repair. true with the verdict in check, or false with why. */
bool board_image_check(int dir, const BoardImage &image, const std::string &shown, int lock_fd,
                       BoardImageCheck &check, std::string &why);
/* Gives an image made without a journal one (older roots' images): true,
 * or false with why (it is then mounted without). */
bool board_image_add_journal(int dir, const BoardImage &image, int lock_fd, std::string &why);

/* Mounts the image file (opened from dir) through a loop device that goes
 * with the mount: a detached mount (attached nowhere, move_mount puts it in
 * place), no set-user-id programs or devices honoured on it; read-only for
 * looking at what a board left (its journal not replayed, nothing run from
 * it). The mount's descriptor, or -1 with why (the kernel's own words on
 * the file system, where it gave them); the loop device in device. */
int board_image_mount(int dir, const char *file, bool read_only, std::string &why, std::string *device = nullptr);
/* What an image may hold written but not yet on the host's disk: once its
 * loop device holds this much, the kernel holds the writer back (a strict
 * limit of the device's own, Linux 6.2 and later), so that a board writing
 * as fast as it can never holds more than the launcher's reserve on the
 * host's disk covers (host_disk.h), however fast it writes. */
constexpr uint64_t kBoardImageUnwrittenBytes = 16ull << 20;
/* Whether this kernel can set that limit. */
bool board_image_can_bound_unwritten();
/* A loop device held open, and the file it was attached to when it was
 * taken (its device and inode on the host). While a descriptor of it is
 * open the device stays attached to that file: the kernel neither detaches
 * it (a detach waits for the last close) nor gives it to another file. So
 * what the host side sets on it is given back to that device while it is
 * still the image's, never to the next user of its number. */
struct BoardImageHold {
    int fd = -1;            /* -1: none held */
    uint64_t image_dev = 0; /* as the loop device tells them (LOOP_GET_STATUS64) */
    uint64_t image_ino = 0;
};
/* Holds the loop device (such as /dev/loop3) as it is now, while something
 * that keeps it attached (the image's mount) holds it too: its descriptor
 * (the caller's to close) and the file it backs; fd -1 when it cannot be
 * opened or backs no file. */
BoardImageHold board_image_hold(const std::string &device);
/* Sets the limit on the held device: true, or false when it cannot be set
 * (or the device no longer backs the file the hold began with). */
bool board_image_bound_unwritten(const BoardImageHold &hold);
/* Takes it off again (the device's defaults), for the device's next user,
 * if the held device still backs the file the hold began with: true when
 * it did, false (nothing changed) when it backs another file or none. The
 * descriptor stays open. */
bool board_image_unbound_unwritten(const BoardImageHold &hold);
/* Gives the held device its defaults back (board_image_unbound_unwritten)
 * and lets it go: a device whose mounts have gone is detached as its last
 * hold closes. hold holds none afterwards. */
void board_image_let_go(BoardImageHold &hold);

/* A second detached mount of the file system an image's mount (which
 * holds it) has on device, for another view of it. The descriptor, or -1
 * with why. */
int board_image_mount_again(const std::string &device, const char *file, std::string &why);

/* A loop device that holds an image file: its name under /dev ("loop3")
 * and its device number. */
struct BoardImageLoop {
    std::string name;
    dev_t dev = 0;
};
/* The loop devices that hold the image file (opened from dir) now; none
 * when nothing does, or there is no image. */
std::vector<BoardImageLoop> board_image_loops(int dir, const char *file);
/* Waits until no loop device holds the image file (opened from dir) any
 * more (the mount of a board that just ended is still being taken down):
 * true, or false when one still does after timeout_ms. */
bool board_image_wait_free(int dir, const char *file, int timeout_ms);

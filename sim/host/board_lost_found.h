/*
 * board_lost_found.h - what a repair of a board's image put in its
 * lost+found, given back where the board looks for it.
 *
 * e2fsck reconnects what it finds no way to from the image's top into the
 * top's lost+found, each under "#INODE": a folder keeps the names of what it
 * holds but loses its own, a file loses its name. The board never looks
 * there, so a card whose folders a repair reconnected would start as an
 * empty card, its recordings whole on the image. Before the board runs,
 * the launcher (board_ns_take_root) puts each folder back where what it
 * holds tells for sure that it belongs. A folder is judged by what its
 * entries are, never by their names alone: a card (FAT on the board) holds
 * folders and regular files only, so a folder holding anything else (a
 * link, a FIFO) is none of the card's, and each name below must be of its
 * kind:
 *   - on the card: the card's own folder (.card: it holds no more than the
 *     card's files' folder, the mount point's own folder set aside, the
 *     new files' folder of a format, and the small file that names the
 *     mount point the card keeps, kx_card.cpp); the card's files' folder (it
 *     holds the recorder's folders normal and event, which the recorder
 *     makes at each start), put where the card's own folder shows its files
 *     are; in that folder, a folder of recordings only, all of one folder
 *     by their names (the recorder names each by its time, kind and
 *     channel: normal and parking ones go in normal, event ones in event),
 *     the settings' folder cfg (it holds the user setup, data_setup.cfg) and
 *     the folder rec (it holds the parking time, rectime);
 *   - on the flash's /mnt/nand1: torvan's folder (it holds torvan's sounds,
 *     pcm, or its screen image).
 * A name already taken is never replaced, and a file whose name was lost
 * stays (a recording holds nothing that tells its name for sure). An empty
 * folder (a mount point, an older lost+found) holds nothing to give back
 * and goes. One line says what was put back and what stays, with the paths
 * the view of the root shows.
 *
 * What lost+found holds is said once: the launcher keeps a record of what
 * it held (a file in the root's folder, on the host side, which the board
 * never sees) when the root was taken and when it was let go, after the
 * board had ended. An entry the record names is not said again; a new one
 * came from a repair since (the start's check, or the one the user ran)
 * where the last board ended in order, and else from a repair or from that
 * board, which is said so. What a start puts back is in the record before
 * it is moved, until the root is let go in order: a start after a cut
 * (before the line that said it could be shown) says it again.
 *
 * DESIGN: all of it on the image's mount as the host side works on it (the
 * ids on its disk as they are), from the top's descriptor: folders opened
 * with no link followed anywhere on their way and within the image's file
 * system, kinds read without following, nothing but folders opened (never
 * a FIFO or a device), each move one renameat2 with RENAME_NOREPLACE on
 * that file system. Bounded, since the board may write in lost+found and
 * fill it: of lost+found only its first kLostFoundLooked entries are looked
 * at, of a folder in it only its first kLostFoundNamesRead names read (and
 * kLostFoundNamesInAll of all of them); what lies beyond stays, said.
 */
#pragma once

#include "board_guest.h"
#include "board_images.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/* The most entries of an image's lost+found looked at in one start. */
constexpr size_t kLostFoundLooked = 256;
/* The most names read of a folder found there, and of all of them in one
 * start: a folder that holds more than is read is not told for sure and
 * stays. */
constexpr size_t kLostFoundNamesRead = 4096;
constexpr size_t kLostFoundNamesInAll = 16384;

/* The record of the images' lost+found, in the root's folder. */
constexpr const char *kLostFoundRecord = ".kxboard-lost+found";

/* What the record holds. */
struct LostFoundRecord {
    bool kept = false;  /* there was a record */
    bool ended = false; /* written once the last board had ended */
    /* an entry of an image's lost+found: its inode and the time it last
     * changed (a rename, a write into it) */
    struct Seen {
        std::string image; /* "card.img" */
        uint64_t ino = 0;
        int64_t ctime_s = 0, ctime_ns = 0;
    };
    std::vector<Seen> seen;
    /* what a start put back (or was about to), until it is said for sure */
    struct Moved {
        std::string image;
        uint64_t ino = 0;
        int is = 0;         /* what it is, as the line says it */
        std::string target; /* where, relative to the image's top */
        std::string name;   /* its name in lost+found, as shown */
    };
    std::vector<Moved> moved;
};

/* Reads the record in the root's folder host: none (kept false) where it
 * is missing or not the launcher's. */
void board_lost_found_read_record(int host, LostFoundRecord &record);
/* Writes the record whole in its place (on the disk before it takes its
 * name); where it cannot be, the one there goes, so that no record says
 * more than is known. true, or false with errno. */
bool board_lost_found_write_record(int host, const LostFoundRecord &record);
/* Notes what the lost+found of image's top holds now (its first
 * kLostFoundLooked entries) in record, in place of what the record held of
 * that image; forget drops all it held of it (an image made anew). */
void board_lost_found_note(int top, const BoardImage &image, LostFoundRecord &record);
void board_lost_found_forget(const BoardImage &image, LostFoundRecord &record);

/* Gives back what a repair put in the lost+found of image's top (top: a
 * descriptor of the image's mount's top, as the host side works on it);
 * takes the lost+found away once it is empty. named is the image as the
 * user is told of it ("ROOT/card.img (the SD card)"), shown the path the
 * view of the root shows its top at ("ROOT/mnt"). record is what the
 * launcher knew of it (the root's folder host keeps it): the moves are
 * added to it and written there before they are made. Where lost+found
 * holds anything new, or anything went back (now, or at a start before
 * whose line a cut may have kept from being shown), one line in said:
 * what went back, what stays and why. What could not be done (a move
 * refused, a folder that cannot be read) stays and is said too: the board
 * starts all the same. Where recordings is given, the card's folders of
 * recordings that went back are added to it ("normal", "event"; "" where
 * the card's files went back whole). */
void board_lost_found_give_back(int host, int top, const BoardImage &image, const std::string &named,
                                const std::string &shown, LostFoundRecord &record, std::vector<std::string> &said,
                                std::vector<std::string> *recordings = nullptr);

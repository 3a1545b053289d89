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
 * holds tells for sure that it belongs:
 *   - on the card: the card's own folder (.card: it holds no more than the
 *     card's files' folder, the mount point's own folder set aside and the
 *     mount point the card keeps, kx_card.cpp); the card's files' folder (it
 *     holds the recorder's folders normal and event, which the recorder
 *     makes at each start), put where the card's own folder shows its files
 *     are; a folder of recordings only, all of one folder by their names
 *     (the recorder names each by its time, kind and channel: normal and
 *     parking ones go in normal, event ones in event);
 *   - on the flash's /mnt/nand1: torvan's folder (it holds torvan's sounds,
 *     pcm, or its screen image).
 * A name already taken is never replaced, and a file whose name was lost
 * stays (a recording holds nothing that tells its name for sure). An empty
 * folder (a mount point, an older lost+found) holds nothing to give back
 * and goes. One line says what was put back and what stays, with the paths
 * the view of the root shows.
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

#include <cstddef>
#include <string>
#include <vector>

/* The most entries of an image's lost+found looked at in one start. */
constexpr size_t kLostFoundLooked = 256;
/* The most names read of a folder found there, and of all of them in one
 * start: a folder that holds more than is read is not told for sure and
 * stays. */
constexpr size_t kLostFoundNamesRead = 4096;
constexpr size_t kLostFoundNamesInAll = 16384;

/* Gives back what a repair put in the lost+found of image's top (top: a
 * descriptor of the image's mount's top, as the host side works on it);
 * takes the lost+found away once it is empty. named is the image as the
 * user is told of it ("ROOT/card.img (the SD card)"), shown the path the
 * view of the root shows its top at ("ROOT/mnt"). Where lost+found held
 * anything, one line in said: what went back, what stays and why. What
 * could not be done (a move refused, a folder that cannot be read) stays
 * and is said too: the board starts all the same. */
void board_lost_found_give_back(int top, const BoardImage &image, const std::string &named, const std::string &shown,
                                std::vector<std::string> &said);

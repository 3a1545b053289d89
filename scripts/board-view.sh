#!/bin/sh
# Shows what a board run by kxsim left in its root. The board writes into
# disk images kept in the root's folder (board.img its state, card.img the
# SD card, nand1.img and config.img the flash); this mounts them read-only
# over the root's folder, so that the paths the launcher printed name the
# board's files: ROOT/sim/lcd.png, ROOT/sim/logdaemon.log, the card at
# ROOT/mnt/mmc (a card mounted at the cut) or ROOT/mnt/.card/fs, the flash at
# ROOT/mnt/nand1 and ROOT/mnt/config. --off takes the view down again; a
# kxsim on the root needs it down. Run as root.
#   scripts/board-view.sh [--off] ROOT
#
# What the board wrote is never run or honoured: the view mounts nothing
# set-user-id, no device and no program of the images (nosuid, nodev,
# noexec), and replays no journal. Only a root kxsim could have made is
# taken: its folder root's own and writable by root only, its images
# regular files of root's of mode 0600 (the kernel never reads a file
# system another user wrote). The root's folder is opened once: every later
# step goes through that descriptor, or through the view's own mounts, so a
# user who owns a folder above the root and swaps it meanwhile changes
# nothing. A mount that fails takes the view's earlier ones down.
set -eu
usage="usage: scripts/board-view.sh [--off] ROOT"
off=no
if [ "${1:-}" = "--off" ]; then
    off=yes
    shift
fi
[ $# -eq 1 ] || { echo "$usage" >&2; exit 2; }
root=$1
fail() {
    echo "board-view.sh: $*" >&2
    exit 1
}

exec 7<"$root" || fail "cannot open $root"
top=/proc/$$/fd/7
[ -d "$top" ] || fail "$root is not a folder"

# The view on a root: the state's file system on the root's folder, the
# card's on its mnt, the flash's on the card's nand1 and config, each the
# root (inode 2) of a file system of its own.
is_view() {
    [ "$(stat -L -c %i "$1")" = 2 ] || return 1
    above=$(stat -L -c %d "$1")
    for sub in mnt mnt/nand1 mnt/config; do
        [ -d "$1/$sub" ] && [ ! -L "$1/$sub" ] || return 1
        [ "$(stat -L -c %i "$1/$sub")" = 2 ] || return 1
        [ "$(stat -L -c %d "$1/$sub")" != "$above" ] || return 1
        above=$(stat -L -c %d "$1/$sub")
    done
}

if [ "$off" = yes ]; then
    is_view "$top" || fail "no view of the images of $root is up"
    umount --no-canonicalize -l "$top/mnt/config" "$top/mnt/nand1" "$top/mnt" "$top"
    exec 7<&-
    exit 0
fi

[ "$(stat -L -c %u "$top")" = 0 ] ||
    fail "$root is not owned by root: whoever owns it may have made or changed its images"
[ $((0$(stat -L -c %a "$top") & 022)) = 0 ] ||
    fail "$root is writable by others than root: its images may have been made or changed by another user"
is_view "$top" && fail "the view of $root is up already (scripts/board-view.sh --off $root takes it down)"
[ -f "$top/.kxboard-root" ] || fail "$root is no board root of kxsim"
# no board runs on it meanwhile (kxsim holds this lock while it does)
flock -n 7 || fail "$root is in use: the board of a kxsim runs on it"
for image in board card nand1 config; do
    file=$top/$image.img
    [ -f "$file" ] && [ ! -L "$file" ] && [ "$(stat -c '%u %a' "$file")" = "0 600" ] ||
        fail "$root/$image.img is not a regular file of root's with mode 0600: another user may have made or changed it"
done

# The mounts made so far, deepest first, taken down when a later one fails.
mounted=""
take_down() {
    for at in $mounted; do
        umount --no-canonicalize -l "$at" || true
    done
}
# mount_image IMAGE AT: IMAGE read-only on the folder AT (a path through a
# descriptor), through a loop device that goes with the mount; the device's
# number in dev.
mount_image() {
    loop=$(losetup --find --show --read-only "$top/$1.img") || { take_down; fail "no loop device for $root/$1.img"; }
    dev=$(stat -c '%Hr:%Lr' "$loop")
    if ! mount --no-canonicalize -t ext4 -o ro,nosuid,nodev,noexec,noload "$loop" "$2"; then
        losetup -d "$loop" || true
        take_down
        fail "$root/$1.img cannot be mounted (is it whole? kxsim checks it at its next start)"
    fi
    losetup -d "$loop" || true # cleared when the mount goes
}

mount_image board "$top"
# the state's own root, as the root's path now shows it, checked to be the
# file system just mounted before anything is mounted in it; were it not
# (the path swapped meanwhile), the state's mount is left where it is, on
# the folder first opened, rather than anything be taken down through a
# path another user may swap again
exec 8<"$root"
view=/proc/$$/fd/8
[ "$(stat -L -c '%Hd:%Ld %i' "$view")" = "$dev 2" ] ||
    fail "$root changed while its view was put up; the view of board.img stays on the folder it named first"
mounted=$view
[ -d "$view/mnt" ] && [ ! -L "$view/mnt" ] || { take_down; fail "the board's mnt in $root is no folder"; }
mount_image card "$view/mnt"
mounted="$view/mnt $mounted"
for at in nand1 config; do
    [ -d "$view/mnt/$at" ] && [ ! -L "$view/mnt/$at" ] || { take_down; fail "the card's $at in $root is no folder"; }
done
mount_image nand1 "$view/mnt/nand1"
mounted="$view/mnt/nand1 $mounted"
mount_image config "$view/mnt/config"
echo "the board's files are under $root, read-only; scripts/board-view.sh --off $root takes them down"

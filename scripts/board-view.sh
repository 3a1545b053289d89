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
set -eu
usage="usage: scripts/board-view.sh [--off] ROOT"
off=no
if [ "${1:-}" = "--off" ]; then
    off=yes
    shift
fi
[ $# -eq 1 ] || { echo "$usage" >&2; exit 2; }
root=$1
if [ "$off" = yes ]; then
    exec umount -R "$root"
fi
for image in board card nand1 config; do
    if [ ! -f "$root/$image.img" ] || [ -L "$root/$image.img" ]; then
        echo "board-view.sh: $root/$image.img is not there: is $root a board root of kxsim (or is its view up)?" >&2
        exit 1
    fi
done
# The images are opened before the first of them covers the root's folder.
exec 3<"$root/board.img" 4<"$root/card.img" 5<"$root/nand1.img" 6<"$root/config.img"
mount -o ro,loop,noload "/proc/$$/fd/3" "$root"
mount -o ro,loop,noload "/proc/$$/fd/4" "$root/mnt"
mount -o ro,loop,noload "/proc/$$/fd/5" "$root/mnt/nand1"
mount -o ro,loop,noload "/proc/$$/fd/6" "$root/mnt/config"
echo "the board's files are under $root, read-only; scripts/board-view.sh --off $root takes them down"

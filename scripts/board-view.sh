#!/bin/sh
# Shows what a board run by kxsim left in its root. The board writes into
# disk images kept in the root's folder (board.img its state, card.img the
# SD card, nand1.img and config.img the flash); this mounts them read-only
# over the root's folder, so that the paths the launcher printed name the
# board's files: ROOT/sim/lcd.png, ROOT/sim/logdaemon.log, the card at
# ROOT/mnt/mmc (a card mounted at the cut) or ROOT/mnt/.card/fs, the flash at
# ROOT/mnt/nand1 and ROOT/mnt/config, every file of the board shown as
# root's and reachable by root alone (ROOT shows as root's, mode 0700), no
# link of the board's followed. --off takes the view down again; a kxsim on
# the root needs it down. Run as root.
#   scripts/board-view.sh [--off] ROOT
#
# The build's kxview does it (sim/host/kxview.cpp says how): nothing of the
# images is run or honoured, only a root kxsim could have made is taken,
# and its path holds no link. The build is $KX_BUILD_DIR (build) of this
# checkout.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KX_BUILD_DIR:-build}
case $build in
/*) ;;
*) build=$top/$build ;;
esac
if [ ! -x "$build/bin/kxview" ]; then
    echo "board-view.sh: $build/bin/kxview is not built (scripts/build.sh builds it)" >&2
    exit 1
fi
exec "$build/bin/kxview" "$@"

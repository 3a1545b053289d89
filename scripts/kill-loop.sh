#!/bin/sh
# Power cuts while recording, many of them: torvan is killed (SIGKILL) at
# random moments, around roll-overs and during event files and started again
# on the same card, and every recording is checked after each cut.
#   scripts/kill-loop.sh [--build] [CUTS]     (default 45; about a minute a cut)
# Prints each cut and the figures: recordings checked and broken, cut
# recordings repaired or removed, seconds lost at the cuts. Exits non-zero
# when a promise was broken. Runs the power-cut test of the build in
# $KX_BUILD_DIR (build) as it is; --build builds that test first.
set -eu
cd "$(dirname "$0")/.."
build=${KX_BUILD_DIR:-build}
usage="usage: scripts/kill-loop.sh [--build] [CUTS]"
make=no
if [ "${1:-}" = "--build" ]; then
    make=yes
    shift
fi
cuts=${1:-45}
case "$cuts" in
'' | *[!0-9]* | 0) echo "$usage (CUTS: a number of cuts, 1 or more)" >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then
    echo "$usage" >&2
    exit 2
fi
test_program="$build/bin/power_cut_board_test"
if [ "$make" = yes ]; then
    cmake --build "$build" --target power_cut_board_test >/dev/null
elif [ ! -x "$test_program" ]; then
    echo "kill-loop.sh: $test_program is not there: build it first or run with --build" >&2
    exit 2
fi
KX_KILL_ROUNDS=$cuts "$test_program" \
    --gtest_filter='PowerCut.RecordingsCutByPowerLossAreRepairedAtTheNextStart'

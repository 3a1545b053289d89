#!/bin/sh
# Power cuts while recording, many of them: torvan is killed (SIGKILL) at
# random moments, around roll-overs and during event files and started again
# on the same card, and every recording is checked after each cut.
#   scripts/kill-loop.sh [CUTS]     (default 45; about a minute a cut)
# Prints each cut and the figures: recordings checked and broken, cut
# recordings repaired or removed, seconds lost at the cuts. Exits non-zero
# when a promise was broken. Runs on the build in $KX_BUILD_DIR (build).
set -eu
cd "$(dirname "$0")/.."
build=${KX_BUILD_DIR:-build}
cmake --build "$build" --target power_cut_board_test >/dev/null
KX_KILL_ROUNDS=${1:-45} "$build/bin/power_cut_board_test" \
    --gtest_filter='PowerCut.RecordingsCutByPowerLossAreRepairedAtTheNextStart'

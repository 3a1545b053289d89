#!/bin/sh
# test-slots.sh CORES: the CTest resource file of this host's shared test
# resources (see kx_add_test in CMakeLists.txt), on standard output. A whole
# board averages a third to a half of a core while it records (0.3 for the
# drive and the install scenarios, 0.44 with the engine on a video), more in
# the bursts of its starts, and most of its test is spent waiting on the
# scenario's clock: three boards per four cores, the software GPU's tests a
# core or more each: a GPU test per four cores, at least one of each.
set -eu
cores=${1:?cores}
boards=$((cores * 3 / 4)); [ "$boards" -ge 1 ] || boards=1
gpu=$((cores / 4)); [ "$gpu" -ge 1 ] || gpu=1
cat <<JSON
{
  "version": {"major": 1, "minor": 0},
  "local": [
    {
      "whole_board": [{"id": "0", "slots": $boards}],
      "gpu": [{"id": "0", "slots": $gpu}]
    }
  ]
}
JSON

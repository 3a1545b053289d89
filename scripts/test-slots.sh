#!/bin/sh
# test-slots.sh CORES: the CTest resource file of this host's shared test
# resources (see kx_add_test in CMakeLists.txt), on standard output. A whole
# board takes about a core and a half while it records (three boards hold
# their frame rates on eight cores), the software GPU's tests a core or more
# each: three boards per eight cores and a GPU test per four, at least one.
set -eu
cores=${1:?cores}
boards=$((cores * 3 / 8)); [ "$boards" -ge 1 ] || boards=1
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

#!/bin/sh
# Installs the packages, builds everything and runs every test.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup-debian.sh
./scripts/build.sh
build=${KX_BUILD_DIR:-build}
# ctest reads the resource file after changing into the build folder
case $build in /*) ;; *) build=$(pwd)/$build ;; esac
# the cores this run may use (a CPU set such as taskset's counts)
cores=$(nproc)
./scripts/test-slots.sh "$cores" > "$build/test-slots.json"
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$cores" \
    --resource-spec-file "$build/test-slots.json"

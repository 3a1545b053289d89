#!/bin/sh
# Configures and builds everything into ./build (or $KX_BUILD_DIR).
set -eu
cd "$(dirname "$0")/.."
build=${KX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

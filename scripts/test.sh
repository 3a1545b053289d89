#!/bin/sh
# Installs the packages, builds everything and runs every test.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup-debian.sh
./scripts/build.sh
build=${KX_BUILD_DIR:-build}
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)"

#!/bin/sh
# Installs the packages, builds everything and runs the whole board on this
# host with the default scenario; arguments go to the launcher (kxsim --help).
set -eu
cd "$(dirname "$0")/.."
./scripts/setup-debian.sh
./scripts/build.sh
build=${KX_BUILD_DIR:-build}
exec "$build/bin/kxsim" --root board-root "$@"

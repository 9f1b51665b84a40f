#!/usr/bin/env bash
# Configures and builds Vexmira into build/ (the program: build/bin/vexmira).
# Extra arguments go to the CMake configure step, for example
#   scripts/build.sh -DVEXMIRA_SERVER_FILE=/path/to/scrcpy-server-v2.6.1
# Environment: BUILD_DIR (default build), BUILD_JOBS (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${BUILD_JOBS:-$(nproc)}
# Let ccache share objects between checkouts in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# A first configure is a development build (the tests and the demo push the simulator's
# stand-in server); pass -DVEXMIRA_DEVELOPMENT=OFF for a build to install or package.
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -Wno-dev -DVEXMIRA_DEVELOPMENT=ON "$@" >/dev/null
elif [ $# -gt 0 ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -Wno-dev "$@" >/dev/null
fi
cmake --build "$BUILD_DIR" -j "$JOBS"

#!/usr/bin/env bash
# Input latency: from a desktop pointer event handed to the video container's input rules to
#   - the touch message's bytes leaving on the control socket (handed to the ADB link), and
#   - the touch message decoded by the simulated phone,
#   each as median and 95th percentile, side by side with the same bytes written straight on
#   the raw control stream (the peer) and as a ratio of medians against it; and to
#   - the first decoded video frame whose stamp shows the input applied (the peer in the same
#     rounds, waiting for its frame too, so the phone is equally busy).
# Everything runs in one process with the phone simulator over a loopback ADB link.
# Usage: bench/input_latency.sh [rounds]   (default 200; stays well under two minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
ROUNDS=${1:-200}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
fi
nice cmake --build "$BUILD_DIR" -j2 --target input_latency_bench >/dev/null
QT_QPA_PLATFORM=offscreen timeout 120 "$BUILD_DIR/bin/input_latency_bench" "$ROUNDS"

#!/usr/bin/env bash
# Click to first frame: from the click on a listed phone to the first frame of it presented,
# the program against a pipeline of Debian's adb and ffplay on the same simulated phone, in
# alternate rounds on one private X server (tests/e2e/mirror/first_frame_bench.cpp says what
# each side's clock covers). The program speaks ADB itself, with no adb server in between;
# the pipeline pushes the server file, sets up the reverse tunnel and starts the server with
# `adb push`, `adb reverse` and `adb shell`, each a round trip through adb's server, and
# ffplay shows the raw H.264 the server sends. A fresh phone every round; the phone's
# picture changes every 25 ms on both sides.
# Prints every round, the medians and their ratios (ours / pipeline, last; the goal is 0.5 or
# less; the line before it against the pipeline up to ffplay's first stream bytes only),
# and the load average before and after.
# Not measured: the same against Debian 13's real adbd (scripts/lib/trixie-root.sh): that
# root has no Android runtime (app_process) to run the mirroring server, so neither side could
# get a frame from it.
# Usage: bench/first_frame.sh [ROUNDS] [BUILD_DIR]   (defaults 5, build; needs adb and ffplay)
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-5}
BUILD=${2:-build}
HELPER="$BUILD/bin/first_frame_bench"
for f in "$HELPER" "$BUILD/bin/vexmira" "$BUILD/bin/vexmira-phonesim"; do
  [ -x "$f" ] || { echo "first_frame.sh: $f is missing; build it first" >&2; exit 2; }
done
for tool in adb ffplay xdotool import; do
  command -v "$tool" >/dev/null || { echo "first_frame.sh: needs $tool (scripts/install-deps.sh)" >&2; exit 2; }
done
OUT=$(mktemp)
trap 'rm -f "$OUT"' EXIT
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
QT_QPA_PLATFORM=offscreen VEXMIRA_BIN_DIR="$PWD/$BUILD/bin" VEXMIRA_FIRST_FRAME_ROUNDS="$ROUNDS" \
  "$HELPER" --gtest_brief=1 >"$OUT" 2>"$OUT.err" || { cat "$OUT" "$OUT.err" >&2; rm -f "$OUT.err"; exit 1; }
rm -f "$OUT.err"
ROWS='^[0-9]+ [0-9]+ [0-9]+$'
grep -E "$ROWS" "$OUT" |
  awk '{printf "round %d: ours %d ms, adb + ffplay %d ms (its first stream bytes probed at %d ms)\n", NR, $1, $2, $3}'
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
ours=$(grep -E "$ROWS" "$OUT" | cut -d' ' -f1 | median)
peer=$(grep -E "$ROWS" "$OUT" | cut -d' ' -f2 | median)
stream=$(grep -E "$ROWS" "$OUT" | cut -d' ' -f3 | median)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "click -> first frame, median of $ROUNDS rounds: ours $ours ms, adb (push, reverse, shell) + ffplay $peer ms"
awk -v a="$ours" -v b="$stream" 'BEGIN { printf "ratio ours / the pipeline up to its first stream bytes (no player could be faster): %.2f\n", a / b }'
awk -v a="$ours" -v b="$peer" 'BEGIN { printf "ratio ours / adb + ffplay: %.2f\n", a / b }'

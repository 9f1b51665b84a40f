#!/usr/bin/env bash
# What a hidden window costs: the program's CPU time while it mirrors the simulated phone
# (its picture changing every frame), shown, then hidden (as closing it to the tray or the
# mouse leaving it does), shown, minimised, shown, in phases of $PHASE s in one process, so
# that the machine's load falls on all phases alike. Hidden or minimised, nothing is drawn and
# the decoder only keeps up: the units since the last key frame wait and are decoded in short
# batches back to back, only the newest picture of each handed out. Also: the frames decoded
# per second in each phase (fewer while hidden: those before a key frame are dropped, and the
# last batch is decoded once shown), and from asking to show the window again to the swap of
# the newest picture the phone had sent by then (read from the stamp in the frame).
# $RUNS runs (default 3); the last line is the median of the runs' ratios hidden / shown and
# minimised / shown.
# Usage: bench/hidden.sh [BUILD_DIR]   (needs mirror_video_path_bench, vexmira-phonesim, openbox)
set -euo pipefail
BUILD_DIR="${1:-build}"
BENCH="$BUILD_DIR/bin/mirror_video_path_bench"
PHONESIM="$BUILD_DIR/bin/vexmira-phonesim"
PHASE=${PHASE:-5}
RUNS=${RUNS:-3}
for f in "$BENCH" "$PHONESIM"; do
  [ -x "$f" ] || { echo "build $f first" >&2; exit 2; }
done
command -v openbox >/dev/null || { echo "hidden.sh: needs openbox (minimising needs a window manager)" >&2; exit 2; }
TMP=$(mktemp -d)
SIM_PID= FEED_PID= XVFB_PID= WM_PID=
cleanup() {
  for p in "$FEED_PID" "$SIM_PID" "$WM_PID" "$XVFB_PID"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

. "$(dirname "$0")/../scripts/lib/harness.sh"
start_xvfb 460 479 || exit 1
export DISPLAY=$XVFB_DISPLAY
HOME="$TMP" openbox --sm-disable >/dev/null 2>&1 &
WM_PID=$!

mkfifo "$TMP/console"
( while :; do echo "key VOLUME_UP"; sleep 0.025; echo "key VOLUME_DOWN"; sleep 0.025; done ) >"$TMP/console" &
FEED_PID=$!
QT_QPA_PLATFORM=offscreen "$PHONESIM" --tcp 127.0.0.1:0 --trusted-keys "$TMP/keys" <"$TMP/console" >"$TMP/sim.out" 2>"$TMP/sim.err" &
SIM_PID=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$TMP/sim.out" 2>/dev/null && break
  sleep 0.1
done
ADDRESS=$(sed -n 's/^listening on //p' "$TMP/sim.out")
[ -n "$ADDRESS" ] || { echo "the simulator did not start" >&2; cat "$TMP/sim.err" >&2; exit 1; }

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
hr=() mr=()
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for i in $(seq "$RUNS"); do
  QT_QPA_PLATFORM=xcb "$BENCH" hidden "$ADDRESS" "$PHASE" >"$TMP/out" 2>"$TMP/err" ||
    { cat "$TMP/err" >&2; exit 1; }
  { read -r shown hidden minimised; read -r fs fh fm; read -r bh bm; } <"$TMP/out"
  printf 'run %s: CPU ms per s shown %s, hidden %s, minimised %s; frames decoded per s %s, %s, %s; shown again after %s ms (hidden), %s ms (minimised)\n' \
    "$i" "$shown" "$hidden" "$minimised" "$fs" "$fh" "$fm" "$bh" "$bm"
  hr+=("$(echo "$hidden / $shown" | bc -l)")
  mr+=("$(echo "$minimised / $shown" | bc -l)")
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'ratio CPU while hidden / shown (median of the runs): hidden=%.3f minimised=%.3f\n' \
  "$(printf '%s\n' "${hr[@]}" | median)" "$(printf '%s\n' "${mr[@]}" | median)"

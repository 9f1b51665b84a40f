#!/usr/bin/env bash
# Memory and CPU while recording the simulated phone's stream.
#
#   bench/recording.sh [SECONDS] [BIN_DIR]     (defaults: 600 s, build/bin)
#
# Starts vexmira-phonesim on a free TCP port and runs, side by side for the same time:
#   - ours: `vexmira-adb -t HOST:PORT record --seconds N FILE` (the program's own recorder,
#     writing the Matroska file as packets arrive, plus the session's decoder);
#   - peer: ffmpeg copying the same kind of stream (libx264 at the phone's size and rate, read
#     in real time) into Matroska without re-encoding.
# Every 5 s it samples each process's resident memory (VmRSS) and CPU time from /proc.
# Reports, after the first minute (start-up and the first key frames): RSS at the first and
# last quarter (flat means no growth with time), the largest RSS, the growth per minute,
# CPU %, and the ratios ours / peer. VEXMIRA_ADB overrides the recording command
# (a program taking: KEYDB HOST:PORT record --seconds N FILE, or the CLI itself).
set -euo pipefail
SECONDS_TO_RECORD=${1:-600}
BIN=${2:-build/bin}
cd "$(dirname "$0")/.."
WORK=$(mktemp -d)
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$WORK"; }
trap cleanup EXIT

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export VEXMIRA_DEV_SERVER_FILE="$WORK/scrcpy-server.jar"
echo "stand-in" > "$VEXMIRA_DEV_SERVER_FILE"
export HOME="$WORK" XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/config"

. scripts/lib/harness.sh
start_phonesim "$WORK/phonesim" "$BIN/vexmira-phonesim" || exit 1
PIDS+=($PHONESIM_PID)
ADDR=$PHONESIM_ADDRESS

if [ -n "${VEXMIRA_ADB:-}" ]; then
  "$VEXMIRA_ADB" "$WORK/Velto" "$ADDR" record --seconds "$SECONDS_TO_RECORD" "$WORK/ours.webm" 2>"$WORK/ours.err" &
else
  "$BIN/vexmira-adb" -t "$ADDR" record --seconds "$SECONDS_TO_RECORD" "$WORK/ours.webm" 2>"$WORK/ours.err" &
fi
OURS=$!; PIDS+=($OURS)

# The peer: 864x1920 at 30 fps, 8 Mbit/s, as the session asks the phone for.
ffmpeg -v error -y -re -f lavfi -i "testsrc2=size=864x1920:rate=30" -t "$SECONDS_TO_RECORD" \
  -c:v libx264 -preset ultrafast -tune zerolatency -b:v 8M -bf 0 -f h264 - 2>/dev/null |
  ffmpeg -v error -y -f h264 -i - -c copy "$WORK/peer.mkv" &
PEER=$!; PIDS+=($PEER)   # the copying half: the side that compares with our recorder

ticks=$(getconf CLK_TCK)
sample() { # pid -> "rss_kB cpu_ticks" or nothing once it ended
  [ -r "/proc/$1/status" ] || return 0
  local rss cpu
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null) || return 0
  cpu=$(awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null) || return 0
  echo "$rss $cpu"
}
: > "$WORK/ours.samples"; : > "$WORK/peer.samples"
start=$(date +%s)
while kill -0 "$OURS" 2>/dev/null; do
  now=$(( $(date +%s) - start ))
  s=$(sample "$OURS"); [ -n "$s" ] && echo "$now $s" >> "$WORK/ours.samples"
  s=$(sample "$PEER"); [ -n "$s" ] && echo "$now $s" >> "$WORK/peer.samples"
  sleep 5
done
wait "$OURS" || { echo "recording failed:"; cat "$WORK/ours.err"; exit 1; }
wait "$PEER" 2>/dev/null || true

report() { # name samples-file
  local last; last=$(tail -n 1 "$2" | cut -d' ' -f1)
  awk -v name="$1" -v ticks="$ticks" -v warmup=60 -v last="${last:-0}" '
    $1 >= warmup || warmup > last { n++; t[n]=$1; r[n]=$2; c[n]=$3 }
    END {
      if (n < 4) { printf "%s: too few samples\n", name; exit }
      q = int(n/4); a = 0; b = 0; top = 0
      for (i = 1; i <= q; i++) a += r[i]; for (i = n-q+1; i <= n; i++) b += r[i]
      for (i = 1; i <= n; i++) if (r[i] > top) top = r[i]
      a /= q; b /= q
      span = (t[n] - t[1]) / 60; grow = span > 0 ? (r[n] - r[1]) / span : 0
      cpu = (t[n] > t[1]) ? 100 * (c[n] - c[1]) / ticks / (t[n] - t[1]) : 0
      printf "%s: rss first quarter %.1f MiB, last quarter %.1f MiB, max %.1f MiB, growth %.2f MiB/min, cpu %.1f%%\n",
             name, a/1024, b/1024, top/1024, grow/1024, cpu
      printf "%s %f %f\n", name, b/1024, cpu > "/dev/stderr"
    }' "$2"
}
echo "recorded $SECONDS_TO_RECORD s; file sizes: ours $(stat -c %s "$WORK/ours.webm") B, peer $(stat -c %s "$WORK/peer.mkv" 2>/dev/null || echo 0) B"
echo "frames in ours: $(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$WORK/ours.webm")"
report ours "$WORK/ours.samples" 2>"$WORK/ours.sum"
report peer "$WORK/peer.samples" 2>"$WORK/peer.sum"
read -r _ orss ocpu < "$WORK/ours.sum" || true
read -r _ prss pcpu < "$WORK/peer.sum" || true
awk -v orss="$orss" -v prss="$prss" -v ocpu="$ocpu" -v pcpu="$pcpu" 'BEGIN {
  printf "ratios ours/peer: rss %.2f, cpu %.2f\n", (prss > 0 ? orss/prss : 0), (pcpu > 0 ? ocpu/pcpu : 0) }'

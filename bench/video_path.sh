#!/usr/bin/env bash
# The mirroring video path, measured on the simulated phone (1080 x 2400 display; the session
# asks for at most 1920 pixels, 30 fps, 8 Mbit/s, so the server sends 864 x 1920).
#
# 1. Live: a MirrorSession mirrors the simulator over ADB/TCP for $SECONDS s while the phone's
#    picture changes every frame (volume keys). Latency runs from the moment a packet's last
#    byte was read off the socket to the moment its frame was handed to the surface; the
#    frame is matched to its packet by the frame number the phone stamps into every frame.
#    Also: from the phone drawing a frame to presenting it, CPU time per frame and resident
#    memory while mirroring.
# 2. Throughput: the stream received in step 1 is decoded as fast as possible by the
#    decode-and-present path and by `ffmpeg -threads 1 -f h264 -i CLIP -f null -`, side by
#    side, best of $ROUNDS each; the same for a heavier synthetic 1080 x 2400, 8 Mbit/s clip.
#    The ratio (last line, on the simulator's stream) near 1.0 means the pipeline (decoder
#    thread, RGB conversion, hand-over to the main thread) adds little to decoding itself.
# Usage: bench/video_path.sh [BUILD_DIR]   (needs mirror_video_path_bench, vexmira-phonesim)
set -euo pipefail
BUILD_DIR="${1:-build}"
BENCH="$BUILD_DIR/bin/mirror_video_path_bench"
PHONESIM="$BUILD_DIR/bin/vexmira-phonesim"
SECONDS_LIVE=${SECONDS_LIVE:-15}
ROUNDS=${ROUNDS:-3}
for f in "$BENCH" "$PHONESIM"; do
  [ -x "$f" ] || { echo "build $f first" >&2; exit 2; }
done
TMP=$(mktemp -d)
SIM_PID= FEED_PID=
cleanup() {
  [ -n "$FEED_PID" ] && kill "$FEED_PID" 2>/dev/null || true
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

# The simulated phone, its console fed with a volume key every 25 ms so that every frame
# differs from the last (the phone sends frames only when its picture changes).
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

CLIP="$TMP/phone.h264"
read -r n seconds fps median p95 phone_median phone_p95 cpu rss peak < <(QT_QPA_PLATFORM=offscreen "$BENCH" live "$ADDRESS" "$SECONDS_LIVE" "$CLIP")
kill "$FEED_PID" "$SIM_PID" 2>/dev/null || true
wait 2>/dev/null || true
FEED_PID= SIM_PID=

# Best of $ROUNDS runs of each decoder on a clip, alternating: prints "pipeline_fps ffmpeg_fps".
throughput() {
  local clip=$1 best_p=0 best_f=0 frames p start end f
  for _ in $(seq "$ROUNDS"); do
    read -r frames _ p < <(QT_QPA_PLATFORM=offscreen "$BENCH" clip "$clip")
    start=$(date +%s.%N)
    ffmpeg -hide_banner -loglevel error -threads 1 -f h264 -i "$clip" -f null -
    end=$(date +%s.%N)
    f=$(echo "$frames / ($end - $start)" | bc -l)
    best_p=$(echo "if ($p > $best_p) $p else $best_p" | bc -l)
    best_f=$(echo "if ($f > $best_f) $f else $best_f" | bc -l)
  done
  echo "$best_p $best_f"
}

SYNTH="$TMP/synthetic.h264"
ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc2=size=1080x2400:rate=30" -frames:v 150 \
  -c:v libx264 -preset veryfast -bf 0 -b:v 8M -maxrate 8M -bufsize 8M -pix_fmt yuv420p \
  -f h264 "$SYNTH"
read -r synth_p synth_f < <(throughput "$SYNTH")
read -r phone_p phone_f < <(throughput "$CLIP")

printf 'live, %s s of the simulated phone: %s frames presented (%s fps)\n' "$seconds" "$n" "$fps"
printf 'packet read -> frame presented:  median %s ms, p95 %s ms\n' "$median" "$p95"
printf 'phone drew it -> presented:      median %s ms, p95 %s ms\n' "$phone_median" "$phone_p95"
printf 'CPU per frame while mirroring:   %s ms; resident memory %s kB (peak %s kB)\n' "$cpu" "$rss" "$peak"
printf 'synthetic 1080x2400 8 Mbit/s:    pipeline %.1f fps, ffmpeg -threads 1 %.1f fps, ratio %.2f\n' \
  "$synth_p" "$synth_f" "$(echo "$synth_p / $synth_f" | bc -l)"
printf "phone's stream:                  pipeline %.1f fps, ffmpeg -threads 1 %.1f fps\n" "$phone_p" "$phone_f"
printf 'ratio (pipeline fps / ffmpeg fps): %.2f\n' "$(echo "$phone_p / $phone_f" | bc -l)"

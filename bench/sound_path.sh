#!/usr/bin/env bash
# The phone's sound path, measured on the simulated phone (a 440 Hz tone, Opus at 128 kbit/s,
# 20 ms packets) played by the whole program into a private PulseAudio server (a null sink,
# driven at a sound card's pace by a 10 ms recorder on its monitor).
#
# For $SECONDS_RUN s (300 by default; --short: 20 s) the program mirrors the phone with the
# switch "转发声音" on. Reported:
# - CPU per second of sound: the program's audio thread (decoding, jitter buffer, feeding the
#   output) and libpulse's thread ("threaded-ml"), from /proc, side by side with the peer:
#   `ffmpeg -re` decoding the same tone from an Opus file into the same server, same length;
#   the ratio is the last line.
# - Latency the program adds (jitter buffer + output queue, as it measures it every 0.5 s):
#   mean and largest over the run.
# - Buffer underruns over the run (the jitter buffer ran dry while playing), and the
#   recorder's view: the tone's frequency (sox) over the last 3 s.
# Usage: bench/sound_path.sh [--short] [BUILD_DIR]   (needs vexmira, vexmira-phonesim)
set -euo pipefail
SECONDS_RUN=${SECONDS_RUN:-300}
if [ "${1:-}" = "--short" ]; then SECONDS_RUN=20; shift; fi
BUILD_DIR="${1:-build}"
PROGRAM="$BUILD_DIR/bin/vexmira"
PHONESIM="$BUILD_DIR/bin/vexmira-phonesim"
for f in "$PROGRAM" "$PHONESIM"; do
  [ -x "$f" ] || { echo "build $f first" >&2; exit 2; }
done
for t in pulseaudio parec sox ffmpeg Xvfb; do
  command -v "$t" >/dev/null || { echo "$t is missing (scripts/install-deps.sh)" >&2; exit 2; }
done

TMP=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

# The sound server and its recorder.
mkdir -p "$TMP/runtime"
cat >"$TMP/server.pa" <<EOF
load-module module-null-sink sink_name=bench rate=48000 channels=2
set-default-sink bench
load-module module-native-protocol-unix socket=$TMP/native auth-anonymous=1
EOF
HOME=$TMP XDG_RUNTIME_DIR=$TMP/runtime PULSE_RUNTIME_PATH=$TMP/runtime/pulse PULSE_STATE_PATH=$TMP/state \
  pulseaudio --daemonize=no --exit-idle-time=-1 -n -F "$TMP/server.pa" --use-pid-file=no \
  >"$TMP/pulse.log" 2>&1 &
PIDS+=($!)
export PULSE_SERVER="unix:$TMP/native"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null || { echo "PulseAudio did not start" >&2; cat "$TMP/pulse.log" >&2; exit 1; }
parec -d bench.monitor --latency-msec=10 --rate=48000 --channels=2 --format=s16le "$TMP/sink.raw" 2>"$TMP/parec.err" &
PIDS+=($!)

# A display for the program.
for n in $(seq 170 230); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    PIDS+=($!)
    DISPLAY_FOR_BENCH=":$n"
    break
  fi
done
for _ in $(seq 100); do DISPLAY=$DISPLAY_FOR_BENCH xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

QT_QPA_PLATFORM=offscreen "$PHONESIM" --tcp 127.0.0.1:0 --trusted-keys "$TMP/keys" </dev/null \
  >"$TMP/sim.out" 2>"$TMP/sim.err" &
PIDS+=($!)
for _ in $(seq 100); do grep -q '^listening on ' "$TMP/sim.out" 2>/dev/null && break; sleep 0.1; done
ADDRESS=$(sed -n 's/^listening on //p' "$TMP/sim.out")
[ -n "$ADDRESS" ] || { echo "the simulator did not start" >&2; cat "$TMP/sim.err" >&2; exit 1; }

# The program, its sound switched on.
HOME_DIR="$TMP/home"
mkdir -p "$HOME_DIR/config/Vexmira"
printf '{"vexmira:audio": "true"}\n' >"$HOME_DIR/config/Vexmira/local-storage.json"
echo "bench stand-in for the mirroring server" >"$TMP/standin.jar"
HOME=$HOME_DIR XDG_CONFIG_HOME=$HOME_DIR/config XDG_DATA_HOME=$HOME_DIR/data XDG_RUNTIME_DIR=$HOME_DIR \
  DISPLAY=$DISPLAY_FOR_BENCH QT_QPA_PLATFORM=xcb VEXMIRA_DEV_SERVER_FILE="$TMP/standin.jar" \
  VEXMIRA_STATE_FILE="$TMP/state.json" "$PROGRAM" --tcp "$ADDRESS" >"$TMP/program.log" 2>&1 &
PROGRAM_PID=$!
PIDS+=($PROGRAM_PID)

audio() { python3 -c "import json,sys; print(json.load(open('$TMP/state.json')).get('audio',{}).get('$1',0))" 2>/dev/null || echo 0; }
for _ in $(seq 300); do [ "$(audio packets)" -ge 25 ] 2>/dev/null && break; sleep 0.1; done
[ "$(audio packets)" -ge 25 ] || { echo "no sound after 30 s" >&2; tail -20 "$TMP/program.log" >&2; exit 1; }

# CPU (ticks) of the program's threads with these names.
thread_ticks() {
  local pid=$1 total=0 t
  for t in /proc/"$pid"/task/*; do
    case "$(cat "$t/comm" 2>/dev/null)" in
      vexmira-audio|threaded-ml) total=$((total + $(awk '{print $14 + $15}' "$t/stat"))) ;;
    esac
  done
  echo $total
}
HZ=$(getconf CLK_TCK)
start_ticks=$(thread_ticks $PROGRAM_PID)
latencies=()
for _ in $(seq "$SECONDS_RUN"); do
  sleep 1
  latencies+=("$(audio latencyMs) $(audio maxLatencyMs)")
done
end_ticks=$(thread_ticks $PROGRAM_PID)
underruns=$(audio underruns)
packets=$(audio packets)
ours_ms=$(echo "($end_ticks - $start_ticks) * 1000 / $HZ / $SECONDS_RUN" | bc -l)
read -r lat_mean lat_max < <(printf '%s\n' "${latencies[@]}" | awk '{s += $1; if ($2 > m) m = $2} END {printf "%.1f %.1f\n", s / NR, m}')
bytes=$(stat -c %s "$TMP/sink.raw")
freq=$(sox -t raw -r 48000 -e signed-integer -b 16 -c 2 "$TMP/sink.raw" -n \
  trim "$(echo "$bytes / 192000 - 3.5" | bc -l)" 3 remix 1 stat 2>&1 | awk -F: '/Rough   frequency/ {print $2 + 0}')
kill $PROGRAM_PID 2>/dev/null || true
printf 'sound for %s s: %s packets played, %s underruns\n' "$SECONDS_RUN" "$packets" "$underruns"
printf 'added latency (jitter buffer + output queue): mean %s ms, largest %s ms\n' "$lat_mean" "$lat_max"
printf 'tone at the sink over the last 3 s: %s Hz\n' "$freq"

# The peer: ffmpeg decoding the same tone into the same server, in real time.
ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$SECONDS_RUN" \
  -ac 2 -c:a libopus -b:a 128k -frame_duration 20 "$TMP/tone.opus"
ffmpeg -hide_banner -loglevel error -re -threads 1 -i "$TMP/tone.opus" -f pulse -buffer_duration 30 bench &
FF_PID=$!
sleep 1
ff_start=$(awk '{print $14 + $15}' /proc/$FF_PID/stat)
sleep $((SECONDS_RUN - 2))
ff_end=$(awk '{print $14 + $15}' /proc/$FF_PID/stat 2>/dev/null || echo "$ff_start")
wait $FF_PID || true
peer_ms=$(echo "($ff_end - $ff_start) * 1000 / $HZ / ($SECONDS_RUN - 2)" | bc -l)

printf 'CPU per second of sound: program %.2f ms (audio thread + libpulse), ffmpeg -re %.2f ms\n' "$ours_ms" "$peer_ms"
printf 'ratio (program / ffmpeg): %.2f\n' "$(echo "$ours_ms / $peer_ms" | bc -l)"

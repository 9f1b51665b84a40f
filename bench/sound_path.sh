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
# - Latency the program adds, as it times it: the wait of the sound in the jitter buffer (each
#   read's first frame, from its packet's arrival on the audio thread to its hand-over to the
#   output), mean and largest over the run, and the largest leaving out the top-ups that came
#   more than an interval late (the audio thread waited for a CPU, so its sound waited too);
#   the output queue (Qt's view of it and the sound server's) beside, and their sum.
# - Underruns over the run, by cause: the jitter buffer ran dry (a packet came later than the
#   margin allows, or its sound was skipped for having waited too long because the audio
#   thread came late) and the sound server did (the audio thread topped it up later than the
#   output's queue lasts). Beside
#   them the causes' own figures: how late packets came off the link against
#   the phone's clock (the simulator's sending and the program's reading off the link), the hand-over
#   from the link to the audio thread, the longest gap between two top-ups of the output, and
#   the time the simulator's and the program's threads waited for a CPU (/proc schedstat):
#   the part of the underruns that comes from a starved machine rather than from the program.
# - The recorder's view: the tone's frequency (sox) over the last 3 s.
# - The hand-over delay: how late packets reached the audio thread against the phone's clock
#   (everything between the phone's sending and the decoder), median and 99th percentile over
#   the run.
# - The load average at the start and the end: the machine may be shared.
# Environment, for a run under load: CPUS=0,1 runs the simulator and the program on those
# cores only (taskset); LOAD=4 adds that many busy loops (stress-ng) on the same cores;
# BUSY_MAIN_MS=200 keeps the program's main thread busy that long every second (a development
# build's hook), as a page being built or a file dropped would.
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

CPUS=${CPUS:-}
LOAD=${LOAD:-0}
BUSY_MAIN_MS=${BUSY_MAIN_MS:-0}
PINNED=()
[ -n "$CPUS" ] && PINNED=(taskset -c "$CPUS")
if [ "$LOAD" -gt 0 ]; then
  command -v stress-ng >/dev/null || { echo "stress-ng is missing (scripts/install-deps.sh)" >&2; exit 2; }
fi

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

# A display for the program, and the phone.
. "$(dirname "$0")/../scripts/lib/harness.sh"
start_xvfb 170 230 || exit 1
PIDS+=($XVFB_PID)
DISPLAY_FOR_BENCH=$XVFB_DISPLAY
if [ "$LOAD" -gt 0 ]; then
  "${PINNED[@]}" stress-ng --cpu "$LOAD" --cpu-method loop --quiet >/dev/null 2>&1 &
  PIDS+=($!)
fi
start_phonesim "$TMP/sim" "$PHONESIM" --trusted-keys "$TMP/keys" || exit 1
SIM_PID=$PHONESIM_PID
[ -n "$CPUS" ] && taskset -a -p -c "$CPUS" "$SIM_PID" >/dev/null
PIDS+=($SIM_PID)
ADDRESS=$PHONESIM_ADDRESS

# The program, its sound switched on.
HOME_DIR="$TMP/home"
mkdir -p "$HOME_DIR/config/Vexmira"
printf '{"vexmira:audio": "true"}\n' >"$HOME_DIR/config/Vexmira/local-storage.json"
echo "bench stand-in for the mirroring server" >"$TMP/standin.jar"
HOME=$HOME_DIR XDG_CONFIG_HOME=$HOME_DIR/config XDG_DATA_HOME=$HOME_DIR/data XDG_RUNTIME_DIR=$HOME_DIR \
  DISPLAY=$DISPLAY_FOR_BENCH QT_QPA_PLATFORM=xcb VEXMIRA_DEV_SERVER_FILE="$TMP/standin.jar" \
  VEXMIRA_STATE_FILE="$TMP/state.json" VEXMIRA_DEV_BUSY_MAIN_MS=$BUSY_MAIN_MS "${PINNED[@]}" "$PROGRAM" --tcp "$ADDRESS" >"$TMP/program.log" 2>&1 &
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
# Nanoseconds the threads of a process (or one named thread) waited for a CPU.
run_queue_ns() {
  local pid=$1 name=${2:-} total=0 t
  for t in /proc/"$pid"/task/*; do
    if [ -z "$name" ] || [ "$(cat "$t/comm" 2>/dev/null)" = "$name" ]; then
      total=$((total + $(awk '{print $2}' "$t/schedstat" 2>/dev/null || echo 0)))
    fi
  done
  echo $total
}
HZ=$(getconf CLK_TCK)
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
start_ticks=$(thread_ticks $PROGRAM_PID)
wait_start=("$(run_queue_ns $SIM_PID)" "$(run_queue_ns $PROGRAM_PID vexmira)" "$(run_queue_ns $PROGRAM_PID vexmira-audio)")
# One sampler for the whole run: the program's figures (new every 0.5 s) read every 0.25 s.
read -r lat_mean lat_max jit_mean jit_max jit_max_on_time queue_mean late_max late_over handoff_max gap_max margin_max handover_p50 handover_p99 < <(
  python3 - "$TMP/state.json" "$SECONDS_RUN" <<'PY'
import json, sys, time
path, seconds = sys.argv[1], float(sys.argv[2])
seen, rows, end = None, [], time.monotonic() + seconds
while time.monotonic() < end:
    time.sleep(0.25)
    try:
        a = json.load(open(path)).get('audio', {})
    except (OSError, ValueError):
        continue
    key = (a.get('packets'), a.get('jitterMeanMs'), a.get('lateMaxMs'), a.get('feedGapMaxMs'))
    if key != seen:
        seen = key
        rows.append(a)
def col(k): return [float(r.get(k, 0)) for r in rows] or [0.0]
mean = lambda v: sum(v) / len(v)
# Periods where some packet reached the main thread more than 25 ms (the jitter buffer's
# largest margin) later than the earliest one did.
last = rows[-1] if rows else {}
print('%.1f %.1f %.1f %.1f %.1f %.1f %.1f %d %.1f %.1f %.1f %.1f %.1f' % (
    mean(col('latencyMs')), max(col('maxLatencyMs')), mean(col('jitterMeanMs')), max(col('jitterMaxMs')), max(col('jitterMaxOnTimeMs')),
    mean(col('outputQueueMs')), max(col('lateMaxMs')), sum(1 for v in col('lateMaxMs') if v > 25),
    max(col('handoffMaxMs')), max(col('feedGapMaxMs')), max(col('marginMs')),
    float(last.get('handoverP50Ms', 0)), float(last.get('handoverP99Ms', 0))))
PY
)
wait_end=("$(run_queue_ns $SIM_PID)" "$(run_queue_ns $PROGRAM_PID vexmira)" "$(run_queue_ns $PROGRAM_PID vexmira-audio)")
end_ticks=$(thread_ticks $PROGRAM_PID)
load_end=$(cut -d' ' -f1-3 /proc/loadavg)
underruns=$(audio underruns)
stale_underruns=$(audio staleUnderruns)
late_top_ups=$(audio lateTopUps)
skips=$(audio skips)
stale_skips=$(audio staleSkips)
packets=$(audio packets)
ours_ms=$(echo "($end_ticks - $start_ticks) * 1000 / $HZ / $SECONDS_RUN" | bc -l)
waited() { echo "(${wait_end[$1]} - ${wait_start[$1]}) / 1000000 / $SECONDS_RUN" | bc -l; }
bytes=$(stat -c %s "$TMP/sink.raw")
# The median of six half-second pieces: a piece where the sound ran dry or skipped does not
# skew the zero crossings.
freq=$(for i in 0 1 2 3 4 5; do
  sox -t raw -r 48000 -e signed-integer -b 16 -c 2 "$TMP/sink.raw" -n \
    trim "$(echo "$bytes / 192000 - 3.5 + $i / 2" | bc -l)" 0.5 remix 1 stat 2>&1 | awk -F: '/Rough   frequency/ {print $2 + 0}'
done | sort -n | awk '{v[NR] = $1; all = all " " $1} END {print (v[3] + v[4]) / 2 " (pieces:" all ")"}')
kill $PROGRAM_PID 2>/dev/null || true
printf 'load average at the start %s, at the end %s (%s cores)\n' "$load_start" "$load_end" "$(nproc)"
printf 'run on cores %s, %s busy loops beside, main thread busy %s ms a second\n' "${CPUS:-all}" "$LOAD" "$BUSY_MAIN_MS"
printf 'sound for %s s: %s packets played\n' "$SECONDS_RUN" "$packets"
printf 'jitter buffer wait (timed): mean %s ms, largest %s ms; largest at top-ups that came on time %s ms (margin up to %s ms)\n' \
  "$jit_mean" "$jit_max" "$jit_max_on_time" "$margin_max"
printf 'added latency (jitter buffer + output queue of %s ms): mean %s ms, largest %s ms\n' "$queue_mean" "$lat_mean" "$lat_max"
printf 'underruns: the jitter buffer ran dry %s times, %s of them after skipping sound that waited over 60 ms (the audio thread came late); top-ups later than the output queue lasts (the audio thread came late, the sound server ran dry): %s\n' \
  "$underruns" "$stale_underruns" "$late_top_ups"
printf 'skips (sound over the limit left out, cross-faded): %s, %s of them of sound that had waited over 60 ms (the audio thread came late, or a late packet was followed at once by the next)\n' "$skips" "$stale_skips"
printf 'late packets: latest %s ms off the link; %s half-seconds with one over 25 ms late; hand-over to the audio thread at most %s ms; longest gap between top-ups %s ms\n' \
  "$late_max" "$late_over" "$handoff_max" "$gap_max"
printf 'sound hand-over delay (phone to audio thread, against the earliest): p50 %s ms, p99 %s ms\n' "$handover_p50" "$handover_p99"
printf 'waiting for a CPU, ms per second: simulator %.1f, program main thread %.1f, audio thread %.1f\n' \
  "$(waited 0)" "$(waited 1)" "$(waited 2)"
printf 'tone at the sink over the last 3 s (median of half seconds): %s Hz\n' "$freq"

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

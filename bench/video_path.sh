#!/usr/bin/env bash
# The mirroring video path, measured on the simulated phone (1080 x 2400 display; the session
# asks for at most 1920 pixels, 30 fps, 8 Mbit/s, so the server sends 864 x 1920).
#
# Everything is shown in a real window (a private Xvfb, Qt Quick on OpenGL: Mesa's llvmpipe
# here), so the work of drawing the frames, on the GPU or not, is measured with the rest.
#
# 1. Live: a MirrorSession mirrors the simulator over ADB/TCP for $SECONDS s while the phone's
#    picture changes every frame (volume keys). Latency runs from the moment a packet's last
#    byte was read off the socket to the moment its frame was handed to the surface; the
#    frame is matched to its packet by the frame number the phone stamps into every frame.
#    Also: from the phone drawing a frame to presenting it, CPU time per frame and resident
#    memory while mirroring.
# 2. Throughput: the stream received in step 1 is decoded and presented (each frame uploaded,
#    drawn in the window and swapped) as fast as possible, and decoded by
#    `ffmpeg -threads 1 -f h264 -i CLIP -f null -`, side by side in $ROUNDS rounds (every round
#    is listed; see throughput()); the same for a heavier synthetic 1080 x 2400, 8 Mbit/s clip.
#    The ratios (fps) near 1.0 mean that the path (decoder thread, hand-over to the main
#    thread, upload and drawing) adds little to decoding itself. For the pipeline's best round the CPU
#    time per frame is split by thread: decoding, the render thread (sync, texture uploads,
#    swap), the software rasteriser's threads (drawing, when the OpenGL is Mesa's llvmpipe)
#    and the rest. Under llvmpipe the drawing is CPU work too, so the ratio can only reach
#    1.0 where a frame's decoding costs more than its drawing.
#    Each round also runs a peer that does the same whole job: `ffmpeg -threads 1` decoding
#    the clip and showing every frame through FFmpeg's own OpenGL output, in a window of the
#    bench's size on the same display (its planes uploaded and converted in a shader, like
#    ours). Its fps, CPU time per frame (its process: decoding, upload and llvmpipe's drawing)
#    and the pipeline's ratio against it come on the line before the last.
#
# 3. At the phone's pace: each clip fed a packet every 1/30 s, as the phone sends them, each frame
#    decoded and shown as it comes, and beside it, at the same time, `ffmpeg -threads 1 -re`
#    decoding the same clip at the same pace; $ROUNDS rounds. Between two frames the caches go
#    cold for both alike (ffmpeg decoding back to back keeps them warm and takes about half
#    the CPU time per frame it takes at the phone's pace). ffmpeg's figure is its whole
#    process less its start (a run that decodes one frame). Ours, per frame: the decoder
#    thread, the render thread and the rest outside the rasteriser. The two last lines:
#    the decoder thread against ffmpeg, then the pipeline outside the rasteriser (decoder,
#    render thread and the rest) against ffmpeg, the medians of the rounds. Before them, the
#    render thread's own CPU time (its thread CPU clock) split by stage: the sync, where the
#    surface hands its planes over, the scene graph preparing and recording the frame, and the
#    driver running it (uploads, draw calls, swap); under llvmpipe the driver is Mesa's code,
#    and the line before the two last gives the pipeline's ratio without it.
#
# With --overlay, instead: step 1 with the program's stats overlay over the video, and the
# overlay's figures (the mean of the whole seconds it took while measuring) beside the bench's
# own count of the same stream at the same time, with their ratios (overlay / bench): frames
# received, frames shown, bit rate, latency and decode time per frame (the CPU time of
# ffmpeg -threads 1 decoding the clip received at the pace it came, as the overlay counts its
# decoder thread's). The overlay cannot know the phone's clock: it counts latency from the
# frame's timestamp as if the frame had come over at the fastest transit seen, and so does
# the bench's figure beside it (the phone's stamp drawn in the frame, to the swap that showed
# it, less the fastest transit of a packet from its drawing to its reading).
# Usage: bench/video_path.sh [--overlay] [BUILD_DIR]   (needs mirror_video_path_bench, vexmira-phonesim)
set -euo pipefail
OVERLAY=
if [ "${1:-}" = "--overlay" ]; then OVERLAY=1; shift; fi
BUILD_DIR="${1:-build}"
BENCH="$BUILD_DIR/bin/mirror_video_path_bench"
PHONESIM="$BUILD_DIR/bin/vexmira-phonesim"
SECONDS_LIVE=${SECONDS_LIVE:-15}
ROUNDS=${ROUNDS:-3}
for f in "$BENCH" "$PHONESIM"; do
  [ -x "$f" ] || { echo "build $f first" >&2; exit 2; }
done
TMP=$(mktemp -d)
SIM_PID= FEED_PID= XVFB_PID=
cleanup() {
  [ -n "$FEED_PID" ] && kill "$FEED_PID" 2>/dev/null || true
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

. "$(dirname "$0")/../scripts/lib/harness.sh"
start_xvfb 460 479 || exit 1
DISPLAY_FOR_BENCH=$XVFB_DISPLAY
# The window draws as soon as a frame is in, without the platform's 5 ms pause between updates.
present() { DISPLAY=$DISPLAY_FOR_BENCH QT_QPA_PLATFORM=xcb QT_QPA_UPDATE_IDLE_TIME=0 "$BENCH" "$@"; }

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
present live "$ADDRESS" "$SECONDS_LIVE" "$CLIP" ${OVERLAY:+overlay} >"$TMP/live"
read -r n seconds fps median p95 phone_median phone_p95 cpu rss peak rate <"$TMP/live"
kill "$FEED_PID" "$SIM_PID" 2>/dev/null || true
wait "$FEED_PID" "$SIM_PID" 2>/dev/null || true
FEED_PID= SIM_PID=

if [ -n "$OVERLAY" ]; then
  read -r o_recv o_shown o_rate o_latency o_decode o_seconds b_recv b_shown b_rate b_screen b_screen_less < <(sed -n 2p "$TMP/live")
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$CLIP")
  # ffmpeg's CPU time per frame, as the overlay counts its decoder thread's (the machine's
  # other load stays out of both), decoding the clip at the pace it came (-re at the rate
  # received), a frame at a time with pauses between, as the program decodes it; and, for
  # comparison, back to back, where the decoder keeps its caches warm and takes less.
  ffmpeg_cpu_per_frame() {
    ffmpeg -hide_banner -loglevel info -benchmark "$@" -threads 1 -f h264 -i "$CLIP" -f null - 2>&1 |
      sed -n 's/^bench: utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/(\1 + \2) * 1000 \/ '"$frames"'/p' | bc -l
  }
  decode=$(ffmpeg_cpu_per_frame -re -framerate "$b_recv")
  back_to_back=$(ffmpeg_cpu_per_frame)
  row() { printf '%-46s %9.2f %9.2f %7.2f\n' "$1" "$2" "$3" "$(echo "$2 / $3" | bc -l)"; }
  printf 'the same stream, %s s (the overlay: %s whole seconds of it)\n' "$SECONDS_LIVE" "$o_seconds"
  printf '%-46s %9s %9s %7s\n' '' overlay bench ratio
  row 'frames received / s' "$o_recv" "$b_recv"
  row 'frames shown / s (swaps with a new picture)' "$o_shown" "$b_shown"
  row 'bit rate, Mbit/s' "$o_rate" "$b_rate"
  row 'latency, ms, less the fastest transit' "$o_latency" "$b_screen_less"
  row 'decode, CPU ms per frame (ffmpeg at that pace)' "$o_decode" "$decode"
  printf 'phone drew it -> on screen (bench, mean): %.1f ms; the fastest transit is the difference\n' "$b_screen"
  printf 'ffmpeg -threads 1 decoding the clip back to back: %.2f CPU ms per frame\n' "$back_to_back"
  exit 0
fi

# ffmpeg -threads 1 on a clip with -benchmark, the rest of its arguments being the output.
# Prints "utime stime rtime" in seconds.
ffmpeg_timed() {
  local clip=$1
  shift
  ffmpeg -hide_banner -loglevel info -benchmark -threads 1 -f h264 -i "$clip" "$@" 2>&1 |
    sed -n 's/^bench: utime=\([0-9.]*\)s stime=\([0-9.]*\)s rtime=\([0-9.]*\)s.*/\1 \2 \3/p'
}

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

# $ROUNDS rounds on a clip, each the pipeline, ffmpeg decoding alone and ffmpeg decoding and
# showing back to back, so that the sides of a round run under the same load from the rest of
# the machine. ffmpeg is timed by its own clock (-benchmark rtime: from its first packet on,
# without starting the process and probing the clip), as the pipeline's clock starts once its
# window is up. Prints "pipeline_fps ffmpeg_fps ratio shown_fps shown_ratio": the best of
# each and the medians of the rounds' ratios (against ffmpeg decoding alone, then against
# ffmpeg showing too); each round's figures go to $TMP/rounds-NAME and $TMP/shown-NAME, the
# best pipeline round's CPU split to $TMP/split-NAME, the CPU times per frame of ffmpeg's runs
# to $TMP/ffcpu-NAME and $TMP/shcpu-NAME.
throughput() {
  local clip=$1 name=$2 best_p=0 best_f=0 best_s=0 frames p utime stime rtime f s split ratios=() shown=()
  for _ in $(seq "$ROUNDS"); do
    { read -r frames _ p; read -r split; } < <(present clip "$clip")
    read -r utime stime rtime < <(ffmpeg_timed "$clip" -f null -)
    [ -n "$rtime" ] || { echo "ffmpeg gave no timing for $clip" >&2; exit 1; }
    echo "($utime + $stime) * 1000 / $frames" | bc -l >>"$TMP/ffcpu-$name"
    f=$(echo "$frames / $rtime" | bc -l)
    read -r utime stime rtime < <(DISPLAY=$DISPLAY_FOR_BENCH ffmpeg_timed "$clip" -f opengl -window_size 406x906 "$name")
    [ -n "$rtime" ] || { echo "ffmpeg's OpenGL output gave no timing for $clip" >&2; exit 1; }
    echo "($utime + $stime) * 1000 / $frames" | bc -l >>"$TMP/shcpu-$name"
    s=$(echo "$frames / $rtime" | bc -l)
    ratios+=("$(echo "$p / $f" | bc -l)")
    shown+=("$(echo "$p / $s" | bc -l)")
    printf ' %.0f/%.0f' "$p" "$f" >>"$TMP/rounds-$name"
    printf ' %.0f/%.0f' "$p" "$s" >>"$TMP/shown-$name"
    if [ "$(echo "$p > $best_p" | bc -l)" = 1 ]; then echo "$split" >"$TMP/split-$name"; fi
    best_p=$(echo "if ($p > $best_p) $p else $best_p" | bc -l)
    best_f=$(echo "if ($f > $best_f) $f else $best_f" | bc -l)
    best_s=$(echo "if ($s > $best_s) $s else $best_s" | bc -l)
  done
  echo "$best_p $best_f $(printf '%s\n' "${ratios[@]}" | median) $best_s $(printf '%s\n' "${shown[@]}" | median)"
}

# ffmpeg's CPU ms (utime + stime) for the clip at the pace of $2 fps, less its start: what a
# run decoding the first frame only takes.
ffmpeg_paced_ms() {
  local clip=$1 fps=$2 utime stime start
  read -r utime stime _ < <(ffmpeg_timed "$clip" -frames:v 1 -f null -)
  start=$(echo "($utime + $stime) * 1000" | bc -l)
  read -r utime stime _ < <(ffmpeg -hide_banner -loglevel info -benchmark -re -threads 1 -f h264 \
    -framerate "$fps" -i "$clip" -f null - 2>&1 |
    sed -n 's/^bench: utime=\([0-9.]*\)s stime=\([0-9.]*\)s rtime=\([0-9.]*\)s.*/\1 \2 \3/p')
  [ -n "$stime" ] || { echo "ffmpeg -re gave no timing for $clip" >&2; exit 1; }
  echo "($utime + $stime) * 1000 - $start" | bc -l
}

# $ROUNDS rounds on a clip at the phone's pace, ours and ffmpeg at the same time. Prints
# "decode render rest ffmpeg decode_ratio pipeline_ratio": CPU ms per frame, the medians
# of the rounds (each ratio the median of the rounds' ratios).
paced() {
  local clip=$1 name=$2 fps=30 frames ff dec ren ras rest peer sy rec drv
  local d=() r=() o=() f=() dr=() pr=() syn=() sg=() dv=() nm=()
  for _ in $(seq "$ROUNDS"); do
    ffmpeg_paced_ms "$clip" "$fps" >"$TMP/ffpaced" &
    peer=$!
    { read -r frames _; read -r dec ren ras rest; read -r sy rec drv; } < <(present clip "$clip" "$fps")
    wait "$peer"
    ff=$(echo "$(cat "$TMP/ffpaced") / ($frames - 1)" | bc -l)
    d+=("$dec"); r+=("$ren"); o+=("$rest"); f+=("$ff"); syn+=("$sy"); sg+=("$rec"); dv+=("$drv")
    dr+=("$(echo "$dec / $ff" | bc -l)")
    pr+=("$(echo "($dec + $ren + $rest) / $ff" | bc -l)")
    nm+=("$(echo "($dec + $ren - $drv + $rest) / $ff" | bc -l)")
    printf ' %.2f+%.2f+%.2f/%.2f' "$dec" "$ren" "$rest" "$ff" >>"$TMP/paced-$name"
  done
  med() { printf '%s\n' "$@" | median; }
  echo "$(med "${d[@]}") $(med "${r[@]}") $(med "${o[@]}") $(med "${f[@]}") $(med "${dr[@]}") $(med "${pr[@]}")"
  echo "$(med "${syn[@]}") $(med "${sg[@]}") $(med "${dv[@]}") $(med "${nm[@]}")" >"$TMP/stages-$name"
}

SYNTH="$TMP/synthetic.h264"
ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc2=size=1080x2400:rate=30" -frames:v 150 \
  -c:v libx264 -preset veryfast -bf 0 -b:v 8M -maxrate 8M -bufsize 8M -pix_fmt yuv420p \
  -f h264 "$SYNTH"
read -r synth_p synth_f synth_ratio synth_s synth_shown < <(throughput "$SYNTH" synthetic)
read -r phone_p phone_f phone_ratio phone_s phone_shown < <(throughput "$CLIP" phone)
read -r sp_dec sp_ren sp_rest sp_ff sp_dratio sp_pratio < <(paced "$SYNTH" synthetic)
read -r pp_dec pp_ren pp_rest pp_ff pp_dratio pp_pratio < <(paced "$CLIP" phone)

printf 'live, %s s of the simulated phone: %s frames presented (%s fps)\n' "$seconds" "$n" "$fps"
printf 'packet read -> frame presented:  median %s ms, p95 %s ms\n' "$median" "$p95"
printf 'phone drew it -> presented:      median %s ms, p95 %s ms\n' "$phone_median" "$phone_p95"
printf 'CPU per frame while mirroring:   %s ms; resident memory %s kB (peak %s kB)\n' "$cpu" "$rss" "$peak"
printf 'synthetic 1080x2400 8 Mbit/s:    pipeline %.1f fps, ffmpeg -threads 1 %.1f fps (rounds:%s)\n' \
  "$synth_p" "$synth_f" "$(cat "$TMP/rounds-synthetic")"
printf "phone's stream:                  pipeline %.1f fps, ffmpeg -threads 1 %.1f fps (rounds:%s)\n" \
  "$phone_p" "$phone_f" "$(cat "$TMP/rounds-phone")"
split() {
  read -r dec ren ras rest <"$TMP/split-$1"
  printf '%s CPU ms per frame: decode %s, render thread %s, rasteriser %s, other %s; ffmpeg %.2f\n' \
    "$2" "$dec" "$ren" "$ras" "$rest" "$(sort -g "$TMP/ffcpu-$1" | head -1)"
}
split synthetic 'synthetic:     '
split phone "phone's stream"
shown() {
  printf '%s ffmpeg -threads 1 showing it (OpenGL output, same window): %.1f fps (rounds:%s), CPU ms per frame %.2f\n' \
    "$2" "$3" "$(cat "$TMP/shown-$1")" "$(sort -g "$TMP/shcpu-$1" | head -1)"
}
shown synthetic 'synthetic:     ' "$synth_s"
shown phone "phone's stream" "$phone_s"
printf 'ratio against ffmpeg -threads 1 showing the frames too (median of the rounds): phone=%.2f synthetic=%.2f\n' \
  "$phone_shown" "$synth_shown"
printf 'ratio (pipeline fps / ffmpeg fps, median of the rounds): phone=%.2f synthetic=%.2f\n' \
  "$phone_ratio" "$synth_ratio"
paced_line() {
  printf "%s at the phone's pace, CPU ms per frame: decode %.2f, render thread %.2f, other %.2f; ffmpeg -re %.2f (rounds, decode+render+other/ffmpeg:%s)\n" \
    "$1" "$2" "$3" "$4" "$5" "$(cat "$TMP/paced-$6")"
}
paced_line 'synthetic:     ' "$sp_dec" "$sp_ren" "$sp_rest" "$sp_ff" synthetic
paced_line "phone's stream" "$pp_dec" "$pp_ren" "$pp_rest" "$pp_ff" phone
stages_line() {
  read -r sy rec drv _ <"$TMP/stages-$2"
  printf "%s at the phone's pace, the render thread's own CPU ms per frame by stage: sync (the planes handed over) %.3f, scene graph %.3f, driver (uploads, drawing, swap: Mesa's) %.3f\n" \
    "$1" "$sy" "$rec" "$drv"
}
stages_line 'synthetic:     ' synthetic
stages_line "phone's stream" phone
read -r _ _ _ p_nomesa <"$TMP/stages-phone"
read -r _ _ _ s_nomesa <"$TMP/stages-synthetic"
printf "ratio pipeline CPU outside the rasteriser and Mesa's driver stage / ffmpeg -threads 1 decoding, at the phone's pace (median of the rounds): phone=%.2f synthetic=%.2f\n" \
  "$p_nomesa" "$s_nomesa"
printf "ratio decoder thread / ffmpeg -threads 1 at the phone's pace (median of the rounds): phone=%.2f synthetic=%.2f\n" \
  "$pp_dratio" "$sp_dratio"
printf "ratio pipeline CPU outside the rasteriser / ffmpeg -threads 1 decoding, at the phone's pace (median of the rounds): phone=%.2f synthetic=%.2f\n" \
  "$pp_pratio" "$sp_pratio"

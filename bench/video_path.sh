#!/usr/bin/env bash
# Decode-and-present throughput of the mirroring pipeline against ffmpeg on the same clip.
# The clip is what a phone sends: 1080 x 2400, 30 fps, 8 Mbit/s H.264 (libx264, no B-frames).
# Both decode with one thread; the ratio (last line) near 1.0 means the pipeline (decoder
# thread, RGB conversion, hand-over to the main thread) adds little to decoding itself.
# Usage: bench/video_path.sh [BUILD_DIR]   (needs the target mirror_video_path_bench)
set -euo pipefail
BUILD_DIR="${1:-build}"
BENCH="$BUILD_DIR/bin/mirror_video_path_bench"
[ -x "$BENCH" ] || { echo "build $BENCH first" >&2; exit 2; }
TMP=$(mktemp -d); trap 'rm -rf "$TMP"' EXIT
CLIP="$TMP/clip.h264"
ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc2=size=1080x2400:rate=30" -frames:v 240 \
  -c:v libx264 -preset veryfast -bf 0 -b:v 8M -maxrate 8M -bufsize 8M -pix_fmt yuv420p \
  -f h264 "$CLIP"
FRAMES=240

start=$(date +%s.%N)
ffmpeg -hide_banner -loglevel error -threads 1 -f h264 -i "$CLIP" -f null -
end=$(date +%s.%N)
ffmpeg_fps=$(echo "$FRAMES / ($end - $start)" | bc -l)

read -r n seconds fps median p95 cpu rss < <("$BENCH" "$CLIP")
printf 'ffmpeg -threads 1:        %.1f fps\n' "$ffmpeg_fps"
printf 'decode-and-present path:  %.1f fps (%s frames in %s s)\n' "$fps" "$n" "$seconds"
printf 'packet in -> frame out:   median %s ms, p95 %s ms (queued at full speed)\n' "$median" "$p95"
printf 'CPU per frame:            %s ms; resident memory %s kB\n' "$cpu" "$rss"
printf 'ratio (pipeline fps / ffmpeg fps): %.2f\n' "$(echo "$fps / $ffmpeg_fps" | bc -l)"

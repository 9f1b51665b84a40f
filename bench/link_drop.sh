#!/usr/bin/env bash
# The long link-drop torture run: the whole program mirrors the simulated phone while its link
# is cut at random moments (handshake, authentication wait, push, server start, stream,
# recording, paste), over TCP and over emulated USB (the phone unplugged and plugged in again
# through the USB bridge), and prints the figures of each: cycles, failures, hangs, and the
# program's resident memory after cycle 10 and after the last one (the run fails when the last
# is more than 10 % above the tenth). The test suite runs the same test for a few cycles.
#
# Usage: bench/link_drop.sh [TCP cycles] [USB cycles] [program dir] [seed]
#   defaults: 100, 20, build/bin, random. The program dir holds the `vexmira` to torture; for
#   the sanitizer run, an AddressSanitizer build of it:
#     CC=clang-16 CXX=clang++-16 cmake -S . -B build-asan -G Ninja -DVEXMIRA_SANITIZE=ON -DVEXMIRA_DEVELOPMENT=ON \
#       -DCMAKE_BUILD_TYPE=Debug && cmake --build build-asan -t vexmira
#     bench/link_drop.sh 100 20 build-asan/bin
#   The test and the simulator come from build/ (scripts/build.sh). Needs Xvfb, xdotool and
#   ImageMagick's import; the USB part also umockdev (it is skipped without).
set -euo pipefail
cd "$(dirname "$0")/.."
TCP_CYCLES=${1:-100}
USB_CYCLES=${2:-20}
PROGRAM_DIR=$(realpath "${3:-build/bin}")
TEST=build/tests/e2e_link_drop_tests
for f in "$TEST" build/bin/vexmira-phonesim "$PROGRAM_DIR/vexmira"; do
  [ -x "$f" ] || { echo "link_drop.sh: $f is not built" >&2; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# The program to torture beside the build's simulator. Mesa's software GL driver, which the
# program's window uses on the test's X server, is loaded by libGLX at run time and unloaded
# at the program's end while its globals still hold allocations of its own; a sanitizer build's
# leak check, which comes after, then reports them (two blocks of 56 bytes allocated in
# swrast_dri.so, shown under an unknown module since it is gone, so that no suppression can
# name them). So the driver is kept loaded to the end.
mkdir "$WORK/bin"
gl_driver=$(ls /usr/lib/*/dri/swrast_dri.so 2>/dev/null | head -n1 || true)
if [ -n "$gl_driver" ]; then
  printf '#!/bin/sh\nLD_PRELOAD="${LD_PRELOAD:+$LD_PRELOAD }%s" exec "%s" "$@"\n' "$gl_driver" "$PROGRAM_DIR/vexmira" >"$WORK/bin/vexmira"
  chmod +x "$WORK/bin/vexmira"
else
  ln -s "$PROGRAM_DIR/vexmira" "$WORK/bin/vexmira"
fi
ln -s "$PWD/build/bin/vexmira-phonesim" "$WORK/bin/vexmira-phonesim"
# The test starts the program on an X server of its own; it needs none itself.
export VEXMIRA_BIN_DIR="$WORK/bin" VEXMIRA_SOURCE_DIR="$PWD" QT_QPA_PLATFORM=offscreen
export VEXMIRA_TORTURE_CYCLES="$TCP_CYCLES" VEXMIRA_TORTURE_USB_CYCLES="$USB_CYCLES"
export VEXMIRA_TORTURE_REPORT="$WORK/figures" VEXMIRA_TORTURE_LOG="$WORK/program.log"
[ -n "${4:-}" ] && export VEXMIRA_TORTURE_SEED="$4"
# A sanitizer build reports at its end (a leak makes its exit status non-zero); under the USB
# bridge umockdev's library is loaded before the sanitizer's runtime.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:verify_asan_link_order=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/bench/lsan.supp}

status=0
start=$(date +%s)
"$TEST" --gtest_brief=1 >"$WORK/test.log" 2>&1 || status=$?
echo "== link-drop torture ($(($(date +%s) - start)) s, program: $PROGRAM_DIR/vexmira)"
if [ -s "$WORK/figures" ]; then cat "$WORK/figures"; fi
if [ $status -ne 0 ]; then
  grep -E 'Failure|Expected|Which is|cycle [0-9]+:|seed [0-9]+' "$WORK/test.log" | head -60 || true
  grep -E -A30 'ERROR: (Address|Leak)Sanitizer|runtime error' "$WORK/program.log" | head -80 || true
  mkdir -p build/link-drop
  cp "$WORK/test.log" "$WORK/program.log" build/link-drop/ 2>/dev/null || true
  echo "logs kept in build/link-drop/"
fi
echo "test status $status"
exit $status

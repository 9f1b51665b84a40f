#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the whole tree with g++ in build/, all tests (the ones that need a display run under
#      Xvfb);
#   2. where ../shared/windows-sdk/ holds the prebuilt Windows SDK, the Windows program
#      cross-built (scripts/build-windows.sh) and checked under Wine (scripts/test-windows.sh);
#   3. the tree without its display parts with clang in build-clang/, with AddressSanitizer,
#      UBSan and the fuzz targets built for libFuzzer; the tests that need no display run
#      there once more, each fuzz target on its seeds and for a short while beyond them;
#   4. the same tree with g++ in build-gcc-asan/, with AddressSanitizer and UBSan, and the tests
#      that need no display once more: g++ builds coroutines its own way (its faults are in
#      tests/core/coroutine_faults), and clang's sanitizers do not see that code.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

export CTEST_OUTPUT_ON_FAILURE=1
export QT_QPA_PLATFORM=xcb
status=0

echo "== build"
# A development build: the whole-program tests push the simulator's stand-in server.
scripts/build.sh -DVEXMIRA_DEVELOPMENT=ON

# One X server for the whole run, with its own display number.
. scripts/lib/harness.sh
XVFB_PID=""
cleanup() { [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true; }
trap cleanup EXIT
start_xvfb 90 140 && export DISPLAY=$XVFB_DISPLAY

echo "== tests"
# Tests that need no display run side by side; the ones on the shared X display (pointer,
# focus, tray) run one at a time.
ctest --test-dir build -j "$(nproc)" --timeout 600 -LE gui || status=1
ctest --test-dir build --timeout 600 -L gui || status=1

# The Windows program, cross-built from the prebuilt SDK beside the checkout and checked under
# Wine; skipped where there is none (building the SDK takes hours). CI never rebuilds qtbase or
# qtdeclarative: where their recipes changed the build fails, saying so.
if [ -d ../shared/windows-sdk ]; then
  echo "== Windows: cross-build from ../shared/windows-sdk/ and checks under Wine"
  windows_start=$(date +%s)
  windows_log=${TMPDIR:-/tmp}/vexmira-build-windows.log
  scripts/build-windows.sh --install-deps
  if VEXMIRA_WINDOWS_KEEP_STAGES="qtbase qtdeclarative" BUILD_JOBS=${BUILD_JOBS:-$(nproc)} \
    scripts/build-windows.sh all >"$windows_log" 2>&1; then
    grep '^\[build-windows' "$windows_log" | grep -v ': done before$'
    scripts/test-windows.sh || status=1
  else
    grep -E '^\[build-windows|^FAILED|error:' "$windows_log" | grep -v ': done before$' | head -n 60
    echo "the Windows build failed; its whole output is in $windows_log"
    status=1
  fi
  echo "Windows part: $(($(date +%s) - windows_start)) s"
else
  echo "== Windows: skipped (no prebuilt SDK in ../shared/windows-sdk/ beside the checkout)"
fi

echo "== clang: tests with AddressSanitizer and UBSan (no display), fuzz targets"
# The build's progress goes to a log; a failed build prints its errors and fails the run.
clang_log=${TMPDIR:-/tmp}/vexmira-build-clang.log
if CC=clang-16 CXX=clang++-16 BUILD_DIR=build-clang scripts/build.sh -DVEXMIRA_SANITIZE=ON \
  -DVEXMIRA_LIBFUZZER=ON -DVEXMIRA_GUI=OFF -DVEXMIRA_DEVELOPMENT=ON -DCMAKE_BUILD_TYPE=Debug >"$clang_log" 2>&1; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  ctest --test-dir build-clang -j "$(nproc)" --timeout 900 -LE 'gui|slow' || status=1
else
  grep -E -A12 '^FAILED|error:' "$clang_log" | head -n 80
  echo "the clang build failed; its whole output is in $clang_log"
  status=1
fi

echo "== g++: tests with AddressSanitizer and UBSan (no display)"
gcc_log=${TMPDIR:-/tmp}/vexmira-build-gcc-asan.log
if BUILD_DIR=build-gcc-asan scripts/build.sh -DVEXMIRA_SANITIZE=ON -DVEXMIRA_GUI=OFF -DVEXMIRA_DEVELOPMENT=ON \
  -DCMAKE_BUILD_TYPE=Debug >"$gcc_log" 2>&1; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-gcc-asan -j "$(nproc)" --timeout 900 -LE 'gui|slow' || status=1
else
  grep -E -A12 '^FAILED|error:' "$gcc_log" | head -n 80
  echo "the g++ sanitizer build failed; its whole output is in $gcc_log"
  status=1
fi

exit $status

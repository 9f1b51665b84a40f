#!/usr/bin/env bash
# Runs the test programs of a release build under valgrind memcheck, to find memory faults
# that only the optimised build has (g++ 12 miscompiles some coroutines; AddressSanitizer
# builds do not show those). A developer tool: scripts/test.sh does not run it.
#
#   scripts/valgrind-tests.sh [TEST...]
#
# TEST: names of ctest tests (default: every test of the build). Each runs with its ctest
# environment; the ones labelled gui get a private Xvfb. Programs of ours that a test starts
# (bin/vexmira-phonesim, bin/vexmira-adb, ...) run under valgrind too; system programs do not.
# Environment:
#   BUILD_DIR      build folder to use (default build); it is built first unless NO_BUILD=1
#   VALGRIND_JOBS  tests run side by side (default 2)
#   VALGRIND_LOGS  folder for the logs (default BUILD_DIR/valgrind)
#   VALGRIND_ARGS  more valgrind options
#   VALGRIND_DISPLAY  an X display to use for gui tests instead of a private Xvfb
#   VALGRIND_TIMEOUT  seconds for one test program under valgrind (default 1800)
# Exits 1 when valgrind reports an error in any program, or a test program crashes; a test
# that only fails (timing under valgrind) is listed but does not count unless STRICT=1.
# Known noise from system libraries is suppressed by tests/support/valgrind.supp.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
BUILD=$(cd "$BUILD_DIR" 2>/dev/null && pwd || echo "$ROOT/$BUILD_DIR")
JOBS=${VALGRIND_JOBS:-2}
LOGS=${VALGRIND_LOGS:-$BUILD/valgrind}
SUPP=$ROOT/tests/support/valgrind.supp

command -v valgrind >/dev/null || { echo "valgrind-tests: valgrind is missing (apt-get install valgrind)" >&2; exit 2; }

if [ "${NO_BUILD:-0}" != 1 ]; then
  BUILD_DIR=$BUILD_DIR scripts/build.sh >/dev/null || { echo "valgrind-tests: build failed" >&2; exit 2; }
fi
mkdir -p "$LOGS"
rm -f "$LOGS"/*.vg "$LOGS"/*.out

# libhwy's load-time timer check executes RDTSCP, which valgrind does not know; the shim
# stands in for those functions (see the source).
SHIM=$LOGS/libhwy_timer_shim.so
echo 'HWY_0 { global: *; };' >"$LOGS/hwy_timer_shim.map"
c++ -O2 -shared -fPIC -o "$SHIM" tests/support/hwy_timer_shim.cpp \
  -Wl,--version-script="$LOGS/hwy_timer_shim.map" || { echo "valgrind-tests: shim build failed" >&2; exit 2; }

# One line a test: name, labels, working folder, environment (;-separated), command
# (unit-separated), between record separators (tabs would merge empty fields).
RS=$'\x1e'
TESTS=$(ctest --test-dir "$BUILD" --show-only=json-v1 | python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    if not t.get("command"):
        continue  # its program is not built
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    labels = ",".join(props.get("LABELS", []))
    env = ";".join(props.get("ENVIRONMENT", []))
    wd = props.get("WORKING_DIRECTORY", ".")
    print("\x1e".join([t["name"], labels, wd, env, "\x1f".join(t["command"])]))
')
if [ $# -gt 0 ]; then
  wanted=$(printf '%s\n' "$@")
  TESTS=$(awk -F"$RS" 'NR==FNR { w[$1]=1; next } ($1 in w)' <(echo "$wanted") <(echo "$TESTS"))
fi
[ -n "$TESTS" ] || { echo "valgrind-tests: no tests found in $BUILD" >&2; exit 2; }

XVFB_PID=""
cleanup() { [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null; }
trap cleanup EXIT
GUI_DISPLAY=${VALGRIND_DISPLAY:-}
if [ -z "$GUI_DISPLAY" ] && echo "$TESTS" | awk -F"$RS" '$2 ~ /(^|,)gui(,|$)/ { f=1 } END { exit !f }'; then
  . "$ROOT/scripts/lib/harness.sh"
  start_xvfb 160 220 && GUI_DISPLAY=$XVFB_DISPLAY
fi

# One test: its programs' logs go to LOGS/NAME.PID.vg.
run_one() {
  local name=$1 labels=$2 wd=$3 env=$4 cmd=$5
  local -a argv envv
  IFS=$'\x1f' read -r -a argv <<<"$cmd"
  if ! head -c4 "${argv[0]}" 2>/dev/null | grep -q 'ELF'; then
    echo "script" >"$LOGS/$name.rc"  # a wrapper script (umockdev): not followed
    return
  fi
  IFS=';' read -r -a envv <<<"$env"
  [[ ",$labels," == *,gui,* ]] && envv+=("DISPLAY=$GUI_DISPLAY" "QT_QPA_PLATFORM=xcb")
  # Our own programs started by tests are followed; system programs (adb, ffmpeg, Xvfb) not.
  # Qt's regular expressions would run PCRE2's JIT code, which memcheck cannot follow.
  envv+=("QT_ENABLE_REGEXP_JIT=0")
  cd "$wd" && env "${envv[@]}" LD_PRELOAD="$SHIM" timeout --kill-after=30 "${VALGRIND_TIMEOUT:-1800}" \
    nice valgrind --error-exitcode=9 --num-callers=30 \
    --suppressions="$SUPP" --trace-children=yes --trace-children-skip='/usr/*,/bin/*,/sbin/*' \
    --log-file="$LOGS/$name.%p.vg" ${VALGRIND_ARGS:-} "${argv[@]}" >"$LOGS/$name.out" 2>&1
  echo "$?" >"$LOGS/$name.rc"
}

echo "valgrind-tests: logs in $LOGS"
# Tests without a display run side by side; the ones on the shared X display (pointer, focus)
# one at a time, after them.
running=0
while IFS="$RS" read -r name labels wd env cmd; do
  [[ ",$labels," == *,gui,* ]] && continue
  echo "  run  $name"
  run_one "$name" "$labels" "$wd" "$env" "$cmd" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then wait -n; running=$((running - 1)); fi
done <<<"$TESTS"
wait
while IFS="$RS" read -r name labels wd env cmd; do
  [[ ",$labels," == *,gui,* ]] || continue
  echo "  run  $name"
  run_one "$name" "$labels" "$wd" "$env" "$cmd"
done <<<"$TESTS"

status=0
while IFS="$RS" read -r name _; do
  rc=$(cat "$LOGS/$name.rc" 2>/dev/null || echo 1)
  if [ "$rc" = script ]; then
    echo "not run        $name (a wrapper script, not a test program)"
    continue
  fi
  errors=$(grep -h 'ERROR SUMMARY: [1-9]' "$LOGS/$name".*.vg 2>/dev/null | wc -l)
  if [ "$errors" -gt 0 ] || [ "$rc" = 9 ]; then
    echo "MEMORY ERRORS  $name (see $LOGS/$name.*.vg)"
    status=1
  elif [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
    echo "TIMED OUT      $name (see $LOGS/$name.out)"
    [ "${STRICT:-0}" = 1 ] && status=1
  elif [ "$rc" -gt 128 ] || grep -qhE 'Process terminating with default action of signal [0-9]+ \((SIGSEGV|SIGABRT|SIGBUS|SIGILL|SIGFPE)\)' \
      "$LOGS/$name".*.vg 2>/dev/null; then
    echo "CRASHED        $name (exit $rc, see $LOGS/$name.*.vg)"
    status=1
  elif [ "$rc" != 0 ]; then
    echo "TEST FAILED    $name (exit $rc under valgrind, see $LOGS/$name.out)"
    [ "${STRICT:-0}" = 1 ] && status=1
  else
    echo "clean          $name"
  fi
done <<<"$TESTS"
exit $status

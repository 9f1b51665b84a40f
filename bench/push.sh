#!/usr/bin/env bash
# Push benchmark: `vexmira-adb push` against Debian's `adb push` of the same 64 MiB file to
# the same simulated phone in the same run, over TCP and (when the emulated USB bridge can
# run here) over emulated USB; then bench/push_tls.sh, the TLS half. Each tool pushes ROUNDS
# times, alternating; the best time counts. The last line is the ratio of the best times, ours / adb (below 1: ours faster).
#   BUILD_DIR (default build), SIZE_MIB (default 64), ROUNDS (default 5: on a busy machine the
#   best of more rounds varies less from run to run),
#   PUSH_TIMEOUT (seconds a push over emulated USB may take before it fails; default 120)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SIZE_MIB=${SIZE_MIB:-64}
ROUNDS=${ROUNDS:-5}
PUSH_TIMEOUT=${PUSH_TIMEOUT:-120}
SIM="$BUILD_DIR/bin/vexmira-phonesim"
OURS="$BUILD_DIR/bin/vexmira-adb"
# The tools checked, the scratch folder, private HOME, adb server port and start_phone.
. bench/adb_peer.sh
USB_SIM_PID=""
cleanup_more() { if [ -n "$USB_SIM_PID" ]; then kill "$USB_SIM_PID" 2>/dev/null || true; fi; }

head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom > "$WORK/file.bin"
WANT=$(sha256sum < "$WORK/file.bin" | cut -d' ' -f1)

now() { date +%s.%N; }
seconds() { python3 -c "print(f'{$2 - $1:.3f}')"; }

# Checks what arrived on the phone at ADDRESS with Debian's adb over TCP (pull, SHA-256).
# Returns non-zero with the reason on stdout when the copy cannot be read back or differs.
copy_ok() {
  rm -f "$WORK/back.bin"
  adb connect "$1" >/dev/null 2>&1 || true
  if ! adb -s "$1" pull /data/local/tmp/bench.bin "$WORK/back.bin" >/dev/null 2>"$WORK/pull.err"; then
    echo "reading the copy of $2 back failed: $(tr '\n' ' ' <"$WORK/pull.err")"
    return 1
  fi
  [ "$(sha256sum < "$WORK/back.bin" | cut -d' ' -f1)" = "$WANT" ] || { echo "$2 corrupted the file"; return 1; }
}
check_copy() { copy_ok "$@" >&2 || exit 1; }

best() { python3 -c "import sys; print(min(float(x) for x in sys.argv[1:]))" "$@"; }

# CPU time in ms: of a running process (all its threads), and in CHILDREN_MS of this
# shell's finished children so far (`times` run in this shell, not in a $(...) subshell,
# which would count its own).
process_ms() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ns += $1} END {printf "%.0f", ns / 1e6}'; }
children_ms() {
  times >"$WORK/times"
  CHILDREN_MS=$(awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } printf "%.0f", s * 1000 }' "$WORK/times")
}

# bench LABEL ADB_SERIAL OURS_TARGET_ARGS... ; prints the two best times, and the CPU time a
# push took each side (the machine may be busy: wall times wait for CPUs, CPU times do not)
bench() {
  local label=$1 serial=$2; shift 2
  local ours=() theirs=() t0 t1 c0 p0 s0 server
  local ours_cpu=0 ours_phone=0 theirs_cpu=0 theirs_server=0 theirs_phone=0
  server=$(pgrep -f "^adb -L tcp:$ANDROID_ADB_SERVER_PORT " | head -1 || true)
  for _ in $(seq "$ROUNDS"); do
    children_ms; c0=$CHILDREN_MS; p0=$(process_ms "$SIM_PID")
    t0=$(now); "$OURS" "$@" push "$WORK/file.bin" /data/local/tmp/bench.bin >/dev/null 2>"$WORK/ours.err" \
      || { echo "$label: vexmira-adb push failed: $(tr '\n' ' ' <"$WORK/ours.err")" >&2; exit 1; }; t1=$(now)
    children_ms; ours_cpu=$((ours_cpu + CHILDREN_MS - c0)); ours_phone=$((ours_phone + $(process_ms "$SIM_PID") - p0))
    ours+=("$(seconds "$t0" "$t1")")
    check_copy "$serial" vexmira-adb
    children_ms; c0=$CHILDREN_MS; p0=$(process_ms "$SIM_PID"); s0=$(process_ms "$server")
    t0=$(now); adb -s "$serial" push "$WORK/file.bin" /data/local/tmp/bench.bin >/dev/null 2>"$WORK/theirs.err" \
      || { echo "$label: adb push failed: $(tr '\n' ' ' <"$WORK/theirs.err")" >&2; exit 1; }; t1=$(now)
    children_ms; theirs_cpu=$((theirs_cpu + CHILDREN_MS - c0)); theirs_phone=$((theirs_phone + $(process_ms "$SIM_PID") - p0))
    theirs_server=$((theirs_server + $(process_ms "$server") - s0))
    theirs+=("$(seconds "$t0" "$t1")")
    check_copy "$serial" adb
  done
  echo "$label CPU time a push (mean of $ROUNDS): vexmira-adb $((ours_cpu / ROUNDS)) ms, the phone $((ours_phone / ROUNDS)) ms;" \
    "adb $((theirs_cpu / ROUNDS)) ms and its server $((theirs_server / ROUNDS)) ms, the phone $((theirs_phone / ROUNDS)) ms" \
    "(load average $(cut -d' ' -f1-3 /proc/loadavg))"
  report "$label" "$(best "${ours[@]}")" "$(best "${theirs[@]}")"
}

report() {
  echo "$1: vexmira-adb ${2}s, adb ${3}s ($SIZE_MIB MiB, best of $ROUNDS)"
  RATIOS+=("$1=$(python3 -c "print(f'{$2 / $3:.3f}')")")
}

RATIOS=()
start_phone
adb start-server >/dev/null 2>&1
adb connect "$ADDRESS" >/dev/null
adb -s "$ADDRESS" wait-for-device
bench tcp "$ADDRESS" -t "$ADDRESS"

# Emulated USB (tools/usb-bridge): a USB phone under umockdev whose ADB interface leads to a
# second simulated phone. Both tools reach it through libusb (Debian's adb in its libusb
# mode) and push the same file in the same bridge session; each push is timed by itself.
# That phone announces a maximum payload of 1 MiB - 1: adb 29's libusb mode drops a device
# after any bulk write that is a whole number of USB packets (it re-sends the transfer as a
# zero-length packet and then counts that packet's 0 bytes as what it wrote; see
# tests/usb/adb_black_box_over_usb.sh), and a 1 MiB payload is one. Both tools see the same
# phone, so the comparison stays even.
BRIDGE=tools/usb-bridge/run-with-phone.py
USB_SERIAL=phonesim-usb
if ! /usr/bin/python3 -c 'import gi; gi.require_version("UMockdev", "1.0")' 2>/dev/null; then
  echo "emulated usb: skipped (umockdev with its Python bindings is not installed)"
else
  start_phonesim "$WORK/usb-phone" "$SIM" --max-payload 1048575 || exit 1
  USB_SIM_PID=$PHONESIM_PID
  USB_ADDRESS=$PHONESIM_ADDRESS
  # Ours may use this USB phone: it is in the permitted list, as after the chooser.
  mkdir -p "$XDG_DATA_HOME/Vexmira"
  printf '[{"vendorId": 6353, "productId": 20199, "serialNumber": "%s"}]\n' "$USB_SERIAL" \
    >"$XDG_DATA_HOME/Vexmira/usb-permitted.json"
  declare -f process_ms children_ms >"$WORK/usb-rounds.sh"
  cat >>"$WORK/usb-rounds.sh" <<'ROUNDS'
# Runs under the bridge: TOOL (ours|adb), then ROUNDS timed pushes; one time a line, and the
# CPU time each push took (the tool, adb's server, the bridge - this script's parent - and the
# phone) a line in usb-cpu-TOOL. A failed step says which one failed and why, on stdout, and
# ends the rounds with status 1; a step that hangs is ended after PUSH_TIMEOUT seconds and
# fails so.
set -u
now() { date +%s.%N; }
failed() {
  local why="status $2"
  [ "$2" -eq 124 ] && why="no answer within $PUSH_TIMEOUT s, ended"
  local name=adb
  [ "$TOOL" = ours ] && name=vexmira-adb
  echo "$name: $1 ($why): $(grep -v '^vexmira.adb: connected' "$WORK/step.err" | tr '\n' ' ')"
  exit 1
}
if [ "$TOOL" = adb ]; then
  adb start-server >/dev/null 2>"$WORK/step.err" || failed "adb start-server" $?
  timeout 60 adb -s "$USB_SERIAL" wait-for-device 2>"$WORK/step.err" || failed "waiting for the USB phone" $?
fi
server=
[ "$TOOL" = adb ] && server=$(pgrep -f "^adb -L tcp:$ANDROID_ADB_SERVER_PORT " | head -1 || true)
for round in $(seq "$ROUNDS"); do
  b0=$(process_ms $PPID); p0=$(process_ms "$USB_SIM_PID"); s0=$(process_ms "$server")
  children_ms; c0=$CHILDREN_MS
  t0=$(now)
  if [ "$TOOL" = adb ]; then
    timeout "$PUSH_TIMEOUT" adb -s "$USB_SERIAL" push "$WORK/file.bin" /data/local/tmp/bench.bin >/dev/null 2>"$WORK/step.err"
  else
    timeout "$PUSH_TIMEOUT" "$OURS" -s "$USB_SERIAL" push "$WORK/file.bin" /data/local/tmp/bench.bin >/dev/null 2>"$WORK/step.err"
  fi
  status=$?
  t1=$(now)
  children_ms; c1=$CHILDREN_MS
  cpu="$((c1 - c0)) $(($(process_ms "$server") - s0)) $(($(process_ms $PPID) - b0)) $(($(process_ms "$USB_SIM_PID") - p0))"
  [ $status -eq 0 ] || failed "push $round of $ROUNDS" $status
  python3 -c "print(f'{$t1 - $t0:.3f}')" >>"$WORK/usb-times-$TOOL"
  echo "$cpu" >>"$WORK/usb-cpu-$TOOL"
done
# adb's server can hang on its way out under the bridge (its threads waiting on each other
# after kill-server, seen once in five runs): it gets a few seconds, then it is ended, so
# that the bridge and the bench go on. The pushes were timed and done by then.
if [ "$TOOL" = adb ]; then
  server=$(pgrep -f "^adb -L tcp:$ANDROID_ADB_SERVER_PORT " || true)
  if ! timeout 10 adb kill-server >/dev/null 2>&1 && [ -n "$server" ]; then
    kill -9 $server 2>/dev/null
  fi
fi
exit 0
ROUNDS
  usb_run() {
    # adb inside the bridge gets a server of its own, away from the TCP half's server. The
    # bridge's own complaints go to usb.err; the rounds' verdict comes on stdout.
    local status=0
    TOOL=$1 ROUNDS=$ROUNDS WORK=$WORK OURS=$OURS USB_SERIAL=$USB_SERIAL PUSH_TIMEOUT=$PUSH_TIMEOUT USB_SIM_PID=$USB_SIM_PID \
      ANDROID_ADB_SERVER_PORT="$(free_port)" \
      /usr/bin/python3 "$BRIDGE" --daemon "$USB_ADDRESS" --serial "$USB_SERIAL" -- \
      bash "$WORK/usb-rounds.sh" 2>>"$WORK/usb.err" || status=$?
    if [ $status -eq 77 ]; then
      echo "the emulated USB bridge cannot run here: $(tail -3 "$WORK/usb.err" | tr '\n' ' ')"
    elif [ $status -ne 0 ]; then
      echo "the bridge ended with status $status: $(tail -3 "$WORK/usb.err" | tr '\n' ' ')"
    fi
    return $status
  }
  usb_phone_up() {
    [ -n "$USB_ADDRESS" ] && return 0
    echo "the USB half's simulated phone did not start: $(tail -3 "$WORK/usb-phone.err" | tr '\n' ' ')"
    return 1
  }
  if usb_phone_up >"$WORK/usb-why" && usb_run ours >>"$WORK/usb-why" && copy_ok "$USB_ADDRESS" "vexmira-adb over USB" >>"$WORK/usb-why" \
     && usb_run adb >>"$WORK/usb-why" && copy_ok "$USB_ADDRESS" "adb over USB" >>"$WORK/usb-why"; then
    # The bridge and the phone are the same for both tools; what a push costs them shows how
    # much of its time is theirs.
    mean_ms() { awk -v c="$2" '{ s += $c } END { printf "%.0f", s / NR }' "$WORK/usb-cpu-$1"; }
    echo "usb CPU time a push (mean of $ROUNDS): vexmira-adb $(mean_ms ours 1) ms, the bridge $(mean_ms ours 3) ms," \
      "the phone $(mean_ms ours 4) ms; adb $(mean_ms adb 1) ms and its server $(mean_ms adb 2) ms, the bridge" \
      "$(mean_ms adb 3) ms, the phone $(mean_ms adb 4) ms (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    report usb "$(best $(cat "$WORK/usb-times-ours"))" "$(best $(cat "$WORK/usb-times-adb"))"
  else
    echo "emulated usb: failed: $(tr '\n' ' ' <"$WORK/usb-why")"
    RATIOS+=("usb=failed")
  fi
fi

echo "push time ratio (vexmira-adb / adb): ${RATIOS[*]}"
# The TLS half: wireless debugging's encrypted link, against Debian 13's adb 34 (root only).
BUILD_DIR=$BUILD_DIR SIZE_MIB=$SIZE_MIB ROUNDS=$ROUNDS bash bench/push_tls.sh || echo "tls: failed"

#!/usr/bin/env bash
# Push benchmark: `vexmira-adb push` against Debian's `adb push` of the same 64 MiB file to
# the same simulated phone in the same run, over TCP and (when the emulated USB bridge can
# run here) over emulated USB. Each tool pushes ROUNDS times, alternating; the best time
# counts. The last line is the ratio of the best times, ours / adb (below 1: ours faster).
#   BUILD_DIR (default build), SIZE_MIB (default 64), ROUNDS (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SIZE_MIB=${SIZE_MIB:-64}
ROUNDS=${ROUNDS:-3}
SIM="$BUILD_DIR/bin/vexmira-phonesim"
OURS="$BUILD_DIR/bin/vexmira-adb"
for tool in "$SIM" "$OURS"; do
  [ -x "$tool" ] || { echo "push.sh: $tool is missing; build it first" >&2; exit 1; }
done
command -v adb >/dev/null || { echo "push.sh: Debian's adb is missing (scripts/install-deps.sh)" >&2; exit 1; }

WORK=$(mktemp -d)
SIM_PID=""
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
export ADB_SERVER_SOCKET="tcp:localhost:$(free_port)" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"
cleanup() {
  adb kill-server >/dev/null 2>&1 || true
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom > "$WORK/file.bin"
WANT=$(sha256sum < "$WORK/file.bin" | cut -d' ' -f1)

start_phone() {
  [ -n "$SIM_PID" ] && { kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; }
  coproc PHONE { exec "$SIM" --tcp 127.0.0.1:0 "$@" 2>"$WORK/phone.err"; }
  SIM_PID=$PHONE_PID
  read -r -t 30 line <&"${PHONE[0]}"
  ADDRESS=${line#listening on }
}

now() { date +%s.%N; }
seconds() { python3 -c "print(f'{$2 - $1:.3f}')"; }

# Checks what arrived on the phone with Debian's adb (pull, then SHA-256).
check_copy() {
  rm -f "$WORK/back.bin"
  adb connect "$ADDRESS" >/dev/null 2>&1 || true
  adb -s "$1" pull /data/local/tmp/bench.bin "$WORK/back.bin" >/dev/null
  [ "$(sha256sum < "$WORK/back.bin" | cut -d' ' -f1)" = "$WANT" ] || { echo "push.sh: $2 corrupted the file" >&2; exit 1; }
}

# bench LABEL ADB_SERIAL OURS_TARGET_ARGS... ; prints the two best times
bench() {
  local label=$1 serial=$2; shift 2
  local best_ours="" best_adb="" t0 t1 d
  for _ in $(seq "$ROUNDS"); do
    t0=$(now); "$OURS" "$@" push "$WORK/file.bin" /data/local/tmp/bench.bin >/dev/null; t1=$(now)
    d=$(seconds "$t0" "$t1"); best_ours=$(python3 -c "print(min(x for x in [$d, ${best_ours:-1e9}]))")
    check_copy "$serial" vexmira-adb
    t0=$(now); adb -s "$serial" push "$WORK/file.bin" /data/local/tmp/bench.bin >/dev/null; t1=$(now)
    d=$(seconds "$t0" "$t1"); best_adb=$(python3 -c "print(min(x for x in [$d, ${best_adb:-1e9}]))")
    check_copy "$serial" adb
  done
  echo "$label: vexmira-adb ${best_ours}s, adb ${best_adb}s ($SIZE_MIB MiB, best of $ROUNDS)"
  RATIOS+=("$(python3 -c "print(f'{$best_ours / $best_adb:.3f}')")")
}

RATIOS=()
start_phone
adb connect "$ADDRESS" >/dev/null
adb -s "$ADDRESS" wait-for-device
bench "tcp" "$ADDRESS" -t "$ADDRESS"

# Emulated USB: our tool reaches the phone through libusb under umockdev; the check
# and adb's own push still go over TCP to the same simulated phone (Debian's adb under
# umockdev needs its libusb mode, which run-with-phone.py sets).
BRIDGE=tools/usb-bridge/run-with-phone.py
if [ -x "$BRIDGE" ] || [ -f "$BRIDGE" ]; then
  USB_SERIAL=phonesim-usb
  t0=$(now)
  if /usr/bin/python3 "$BRIDGE" --daemon "$ADDRESS" --serial "$USB_SERIAL" -- \
       "$OURS" -s "$USB_SERIAL" push "$WORK/file.bin" /data/local/tmp/bench.bin >/dev/null 2>"$WORK/usb.err"; then
    t1=$(now); ours_usb=$(seconds "$t0" "$t1")
    check_copy "$ADDRESS" "vexmira-adb over USB"
    t0=$(now)
    if /usr/bin/python3 "$BRIDGE" --daemon "$ADDRESS" --serial "$USB_SERIAL" -- \
         sh -c "adb kill-server >/dev/null 2>&1; adb -s $USB_SERIAL wait-for-device && adb -s $USB_SERIAL push '$WORK/file.bin' /data/local/tmp/bench.bin >/dev/null" 2>>"$WORK/usb.err"; then
      t1=$(now); adb_usb=$(seconds "$t0" "$t1")
      check_copy "$ADDRESS" "adb over USB"
      echo "emulated usb: vexmira-adb ${ours_usb}s, adb ${adb_usb}s (one round each, bridge start-up included)"
      RATIOS+=("$(python3 -c "print(f'{$ours_usb / $adb_usb:.3f}')")")
    else
      echo "emulated usb: adb failed ($(tail -1 "$WORK/usb.err"))"
    fi
    adb kill-server >/dev/null 2>&1 || true
  else
    echo "emulated usb: skipped ($(tail -1 "$WORK/usb.err" 2>/dev/null))"
  fi
fi

echo "push time ratio (vexmira-adb / adb): ${RATIOS[*]}"

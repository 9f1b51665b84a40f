#!/usr/bin/env bash
# Memory of a dropped file's push: the device view's drop queue (tests/e2e/device/
# drop_queue_bench.cpp, the queue alone without the window) sends a file to the simulated
# phone over TCP, and Debian's `adb push` sends the same file to the same phone, side by side,
# for a small file and a large one (SMALL_MIB, default 16; SIZE_MIB, default 1024). Printed:
# each side's peak resident memory for each size (ours: the whole process; adb: its client
# plus its server's peak), the growth from the small file to the large one (flat: about 0),
# and the ratio of the peaks for the large file, ours / adb.
#   BUILD_DIR (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SMALL_MIB=${SMALL_MIB:-16}
SIZE_MIB=${SIZE_MIB:-1024}
SIM="$BUILD_DIR/bin/vexmira-phonesim"
OURS="$BUILD_DIR/bin/drop_queue_bench"
# The tools checked, the scratch folder, private HOME, adb server port and start_phone.
. bench/adb_peer.sh
start_phone
adb start-server >/dev/null 2>&1
adb connect "$ADDRESS" >/dev/null
adb -s "$ADDRESS" wait-for-device
SERVER_PID=$(pgrep -n -f "^adb -L tcp:$ANDROID_ADB_SERVER_PORT fork-server" || true)
[ -n "$SERVER_PID" ] || { echo "drop_memory.sh: cannot find the adb server of port $ANDROID_ADB_SERVER_PORT" >&2; exit 1; }
hwm() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$SERVER_PID/status"; }

# One size: prints "ours_peak_kB adb_peak_kB" (adb: client's peak + server's peak so far).
measure() {
  local mib=$1 file="$WORK/file-$1.bin" ours state client
  head -c "$((mib * 1024 * 1024))" /dev/urandom >"$file"
  read -r _ _ ours state < <("$OURS" "$ADDRESS" "$file" 2>"$WORK/ours.err")
  [ "$state" = Done ] || { echo "drop_memory.sh: the queue's push of $mib MiB ended $state" >&2; exit 1; }
  # The phone's storage holds one large file at a time.
  adb -s "$ADDRESS" shell rm "/sdcard/Download/file-$mib.bin" >/dev/null
  /usr/bin/time -f '%M' -o "$WORK/client" adb -s "$ADDRESS" push "$file" /data/local/tmp/bench.bin >"$WORK/adb.err" 2>&1 \
    || { echo "drop_memory.sh: adb push of $mib MiB failed: $(tr '\n' ' ' <"$WORK/adb.err")" >&2; exit 1; }
  client=$(tail -n1 "$WORK/client")
  adb -s "$ADDRESS" shell rm /data/local/tmp/bench.bin >/dev/null
  rm -f "$file"
  echo "$ours $((client + $(hwm)))"
}

read -r small_ours small_adb < <(measure "$SMALL_MIB")
read -r large_ours large_adb < <(measure "$SIZE_MIB")
printf '%-34s %12s %12s\n' '' 'drop queue' 'adb push'
printf '%-34s %9s kB %9s kB\n' "peak resident, $SMALL_MIB MiB" "$small_ours" "$small_adb"
printf '%-34s %9s kB %9s kB\n' "peak resident, $SIZE_MIB MiB" "$large_ours" "$large_adb"
printf '%-34s %9s kB %9s kB\n' "growth from $SMALL_MIB to $SIZE_MIB MiB" "$((large_ours - small_ours))" "$((large_adb - small_adb))"
python3 -c "print(f'ratio of the peaks at $SIZE_MIB MiB, drop queue / adb push: {$large_ours / $large_adb:.2f}')"

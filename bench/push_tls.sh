#!/usr/bin/env bash
# The TLS half of the push benchmark: the same 64 MiB file pushed to one simulated phone with
# wireless debugging, by vexmira-adb over plain TCP and over TLS, and by Debian 13's adb 34
# over TLS (-Z: no compression, which the simulated phone does not offer and ours does not
# use), alternating, ROUNDS times each; the best time counts (the medians are printed too, for
# a loaded machine). The last line has the ratios ours-TLS / ours-plain (the cost of the
# encryption) and ours-TLS / adb-34-TLS.
# Run by bench/push.sh, or alone. Needs root (a network namespace and the Debian 13 root of
# scripts/lib/trixie-root.sh); says so and ends without it.
#   BUILD_DIR (default build), SIZE_MIB (default 64), ROUNDS (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SIZE_MIB=${SIZE_MIB:-64}
ROUNDS=${ROUNDS:-5}
SIM="$BUILD_DIR/bin/vexmira-phonesim"
OURS="$BUILD_DIR/bin/vexmira-adb"
[ "$(id -u)" -eq 0 ] || { echo "tls: skipped (needs root for the network namespace and the Debian 13 root)"; exit 0; }
. scripts/lib/wireless-peer.sh
FILE="$ROOT$ADB_HOME/file.bin"
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom >"$FILE"
WANT=$(sha256sum <"$FILE" | cut -d' ' -f1)

ours() { ip netns exec "$NS" env HOME="$WORK/host" XDG_DATA_HOME="$WORK/host/data" XDG_RUNTIME_DIR="$WORK" \
  QT_QPA_PLATFORM=offscreen "$OURS" "$@"; }
start_wireless_phone --auth reject
ours pair "$PAIRING" "$CODE" >/dev/null
adb34 pair "$PAIRING" "$CODE" >/dev/null
# adb's server connects in the background; under load it may take a while, or drop the
# connection between rounds: each round of adb 34 waits for the phone to be online again.
adb_online() {
  local i
  for i in $(seq 150); do
    adb34 devices | grep -q "^$TLS[[:space:]]*device" && return 0
    [ $((i % 25)) = 1 ] && adb34 connect "$TLS" >/dev/null
    sleep 0.2
  done
  echo "tls: adb 34 did not connect to $TLS" >&2
  exit 1
}
adb_online

now() { date +%s.%N; }
# The phone logs each pushed file's SHA-256; the last one must be the file's.
check() {
  local got
  got=$(grep '"request":"DONE"' "$WORK/events.jsonl" | tail -1 | python3 -c 'import json,sys; print(json.loads(sys.stdin.read())["sha256"])')
  [ "$got" = "$WANT" ] || { echo "tls: $1 corrupted the file" >&2; exit 1; }
}
best() { python3 -c "import sys; print(min(float(x) for x in sys.argv[1:]))" "$@"; }
median() { python3 -c "import statistics, sys; print(statistics.median(float(x) for x in sys.argv[1:]))" "$@"; }
plain=() tls=() theirs=()
for _ in $(seq "$ROUNDS"); do
  t0=$(now); ours -t "$PLAIN" push "$FILE" /data/local/tmp/bench.bin >/dev/null 2>"$WORK/err" \
    || { echo "tls: vexmira-adb push over TCP failed: $(cat "$WORK/err")" >&2; exit 1; }
  plain+=("$(python3 -c "print($(now) - $t0)")"); check "vexmira-adb over TCP"
  t0=$(now); ours -t "$TLS" push "$FILE" /data/local/tmp/bench.bin >/dev/null 2>"$WORK/err" \
    || { echo "tls: vexmira-adb push over TLS failed: $(cat "$WORK/err")" >&2; exit 1; }
  tls+=("$(python3 -c "print($(now) - $t0)")"); check "vexmira-adb over TLS"
  adb_online
  t0=$(now); adb34 -s "$TLS" push -Z "$ADB_HOME/file.bin" /data/local/tmp/bench.bin >"$WORK/err" 2>&1 \
    || { echo "tls: adb 34 push over TLS failed: $(cat "$WORK/err")" >&2; exit 1; }
  theirs+=("$(python3 -c "print($(now) - $t0)")"); check "adb 34 over TLS"
done
P=$(best "${plain[@]}") T=$(best "${tls[@]}") A=$(best "${theirs[@]}")
printf 'tls: vexmira-adb over TCP %.3fs, over TLS %.3fs; adb 34 over TLS %.3fs (%s MiB, best of %s; load average %s)\n' \
  "$P" "$T" "$A" "$SIZE_MIB" "$ROUNDS" "$(cut -d' ' -f1-3 /proc/loadavg)"
MP=$(median "${plain[@]}") MT=$(median "${tls[@]}") MA=$(median "${theirs[@]}")
printf 'tls: medians: over TCP %.3fs, over TLS %.3fs; adb 34 over TLS %.3fs\n' "$MP" "$MT" "$MA"
python3 -c "print(f'tls push time ratios (medians): ours-tls/ours-tcp={$MT / $MP:.3f}, ours-tls/adb34-tls={$MT / $MA:.3f}')"
python3 -c "print(f'tls push time ratios: ours-tls/ours-tcp={$T / $P:.3f} (goal <= 1.3), ours-tls/adb34-tls={$T / $A:.3f} (goal <= 0.8)')"

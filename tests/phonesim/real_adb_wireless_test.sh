#!/usr/bin/env bash
# Debian 13's real adb 34 (a pairing and TLS client) against the simulated phone's wireless
# debugging: `adb pair` with the wrong code fails and with the phone's code succeeds, `adb
# connect` reaches the TLS port and `adb shell echo` runs through it. Then our own client
# finds the phone by mDNS, pairs, and reaches it by its GUID, also after its TLS port moved.
# All run in a network namespace of their own (its loopback only), so mDNS stays off the
# machine's interfaces and adb's server is nobody else's. Needs root (the namespace, the Debian 13 root):
# exits 77 without it, which ctest reports as skipped.
#   real_adb_wireless_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
BIN=$1
SRC=$2
[ "$(id -u)" -eq 0 ] || { echo "needs root: skipped"; exit 77; }
command -v ip >/dev/null || { echo "no ip(8): skipped"; exit 77; }
SIM="$BIN/vexmira-phonesim"
. "$SRC/scripts/lib/wireless-peer.sh"
start_wireless_phone --mdns --auth reject
WRONG=$(( (10#$CODE + 1) % 1000000 ))
WRONG=$(printf '%06d' "$WRONG")

fail() { echo "FAIL: $*"; echo "--- simulator:"; cat "$WORK/sim.err"; cat "$WORK/events.jsonl"; exit 1; }
echo "\$ adb pair $PAIRING $WRONG"
out=$(adb34 pair "$PAIRING" "$WRONG" 2>&1 || true); echo "$out"
grep -q '"event":"pairing-failed"' "$WORK/events.jsonl" || fail "the wrong code was not refused"
echo "$out" | grep -q "Successfully paired" && fail "paired with the wrong code"

echo "\$ adb pair $PAIRING $CODE"
out=$(adb34 pair "$PAIRING" "$CODE" 2>&1); echo "$out"
echo "$out" | grep -qF "Successfully paired to $PAIRING [guid=$GUID]" || fail "adb pair"
grep -q '"event":"paired"' "$WORK/events.jsonl" || fail "the phone did not log the pairing"

echo "\$ adb connect $TLS"
out=$(adb34 connect "$TLS" 2>&1); echo "$out"
echo "$out" | grep -qF "connected to $TLS" || fail "adb connect"
# adb connect returns once the connection is being made; wait for the device to be online.
for _ in $(seq 50); do
  adb34 devices | grep -q "^$TLS[[:space:]]*device" && break
  sleep 0.2
done
echo "\$ adb -s $TLS shell echo through-tls-$$"
out=$(adb34 -s "$TLS" shell echo "through-tls-$$" 2>&1); echo "$out"
[ "$out" = "through-tls-$$" ] || fail "adb shell through TLS"
grep -q '"event":"tls-connected"' "$WORK/events.jsonl" || fail "no TLS connection logged"

# Our own client: the phone's services by mDNS, pairing, and the phone by its GUID.
ours() { ip netns exec "$NS" env HOME="$WORK/host" XDG_DATA_HOME="$WORK/host/data" XDG_RUNTIME_DIR="$WORK" \
  timeout 60 "$BIN/vexmira-adb" "$@"; }
echo "\$ vexmira-adb mdns"
out=$(ours mdns); echo "$out"
echo "$out" | grep -qP "^$GUID\t_adb-tls-pairing._tcp\t$PAIRING\$" || fail "no pairing service found"
echo "$out" | grep -qP "^$GUID\t_adb-tls-connect._tcp\t$TLS\$" || fail "no connect service found"
echo "\$ vexmira-adb pair $PAIRING $CODE"
ours pair "$PAIRING" "$CODE" || fail "our pairing"
echo "\$ vexmira-adb -t $GUID shell echo ours"
out=$(ours -t "$GUID" shell echo ours 2>"$WORK/ours.err") || true
echo "$out"
[ "$out" = ours ] || { cat "$WORK/ours.err"; fail "our client by GUID"; }
echo move-tls-port >&4
while read -r -t 30 line <&3; do case $line in "tls on "*) MOVED=${line#tls on }; break ;; esac; done
[ "${MOVED:-$TLS}" != "$TLS" ] || fail "the TLS port did not move"
echo "(the phone's TLS port moved to $MOVED)"
echo "\$ vexmira-adb -t $GUID shell echo moved"
out=$(ours -t "$GUID" shell echo moved 2>"$WORK/ours.err") || true
echo "$out"
[ "$out" = moved ] || { cat "$WORK/ours.err"; fail "our client by GUID after the port moved"; }
echo "PASS"

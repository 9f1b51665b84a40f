#!/usr/bin/env bash
# Debian 13's real adb 34 (a pairing and TLS client) against the simulated phone's wireless
# debugging: `adb pair` with the wrong code fails and with the phone's code succeeds, `adb
# connect` reaches the TLS port and `adb shell echo` runs through it. Then our own client
# finds the phone by mDNS, pairs, and reaches it by its GUID, also after its TLS port moved.
# adb's own `adb mdns services` must list the phone whenever adb asks the network at all.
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

# adb's own discovery. Its server has run since the first `adb pair`: a discovery backend asks
# the network for the services at its start. The phone logs each question it hears; only a
# build of adb that asks can list the phone (Debian's adb 34 has no backend: it asks nothing).
queries() { grep -c '"event":"mdns-query"' "$WORK/events.jsonl" || true; }
echo "\$ adb mdns check"
adb34 mdns check 2>&1 || true
echo "\$ adb mdns services"
out=$(adb34 mdns services 2>&1); echo "$out"
for _ in $(seq 10); do [ "$(queries)" -gt 0 ] && break; sleep 0.2; done
ADB_QUERIES=$(queries)
if [ "$ADB_QUERIES" -gt 0 ]; then
  echo "$out" | grep -P "^$GUID\t_adb-tls-pairing" >/dev/null || fail "adb asked, but does not list the pairing service"
  echo "$out" | grep -P "^$GUID\t_adb-tls-connect" >/dev/null || fail "adb asked, but does not list the connect service"
else
  echo "(adb 34 asked the network no mDNS question: this build of adb has no discovery backend)"
fi

# Our own client: the phone's services by mDNS, pairing, and the phone by its GUID.
ours() { ip netns exec "$NS" env HOME="$WORK/host" XDG_DATA_HOME="$WORK/host/data" XDG_RUNTIME_DIR="$WORK" \
  timeout 60 "$BIN/vexmira-adb" "$@"; }
echo "\$ vexmira-adb mdns"
out=$(ours mdns); echo "$out"
echo "$out" | grep -qP "^$GUID\t_adb-tls-pairing._tcp\t$PAIRING\$" || fail "no pairing service found"
echo "$out" | grep -qP "^$GUID\t_adb-tls-connect._tcp\t$TLS\$" || fail "no connect service found"
[ "$(queries)" -gt "$ADB_QUERIES" ] || fail "the phone logged none of our questions"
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

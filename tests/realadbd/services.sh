#!/usr/bin/env bash
# The ADB services of our tool against the real adbd (run by with_real_adbd.sh): the
# connection and its banner, a shell command's output and exit status, a push checked by
# SHA-256 on the far side, and a recording of the stand-in server's clip; then the
# library-level tests (streams that must not hold each other back, a reverse tunnel).
#   services.sh BIN_DIR TESTS_DIR
set -euo pipefail
adb() { "$1/vexmira-adb" -t "$VEXMIRA_TEST_ADB" "${@:2}"; }
bin=$1 tests=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

echo "-- connect"
info=$(adb "$bin" info 2>/dev/null)
grep -q '^features: .*delayed_ack' <<<"$info" || fail "no delayed_ack in the banner: $info"
echo "$info" | grep -E '^(protocol version|max payload):'

echo "-- shell with exit status"
set +e
out=$(adb "$bin" shell 'echo to-stdout; echo to-stderr >&2; exit 7' 2>"$tmp/err")
status=$?
set -e
[ "$status" = 7 ] || fail "exit status $status, not 7"
[ "$out" = to-stdout ] || fail "standard output: $out"
grep -q to-stderr "$tmp/err" || fail "standard error: $(cat "$tmp/err")"
echo "exit status 7, outputs apart"

echo "-- push checked by SHA-256"
head -c 6000000 /dev/urandom >"$tmp/blob"
adb "$bin" push "$tmp/blob" "$VEXMIRA_TEST_ADB_DIR/blob" 2>/dev/null
here=$(sha256sum "$tmp/blob" | cut -d' ' -f1)
there=$(adb "$bin" shell sha256sum "$VEXMIRA_TEST_ADB_DIR/blob" 2>/dev/null | cut -d' ' -f1)
[ "$here" = "$there" ] || fail "pushed $here, the phone has $there"
echo "6000000 bytes, sha256 $here on both sides"

echo "-- recording"
echo "Vexmira test stand-in for the mirroring server" >"$tmp/standin.jar"
VEXMIRA_DEV_SERVER_FILE=$tmp/standin.jar adb "$bin" record --seconds 2 "$tmp/rec.webm" 2>/dev/null
probe=$(ffprobe -v error -count_packets -select_streams v:0 \
  -show_entries stream=codec_name,width,height,nb_read_packets -of compact=p=0 "$tmp/rec.webm")
echo "$probe"
grep -q 'codec_name=h264|width=432|height=960' <<<"$probe" || fail "recording: $probe"
packets=$(sed -n 's/.*nb_read_packets=\([0-9]*\).*/\1/p' <<<"$probe")
[ "${packets:-0}" -ge 10 ] || fail "only ${packets:-0} pictures recorded"

echo "-- streams and reverse tunnel"
"$tests/adb_independent_streams_test"

#!/usr/bin/env bash
# Debian's adb, run as a black box in its libusb mode, against the phone simulator attached
# as an emulated USB phone: listing, shell output and exit codes, a push of a few MB checked
# by SHA-256, reverse tunnels, and the AUTH exchange with a key adb makes on the spot.
#   adb_black_box_over_usb.sh PHONESIM_BINARY   (exits 77 when adb or umockdev is missing)
#
# The simulator announces a maximum payload of 1 MiB - 1 here. adb 29.0.6 (Debian 12) in its
# libusb mode re-submits a finished bulk-out transfer as a zero-length packet when the
# transfer's length is a multiple of the endpoint's packet size, then compares the byte
# count of that second, empty completion with the length it wrote, sees 0 and drops the
# device ("remote usb: 2 - write terminated"). With a full 1 MiB payload every push of
# 1 MiB or more writes such a transfer. A real phone behind real libusb ends the same way;
# the emulated phone answers the zero-length packet as a phone does. An unaligned payload
# limit keeps adb's writes off packet boundaries.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
phonesim="${1:?usage: adb_black_box_over_usb.sh PHONESIM_BINARY}"
command -v adb >/dev/null || { echo "SKIP: Debian's adb is not installed" >&2; exit 77; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.android"
# adb's keys, its server state and its log stay in this folder; the server has its own port.
export HOME="$work/home" ADB_VENDOR_KEYS="$work/home/.android" TMPDIR="$work"
unset ADB_SERVER_SOCKET ANDROID_SERIAL
ANDROID_ADB_SERVER_PORT="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
export ANDROID_ADB_SERVER_PORT
export WORK="$work"

cat >"$work/inside.sh" <<'INSIDE'
set -u
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
trap 'adb kill-server >/dev/null 2>&1 || true' EXIT
adb start-server >/dev/null 2>&1
timeout 60 adb wait-for-device || { echo "FAIL: the phone never showed up"; adb devices -l; exit 1; }
serial=EMU0001

# Listing: the phone is there, over USB, with the banner's names.
devices="$(adb devices -l)"
echo "$devices" | grep -Eq "^$serial +device usb:.* product:phonesim model:Vexmira_Phonesim device:phonesim" \
  || fail "adb devices -l: $devices"

# Shell: output and exit codes come through (shell protocol v2).
# command | expected exit code | expected standard output
while IFS='|' read -r command code out; do
  got="$(adb -s $serial shell "$command" 2>/dev/null)"; status=$?
  [ "$status" = "$code" ] || fail "adb shell '$command' exited $status, wanted $code"
  [ "$got" = "$out" ] || fail "adb shell '$command' printed '$got', wanted '$out'"
done <<'CASES'
echo hi|0|hi
exit 3|3|
echo out; exit 7|7|out
true && frobnicate|127|
false || echo fallback|0|fallback
CASES

# Push: a few MB of random bytes, read back through the shell and through sync.
head -c $((3 * 1024 * 1024 + 4321)) /dev/urandom >"$WORK/in.bin"
want="$(sha256sum <"$WORK/in.bin" | cut -d' ' -f1)"
adb -s $serial push "$WORK/in.bin" /data/local/tmp/in.bin >"$WORK/push.out" 2>&1 \
  || fail "adb push: $(cat "$WORK/push.out")"
got="$(adb -s $serial exec-out cat /data/local/tmp/in.bin | sha256sum | cut -d' ' -f1)"
[ "$got" = "$want" ] || fail "pushed file read back by cat: sha256 $got, wanted $want"
adb -s $serial pull /data/local/tmp/in.bin "$WORK/back.bin" >/dev/null 2>&1 || fail "adb pull"
got="$(sha256sum <"$WORK/back.bin" | cut -d' ' -f1)"
[ "$got" = "$want" ] || fail "pulled file: sha256 $got, wanted $want"
# An empty file.
: >"$WORK/empty.bin"
adb -s $serial push "$WORK/empty.bin" /data/local/tmp/empty.bin >/dev/null 2>&1 || fail "adb push of an empty file"
[ "$(adb -s $serial shell 'cat /data/local/tmp/empty.bin; echo end')" = end ] || fail "empty file has content"

# Reverse tunnels: added, listed, removed one by one and all at once.
adb -s $serial reverse localabstract:a tcp:5000 >/dev/null || fail "adb reverse localabstract:a"
adb -s $serial reverse tcp:6000 tcp:6001 >/dev/null || fail "adb reverse tcp:6000"
list="$(adb -s $serial reverse --list)"
[ "$list" = "$(printf '%s\n' "phonesim localabstract:a tcp:5000" "phonesim tcp:6000 tcp:6001")" ] \
  || fail "adb reverse --list: '$list'"
adb -s $serial reverse --remove localabstract:a >/dev/null || fail "adb reverse --remove"
adb -s $serial reverse --list | grep -q localabstract:a && fail "removed tunnel still listed"
adb -s $serial reverse --remove tcp:9 >/dev/null 2>&1 && fail "removing an unknown tunnel succeeded"
adb -s $serial reverse --remove-all >/dev/null || fail "adb reverse --remove-all"
[ -z "$(adb -s $serial reverse --list)" ] || fail "tunnels left after --remove-all"

exit $((failures > 0))
INSIDE

status=0
"$here/run_emulated.sh" --phonesim "$phonesim" --phonesim-arg --auth=accept --phonesim-arg --auth-delay=300 \
  --phonesim-arg "--trusted-keys=$work/trusted-keys" --phonesim-arg "--events=$work/events.jsonl" \
  --phonesim-arg --max-payload=1048575 bash "$work/inside.sh" || status=$?
[ $status = 77 ] && exit 77

# AUTH with the fresh key: its signature is refused, the public key is offered and
# approved, and the simulator remembers exactly that key.
steps="$(grep '"auth"' "$work/events.jsonl" 2>/dev/null | sed -n 's/.*"step":"\([^"]*\)".*/\1/p' | tr '\n' ' ')"
if [ "$steps" != "signature-rejected public-key-prompt approved " ]; then
  echo "FAIL: AUTH steps were '$steps'"
  status=1
fi
key="$(cut -d' ' -f1 "$work/home/.android/adbkey.pub" 2>/dev/null)"
if [ -z "$key" ] || ! grep -qF "$key" "$work/trusted-keys" 2>/dev/null; then
  echo "FAIL: the simulator did not remember adb's public key"
  status=1
fi
[ $status = 0 ] && echo "Debian adb over emulated USB: all checks passed"
exit $status

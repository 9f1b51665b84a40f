#!/usr/bin/env bash
# Cross-check of the emulated phone with an independent host: Debian's adb, in its libusb
# mode, lists the phone and runs a command on it through the bridge.
#   adb_over_emulated_usb.sh   (exits 77 when adb or umockdev is missing)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
command -v adb >/dev/null || { echo "SKIP: Debian's adb is not installed" >&2; exit 77; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# adb keeps its key and server state under HOME; the server gets a port of its own.
export HOME="$work" ADB_VENDOR_KEYS="$work/.android"
unset ADB_SERVER_SOCKET ANDROID_SERIAL
port="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"

export ANDROID_ADB_SERVER_PORT="$port"

cat >"$work/inside.sh" <<INSIDE
set -u
trap 'adb kill-server >/dev/null 2>&1 || true' EXIT
adb start-server >/dev/null 2>&1
timeout 30 adb wait-for-device || { echo "FAIL: the phone never showed up"; adb devices -l; exit 1; }
devices="\$(adb devices -l)"
echo "\$devices"
echo "\$devices" | grep -q '^EMU0001 *device usb:' || { echo "FAIL: adb devices does not list EMU0001"; exit 1; }
out="\$(adb -s EMU0001 shell echo hi)"
[ "\$out" = hi ] || { echo "FAIL: adb shell echo hi printed '\$out'"; exit 1; }
echo "adb shell echo hi: \$out"
INSIDE
"$here/run_emulated.sh" bash "$work/inside.sh"

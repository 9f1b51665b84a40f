#!/usr/bin/env bash
# Runs COMMAND with the emulated USB phone attached, the scripted ADB daemon behind it.
#   run_emulated.sh COMMAND [ARGS...]
# Exits 77 (skipped) when umockdev cannot be used on this machine.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bridge="$here/../../tools/usb-bridge/run-with-phone.py"

if [ ! -x /usr/bin/python3 ] || ! /usr/bin/python3 -c 'import gi; gi.require_version("UMockdev", "1.0")' 2>/dev/null \
    || ! grep -q libumockdev-preload.so.0 <(ldconfig -p); then
  echo "SKIP: umockdev with its Python bindings is not installed" >&2
  exit 77
fi

portfile="$(mktemp)"
/usr/bin/python3 "$here/scripted_adbd.py" >"$portfile" &
daemon=$!
trap 'kill $daemon 2>/dev/null || true; rm -f "$portfile"' EXIT
for _ in $(seq 100); do [ -s "$portfile" ] && break; sleep 0.05; done
port="$(head -n1 "$portfile")"

# AddressSanitizer wants to be loaded first; umockdev's preload library comes before it.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
/usr/bin/python3 "$bridge" --daemon "127.0.0.1:$port" -- "$@"

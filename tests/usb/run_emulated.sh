#!/usr/bin/env bash
# Runs COMMAND with the emulated USB phone attached, an ADB daemon behind it: the scripted
# daemon (scripted_adbd.py), or the phone simulator when --phonesim names its binary;
# --bridge-arg passes an option to the bridge (tools/usb-bridge/run-with-phone.py).
#   run_emulated.sh [--phonesim BIN [--phonesim-arg ARG]...] [--bridge-arg ARG]... COMMAND [ARGS...]
# Exits 77 (skipped) when umockdev cannot be used on this machine.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bridge="$here/../../tools/usb-bridge/run-with-phone.py"

phonesim=""
phonesim_args=()
bridge_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --phonesim) phonesim="$2"; shift 2 ;;
    --phonesim-arg) phonesim_args+=("$2"); shift 2 ;;
    --bridge-arg) bridge_args+=("$2"); shift 2 ;;
    *) break ;;
  esac
done

if [ ! -x /usr/bin/python3 ] || ! /usr/bin/python3 -c 'import gi; gi.require_version("UMockdev", "1.0")' 2>/dev/null \
    || ! grep -q libumockdev-preload.so.0 <(ldconfig -p); then
  echo "SKIP: umockdev with its Python bindings is not installed" >&2
  exit 77
fi

. "$here/../../scripts/lib/harness.sh"
work="$(mktemp -d)"
PHONESIM_PID=""
trap '[ -n "$PHONESIM_PID" ] && kill "$PHONESIM_PID" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
# The scripted daemon starts as the simulator does: --tcp, then "listening on HOST:PORT".
if [ -n "$phonesim" ]; then
  start_phonesim "$work/daemon" "$phonesim" --trusted-keys "$work/trusted-keys" ${phonesim_args[@]+"${phonesim_args[@]}"}
else
  start_phonesim "$work/daemon" "$here/scripted_adbd.py"
fi

# AddressSanitizer wants to be loaded first; umockdev's preload library comes before it.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
status=0
/usr/bin/python3 "$bridge" --daemon "$PHONESIM_ADDRESS" ${bridge_args[@]+"${bridge_args[@]}"} -- "$@" || status=$?
exit $status

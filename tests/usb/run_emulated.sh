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

work="$(mktemp -d)"
daemon=""
trap '[ -n "$daemon" ] && kill $daemon 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
if [ -n "$phonesim" ]; then
  "$phonesim" --tcp 127.0.0.1:0 --trusted-keys "$work/trusted-keys" "${phonesim_args[@]}" >"$work/daemon.out" 2>"$work/daemon.err" &
else
  /usr/bin/python3 "$here/scripted_adbd.py" >"$work/daemon.out" &
fi
daemon=$!
address=""
for _ in $(seq 600); do
  line="$(head -n1 "$work/daemon.out" 2>/dev/null || true)"
  case "$line" in
    "listening on "*) address="${line#listening on }"; break ;;
    [0-9]*) address="127.0.0.1:$line"; break ;;
  esac
  kill -0 "$daemon" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$address" ]; then
  echo "the ADB daemon did not start" >&2
  cat "$work/daemon.err" >&2 2>/dev/null || true
  exit 1
fi

# AddressSanitizer wants to be loaded first; umockdev's preload library comes before it.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
status=0
/usr/bin/python3 "$bridge" --daemon "$address" ${bridge_args[@]+"${bridge_args[@]}"} -- "$@" || status=$?
exit $status

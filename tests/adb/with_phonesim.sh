#!/usr/bin/env bash
# Runs COMMAND with VEXMIRA_TEST_ADB naming a phone simulator that listens on a free TCP port
# of 127.0.0.1, and ends the simulator afterwards.
#   with_phonesim.sh PHONESIM [--phonesim-arg ARG]... COMMAND [ARGS...]
set -euo pipefail
phonesim=$1
shift
args=()
while [ "${1:-}" = --phonesim-arg ]; do args+=("$2"); shift 2; done
work=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
QT_QPA_PLATFORM=offscreen "$phonesim" --tcp 127.0.0.1:0 "${args[@]}" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 200); do
  grep -q '^listening on ' "$work/out" && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/err" >&2; exit 1; }
  sleep 0.05
done
VEXMIRA_TEST_ADB=$(sed -n 's/^listening on //p' "$work/out" | head -n1)
export VEXMIRA_TEST_ADB
"$@"

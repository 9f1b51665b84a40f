#!/usr/bin/env bash
# Runs COMMAND with VEXMIRA_TEST_ADB naming a phone simulator that listens on a free TCP port
# of 127.0.0.1, and ends the simulator afterwards.
#   with_phonesim.sh PHONESIM [--phonesim-arg ARG]... COMMAND [ARGS...]
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/harness.sh"
phonesim=$1
shift
args=()
while [ "${1:-}" = --phonesim-arg ]; do args+=("$2"); shift 2; done
work=$(mktemp -d)
PHONESIM_PID=""
cleanup() { [ -n "$PHONESIM_PID" ] && kill "$PHONESIM_PID" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
start_phonesim "$work/phonesim" "$phonesim" ${args[@]+"${args[@]}"}
export VEXMIRA_TEST_ADB=$PHONESIM_ADDRESS
"$@"

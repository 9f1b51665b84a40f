#!/usr/bin/env bash
# Runs the wireless pairing tests inside a network namespace of their own (its loopback
# only, multicast on), so that their mDNS never reaches the machine's interfaces. Needs root
# for the namespace: exits 77 without it, which ctest reports as skipped.
#   wireless_pairing_test.sh TEST_BINARY [GTEST ARGS...]
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "needs root: skipped"; exit 77; }
command -v ip >/dev/null || { echo "no ip(8): skipped"; exit 77; }
NS=vexmira-wp-$$
WORK=$(mktemp -d)
trap 'ip netns del "$NS" 2>/dev/null; rm -rf "$WORK"' EXIT
ip netns add "$NS"
ip -n "$NS" link set lo up
ip -n "$NS" link set lo multicast on
# A display when there is one (the X server's socket file works across namespaces).
[ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
ip netns exec "$NS" env XDG_RUNTIME_DIR="$WORK" VEXMIRA_STATE_FILE="$WORK/state.json" "$@"

# Sourced by the benches that run Debian's adb beside Vexmira ($OURS) against the simulated
# phone ($SIM), once both are built: a scratch folder $WORK, a private HOME (adb's keys and
# ours in it only), an adb server on a port of its own, and start_phone [SIMULATOR OPTIONS...],
# which starts the simulator on TCP (ending the one before) and sets ADDRESS. All of it ends
# with the bench; a bench with more to end defines cleanup_more.
for tool in "$SIM" "$OURS"; do
  [ -x "$tool" ] || { echo "${0##*/}: $tool is missing; build it first" >&2; exit 1; }
done
command -v adb >/dev/null || { echo "${0##*/}: Debian's adb is missing (scripts/install-deps.sh)" >&2; exit 1; }
WORK=$(mktemp -d)
SIM_PID=""
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
export ADB_VENDOR_KEYS="$WORK/home/.android" ANDROID_ADB_SERVER_PORT="$(free_port)" QT_QPA_PLATFORM=offscreen
unset ADB_SERVER_SOCKET
mkdir -p "$HOME/.android"
cleanup() {
  adb kill-server >/dev/null 2>&1 || true
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
  if declare -F cleanup_more >/dev/null; then cleanup_more; fi
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

. "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/harness.sh"
start_phone() {
  [ -n "$SIM_PID" ] && { kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; }
  start_phonesim "$WORK/phone" "$SIM" "$@" || exit 1
  SIM_PID=$PHONESIM_PID
  ADDRESS=$PHONESIM_ADDRESS
}

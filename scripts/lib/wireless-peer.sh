# Sourced by the tests and benches that run Debian 13's adb 34 beside the simulated phone's
# wireless debugging (SIM: the simulator's path). Makes a network namespace of their own
# (its loopback only, multicast on: mDNS stays off the machine's interfaces), a scratch
# folder WORK, a folder ADB_HOME inside the Debian 13 root (adb's HOME and TMPDIR: its keys,
# its server's log), and ends all of it with the script. Needs root (the caller checks).
#   adb34 ARGS...                 adb 34 in the namespace, inside the Debian 13 root
#   start_wireless_phone OPTS...  the simulator with --wireless in the namespace, its
#                                 standard input on fd 4; sets PLAIN, PAIRING, CODE, TLS, GUID
TRIXIE="$(dirname "${BASH_SOURCE[0]}")/trixie-root.sh"
ROOT=$("$TRIXIE" path)
NS=vexmira-wl-$$
WORK=$(mktemp -d)
ADB_HOME=/tmp/vexmira-wl-$$
SIM_PID=
wireless_cleanup() {
  set +e
  ip netns exec "$NS" "$TRIXIE" run env HOME="$ADB_HOME" TMPDIR="$ADB_HOME" adb kill-server >/dev/null 2>&1
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
  ip netns del "$NS" 2>/dev/null
  rm -rf "$WORK" "$ROOT$ADB_HOME"
}
trap wireless_cleanup EXIT
ip netns add "$NS"
ip -n "$NS" link set lo up
ip -n "$NS" link set lo multicast on
mkdir -p "$ROOT$ADB_HOME"

adb34() { ip netns exec "$NS" timeout 120 "$TRIXIE" run env HOME="$ADB_HOME" TMPDIR="$ADB_HOME" adb "$@"; }

start_wireless_phone() {
  mkfifo "$WORK/sim.out" "$WORK/sim.in"
  ip netns exec "$NS" env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$WORK" "$SIM" --tcp 127.0.0.1:0 --wireless \
    --trusted-keys "$WORK/adb_keys" --events "$WORK/events.jsonl" "$@" \
    <"$WORK/sim.in" >"$WORK/sim.out" 2>"$WORK/sim.err" &
  SIM_PID=$!
  exec 4>"$WORK/sim.in" 3<"$WORK/sim.out"
  PLAIN= PAIRING= CODE= TLS= GUID=
  local line
  while read -r -t 30 line <&3; do
    case $line in
      "listening on "*) PLAIN=${line#listening on } ;;
      "pairing on "*) set -- $line; PAIRING=$3; CODE=$5 ;;
      "tls on "*) TLS=${line#tls on } ;;
      "guid "*) GUID=${line#guid }; break ;;
    esac
  done
  [ -n "$GUID" ] || { echo "the simulator did not start: $(tail -3 "$WORK/sim.err")" >&2; return 1; }
}

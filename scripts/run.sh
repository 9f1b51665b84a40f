#!/usr/bin/env bash
# Installs what is missing, builds, and starts Vexmira. Arguments go to the program.
#   --demo   also starts a simulated phone on a free local port and lists it in the
#            program's panel, in a settings folder of its own (your settings stay untouched).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh >/dev/null

if [ "${1:-}" != "--demo" ]; then
  exec build/bin/vexmira "$@"
fi
shift

DEMO=$(mktemp -d)
PHONE_PID=""
APP_PID=""
cleanup() {
  # A program started with & in a script ignores Ctrl-C: end it here with the phone.
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
  [ -n "$PHONE_PID" ] && kill "$PHONE_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$DEMO"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

coproc PHONE { QT_QPA_PLATFORM=offscreen exec build/bin/vexmira-phonesim --tcp 127.0.0.1:0 \
                 --trusted-keys "$DEMO/phone-adb-keys" --events "$DEMO/phone-events.jsonl"; }
PHONE_PID=$PHONE_PID
read -r -t 30 line <&"${PHONE[0]}" || { echo "run.sh: the simulated phone did not start" >&2; exit 1; }
ADDRESS=${line#listening on }

# The program remembers network devices in its local storage; seed a private copy.
export XDG_CONFIG_HOME="$DEMO/config" XDG_DATA_HOME="$DEMO/data"
mkdir -p "$XDG_CONFIG_HOME/Vexmira" "$XDG_DATA_HOME"
printf '{"vexmira:network-devices":"[\\"%s\\"]"}' "$ADDRESS" > "$XDG_CONFIG_HOME/Vexmira/local-storage.json"
chmod 600 "$XDG_CONFIG_HOME/Vexmira/local-storage.json"

# The simulated phone runs its own mirroring server; builds without the official server file
# push this stand-in to it (an explicit developer option the program logs when used).
printf 'Vexmira demo stand-in for the mirroring server\n' > "$DEMO/server-standin.jar"
export VEXMIRA_DEV_SERVER_FILE="$DEMO/server-standin.jar"

# The panel says that this run's settings go with it.
export VEXMIRA_DEMO=1

echo "Demo phone listening on $ADDRESS; it is listed in the program's panel."
echo "Settings changed in the demo are kept in $DEMO and deleted when it ends."
echo "Type into this terminal to act on the phone: 'clipboard TEXT', 'key HOME', 'rotate'."
build/bin/vexmira "$@" &
APP_PID=$!
# Forward this terminal's lines to the phone while the program runs.
while kill -0 "$APP_PID" 2>/dev/null; do
  if read -r -t 1 command; then
    printf '%s\n' "$command" >&"${PHONE[1]}"
  elif [ $? -le 128 ]; then
    break # no more input (not a timeout): just wait for the program
  fi
done
wait "$APP_PID"

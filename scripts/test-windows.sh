#!/usr/bin/env bash
# Checks the Windows build (dist/windows/Vexmira, from scripts/build-windows.sh) under Wine on
# a private Xvfb, against the phone simulator of the Linux build over TCP:
#   vexmira-adb.exe: devices, info, shell (output and exit status), a push checked by SHA-256
#     in the simulator's event log, a 3-second recording that ffprobe reads;
#   vexmira.exe (when the build has it): the window "Vexmira" at 375x667, the simulated phone
#     listed as a network device and clicked, the mirrored picture in the grabbed window
#     (saved as docs/screenshots/windows-*.png with --screenshots), a global hotkey where Wine
#     delivers one.
# Not part of scripts/test.sh: it needs the Windows SDK, which takes hours to build. The
# recording and the window push the simulator's stand-in server, which only a development
# build takes: VEXMIRA_DEVELOPMENT=ON scripts/build-windows.sh program (it makes no installer).
# Environment: WINE (the Wine launcher), WINDOWS_TEST_DISPLAY (default 72), VEXMIRA_WINE_PREFIX (a Wine prefix kept
# between runs; default ~/.cache/vexmira/wine-test).
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
APP=$ROOT/dist/windows/Vexmira
DISPLAY_NUMBER=${WINDOWS_TEST_DISPLAY:-72}
SCREENSHOTS=0
[ "${1:-}" = --screenshots ] && SCREENSHOTS=1

[ -f "$APP/vexmira-adb.exe" ] || { echo "no Windows build in $APP: run scripts/build-windows.sh" >&2; exit 1; }
# Debian's wine64 package installs the launcher as wine (wine64 on some systems).
WINE=${WINE:-$(command -v wine64 || command -v wine)}
[ -n "$WINE" ] || { echo "Wine is missing: scripts/build-windows.sh --install-deps" >&2; exit 1; }
# The simulator of the Linux build, brought up to date (its event log must match this tree).
SIM=$ROOT/build/bin/vexmira-phonesim
[ -f "$ROOT/build/CMakeCache.txt" ] || "$ROOT/scripts/build.sh" >/dev/null
cmake --build "$ROOT/build" -t vexmira-phonesim >/dev/null || { echo "cannot build the simulator" >&2; exit 1; }

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  wineserver -k 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

export WINEPREFIX=${VEXMIRA_WINE_PREFIX:-$HOME/.cache/vexmira/wine-test}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
export DISPLAY=:$DISPLAY_NUMBER
Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.2; done
"$WINE" wineboot --init >/dev/null 2>&1
# The program's folders in the Wine profile start empty: its key, settings and Downloads.
WIN_LOCAL=$("$WINE" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
LOCAL_DIR=$(winepath -u "$WIN_LOCAL" 2>/dev/null)
rm -rf "$LOCAL_DIR/Vexmira"

PASSED=0
FAILED=0
pass() { PASSED=$((PASSED + 1)); echo "PASS $1"; }
fail() { FAILED=$((FAILED + 1)); echo "FAIL $1${2:+: $2}"; }
win() { echo "Z:$(readlink -f "$1" | tr / '\\')"; }
adb_exe() { "$WINE" "$APP/vexmira-adb.exe" "$@" 2>"$WORK/stderr"; }

"$SIM" --tcp 127.0.0.1:0 --events "$WORK/events.jsonl" --banner-model WinePhone >"$WORK/sim.out" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do grep -q '^listening on' "$WORK/sim.out" && break; sleep 0.1; done
ADDRESS=$(sed -n 's/^listening on //p' "$WORK/sim.out")
[ -n "$ADDRESS" ] || { echo "the simulator did not start"; cat "$WORK/sim.out"; exit 1; }
echo "simulator at $ADDRESS; Wine $("$WINE" --version)"

# devices: no USB phone reaches a program under Wine; the list is empty, not an error.
if out=$(adb_exe devices); then pass "devices (USB: '${out//$'\n'/ }')"; else fail devices "$(cat "$WORK/stderr")"; fi

out=$(adb_exe -t "$ADDRESS" info)
if [ $? -eq 0 ] && grep -q WinePhone <<<"$out"; then pass "info over TCP"; else fail info "$out $(cat "$WORK/stderr")"; fi

# The phone's bytes unchanged: no "\r" added before each "\n" by a text-mode stdout.
adb_exe -t "$ADDRESS" shell echo hello from wine >"$WORK/shell.out"
if printf 'hello from wine\n' | cmp -s - "$WORK/shell.out"; then pass "shell output, byte for byte"
else fail "shell output" "$(od -c "$WORK/shell.out" | head -3)"; fi
adb_exe -t "$ADDRESS" shell exit 7 >/dev/null
status=$?
[ $status -eq 7 ] && pass "shell exit status" || fail "shell exit status" "$status"

head -c 3000000 /dev/urandom >"$WORK/payload.bin"
expected=$(sha256sum "$WORK/payload.bin" | cut -d' ' -f1)
if adb_exe -t "$ADDRESS" push "$(win "$WORK/payload.bin")" /data/local/tmp/payload.bin >/dev/null; then
  got=$(python3 - "$WORK/events.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e.get("path") == "/data/local/tmp/payload.bin" and "sha256" in e:
        print(e["sha256"])
PY
)
  [ "$(tail -n1 <<<"$got")" = "$expected" ] && pass "push, SHA-256 as sent" || fail "push SHA-256" "sent $expected, phone has '$got'"
else
  fail push "$(cat "$WORK/stderr")"
fi

# Recording: any file stands in for the server (the simulator runs its own).
head -c 1000 /dev/urandom >"$WORK/server-stand-in"
if VEXMIRA_DEV_SERVER_FILE=$(win "$WORK/server-stand-in") \
    adb_exe -t "$ADDRESS" record --seconds 3 "$(win "$WORK/recording.mkv")" >/dev/null; then
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$WORK/recording.mkv" 2>&1)
  codec=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$WORK/recording.mkv" 2>&1)
  if [ "$codec" = h264 ] && python3 -c "import sys; sys.exit(0 if 2.0 <= float('$duration') <= 4.5 else 1)" 2>/dev/null; then
    pass "3 s recording (ffprobe: $codec, $duration s)"
  else
    fail recording "ffprobe: codec '$codec', duration '$duration'"
  fi
else
  fail recording "$(cat "$WORK/stderr")"
fi

# The window, when this build has one.
if [ -f "$APP/vexmira.exe" ]; then
  # The simulator listed as a network device, as the panel saves it.
  mkdir -p "$LOCAL_DIR/Vexmira"
  python3 - "$LOCAL_DIR/Vexmira/local-storage.json" "$ADDRESS" <<'PY'
import json, sys
json.dump({"vexmira:network-devices": json.dumps([sys.argv[2]])}, open(sys.argv[1], "w"))
PY
  QT_FORCE_STDERR_LOGGING=1 VEXMIRA_DEV_SERVER_FILE=$(win "$WORK/server-stand-in") "$WINE" "$APP/vexmira.exe" >"$WORK/program.log" 2>&1 &
  PIDS+=($!)
  window=""
  for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --name '^Vexmira$' 2>/dev/null | head -n1)
    [ -n "$window" ] && break
    sleep 0.2
  done
  if [ -z "$window" ]; then
    fail "window Vexmira" "not shown; $(tail -5 "$WORK/program.log")"
  else
    sleep 2
    size=$(xwininfo -id "$window" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
    [ "$size" = 375x667 ] && pass "window Vexmira at 375x667" || fail "window size" "$size"
    import -window "$window" "$WORK/home.png"
    [ $SCREENSHOTS = 1 ] && cp "$WORK/home.png" "$ROOT/docs/screenshots/windows-home.png"
    # The listed phone's row: the panel's blue device entry (the whole-program tests' rule).
    row=$(convert "$WORK/home.png" ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
px = parts[4]
def rgb(x, y):
    i = (y * w + x) * 3
    return px[i], px[i + 1], px[i + 2]
best, at = 0, None
for by in range(48, h - 8, 4):
    for bx in range(0, w - 8, 4):
        n = sum(1 for y in range(by, by + 8) for x in range(bx, bx + 8)
                if (lambda r, g, b: b > 220 and 140 < r < 215 and g < 150)(*rgb(x, y)))
        if n > best:
            best, at = n, (bx + 4, by + 4)
print("%d %d" % at if best >= 48 else "")')
    if [ -z "$row" ]; then
      fail "network device listed" "no device row in the window"
    else
      pass "network device listed"
      read -r rx ry <<<"$row"
      xdotool mousemove --window "$window" "$rx" "$ry" click 1
      # The mirrored picture: the simulator's screen fills the window with many colours.
      mirrored=0
      for _ in $(seq 60); do
        sleep 0.5
        import -window "$window" "$WORK/mirroring.png" 2>/dev/null || continue
        colours=$(convert "$WORK/mirroring.png" -format %k info: 2>/dev/null)
        if [ "${colours:-0}" -gt 2000 ]; then
          mirrored=1
          break
        fi
      done
      if [ $mirrored = 1 ]; then
        pass "mirrored picture in the window ($colours colours)"
        [ $SCREENSHOTS = 1 ] && cp "$WORK/mirroring.png" "$ROOT/docs/screenshots/windows-mirroring.png"
      else
        fail "mirrored picture" "$(tail -5 "$WORK/program.log")"
      fi
    fi
    # A global hotkey: the default Ctrl+Shift+Q quits, if Wine delivers RegisterHotKey's
    # combinations from X (it may not: reported, not failed).
    xdotool key ctrl+shift+q
    gone=0
    for _ in $(seq 50); do
      xdotool search --onlyvisible --name '^Vexmira$' >/dev/null 2>&1 || { gone=1; break; }
      sleep 0.2
    done
    [ $gone = 1 ] && pass "global hotkey Ctrl+Shift+Q delivered by Wine" \
      || echo "SKIP global hotkey: Wine did not deliver Ctrl+Shift+Q to RegisterHotKey"
  fi
else
  echo "SKIP window checks: this build has no vexmira.exe (the SDK had no Qt Quick)"
fi

echo "$PASSED passed, $FAILED failed"
[ $FAILED -eq 0 ]

#!/usr/bin/env bash
# Checks the Windows build (dist/windows, from scripts/build-windows.sh) under Wine on a private
# Xvfb with a tray (trayer), against the phone simulator of the Linux build over TCP, as a
# Windows user meets it:
#   vexmira-adb.exe: devices, info, shell (output and exit status), a push checked by SHA-256
#     in the simulator's event log, a 3-second recording that ffprobe reads; wireless
#     debugging against the simulator's: a wrong pairing code refused, the right one paired,
#     then a shell over TLS with the key it paired;
#   vexmira.exe: the window (375x667, frameless, no taskbar button, on top when pinned); the
#     wireless pairing dialog pairing a phone by its typed address and code; the
#     simulator added as a network device, clicked and mirrored (its frame stamp read back from
#     the window), a tap and typed text in its event log; a screenshot and a 3-s recording in
#     Downloads; a Downloads folder that cannot be written; the tray (close hides, the icon
#     brings the window back, "退出" ends the process); a stored hotkey obeyed and released;
#   the installer: silent install, the installed program starts, silent uninstall leaves
#     nothing behind.
# The program's checks run the development builds of dist/windows/development/ (only they take
# the simulator's stand-in server, VEXMIRA_DEV_SERVER_FILE); the installer's are the shipped
# programs, whose vexmira-adb.exe must ignore that variable.
# Each check prints PASS or FAIL; the last line is "N passed, N failed"; the status is 0 only
# when all passed. With --screenshots the grabs go to docs/screenshots/windows-*.png.
#
# Under Wine the tests choose what a real Windows does not need (the program's defaults stay
# Direct3D 11 and Qt's threaded render loop):
#   QSG_RHI_BACKEND=opengl  Wine 8's HLSL compiler rejects the packoffset() of Qt's Direct3D 11
#                           shaders: the window stays black.
#   QSG_RENDER_LOOP=basic   with the threaded loop a Wine process that drew from a second thread
#                           (OpenGL, or Direct3D 11, which Wine draws with OpenGL) never ends
#                           after main() returns: a bare QQuickView program that destroys its
#                           window, and so its render thread, before returning hangs the same
#                           way. Wine's, not the program's.
# Wine hands the program every variable but PATH, TEMP, HOME, ..., QT_* and VK_*; a QT_*
# variable gets through as WINEQT_* (Wine strips the prefix). QSG_* pass as they are.
#
# Environment: WINE (the launcher), WINDOWS_TEST_DISPLAY (an X display number, or a range
# FIRST-LAST to take the first free one of; default 150-199), VEXMIRA_WINE_PREFIX (the Wine prefix, kept between runs; default
# ~/.cache/vexmira/wine-test).
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DIST=$ROOT/dist/windows
# The checks run the development builds (they push the simulator's stand-in server); the
# installer is the shipped one, made from $DIST/Vexmira.
APP=$DIST/development/Vexmira
RELEASE=$DIST/Vexmira
SCREENSHOTS=0
[ "${1:-}" = --screenshots ] && SCREENSHOTS=1

[ -f "$APP/vexmira-adb.exe" ] || { echo "no Windows build in $APP: run scripts/build-windows.sh program" >&2; exit 1; }
# Debian's wine64 package installs the launcher as wine (wine64 on some systems).
WINE=${WINE:-$(command -v wine64 || command -v wine)}
[ -n "$WINE" ] || { echo "Wine is missing: scripts/build-windows.sh --install-deps" >&2; exit 1; }
# The simulator of the Linux build, brought up to date (its event log must match this tree).
SIM=$ROOT/build/bin/vexmira-phonesim
[ -f "$ROOT/build/CMakeCache.txt" ] || "$ROOT/scripts/build.sh" >/dev/null
out=$(cmake --build "$ROOT/build" -t vexmira-phonesim 2>&1) || { echo "$out" | tail -20; echo "cannot build the simulator" >&2; exit 1; }

WORK=$(mktemp -d)
PIDS=()
export WINEPREFIX=${VEXMIRA_WINE_PREFIX:-$HOME/.cache/vexmira/wine-test}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  # Only this prefix's Wine server (WINEPREFIX is set).
  wineserver -k 2>/dev/null
  [ -n "${NS:-}" ] && ip netns del "$NS" 2>/dev/null
  # Downloads pointed into $WORK: a folder of the prefix's own again.
  [ -n "${DOWNLOADS:-}" ] && rm -f "$DOWNLOADS" && mkdir -p "$DOWNLOADS"
  # What the program logged, kept where a check failed.
  if [ "${FAILED:-0}" -gt 0 ] && [ -f "$WORK/program.log" ]; then
    cp "$WORK/program.log" "${TMPDIR:-/tmp}/vexmira-test-windows-program.log"
    echo "the program's log: ${TMPDIR:-/tmp}/vexmira-test-windows-program.log"
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# Xvfb on the first free display of WINDOWS_TEST_DISPLAY (a number, or FIRST-LAST).
. "$ROOT/scripts/lib/harness.sh"
DISPLAYS=${WINDOWS_TEST_DISPLAY:-150-199}
start_xvfb "${DISPLAYS%-*}" "${DISPLAYS#*-}" \
  || { echo "no free X display${WINDOWS_TEST_DISPLAY:+ in $WINDOWS_TEST_DISPLAY}" >&2; exit 1; }
PIDS+=("$XVFB_PID")
export DISPLAY=$XVFB_DISPLAY
# A tray for the notification icon: 30 pixels high at the screen's bottom right.
trayer --align right --widthtype pixel --width 200 --height 30 >/dev/null 2>&1 &
PIDS+=($!)
"$WINE" wineboot --init >/dev/null 2>&1

# The program's folders in the Wine profile start empty: its key and settings; Downloads is a
# folder of this run.
win() { echo "Z:$(readlink -f "$1" | tr / '\\')"; }
unix_of() { winepath -u "$("$WINE" cmd /c echo "$1" 2>/dev/null | tr -d '\r')" 2>/dev/null; }
LOCAL_DIR=$(unix_of %LOCALAPPDATA%)
DOWNLOADS=$(unix_of %USERPROFILE%)/Downloads
[ -n "$LOCAL_DIR" ] && [ "$DOWNLOADS" != /Downloads ] || { echo "cannot read the Wine profile's folders" >&2; exit 1; }
rm -rf "$LOCAL_DIR/Vexmira" "$DOWNLOADS"
mkdir -p "$WORK/downloads"
ln -s "$WORK/downloads" "$DOWNLOADS"

# The probe that asks Windows (Wine) about windows and hotkeys.
PROBE=$WORK/win-probe.exe
x86_64-w64-mingw32-gcc-posix -municode -O1 -s -o "$PROBE" "$ROOT/scripts/windows/win-probe.c" \
  || { echo "cannot build the probe (mingw-w64: scripts/build-windows.sh --install-deps)" >&2; exit 1; }
# The command the program and the probe run under: empty, or a network namespace's.
IN_NAMESPACE=()
probe() { "${IN_NAMESPACE[@]}" "$WINE" "$PROBE" "$@" 2>/dev/null | tr -d '\r'; }
PIXELS=$ROOT/scripts/windows/window_pixels.py

PASSED=0
FAILED=0
pass() { PASSED=$((PASSED + 1)); echo "PASS $1"; }
fail() { FAILED=$((FAILED + 1)); echo "FAIL $1${2:+: $2}"; }
adb_exe() { "$WINE" "$APP/vexmira-adb.exe" "$@" 2>"$WORK/stderr"; }
# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local n=$1 i
  shift
  for ((i = 0; i < n; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}

"$SIM" --tcp 127.0.0.1:0 --events "$WORK/events.jsonl" --banner-model WinePhone >"$WORK/sim.out" 2>&1 &
PIDS+=($!)
wait_for 100 grep -q '^listening on' "$WORK/sim.out"
ADDRESS=$(sed -n 's/^listening on //p' "$WORK/sim.out")
[ -n "$ADDRESS" ] || { echo "the simulator did not start"; cat "$WORK/sim.out"; exit 1; }
echo "simulator at $ADDRESS; Wine $("$WINE" --version); display $DISPLAY"

# ---- vexmira-adb.exe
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

# The simulator's events of one kind as JSON lines: events EVENT [KEY=VALUE]
events() {
  python3 - "$WORK/events.jsonl" "$@" <<'PY'
import json, sys
want = dict(a.split("=", 1) for a in sys.argv[3:])
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e.get("event") == sys.argv[2] and all(str(e.get(k)) == v for k, v in want.items()):
        print(json.dumps(e, ensure_ascii=False))
PY
}

head -c 3000000 /dev/urandom >"$WORK/payload.bin"
expected=$(sha256sum "$WORK/payload.bin" | cut -d' ' -f1)
if adb_exe -t "$ADDRESS" push "$(win "$WORK/payload.bin")" /data/local/tmp/payload.bin >/dev/null; then
  got=$(events sync path=/data/local/tmp/payload.bin | python3 -c '
import json, sys
print("".join(json.loads(l).get("sha256", "") + "\n" for l in sys.stdin), end="")' | grep . | tail -n1)
  [ "$got" = "$expected" ] && pass "push, SHA-256 as sent" || fail "push SHA-256" "sent $expected, phone has '$got'"
else
  fail push "$(cat "$WORK/stderr")"
fi

# Any file stands in for the server (the simulator runs its own).
head -c 1000 /dev/urandom >"$WORK/server-stand-in"
# ffprobe's duration of a file, and whether it is within 1 s of 3 s.
duration_of() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null; }
about_3s() { python3 -c "import sys; sys.exit(0 if abs(float(sys.argv[1]) - 3) <= 1 else 1)" "$1" 2>/dev/null; }
if VEXMIRA_DEV_SERVER_FILE=$(win "$WORK/server-stand-in") \
    adb_exe -t "$ADDRESS" record --seconds 3 "$(win "$WORK/recording.mkv")" >/dev/null; then
  duration=$(duration_of "$WORK/recording.mkv")
  codec=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$WORK/recording.mkv" 2>&1)
  if [ "$codec" = h264 ] && about_3s "$duration"; then
    pass "3 s recording by vexmira-adb (ffprobe: $codec, $duration s)"
  else
    fail "vexmira-adb recording" "ffprobe: codec '$codec', duration '$duration'"
  fi
else
  fail "vexmira-adb recording" "$(cat "$WORK/stderr")"
fi

# ---- wireless debugging: pairing by code, then ADB over TLS (the simulator's second phone)
"$SIM" --tcp 127.0.0.1:0 --wireless --auth reject --trusted-keys "$WORK/wl-keys" \
  --events "$WORK/wl-events.jsonl" >"$WORK/wl.out" 2>&1 &
PIDS+=($!)
wait_for 100 grep -q '^guid ' "$WORK/wl.out"
read -r _ _ PAIRING _ CODE < <(grep '^pairing on ' "$WORK/wl.out")
TLS=$(sed -n 's/^tls on //p' "$WORK/wl.out")
GUID=$(sed -n 's/^guid //p' "$WORK/wl.out")
wl_event() { grep -q "\"event\":\"$1\"" "$WORK/wl-events.jsonl" 2>/dev/null; }
if [ -z "$GUID" ]; then
  fail "wireless phone" "the simulator did not start: $(tail -3 "$WORK/wl.out")"
else
  wrong=$(printf '%06d' $(( (10#$CODE + 1) % 1000000 )))
  if adb_exe pair "$PAIRING" "$wrong" >/dev/null; then fail "wrong pairing code" "it paired"
  elif wl_event pairing-failed; then pass "a wrong pairing code is refused ($(head -c 60 "$WORK/stderr"))"
  else fail "wrong pairing code" "the phone logged no failed pairing; $(cat "$WORK/stderr")"; fi
  out=$(adb_exe pair "$PAIRING" "$CODE" | tr -d '\r')
  if grep -qF "Successfully paired to $PAIRING [guid=$GUID]" <<<"$out" && wl_event paired; then
    pass "paired by code: $out"
  else
    fail "pairing by code" "'$out' $(cat "$WORK/stderr")"
  fi
  # The phone answers A_STLS; the key just paired is the one its TLS port trusts.
  adb_exe -t "$TLS" shell echo over tls from wine >"$WORK/tls.out"
  if printf 'over tls from wine\n' | cmp -s - "$WORK/tls.out" && wl_event tls-connected; then
    pass "shell over TLS with the paired key ($TLS)"
  else
    fail "shell over TLS" "'$(cat "$WORK/tls.out")' $(cat "$WORK/stderr")"
  fi
fi

# ---- vexmira.exe
[ -f "$APP/vexmira.exe" ] || { fail "vexmira.exe" "not in $APP (the SDK had no Qt Quick)"; echo "$PASSED passed, $FAILED failed"; exit 1; }

PROGRAM=""
# start_program EXE [VAR=VALUE...]: the program under Wine, its log in $WORK/program.log.
start_program() {
  local exe=$1
  shift
  rm -f "$WORK/state.json"
  "${IN_NAMESPACE[@]}" env "$@" QSG_RHI_BACKEND=opengl QSG_RENDER_LOOP=basic WINEQT_FORCE_STDERR_LOGGING=1 \
    WINEQT_MESSAGE_PATTERN='%{type} %{category}: %{message}' \
    VEXMIRA_STATE_FILE="$(win "$WORK")\\state.json" \
    VEXMIRA_DEV_SERVER_FILE="$(win "$WORK/server-stand-in")" \
    "$WINE" "$exe" >>"$WORK/program.log" 2>&1 &
  PROGRAM=$!
  PIDS+=($PROGRAM)
}
# The window as Windows sees it: "visible=1 size=375x667 ..."
window_state() { probe window Vexmira; }
shown() { window_state | grep -q '^visible=1'; }
hidden() { ! shown; }
# The program's X window, for grabs and clicks (X maps it a moment after Windows shows it).
x_window() {
  local i w
  for ((i = 0; i < 100; i++)); do
    w=$(xdotool search --onlyvisible --name '^Vexmira$' 2>/dev/null | head -n1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
click() { [ -n "$XW" ] && xdotool mousemove --window "$XW" "$1" "$2" click "${3:-1}"; }
# import without a window would wait for one to be picked by hand.
grab() { [ -n "$XW" ] && timeout 20 import -window "$XW" "$WORK/$1.png" 2>/dev/null; }
# state MODEL.PROPERTY: a value of the state file, as JSON.
state() {
  python3 - "$WORK/state.json" "$1" <<'PY' 2>/dev/null
import json, sys
model, prop = sys.argv[2].split(".", 1)
print(json.dumps(json.load(open(sys.argv[1]))[model][prop], ensure_ascii=False))
PY
}
# ended SECONDS: whether the program's process ends within SECONDS; its status in $ENDED_STATUS.
ENDED_STATUS=""
ended() {
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    if ! kill -0 "$PROGRAM" 2>/dev/null; then
      wait "$PROGRAM"
      ENDED_STATUS=$?
      return 0
    fi
    sleep 0.1
  done
  return 1
}
# The stored settings the program finds at its start: the simulator as a network device, and
# a global hotkey that quits.
mkdir -p "$LOCAL_DIR/Vexmira"
python3 - "$LOCAL_DIR/Vexmira/local-storage.json" "$ADDRESS" <<'PY'
import json, sys
json.dump({"vexmira:network-devices": json.dumps([sys.argv[2]]),
           "vexmira:hotkeys": json.dumps({"quitApp": "Ctrl+Shift+Q"})}, open(sys.argv[1], "w"))
PY

start_program "$APP/vexmira.exe"
if ! wait_for 600 shown; then
  fail "window shown" "$(grep -E '^(warning|critical|fatal)' "$WORK/program.log" | tail -5)"
  echo "$PASSED passed, $FAILED failed"
  exit 1
fi
XW=$(x_window)
sleep 2
ws=$(window_state)
if grep -q 'size=375x667 frameless=1 toolwindow=1 taskbar=0' <<<"$ws"; then
  pass "window: 375x667, frameless, a tool window without a taskbar button"
else
  fail "window" "$ws"
fi
grab home
[ $SCREENSHOTS = 1 ] && cp "$WORK/home.png" "$ROOT/docs/screenshots/windows-home.png"
# The icons (SVG rendered to PNG at build time) are drawn: the title bar's settings, pin, close.
drawn=$(python3 "$PIXELS" icons "$WORK/home.png")
[ "$drawn" = 3 ] && pass "the title bar's icons are drawn" || fail "title bar icons" "${drawn:-0} of 3 drawn"

# The title bar's pin (right to left: close, pin, settings, background).
click 315 23
if wait_for 30 eval 'window_state | grep -q topmost=1'; then pass "pinned: the window stays on top"
else fail "pin" "$(window_state)"; fi
click 315 23
wait_for 30 eval 'window_state | grep -q topmost=0' || fail "unpin" "$(window_state)"

click 275 23
sleep 1.5
grab settings
[ $SCREENSHOTS = 1 ] && cp "$WORK/settings.png" "$ROOT/docs/screenshots/windows-settings.png"
# Back home: the settings page's arrow, where the settings button was.
click 279 23
sleep 1.5

if wait_for 100 eval 'state panel.devices | grep -q "$ADDRESS"'; then pass "network device listed ($ADDRESS)"
else fail "network device listed" "$(state panel.devices)"; fi

grab listed
row=$(python3 "$PIXELS" row "$WORK/listed.png")
mirrored=""
if [ -z "$row" ]; then
  fail "device row" "no device row in the window"
else
  read -r rx ry <<<"$row"
  click "$rx" "$ry"
  # The simulator's picture: its frame stamp read back from the window, twice, counting up.
  first=""
  for _ in $(seq 60); do
    sleep 0.5
    XW=$(x_window)
    grab mirroring || continue
    n=$(python3 "$PIXELS" stamp "$WORK/mirroring.png")
    [ -z "$n" ] && continue
    if [ -z "$first" ]; then first=$n; elif [ "$n" -gt "$first" ]; then mirrored=$n; break; fi
  done
  if [ -n "$mirrored" ]; then
    pass "mirrored: the phone's frames $first, then $mirrored, read from the window"
    [ $SCREENSHOTS = 1 ] && cp "$WORK/mirroring.png" "$ROOT/docs/screenshots/windows-mirroring.png"
  else
    fail "mirrored picture" "no frame stamp read${first:+ (one frame: $first)}; $(tail -3 "$WORK/program.log")"
  fi
fi

if [ -n "$mirrored" ] && tb=$(python3 "$PIXELS" toolbar "$WORK/mirroring.png") && [ -n "$tb" ]; then
  read -r camx camy recx recy sx sy <<<"$tb"
  # A tap in the picture's middle, then typed text.
  # The picture's middle is the phone's (432, 960); a tap lands within a few pixels of it.
  click "$sx" "$sy"
  if wait_for 50 eval 'events control type=InjectTouch action=1 | python3 -c "
import json, sys
sys.exit(0 if any(abs(e[\"pointerX\"] - 432) < 12 and abs(e[\"pointerY\"] - 960) < 12
                  for e in map(json.loads, sys.stdin)) else 1)"'; then
    pass "a tap in the picture's middle reaches the phone there"
  else
    fail "tap" "$(events control type=InjectTouch | tail -1)"
  fi
  # The tap focused the phone's text field: what is typed ends up in it.
  xdotool type --delay 40 "hello wine"
  if wait_for 50 eval 'events text-field | grep -q "\"text\": \"hello wine\""'; then pass "typed text reaches the phone's text field"
  else fail "typed text" "$(events text-field | tail -1)"; fi

  # A screenshot, then a 3-second recording, into Downloads.
  click "$camx" "$camy"
  if wait_for 50 eval 'ls "$WORK"/downloads/*.png >/dev/null 2>&1'; then
    shot=$(ls "$WORK"/downloads/*.png | head -n1)
    size=$(identify -format %wx%h "$shot" 2>/dev/null)
    [ "$size" = 864x1920 ] || [ "$size" = 1080x2400 ] && pass "screenshot in Downloads ($(basename "$shot"), $size)" \
      || fail "screenshot size" "$size"
  else
    fail "screenshot" "nothing in Downloads"
  fi
  # A recording begins at the phone's key frame before the press (up to ten seconds earlier):
  # its span from the frame the window shows just after the press is the 3 s recorded (the
  # grab's delay stands against the stop's).
  click "$recx" "$recy"
  grab after-record
  sleep 3
  click "$recx" "$recy"
  pressed=$(python3 "$PIXELS" stamp "$WORK/after-record.png")
  recorded=""
  wait_for 50 eval 'recorded=$(ls "$WORK"/downloads/*.webm "$WORK"/downloads/*.mkv 2>/dev/null | head -n1); [ -n "$recorded" ] && [ "$(state recording.isRecording)" = false ]'
  duration=$([ -n "$recorded" ] && duration_of "$recorded")
  span=$([ -n "$recorded" ] && [ -n "$pressed" ] && python3 "$PIXELS" recorded "$recorded" "$pressed")
  if [ -n "$span" ] && about_3s "$span" && python3 -c "import sys; sys.exit(float(sys.argv[1]) < float(sys.argv[2]) - 0.01)" "$duration" "$span"; then
    pass "3 s recording in Downloads ($(basename "$recorded"): ffprobe $duration s, $span s from the press)"
  else
    fail "recording in Downloads" "file '${recorded:-none}', ffprobe '${duration:-}' s, from the press (frame ${pressed:-unread}) '${span:-}' s"
  fi

  # Downloads that cannot be written: the link leads nowhere. The files go to the program's
  # fallback folder, and a notice names the folder that failed and where they went instead.
  rm -f "$DOWNLOADS" && ln -s "$WORK/no-such-folder" "$DOWNLOADS"
  FALLBACK=$LOCAL_DIR/Vexmira/saved
  notice_names_downloads() { state notice.shown | grep -q true && state notice.text | grep -q 'users/[^/]*/Downloads'; }
  click "$camx" "$camy"
  if wait_for 50 eval 'notice_names_downloads && ls "$FALLBACK"/*.png >/dev/null 2>&1'; then
    pass "screenshot into unwritable Downloads: a notice naming it, the file in $(basename "$FALLBACK")/ instead"
  else
    fail "screenshot into unwritable Downloads" "notice: $(state notice.text); fallback: $(ls "$FALLBACK" 2>&1 | head -3)"
  fi
  click "$recx" "$recy"
  if wait_for 50 eval 'notice_names_downloads && state notice.text | grep -q "Vexmira/saved/.*\.webm"'; then
    sleep 1.5
    click "$recx" "$recy"
    wait_for 50 eval '[ "$(state recording.isRecording)" = false ]'
    moved=$(ls "$FALLBACK"/*.webm 2>/dev/null | head -n1)
    duration=$([ -n "$moved" ] && duration_of "$moved")
    if [ -n "$duration" ] && python3 -c "import sys; sys.exit(float(sys.argv[1]) <= 0)" "$duration"; then
      pass "recording into unwritable Downloads: a notice naming it, the file in $(basename "$FALLBACK")/ ($duration s)"
    else
      fail "recording into unwritable Downloads" "no readable file in $FALLBACK ('$moved')"
    fi
  else
    fail "recording into unwritable Downloads" "notice: $(state notice.text)"
  fi
  [ "$(state recording.isRecording)" = true ] && click "$recx" "$recy"
  shown && kill -0 "$PROGRAM" 2>/dev/null && pass "the program still runs after the failed saves" \
    || fail "after the failed saves" "the program is gone"
  rm -f "$DOWNLOADS" && ln -s "$WORK/downloads" "$DOWNLOADS"
else
  fail "device toolbar" "not found in the mirrored window"
fi

# The tray: the close button hides the window, a click on the icon brings it back, its menu's
# "退出" (second item) ends the process.
XW=$(x_window)
click 350 23
if wait_for 50 hidden; then pass "close hides the window"; else fail "close" "$(window_state)"; fi
# The icon: Wine's tray (explorer.exe) docks it in trayer's panel. A left click shows the window
# and opens the menu.
tray_icon=$(for w in $(xdotool search --class trayer 2>/dev/null); do xwininfo -id "$w" -tree 2>/dev/null; done \
  | sed -n -E 's/.*"explorer\.exe".* ([0-9]+)x([0-9]+)\+-?[0-9]+\+-?[0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+)$/\1 \2 \3 \4/p' | head -n1)
if [ -z "$tray_icon" ]; then
  fail "tray icon" "not in the tray"
else
  read -r iw ih ix iy <<<"$tray_icon"
  xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
  if wait_for 50 shown; then pass "the tray icon brings the window back"; else fail "tray icon" "$(window_state)"; fi
  # The menu: the window titled Vexmira that is neither the main window nor a helper.
  menu=""
  wait_for 30 eval 'menu=$(xwininfo -root -children | sed -n -E "s/.*\"Vexmira\": .* ([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+) .*/\1 \2 \3 \4/p" \
    | awk "\$2 > 20 && \$2 < 200" | head -n1); [ -n "$menu" ]'
  if [ -n "$menu" ]; then
    read -r mw mh mx my <<<"$menu"
    # Its second and last item, "退出".
    xdotool mousemove $((mx + mw / 2)) $((my + mh * 3 / 4)) click 1
  fi
  if ended 5 && [ "$ENDED_STATUS" = 0 ]; then pass "\"退出\" ends the process within 5 s, status 0"
  else fail "\"退出\"" "menu '${menu}'; still running after 5 s or status '${ENDED_STATUS}'"; kill "$PROGRAM" 2>/dev/null; fi
fi

# ---- the wireless pairing dialog: "+" → "无线配对", the phone's address and code typed, paired.
# The program and a second wireless phone in a network namespace of their own (its loopback
# only): the dialog looks for phones by mDNS, which must stay off the machine's interfaces.
# The stored settings are put back afterwards (the installed program's check needs them).
item_at() {
  python3 - "$WORK/state.json" "$1" <<'PY' 2>/dev/null
import json, sys
i = json.load(open(sys.argv[1]))["window"]["items"][sys.argv[2]]
print(i["x"] + i["width"] // 2, i["y"] + i["height"] // 2)
PY
}
# click_item NAME: a click in the middle of the named item, once it has stayed put.
click_item() {
  local name=$1 at="" again=""
  wait_for 100 eval 'at=$(item_at "$name") && [ -n "$at" ] && sleep 0.3 && again=$(item_at "$name") && [ "$at" = "$again" ]' \
    || return 1
  xdotool mousemove ${at% *} ${at#* } click 1
}
# type_into NAME TEXT: the named field focused by a click, then the text typed.
type_into() { click_item "$1" && sleep 0.3 && xdotool type --delay 60 "$2"; }
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
  echo "(the pairing dialog: skipped, a network namespace needs root and ip(8))"
else
  NS=vexmira-win-$$
  ip netns add "$NS" && ip -n "$NS" link set lo up && ip -n "$NS" link set lo multicast on
  ip netns exec "$NS" "$SIM" --tcp 127.0.0.1:0 --wireless --mdns --pairing-code 482916 --auth reject \
    --trusted-keys "$WORK/dialog-keys" --events "$WORK/dialog-events.jsonl" >"$WORK/dialog.out" 2>&1 &
  PIDS+=($!)
  wait_for 100 grep -q '^guid ' "$WORK/dialog.out"
  read -r _ _ DIALOG_PAIRING _ _ < <(grep '^pairing on ' "$WORK/dialog.out")
  DIALOG_GUID=$(sed -n 's/^guid //p' "$WORK/dialog.out")
  cp "$LOCAL_DIR/Vexmira/local-storage.json" "$WORK/local-storage.json"
  echo '{}' >"$LOCAL_DIR/Vexmira/local-storage.json"
  # Wine makes its sockets in its server: this prefix's server starts again inside the
  # namespace (the program and the probe run there), and again outside after the check.
  wineserver -k 2>/dev/null; wineserver -w 2>/dev/null
  IN_NAMESPACE=(ip netns exec "$NS")
  start_program "$APP/vexmira.exe"
  dialog_paired() { [ "$(state wirelessPairing.status)" = '"paired"' ] && grep -q '"event":"paired"' "$WORK/dialog-events.jsonl"; }
  if [ -z "$DIALOG_GUID" ]; then
    fail "pairing dialog" "the phone did not start: $(tail -3 "$WORK/dialog.out")"
  elif ! wait_for 600 shown; then
    fail "pairing dialog" "the window did not show"
  elif step=addButton && click_item addButton && step=addWirelessItem && click_item addWirelessItem \
       && step=hostField && type_into hostField "${DIALOG_PAIRING%:*}" \
       && step=portField && type_into portField "${DIALOG_PAIRING##*:}" \
       && step=codeField && type_into codeField 482916 && step=pairButton && click_item pairButton \
       && step="the pairing" && wait_for 200 dialog_paired; then
    pass "the pairing dialog pairs by the typed address and code ($(state wirelessPairing.pairedGuid))"
    # Meanwhile it looked for phones offering pairing: our own mDNS querier, under Wine.
    if wait_for 50 eval 'state wirelessPairing.discovered | grep -q "$DIALOG_GUID"'; then
      pass "the dialog found the phone by mDNS"
    else
      fail "mDNS under Wine" "discovered: $(state wirelessPairing.discovered)"
    fi
    xdotool key Escape
    if wait_for 100 eval 'state panel.devices | grep -q "$DIALOG_GUID"'; then pass "the paired phone is listed by its GUID"
    else fail "paired phone listed" "$(state panel.devices)"; fi
  else
    fail "pairing dialog" "at $step: status $(state wirelessPairing.status) $(state wirelessPairing.errorDetail); $(tail -3 "$WORK/program.log")"
  fi
  kill "$PROGRAM" 2>/dev/null
  wait "$PROGRAM" 2>/dev/null
  wineserver -k 2>/dev/null; wineserver -w 2>/dev/null
  IN_NAMESPACE=()
  cp "$WORK/local-storage.json" "$LOCAL_DIR/Vexmira/local-storage.json"
  ip netns del "$NS" 2>/dev/null
fi

# ---- the installer
SETUP=$(ls "$DIST"/Vexmira-*-setup.exe 2>/dev/null | head -n1)
# The default folder, as a user who only presses "install" gets it.
INSTALLED=$(unix_of '%ProgramW6432%')/Vexmira
rm -rf "$INSTALLED"
if [ -n "$SETUP" ] && "$WINE" "$SETUP" /S >/dev/null 2>&1 && [ -f "$INSTALLED/vexmira.exe" ]; then
  expected=$(cd "$RELEASE" && find . -type f | wc -l)
  got=$(cd "$INSTALLED" && find . -type f ! -name Uninstall.exe | wc -l)
  [ "$got" = "$expected" ] && pass "silent install: $got files" || fail "silent install" "$got files of $expected"
else
  fail "silent install" "${SETUP:-no installer in $DIST}"
fi

# The shipped vexmira-adb.exe pushes no stand-in for the server: the recording fails.
if [ -f "$INSTALLED/vexmira-adb.exe" ]; then
  if VEXMIRA_DEV_SERVER_FILE=$(win "$WORK/server-stand-in") "$WINE" "$INSTALLED/vexmira-adb.exe" \
      -t "$ADDRESS" record --seconds 1 "$(win "$WORK/shipped.mkv")" >/dev/null 2>&1; then
    fail "the installed vexmira-adb.exe" "it took VEXMIRA_DEV_SERVER_FILE"
  else
    pass "the installed vexmira-adb.exe ignores VEXMIRA_DEV_SERVER_FILE"
  fi
fi

# The installed program: starts, obeys the stored hotkey, and lets go of it as it ends.
HOTKEY_APP=$INSTALLED
[ -f "$HOTKEY_APP/vexmira.exe" ] || HOTKEY_APP=$APP
: >"$WORK/program.log"
start_program "$HOTKEY_APP/vexmira.exe"
if wait_for 600 shown; then
  [ "$HOTKEY_APP" = "$INSTALLED" ] && pass "the installed program starts"
  if wait_for 100 eval 'probe hotkey-free | grep -q free=0'; then
    # Wine sees keys only where X delivers them to one of its windows (a real Windows takes
    # the hotkey anywhere): the pointer rests on the window, which X's default focus follows.
    XW=$(x_window)
    xdotool mousemove --window "$XW" 180 300
    sleep 0.5
    xdotool key ctrl+shift+q
    if ended 5 && [ "$ENDED_STATUS" = 0 ]; then
      warnings=$(grep -E '^(warning|critical) vexmira\.(host\.hotkeys|ui\.hotkeys)' "$WORK/program.log" \
        | grep -v 'Failed to unregister all shortcuts')
      if [ "$(probe hotkey-free)" = free=1 ] && [ -z "$warnings" ]; then
        pass "stored hotkey Ctrl+Shift+Q quits; released, no warnings"
      else
        fail "hotkey release" "$(probe hotkey-free); ${warnings}"
      fi
    else
      fail "stored hotkey" "Ctrl+Shift+Q did not end the program (status '${ENDED_STATUS}')"
      kill "$PROGRAM" 2>/dev/null
    fi
  else
    fail "stored hotkey" "Ctrl+Shift+Q not registered; $(grep hotkeys "$WORK/program.log" | tail -2)"
  fi
else
  fail "the installed program starts" "$(tail -3 "$WORK/program.log")"
fi

if [ -f "$INSTALLED/Uninstall.exe" ]; then
  # As from the Start menu: the uninstaller copies itself away, runs from there and ends on
  # its own; the folder and the Start-menu entries must go.
  MENU=$(unix_of %ProgramData%)/Microsoft/Windows/Start\ Menu/Programs/Vexmira
  "$WINE" "$INSTALLED/Uninstall.exe" /S >/dev/null 2>&1
  wait_for 300 eval '[ ! -e "$INSTALLED" ] && [ ! -e "$MENU" ]'
  left=$(find "$INSTALLED" "$MENU" -mindepth 1 2>/dev/null | head -5)
  [ ! -e "$INSTALLED" ] && [ ! -e "$MENU" ] && pass "silent uninstall leaves no file behind" \
    || fail "silent uninstall" "left: ${left:-the folders $INSTALLED $MENU}"
fi

echo "$PASSED passed, $FAILED failed"
[ $FAILED -eq 0 ]

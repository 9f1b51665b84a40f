#!/usr/bin/env bash
# Start-up time of Vexmira: from exec to the first frame of its window reaching the X server,
# median of several runs on a private Xvfb with a tray host. The peer, run side by side in
# the same session, is Qt's own qmltestrunner showing an empty Qt Quick view until its
# first frame: the ratio says what the program adds on top of Qt Quick's own start-up.
# Beside the wall time it prints the CPU time both had used when their line came (all their
# threads, in the kernel's 10 ms ticks), which a loaded machine disturbs far less, and the
# load average.
# A third runner, timed in the same rounds, shows the program's first page as a still picture
# in bare Qt Quick (bench/startup_page.qml: the same texts, fonts, icons, logo, shapes and
# shadows, nothing behind them). Its ratios split the program's start-up into what drawing
# that page costs any program on this machine and what the program adds on top.
#
# Usage: bench/startup.sh [runs] [build dir]      (defaults: 7, build)
# The program prints its first-frame line only when VEXMIRA_BENCH=1 is set (a developer aid).
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-7}
BUILD=${2:-build}
BIN="$BUILD/bin/vexmira"
PEER=/usr/lib/qt6/bin/qmltestrunner
[ -x "$BIN" ] || { echo "startup.sh: $BIN not built (scripts/build.sh)" >&2; exit 1; }

WORK=$(mktemp -d)
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$WORK"; }
trap cleanup EXIT

. scripts/lib/harness.sh
start_xvfb 200 260
PIDS+=("$XVFB_PID")
export DISPLAY=$XVFB_DISPLAY
trayer --align right --widthtype pixel --width 200 --height 30 >/dev/null 2>&1 &
PIDS+=($!)
export QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" \
       XDG_RUNTIME_DIR="$WORK" HOME="$WORK"
unset DBUS_SESSION_BUS_ADDRESS

cat > "$WORK/tst_firstframe.qml" <<'QML'
import QtQuick
import QtTest
Item {
    id: root
    width: 375; height: 667
    property bool seen: false
    Connections {
        target: root.Window.window
        function onFrameSwapped() { if (!root.seen) { root.seen = true; console.log("peer-first-frame") } }
    }
    TestCase { name: "FirstFrame"; when: root.seen; function test_seen() { verify(root.seen) } }
}
QML

sed -e "s|@QML_DIR@|file://$PWD/src/ui/qml|" -e "s|@THEME_DIR@|file://$PWD/src/ui/theme|" -e "s|@ICON_DIR@|$PWD/src/ui/icons|" \
    -e "s|@LOGO@|$PWD/src/ui/assets/app-logo.png|" bench/startup_page.qml > "$WORK/tst_page.qml"

# CPU milliseconds process $1 has used so far, all its threads (ended ones too), or "-" when
# it is already gone.
cpu_ms() {
  local stat=()
  { read -r -a stat < /proc/"$1"/stat; } 2>/dev/null || true
  if [ "${#stat[@]}" -gt 14 ]; then
    echo $(( (stat[13] + stat[14]) * 1000 / $(getconf CLK_TCK) ))
  else
    echo -
  fi
}

# "WALL CPU": milliseconds from exec to the first output line containing $1 and the CPU
# milliseconds the command had used by then; the command is killed then.
time_to_marker() {
  local marker=$1; shift
  local start end cpu
  local fd pid line
  start=$(date +%s%N)
  # A process substitution, not a coprocess: bash drops a coprocess's descriptors as soon as
  # it ends, so a command that ended early left nothing to read from (set -u stopped the
  # bench with "RUN[0]: unbound variable"). This descriptor stays open until closed here,
  # and a command that ends without the marker simply reaches the end of its output.
  exec {fd}< <(exec "$@" 2>&1)
  pid=$!
  while IFS= read -r line <&"$fd"; do
    if [[ "$line" == *"$marker"* ]]; then
      end=$(date +%s%N)
      cpu=$(cpu_ms "$pid")
      break
    fi
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exec {fd}<&-
  [ -n "${end:-}" ] || { echo "no '$marker' from $1" >&2; return 1; }
  echo "$(( (end - start) / 1000000 )) $cpu"
}

# The median of the numbers among the lines read (a "-" is no figure).
median() { grep -E '^[0-9]+$' | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

ours=(); peer=(); page=(); ours_cpu=(); peer_cpu=(); page_cpu=()
for _ in $(seq "$RUNS"); do
  # Alternate, so load on the machine hits both alike.
  read -r wall cpu < <(VEXMIRA_BENCH=1 time_to_marker vexmira-first-frame "$BIN")
  ours+=("$wall"); ours_cpu+=("$cpu")
  read -r wall cpu < <(time_to_marker peer-first-frame "$PEER" -input "$WORK/tst_firstframe.qml")
  peer+=("$wall"); peer_cpu+=("$cpu")
  read -r wall cpu < <(time_to_marker page-first-frame "$PEER" -input "$WORK/tst_page.qml")
  page+=("$wall"); page_cpu+=("$cpu")
done
m_ours=$(printf '%s\n' "${ours[@]}" | median)
m_peer=$(printf '%s\n' "${peer[@]}" | median)
c_ours=$(printf '%s\n' "${ours_cpu[@]}" | median)
c_peer=$(printf '%s\n' "${peer_cpu[@]}" | median)
m_page=$(printf '%s\n' "${page[@]}" | median)
c_page=$(printf '%s\n' "${page_cpu[@]}" | median)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "CPU time by the first frame: vexmira median ${c_ours} ms (${ours_cpu[*]}), peer ${c_peer} ms (${peer_cpu[*]})"
awk -v a="$c_ours" -v b="$c_peer" 'BEGIN { if (b > 0) printf "CPU ratio vexmira / peer: %.2f\n", a / b }'
echo "vexmira exec -> first frame: median ${m_ours} ms over $RUNS runs (${ours[*]})"
echo "peer (empty Qt Quick window): median ${m_peer} ms (${peer[*]})"
echo "the first page in bare Qt Quick: median ${m_page} ms (${page[*]}), CPU ${c_page} ms (${page_cpu[*]})"
awk -v a="$m_page" -v b="$m_peer" 'BEGIN { printf "ratio bare page / peer (drawing the page, any program): %.2f\n", a / b }'
awk -v a="$m_ours" -v b="$m_page" 'BEGIN { printf "ratio vexmira / bare page (what the program adds): %.2f\n", a / b }'
awk -v a="$m_ours" -v b="$m_peer" 'BEGIN { printf "ratio vexmira / peer: %.2f\n", a / b }'

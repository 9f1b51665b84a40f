#!/usr/bin/env bash
# The installed program: `cmake --install` into a temporary prefix, the desktop entry, the
# AppStream metadata and the manual pages checked with Debian's own tools, the program started
# from the prefix; then the .deb made by CPack from the same build (nothing is rebuilt),
# checked by lintian and, when running as root, installed, started and removed with dpkg.
# Given a development build (the tests'), it checks that it cannot be installed and builds
# its own without development in BUILD_DIR/package.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
xvfb_pid=""
failures=0
installed=0
cleanup() {
  # A run that ends between dpkg -i and dpkg -r leaves nothing installed behind.
  [ $installed -eq 1 ] && dpkg -r vexmira >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# A private X server, as the whole-program tests use.
. "$(dirname "$0")/../../../scripts/lib/harness.sh"
start_display() {
  start_xvfb $((400 + $$ % 200)) 700 -noreset || exit 1
  xvfb_pid=$XVFB_PID
  export DISPLAY=$XVFB_DISPLAY
}

# Starts PROGRAM with a fresh home and waits until its 375 x 667 window shows the interface
# (its QML and images found: a grab of many colours, where a window without them is blank);
# then ends it.
shows_window() {
  local program=$1 home="$work/home-$RANDOM" shown=1
  mkdir -p "$home"
  chmod 700 "$home"
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home" \
    QT_QPA_PLATFORM=xcb "$program" >"$home/console" 2>&1 &
  local pid=$!
  for _ in $(seq 600); do
    for id in $(xdotool search --onlyvisible --name '^Vexmira$' 2>/dev/null); do
      if xdotool getwindowgeometry --shell "$id" | grep -qx 'WIDTH=375' \
         && xdotool getwindowgeometry --shell "$id" | grep -qx 'HEIGHT=667' \
         && import -window "$id" "$home/window.png" 2>/dev/null \
         && [ "$(identify -format '%k' "$home/window.png")" -gt 200 ]; then
        shown=0; break 2
      fi
    done
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ $shown -eq 0 ] || sed 's/^/  console: /' "$home/console" >&2
  return $shown
}

start_display

# -- a development build (the tests') is never installed; the package comes from a build
# configured like the tests' build without development and tests, kept in BUILD_DIR/package
# between runs (ccache makes its first build mostly cache hits)
if grep -q '^VEXMIRA_DEVELOPMENT:BOOL=ON' "$build/CMakeCache.txt"; then
  if cmake --install "$build" --prefix "$work/refused" >"$work/refused.log" 2>&1; then
    fail "a development build was installed"
  else
    grep -q 'configured for development' "$work/refused.log" || fail "no reason given: $(tail -3 "$work/refused.log")"
    pass "a development build is not installed"
  fi
  source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
  server_file=$(sed -n 's/^VEXMIRA_SERVER_FILE:FILEPATH=//p' "$build/CMakeCache.txt")
  build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
  package_build="$build/package"
  export CCACHE_BASEDIR="$source_dir" CCACHE_NOHASHDIR=1
  cmake -S "$source_dir" -B "$package_build" -G Ninja -Wno-dev -DVEXMIRA_DEVELOPMENT=OFF -DVEXMIRA_TESTS=OFF \
    -DVEXMIRA_SERVER_FILE="$server_file" -DCMAKE_BUILD_TYPE="${build_type:-RelWithDebInfo}" >"$work/configure.log" 2>&1 \
    || { cat "$work/configure.log" >&2; fail "configure the package build"; exit 1; }
  cmake --build "$package_build" -j "${BUILD_JOBS:-2}" >"$work/build.log" 2>&1 \
    || { tail -30 "$work/build.log" >&2; fail "build the package build"; exit 1; }
  build=$package_build
fi

# -- cmake --install into a temporary prefix
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
app=org.vexmira.Vexmira
expected=(
  bin/vexmira bin/vexmira-adb bin/vexmira-adb-capture
  share/applications/$app.desktop share/metainfo/$app.metainfo.xml
  share/icons/hicolor/scalable/apps/$app.svg
  share/man/man1/vexmira.1.gz share/man/man1/vexmira-adb.1.gz
  share/doc/vexmira/copyright share/doc/vexmira/changelog.gz
)
for size in 16 24 32 48 64 128 256 512; do expected+=(share/icons/hicolor/${size}x$size/apps/$app.png); done
# The sound module, in the library folder the build chose.
sound_module=$(cd "$prefix" && find . -path '*/vexmira/libvexmira-sound.so' | sed 's|^\./||')
[ -n "$sound_module" ] || fail "not installed: the sound module"
expected+=($sound_module)
for f in "${expected[@]}"; do [ -e "$prefix/$f" ] || fail "not installed: $f"; done
unexpected=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
[ -z "$unexpected" ] || fail "installed beyond the program's files: $unexpected"
pass "installed files"

for size in 16 24 32 48 64 128 256 512; do
  file "$prefix/share/icons/hicolor/${size}x$size/apps/$app.png" | grep -q "PNG image data, $size x $size" \
    || fail "the ${size}px icon is not $size x $size"
done

out=$(desktop-file-validate "$prefix/share/applications/$app.desktop" 2>&1) || fail "desktop-file-validate: $out"
grep -q '^Name\[zh_CN\]=' "$prefix/share/applications/$app.desktop" || fail "no Chinese name"
[ -z "$out" ] || echo "$out"
pass "desktop entry"

out=$(appstreamcli validate --no-net "$prefix/share/metainfo/$app.metainfo.xml" 2>&1) \
  || fail "appstreamcli validate: $out"
echo "$out" | grep -q '^E:' && fail "AppStream errors: $out"
pass "AppStream metadata"

for page in vexmira vexmira-adb; do
  text=$(MANWIDTH=80 man --warnings -l -P cat "$prefix/share/man/man1/$page.1.gz" 2>"$work/man-warnings") \
    || fail "man -l $page"
  [ -s "$work/man-warnings" ] && fail "man $page warns: $(cat "$work/man-warnings")"
  echo "$text" | grep -q "^NAME" || fail "man $page has no NAME section"
done
pass "manual pages"

"$prefix/bin/vexmira" --version | grep -qx "Vexmira [0-9.]*" || fail "--version from the prefix"
shows_window "$prefix/bin/vexmira" || fail "the installed program shows no window"
pass "the program from the prefix"

# The installed tool pushes no stand-in server: VEXMIRA_DEV_SERVER_FILE is ignored (and said
# so), and with no server to be had the recording fails. The phone is the tests' simulator.
simulator="$1/bin/vexmira-phonesim"
if [ -x "$simulator" ]; then
  home="$work/home-standin"
  mkdir -p "$home"
  echo "stand-in" >"$work/stand-in"
  XDG_RUNTIME_DIR="$home" start_phonesim "$work/simulator" "$simulator" --trusted-keys "$home/keys" || exit 1
  simulator_pid=$PHONESIM_PID address=$PHONESIM_ADDRESS
  if HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
       XDG_RUNTIME_DIR="$home" VEXMIRA_DEV_SERVER_FILE="$work/stand-in" VEXMIRA_SERVER_URL="http://127.0.0.1:1/" \
       "$prefix/bin/vexmira-adb" -t "$address" record --seconds 1 "$work/standin.mkv" >"$work/standin.log" 2>&1; then
    fail "the installed vexmira-adb pushed the stand-in server"
  elif ! grep -q 'VEXMIRA_DEV_SERVER_FILE ignored' "$work/standin.log"; then
    fail "no word of the ignored stand-in: $(tail -3 "$work/standin.log")"
  else
    pass "the installed program ignores VEXMIRA_DEV_SERVER_FILE"
  fi
  kill "$simulator_pid" 2>/dev/null || true
  wait "$simulator_pid" 2>/dev/null || true
fi

# -- the .deb, from the same build
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1) \
  || { cat "$work/cpack.log" >&2; fail "cpack"; exit 1; }
deb=$(ls "$work"/deb/vexmira_*.deb)
fields=$(dpkg-deb -f "$deb")
echo "$fields" | grep -q '^Recommends:.*android-sdk-platform-tools-common' || fail "no Recommends of the udev rules"
echo "$fields" | grep -q '^Depends:.*libqt6core6' || fail "no library dependencies from shlibdeps: $fields"
echo "$fields" | grep -q '^Depends:.*libavcodec' || fail "no dependency on FFmpeg, which the program loads on its first decode: $fields"
dpkg-deb -c "$deb" | grep -Ei 'test|phonesim|bench' && fail "the package holds test files"
pass "the .deb's fields and contents"

lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || true
grep -v '^E:' "$work/lintian.log" || true
if grep -q '^E:' "$work/lintian.log"; then fail "lintian errors: $(grep '^E:' "$work/lintian.log")"; else pass "lintian"; fi

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: dpkg -i and -r are left out"
  exit $((failures > 0))
fi
if dpkg-query -W -f='${Status}' vexmira 2>/dev/null | grep -q 'install ok installed'; then
  fail "vexmira is already installed on this machine: not touching it (dpkg -r vexmira first)"
  exit 1
fi
# dpkg takes one lock; another installation may hold it for a while.
dpkg_retry() {
  for _ in $(seq 120); do
    dpkg "$@" >"$work/dpkg.log" 2>&1 && return 0
    grep -q 'lock' "$work/dpkg.log" || { cat "$work/dpkg.log" >&2; return 1; }
    sleep 1
  done
  cat "$work/dpkg.log" >&2; return 1
}
files=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\.||' | grep -v '/$')
if dpkg_retry -i "$deb"; then
  installed=1
  [ -x /usr/bin/vexmira ] || fail "dpkg -i gave no /usr/bin/vexmira"
  shows_window /usr/bin/vexmira || fail "/usr/bin/vexmira shows no window"
  dpkg_retry -r vexmira && installed=0 || fail "dpkg -r"
  for f in $files; do [ -e "$f" ] && fail "left after dpkg -r: $f"; done
  dpkg-query -W -f='${Status}' vexmira 2>/dev/null | grep -q 'install ok installed' && fail "still installed"
  pass "dpkg -i, start, dpkg -r"
else
  fail "dpkg -i"
fi
exit $((failures > 0))

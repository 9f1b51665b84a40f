#!/usr/bin/env bash
# Cross-builds Vexmira for Windows x86-64 with mingw-w64 on Debian 12.
#
#   scripts/build-windows.sh --install-deps                      (installs, then stops)
#   scripts/build-windows.sh [sdk | program | all]               (default: all)
#
# sdk      builds the SDK (Qt 6.4.2, FFmpeg, libusb, OpenSSL, SQLite, QCoro) from Debian's own
#          source packages into a cache outside the tree; a stage that finished is skipped, a
#          stage that was cut off carries on where it stopped. With no SDK cached yet and a
#          prebuilt one at ../shared/windows-sdk/ beside the checkout, that one is unpacked
#          first: its stages whose recipe is this script's are kept, the others built again.
# program  builds vexmira.exe and vexmira-adb.exe against the SDK into dist/windows/ with their
#          DLLs, QML modules and plugins (stripped), then a zip and an NSIS installer; and
#          dist/windows/development/Vexmira/, the same with development builds of the two
#          programs (they take VEXMIRA_DEV_SERVER_FILE) for scripts/test-windows.sh.
# all      both; the program step is tried even when an SDK stage failed, and the script
#          still exits non-zero.
#
# Environment: VEXMIRA_WINDOWS_SDK (the SDK folder), BUILD_JOBS (default 2),
# WINDOWS_BUILD_DIR (the program's build folder, default build-windows),
# VEXMIRA_WINDOWS_PREBUILT (the prebuilt SDK archive, default
# ../shared/windows-sdk/vexmira-windows-sdk-v$SDK_VERSION.tar.xz beside the checkout),
# VEXMIRA_WINDOWS_KEEP_STAGES (stages that must come from the SDK as it is: where one's recipe
# changed the script fails, saying so, instead of rebuilding it; CI sets "qtbase qtdeclarative").
# Each stage's build time and installed size are appended to $SDK/stages.tsv. The SDK takes
# hours on two cores; in the background, beside other work:
#   nice -n 15 scripts/build-windows.sh sdk >~/.cache/vexmira/windows-sdk-v1/build.log 2>&1 &
set -euo pipefail

# Raise this whenever a stage's sources or options change: a new version builds a new SDK.
SDK_VERSION=1
SELF=$(readlink -f "$0")
ROOT=$(cd "$(dirname "$SELF")/.." && pwd)
SDK=${VEXMIRA_WINDOWS_SDK:-$HOME/.cache/vexmira/windows-sdk-v$SDK_VERSION}
PREFIX=$SDK/prefix
SRC=$SDK/src
BLD=$SDK/build
STAMPS=$SDK/stamps
JOBS=${BUILD_JOBS:-2}
TRIPLE=x86_64-w64-mingw32
HOST_QT_CMAKE=/usr/lib/x86_64-linux-gnu/cmake

# Stages in build order: the small libraries and qtbase first, Qt Multimedia last.
# No Qt SVG: the archive serves no source of it for Qt 6.4.2, so the program carries its icons
# as PNG rendered at build time by the build machine's Qt SVG (cmake/VexmiraIcons.cmake).
SDK_STAGES="toolchain libusb sqlite ffmpeg openssl qtbase qcoro qtshadertools
            qtdeclarative qt5compat qtmultimedia"
PREBUILT=${VEXMIRA_WINDOWS_PREBUILT:-$ROOT/../shared/windows-sdk/vexmira-windows-sdk-v$SDK_VERSION.tar.xz}
KEEP_STAGES=${VEXMIRA_WINDOWS_KEEP_STAGES:-}

# Debian packages the Windows build needs on the build machine (not needed by the Linux build).
WINDOWS_BUILD_PACKAGES="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64 mingw-w64-tools dpkg-dev nasm tcl ninja-build cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-shadertools-dev qt6-5compat-dev qcoro-qt6-dev nsis zip
  wine64 xvfb xdotool x11-utils imagemagick ffmpeg"

install_deps() {
  local missing=()
  for p in $WINDOWS_BUILD_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

log() { printf '[build-windows %s] %s\n' "$(date -u +%H:%M:%S)" "$*"; }

# apt configured for Debian's source packages only, private to the SDK folder: the machine's own
# apt sources stay as they are.
apt_private() {
  local dir=$SDK/apt
  mkdir -p "$dir/sources.list.d" "$dir/lists/partial" "$dir/cache/archives/partial"
  cat >"$dir/sources.list" <<'EOF'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
EOF
  cat >"$dir/apt.conf" <<EOF
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/sources.list.d";
Dir::State::Lists "$dir/lists";
Dir::Cache "$dir/cache";
APT::Sandbox::User "root";
EOF
  APT_CONFIG=$dir/apt.conf apt-get "$@"
}
apt_private_cache() { APT_CONFIG=$SDK/apt/apt.conf apt-cache "$@"; }

# Debian source package -> folder name under $SRC
SOURCES="qt6-base:qtbase qt6-declarative:qtdeclarative qt6-svg:qtsvg qt6-5compat:qt5compat
         qt6-shadertools:qtshadertools qt6-multimedia:qtmultimedia ffmpeg:ffmpeg
         libusb-1.0:libusb openssl:openssl sqlite3:sqlite qcoro:qcoro"

# Fetches one Debian source package into $SRC/NAME (a link to the unpacked tree). Tries the
# versions the archive lists, newest first, until one downloads whole.
fetch_source() {
  local name=$1 entry pkg="" dir version
  [ -e "$SRC/$name" ] && return 0
  for entry in $SOURCES; do [ "${entry#*:}" = "$name" ] && pkg=${entry%%:*}; done
  [ -n "$pkg" ] || { echo "no source package for $name" >&2; return 1; }
  [ -f "$SDK/apt/updated" ] || { apt_private update -qq && touch "$SDK/apt/updated"; }
  for version in $(apt_private_cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -rV | uniq); do
    rm -rf "$SRC/debian/$pkg" && mkdir -p "$SRC/debian/$pkg"
    if (cd "$SRC/debian/$pkg" && apt_private source -qq "$pkg=$version" >/dev/null); then
      dir=$(find "$SRC/debian/$pkg" -mindepth 1 -maxdepth 1 -type d | head -n1)
      [ -n "$dir" ] && { ln -s "$dir" "$SRC/$name"; return 0; }
    fi
    log "$pkg $version: the archive did not give its source"
  done
  echo "could not fetch Debian's source of $pkg" >&2
  return 1
}

stage_sources() {
  mkdir -p "$SRC"
  rm -f "$SDK/apt/updated"
  local entry missing=0
  for entry in $SOURCES; do fetch_source "${entry#*:}" || missing=1; done
  return $missing
}

stage_toolchain() {
  mkdir -p "$SDK"
  cat >"$SDK/mingw-toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER $TRIPLE-gcc-posix)
set(CMAKE_CXX_COMPILER $TRIPLE-g++-posix)
set(CMAKE_RC_COMPILER $TRIPLE-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$TRIPLE $PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
  # pkg-config that sees only the SDK's own .pc files
  mkdir -p "$PREFIX/bin"
  cat >"$SDK/pkg-config" <<EOF
#!/bin/sh
export PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig"
unset PKG_CONFIG_PATH
exec pkg-config "\$@"
EOF
  chmod +x "$SDK/pkg-config"
}

# The C runtime pieces every stage shares.
cross_env() {
  export CC=$TRIPLE-gcc-posix CXX=$TRIPLE-g++-posix AR=$TRIPLE-ar RANLIB=$TRIPLE-ranlib
  export RC=$TRIPLE-windres WINDRES=$TRIPLE-windres STRIP=$TRIPLE-strip
  export PKG_CONFIG=$SDK/pkg-config
}

# Runs a stage's configure step (the command, in the stage's fresh build folder) once; its
# stamp in that folder makes a rerun go straight on with the build.
# The stamp holds the command: a stage whose configure command changed starts again from a
# fresh folder (an empty stamp, from before the command was kept, counts as the same).
configure_once() {
  local dir=$1
  shift
  local stamp=$dir/.vexmira-configured
  if [ -f "$stamp" ] && { [ ! -s "$stamp" ] || [ "$(cat "$stamp")" = "$*" ]; }; then
    return 0
  fi
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && "$@")
  printf '%s' "$*" >"$stamp"
}

stage_libusb() {
  fetch_source libusb
  local b=$BLD/libusb
  cross_env
  configure_once "$b" "$SRC/libusb/configure" --host=$TRIPLE --prefix="$PREFIX" \
    --enable-shared --disable-static --disable-examples-build --disable-tests-build
  make -C "$b" -j"$JOBS"
  make -C "$b" install
}

# SQLite: the amalgamation made from Debian's source tree, built as one DLL.
stage_sqlite() {
  fetch_source sqlite
  local b=$BLD/sqlite
  configure_once "$b" sh -c "'$SRC/sqlite/configure' --disable-tcl >/dev/null && make sqlite3.c sqlite3.h"
  cross_env
  mkdir -p "$PREFIX/bin" "$PREFIX/lib/pkgconfig" "$PREFIX/include"
  $CC -O2 -shared -DSQLITE_API='__declspec(dllexport)' -DSQLITE_THREADSAFE=1 \
    -DSQLITE_ENABLE_FTS5 -o "$PREFIX/bin/libsqlite3-0.dll" "$b/sqlite3.c" \
    -Wl,--out-implib,"$PREFIX/lib/libsqlite3.dll.a"
  cp "$b/sqlite3.h" "$SRC/sqlite/src/sqlite3ext.h" "$PREFIX/include/" 2>/dev/null \
    || cp "$b/sqlite3.h" "$PREFIX/include/"
  cat >"$PREFIX/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: SQLite
Description: SQL database engine
Version: $(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' "$b/sqlite3.h")
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
EOF
}

stage_openssl() {
  fetch_source openssl
  local b=$BLD/openssl
  configure_once "$b" "$SRC/openssl/Configure" mingw64 shared no-tests no-legacy no-engine \
    --prefix="$PREFIX" --libdir=lib CC=$TRIPLE-gcc-posix AR=$TRIPLE-ar \
    RANLIB=$TRIPLE-ranlib RC=$TRIPLE-windres
  make -C "$b" -j"$JOBS" build_libs
  make -C "$b" install_dev
}

# FFmpeg with only what the program uses: the H.264 and Opus decoders and parsers, swscale.
stage_ffmpeg() {
  fetch_source ffmpeg
  local b=$BLD/ffmpeg
  configure_once "$b" "$SRC/ffmpeg/configure" --prefix="$PREFIX" --enable-cross-compile \
    --target-os=mingw32 --arch=x86_64 --cross-prefix=$TRIPLE- --cc=$TRIPLE-gcc-posix \
    --cxx=$TRIPLE-g++-posix --pkg-config="$SDK/pkg-config" --enable-shared --disable-static \
    --disable-everything --disable-autodetect --disable-programs --disable-doc \
    --disable-network --disable-avdevice --disable-avformat --disable-avfilter \
    --disable-swresample --disable-postproc --enable-w32threads \
    --enable-decoder=h264,opus --enable-parser=h264,opus --enable-swscale
  make -C "$b" -j"$JOBS"
  make -C "$b" install
}

# Qt's base without the modules and plugins the program does not load (SQL, printing, XML,
# concurrency, tests, Direct2D, JPEG); network TLS through Windows' own Schannel.
stage_qtbase() {
  local b=$BLD/qtbase
  fetch_source qtbase
  # Debian's repack of qtbase leaves out the Wintab headers; ours declare the same interface.
  mkdir -p "$SRC/qtbase/src/3rdparty/wintab"
  local header
  for header in wintab.h pktdef.h; do
    # Copied only when changed, so a resumed build does not recompile what includes them.
    cmp -s "$ROOT/scripts/windows/wintab/$header" "$SRC/qtbase/src/3rdparty/wintab/$header" \
      || cp "$ROOT/scripts/windows/wintab/$header" "$SRC/qtbase/src/3rdparty/wintab/"
  done
  # Qt 6.4 compiles its DirectWrite font database only with Direct2D on, while the Windows
  # plugin refers to it whenever DirectWrite 3 is there (an undefined reference when linking
  # qwindows.dll with Direct2D off): the plugin's condition follows Qt's own. The default GDI
  # font database is the one used either way.
  sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
    "$SRC/qtbase/src/plugins/platforms/windows/qwindowsintegration.cpp"
  configure_once "$b" "$SRC/qtbase/configure" -prefix "$PREFIX" -xplatform win32-g++ \
    -qt-host-path /usr -release -no-sql-sqlite -nomake examples -nomake tests \
    -no-dbus -no-openssl -schannel -no-feature-sql -no-feature-printsupport \
    -no-feature-concurrent -no-feature-testlib -no-feature-xml -no-feature-direct2d \
    -no-libjpeg \
    -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$SDK/mingw-toolchain.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=$HOST_QT_CMAKE
  cmake --build "$b" -j "$JOBS"
  cmake --install "$b"
}

# A Qt module or a CMake library built against the SDK's Qt.
cmake_stage() {
  local name=$1 src=$SRC/$1
  shift
  local b=$BLD/$name
  [ -e "$src" ] || fetch_source "$name"
  configure_once "$b" cmake -S "$src" -B "$b" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$PREFIX/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF "$@"
  cmake --build "$b" -j "$JOBS"
  cmake --install "$b"
}

# QCoro from Debian's source; where the archive does not hand it out, the same release's headers
# (Debian's qcoro-qt6-dev) with our build of the few compiled pieces the program uses.
stage_qcoro() {
  if fetch_source qcoro; then
    cmake_stage qcoro -DUSE_QT_VERSION=6 -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=OFF \
      -DQCORO_BUILD_EXAMPLES=OFF -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QTWEBSOCKETS=OFF \
      -DQCORO_WITH_QTQUICK=OFF -DQCORO_WITH_QML=OFF -DQCORO_ENABLE_ASAN=OFF
  else
    log "qcoro: building from qcoro-qt6-dev's headers instead"
    rm -rf "$SRC/qcoro-compat" && mkdir -p "$SRC" && ln -s "$ROOT/scripts/windows/qcoro-compat" "$SRC/qcoro-compat"
    cmake_stage qcoro-compat
  fi
}

# The stages only Qt Quick needs wait for qtdeclarative (built, or its source at hand): without
# it they would take hours for nothing. They fail (and are tried again on the next run) until
# its source can be fetched.
quick_available() {
  [ -f "$STAMPS/qtdeclarative" ] && return 0
  fetch_source qtdeclarative && return 0
  log "skipped: Qt Quick's source (qtdeclarative) is not available, so nothing needs this stage"
  return 1
}

stage_qtshadertools() { quick_available && cmake_stage qtshadertools; }

# Qt Quick with only the Material and Basic styles; no particles, debugging or designer parts.
stage_qtdeclarative() {
  cmake_stage qtdeclarative \
    -DFEATURE_qml_debug=OFF -DFEATURE_qml_profiler=OFF -DFEATURE_qml_preview=OFF \
    -DFEATURE_quick_particles=OFF -DFEATURE_quick_designer=OFF \
    -DFEATURE_quickcontrols2_fusion=OFF -DFEATURE_quickcontrols2_imagine=OFF \
    -DFEATURE_quickcontrols2_universal=OFF -DFEATURE_quickcontrols2_windows=OFF \
    -DFEATURE_quickcontrols2_macos=OFF -DFEATURE_quickcontrols2_ios=OFF \
    -DFEATURE_qml_xmllistmodel=OFF -DFEATURE_quick_sprite=OFF
}

# Qt 5 Compat for its graphical effects, the only part the program uses. Its SAX classes include
# Qt XML's headers whatever the configuration, and qtbase is built without XML: they are left
# out of the source (the folder goes, so no installed header names Qt XML either).
stage_qt5compat() {
  quick_available && fetch_source qt5compat || return 1
  sed -i '/sax\/qxml\.cpp/d' "$SRC/qt5compat/src/core5/CMakeLists.txt"
  rm -rf "$SRC/qt5compat/src/core5/sax"
  cmake_stage qt5compat
}

# Qt Multimedia for QAudioSink and QMediaDevices (the library's own Windows audio code).
stage_qtmultimedia() {
  quick_available && fetch_source qtmultimedia || return 1
  local src=$SRC/qtmultimedia mingw=/usr/$TRIPLE aliases=$BLD/qtmultimedia-aliases header lib
  # Its Windows sources include some headers by their Windows SDK spellings (Mferror.h, ...);
  # mingw's are lower case. A folder of aliases, each including the lower-case header.
  rm -rf "$aliases" && mkdir -p "$aliases"
  for header in $(grep -rhoE '#\s*include\s*<[A-Za-z0-9_]*[A-Z][A-Za-z0-9_]*\.h>' "$src/src/multimedia" \
                  | sed 's/.*<\(.*\)>/\1/' | sort -u); do
    [ -f "$mingw/include/${header,,}" ] && printf '#include <%s>\n' "${header,,}" >"$aliases/$header"
  done
  # Its Media Foundation lookup asks for Mf, Mfplat, ... by Windows spellings too.
  local libs=()
  for lib in mf mfuuid mfplat mfcore propsys; do libs+=("-DWMF_${lib^^}_LIBRARY=$mingw/lib/lib$lib.a"); done
  # The Windows media plugin (playback, camera, recording) is left out: the program does not
  # use it, it includes "QUrl.h" and it needs Qt Concurrent, which qtbase leaves out.
  sed -i 's/^\(\s*\)add_subdirectory(windows)$/\1# left out for Vexmira: add_subdirectory(windows)/' \
    "$src/src/plugins/multimedia/CMakeLists.txt"
  cmake_stage qtmultimedia -DFEATURE_spatialaudio=OFF \
    -DFEATURE_spatialaudio_quick3d=OFF -DFEATURE_ffmpeg=OFF \
    -DCMAKE_CXX_FLAGS="-isystem $aliases" "${libs[@]}"
}

# A stage's recipe as this script has it: the text of its function. A stamp holds the recipe it
# was built with, so a stage whose recipe changes is built again (over what it built before).
recipe_of() { declare -f "stage_$1" | sha256sum | cut -d' ' -f1; }

# Runs one stage unless its stamp says it is done with this recipe; records its time and
# installed size.
run_stage() {
  local stage=$1
  if [ -f "$STAMPS/$stage" ] && [ "$(cat "$STAMPS/$stage")" = "$(recipe_of "$stage")" ]; then
    log "$stage: done before"
    return 0
  fi
  if [[ " $KEEP_STAGES " == *" $stage "* ]]; then
    log "$stage: its recipe is not the one the SDK in $SDK was built with, and it is not" \
      "rebuilt here (VEXMIRA_WINDOWS_KEEP_STAGES): the prebuilt SDK must be rebuilt with this script"
    return 1
  fi
  mkdir -p "$STAMPS" "$PREFIX"
  log "$stage: building"
  local t0 s0 s1 t1
  t0=$(date +%s)
  s0=$(du -sb "$PREFIX" | cut -f1)
  "stage_$stage"
  t1=$(date +%s)
  s1=$(du -sb "$PREFIX" | cut -f1)
  printf '%s\t%s s\t%s bytes\t%s\n' "$stage" $((t1 - t0)) $((s1 - s0)) "$(date -u +%FT%TZ)" \
    >>"$SDK/stages.tsv"
  recipe_of "$stage" >"$STAMPS/$stage"
  log "$stage: done in $((t1 - t0)) s, $((s1 - s0)) bytes installed"
}

# With no SDK cached yet, the prebuilt one (when there is one) is unpacked. Its files name the
# folder it was built in, so it is used only there.
unpack_prebuilt() {
  [ -d "$STAMPS" ] && return 0
  [ -f "$PREBUILT" ] || return 0
  if [ "$SDK" != "$HOME/.cache/vexmira/windows-sdk-v$SDK_VERSION" ] || [ "$(id -u)" -ne 0 ]; then
    log "not using the prebuilt SDK $PREBUILT: it was built as root in /root/.cache/vexmira/windows-sdk-v$SDK_VERSION"
    return 0
  fi
  log "unpacking the prebuilt SDK $PREBUILT"
  mkdir -p "$SDK"
  tar -C "$SDK" -xJf "$PREBUILT"
}

# Runs every stage; a stage that fails is reported and the others still run, so one missing
# source does not hold up the rest of the SDK.
build_sdk() {
  local stage failed=""
  unpack_prebuilt
  for stage in $SDK_STAGES; do
    # Each stage runs as its own process, so it reads this script as it is at that moment.
    "$SELF" --stage "$stage" || { failed="$failed $stage"; log "$stage: FAILED"; }
  done
  if [ -n "$failed" ]; then
    log "SDK incomplete; failed:$failed"
    return 1
  fi
  log "SDK complete in $SDK"
}

main() {
  local what=all
  while [ $# -gt 0 ]; do
    case $1 in
      --install-deps) install_deps; return ;;
      --stage) run_stage "$2"; return ;;
      sdk|program|all) what=$1 ;;
      -h|--help) sed -n '2,25p' "$SELF"; return ;;
      *) echo "unknown argument: $1" >&2; return 2 ;;
    esac
    shift
  done
  case $what in
    sdk) build_sdk ;;
    program) build_program ;;
    # The program is built from whatever the SDK has (vexmira-adb alone without Qt Quick), also
    # when a stage failed; the failure still ends the script non-zero.
    all)
      local status=0
      build_sdk || status=1
      # Its own process: within `||` bash would not stop at the program step's first failure.
      "$SELF" program || status=1
      return $status
      ;;
  esac
}

DIST=$ROOT/dist/windows
APP=$DIST/Vexmira
DEV_APP=$DIST/development/Vexmira
PROGRAM_BUILD=${WINDOWS_BUILD_DIR:-$ROOT/build-windows}
MINGW_RUNTIME_DIRS="/usr/lib/gcc/$TRIPLE/12-posix /usr/$TRIPLE/lib"

# The DLLs a PE file imports, by name.
imports_of() { $TRIPLE-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }

# Copies into the app folder every DLL the files import, from the SDK or the mingw runtime,
# following the imports of what it copies. DLLs found in neither belong to Windows itself.
copy_dependencies() {
  local queue=("$@") file dll found dir
  while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    for dll in $(imports_of "$file"); do
      [ -e "$APP/$dll" ] && continue
      found=""
      for dir in "$PREFIX/bin" $MINGW_RUNTIME_DIRS; do
        [ -f "$dir/$dll" ] && { found=$dir/$dll; break; }
      done
      [ -n "$found" ] || continue
      cp "$found" "$APP/$dll"
      queue+=("$APP/$dll")
    done
  done
}

# The windeployqt step: Qt's plugins the program loads, the QML modules its files import
# (as qmlimportscanner finds them), qt.conf, and every DLL all of these need.
deploy() {
  local gui=$1 exe
  rm -rf "$APP" && mkdir -p "$APP"
  for exe in vexmira vexmira-adb vexmira-adb-capture; do
    [ -f "$PROGRAM_BUILD/bin/$exe.exe" ] && cp "$PROGRAM_BUILD/bin/$exe.exe" "$APP/"
  done
  local plugins="platforms/qwindows.dll tls/qschannelbackend.dll tls/qcertonlybackend.dll
                 imageformats/qico.dll imageformats/qgif.dll networkinformation/qnetworklistmanager.dll"
  [ "$gui" = ON ] && plugins="$plugins styles/qwindowsvistastyle.dll"
  local p
  for p in $plugins; do
    [ -f "$PREFIX/plugins/$p" ] || continue
    mkdir -p "$APP/plugins/$(dirname "$p")"
    cp "$PREFIX/plugins/$p" "$APP/plugins/$p"
  done
  if [ "$gui" = ON ]; then
    /usr/lib/qt6/libexec/qmlimportscanner -rootPath "$ROOT/src" -importPath "$PREFIX/qml" \
      >"$DIST/qml-imports.json"
    python3 - "$DIST/qml-imports.json" "$PREFIX/qml" "$APP/qml" <<'PY'
import json, os, shutil, sys
imports, root, out = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3]
for entry in imports:
    path = entry.get("path")
    if entry.get("type") != "module" or not path or not path.startswith(root):
        continue
    target = os.path.join(out, os.path.relpath(path, root))
    if os.path.isdir(target):
        continue
    os.makedirs(target, exist_ok=True)
    # the module's own files only; its sub-modules are listed on their own
    for name in os.listdir(path):
        src = os.path.join(path, name)
        if os.path.isfile(src) and not name.endswith((".a", ".prl")):
            shutil.copy2(src, target)
PY
  fi
  printf '[Paths]\nPrefix=.\nPlugins=plugins\nQmlImports=qml\n' >"$APP/qt.conf"
  local files
  mapfile -t files < <(find "$APP" -name '*.exe' -o -name '*.dll')
  copy_dependencies "${files[@]}"
  # Every program and library laid out is stripped: their symbols are half the folder's size.
  find "$APP" \( -name '*.exe' -o -name '*.dll' \) -exec $TRIPLE-strip --strip-unneeded {} +
}

# The zip, and the NSIS installer with a Start-menu entry and an uninstaller.
package() {
  local version=$1
  local zipfile=$DIST/Vexmira-$version-windows-x86_64.zip
  local setup=$DIST/Vexmira-$version-windows-x86_64-setup.exe
  rm -f "$zipfile" "$setup"
  (cd "$DIST" && zip -qr "$zipfile" Vexmira)
  # The uninstaller removes exactly these files, then the folders if empty.
  local list=$DIST/uninstall-list.nsh
  (cd "$APP" && find . -type f | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|') >"$list"
  (cd "$APP" && find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|') >>"$list"
  local icon=()
  [ -f "$PROGRAM_BUILD/src/host/vexmira.ico" ] && icon=(-DICON="$PROGRAM_BUILD/src/host/vexmira.ico")
  makensis -V2 -DVERSION="$version" -DSOURCE_DIR="$APP" -DOUT_FILE="$setup" \
    -DUNINSTALL_LIST="$list" "${icon[@]}" "$ROOT/scripts/windows/vexmira.nsi"
  log "zip: $(du -h "$zipfile" | cut -f1)  installer: $(du -h "$setup" | cut -f1)  folder: $(du -sh "$APP" | cut -f1)"
}

# vexmira.exe and vexmira-adb.exe against the SDK. Without Qt Quick in the SDK only
# vexmira-adb is built (the window is all Qt Quick).
build_program() {
  unpack_prebuilt
  [ -f "$STAMPS/qtbase" ] && [ -f "$STAMPS/qcoro" ] && [ -f "$STAMPS/openssl" ] \
    && [ -f "$STAMPS/ffmpeg" ] && [ -f "$STAMPS/libusb" ] && [ -f "$STAMPS/sqlite" ] \
    || { echo "the SDK in $SDK lacks what the program needs: run $0 sdk" >&2; return 1; }
  local gui=OFF
  [ -f "$STAMPS/qtdeclarative" ] && [ -f "$STAMPS/qtshadertools" ] && [ -f "$STAMPS/qt5compat" ] && gui=ON
  [ $gui = ON ] || log "the SDK has no Qt Quick: building vexmira-adb only"
  local t0
  t0=$(date +%s)
  export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
  # The icon renderer runs on the build machine, with its Qt and Qt SVG image plugin.
  local renderer=$PROGRAM_BUILD/host-tools/render-icon
  mkdir -p "$(dirname "$renderer")"
  if [ ! -x "$renderer" ] || [ "$ROOT/scripts/windows/render-icon.cpp" -nt "$renderer" ]; then
    # shellcheck disable=SC2046 # pkg-config's flags are words
    g++ -std=c++17 -O1 -fPIC -o "$renderer" "$ROOT/scripts/windows/render-icon.cpp" \
      $(pkg-config --cflags --libs Qt6Gui)
  fi
  configure_program() {
    cmake -S "$ROOT" -B "$PROGRAM_BUILD" -G Ninja -Wno-dev \
      -DVEXMIRA_ICON_RENDERER="$renderer" \
      -DCMAKE_TOOLCHAIN_FILE="$PREFIX/lib/cmake/Qt6/qt.toolchain.cmake" \
      -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_BUILD_TYPE=Release \
      -DPKG_CONFIG_EXECUTABLE="$SDK/pkg-config" -DOPENSSL_ROOT_DIR="$PREFIX" \
      -DVEXMIRA_TESTS=OFF -DVEXMIRA_GUI=$gui -DVEXMIRA_DEVELOPMENT="$1" >/dev/null
  }
  # The program as shipped: laid out, zipped, and the installer.
  configure_program OFF
  cmake --build "$PROGRAM_BUILD" -j "$JOBS"
  log "program built in $(( $(date +%s) - t0 )) s"
  deploy $gui
  package "$(sed -n 's/^project(Vexmira VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
  # The same folder with development builds of the programs, for scripts/test-windows.sh: they
  # push the simulator's stand-in server (VEXMIRA_DEV_SERVER_FILE), so they are never shipped.
  # Only the server file's resolver differs, so the second build is one file and the links.
  t0=$(date +%s)
  configure_program ON
  cmake --build "$PROGRAM_BUILD" -j "$JOBS"
  rm -rf "$DEV_APP" && mkdir -p "$(dirname "$DEV_APP")" && cp -a "$APP" "$DEV_APP"
  local exe
  for exe in vexmira vexmira-adb vexmira-adb-capture; do
    [ -f "$PROGRAM_BUILD/bin/$exe.exe" ] || continue
    $TRIPLE-strip --strip-unneeded -o "$DEV_APP/$exe.exe" "$PROGRAM_BUILD/bin/$exe.exe"
  done
  log "development build in $DEV_APP in $(( $(date +%s) - t0 )) s"
}

# One line: bash has read the exit before main runs, so editing this file meanwhile is safe.
main "$@"; exit $?

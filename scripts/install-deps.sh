#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Vexmira needs.
# Idempotent: when everything is present it prints nothing and exits at once.
set -euo pipefail

# scripts/install-deps.sh --server-file [PATH]
# Fetches the official scrcpy-server v2.6.1 where the network allows it and checks it. The
# default place is the program's own cache, where it finds the file at run time; or build with
# scripts/build.sh -DVEXMIRA_SERVER_FILE=PATH to carry it (the build checks it again).
if [ "${1:-}" = "--server-file" ]; then
  out="${2:-${XDG_CACHE_HOME:-$HOME/.cache}/Vexmira/scrcpy-server-v2.6.1}"
  mkdir -p "$(dirname "$out")"
  curl -fL -o "$out.part" https://github.com/Genymobile/scrcpy/releases/download/v2.6.1/scrcpy-server-v2.6.1
  echo "ca7ab50b2e25a0e5af7599c30383e365983fa5b808e65ce2e1c1bba5bfe8dc3b  $out.part" | sha256sum -c --quiet - \
    || { rm -f "$out.part"; echo "install-deps: the downloaded server file is not the official v2.6.1" >&2; exit 1; }
  mv "$out.part" "$out"
  echo "Server file ready. Build with: scripts/build.sh -DVEXMIRA_SERVER_FILE=$out"
  exit 0
fi

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ccache
  # the second compiler: clang on libstdc++, its sanitizer runtimes and libFuzzer
  clang-16 libclang-rt-16-dev libfuzzer-16-dev llvm-16
  # Qt 6 and coroutines
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-5compat-dev qt6-qpa-plugins qcoro-qt6-dev libgl-dev libegl-dev
  # the video surface: its shaders (qsb, at build time) and the texture upload of the planes
  qt6-shadertools-dev qt6-base-private-dev
  # QML runtime modules (each is its own package)
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-dialogs
  qml6-module-qtquick-shapes qml6-module-qt5compat-graphicaleffects
  # device access, crypto, storage, media, X11
  libusb-1.0-0-dev libssl-dev libsqlite3-dev
  # wireless debugging: SPAKE2 of pairing (libsodium's Ed25519 group operations)
  libsodium-dev
  # the wireless pairing dialog's QR code
  libqrencode-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libx264-dev
  libxcb1-dev libxcb-keysyms1-dev libxcb-xkb-dev
  # fonts for the Chinese interface
  fonts-noto-cjk
  # SVG icons in the interface (the image-format plugin)
  libqt6svg6
  # the phone's sound: Qt Multimedia's QAudioSink (its PulseAudio output is built in)
  qt6-multimedia-dev
  # tests
  libgtest-dev libgmock-dev xvfb xauth xdotool x11-utils trayer
  # a window manager, for the resize it offers to the window's grips
  openbox
  ffmpeg mkvtoolnix umockdev gir1.2-umockdev-1.0 python3-gi adb imagemagick
  # the phone's clipboard on the X clipboard, and typing through the desktop's input method
  xclip dbus-daemon fcitx5 fcitx5-chinese-addons fcitx5-frontend-qt6 ibus ibus-libpinyin
  # the sound tests: a private PulseAudio server with a null sink, parec, and sox to measure
  pulseaudio pulseaudio-utils sox
  # bench/sound_path.sh under load (LOAD=N busy loops)
  stress-ng
  # the installed program and its .deb (cpack's dpkg-shlibdeps, lintian, man -l)
  desktop-file-utils appstream lintian man-db dpkg-dev file
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "install-deps: installing ${#missing[@]} packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

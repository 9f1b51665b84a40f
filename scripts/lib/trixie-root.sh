#!/usr/bin/env bash
# A Debian 13 root folder holding Debian's real adbd and adb 34 (and python3), the black-box
# ADB peers of the tests. Built with debootstrap on first use (about half a minute) and kept.
#   trixie-root.sh path         builds the folder if needed and prints its path
#   trixie-root.sh run CMD...   runs CMD inside it, with /proc, /dev and /dev/pts mounted in a
#                               private mount namespace (the mounts end with CMD; the network is
#                               the host's, so a daemon inside listens on the host's loopback)
# Needs root (debootstrap, chroot, mounts); exits 77 without it, which ctest reports as skipped.
# VEXMIRA_TRIXIE_ROOT overrides the folder (default ~/.cache/vexmira/trixie-root-v1).
set -euo pipefail
ROOT_DIR=${VEXMIRA_TRIXIE_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/vexmira/trixie-root-v1}
PACKAGES=adbd,adb,python3-minimal
MIRROR=${VEXMIRA_DEBIAN_MIRROR:-http://deb.debian.org/debian}

[ "$(id -u)" -eq 0 ] || { echo "trixie-root: needs root" >&2; exit 77; }

ensure_root() {
  [ -f "$ROOT_DIR/.complete" ] && return 0
  mkdir -p "$(dirname "$ROOT_DIR")"
  # One builder at a time; the others wait and then find it complete. The lock is held in a
  # subshell only, so that a command run inside the root afterwards does not keep it.
  (
    flock 9
    [ -f "$ROOT_DIR/.complete" ] && exit 0
    command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap >&2
    rm -rf "$ROOT_DIR"
    debootstrap --variant=minbase --include="$PACKAGES" trixie "$ROOT_DIR" "$MIRROR" >"$ROOT_DIR.log" 2>&1 \
      || { tail -20 "$ROOT_DIR.log" >&2; echo "trixie-root: debootstrap failed (log: $ROOT_DIR.log)" >&2; exit 1; }
    touch "$ROOT_DIR/.complete"
  ) 9>"$ROOT_DIR.lock"
}

case "${1:-}" in
  path) ensure_root; echo "$ROOT_DIR" ;;
  run)
    shift
    ensure_root
    exec unshare --mount --propagation private -- /bin/sh -c '
      dir=$1; shift
      mount -t proc proc "$dir/proc" && mount --rbind /dev "$dir/dev" &&
        mount -t devpts -o newinstance,ptmxmode=0666 devpts "$dir/dev/pts" &&
        mount --bind "$dir/dev/pts/ptmx" "$dir/dev/ptmx" || exit 1
      exec chroot "$dir" "$@"' sh "$ROOT_DIR" "$@" ;;
  *) echo "usage: trixie-root.sh path | run CMD..." >&2; exit 2 ;;
esac

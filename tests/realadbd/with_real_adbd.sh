#!/usr/bin/env bash
# Runs COMMAND beside Debian's real adbd 34, in the Debian 13 root of
# scripts/lib/trixie-root.sh, seen through an overlay of this run's own: whatever the run
# writes there (the pushed files, the stand-in below) stays out of the shared root.
#   with_real_adbd.sh COMMAND [ARGS...]
# Inside the root, app_process is this folder's stand-in for the mirroring server and
# /srv/clip.h264 a clip it sends. COMMAND gets:
#   VEXMIRA_TEST_ADB       127.0.0.1:PORT, where adbd listens (a free port)
#   VEXMIRA_TEST_ADB_DIR   a folder on the "phone" to push to
#   VEXMIRA_TEST_ADB_PYTHON  python3, which the "phone" has
#   VEXMIRA_REALADBD_ROOT  the root as this run sees it (the stand-in's events are in
#                          tmp/standin-events.jsonl below it)
#   VEXMIRA_REALADBD_CTL   a command: "stop" kills adbd (and the stand-ins it started), "start"
#                          starts it again on the same port
# Needs root (chroot, mounts); exits 77 (ctest: skipped) without it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the tests against the real adbd need root (a chroot with its own mounts)"
  exit 77
fi
if [ -z "${VEXMIRA_REALADBD_LOWER:-}" ]; then
  VEXMIRA_REALADBD_LOWER=$("$repo/scripts/lib/trixie-root.sh" path)
  export VEXMIRA_REALADBD_LOWER
  # The overlay's mount lives and ends with a mount namespace of this run's own.
  exec unshare --mount --propagation private -- "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vexmira-realadbd.XXXXXX")
mkdir -p "$work/upper/usr/local/bin" "$work/upper/srv" "$work/ovl" "$work/root"
mount -t overlay overlay -o "lowerdir=$VEXMIRA_REALADBD_LOWER,upperdir=$work/upper,workdir=$work/ovl" "$work/root"
root=$work/root
install -m 0755 "$here/app_process" "$root/usr/local/bin/app_process"
mkdir -p "$root/data/local/tmp"
ffmpeg -loglevel error -f lavfi -i testsrc=size=432x960:rate=30 -frames:v 60 -c:v libx264 \
  -profile:v baseline -g 30 -bf 0 -pix_fmt yuv420p -f h264 "$root/srv/clip.h264"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# The control script: adbd's pid in a file; the stand-ins are the processes whose root is
# this run's root (all started by this run's adbd).
cat >"$work/ctl" <<CTL
#!/usr/bin/env bash
set -u
stop() {
  [ -f "$work/adbd.pid" ] && kill -9 "\$(cat "$work/adbd.pid")" 2>/dev/null
  rm -f "$work/adbd.pid"
  for p in /proc/[0-9]*; do
    [ "\$(readlink "\$p/root" 2>/dev/null)" = "$root" ] && kill -9 "\${p#/proc/}" 2>/dev/null
  done
  return 0
}
start() {
  VEXMIRA_TRIXIE_ROOT="$root" "$repo/scripts/lib/trixie-root.sh" run env -i ADBD_PORT=$port \
    PATH=/usr/local/bin:/usr/bin:/bin HOME=/root /usr/sbin/adbd >>"$work/adbd.log" 2>&1 &
  echo \$! >"$work/adbd.pid"
  for _ in \$(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && return 0
    sleep 0.05
  done
  echo "adbd did not listen on $port" >&2
  cat "$work/adbd.log" >&2
  return 1
}
"\$1"
CTL
chmod +x "$work/ctl"
cleanup() {
  "$work/ctl" stop
  umount "$root" 2>/dev/null || umount -l "$root" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$work/ctl" start
echo "real adbd: Debian's $(chroot "$root" dpkg-query -W -f '${Package} ${Version}' adbd) on 127.0.0.1:$port"
export VEXMIRA_TEST_ADB=127.0.0.1:$port VEXMIRA_TEST_ADB_DIR=/data/local/tmp VEXMIRA_TEST_ADB_PYTHON=python3
export VEXMIRA_REALADBD_ROOT=$root VEXMIRA_REALADBD_CTL=$work/ctl
set +e
"$@"

#!/usr/bin/python3
"""Runs a command with an emulated Android phone attached by USB.

    run-with-phone.py --daemon 127.0.0.1:PORT [options] -- COMMAND [ARGS...]

The phone's ADB interface carries its packets to and from the ADB daemon at --daemon (for
example `vexmira-phonesim --tcp 127.0.0.1:PORT`). COMMAND runs under umockdev's preload
library, so libusb in it finds the phone at /dev/bus/usb/001/002 and nothing else. The exit
status is COMMAND's; 77 means umockdev is unusable here (tests treat it as skipped).

Uses the system Python (/usr/bin/python3) for GObject introspection.
"""

import argparse
import os
import signal
import subprocess
import sys

PRELOAD = 'libumockdev-preload.so.0'
SKIP = 77


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--daemon', required=True, metavar='HOST:PORT',
                        help='the ADB daemon the phone forwards to')
    parser.add_argument('--serial', default='EMU0001',
                        help="the phone's USB serial-number string ('' for none)")
    parser.add_argument('--name', default='Vexmira Phone', help="the phone's USB product string")
    parser.add_argument('--vendor', default='18d1', help='vendor id, hex')
    parser.add_argument('--product', default='4ee7', help='product id, hex')
    parser.add_argument('--packet-size', type=int, default=512,
                        help="bulk endpoints' maximum packet size")
    parser.add_argument('--unplug-after', type=float, metavar='SECONDS',
                        help='pull the cable this long after the command starts')
    parser.add_argument('--replug', action='store_true',
                        help='after each unplug, plug the phone in again (at the next address) '
                             'as soon as its daemon answers again')
    parser.add_argument('--verbose', action='store_true')
    parser.add_argument('command', nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.command and args.command[0] == '--':
        args.command = args.command[1:]
    if not args.command:
        parser.error('no command given')
    return args


def ensure_preloaded():
    """umockdev's testbed must run under its own preload library; re-execute under it."""
    if PRELOAD in os.environ.get('LD_PRELOAD', ''):
        return
    env = dict(os.environ)
    env['LD_PRELOAD'] = (PRELOAD + ' ' + env.get('LD_PRELOAD', '')).strip()
    try:
        os.execve(sys.executable, [sys.executable] + sys.argv, env)
    except OSError as e:
        print(f'usb-bridge: cannot start under umockdev: {e}', file=sys.stderr)
        sys.exit(SKIP)


def main():
    args = parse_args()
    ensure_preloaded()
    try:
        import gi
        gi.require_version('UMockdev', '1.0')
        from gi.repository import GLib, UMockdev
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import emulated_phone
    except (ImportError, ValueError) as e:
        print(f'usb-bridge: umockdev is not usable here: {e}', file=sys.stderr)
        return SKIP

    testbed = UMockdev.Testbed.new()
    identity = emulated_phone.PhoneIdentity(
        vendor=int(args.vendor, 16), product=int(args.product, 16), serial=args.serial,
        name=args.name, packet_size=args.packet_size)
    phone = emulated_phone.EmulatedPhone(testbed, identity, args.daemon, verbose=args.verbose)
    try:
        phone.plug()
    except (OSError, RuntimeError) as e:
        print(f'usb-bridge: cannot attach the phone: {e}', file=sys.stderr)
        return 1

    env = dict(os.environ)
    env['UMOCKDEV_DIR'] = testbed.get_root_dir()
    # Debian's adb talks to USB devices itself only in its libusb mode.
    env.setdefault('ADB_LIBUSB', '1')
    child = subprocess.Popen(args.command, env=env)

    loop = GLib.MainLoop()
    status = {}

    def child_exited(pid, code):
        status['code'] = os.waitstatus_to_exitcode(code)
        loop.quit()

    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, child_exited)
    if args.unplug_after is not None:
        GLib.timeout_add(int(args.unplug_after * 1000), lambda: phone.unplug() or False)
    attached = {'phone': phone}

    def replug():
        gone = attached['phone']
        if not gone.gone:
            return True
        # Addresses 2..127 in turn, as a bus gives a replugged device a new one.
        again = emulated_phone.EmulatedPhone(testbed, identity, args.daemon, verbose=args.verbose,
                                             devnum=2 + (gone.devnum - 1) % 126, hub=gone.hub)
        try:
            again.plug()
            attached['phone'] = again
            if args.verbose:
                print(f'usb-bridge: plugged in again at {again.devnode}', file=sys.stderr)
        except OSError:
            pass  # the daemon is not back yet
        return True

    if args.replug:
        GLib.timeout_add(200, replug)
    for signum in (signal.SIGINT, signal.SIGTERM):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum, lambda: child.terminate() or True)
    loop.run()
    if args.verbose:
        print(f'usb-bridge: {dict(attached["phone"].stats)}', file=sys.stderr)
    code = status.get('code', 1)
    return code if code >= 0 else 128 - code


if __name__ == '__main__':
    sys.exit(main())

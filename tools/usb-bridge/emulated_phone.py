"""An Android phone on an emulated USB bus (umockdev), whose ADB interface is backed by an ADB
daemon reached over TCP.

The phone has one configuration with one interface (class 0xFF, subclass 0x42, protocol 0x01)
and two bulk endpoints. Programs run under umockdev's preload library open
/dev/bus/usb/001/002 and talk usbfs to it; this module answers those ioctls:

- bulk-out URBs: the bytes go to the daemon as they are (the TCP stream is the concatenation
  of the host's ADB transfers; zero-length transfers add nothing);
- bulk-in URBs: the daemon's byte stream is cut into ADB packets, and each header and each
  payload is one USB transfer, as a phone's daemon sends them. A URB takes at most its buffer
  length from the current transfer and completes (a short packet ends the transfer).

Emulated device nodes always look ready, so libusb polls them without pause; a non-blocking
reap with nothing to reap is therefore held back until a URB completes or a few
milliseconds pass.
"""

import collections
import os
import socket
import struct
import sys

import gi

gi.require_version('UMockdev', '1.0')
from gi.repository import GLib, UMockdev  # noqa: E402

# ---- usbfs ioctl numbers (x86-64 layout)
_IOC_WRITE, _IOC_READ = 1, 2


def _ioc(direction, nr, size):
    return (direction << 30) | (size << 16) | (ord('U') << 8) | nr


URB_SIZE = 56  # struct usbdevfs_urb on 64-bit
USBDEVFS_CONTROL = _ioc(_IOC_READ | _IOC_WRITE, 0, 24)
USBDEVFS_SETINTERFACE = _ioc(_IOC_READ, 4, 8)
USBDEVFS_SETCONFIGURATION = _ioc(_IOC_READ, 5, 4)
USBDEVFS_GETDRIVER = _ioc(_IOC_WRITE, 8, 260)
USBDEVFS_SUBMITURB = _ioc(_IOC_READ, 10, URB_SIZE)
USBDEVFS_DISCARDURB = _ioc(0, 11, 0)
USBDEVFS_REAPURB = _ioc(_IOC_WRITE, 12, 8)
USBDEVFS_REAPURBNDELAY = _ioc(_IOC_WRITE, 13, 8)
USBDEVFS_CLAIMINTERFACE = _ioc(_IOC_READ, 15, 4)
USBDEVFS_RELEASEINTERFACE = _ioc(_IOC_READ, 16, 4)
USBDEVFS_IOCTL = _ioc(_IOC_READ | _IOC_WRITE, 18, 16)
USBDEVFS_RESET = _ioc(0, 20, 0)
USBDEVFS_CLEAR_HALT = _ioc(_IOC_READ, 21, 4)
USBDEVFS_DISCONNECT = _ioc(0, 22, 0)
USBDEVFS_CONNECT = _ioc(0, 23, 0)
USBDEVFS_GET_CAPABILITIES = _ioc(_IOC_READ, 26, 4)
USBDEVFS_DISCONNECT_CLAIM = _ioc(_IOC_READ, 27, 264)
USBDEVFS_GET_SPEED = _ioc(0, 31, 0)

CAP_ZERO_PACKET = 0x01
CAP_NO_PACKET_SIZE_LIM = 0x04
CAP_BULK_SCATTER_GATHER = 0x08
CAP_REAP_AFTER_DISCONNECT = 0x10
USB_SPEED_HIGH = 3

URB_TYPE_CONTROL, URB_TYPE_BULK = 2, 3
ENOENT, EAGAIN, ENODEV, ENODATA, EINVAL, ENOTTY, EPIPE = 2, 11, 19, 61, 22, 25, 32

ADB_HEADER = 24
# A daemon never sends more than 1 MiB of payload to a host that announced 1 MiB; a larger
# length means the stream is broken.
MAX_PAYLOAD = 1 << 20

IN_ENDPOINT = 0x81
OUT_ENDPOINT = 0x01
REAP_HOLD_MS = 3

# Device nodes with an ioctl handler in this process's testbed.
_ATTACHED_NODES = set()


def _string_descriptor(text):
    data = text.encode('utf-16-le')
    return bytes([2 + len(data), 3]) + data


class PhoneIdentity:
    def __init__(self, vendor=0x18D1, product=0x4EE7, serial='EMU0001', name='Vexmira Phone',
                 manufacturer='Vexmira', packet_size=512):
        self.vendor = vendor
        self.product = product
        self.serial = serial  # '' for a phone without a serial-number string
        self.name = name
        self.manufacturer = manufacturer
        self.packet_size = packet_size

    def strings(self):
        """String descriptor index -> text."""
        table = {1: self.manufacturer, 2: self.name}
        if self.serial:
            table[3] = self.serial
        return table

    def descriptors(self):
        """The device descriptor followed by the one configuration, as sysfs shows them."""
        device = struct.pack('<BBHBBBBHHHBBBB', 18, 1, 0x0200, 0, 0, 0, 64, self.vendor,
                             self.product, 0x0100, 1, 2, 3 if self.serial else 0, 1)
        interface = struct.pack('<BBBBBBBBB', 9, 4, 0, 0, 2, 0xFF, 0x42, 0x01, 0)
        endpoints = (struct.pack('<BBBBHB', 7, 5, IN_ENDPOINT, 2, self.packet_size, 0)
                     + struct.pack('<BBBBHB', 7, 5, OUT_ENDPOINT, 2, self.packet_size, 0))
        total = 9 + len(interface) + len(endpoints)
        config = struct.pack('<BBHBBBBB', 9, 2, total, 1, 1, 0, 0x80, 250)
        return device + config + interface + endpoints


class DaemonConnection:
    """The TCP connection to the ADB daemon, cut into USB transfers on the way in."""

    def __init__(self, address, on_transfer, on_closed):
        host, port = address.rsplit(':', 1)
        self.sock = socket.create_connection((host, int(port)))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.setblocking(False)
        self._buffer = bytearray()
        self._want_payload = 0
        self._on_transfer = on_transfer
        self._on_closed = on_closed
        self._closed = False
        self._watch = GLib.io_add_watch(self.sock.fileno(), GLib.PRIORITY_DEFAULT,
                                        GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, self._readable)

    def send(self, data):
        if self._closed:
            return False
        view = memoryview(data)
        while view:
            try:
                sent = self.sock.send(view)
                view = view[sent:]
            except BlockingIOError:
                GLib.usleep(200)
            except OSError:
                self.close()
                return False
        return True

    def _readable(self, _fd, _condition):
        try:
            chunk = self.sock.recv(1 << 20)
        except BlockingIOError:
            return True
        except OSError:
            chunk = b''
        if not chunk:
            self.close()
            return False
        self._buffer += chunk
        self._cut()
        return True

    def _cut(self):
        while True:
            if self._want_payload:
                if len(self._buffer) < self._want_payload:
                    return
                payload = bytes(self._buffer[:self._want_payload])
                del self._buffer[:self._want_payload]
                self._want_payload = 0
                self._on_transfer(payload)
                continue
            if len(self._buffer) < ADB_HEADER:
                return
            header = bytes(self._buffer[:ADB_HEADER])
            del self._buffer[:ADB_HEADER]
            length = struct.unpack_from('<I', header, 12)[0]
            if length > MAX_PAYLOAD:
                print(f'usb-bridge: daemon sent a payload length of {length}; closing', file=sys.stderr)
                self.close()
                return
            self._want_payload = length
            self._on_transfer(header)

    @property
    def closed(self):
        return self._closed

    def close(self):
        if self._closed:
            return
        self._closed = True
        GLib.source_remove(self._watch)
        self.sock.close()
        self._on_closed()


class Urb:
    __slots__ = ('address', 'endpoint', 'length', 'status', 'actual', 'data', 'offset')

    def __init__(self, address, endpoint, length):
        self.address = address
        self.endpoint = endpoint
        self.length = length
        self.status = 0
        self.actual = 0
        self.data = b''
        self.offset = 0  # where received data goes in the buffer (after a control setup)


class UsbfsHandler(UMockdev.IoctlBase):
    """Answers the usbfs ioctls of one emulated device node."""

    def __init__(self, phone):
        super().__init__()
        self.phone = phone

    def do_handle_ioctl(self, client):
        try:
            return self.phone.handle(client)
        except Exception as e:  # a bug here must not hang the program under test
            print(f'usb-bridge: ioctl {client.get_request():#x} failed: {e!r}', file=sys.stderr)
            client.complete(-1, EINVAL)
            return True


class EmulatedPhone:
    def __init__(self, testbed, identity, daemon_address, verbose=False, devnum=2, hub=None):
        """devnum: the phone's address on bus 1; hub: the root hub's syspath when an earlier
        plug added it."""
        self.testbed = testbed
        self.identity = identity
        self.daemon_address = daemon_address
        self.verbose = verbose
        self.gone = False
        self.daemon = None
        self._pending_in = collections.deque()   # IN URBs waiting for data
        self._incoming = collections.deque()     # transfers from the daemon not yet taken
        self._reapable = collections.deque()     # completed URBs
        self._held_reaps = []                     # non-blocking reaps held back
        self._interfaces = set()
        self.devnum = devnum
        self.devnode = f'/dev/bus/usb/001/{devnum:03d}'
        self.hub = hub
        self.syspath = None
        self.stats = collections.Counter()

    # ---- the device on the bus

    def plug(self):
        """Attaches the phone; raises OSError, before anything is on the bus, when its daemon
        does not answer."""
        tb = self.testbed
        self.daemon = DaemonConnection(self.daemon_address, self._from_daemon, self._daemon_closed)
        if self.hub is None:
            self.hub = tb.add_device('usb', 'usb1', None,
                                     ['busnum', '1\n', 'devnum', '1\n', 'speed', '480\n',
                                      'bConfigurationValue', '1\n', 'idVendor', '1d6b\n',
                                      'idProduct', '0002\n'],
                                     ['DEVTYPE', 'usb_device', 'DEVNAME', '/dev/bus/usb/001/001',
                                      'BUSNUM', '001', 'DEVNUM', '001'])
            tb.set_attribute_binary(self.hub, 'descriptors', self._hub_descriptors())
        # The node and its ioctl handler come first: a program that sees the device arrive
        # opens the node at once, and a node opened before the handler is attached stays a
        # plain file for that program (every ioctl fails with ENOTTY).
        ident = self.identity
        node = os.path.join(tb.get_root_dir(), self.devnode.lstrip('/'))
        os.makedirs(os.path.dirname(node), exist_ok=True)
        with open(node, 'wb') as f:
            f.write(ident.descriptors())  # usbfs reads the descriptors from the node
        self.handler = UsbfsHandler(self)
        # After 126 plugs the addresses come round again; the node's earlier handler goes
        # (umockdev aborts on a second one).
        if self.devnode in _ATTACHED_NODES:
            tb.detach_ioctl(self.devnode)
        _ATTACHED_NODES.add(self.devnode)
        if not tb.attach_ioctl(self.devnode, self.handler):
            raise RuntimeError('umockdev refused the ioctl handler')
        hub = self.hub
        attributes = ['busnum', '1\n', 'devnum', f'{self.devnum}\n', 'speed', '480\n',
                      'bConfigurationValue', '1\n', 'bNumConfigurations', '1\n',
                      'bNumInterfaces', ' 1\n', 'idVendor', f'{ident.vendor:04x}\n',
                      'idProduct', f'{ident.product:04x}\n', 'product', ident.name + '\n',
                      'manufacturer', ident.manufacturer + '\n', 'devpath', '1\n',
                      'dev', f'189:{self.devnum - 1}\n']
        if ident.serial:
            attributes += ['serial', ident.serial + '\n']
        self.syspath = tb.add_device(
            'usb', '1-1', hub, attributes,
            ['DEVTYPE', 'usb_device', 'DEVNAME', self.devnode, 'BUSNUM', '001',
             'DEVNUM', f'{self.devnum:03d}', 'PRODUCT', f'{ident.vendor:x}/{ident.product:x}/100',
             'MAJOR', '189', 'MINOR', str(self.devnum - 1)])
        tb.set_attribute_binary(self.syspath, 'descriptors', ident.descriptors())
        # add_device() announced the device before its descriptors existed: libusb, reading
        # them on that "add", finds no file, takes the device for gone already and drops it
        # without a word. A kernel's "add" comes with the whole device in sysfs; so once it is
        # complete here, it is announced again (libusb ignores an "add" for a device it has).
        tb.uevent(self.syspath, 'add')
        if self.daemon.closed:
            self.unplug()  # the daemon hung up while the phone was being attached

    def unplug(self):
        """The cable is pulled: every URB fails, the device leaves the bus."""
        if self.gone:
            return
        self.gone = True
        while self._pending_in:
            urb = self._pending_in.popleft()
            urb.status = -ENODEV
            self._reapable.append(urb)
        self._release_held_reaps()
        if self.syspath:
            self.testbed.uevent(self.syspath, 'remove')
            self.testbed.remove_device(self.syspath)
        if self.daemon:
            self.daemon.close()

    @staticmethod
    def _hub_descriptors():
        device = struct.pack('<BBHBBBBHHHBBBB', 18, 1, 0x0200, 9, 0, 1, 64, 0x1d6b, 0x0002,
                             0x0601, 3, 2, 1, 1)
        config = struct.pack('<BBHBBBBB', 9, 2, 25, 1, 1, 0, 0xE0, 0)
        interface = struct.pack('<BBBBBBBBB', 9, 4, 0, 0, 1, 9, 0, 0, 0)
        endpoint = struct.pack('<BBBBHB', 7, 5, 0x81, 3, 4, 12)
        return device + config + interface + endpoint

    # ---- data from the daemon

    def _from_daemon(self, transfer):
        self._incoming.append(memoryview(transfer))
        self._feed_in()

    def _daemon_closed(self):
        if self.verbose:
            print('usb-bridge: daemon connection closed', file=sys.stderr)
        self.unplug()

    def _feed_in(self):
        while self._pending_in and self._incoming:
            urb = self._pending_in.popleft()
            current = self._incoming[0]
            take = min(urb.length, len(current))
            urb.data = bytes(current[:take])
            urb.actual = take
            if take == len(current):
                self._incoming.popleft()
            else:
                self._incoming[0] = current[take:]
            self._reapable.append(urb)
        self._release_held_reaps()

    # ---- ioctls

    def handle(self, client):
        request = client.get_request()
        handler = self._handlers().get(request)
        if handler is None:
            if self.verbose:
                print(f'usb-bridge: unknown ioctl {request:#x}', file=sys.stderr)
            client.complete(-1, ENOTTY)
            return True
        if self.gone and request not in (USBDEVFS_REAPURBNDELAY, USBDEVFS_REAPURB,
                                         USBDEVFS_RELEASEINTERFACE, USBDEVFS_DISCARDURB):
            client.complete(-1, ENODEV)
            return True
        handler(client)
        return True

    def _handlers(self):
        ok = self._ok
        return {
            USBDEVFS_GET_CAPABILITIES: self._capabilities,
            USBDEVFS_GET_SPEED: lambda c: c.complete(USB_SPEED_HIGH, 0),
            USBDEVFS_SETCONFIGURATION: ok,
            USBDEVFS_SETINTERFACE: ok,
            USBDEVFS_CLAIMINTERFACE: self._claim,
            USBDEVFS_DISCONNECT_CLAIM: self._claim,
            USBDEVFS_RELEASEINTERFACE: ok,
            USBDEVFS_GETDRIVER: lambda c: c.complete(-1, ENODATA),
            USBDEVFS_IOCTL: lambda c: c.complete(-1, ENODATA),
            USBDEVFS_CLEAR_HALT: ok,
            USBDEVFS_RESET: ok,
            USBDEVFS_CONNECT: ok,
            USBDEVFS_DISCONNECT: ok,
            USBDEVFS_CONTROL: self._control,
            USBDEVFS_SUBMITURB: self._submit,
            USBDEVFS_DISCARDURB: self._discard,
            USBDEVFS_REAPURB: lambda c: self._reap(c, block=True),
            USBDEVFS_REAPURBNDELAY: lambda c: self._reap(c, block=False),
        }

    @staticmethod
    def _ok(client):
        client.complete(0, 0)

    # The ioctl argument arrives as the raw pointer; pointed-to structures are resolved.
    @staticmethod
    def _pointee(client, size):
        return client.get_arg().resolve(0, size)

    @staticmethod
    def _pointer(client):
        return struct.unpack_from('<Q', bytes(client.get_arg().retrieve()), 0)[0]

    def _capabilities(self, client):
        caps = CAP_ZERO_PACKET | CAP_NO_PACKET_SIZE_LIM | CAP_BULK_SCATTER_GATHER | CAP_REAP_AFTER_DISCONNECT
        self._pointee(client, 4).update(0, list(struct.pack('<I', caps)))
        client.complete(0, 0)

    def _claim(self, client):
        number = struct.unpack_from('<I', bytes(self._pointee(client, 4).retrieve()), 0)[0]
        self._interfaces.add(number)
        client.complete(0, 0)

    def _control_answer(self, request_type, request, value, length):
        """The data stage of a control request (b'' for none), or None to stall."""
        if request_type == 0x80 and request == 6:  # GET_DESCRIPTOR
            kind, number = value >> 8, value & 0xFF
            if kind == 1:
                answer = self.identity.descriptors()[:18]
            elif kind == 2:
                answer = self.identity.descriptors()[18:]
            elif kind == 3 and number == 0:
                answer = b'\x04\x03\x09\x04'  # English (US)
            elif kind == 3 and number in self.identity.strings():
                answer = _string_descriptor(self.identity.strings()[number])
            else:
                return None
            return answer[:length]
        if request_type & 0x80 == 0:
            return b''  # standard settings (configuration, interface, feature): accepted
        return None

    def _control(self, client):
        arg = self._pointee(client, 24)
        request_type, request, value, _index, length = struct.unpack_from('<BBHHH', bytes(arg.retrieve()), 0)
        answer = self._control_answer(request_type, request, value, length)
        if answer is None:
            client.complete(-1, EPIPE)
            return
        if answer:
            arg.resolve(16, length).update(0, list(answer))
        client.complete(len(answer), 0)

    def _submit(self, client):
        address = self._pointer(client)
        arg = self._pointee(client, URB_SIZE)
        raw = bytes(arg.retrieve())
        kind, endpoint = raw[0], raw[1]
        length = struct.unpack_from('<i', raw, 24)[0]
        if kind == URB_TYPE_CONTROL and length >= 8:
            self._submit_control(client, address, bytes(arg.resolve(16, 8).retrieve()), length)
            return
        if kind != URB_TYPE_BULK or endpoint not in (IN_ENDPOINT, OUT_ENDPOINT) or length < 0:
            client.complete(-1, EINVAL)
            return
        urb = Urb(address, endpoint, length)
        if endpoint == OUT_ENDPOINT:
            data = bytes(arg.resolve(16, length).retrieve()) if length else b''
            self.stats['out_bytes'] += length
            if not self.daemon.send(data):
                client.complete(-1, ENODEV)
                return
            urb.actual = length
            self._reapable.append(urb)
            client.complete(0, 0)
            self._release_held_reaps()
            return
        self._pending_in.append(urb)
        client.complete(0, 0)
        self._feed_in()

    def _submit_control(self, client, address, setup, length):
        request_type, request, value, _index, wanted = struct.unpack('<BBHHH', setup)
        urb = Urb(address, 0, length)
        answer = self._control_answer(request_type, request, value, min(wanted, length - 8))
        if answer is None:
            urb.status = -EPIPE
        else:
            urb.data, urb.actual, urb.offset = answer, len(answer), 8
        self._reapable.append(urb)
        client.complete(0, 0)
        self._release_held_reaps()

    def _discard(self, client):
        address = self._pointer(client)
        for urb in list(self._pending_in):
            if urb.address == address:
                self._pending_in.remove(urb)
                urb.status = -ENOENT
                self._reapable.append(urb)
                client.complete(0, 0)
                self._release_held_reaps()
                return
        client.complete(-1, EINVAL)

    def _reap(self, client, block):
        if self._reapable:
            self._answer_reap(client, self._reapable.popleft())
            return
        if self.gone and not self._pending_in:
            client.complete(-1, ENODEV)
            return
        self._held_reaps.append(client)
        if not block:
            GLib.timeout_add(REAP_HOLD_MS, self._expire_reap, client)

    def _expire_reap(self, client):
        if client in self._held_reaps:
            self._held_reaps.remove(client)
            client.complete(-1, ENODEV if self.gone else EAGAIN)
        return False

    def _release_held_reaps(self):
        while self._held_reaps and (self._reapable or self.gone):
            client = self._held_reaps.pop(0)
            if self._reapable:
                self._answer_reap(client, self._reapable.popleft())
            else:
                client.complete(-1, ENODEV)

    def _answer_reap(self, client, urb):
        slot = self._pointee(client, 8)
        slot.update(0, list(struct.pack('<Q', urb.address)))
        urb_data = slot.resolve(0, URB_SIZE)
        urb_data.update(4, list(struct.pack('<i', urb.status)))
        urb_data.update(28, list(struct.pack('<i', urb.actual)))
        if urb.data:
            urb_data.resolve(16, urb.length).update(urb.offset, list(urb.data))
        if urb.endpoint == IN_ENDPOINT:
            self.stats['in_bytes'] += urb.actual
        client.complete(0, 0)

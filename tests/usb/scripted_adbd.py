#!/usr/bin/python3
"""A tiny scripted ADB daemon on TCP for the USB bridge tests: it answers CNXN with its own
CNXN (no authentication), serves "shell:echo TEXT" and "shell:blob SIZE" streams, and hangs
up on "shell:hangup". Started as the phone simulator is (--tcp HOST:PORT, port 0 for a free one),
it prints "listening on HOST:PORT", then serves one connection at a time until killed.

    scripted_adbd.py --tcp HOST:PORT [--banner TEXT] [--max-payload N]
"""

import argparse
import socket
import struct
import sys

CNXN, OPEN, OKAY, WRTE, CLSE = (0x4E584E43, 0x4E45504F, 0x59414B4F, 0x45545257, 0x45534C43)


def packet(command, arg0, arg1, payload=b''):
    checksum = sum(payload) & 0xFFFFFFFF
    return struct.pack('<6I', command, arg0, arg1, len(payload), checksum,
                       command ^ 0xFFFFFFFF) + payload


def read_exact(conn, n):
    data = b''
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def serve(conn, banner, max_payload):
    next_id = 1
    while True:
        header = read_exact(conn, 24)
        command, arg0, arg1, length, _checksum, magic = struct.unpack('<6I', header)
        if magic != command ^ 0xFFFFFFFF or length > (1 << 20):
            return
        payload = read_exact(conn, length) if length else b''
        if command == CNXN:
            conn.sendall(packet(CNXN, 0x01000001, max_payload, banner.encode()))
        elif command == OPEN:
            local = next_id
            next_id += 1
            service = payload.rstrip(b'\0').decode()
            if service == 'shell:hangup':
                return
            conn.sendall(packet(OKAY, local, arg0))
            if service.startswith('shell:echo '):
                conn.sendall(packet(WRTE, local, arg0, service[len('shell:echo '):].encode() + b'\n'))
            elif service.startswith('shell:blob '):
                size = int(service.split()[1])
                conn.sendall(packet(WRTE, local, arg0, bytes(i & 0xFF for i in range(size))))
            conn.sendall(packet(CLSE, local, arg0))
        # OKAY, WRTE and CLSE from the host need no answer here.


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--tcp', default='127.0.0.1:0')
    parser.add_argument('--banner', default='device::ro.product.name=scripted;ro.product.model=Scripted;ro.product.device=scripted;features=shell_v1')
    parser.add_argument('--max-payload', type=int, default=1 << 20)
    args = parser.parse_args()
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    host, _, port = args.tcp.rpartition(':')
    server.bind((host, int(port)))
    server.listen(4)
    print('listening on %s:%d' % server.getsockname(), flush=True)
    while True:
        conn, _ = server.accept()
        try:
            serve(conn, args.banner, args.max_payload)
        except (EOFError, OSError):
            pass
        finally:
            conn.close()


if __name__ == '__main__':
    sys.exit(main())

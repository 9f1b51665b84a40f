#!/usr/bin/env python3
"""Writes the fuzz drivers' seed inputs into corpus/<target>/ beside this file.

Each seed is a small, well-formed (or deliberately almost well-formed) example of what a
phone sends; the drivers mutate from there. Run again after changing a seed here."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CNXN, AUTH, OPEN, OKAY, WRTE, CLSE = (0x4E584E43, 0x48545541, 0x4E45504F, 0x59414B4F,
                                      0x45545257, 0x45534C43)


def packet(cmd, a0, a1, payload=b"", checksum=False, length=None, magic=None):
    length = len(payload) if length is None else length
    csum = sum(payload) & 0xFFFFFFFF if checksum else 0
    magic = cmd ^ 0xFFFFFFFF if magic is None else magic
    return struct.pack("<6I", cmd, a0, a1, length, csum, magic) + payload


def le32(v):
    return struct.pack("<I", v)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


BANNER = b"device::ro.product.name=sim;ro.product.model=Sim;ro.product.device=sim;features=shell_v2,cmd,delayed_ack,sendrecv_v2"

# Packet headers, as links read them.
write("packet_header", "okay", packet(OKAY, 1, 2))
write("packet_header", "write_hello", packet(WRTE, 7, 9, b"hello", True))
write("packet_header", "cnxn_then_write", packet(CNXN, 0x01000001, 4096, BANNER, True) + packet(WRTE, 1, 1, b"x" * 100))
write("packet_header", "bad_magic", packet(OKAY, 1, 2, magic=0) + packet(OKAY, 1, 2))
write("packet_header", "oversized", packet(WRTE, 1, 2, length=0xFFFFFFF0))
write("packet_header", "at_limit", packet(WRTE, 1, 2, b"z" * 4096))
write("packet_header", "short_payload", packet(WRTE, 1, 2, length=50) + b"abc")

# Stream multiplexer: flags byte, then packets. The host opens local ids 1 ("shell:a") and
# 2 ("sync:"); automatic OKAYs come from 1001 and 1002.
write("stream_mux", "data_and_close", b"\x00" + packet(WRTE, 1001, 1, b"out") + packet(CLSE, 1001, 1) + packet(WRTE, 1002, 2, b"s" * 10))
write("stream_mux", "delayed_ack", b"\x01" + packet(OKAY, 1001, 1, le32(100)) + packet(WRTE, 1001, 1, b"abc") + packet(OKAY, 1001, 1, le32(20000)))
write("stream_mux", "old_version", b"\x02" + packet(WRTE, 1001, 1, b"abc", True) + packet(CLSE, 0, 2))
write("stream_mux", "reverse_open", b"\x04" + packet(OPEN, 77, 0, b"tcp:1\x00") + packet(WRTE, 77, 3, b"hi") + packet(CLSE, 77, 3))
write("stream_mux", "reverse_open_delayed", b"\x05" + packet(OPEN, 77, 5000, b"tcp:1") + packet(OKAY, 77, 3, le32(9000)) + packet(WRTE, 77, 3, b"hi"))
write("stream_mux", "reverse_refused", b"\x0c" + packet(OPEN, 77, 0, b"tcp:1") + packet(OPEN, 78, 0, b"tcp:2"))
write("stream_mux", "phone_answers", b"\x10" + packet(OKAY, 50, 1) + packet(CLSE, 0, 2) + packet(WRTE, 50, 1, b"x") + packet(OKAY, 50, 1))
write("stream_mux", "unknown", b"\x00" + packet(0x12345678, 0, 0) + packet(WRTE, 1, 99, b"?"))

# Shell protocol v2 stream bytes.
def shell(i, data):
    return bytes([i]) + le32(len(data)) + data

write("shell_v2", "out_err_exit", shell(1, b"hello\n") + shell(2, b"oops\n") + shell(3, b"\x07"))
write("shell_v2", "no_exit", shell(1, b"partial"))
write("shell_v2", "big_length", shell(1, b"x") [:1] + le32(16 * 1024 * 1024) + b"abc")
write("shell_v2", "unknown_ids", shell(9, b"?") + shell(0, b"in") + shell(5, b"80x25") + shell(3, b""))
write("shell_v2", "many_small", b"".join(shell(1 + (k % 2), bytes([65 + k % 26]) * (k % 7)) for k in range(40)) + shell(3, b"\x00"))

# Sync answers.
write("sync_response", "okay", b"OKAY" + le32(0) + b"OKAY" + le32(0))
write("sync_response", "okay_split", b"OK" + b"AY" + le32(0) + b"OKAY")
write("sync_response", "fail", b"FAIL" + le32(12) + b"no such file")
write("sync_response", "fail_huge", b"FAIL" + le32(0xFFFFFFFF) + b"x")
write("sync_response", "other", b"DENT" + le32(0))

# Reverse replies (a hash of the bytes chooses the request).
write("reverse_reply", "okay_port", b"OKAY0005" + b"38211")
write("reverse_reply", "okay_only", b"OKAY")
write("reverse_reply", "fail_wireless", b"FAIL001d" + b"more than one device/emulator")
write("reverse_reply", "fail_other", b"FAIL0004" + b"nope")
write("reverse_reply", "bad_hex", b"FAILzzzz")
write("reverse_reply", "okay_bad_port", b"OKAY0009" + b"12")
write("reverse_reply", "okay_long_port", b"OKAYffff" + b"1")
write("reverse_reply", "fail_empty", b"FAIL0000")

# Handshake: CNXN with a banner, AUTH tokens, then stream traffic.
token = bytes(range(20))
write("banner", "cnxn", packet(CNXN, 0x01000001, 1048576, BANNER, True))
write("banner", "cnxn_old", packet(CNXN, 0x01000000, 4096, b"device::ro.product.name=old;features=shell_v2", True))
write("banner", "auth_then_cnxn", packet(AUTH, 1, 0, token) + packet(AUTH, 1, 0, token) + packet(CNXN, 0x01000001, 65536, BANNER))
write("banner", "auth_only", packet(AUTH, 1, 0, token))
write("banner", "cnxn_small_then_big", packet(CNXN, 0x01000001, 100, BANNER) + packet(WRTE, 1, 1, b"y" * 101))
write("banner", "odd_banner", packet(CNXN, 0x01000001, 0, b"::a=b=c;;features=,,x;ro.product.model="))

# Device messages on the control socket: clipboard texts and acknowledgements.
def clip(text):
    return b"\x00" + struct.pack(">I", len(text)) + text


write("device_messages", "hello", clip(b"hello"))
write("device_messages", "ack", b"\x01" + struct.pack(">Q", 7))
write("device_messages", "text_ack_text", clip("你好".encode()) + b"\x01" + struct.pack(">Q", 1) + clip(b""))
write("device_messages", "claims_a_megabyte", b"\x00" + struct.pack(">I", 1 << 20) + b"short")
# Many short messages: the list of them outgrows the bytes they came in.
write("device_messages", "empty_clipboards", clip(b"") * 1898)
write("device_messages", "beyond_the_limit", b"\x00" + struct.pack(">I", (1 << 20) + 1) + b"x" * 64 + clip(b"ok"))
write("device_messages", "unknown_type", clip(b"a") + b"\x02" + clip(b"b"))

#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/seeds/<target>/.

The seeds are committed; this script documents how they were made and
remakes them (python3 fuzz/make-seeds.py). Each seed is one small input in
the layout described at the top of its target's source file.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- lines of the protocol -------------------------------------------------

def channel_block(code, mark, msg_id, body):
    return code + bytes([0x01, mark]) + struct.pack("<H", msg_id) + body + b"\r\n"


def channel_first_block(code, msg_id, name, total, payload):
    return channel_block(code, 0x1F, msg_id, name + b"\x01" + str(total).encode() + b"\x01" + payload)


def subject_block(name, mark, msg_id, body):
    head = b"%  \xff" + b" " * 8 + bytes([0x20 + len(name)]) + name
    return head + bytes([mark]) + struct.pack("<H", msg_id) + body + b"\r\n"


CODE = b"AB\x00\x00"
ID = 0x2121
SINGLE = CODE + b"hello\r\n"
BLOCKS = [channel_first_block(CODE, ID, b"news", 6, b"abc"), channel_block(CODE, 0x20, ID, b"def")]
SUBJECT = [subject_block(b"%Tstock", 0x1F, 0x2323, b"6\x01abc"), subject_block(b"%Tstock", 0x20, 0x2323, b"def")]
CONTROL = [b"xauc 200\r\n", b"xpin\r\n", b"xpon\r\n", b"xmg 600 AB\r\n", b"xfor notice\r\n", b"xack 1\r\n"]


# --- LineRouterFuzzer: flags, 32-bit seed, stream ----------------------------

def line_router(flags, seed, stream):
    return bytes([flags]) + struct.pack("<i", seed) + stream


write("LineRouterFuzzer", "control", line_router(0, 0, b"".join(CONTROL)))
write("LineRouterFuzzer", "channel-single", line_router(0, 0, SINGLE))
write("LineRouterFuzzer", "channel-blocks", line_router(0, 0, b"".join(BLOCKS)))
write("LineRouterFuzzer", "subject-blocks", line_router(1, 0x1A2B, b"".join(SUBJECT)))
write("LineRouterFuzzer", "mixed", line_router(3, 26, b"".join(CONTROL[:2] + BLOCKS[:1] + SUBJECT + BLOCKS[1:]) + b"tail"))

# --- EncodingsFuzzer: arbitrary bytes ----------------------------------------

write("EncodingsFuzzer", "text", b"hello, world\r\n")
write("EncodingsFuzzer", "every-byte", bytes(range(256)))
write("EncodingsFuzzer", "specials", b"\x00\x0a\x0d\x0b\x0e\x0f\x8a\x8d\x80" * 8)
write("EncodingsFuzzer", "line-window", bytes([63]) + bytes((i * 37) & 0xFF for i in range(1500)))

# --- LoginFuzzer: flags, then chunks (16-bit header, bytes) -------------------

def chunk(data):
    return struct.pack("<H", len(data)) + data


def run(count, byte):
    return struct.pack("<H", 0x8000 | count) + bytes([byte])


def login(flags, *chunks):
    return bytes([flags]) + b"".join(chunks)


INIT = b"xinit 1a2b\r\n"
write("LoginFuzzer", "plain", login(0, chunk(INIT + b"xauc 200\r\n"), chunk(SINGLE)))
write("LoginFuzzer", "greeting-then-init-split",
      login(0, chunk(b"yinit\r\n"), chunk(b"xin"), chunk(b"it 1a2b\r\nxau"), chunk(b"c 200\r\n" + SINGLE[:5]),
            chunk(SINGLE[5:])))
write("LoginFuzzer", "proxy",
      login(1, chunk(b"HTTP/1.0 200 Connection established\r\n"), chunk(b"Proxy-agent: test\r\n\r\n"),
            chunk(INIT), chunk(b"xauc 200\r\n")))
write("LoginFuzzer", "proxy-refuses", login(1, chunk(b"HTTP/1.0 403 Forbidden\r\n\r\n")))
write("LoginFuzzer", "blocks-across-receives",
      login(0, chunk(INIT + b"xauc 200\r\n" + BLOCKS[0][:9]), chunk(BLOCKS[0][9:] + BLOCKS[1][:4]),
            chunk(BLOCKS[1][4:]), chunk(b"".join(SUBJECT))))
write("LoginFuzzer", "over-long-line",
      login(0, chunk(INIT), run(20000, ord("A")), chunk(b"\r\n" + SINGLE), chunk(b"unfinished")))
write("LoginFuzzer", "over-long-reply-line", login(0, run(5000, ord("y")), chunk(b"\r\n" + INIT)))
write("LoginFuzzer", "lines-left-with-init", login(0, chunk(INIT + b"".join(CONTROL) + SINGLE + b"AB")))

# --- ReceiveLoopFuzzer: 32-bit seed, then chunks (as for LoginFuzzer) --------

def receive(seed, *chunks):
    return struct.pack("<i", seed) + b"".join(chunks)


write("ReceiveLoopFuzzer", "lines-across-receives",
      receive(0, chunk(b"".join(CONTROL) + BLOCKS[0][:9]), chunk(BLOCKS[0][9:] + BLOCKS[1][:4]),
              chunk(BLOCKS[1][4:] + SINGLE), chunk(b"AB")))
write("ReceiveLoopFuzzer", "subject-lines-in-one-receive", receive(0x1A2B, chunk(b"".join(SUBJECT) * 20)))
write("ReceiveLoopFuzzer", "over-long-line",
      receive(0, chunk(SINGLE), run(20000, ord("A")), chunk(b"\r\n" + SINGLE), run(16384, ord("B")),
              chunk(b"\n" + SINGLE + b"unfinished")))

# --- PasswordCryptFuzzer: two salt bytes, the key -----------------------------

write("PasswordCryptFuzzer", "plain", b"1asecret")
write("PasswordCryptFuzzer", "long-key", b"zZ" + b"0123456789abcdef")
write("PasswordCryptFuzzer", "odd-salt", b"\x7f:" + bytes(range(1, 40)))
write("PasswordCryptFuzzer", "no-salt", b"\x00\x00key")

# --- HashPageStoreFuzzer: opcodes and operands --------------------------------

def put_decimal(key, size_class=0, extra=b""):
    return bytes([0x00 | size_class << 3]) + struct.pack("<H", key) + extra + b"\x07"


def get_decimal(key):
    return bytes([0x21]) + struct.pack("<H", key)


def remove_decimal(key, with_record=True):
    return bytes([0x22 if with_record else 0x02]) + struct.pack("<H", key)


def put_raw(key, value_len):
    return bytes([0x0C]) + bytes([len(key)]) + key + bytes([value_len]) + b"\x05"


COLLECT = b"\x03"
write("HashPageStoreFuzzer", "few-keys",
      put_decimal(513) + put_decimal(8224) + get_decimal(513) + COLLECT + remove_decimal(513) + get_decimal(513))
write("HashPageStoreFuzzer", "splits",
      b"".join(put_decimal(k) for k in range(0, 400, 3)) + COLLECT +
      b"".join(remove_decimal(k, k % 2 == 0) for k in range(0, 400, 9)) + COLLECT)
write("HashPageStoreFuzzer", "large-values",
      b"".join(put_decimal(k, 2, struct.pack("<H", 1000 + k * 13)) for k in range(40)) + COLLECT +
      b"".join(put_decimal(k, 1, b"\x10") for k in range(0, 40, 2)) + COLLECT)
write("HashPageStoreFuzzer", "record-limit",
      b"".join(put_decimal(k, 3, bytes([k % 4])) for k in range(8)) + COLLECT + remove_decimal(3))
write("HashPageStoreFuzzer", "raw-keys",
      put_raw(b"abc", 10) + put_raw(b"a\x00bc", 3) + put_raw(b"", 5) + bytes([0x25, 3]) + b"abc" + COLLECT)

#!/usr/bin/env python3
"""Writes the seed inputs of the operation-stream targets (pc_ops, engine_rx, responder).

Their inputs are read with FuzzedDataProvider: numbers from the end of the input, byte strings from
the front. Seeds written by hand in that layout are unreadable, so they are made here from a list of
operations. Run it from the top of the tree after changing what an operation reads.
"""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


class Input:
    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order the numbers are taken

    def num(self, lo, hi, v):
        r, v = hi - lo, v - lo
        n = 0
        while n < 8 and (r >> (8 * n)) > 0:
            n += 1
        self.back += v.to_bytes(n, "big") if n else b""

    def u8(self, v): self.num(0, 0xFF, v)
    def u16(self, v): self.num(0, 0xFFFF, v)
    def u32(self, v): self.num(0, 0xFFFFFFFF, v)
    def boolean(self, v): self.u8(1 if v else 0)

    def data(self, lo, hi, b):
        self.num(lo, hi, len(b))
        self.front += b

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def frame(length, dst=b"\x00\x11\x22\x33\x44\x55", src=b"\xaa\xbb\xcc\xdd\xee\xff"):
    body = bytes(i % 256 for i in range(length - 12))
    return dst + src + body


def write(folder, name, inp):
    path = os.path.join(here, "corpus", folder, name)
    with open(path, "wb") as f:
        f.write(inp.bytes())


# ---- pc_ops: bench choice, then operations 0..9 ----
def pc(bench):
    i = Input()
    i.num(0, 2, bench)
    return i

def reg_write(i, off, v): i.num(0, 9, 0); i.num(0, 0x7F, off); i.u32(v)
def reg_read(i, off, w): i.num(0, 9, 1); i.num(0, 0x7F, off); i.num(0, 2, w)
def cfg_write32(i, reg, v): i.num(0, 9, 3); i.u8(reg); i.num(0, 2, 2); i.u32(v)
def cfg_read(i, reg): i.num(0, 9, 4); i.u8(reg)
def mem(i, at, b): i.num(0, 9, 5); i.num(0, 0xFFFFF, at); i.data(1, 64, b)
def desc(i, at, words): i.num(0, 9, 6); i.num(0x1000, 0xFFF0, at); [i.u32(w) for w in words]
def wait(i, reads): i.num(0, 9, 7); i.num(1, 200000, reads)
def arrive(i, b, mbps): i.num(0, 9, 8); i.data(0, 2048, b); i.num(0, 2, [10, 100, 1000].index(mbps))

# Every register read once, each width.
s = pc(0)
for off in range(0, 0x80, 4):
    reg_read(s, off, 2)
for w in range(3):
    reg_read(s, 0x01, w)
write("pc_ops", "read-registers", s)

# Rings in memory and frames on the wire for each PC.
for bench in range(3):
    s = pc(bench)
    cfg_read(s, 0x00)
    cfg_read(s, 0x10)
    # a transmit descriptor at 0x2000 pointing at a frame at 0x3000, a receive one at 0x2100
    desc(s, 0x2000, [0, 0x80000000, 0x3000, 0x40000000 | 64])
    desc(s, 0x2100, [0, 0x80000000, 0x4000, 0x40000000 | 1552])
    mem(s, 0x3000, frame(64)[:64])
    for off in range(0, 0x80, 4):
        reg_write(s, off, [0x2000, 0x2100, 0x1, 0x8000, 0xFFFFFFFF, 0][off // 4 % 6])
        wait(s, 2000)
    arrive(s, frame(60), 100)
    arrive(s, frame(1514), 1000)
    arrive(s, b"", 10)
    wait(s, 200000)
    write("pc_ops", "rings-bench%d" % bench, s)

# BARs moved and the command register cleared while frames arrive.
s = pc(1)
cfg_write32(s, 0x10, 0xFFFFFFFF)
cfg_read(s, 0x10)
cfg_write32(s, 0x10, 0xD001)
cfg_write32(s, 0x04, 0)
arrive(s, frame(100), 1000)
wait(s, 100000)
write("pc_ops", "bars", s)


# ---- engine_rx: speed, copy flag, then operations 0..3 ----
def rx(speed, copy):
    i = Input()
    i.num(0, 2, [10, 100, 1000].index(speed))
    i.boolean(copy)
    return i

def wire(i, b): i.num(0, 3, 0); i.data(0, 4096, b)
def returned(i, status, b): i.num(0, 3, 1); i.u32(status); i.data(0, 1552, b)
def poll(i): i.num(0, 3, 2)
def step(i, n): i.num(0, 3, 3); i.u16(n)

s = rx(1000, True)
for n in (60, 64, 1514, 1518, 2000, 4096):
    wire(s, frame(n)[:n])
poll(s)
step(s, 0)
write("engine_rx", "wire-sizes", s)

s = rx(100, True)
rx_good = 0x00010000
for status in (rx_good | 64, rx_good | 1552, rx_good | 1553, rx_good | 0xFFFF, 0x80000000 | 64, 64, 0xFFFFFFFF):
    returned(s, status, frame(64)[:64])
    poll(s)
write("engine_rx", "status-words", s)

s = rx(10, False)
step(s, 0)
step(s, 1449)
wire(s, frame(1514))
step(s, 100)
write("engine_rx", "loopback-steps", s)


# ---- responder: frames from the wire, one after another ----
def to_responder(i, b): i.data(0, 2048, b)

broadcast = b"\xff" * 6
s = Input()
for n in (60, 64, 1000, 1514):  # what the responder sends back
    to_responder(s, frame(n, dst=broadcast))
write("responder", "echoed", s)

s = Input()
for n in (0, 6, 11, 12, 13, 59, 1515, 1518, 1552, 1553, 2048):  # lengths no echo may have
    to_responder(s, frame(max(n, 12), dst=broadcast)[:n])
write("responder", "odd-lengths", s)

s = Input()
for loop in range(1, 4):  # test frames as a sender makes them: cycle index and loop number
    f = bytearray(frame(60 + loop, dst=broadcast))
    f[12:14] = (loop + 32).to_bytes(2, "big")
    f[14:18] = loop.to_bytes(4, "little")
    to_responder(s, bytes(f))
write("responder", "test-frames", s)

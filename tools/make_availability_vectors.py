#!/usr/bin/env python3
"""Writes tests/fixtures/availability/vectors.txt: a small entry tree and the
exact availability streams of each generation for it, computed here from the
encoding rules with a plain bit list, independently of the daemon's code.

Run from the repository root:
  python3 tools/make_availability_vectors.py > tests/fixtures/availability/vectors.txt
"""
import hashlib

SELECTED, IGNORED, INVALIDATED, MOD_IGNORED = 0x8, 0x20, 0x2, 0x8000

# path, type, size, total, have, flags, has content hash, own bitfield.
# Parents come before their children; names are lower case, so the walk
# order is the sorted order of the paths' components.
ENTRIES = [
    ("a", "folder", 0, 0, 0, SELECTED, False, b""),
    ("b", "file", 10**9, 70000, 65535, SELECTED, True, bytes([0xff, 0x0f, 0, 0])),
    ("c", "file", 10**9, 70000, 65536, SELECTED, True, bytes([0x01, 0, 0, 0x80])),
    ("d", "folder", 0, 0, 0, SELECTED, False, b""),
    ("d/e", "file", 1000, 10, 10, SELECTED, True, b""),
    ("d/f", "file", 1000, 10, 0, SELECTED, True, b""),
    ("d/g", "file", 1000, 4, 2, SELECTED | IGNORED, True, b""),
    ("d/h", "file", 1000, 4, 0, SELECTED | INVALIDATED, True, b""),
    ("d/i", "file", 1000, 5, 0, 0, True, b""),
    ("d/j", "file", 1000, 8, 3, SELECTED, False, bytes([0x07, 0, 0, 0])),
    ("d/j/k", "stream", 100, 1, 0, 0, True, b""),
    ("m", "file", 1000, 2, 2, SELECTED | MOD_IGNORED, True, b""),
    ("n", "empty", 0, 0, 0, SELECTED, False, b""),
    ("p", "file", 3000, 3, 1, SELECTED, True, b""),
    ("q", "folder", 0, 3, 0, SELECTED, False, b""),
]


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        assert 0 <= value < (1 << count)
        self.bits += [(value >> i) & 1 for i in range(count)]

    def put32(self, value):
        self.put(value & 0xFFFF, 16)
        self.put(value >> 16, 16)

    def aligned(self):
        return len(self.bits) % 8 == 0

    def to_bytes(self):
        out = bytearray((len(self.bits) + 7) // 8)
        for i, bit in enumerate(self.bits):
            out[i // 8] |= bit << (i % 8)
        return bytes(out)


def has_content(e):
    return e[1] in ("file", "stream") and e[2] > 0


def mine(e):
    return e[4] if has_content(e) else 0


def owning_flags(e):
    # A stream takes its selection from the file it belongs to.
    if e[1] == "stream":
        parent = "/".join(e[0].split("/")[:-1])
        return next(x for x in ENTRIES if x[0] == parent)[5]
    return e[5]


def eligible(e):
    return bool(owning_flags(e) & SELECTED) and not e[5] & IGNORED and not e[5] & INVALIDATED


def digest(e):
    if not e[7]:
        return 0
    return int.from_bytes(hashlib.sha1(e[7]).digest()[:4], "little")


def walk():
    return sorted(ENTRIES, key=lambda e: e[0].split("/"))


def v1():
    out = Bits()
    for e in walk():
        m, total = mine(e), e[3]
        if not has_content(e):
            out.put(3 if total == 0 else 0, 2)
        elif m == total:
            out.put(3, 2)
        elif m == 0:
            out.put(0, 2)
        elif m < 65536:
            out.put(1, 2)
            out.put(m, 16)
        else:
            out.put(2, 2)
            out.put32(m)
    return out.to_bytes()


def v2_v3(with_digest):
    out = Bits()
    for e in walk():
        m, total = mine(e), e[3]
        assert out.aligned()
        if not eligible(e):
            out.put(3, 8)
        elif m == total:
            out.put(0, 8)
        elif m != 0:
            out.put(2, 8)
            out.put32(m)
            if with_digest:
                out.put32(digest(e))
        else:
            out.put(1, 8)
    return out.to_bytes()


def v4(seed_partial):
    out = Bits()
    for e in walk():
        m, total = mine(e), e[3]
        if not eligible(e):
            flags = 0x08
        elif m == total:
            flags = 0x01
        elif m == 0:
            flags = 0x02
        else:
            flags = 0x04 | (0 if seed_partial else 0x20)
        # Content without a content hash, and nothing that makes its
        # download wait for one.
        if has_content(e) and not e[6]:
            flags |= 0x10
        if e[5] & MOD_IGNORED:
            flags |= 0x40
        out.put(flags, 8)
        if flags & 0x04:
            out.put32(m)
            out.put32(digest(e))
    return out.to_bytes()


def main():
    print("# Written by tools/make_availability_vectors.py; do not edit.")
    print("# entry <path> <type> <size> <total> <have> <flags> <content hash 0/1> <bitfield hex or ->")
    for e in ENTRIES:
        print("entry %s %s %d %d %d 0x%x %d %s" % (e[0], e[1], e[2], e[3], e[4], e[5], int(e[6]),
                                                  e[7].hex() if e[7] else "-"))
    print("# stream <generation> <hex>; 4-noseed: seed_partially_completed_files off")
    print("stream 1 %s" % v1().hex())
    print("stream 2 %s" % v2_v3(False).hex())
    print("stream 3 %s" % v2_v3(True).hex())
    print("stream 4 %s" % v4(True).hex())
    print("stream 4-noseed %s" % v4(False).hex())


main()

#!/usr/bin/env python3
"""An independent reckoning of one SRP-6a exchange (SHA-1, g = 2) for the
tests: plain integers, pow and hashlib, sharing nothing with the C++ code.

Arguments are name=hex pairs, one exchange after another separated by "--":
  N   the modulus (big-endian)
  I   the user name bytes, P the password bytes, s the salt
  a   the client's secret, b the server's secret (big-endian)
  nc  optional: the connecting side's 16-byte nonce, ns the accepting side's
Prints name=hex lines: k x v A B u S K M1 M2, and with the nonces the first
counter block of each direction (c2s from nc and K[16..19], s2c from ns and
K[36..39]), which AES under K[0..15] or K[20..35] turns into keystream; a
line "--" ends each exchange's values.
"""

import hashlib
import sys


def sha1(*parts):
    h = hashlib.sha1()
    for p in parts:
        h.update(p)
    return h.digest()


def to_int(b):
    return int.from_bytes(b, "big")


def to_bytes(n, length):
    return n.to_bytes(length, "big")


def minimal_bytes(n):
    return n.to_bytes((n.bit_length() + 7) // 8, "big")


def interleave(s_value):
    # The session key of RFC 2945: leading zero bytes dropped, then an odd
    # count loses its first byte; the even and odd bytes are hashed apart and
    # the two digests interleaved.
    t = minimal_bytes(s_value)
    if len(t) % 2:
        t = t[1:]
    g = sha1(t[0::2])
    h = sha1(t[1::2])
    out = bytearray()
    for i in range(20):
        out.append(g[i])
        out.append(h[i])
    return bytes(out)


def counter_block(nonce, key_bytes):
    counter = int.from_bytes(key_bytes, "big")
    block = bytearray(nonce)
    for i, c in enumerate(counter.to_bytes(8, "little")):
        block[i] ^= c
    return bytes(block)


def main(argv):
    groups = [[]]
    for item in argv:
        if item == "--":
            groups.append([])
        else:
            groups[-1].append(item)
    for group in groups:
        if exchange(group):
            return 1
        print("--")
    return 0


def exchange(items):
    args = {}
    for item in items:
        name, _, value = item.partition("=")
        args[name] = bytes.fromhex(value)
    n_bytes = args["N"]
    n = to_int(n_bytes)
    width = len(n_bytes)
    g = 2

    def pad(value):
        return to_bytes(value, width)

    k = to_int(sha1(n_bytes, pad(g)))
    x = to_int(sha1(args["s"], sha1(args["I"], b":", args["P"])))
    v = pow(g, x, n)
    a = to_int(args["a"])
    b = to_int(args["b"])
    big_a = pow(g, a, n)
    big_b = (k * v + pow(g, b, n)) % n
    u = to_int(sha1(pad(big_a), pad(big_b)))
    s_client = pow((big_b - k * pow(g, x, n)) % n, a + u * x, n)
    s_server = pow(big_a * pow(v, u, n) % n, b, n)
    if s_client != s_server:
        print("error=client and server disagree")
        return True
    key = interleave(s_client)
    hn = sha1(n_bytes)
    hg = sha1(bytes([g]))
    m1 = sha1(bytes(p ^ q for p, q in zip(hn, hg)), sha1(args["I"]), args["s"], pad(big_a), pad(big_b), key)
    m2 = sha1(pad(big_a), m1, key)
    out = {
        "k": minimal_bytes(k),
        "x": minimal_bytes(x),
        "v": pad(v),
        "A": pad(big_a),
        "B": pad(big_b),
        "u": minimal_bytes(u),
        "S": pad(s_client),
        "K": key,
        "M1": m1,
        "M2": m2,
    }
    if "nc" in args:
        out["c2s"] = counter_block(args["nc"], key[16:20])
    if "ns" in args:
        out["s2c"] = counter_block(args["ns"], key[36:40])
    for name, value in out.items():
        print(f"{name}={value.hex()}")
    return False


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Writes tests/fixtures/entries/vectors.txt: the exact bytes devices exchange
about file entries (enciphered names, peer dictionaries with their encrypted
part, info hashes, digests of "main"), computed here with hashlib, base64 and
the openssl command line, independently of the daemon's code.

Run from the repository root:
  python3 tools/make_entry_vectors.py > tests/fixtures/entries/vectors.txt
"""
import base64
import hashlib
import struct
import subprocess

from bencode import bencode

SECRETS = {}
with open("tests/fixtures/secrets/derivations.tsv") as f:
    for line in f:
        if line.startswith("#"):
            continue
        cols = line.rstrip("\n").split("\t")
        SECRETS[cols[0]] = {"share_id": bytes.fromhex(cols[6]),
                            "content_key": b"" if cols[8] == "-" else bytes.fromhex(cols[8])}


def pkcs7(data):
    pad = 16 - len(data) % 16
    return data + bytes([pad]) * pad


def aes_cbc(key, iv, data):
    out = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", key[:16].hex(), "-iv", iv.hex(), "-nopad"],
                         input=data, capture_output=True, check=True).stdout
    assert len(out) == len(data)
    return out


def base32(data):
    return base64.b32encode(data).decode().rstrip("=")


def encrypt_path(components, key):
    """One chain over the path: a synthetic nonce on the first component."""
    texts, iv = [], None
    for c in components:
        nonce = b""
        if iv is None:
            nonce = hashlib.sha1(c + key).digest()[:8]
            iv = nonce + bytes(8)
        ct = aes_cbc(key, iv, pkcs7(c))
        iv = ct[-16:]
        texts.append(base32(nonce + ct))
    return texts


def epart(inner, time, key):
    data = bencode(inner)
    nonce = hashlib.sha1(data + struct.pack("<I", time & 0xFFFFFFFF) + key[:16]).digest()[:8]
    return nonce + aes_cbc(key, nonce + bytes(8), pkcs7(data))


OWNER_A = b"\x21" * 20
OWNER_B = b"\x22" * 20
HASH = b"\xab" * 20
SIG = b"\x5a" * 64

# The entries the C++ tests build with the same fields.
FILE = dict(path=[b"docs", b"a.txt"], state=1, time=1700000000, otime=7, owner=OWNER_A, mtime=1699999000,
            ctime=1699990000, size=1000, hash=HASH, npieces=1, perm=493, write_times=2)
FOLDER = dict(path=[b"docs"], state=1, time=1700000100, otime=0, owner=OWNER_B, ctime=1699000000, perm=493)
SYMLINK = dict(path=[b"docs", b"link"], state=1, time=1700000200, otime=3, owner=OWNER_A, link=b"../target",
               write_times=1)
EMPTY = dict(path=[b"e"], state=1, time=1700000300, otime=0, owner=OWNER_A, mtime=1690000000, perm=420)


def plain_main():
    return {
        "file": {"path": FILE["path"], "state": 1, "time": FILE["time"], "otime": 7, "owner": OWNER_A, "type": 1,
                 "mtime": FILE["mtime"], "size": 1000, "hash": HASH, "npieces": 1, "ctime": FILE["ctime"],
                 "write_times": 2, "perm": 493},
        "folder": {"path": FOLDER["path"], "state": 1, "time": FOLDER["time"], "owner": OWNER_B, "type": 2,
                   "ctime": FOLDER["ctime"], "perm": 493},
        "symlink": {"path": SYMLINK["path"], "state": 1, "time": SYMLINK["time"], "otime": 3, "owner": OWNER_A,
                    "type": 3, "write_times": 1, "link": b"../target"},
        "empty": {"path": EMPTY["path"], "state": 1, "time": EMPTY["time"], "owner": OWNER_A, "type": 1,
                  "mtime": EMPTY["mtime"], "size": 0, "perm": 420},
    }


def encrypted_main(key):
    f, d, s, e = FILE, FOLDER, SYMLINK, EMPTY
    return {
        "file": {"path": encrypt_path(f["path"], key), "state": 1, "time": f["time"], "otime": 7, "owner": OWNER_A,
                 "size": 1000, "hash": HASH, "npieces": 1, "type": 1, "perm": 420,
                 "epart": epart({"type": 1, "mtime": f["mtime"], "ctime": f["ctime"], "write_times": 2,
                                 "perm": 493}, f["time"], key)},
        "folder": {"path": encrypt_path(d["path"], key), "state": 1, "time": d["time"], "type": 2, "perm": 420,
                   "epart": epart({"type": 2, "ctime": d["ctime"], "perm": 493, "owner": OWNER_B}, d["time"], key)},
        "symlink": {"path": encrypt_path(s["path"], key), "state": 1, "time": s["time"], "otime": 3,
                    "owner": OWNER_A, "type": 1, "perm": 420, "size": 0,
                    "epart": epart({"type": 3, "write_times": 1, "link": b"../target"}, s["time"], key)},
        "empty": {"path": encrypt_path(e["path"], key), "state": 1, "time": e["time"], "size": 0, "type": 1,
                  "perm": 420,
                  "epart": epart({"type": 1, "mtime": e["mtime"], "perm": 420, "owner": OWNER_A}, e["time"], key)},
    }


def info_hash(algo, key_id, components, tail):
    return hashlib.new(algo, key_id + b"\0".join(components) + tail).hexdigest()


def main():
    d_key = SECRETS["D"]["content_key"]
    print("# Written by tools/make_entry_vectors.py: name value, one a line; bytes in hex.")
    print("# Names enciphered with the content key of secret D (tests/fixtures/secrets).")
    chain = [b"Documents", b"Q3 report.pdf", "\u00e9t\u00e9 \u2603".encode()]
    for i, text in enumerate(encrypt_path(chain, d_key)):
        print("name.chain.%d %s" % (i, text))
    print("name.sixteen %s" % encrypt_path([b"0123456789abcdef"], d_key)[0])

    print("# Peer dictionaries (ToPeerDict): plain, and encrypted with secret D.")
    extras = {"file": {"sig": SIG, "have": 1}}
    for name, m in plain_main().items():
        print("peer.%s.plain %s" % (name, bencode(dict(main=m, **extras.get(name, {}))).hex()))
    for name, m in encrypted_main(d_key).items():
        print("peer.%s.encrypted %s" % (name, bencode(dict(main=m, **extras.get(name, {}))).hex()))

    print("# Info hashes: secret v1 (SHA-1), G (v4, SHA-256), D (v3, names enciphered).")
    v1 = SECRETS["v1"]["share_id"]
    print("info.v1.file " + info_hash("sha1", v1, FILE["path"], HASH))
    print("info.v1.file_no_hash " + info_hash("sha1", v1, FILE["path"], bytes(20)))
    print("info.v1.folder " + info_hash("sha1", v1, FOLDER["path"], b"\x02"))
    print("info.v1.symlink " + info_hash("sha1", v1, SYMLINK["path"], b"../target\x03"))
    print("info.v1.empty " + info_hash("sha1", v1, EMPTY["path"], b"\x04"))
    print("info.v4.file " + info_hash("sha256", SECRETS["G"]["share_id"], FILE["path"], HASH))
    enc_path = [t.encode() for t in encrypt_path(FILE["path"], d_key)]
    print("info.v3.file " + info_hash("sha1", SECRETS["D"]["share_id"], enc_path, HASH))

    print("# Digests of \"main\": G (SHA-256) plain, D encrypted.")
    print("digest.v4.file.plain " + hashlib.sha256(bencode(plain_main()["file"])).hexdigest())
    print("digest.v3.file.encrypted " + hashlib.sha1(bencode(encrypted_main(d_key)["file"])).hexdigest())


main()

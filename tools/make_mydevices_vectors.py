#!/usr/bin/env python3
"""Writes the record files of tests/fixtures/mydevices: the exact bytes the
my-devices folder keeps for a device, a device that left, a folder mode, a
folder with a secret-based key, an invite and an access request, bencoded
here from the format alone, independently of the daemon's code.

Run from the repository root:
  python3 tools/make_mydevices_vectors.py
"""
import base64
import os

from bencode import bencode

OUT = "tests/fixtures/mydevices"
# A version-2 read-write folder secret and a version-2 invite secret, as
# tests/fixtures/secrets/derivations.tsv lists them.
FOLDER_SECRET = "ABMJBSIBHFY2TYQ2KKFMF6ZTNOR5YFCMQ"
INVITE_SECRET = "CBUKBWIRJGA3T4RKMKNNGC2DPOZ6YJC4S"
PEER_ID = base64.b32encode(bytes(range(1, 21))).decode()

RECORDS = {
    "device.dat": {
        "peerid": PEER_ID,
        "disconnected": 0,
        "name": "laptop",
        "aod": 0,
        "cur_version": 3 << 24 | 1 << 16 | 2,
        "min_version": 3 << 24 | 1 << 16,
        "def_mode": 1,
        "ip": "192.0.2.7",
        "mac": "02:00:00:00:00:01",
        "total_space": 5000000000,
        "free_space": 1230000000,
        "used_by_vavo": 98700,
        "type": 2,
        "last_seen": 1700000000,
    },
    "device_disconnected.dat": {"peerid": PEER_ID, "disconnected": 1},
    "folder_mode.dat": {"id": 12345678901234, "mode": 2, "added": 1},
    "folder.dat": {
        "key": {"secret": FOLDER_SECRET},
        "id": 12345678901234,
        "name": "photos",
        "status": 0,
        "createTime": 1700000000,
    },
    "invite.dat": {
        "key": INVITE_SECRET,
        "validTill": 1800000000,
        "invite": {
            "invite": INVITE_SECRET,
            "valid_till": 1800000000,
            "approve_count": -1,
            "access_permissions": 3,
            "ask_for_approval": 0,
            "use_mobile_proxy": 0,
        },
    },
    "request.dat": {"userId": "MFRGGZDFMZTWQ2LK", "invite": INVITE_SECRET, "permissions": 3},
}

os.makedirs(OUT, exist_ok=True)
for name, record in RECORDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bencode(record))

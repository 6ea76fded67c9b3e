#!/usr/bin/env python3
"""Writes tests/fixtures/acl/: access-list entries signed outside the daemon's
code, with the certificates and keys that signed them. Keys, certificates and
RSASSA-PSS signatures come from the openssl command line, bencoding and SHA-1
from this script (hashlib), so the tests compare the daemon's code with an
independent reading of the entry format.

Files written:
  root.der, root_key.der   a self-signed certificate authority and its PKCS#1
                           private key: the signer of every entry
  authority.der            a certificate authority issued by root, the
                           subject of the authority entry
  alice.benc               a user identity's public record ("name",
                           "public_keys"), the subject of the access entry
  <entry>.benc             each entry's saved form ("main", "signature",
                           "hash"); the hash is the SHA-1 of the form without
                           "hash", the signature covers the bencoded "main"
  write_empty_list.benc    a write entry whose "main" carries an empty
                           "valid_signatures" list that its signature and
                           hash leave out
  names.txt                per entry: the file, the issuer (hex), the entry's
                           id (hex) and its hash (hex)

Run from the repository root (the files change on every run: keys and PSS
signatures are random):
  python3 tools/make_acl_vectors.py
"""
import base64
import hashlib
import os
import subprocess
import tempfile

from bencode import bencode

OUT = "tests/fixtures/acl"
OWNER = bytes(range(0x30, 0x44))  # 20 bytes
OTIME = 4242
TIME = 1_700_000_000


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


def base32(data):
    return base64.b32encode(data).decode().rstrip("=")


def rsa_key(tmp, name):
    path = os.path.join(tmp, name + ".pem")
    openssl("genrsa", "-traditional", "-out", path, "2048")
    return path


def certificate(tmp, name, key, ident, serial_attr, issuer=None, issuer_key=None):
    """A certificate authority for `key`: commonName is the Base32 of the
    identifier bytes, serialNumber the decimal attribute."""
    ext = os.path.join(tmp, name + ".ext")
    with open(ext, "w") as f:
        f.write("[req]\ndistinguished_name=dn\n[dn]\n[v3]\nbasicConstraints=critical,CA:TRUE\n"
                "keyUsage=critical,keyCertSign,digitalSignature\n"
                "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
    subject = "/CN=%s/serialNumber=%d" % (base32(ident), serial_attr)
    pem = os.path.join(tmp, name + ".crt")
    if issuer is None:
        openssl("req", "-new", "-x509", "-key", key, "-subj", subject, "-days", "3650", "-sha256",
                "-set_serial", "7", "-config", ext, "-extensions", "v3", "-out", pem)
    else:
        csr = os.path.join(tmp, name + ".csr")
        openssl("req", "-new", "-key", key, "-subj", subject, "-config", ext, "-out", csr)
        openssl("x509", "-req", "-in", csr, "-CA", issuer, "-CAkey", issuer_key, "-set_serial", "8",
                "-days", "3650", "-sha256", "-extfile", ext, "-extensions", "v3", "-out", pem)
    der = openssl("x509", "-in", pem, "-outform", "DER")
    return pem, der


def subject_id(ident, serial_attr):
    return ident + serial_attr.to_bytes(8, "big")


def rsa_public_pkcs1(key):
    return openssl("rsa", "-in", key, "-RSAPublicKey_out", "-outform", "DER")


def ed25519_public(tmp):
    path = os.path.join(tmp, "file.pem")
    openssl("genpkey", "-algorithm", "ed25519", "-out", path)
    spki = openssl("pkey", "-in", path, "-pubout", "-outform", "DER")
    return spki[-32:]


def sign(key, message):
    return openssl("dgst", "-sha256", "-sign", key, "-sigopt", "rsa_padding_mode:pss",
                   "-sigopt", "rsa_pss_saltlen:20", "-sigopt", "rsa_mgf1_md:sha256", data=message)


def entry(main, key, issuer, signed_main=None):
    """The saved form; the signature and hash cover signed_main's form (the
    canonical one) when given, else main's."""
    canonical = signed_main if signed_main is not None else main
    signature = {"issuer": issuer, "value": sign(key, bencode(canonical))}
    digest = hashlib.sha1(bencode({"main": canonical, "signature": signature})).digest()
    return {"main": main, "signature": signature, "hash": digest}


def common(kind, state):
    return {"owner": OWNER, "otime": OTIME, "time": TIME, "state": state, "type": kind}


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        root_key = rsa_key(tmp, "root")
        root_ident = b"managed folder root"
        root_pem, root_der = certificate(tmp, "root", root_key, root_ident, 1234567890123)
        authority_key = rsa_key(tmp, "authority")
        authority_ident = b"authority of alice"
        _, authority_der = certificate(tmp, "authority", authority_key, authority_ident, 99,
                                       issuer=root_pem, issuer_key=root_key)
        access_key = rsa_key(tmp, "access")
        alice = {"name": "alice",
                 "public_keys": {"access": rsa_public_pkcs1(access_key),
                                 "authority": rsa_public_pkcs1(authority_key),
                                 "file": ed25519_public(tmp)}}
        root_key_der = openssl("rsa", "-in", root_key, "-outform", "DER", "-traditional")

        issuer = subject_id(root_ident, 1234567890123)
        user = hashlib.sha256(b"alice's user id stands in here").digest()
        valid = [bytes([0xA0 + i]) * 64 for i in range(2)]
        entries = {
            "access": entry({**common(1, 1), **alice}, root_key, issuer),
            "write": entry({**common(2, 1), "id": bytes.fromhex("0102030405060708"), "user": user},
                           root_key, issuer),
            "write_revoked": entry({**common(2, 2), "id": bytes.fromhex("1112131415161718"), "user": user,
                                    "valid_signatures": valid}, root_key, issuer),
            "authority": entry({**common(3, 1), "cert": authority_der}, root_key, issuer),
        }
        plain = {**common(2, 1), "id": bytes.fromhex("2122232425262728"), "user": user}
        entries["write_empty_list"] = entry({**plain, "valid_signatures": []}, root_key, issuer, signed_main=plain)

        ids = {"access": None,  # the identity's Keccak digest; the tests take it from the identity
               "write": bytes.fromhex("0102030405060708"),
               "write_revoked": bytes.fromhex("1112131415161718"),
               "authority": subject_id(authority_ident, 99),
               "write_empty_list": bytes.fromhex("2122232425262728")}

        def write(name, data):
            with open(os.path.join(OUT, name), "wb") as f:
                f.write(data)

        write("root.der", root_der)
        write("root_key.der", root_key_der)
        write("authority.der", authority_der)
        write("alice.benc", bencode(alice))
        with open(os.path.join(OUT, "names.txt"), "w") as names:
            names.write("# file\tissuer\tid (- when the identity's)\thash\n")
            for name, e in entries.items():
                write(name + ".benc", bencode(e))
                ident = ids[name].hex() if ids[name] is not None else "-"
                names.write("%s.benc\t%s\t%s\t%s\n" % (name, issuer.hex(), ident, e["hash"].hex()))


if __name__ == "__main__":
    main()

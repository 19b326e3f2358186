#!/usr/bin/env python3
"""Update executables signed as publishers sign them: with osslsigncode and a throw-away
code-signing certificate made here with openssl. mkupdate's executables need no padding for
signing, osslsigncode verifies them, and inspect and verify name the signer and compare the
file's digest with the signature's (a file changed after signing fails verify); a file that
needs padding is read through it; damaged security entries and tables are reported as ignored,
and the package is then looked for by the last four bytes.

  signing_test.py MKUPDATE UPDATER_EXE
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

SUBJECT = "/CN=Tarvo Games Test Signing/O=Tarvo Games"
SIGNER = "CN=Tarvo Games Test Signing,O=Tarvo Games"

failures = []


def run(*command, ok=True):
    result = subprocess.run(command, capture_output=True, text=True)
    if ok and result.returncode != 0:
        raise SystemExit(f"signing_test: {' '.join(command)} failed:\n{result.stdout}{result.stderr}")
    return result


def check(condition, what, detail=""):
    if not condition:
        failures.append(f"{what}\n    {detail}".rstrip())


def security_entry(data):
    """(offset of the entry in the file, table offset, table size) of a PE32 image."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    entry = pe + 4 + 20 + 96 + 4 * 8
    return (entry, *struct.unpack_from("<II", data, entry))


def main():
    mkupdate, stub = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        path = lambda name: os.path.join(work, name)
        for tree, text in (("old", b"one\r\n"), ("new", b"two\r\n")):
            os.makedirs(path(tree))
            with open(os.path.join(path(tree), "a.txt"), "wb") as out:
                out.write(text)
        with open(path("update.toml"), "w") as out:
            out.write('product_key = "P"\nnew_patch_level = 1\n')
        run(mkupdate, "build", "--quiet", "--old", path("old"), "--new", path("new"), "--config",
            path("update.toml"), "--stub", stub, "-o", path("update.exe"))
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("c.key"), "-out",
            path("c.crt"), "-days", "2", "-subj", SUBJECT, "-addext", "extendedKeyUsage=codeSigning")

        def sign(source, target):
            run("osslsigncode", "sign", "-certs", path("c.crt"), "-key", path("c.key"), "-n", "Tarvo Update",
                "-in", source, "-out", target)
            with open(target, "rb") as f:
                return f.read()

        unsigned = open(path("update.exe"), "rb").read()
        check(len(unsigned) % 8 == 0, f"mkupdate's executable is not a multiple of 8 bytes: {len(unsigned)}")
        signed = sign(path("update.exe"), path("signed.exe"))
        _, table, size = security_entry(signed)
        check(table == len(unsigned) and table + size == len(signed),
              "signing inserted padding or the table does not end the file", f"table {table}+{size}, unsigned {len(unsigned)}")
        verified = run("osslsigncode", "verify", "-CAfile", path("c.crt"), path("signed.exe"), ok=False)
        check(verified.returncode == 0, "osslsigncode verify refuses the signed update", verified.stdout + verified.stderr)

        inspect = run(mkupdate, "inspect", path("signed.exe"), ok=False)
        check(inspect.returncode == 0 and f"signature: signed by {SIGNER} (certificate table at offset {table}, "
              f"{size} bytes; its SHA256 digest matches the file)" in inspect.stdout and '1. write   "a.txt"' in inspect.stdout, "inspect of the signed update",
              inspect.stdout + inspect.stderr)
        verify = run(mkupdate, "verify", path("signed.exe"), "--old", path("old"), "--new", path("new"), ok=False)
        check(verify.returncode == 0 and f"signed.exe: signed by {SIGNER}" in verify.stdout and "turns" in verify.stdout,
              "verify of the signed update", verify.stdout + verify.stderr)
        described = json.loads(run(mkupdate, "inspect", "--json", path("signed.exe")).stdout)["signature"]
        check(described == {"kind": "signed", "signer": SIGNER, "table_offset": table, "table_size": size, "problem": "",
                            "digest": "matches", "digest_algorithm": "SHA256"},
              "inspect --json of the signed update", str(described))
        plain = run(mkupdate, "inspect", path("update.exe"))
        check("signature: not signed" in plain.stdout, "inspect of the unsigned update", plain.stdout)

        # A file of another length: osslsigncode pads in front of the table, and the package
        # offset is found in front of the padding.
        with open(path("unaligned.exe"), "wb") as out:
            out.write(unsigned[:-4] + b"\0\0\0" + unsigned[-4:])
        padded = sign(path("unaligned.exe"), path("padded.exe"))
        _, padded_table, _ = security_entry(padded)
        check(padded_table > len(unsigned) + 3, "osslsigncode inserted no padding", f"table at {padded_table}")
        inspect = run(mkupdate, "verify", path("padded.exe"), "--old", path("old"), "--new", path("new"), ok=False)
        check(inspect.returncode == 0 and f"signed by {SIGNER}" in inspect.stdout,
              "verify of a signed update with padding in front of its table", inspect.stdout + inspect.stderr)

        # Changed after signing (a byte of the DOS stub): osslsigncode and mkupdate both see it.
        changed = signed[:0x50] + bytes([signed[0x50] ^ 0x20]) + signed[0x51:]
        with open(path("changed.exe"), "wb") as out:
            out.write(changed)
        refused = run("osslsigncode", "verify", "-CAfile", path("c.crt"), path("changed.exe"), ok=False)
        check(refused.returncode != 0, "osslsigncode verify accepts a file changed after signing")
        inspect = run(mkupdate, "inspect", path("changed.exe"), ok=False)
        check(inspect.returncode == 0 and "the file was changed after signing: its SHA256 digest differs" in inspect.stdout,
              "inspect of a file changed after signing", inspect.stdout + inspect.stderr)
        verify = run(mkupdate, "verify", path("changed.exe"), "--old", path("old"), "--new", path("new"), ok=False)
        check(verify.returncode == 1 and "changed after signing" in verify.stderr and "sign it again" in verify.stderr,
              "verify of a file changed after signing", verify.stdout + verify.stderr)

        # Damage: (name, bytes, exit status wanted, text wanted in the output).
        entry, _, _ = security_entry(signed)
        offset_field = unsigned[-4:]
        directory = struct.unpack("<I", offset_field)[0]

        def with_entry(data, table_offset, table_size):
            return data[:entry] + struct.pack("<II", table_offset, table_size) + data[entry + 8:]

        cases = [
            ("appended offset", signed + offset_field, 0, "ignored: it does not end the file: 4 bytes follow it"),
            ("appended junk", signed + b"junk", 1, "ignored: it does not end the file: 4 bytes follow it"),
            ("table past the end", with_entry(signed, table, size + 8), 1, "ignored: it reaches past the end"),
            ("huge values", with_entry(signed, 0xFFFFFFFF, 0xFFFFFFFF), 1, "ignored: it reaches past the end"),
            ("tiny table", with_entry(signed, len(signed) - 4, 4), 1, "ignored: it is too small"),
            ("unsigned, an entry over its package", with_entry(unsigned, len(unsigned) - 40, 40), 0,
             "ignored: it overlaps the package, whose offset is the file's last four bytes"),
            ("signed, its directory damaged", signed[:directory] + b"XX" + signed[directory + 2:], 1,
             f"no package directory (AK) at offset {directory} (signed by {SIGNER}"),
            ("table that is no signature", signed[:table + 8] + b"\x30\x03\x02\x01" + signed[table + 12:], 0,
             "signed, but the signer cannot be named: its certificate is no PKCS#7 SignedData"),
        ]
        for name, data, status, text in cases:
            with open(path("damaged.exe"), "wb") as out:
                out.write(data)
            result = run(mkupdate, "inspect", path("damaged.exe"), ok=False)
            output = result.stdout + result.stderr
            check(result.returncode == status and text in output and "Traceback" not in output,
                  f"{name}: wanted status {status} and '{text}'", output)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

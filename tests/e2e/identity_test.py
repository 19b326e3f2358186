#!/usr/bin/python3
"""The publisher's identity on an update executable, read back from what mkupdate build wrote:
its icon and version information through icoutils' wrestool and through pefile, the manifest's
execution level, a sound image (checksum, sizes) that osslsigncode signs and verifies; the same
inputs give the same bytes; without identity keys the stub is copied as it is; every bad icon,
version or execution level is refused naming the file, line and key, with nothing written.
  usage: identity_test.py MKUPDATE UPDATER_EXE"""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import pefile

import game_icon

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def build(mkupdate, work, stub, config, output, icon=None):
    with open(os.path.join(work, "u.toml"), "w", encoding="utf-8") as out:
        out.write('product_key = "P"\nrequired_patch_level = 1\nnew_patch_level = 2\n' + config)
    if icon is not None:
        with open(os.path.join(work, "game.ico"), "wb") as out:
            out.write(icon)
    return subprocess.run([mkupdate, "build", "-q", "--old", os.path.join(work, "old"), "--new",
                           os.path.join(work, "new"), "--config", os.path.join(work, "u.toml"), "--stub", stub,
                           "-o", output], capture_output=True, text=True)


IDENTITY = ('execution_level = "requireAdministrator"\nicon = "game.ico"\n\n[version_info]\n'
            'file_version = "1.2.0.7"\nproduct_version = "1.2"\nproduct_name = "Tarvo"\n'
            'file_description = "Tarvo アップデート 1.2"\ncompany_name = "Tarvo Games"\n')


def stub_part(path, stub_size_hint=None):
    """The program image in front of the package: up to the end of its last section."""
    with open(path, "rb") as f:
        data = f.read()
    pe = pefile.PE(data=data, fast_load=True)
    end = max(s.PointerToRawData + s.SizeOfRawData for s in pe.sections)
    return data[:end]


def resources(pe):
    """{(type, name, language): bytes} of a pefile image."""
    found = {}
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                found[(kind.id, name.id if name.id is not None else str(name.name), language.id)] = \
                    pe.get_data(data.OffsetToData, data.Size)
    return found


def check_identity(work, update):
    image = stub_part(update)
    pe = pefile.PE(data=image)
    check(pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum(), "the stub's PE checksum is right")
    last = pe.sections[-1]
    check(pe.OPTIONAL_HEADER.SizeOfImage == (last.VirtualAddress + last.Misc_VirtualSize + 0xFFF) // 0x1000 * 0x1000,
          "SizeOfImage covers the last section")
    rsrc = pe.OPTIONAL_HEADER.DATA_DIRECTORY[2]
    check(any(s.VirtualAddress == rsrc.VirtualAddress and s.Misc_VirtualSize == rsrc.Size for s in pe.sections),
          "the resource directory is its section")
    found = resources(pe)

    manifest = [data for (kind, _, _), data in found.items() if kind == 24]
    check(len(manifest) == 1 and b'level="requireAdministrator"' in manifest[0] and b"asInvoker" not in manifest[0],
          "the manifest asks for requireAdministrator")
    check(len(manifest) == 1 and b"Microsoft.Windows.Common-Controls" in manifest[0] and b"PerMonitorV2" in manifest[0],
          "the rest of the manifest is kept")

    # wrestool puts the icon group and its images back together as an .ico file.
    extracted = os.path.join(work, "extracted.ico")
    subprocess.run(["wrestool", "-x", "--type=14", "-o", extracted, update], check=True, capture_output=True)
    with open(extracted, "rb") as f:
        ico = f.read()
    check(icon_images(ico) == icon_images(game_icon.icon_file()), "wrestool reads back the publisher's icon")

    listing = subprocess.run(["wrestool", "-l", update], capture_output=True, text=True).stdout
    check("--type=16" in listing, "wrestool lists a version resource")
    pe.parse_data_directories()
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode("utf-8"): v.decode("utf-8") for k, v in table.entries.items()})
    check(strings.get("ProductName") == "Tarvo", f"ProductName: {strings}")
    check(strings.get("FileDescription") == "Tarvo アップデート 1.2", f"FileDescription: {strings}")
    check(strings.get("CompanyName") == "Tarvo Games", f"CompanyName: {strings}")
    check(strings.get("FileVersion") == "1.2.0.7" and strings.get("ProductVersion") == "1.2", f"versions: {strings}")
    fixed = pe.VS_FIXEDFILEINFO[0]
    check((fixed.FileVersionMS, fixed.FileVersionLS) == (0x00010002, 0x00000007), "fixed file version 1.2.0.7")
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == (0x00010002, 0), "fixed product version 1.2.0.0")


def check_inspect(mkupdate, update):
    """What inspect says of the identity, as text and as JSON: the same as pefile read."""
    version = re.search(r'#define UPDATER_VERSION "([^"]*)"', open(os.path.join(
        os.path.dirname(__file__), "../../res/updater_marker.h")).read()).group(1)
    text = subprocess.run([mkupdate, "inspect", update], capture_output=True, text=True).stdout
    for line in (f"updater: {version}", "execution level: requireAdministrator (manifest of ",
                 "icon: 2 images: 16x16 32-bit bitmap, 32x32 32-bit bitmap",
                 "version information: file version 1.2.0.7, product version 1.2.0.0",
                 '  ProductName: "Tarvo"', '  FileDescription: "Tarvo アップデート 1.2"', '  CompanyName: "Tarvo Games"'):
        check(line in text, f"inspect shows '{line}': {text[:900]}")
    shown = json.loads(subprocess.run([mkupdate, "inspect", "--json", update], capture_output=True,
                                      text=True).stdout)["identity"]
    check(shown["updater_version"] == version, f"JSON updater_version: {shown['updater_version']}")
    check(shown["execution_level"] == "requireAdministrator", f"JSON execution_level: {shown['execution_level']}")
    check('level="requireAdministrator"' in (shown["manifest"] or ""), "JSON manifest")
    check([(i["width"], i["height"], i["bit_count"], i["format"]) for i in shown["icons"]] ==
          [(16, 16, 32, "bitmap"), (32, 32, 32, "bitmap")], f"JSON icons: {shown['icons']}")
    info = shown["version_info"] or {}
    check(info.get("file_version") == "1.2.0.7" and info.get("strings", {}).get("CompanyName") == "Tarvo Games",
          f"JSON version_info: {info}")


def icon_images(ico):
    count = struct.unpack_from("<H", ico, 4)[0]
    images = []
    for i in range(count):
        width, height, colors, _, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
        images.append((width, height, bits, ico[offset:offset + size]))
    return images


def check_signable(work, update):
    if shutil.which("osslsigncode") is None or shutil.which("openssl") is None:
        print("note: osslsigncode or openssl missing, the signing step is left out")
        return
    key, cert, signed = (os.path.join(work, name) for name in ("c.key", "c.crt", "signed.exe"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=Identity Test", "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, capture_output=True)
    sign = subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Tarvo Update", "-in", update,
                           "-out", signed], capture_output=True, text=True)
    check(sign.returncode == 0, "osslsigncode signs the update executable: " + sign.stdout + sign.stderr)
    if sign.returncode == 0:
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed], capture_output=True,
                                text=True)
        check(verify.returncode == 0, "osslsigncode verifies it: " + verify.stdout[-500:])


def main():
    mkupdate, updater = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp()
    try:
        for tree, text in (("old", b"one\n"), ("new", b"two\n")):
            os.makedirs(os.path.join(work, tree))
            with open(os.path.join(work, tree, "a.txt"), "wb") as f:
                f.write(text)
        update = os.path.join(work, "update.exe")
        result = build(mkupdate, work, updater, IDENTITY, update, game_icon.icon_file())
        check(result.returncode == 0, "the build with an identity: " + result.stderr)
        if result.returncode == 0:
            check_identity(work, update)
            check_inspect(mkupdate, update)
            check_signable(work, update)
            again = os.path.join(work, "again.exe")
            build(mkupdate, work, updater, IDENTITY, again, game_icon.icon_file())
            check(open(update, "rb").read() == open(again, "rb").read(), "the same inputs give the same bytes")

        plain = os.path.join(work, "plain.exe")
        result = build(mkupdate, work, updater, "", plain)
        with open(updater, "rb") as f:
            original = f.read()
        check(result.returncode == 0 and stub_part(plain) == original, "without identity keys the stub is kept")

        bad_icon = game_icon.icon_file()
        bad_icon = bad_icon[:6 + 12] + struct.pack("<I", len(bad_icon)) + bad_icon[6 + 16:]
        # (config, icon bytes, expected part of the message)
        refusals = [
            ('icon = "game.ico"\n', b"not an icon", "u.toml:4:8: icon 'game.ico': not a usable icon file (.ico)"),
            ('icon = "game.ico"\n', bad_icon, "image 1 lies outside the file"),
            ('icon = "none.ico"\n', None, "u.toml:4:8: icon 'none.ico': cannot read"),
            ('execution_level = "highestAvailable"\n', None,
             'u.toml:4:19: execution_level must be "asInvoker" (the default) or "requireAdministrator"'),
            ('[version_info]\nfile_version = "1.x"\n', None,
             "u.toml:5:16: file_version '1.x' must be 1 to 4 numbers of 0 to 65535"),
            ('[version_info]\nfile_version = "1.2"\nproduct_version = "70000.1"\n', None,
             "u.toml:6:19: product_version '70000.1' must be 1 to 4 numbers"),
            ('[version_info]\nproduct_name = "Tarvo"\n', None, "u.toml:4:1: [version_info] needs file_version"),
            ('[version_info]\nfile_version = "1"\nversion = "1"\n', None, "unknown key 'version' in [version_info]"),
        ]
        for config, icon, message in refusals:
            if os.path.exists(os.path.join(work, "game.ico")):
                os.remove(os.path.join(work, "game.ico"))
            output = os.path.join(work, "out", "refused.exe")
            os.makedirs(os.path.dirname(output), exist_ok=True)
            result = build(mkupdate, work, updater, config, output, icon)
            check(result.returncode == 1 and message in result.stderr,
                  f"refused with '{message}': exit {result.returncode}, {result.stderr.strip()}")
            check(not os.listdir(os.path.dirname(output)), f"nothing written for '{message}'")
    finally:
        shutil.rmtree(work)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

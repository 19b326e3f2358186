#!/usr/bin/env python3
"""Makes the product trees and update executables that the end-to-end tests run.

For every update in UPDATES below: an old and a new product tree, a configuration file, and the
update executable that mkupdate builds from them, in OUT/<update>/{old,new,update.toml,update.exe}.
The SIGNED updates are then signed with osslsigncode and a certificate made here, as a publisher
signs them (the unsigned form stays as unsigned.exe, osslsigncode's verification as verify.txt).
The tests install the old tree, run the executable under Wine and compare with the new tree.
Contents and times are fixed, so the same inputs give the same files; a run whose inputs have not
changed since the last one does nothing.

  make_updates.py --mkupdate MKUPDATE --stub updater.exe --fixtures DIR --marker MARKER.exe --out OUT
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import time

import game_icon

# File times (seconds since 1970, UTC, even so that FAT-like rounding never matters).
OLD_TIME = 1577880000  # 2020-01-01 12:00:00
NEW_TIME = 1714564800  # 2024-05-01 12:00:00

# Texts that the tests compare with what the updater shows; tests/e2e/e2e_texts.h holds them too.
JAPANESE = {
    "completion_message": "バージョン2.0へのアップデートが終わりました。",
    "error_note": "問題が続くときはサポートセンターにお問い合わせください。",
    "confirmation_question": "バージョン2.0にアップデートしますか？",
}
NOTES = {
    932: "問題が続くときはサポートセンターにお問い合わせください。",
    950: "如果問題持續，請聯絡客服中心。",
    949: "문제가 계속되면 고객 센터에 문의하십시오.",
    936: "如果问题持续，请联系客服中心。",
}

# The tests give every run a product key and mutex names of its own; these are replaced. A
# signed update is run as it was signed, so each has a product key of its own (mutex: the key
# followed by "-running"). signed_padded is made a length that mkupdate never writes before it is
# signed, so that osslsigncode pads in front of its certificate table.
PRODUCT_KEY = "E2E"
SIGNED = {"signed": "E2E-signed", "signed_appended": "E2E-signed-appended", "signed_padded": "E2E-signed-padded"}
UNALIGNED = {"signed_padded"}


def pattern(seed, size):
    return random.Random(seed).randbytes(size)


def text_lines(seed, count):
    rng = random.Random(seed)
    words = ["stage", "castle", "forest", "river", "sword", "shield", "dragon", "village", "north", "gate"]
    lines = (" ".join(rng.choice(words) for _ in range(rng.randint(4, 12))) for _ in range(count))
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def edited(data, seed, edits):
    """data with edits scattered changes of a few bytes each, some inserting, some removing."""
    rng = random.Random(seed)
    out = bytearray(data)
    for _ in range(edits):
        at = rng.randrange(len(out))
        kind = rng.randrange(3)
        if kind == 0:
            out[at:at + 8] = rng.randbytes(8)
        elif kind == 1:
            out[at:at] = rng.randbytes(rng.randint(1, 64))
        else:
            del out[at:at + rng.randint(1, 64)]
    return bytes(out)


class Tree:
    """Files of one product version: relative path (with '/') -> bytes or a file to copy."""

    def __init__(self):
        self.files = {}
        self.times = {}

    def put(self, path, content, when):
        self.files[path] = content
        self.times[path] = when

    def write(self, root):
        for path, content in self.files.items():
            target = os.path.join(root, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if isinstance(content, bytes):
                with open(target, "wb") as out:
                    out.write(content)
            else:
                shutil.copyfile(content, target)
            os.utime(target, (self.times[path], self.times[path]))


def standard_trees(fixtures, marker):
    """The full update: every kind of record, names in code page 932, folders old and new."""
    old, new = Tree(), Tree()
    maps = pattern(11, 700_000)
    music = pattern(12, 300_000)
    options = b"[video]\r\nwidth=800\r\nheight=600\r\n[sound]\r\nvolume=70\r\n"
    for tree in (old, new):
        tree.put("Launcher.exe", marker, OLD_TIME)
        tree.put("music/曲.dat", music, OLD_TIME)
    old.put("Tarvo.EXE", os.path.join(fixtures, "tarvo_1_1_0_0.exe"), OLD_TIME)
    old.put("data/maps.dat", maps, OLD_TIME)
    old.put("data/story.txt", text_lines(13, 2000), OLD_TIME)
    old.put("data/voice.dat", pattern(14, 100_000), OLD_TIME)
    old.put("config/options.ini", options, OLD_TIME)
    new.put("Tarvo.EXE", os.path.join(fixtures, "tarvo_2_0_0_0.exe"), NEW_TIME)
    new.put("data/maps.dat", edited(maps, 15, 20), NEW_TIME)
    new.put("data/story.txt", text_lines(16, 2500), NEW_TIME)
    new.put("data/新マップ/ステージ１.dat", pattern(17, 200_000), NEW_TIME)
    new.put("config/options.ini", options.replace(b"volume=70", b"volume=80\r\nvoice=on"), NEW_TIME)
    return old, new


def ascii_trees(fixtures, marker):
    """A small update whose names every code page can hold: one patch, one write."""
    old, new = Tree(), Tree()
    maps = pattern(21, 400_000)
    for tree in (old, new):
        tree.put("Tarvo.EXE", os.path.join(fixtures, "tarvo_1_1_0_0.exe"), OLD_TIME)
        tree.put("Launcher.exe", marker, OLD_TIME)
    old.put("data/maps.dat", maps, OLD_TIME)
    new.put("data/maps.dat", edited(maps, 22, 10), NEW_TIME)
    new.put("data/extra.dat", pattern(23, 50_000), NEW_TIME)
    return old, new


def large_trees(fixtures, marker):
    """Many megabytes of patches and writes, for runs that are killed half-way. In record order:
    deletes, small patches, writes, the large patches, then one large write, so that the phase
    ends with records long enough to be seen, and the last patch is followed by more of it."""
    old, new = Tree(), Tree()
    for tree in (old, new):
        tree.put("Tarvo.EXE", os.path.join(fixtures, "tarvo_1_1_0_0.exe"), OLD_TIME)
    for i in range(5):
        data = pattern(100 + i, 6_000_000)
        old.put(f"pack/big{i}.pak", data, OLD_TIME)
        new.put(f"pack/big{i}.pak", edited(data, 200 + i, 40), NEW_TIME)
    for i in range(4):
        old.put(f"movie/clip{i}.bin", pattern(300 + i, 1_500_000), OLD_TIME)
        new.put(f"movie/clip{i}.bin", pattern(400 + i, 1_500_000), NEW_TIME)
    for i in range(2):
        old.put(f"old/gone{i}.dat", pattern(500 + i, 500_000), OLD_TIME)
    for i in range(3):
        new.put(f"extra/added{i}.dat", pattern(600 + i, 1_000_000), NEW_TIME)
    new.put("video/ending.bin", pattern(800, 12_000_000), NEW_TIME)
    for i in range(6):
        text = text_lines(700 + i, 300)
        old.put(f"docs/part{i}.txt", text, OLD_TIME)
        new.put(f"docs/part{i}.txt", text + b"appended line\r\n" if i % 2 else text, NEW_TIME if i % 2 else OLD_TIME)
    return old, new


def disk_space_trees(fixtures, marker):
    """A large file patched with a small difference: a small script, a large new form."""
    old, new = Tree(), Tree()
    data = pattern(31, 4_000_000)
    for tree in (old, new):
        tree.put("Tarvo.EXE", os.path.join(fixtures, "tarvo_1_1_0_0.exe"), OLD_TIME)
    old.put("data/world.dat", data, OLD_TIME)
    new.put("data/world.dat", edited(data, 32, 3), NEW_TIME)
    return old, new


# 229 bytes: within mkupdate's 259, but behind an install folder of more than 30 bytes no Windows
# path holds it.
LONG_NAME = "long/" + "a" * 100 + "/" + "b" * 100 + "/" + "c" * 18 + ".dat"


def long_name_trees(fixtures, marker):
    """Records that can be carried out (a delete, then a changed file), then a new file whose name
    fits no install folder of more than 30 bytes: mkupdate warns of it, the updater refuses it."""
    old, new = Tree(), Tree()
    for tree in (old, new):
        tree.put("Tarvo.EXE", os.path.join(fixtures, "tarvo_1_1_0_0.exe"), OLD_TIME)
    old.put("data/old.dat", pattern(41, 20_000), OLD_TIME)
    old.put("data/story.txt", text_lines(42, 200), OLD_TIME)
    new.put("data/story.txt", text_lines(43, 300), NEW_TIME)
    new.put(LONG_NAME, pattern(44, 5_000), NEW_TIME)
    return old, new


def toml_string(text):
    return json.dumps(text, ensure_ascii=False)


# The publisher's identity of the standard update: its icon (written beside update.toml) and
# version information, which the tests read back from the executable.
IDENTITY = {
    "icon": "game.ico",
    "file_version": "1.2.0.7",
    "product_version": "1.2",
    "product_name": "Tarvo",
    "file_description": "Tarvo Update 1.2",
    "company_name": "Tarvo Games",
}


def config_text(code_page=932, completion=False, confirmation=False, registry=False, follow_up=False,
                product_key=PRODUCT_KEY, identity=False):
    lines = [
        f"product_key = {toml_string(product_key)}",
        f"mutexes = [{toml_string(product_key + '-running')}]",
        "self_removal = true",
        "patch_level_slot = 1",
        "required_patch_level = 2",
        "new_patch_level = 3",
        f"code_page = {code_page}",
    ]
    if follow_up:
        lines.append('follow_up = "Launcher.exe"')
    if completion:
        lines.append(f"completion_message = {toml_string(JAPANESE['completion_message'])}")
    if confirmation:
        lines.append(f"confirmation_question = {toml_string(JAPANESE['confirmation_question'])}")
    lines.append(f"error_note = {toml_string(NOTES[code_page])}")
    if registry:
        lines += [
            "",
            "[[registry]]",
            'action = "set"',
            'key = "Settings"',
            'name = "Language"',
            f"string = {toml_string('日本語')}",
            "",
            "[[registry]]",
            'action = "set"',
            'key = "Settings"',
            'name = "Volume"',
            "number = 80",
            "",
            "[[registry]]",
            'action = "delete"',
            'key = "Old"',
            'name = "Obsolete"',
        ]
    if identity:
        lines.insert(0, f"icon = {toml_string(IDENTITY['icon'])}")
        lines += ["", "[version_info]"]
        lines += [f"{key} = {toml_string(value)}" for key, value in IDENTITY.items() if key != "icon"]
    return "\n".join(lines) + "\n"


# name -> (trees, configuration, extra mkupdate arguments)
UPDATES = {
    "standard": (standard_trees, config_text(completion=True, confirmation=True, registry=True, follow_up=True,
                                             identity=True), []),
    # Many small package entries: an extraction slow enough to be cancelled.
    "fine_entries": (large_trees, config_text(), ["--entry-size", "4096"]),
    "large": (large_trees, config_text(completion=True), []),
    "disk_space": (disk_space_trees, config_text(), []),
    "long_name": (long_name_trees, config_text(), []),
}
for page in NOTES:
    UPDATES[f"language_{page}"] = (ascii_trees, config_text(code_page=page), [])
for name, key in SIGNED.items():
    UPDATES[name] = (standard_trees, config_text(completion=True, confirmation=True, registry=True, follow_up=True,
                                                 product_key=key, identity=True), [])


def make_certificate(folder):
    """A throw-away code-signing certificate, as a publisher's would be: key and certificate."""
    os.makedirs(folder, exist_ok=True)
    key, certificate = os.path.join(folder, "signing.key"), os.path.join(folder, "signing.crt")
    command = ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate,
               "-days", "30", "-subj", "/CN=Tarvo Games E2E Signing/O=Tarvo Games",
               "-addext", "extendedKeyUsage=codeSigning"]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"make_updates: {' '.join(command)} failed:\n{result.stderr}")
    return key, certificate


def unaligned(executable):
    """The update executable with mkupdate's zero padding in front of its package offset changed
    so that its length is no multiple of 8 (and the padding stays shorter than 8 bytes)."""
    offset = int.from_bytes(executable[-4:], "little")
    count = int.from_bytes(executable[offset + 4:offset + 6], "little")
    end = offset + 10
    for _ in range(count):
        name_length = int.from_bytes(executable[end + 2:end + 4], "little") & 0x7FFF
        end += 24 + name_length + int.from_bytes(executable[end + 20:end + 24], "little")
    padding = len(executable) - 4 - end
    padding = padding + 3 if padding + 3 < 8 else padding - 5
    return executable[:end] + bytes(padding) + executable[-4:]


def sign(name, folder, signing):
    """Signs update.exe in place with osslsigncode, as a publisher does after mkupdate, and keeps
    what osslsigncode verify says of it in verify.txt."""
    key, certificate = signing
    unsigned, executable = os.path.join(folder, "unsigned.exe"), os.path.join(folder, "update.exe")
    os.replace(executable, unsigned)
    if name in UNALIGNED:
        with open(unsigned, "rb") as f:
            data = f.read()
        with open(unsigned, "wb") as out:
            out.write(unaligned(data))
    for command in (["osslsigncode", "sign", "-certs", certificate, "-key", key, "-n", "Tarvo Update",
                     "-in", unsigned, "-out", executable],
                    ["osslsigncode", "verify", "-CAfile", certificate, executable]):
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            raise SystemExit(f"make_updates: {name}: {' '.join(command)} failed:\n{result.stdout}{result.stderr}")
    with open(os.path.join(folder, "verify.txt"), "w") as out:
        out.write(result.stdout)


def input_digest(args):
    digest = hashlib.sha256()
    for path in (args.mkupdate, args.stub, args.marker, __file__, game_icon.__file__,
                 *(os.path.join(args.fixtures, name) for name in sorted(os.listdir(args.fixtures))
                   if name.endswith(".exe"))):
        with open(path, "rb") as f:
            digest.update(os.path.basename(path).encode() + b"\0" + hashlib.sha256(f.read()).digest())
    return digest.hexdigest()


def make_update(name, args, signing):
    trees, config, extra = UPDATES[name]
    folder = os.path.join(args.out, name)
    shutil.rmtree(folder, ignore_errors=True)
    old, new = trees(args.fixtures, args.marker)
    old.write(os.path.join(folder, "old"))
    new.write(os.path.join(folder, "new"))
    config_path = os.path.join(folder, "update.toml")
    with open(config_path, "w", encoding="utf-8") as out:
        out.write(config)
    with open(os.path.join(folder, IDENTITY["icon"]), "wb") as out:
        out.write(game_icon.icon_file())
    command = [args.mkupdate, "build", "--quiet", "--old", os.path.join(folder, "old"),
               "--new", os.path.join(folder, "new"), "--config", config_path, "--stub", args.stub,
               "-o", os.path.join(folder, "update.exe"), *extra]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"make_updates: {name}: {' '.join(command)} failed:\n{result.stderr}")
    if name in SIGNED:
        sign(name, folder, signing)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mkupdate", required=True)
    parser.add_argument("--stub", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--marker", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    for path in (args.mkupdate, args.stub, args.marker):
        if not os.path.isfile(path):
            raise SystemExit(f"make_updates: {path} is missing; build it first (./scripts/build.sh)")

    digest = input_digest(args)
    stamp = os.path.join(args.out, "inputs.sha256")
    if os.path.exists(stamp) and open(stamp).read() == digest and all(
            os.path.isfile(os.path.join(args.out, name, "update.exe")) for name in UPDATES):
        return 0
    os.makedirs(args.out, exist_ok=True)
    started = time.monotonic()
    signing = make_certificate(os.path.join(args.out, "signing"))
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        for done in [pool.submit(make_update, name, args, signing) for name in UPDATES]:
            done.result()
    with open(stamp, "w") as out:
        out.write(digest)
    print(f"make_updates: {len(UPDATES)} updates in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Writes the cache test's inputs below a folder: old trees v1 and v2, new tree v3 (binary files
that patch well, one alike in both old trees, a text file added and one removed), update.toml
with a table for each old tree, and the fake stub of fake_stub.py."""

import os
import random
import subprocess
import sys

CONFIG = """product_key = "CacheTest"
new_patch_level = 3
[old."v1"]
required_patch_level = 1
[old."v2"]
required_patch_level = 2
"""


def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def edited(rnd, data, edits):
    data = bytearray(data)
    for _ in range(edits):
        at = rnd.randrange(len(data) - 64)
        data[at:at + 64] = rnd.randbytes(64)
    return bytes(data)


def main(folder):
    rnd = random.Random(27)
    for name in ("big.bin", "b.bin", "c.bin"):
        v1 = rnd.randbytes(96 * 1024)
        v2 = v1 if name == "c.bin" else edited(rnd, v1, 3)
        v3 = edited(rnd, v2, 3)
        for tree, data in (("v1", v1), ("v2", v2), ("v3", v3)):
            put(os.path.join(folder, tree, "data", name), data)
    for tree in ("v1", "v2"):
        put(os.path.join(folder, tree, "old.txt"), b"removed in 3\n")
        put(os.path.join(folder, tree, "readme.txt"), b"the same in every version\n")
    put(os.path.join(folder, "v3", "readme.txt"), b"the same in every version\n")
    put(os.path.join(folder, "v3", "new.txt"), b"added in 3\n")
    put(os.path.join(folder, "update.toml"), CONFIG.encode())
    subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "fake_stub.py"),
                    os.path.join(folder, "stub.exe")], check=True)


main(sys.argv[1])

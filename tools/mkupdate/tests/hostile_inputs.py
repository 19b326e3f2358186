#!/usr/bin/env python3
"""Writes inputs made to break mkupdate's readers into a folder, from the fake stub
(fake_stub.py) and a good update built from it:
  reloc-wrap.exe      a stub whose base relocation block size wraps the table's walk round
  shared-dirs.exe     a stub whose resource type directory is the root directory again
  directory-behind.exe  a stub whose debug directory lies in the addresses between its
                      resources and its base relocations, where the relocations come to lie
                      when the resources are written smaller
  png8.ico            an icon whose image is an 8-byte PNG signature
  huge-bitmap.ico     an icon whose bitmap claims 0x7FFFFFFF pixels a side
  claims-4gib.exe     (from GOOD_UPDATE) its first container claiming 4 GiB decoded
   usage: hostile_inputs.py FOLDER FAKE_STUB [GOOD_UPDATE]"""
import os
import struct
import sys

folder, fake = sys.argv[1], sys.argv[2]


def put(name, data):
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


stub = bytearray(open(fake, "rb").read())
# A third section behind the resources: base relocations, one block of 0xFFFFFFF8 bytes.
reloc = bytearray(stub)
struct.pack_into("<H", reloc, 0x86, 3)
struct.pack_into("<I", reloc, 0x98 + 56, 0x4000)
struct.pack_into("<II", reloc, 0x98 + 96 + 5 * 8, 0x3000, 0x10)
reloc[0x1C8:0x1CE] = b".reloc"
struct.pack_into("<IIII", reloc, 0x1C8 + 8, 0x10, 0x3000, 0x200, 0x600)
struct.pack_into("<I", reloc, 0x1C8 + 36, 0x42000040)
block = struct.pack("<II", 0x1000, 0xFFFFFFF8) + bytes(8)
reloc += block + bytes(0x200 - len(block))
put("reloc-wrap.exe", reloc)

# The resources take 0x2000 to 0x5000 of the image, the relocations (one empty block) follow at
# 0x5000, and the debug directory names 0x3000, in neither.
behind = bytearray(reloc[:0x600]) + struct.pack("<II", 0x1000, 8) + bytes(0x1F8)
struct.pack_into("<I", behind, 0x98 + 56, 0x6000)
struct.pack_into("<I", behind, 0x1A0 + 8, 0x2100)
struct.pack_into("<II", behind, 0x98 + 96 + 5 * 8, 0x5000, 8)
struct.pack_into("<II", behind, 0x98 + 96 + 6 * 8, 0x3000, 0x1C)
struct.pack_into("<II", behind, 0x1C8 + 8, 8, 0x5000)
put("directory-behind.exe", behind)

shared = bytearray(stub)
struct.pack_into("<I", shared, 0x400 + 0x2C, 0x80000000)  # the name's subdirectory: the root
put("shared-dirs.exe", shared)


def icon(image, side):
    return struct.pack("<HHHBBBBHHII", 0, 1, 1, side, side, 0, 0, 1, 32, len(image), 22) + image


put("png8.ico", icon(b"\x89PNG\r\n\x1a\n", 32))
put("huge-bitmap.ico", icon(struct.pack("<IiiHHIIiiII", 40, 0x7FFFFFFF, 0x7FFFFFFF, 1, 32, 0, 0, 0, 0, 0, 0), 0))

if len(sys.argv) > 3:
    update = bytearray(open(sys.argv[3], "rb").read())
    directory = struct.unpack_from("<I", update, len(update) - 4)[0]
    entry = directory + 10
    name_length = struct.unpack_from("<H", update, entry + 2)[0] & 0x7FFF
    container = entry + 24 + name_length
    assert struct.unpack_from("<I", update, container)[0] == 0x1A43574D, "the first entry is a container"
    struct.pack_into("<I", update, container + 4, 0xFFFFFFFF)
    put("claims-4gib.exe", update)

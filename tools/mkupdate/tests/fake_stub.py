#!/usr/bin/env python3
"""Writes the smallest program image that mkupdate takes as its stub: a .text section and a
.rsrc section with the updater's mark (res/updater_marker.h), for command-line tests that need
no real updater. With --no-mark, the same program without the mark: any other program.
   usage: fake_stub.py [--no-mark | --mark TEXT] OUTPUT"""
import os
import re
import struct
import sys

args = sys.argv[1:]
header = open(os.path.join(os.path.dirname(__file__), "../../../res/updater_marker.h")).read()
define = lambda name: re.search(r'#define %s "([^"]*)"' % name, header).group(1)
mark = (define("UPDATER_MARKER_PREFIX") + define("UPDATER_VERSION")).encode()
if args[0] == "--no-mark":
    mark, args = b"", args[1:]
elif args[0] == "--mark":
    mark, args = args[1].encode(), args[2:]

exe = bytearray(0x600 if mark else 0x400)
exe[0:2] = b"MZ"
struct.pack_into("<I", exe, 0x3C, 0x80)
exe[0x80:0x84] = b"PE\0\0"
struct.pack_into("<HHIIIHH", exe, 0x84, 0x14C, 2 if mark else 1, 0, 0, 0, 0xE0, 0x0102)
struct.pack_into("<H", exe, 0x98, 0x10B)
struct.pack_into("<II", exe, 0x98 + 32, 0x1000, 0x200)
struct.pack_into("<II", exe, 0x98 + 56, 0x3000 if mark else 0x2000, 0x200)
struct.pack_into("<I", exe, 0x98 + 92, 16)
exe[0x178:0x17D] = b".text"
struct.pack_into("<IIII", exe, 0x178 + 8, 0x200, 0x1000, 0x200, 0x200)
if mark:
    struct.pack_into("<II", exe, 0x98 + 96 + 16, 0x2000, 0x200)
    exe[0x1A0:0x1A5] = b".rsrc"
    struct.pack_into("<IIII", exe, 0x1A0 + 8, 0x200, 0x2000, 0x200, 0x400)
    struct.pack_into("<I", exe, 0x1A0 + 36, 0x40000040)
    r = 0x400
    name = define("UPDATER_MARKER_NAME")
    struct.pack_into("<HII", exe, r + 14, 1, 10, 0x80000000 | 0x18)          # root: RCDATA
    struct.pack_into("<HH", exe, r + 0x18 + 12, 1, 0)                         # type: one name
    struct.pack_into("<II", exe, r + 0x28, 0x80000000 | 0x60, 0x80000000 | 0x30)
    struct.pack_into("<HHII", exe, r + 0x30 + 12, 0, 1, 0, 0x48)              # name: language 0
    struct.pack_into("<II", exe, r + 0x48, 0x2080, len(mark))                 # data entry
    struct.pack_into("<H", exe, r + 0x60, len(name))
    exe[r + 0x62:r + 0x62 + 2 * len(name)] = name.encode("utf-16-le")
    exe[r + 0x80:r + 0x80 + len(mark)] = mark
with open(args[0], "wb") as out:
    out.write(exe)

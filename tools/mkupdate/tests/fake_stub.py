#!/usr/bin/env python3
"""Writes the smallest program image that mkupdate takes as its stub (one .text section), for
command-line tests that need no real updater.   usage: fake_stub.py OUTPUT"""
import struct
import sys

exe = bytearray(0x400)
exe[0:2] = b"MZ"
struct.pack_into("<I", exe, 0x3C, 0x80)
exe[0x80:0x84] = b"PE\0\0"
struct.pack_into("<HHIIIHH", exe, 0x84, 0x14C, 1, 0, 0, 0, 0xE0, 0x0102)
struct.pack_into("<H", exe, 0x98, 0x10B)
struct.pack_into("<I", exe, 0x98 + 60, 0x200)
struct.pack_into("<I", exe, 0x98 + 92, 16)
exe[0x178:0x17D] = b".text"
struct.pack_into("<II", exe, 0x178 + 16, 0x200, 0x200)
with open(sys.argv[1], "wb") as out:
    out.write(exe)

"""Writes an update package (directory header, entries of block containers) behind a copy of a
program, for the extraction benchmark; the layouts are package/archive_format.h and
package/container_format.h."""

import struct
import zlib

CONTAINER_MAGIC = 0x1A43574D
CONTAINER_HEADER_SIZE = 12
DIRECTORY_SIGNATURE = 0x4B41
ENTRY_SIGNATURE = 0x4B46
FILETIME_2024 = 133_485_408_000_000_000


def zlib_stream(data, level=9):
    return zlib.compress(data, level)


def block_container(stream, decoded_size):
    return struct.pack("<III", CONTAINER_MAGIC, decoded_size, len(stream)) + stream


def write_program_with_package(program, target, entries):
    """target = program's bytes, then the package of entries [(name, container, decoded size)],
    then the package offset."""
    with open(program, "rb") as f:
        image = f.read()
    total = sum(size for _, _, size in entries)
    with open(target, "wb") as f:
        f.write(image)
        f.write(struct.pack("<HHHI", DIRECTORY_SIGNATURE, 10, len(entries), total))
        for name, container, _ in entries:
            encoded = name.encode("ascii")
            f.write(struct.pack("<HHQQI", ENTRY_SIGNATURE, len(encoded), FILETIME_2024, FILETIME_2024,
                                len(container)))
            f.write(encoded)
            f.write(container)
        f.write(struct.pack("<I", len(image)))

"""A publisher's icon for the tests: an .ico file of two 32-bit images (16 and 32 pixels), a
green square with a red diamond, unlike the updater's own icon. Fixed bytes for fixed inputs."""

import struct

SIZES = (16, 32)


def image(size):
    """One icon image: a BITMAPINFOHEADER (twice the height: colours, then the mask), BGRA
    pixels bottom-up and an all-opaque AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    middle = (size - 1) / 2
    for y in range(size):
        for x in range(size):
            inside = abs(x - middle) + abs(y - middle) <= size / 3
            pixels += bytes((0x20, 0x20, 0xD0, 0xFF) if inside else (0x30, 0xA0, 0x30, 0xFF))
    mask = bytes(((size + 31) // 32) * 4 * size)
    return header + bytes(pixels) + mask


def icon_file():
    images = [image(size) for size in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, data in zip(SIZES, images):
        entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return directory + entries + b"".join(images)

"""Question 7: the size of the update stub (build/win/updater.exe), which every update executable
carries, and what it is made of, from the linker's map of the same build."""

import collections
import os
import re

import results as fmt

GOAL = 192 * 1024
# The stub before it was built for size (main of 2026-12-18: -O3, not stripped, the library's
# error reporting and string code linked whole).
BEFORE_UNSTRIPPED = 848_573
BEFORE_STRIPPED = 371_726

# Input files of the map, grouped under what they are.
PARTS = [
    ("resources (dialogs, icon, string tables, manifest)", r"\.res\b|\.rc\b"),
    ("the updater's own code", r"(objects\.a|libframework\.a|lean_runtime)"),
    ("zlib (streaming inflate)", r"libz\.a"),
    ("libdeflate (one-shot inflate, CRC-32, Adler-32)", r"libdeflate\.a"),
    ("winpthread (locks of the exception runtime)", r"libpthread\.a"),
    ("the unwinder (libgcc_eh)", r"libgcc_eh\.a"),
    ("libgcc (stack probe, 64-bit division)", r"libgcc\.a"),
    ("C++ runtime (type information, std::nothrow)", r"libstdc\+\+\.a"),
    ("C run-time start-up (mingw-w64)", r"libmingw32\.a|libmingwex\.a|libmsvcrt\.a|crt2\.o|crtbegin\.o|crtend\.o"),
    ("import tables", r"lib(kernel32|user32|gdi32|advapi32)\.a|^dll$"),
]


def parts_of(map_path):
    """Bytes of loaded sections (code, data, unwind tables, resources, imports) per part."""
    sizes = collections.Counter()
    pending = None
    with open(map_path) as f:
        lines = f.read().split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("Linker script and memory map"))
    for line in lines[start:]:
        match = re.match(r"^ (\.[a-z_]+)\S*\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S+)", line)
        wrapped = re.match(r"^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S+)", line)
        if match:
            section, size, source = match.group(1), int(match.group(2), 16), match.group(3)
        elif wrapped and pending:
            section, size, source = pending, int(wrapped.group(1), 16), wrapped.group(2)
        else:
            named = re.match(r"^ (\.[a-z_]+)\S*$", line)
            pending = named.group(1) if named else None
            continue
        pending = None
        if section.startswith(".debug") or section == ".bss":
            continue
        name = os.path.basename(source)
        part = next((title for title, pattern in PARTS if re.search(pattern, name)), "other")
        sizes[part] += size
    return sizes


def run(bench):
    stub = bench.updater_exe
    size = os.path.getsize(stub)
    table = fmt.Table(
        "7. Update stub size",
        "`build/win/updater.exe` as built (stripped, `-Os`, unused sections dropped), which every update "
        "executable carries before its package, against the stub before it was built for size.",
        ["What", "Bytes", "KiB"])
    table.row("stub now", f"{size:,}", f"{size / 1024:.1f}")
    table.row("stub before, stripped", f"{BEFORE_STRIPPED:,}", f"{BEFORE_STRIPPED / 1024:.1f}")
    table.row("stub before, as built", f"{BEFORE_UNSTRIPPED:,}", f"{BEFORE_UNSTRIPPED / 1024:.1f}")
    table.aim(f"at most 192 KiB ({GOAL:,} bytes)", size <= GOAL)
    map_path = os.path.join(os.path.dirname(stub), "updater.map")
    if os.path.exists(map_path):
        parts = parts_of(map_path)
        table.note("What remains, from the linker's map (sections as linked, before alignment to the file's "
                   "512-byte blocks): " + ", ".join(f"{title} {bytes_:,}" for title, bytes_ in parts.most_common())
                   + ".")
    table.note("Why it stays: zlib inflates the package as a stream, libdeflate whole entries and the "
               "CRC-32, both kept (with one of them the stub would be some 30 KB smaller); the unwind tables "
               "(`.eh_frame`) that Debian's zlib and the C run-time were built with, which nothing reads "
               "without exceptions; the C run-time's start-up.")
    table.note("What went: the exception runtime (76 KB: the unwinder, winpthread, which the posix thread "
               "model's unwinder locks with, the library's exception support, and the landing pads in our "
               "code), now that the updater is built without exceptions and a failed allocation ends the "
               "work at a recovery point; the unwind tables of our code (16 KB); the runtime's verbose terminate handler and its demangler (46 KB), the "
               "library's `logic_error` family with its copy-on-write strings (50 KB), `snprintf` with its "
               "floating-point formatting (25 KB, now `wsprintfA`), the whole `std::string` instantiation "
               "(33 KB, now only the functions used, compiled into the program by `_GLIBCXX_ASSERTIONS`), "
               "and the symbols.")
    return table

"""Profiles one run of a command, to say what dominates where we are slower: the hottest
functions of a native program (perf), or the system calls of a program under Wine (strace),
whose own code perf cannot name."""

import os
import re
import subprocess
import tempfile


def hottest_functions(command, count=4):
    """[(percent, function)] of one run under perf record, hottest first; [] when perf cannot run."""
    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "perf.data")
        recorded = subprocess.run(["perf", "record", "-q", "-F", "499", "-o", data, "--", *command],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if recorded.returncode != 0:
            return []
        report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--sort", "sym", "--percent-limit", "2"],
                                capture_output=True, text=True)
    found = []
    for line in report.stdout.splitlines():
        match = re.match(r"\s*([\d.]+)%\s+\[[.k]\]\s+(.+?)\s*$", line)
        if match and not match.group(2).startswith("0x"):  # unresolved addresses name nothing
            found.append((float(match.group(1)), match.group(2)))
    return found[:count]


def hottest_in_wine_program(command, program, count=5):
    """[(percent of the program's samples, where)] of one run of a Windows program under Wine:
    its own functions named from its symbol table (perf sees its code as anonymous), Wine's and
    the kernel's time by library; [] when perf cannot run."""
    symbols = program_symbols(program)
    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "perf.data")
        recorded = subprocess.run(["perf", "record", "-q", "-F", "999", "-o", data, "--", *command],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if recorded.returncode != 0:
            return []
        # The kernel keeps 15 characters of a process's name.
        report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--comm", os.path.basename(program)[:15],
                                 "--sort", "dso,sym"], capture_output=True, text=True)
    shares = {}
    for line in report.stdout.splitlines():
        match = re.match(r"\s*([\d.]+)%\s+(.+?)\s+\[([.k])\]\s+(\S+)", line)
        if not match:
            continue
        percent, library, _, symbol = float(match.group(1)), match.group(2), match.group(3), match.group(4)
        if library.startswith("[JIT]") and symbol.startswith("0x"):
            where = function_at(symbols, int(symbol, 16))
        elif library == "[kernel.kallsyms]":
            where = "the kernel"
        elif library.startswith("[vdso"):
            where = "the system call entry (vdso)"
        else:
            where = library
        shares[where] = shares.get(where, 0) + percent
    total = sum(shares.values())
    if not total:
        return []
    ranked = sorted(((100 * share / total, where) for where, share in shares.items()), reverse=True)
    return ranked[:count]


def program_symbols(program):
    """Sorted (address, name) of the functions in a Windows program's symbol table, ending with
    the end of its code."""
    headers = subprocess.run(["i686-w64-mingw32-objdump", "-h", program], capture_output=True, text=True).stdout
    text_end = 0
    for line in headers.splitlines():
        fields = line.split()
        if len(fields) > 4 and fields[1] == ".text":
            text_end = int(fields[3], 16) + int(fields[2], 16)
    listed = subprocess.run(["i686-w64-mingw32-nm", "-C", program], capture_output=True, text=True).stdout
    symbols = [(text_end, "code outside the program (a DLL)")]
    for line in listed.splitlines():
        fields = line.split(None, 2)
        if len(fields) == 3 and fields[1] in ("T", "t") and not fields[2].startswith("."):
            symbols.append((int(fields[0], 16), fields[2]))
    symbols.sort()
    return symbols


def function_at(symbols, address):
    low, high = 0, len(symbols)
    while low < high:
        middle = (low + high) // 2
        if symbols[middle][0] <= address:
            low = middle + 1
        else:
            high = middle
    return symbols[low - 1][1] if low else "code outside the program (a DLL)"


def describe_functions(functions):
    shown = [f"{name} {percent:.0f}%" for percent, name in functions if percent >= 1]
    return ", ".join(shown) or "perf could not profile it"


def system_calls(command):
    """{name: calls} of the 32-bit process of one run under Wine (strace -f -c), or {}."""
    with tempfile.TemporaryDirectory() as folder:
        summary = os.path.join(folder, "strace.txt")
        traced = subprocess.run(["strace", "-f", "-c", "-o", summary, *command], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        if traced.returncode != 0 or not os.path.exists(summary):
            return {}
        with open(summary) as f:
            text = f.read()
    section = text.split("32 bit mode:", 1)[-1]
    calls = {}
    for line in section.splitlines():
        fields = line.split()
        # % time, seconds, usecs/call, calls, [errors], syscall
        if len(fields) >= 5 and fields[3].isdigit() and fields[-1] != "total":
            calls[fields[-1]] = int(fields[3])
    return calls

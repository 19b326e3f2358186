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


def describe_functions(functions):
    return ", ".join(f"{name} {percent:.0f}%" for percent, name in functions) or "perf could not profile it"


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

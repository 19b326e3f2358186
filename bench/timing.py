"""Runs commands several times and reports each run's wall time and peak memory (max RSS of the
largest process, from the kernel's accounting of the finished child), and the medians."""

import os
import statistics
import subprocess
import tempfile
import time


class Run:
    def __init__(self, seconds, max_rss, output):
        self.seconds = seconds
        self.max_rss = max_rss  # bytes
        self.output = output


def run_once(command, cwd=None, env=None, capture=False):
    """One run of command (a list); raises when it fails. Output goes to files, not pipes, so
    that helper processes which keep them open (Wine's) cannot hold the run up."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        child = subprocess.Popen(command, cwd=cwd, env=env, stdout=out if capture else subprocess.DEVNULL,
                                 stderr=err, stdin=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        if child.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} exited with {child.returncode}: "
                               f"{err.read().decode(errors='replace')[-2000:]}")
        return Run(seconds, usage.ru_maxrss * 1024, out.read().decode(errors="replace"))


def measure(command, runs, before=None, warmup=1, long_run=None, **kwargs):
    """runs counted runs after warmup uncounted ones; before() is called ahead of each run. A
    command whose run takes longer than long_run seconds is not run again."""
    results = []
    for i in range(warmup + runs):
        if before:
            before()
        result = run_once(command, **kwargs)
        if i >= warmup:
            results.append(result)
        if long_run is not None and result.seconds > long_run:
            if not results:
                results.append(result)
            break
    return results


def median_seconds(results):
    return statistics.median(r.seconds for r in results)


def max_rss(results):
    return max(r.max_rss for r in results)


def parse_report(output):
    """The name=value lines of a benchmark program: numbers by name, repeated names as lists."""
    values = {}
    for line in output.splitlines():
        name, sep, value = line.strip().partition("=")
        if not sep:
            continue
        try:
            number = float(value)
        except ValueError:
            values[name] = value
            continue
        values.setdefault(name, []).append(number)
    return values

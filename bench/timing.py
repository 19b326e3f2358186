"""Runs commands several times and reports each run's wall time and peak memory (max RSS of the
largest process, as GNU time reports it), and the medians."""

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
    """One run of command (a list); raises when it fails. Its peak memory comes from GNU time,
    which forks it from a small process: a child forked from this one would carry this
    process's own high-water mark into its figure. Output goes to files, not pipes, so that
    helper processes which keep them open (Wine's) cannot hold the run up."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile(mode="r") as memory:
        start = time.perf_counter()
        child = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", memory.name, *command], cwd=cwd, env=env,
                               stdout=out if capture else subprocess.DEVNULL, stderr=err, stdin=subprocess.DEVNULL)
        seconds = time.perf_counter() - start
        out.seek(0)
        err.seek(0)
        if child.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} exited with {child.returncode}: "
                               f"{err.read().decode(errors='replace')[-2000:]}")
        return Run(seconds, int(memory.read().split()[-1]) * 1024, out.read().decode(errors="replace"))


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

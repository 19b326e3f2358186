"""Rebuilds from the difference cache (mkupdate build --cache) against the cold build of the same
trees: the 5,000-file tree of section 8 (its generator) and a tree around the 1 GiB pair of the
large-file section (its generator), each built without a cache, then again with the cache filled
(nothing changed), and with one file of the new tree changed since the cache was filled. Every
update must be the same bytes as the one built without the cache. Writes its own section of
bench/RESULTS.md and leaves the others as they are.   usage: bench/rebuild/run.sh [--runs N]"""

import argparse
import datetime
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "large_diff"))

import build_question  # noqa: E402
import results as fmt  # noqa: E402
import run as large_diff  # noqa: E402
import timing  # noqa: E402

HEADING = "## Rebuilding from the difference cache"
AIM = 0.1  # a rebuild takes at most this share of the cold build's time
REST_NOTE = ("What a rebuild still does besides: it scans both trees (every file looked at through its folder and "
             "checked readable), takes each file's content hash from the cache's memo where the file's identity is "
             "unchanged (else reads it), reads every cache entry it needs, writes and packs each update (a script of "
             "up to 128 MiB in at most 16 entries packed side by side at libdeflate's highest level), carries out every "
             "patch on its old form on the jobs while the update is written (a large one in ranges side by side), "
             "and checks the update it wrote; it differences only what the cache lacks (the changed file).")
FIXED_NOTE = ("On the 5,000-file tree what is left is mostly work a cache cannot take off: both trees' 10,000 files "
              "looked at (some 4 microseconds each for the system's look and check), the script of 876 kB packed "
              "(its 14 entries side by side, some 15 ms, most of it the compressors' fresh memory), the check's "
              "reading of the update back (some 15 ms), and the cache's 2,400 entries read and checked.")
PHASE_LINE = re.compile(r"^mkupdate: ([a-z ]+): .*?, in ([0-9.]+) s", re.M)
LARGE_CONFIG = """product_key = "BenchLargeTree"
required_patch_level = 1
new_patch_level = 2
"""


def log(text):
    print(f"rebuild: {text}", file=sys.stderr, flush=True)


class Trees:
    """An old and a new tree, a copy of the new one with one file changed, and update.toml."""

    def __init__(self, name, folder, changed):
        self.name, self.folder, self.changed = name, folder, changed
        self.old, self.new, self.new_one_changed = (os.path.join(folder, n) for n in ("old", "new", "new-one-changed"))
        self.config = os.path.join(folder, "update.toml")


def linked_copy(source, target, changed, rnd):
    """target: source with every file hard-linked (same content and time) but changed, rewritten
    with 64 bytes replaced."""
    shutil.rmtree(target, ignore_errors=True)
    for folder, _, files in os.walk(source):
        relative = os.path.relpath(folder, source)
        os.makedirs(os.path.join(target, relative), exist_ok=True)
        for name in files:
            path = os.path.normpath(os.path.join(relative, name))
            if path == changed:
                with open(os.path.join(source, path), "rb") as f:
                    data = bytearray(f.read())
                at = rnd.randrange(max(1, len(data) - 64))
                data[at:at + 64] = rnd.randbytes(64)
                with open(os.path.join(target, path), "wb") as f:
                    f.write(data)
            else:
                os.link(os.path.join(source, path), os.path.join(target, path))


def many_files_trees(cache):
    class Generator:
        pass
    generator = Generator()
    generator.cache, generator.log = cache, log
    folder = build_question.many_files_tree(generator)
    trees = Trees("5,000 small files (section 8)", folder, os.path.join("data", "01", "asset00001.dat"))
    linked_copy(trees.new, trees.new_one_changed, trees.changed, random.Random(1))
    return trees


def large_trees(cache):
    """old: the 1 GiB old form as data/world.pak and 20 files of 4 to 64 KiB; new: the new form and the
    same small files, every fifth edited."""
    pair = large_diff.generated_pair(cache, "random 1 GiB, seed 2", 1 << 30, 2)
    folder = os.path.join(cache, "rebuild", "large")
    trees = Trees("1 GiB file and 20 small ones", folder, os.path.join("data", "small03.dat"))
    shutil.rmtree(folder, ignore_errors=True)
    rnd = random.Random(1024)
    for tree, big in (("old", pair.old), ("new", pair.new)):
        os.makedirs(os.path.join(folder, tree, "data"), exist_ok=True)
        os.link(big, os.path.join(folder, tree, "data", "world.pak"))
    for i in range(20):
        data = rnd.randbytes(rnd.randint(4096, 65536))
        build_question.put(os.path.join(folder, "old", "data", f"small{i:02d}.dat"), data)
        if i % 5 == 0:
            at = rnd.randrange(len(data) - 64)
            data = data[:at] + rnd.randbytes(64) + data[at + 64:]
        build_question.put(os.path.join(folder, "new", "data", f"small{i:02d}.dat"), data)
    with open(trees.config, "w") as f:
        f.write(LARGE_CONFIG)
    linked_copy(trees.new, trees.new_one_changed, trees.changed, random.Random(2))
    return trees


def entries(cache_folder):
    found = set()
    for folder, _, files in os.walk(cache_folder):
        found.update(os.path.join(folder, name) for name in files if name.endswith(".entry"))
    return found


def measure_trees(trees, args, jobs, out_dir):
    """Rows of (what, runs, seconds, max RSS) and whether every update equals the cold one."""
    cache_folder = os.path.join(out_dir, "cache")
    shutil.rmtree(cache_folder, ignore_errors=True)

    def command(new, output, *extra):
        return [args.mkupdate, "build", "--old", trees.old, "--new", new, "--config", trees.config, "--stub",
                args.stub, "-o", os.path.join(out_dir, output), "--jobs", str(jobs), "--quiet", *extra]

    large = os.path.getsize(os.path.join(trees.new, "data", "world.pak")) if "GiB" in trees.name else 0
    runs, warmup = (1, 0) if large else (args.runs, 1)
    rows, same = [], True
    log(f"{trees.name}, {jobs} jobs: cold")
    cold = timing.measure(command(trees.new, "cold.exe"), runs, warmup=warmup)
    log(f"{trees.name}, {jobs} jobs: cold, no cache, one file changed")
    cold_changed = timing.measure(command(trees.new_one_changed, "cold-changed.exe"), runs, warmup=warmup)
    log(f"{trees.name}, {jobs} jobs: filling the cache")
    filling = timing.measure(command(trees.new, "filling.exe", "--cache", cache_folder), 1, warmup=0)
    filled = entries(cache_folder)
    log(f"{trees.name}, {jobs} jobs: rebuilds")
    warm = timing.measure(command(trees.new, "warm.exe", "--cache", cache_folder), args.runs, warmup=1)

    def forget_changed():
        for path in entries(cache_folder) - filled:
            os.remove(path)
    changed = timing.measure(command(trees.new_one_changed, "changed.exe", "--cache", cache_folder), args.runs,
                             warmup=1, before=forget_changed)
    for a, b in (("cold.exe", "filling.exe"), ("cold.exe", "warm.exe"), ("cold-changed.exe", "changed.exe")):
        with open(os.path.join(out_dir, a), "rb") as f, open(os.path.join(out_dir, b), "rb") as g:
            same = same and f.read() == g.read()
    phases = rebuild_phases(command(trees.new, "phases.exe", "--cache", cache_folder))
    size = sum(os.path.getsize(p) for p in entries(cache_folder))
    rows = [("cold, without a cache", cold), ("cold, filling an empty cache", filling),
            ("rebuild, nothing changed", warm), ("cold, one file changed, without a cache", cold_changed),
            ("rebuild, one file changed", changed)]
    return rows, same, size, len(entries(cache_folder)), phases


def rebuild_phases(command):
    """What a rebuild's progress lines say each phase took: [(phase, seconds)]."""
    with tempfile.TemporaryFile() as err:
        subprocess.run([c for c in command if c != "--quiet"], stderr=err, stdout=subprocess.DEVNULL, check=True)
        err.seek(0)
        text = err.read().decode(errors="replace")
    return [(m.group(1), float(m.group(2))) for m in PHASE_LINE.finditer(text)]


def jobs_text(jobs):
    return f"{jobs} job" if jobs == 1 else f"{jobs} jobs"


def section(measured, started):
    table = fmt.Table(
        HEADING[3:],
        "`mkupdate build` of two generated trees: the 5,000-file tree of section 8 (its generator; 2,400 "
        "changed files) and a tree of the 1 GiB pair of the large-file section (`world.pak`) with 20 small "
        "files (4 of them changed). Each is built without a cache, then with `--cache` into an empty "
        "folder, then again from the filled cache with nothing changed, and with one small file of the new "
        "tree changed since (its entry removed before each run, so that each run makes it again); the cold "
        "builds run without a cache, their stderr a file, `--quiet`. A rebuild is compared with the cold "
        "build of the same trees.",
        ["Trees", "Jobs", "Build", "Runs", "Wall time", "Max RSS", "Of the cold build"])
    for trees, jobs, rows, same, size, count, phases in measured:
        cold = {"rebuild, nothing changed": timing.median_seconds(rows[0][1]),
                "rebuild, one file changed": timing.median_seconds(rows[3][1])}
        for what, runs in rows:
            seconds = timing.median_seconds(runs)
            share = f"{seconds / cold[what]:.3f}" if what in cold else ""
            table.row(trees.name, jobs, what, len(runs), fmt.seconds(seconds), fmt.mib(timing.max_rss(runs)), share)
    for trees, jobs, rows, same, size, count, phases in measured:
        for what, base in (("rebuild, nothing changed", 0), ("rebuild, one file changed", 3)):
            ratio = timing.median_seconds(dict(rows)[what]) / timing.median_seconds(rows[base][1])
            table.aim(f"{trees.name}, {jobs_text(jobs)}: {what} in at most a tenth of the cold build's time "
                      f"({ratio:.3f})", ratio <= AIM)
        table.aim(f"{trees.name}, {jobs_text(jobs)}: every update the same bytes with and without the cache", same)
        shown = ", ".join(f"{phase} {seconds:.1f} s" for phase, seconds in phases)
        table.note(f"{trees.name}, {jobs_text(jobs)}: the cache holds {count:,} entries, {fmt.mib(size)}. A rebuild's "
                   f"phases as its progress lines give them: {shown}; the rest is reading the configuration and "
                   "the stub and scanning the trees.")
    table.note(REST_NOTE)
    table.note(FIXED_NOTE)
    minutes = (datetime.datetime.now(datetime.timezone.utc) - started).total_seconds() / 60
    table.note(f"Run of {started.strftime('%Y-%m-%d %H:%M UTC')}, {minutes:.0f} minutes, load average (5 min) "
               f"{os.getloadavg()[1]:.1f} at the end, {os.cpu_count()} cores.")
    return table.markdown()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True)
    parser.add_argument("--mkupdate", required=True)
    parser.add_argument("--stub", required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    started = datetime.datetime.now(datetime.timezone.utc)
    cache = os.path.join(args.root, "bench", "cache")
    cores = os.cpu_count() or 1
    measured = []
    for trees, job_counts in ((many_files_trees(cache), (1, cores)), (large_trees(cache), (cores,))):
        for jobs in job_counts:
            out_dir = os.path.join(cache, "rebuild", "out")
            shutil.rmtree(out_dir, ignore_errors=True)
            os.makedirs(out_dir)
            measured.append((trees, jobs, *measure_trees(trees, args, jobs, out_dir)))
    fmt.replace_section(os.path.join(args.root, "bench", "RESULTS.md"), HEADING, section(measured, started))


if __name__ == "__main__":
    main()

"""Question 8: mkupdate build of a tree of 5,000 small files, on one job and on one per core:
wall time, peak memory, the lines it writes to a log (stderr not a terminal), and whether the
two update executables are the same bytes."""

import os
import random
import shutil
import subprocess

import results as fmt
import timing

FILES = 5000
CONFIG = """product_key = "BenchManyFiles"
required_patch_level = 1
new_patch_level = 2
"""


def many_files_tree(bench):
    """old/ and new/ below the cache: 5,000 files of 1 to 8 KiB in 50 folders; in the new tree
    every second one edited in one place, one in 50 removed, 100 added."""
    folder = os.path.join(bench.cache, "many_files")
    marker = os.path.join(folder, "complete")
    if os.path.exists(marker):
        return folder
    bench.log("generating the tree of 5,000 small files")
    shutil.rmtree(folder, ignore_errors=True)
    rnd = random.Random(5000)
    for i in range(FILES + 100):
        name = f"data/{i % 50:02d}/asset{i:05d}.dat"
        data = rnd.randbytes(rnd.randint(1024, 8192))
        if i < FILES:
            put(os.path.join(folder, "old", name), data)
        if i < FILES and i % 50 == 7:
            continue
        if i % 2 == 1:
            at = rnd.randrange(len(data) - 64)
            data = data[:at] + rnd.randbytes(64) + data[at + 64:]
        put(os.path.join(folder, "new", name), data)
    with open(os.path.join(folder, "update.toml"), "w") as f:
        f.write(CONFIG)
    open(marker, "w").close()
    return folder


def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def run(bench):
    tree = many_files_tree(bench)
    cores = os.cpu_count() or 1
    rows, outputs = [], {}
    for jobs in (1, cores):
        output = os.path.join(tree, f"update-{jobs}.exe")
        command = [bench.mkupdate, "build", "--old", os.path.join(tree, "old"), "--new", os.path.join(tree, "new"),
                   "--config", os.path.join(tree, "update.toml"), "--stub", bench.updater_exe, "-o", output,
                   "--jobs", str(jobs)]
        bench.log(f"build: 5,000 files, {jobs} job(s)")
        runs = timing.measure(command, bench.runs)
        log = os.path.join(tree, f"log-{jobs}.txt")
        with open(log, "wb") as err:
            subprocess.run(command, stderr=err, stdout=subprocess.DEVNULL, check=True)
        with open(log, errors="replace") as f:
            lines = f.read().splitlines()
        with open(output, "rb") as f:
            outputs[jobs] = f.read()
        rows.append((jobs, len(runs), timing.median_seconds(runs), timing.max_rss(runs), len(lines)))
    table = fmt.Table(
        "8. Building the update of 5,000 small files",
        f"`mkupdate build` of a generated tree ({FILES:,} files of 1 to 8 KiB in 50 folders; the new tree "
        "edits every second file in one place of 64 bytes, removes one in 50 and adds 100), with `--jobs 1` "
        "and with one job per core, its stderr a file. No peer builds such updates; the figures stand alone.",
        ["Jobs", "Runs", "Wall time", "Max RSS", "Lines on stderr"])
    for jobs, count, seconds, rss, lines in rows:
        table.row(jobs, count, fmt.seconds(seconds), fmt.mib(rss), lines)
    same = outputs[1] == outputs[cores]
    table.aim(f"the same update executable for 1 and {cores} jobs ({len(outputs[1]):,} bytes)", same)
    table.note(f"{cores} jobs against 1: {rows[0][2] / rows[1][2]:.1f} times as fast. The lines: one per phase "
               "(comparing, differencing, writing and checking) and a warning that the generated tree has no "
               "Tarvo.EXE; on a terminal one progress line is rewritten instead.")
    return table

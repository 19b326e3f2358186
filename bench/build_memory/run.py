"""The peak memory of `mkupdate build` and `mkupdate verify` for a product whose one file of 1.5 GiB
changed a little (bench/large_diff/make_pair.py: 10,000,000 bytes inserted in the middle and ten
64-byte changes, seed 3), at --memory 1G: the differencing, the build's own check and verify must
all keep to the budget. Writes its own section of bench/RESULTS.md and leaves the others as they are.
usage: bench/build_memory/run.sh"""

import argparse
import datetime
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import results as fmt  # noqa: E402
import timing  # noqa: E402

GENERATOR_VERSION = 1
SIZE, SEED = 1536 << 20, 3
BUDGET, BUDGET_BYTES = "1G", 1 << 30
GOAL = int(1.1 * (1 << 30))
HEADING = "## Memory of a build and of verify: one 1.5 GiB file at --memory 1G"
CONFIG = 'product_key = "Tarvo"\nrequired_patch_level = 1\nnew_patch_level = 2\n'


def log(text):
    print(f"build_memory: {text}", file=sys.stderr, flush=True)


def product_trees(cache, make_pair):
    """old/ and new/ trees, each of the one file, generated once and kept in the cache."""
    folder = os.path.join(cache, "build_memory", f"{SIZE}-{SEED}")
    stamp = os.path.join(folder, "stamp")
    expected = f"size={SIZE} seed={SEED} version={GENERATOR_VERSION}"
    old, new = os.path.join(folder, "old"), os.path.join(folder, "new")
    try:
        with open(stamp) as f:
            if f.read() == expected:
                return old, new
    except OSError:
        pass
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(old)
    os.makedirs(new)
    log("generating the 1.5 GiB pair")
    subprocess.run([sys.executable, make_pair, str(SIZE), str(SEED), os.path.join(old, "game.pak"),
                    os.path.join(new, "game.pak")], check=True)
    with open(stamp, "w") as f:
        f.write(expected)
    return old, new


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True)
    parser.add_argument("--mkupdate", required=True)
    args = parser.parse_args()
    started = datetime.datetime.now(datetime.timezone.utc)
    cache = os.path.join(args.root, "bench", "cache")
    old, new = product_trees(cache, os.path.join(args.root, "bench", "large_diff", "make_pair.py"))
    work = os.path.join(cache, "build_memory", "out")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    config, stub, update = (os.path.join(work, n) for n in ("update.toml", "stub.exe", "update.exe"))
    with open(config, "w") as f:
        f.write(CONFIG)
    subprocess.run([sys.executable, os.path.join(args.root, "tools", "mkupdate", "tests", "fake_stub.py"), stub],
                   check=True)
    commands = [
        ("build", [args.mkupdate, "build", "-q", "--old", old, "--new", new, "--config", config, "--stub", stub,
                   "-o", update, "--memory", BUDGET]),
        ("verify", [args.mkupdate, "verify", update, "--old", old, "--new", new, "--memory", BUDGET]),
    ]
    figures = []
    for name, command in commands:
        log(f"{name} at --memory {BUDGET}")
        figures.append((name, timing.run_once(command, capture=True)))
    listing = subprocess.run([args.mkupdate, "inspect", update], check=True, capture_output=True, text=True).stdout
    patched = any(line.split()[1:2] == ["patch"] and '"game.pak"' in line for line in listing.splitlines())

    table = fmt.Table(
        HEADING[3:],
        f"`mkupdate build --memory {BUDGET}` (differencing, writing and its own check of the update) and then "
        f"`mkupdate verify --memory {BUDGET}` of that update, for trees of one file of "
        f"{fmt.size_bytes(SIZE)} bytes whose new form has 10,000,000 bytes inserted in the middle and ten 64-byte "
        "changes; wall time and max RSS of the process (GNU time), one run each. No peer builds such updates; the "
        "figures stand alone.",
        ["Command", "Wall time", "Max RSS", "Max RSS / budget"])
    for name, run in figures:
        table.row(name, fmt.seconds(run.seconds), fmt.mib(run.max_rss), f"{run.max_rss / BUDGET_BYTES:.2f}")
    for name, run in figures:
        table.aim(f"{name}: max RSS at most 1.1 GiB at --memory {BUDGET} ({fmt.mib(run.max_rss)})", run.max_rss <= GOAL)
    table.aim("the file travels as a patch, which the check rebuilds", patched)
    table.note(f"Update executable: {fmt.size_bytes(os.path.getsize(update))} bytes. The check maps the executable "
               "and the trees' files, decodes the script into a temporary file beside the output (verify: in the "
               "system's temporary folder) and compares each rebuilt file with the new tree's as it is rebuilt; "
               "mapped pages are given back whenever the process grows past the budget.")
    taken = (datetime.datetime.now(datetime.timezone.utc) - started).total_seconds()
    table.note(f"Run of {started.strftime('%Y-%m-%d %H:%M UTC')}, {taken:.0f} s in all, "
               f"load average (5 min) {os.getloadavg()[1]:.1f} at the end; {fmt.cpu_model()}, "
               f"{fmt.memory_gib():.0f} GiB.")
    fmt.replace_section(os.path.join(args.root, "bench", "RESULTS.md"), HEADING, table.markdown())
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

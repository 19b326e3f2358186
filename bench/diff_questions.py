"""Questions 1 and 2: the size of our patches as shipped, and the time and memory that making
them takes, against xdelta3, bsdiff and zstd on the same pairs. Keeps every patch for question 3."""

import os
import shutil
import subprocess

import profiling
import results as fmt
import timing

# name, command that makes a patch (old, new, patch), command that applies it (old, patch, out)
PEERS = [
    ("xdelta3 -9 -S djw",
     lambda o, n, p: ["xdelta3", "-9", "-S", "djw", "-e", "-f", "-s", o, n, p],
     lambda o, p, out: ["xdelta3", "-d", "-f", "-s", o, p, out]),
    ("bsdiff",
     lambda o, n, p: ["bsdiff", o, n, p],
     lambda o, p, out: ["bspatch", o, out, p]),
    ("zstd -19 --long=31 --patch-from",
     lambda o, n, p: ["zstd", "-q", "-f", "-19", "--long=31", f"--patch-from={o}", n, "-o", p],
     lambda o, p, out: ["zstd", "-q", "-d", "-f", "--long=31", f"--patch-from={o}", p, "-o", out]),
]

REFERENCE_PAIR = "esbuild.exe"
SIZE_AIM_VS_XDELTA3 = 0.8
MEMORY_AIM_FACTOR = 6


class Patch:
    """One tool's patch of one pair, with how long making it took."""

    def __init__(self, tool, path, runs):
        self.tool = tool
        self.path = path
        self.runs = runs
        self.size = os.path.getsize(path)
        self.seconds = timing.median_seconds(runs) if runs else None
        self.max_rss = timing.max_rss(runs) if runs else None


def slug(text):
    return "".join(c if c.isalnum() else "_" for c in text).strip("_")


def make_patches(bench, timed=True):
    """For every pair: our difference file (and its size as shipped) and each peer's patch. Untimed
    (when only the applying is asked), a patch newer than its inputs and its maker is kept from
    an earlier run, and a missing one is made once."""
    made = {}
    for pair in bench.corpus.pairs:
        folder = os.path.join(bench.cache, "patches", slug(pair.name))
        os.makedirs(folder, exist_ok=True)
        runs = bench.runs_for(pair) if timed else 1
        warmup = 0 if bench.is_large(pair) or not timed else 1
        patches = {}
        shipped = None
        if timed:
            bench.log(f"diff: our update package with and without {pair.name}")
            shipped = shipped_size(bench, pair, folder)
        ours = os.path.join(folder, "ours.diff")
        makers = [("ours", ours, [bench.mkupdate, "diff", pair.old, pair.new, "-o", ours], bench.mkupdate)]
        for name, make, _ in PEERS:
            path = os.path.join(folder, slug(name) + ".patch")
            command = make(pair.old, pair.new, path)
            makers.append((name, path, command, shutil.which(command[0])))
        for name, path, command, maker in makers:
            if not timed and is_fresh(path, (pair.old, pair.new, maker)):
                patches[name] = Patch(name, path, [])
                continue
            bench.log(f"diff: {name} on {pair.name}")
            patches[name] = Patch(name, path, bench.measure(command, runs, warmup=warmup))
        patches["ours"].shipped = shipped
        made[pair.name] = patches
    return made


def is_fresh(path, sources):
    """True when path was made after each of sources changed last. The patch's change time, not its
    modification time: zstd gives its output the time of its input."""
    try:
        made = os.path.getctime(path)
        return all(os.path.getmtime(source) < made for source in sources)
    except (OSError, TypeError):
        return False


def shipped_size(bench, pair, folder):
    """Bytes that the file's record adds to an update package: an update executable built with
    the change, less one built from the same trees without it."""
    trees = os.path.join(folder, "trees")
    shutil.rmtree(trees, ignore_errors=True)
    name = os.path.basename(pair.old)
    # "same" holds the old form again: mkupdate wants two separate folders even for no change.
    for which, source in (("old", pair.old), ("new", pair.new), ("same", pair.old)):
        os.makedirs(os.path.join(trees, which))
        os.link(source, os.path.join(trees, which, name))
    config = os.path.join(trees, "update.toml")
    with open(config, "w") as f:
        f.write('product_key = "Bench"\nnew_patch_level = 2\nrequired_patch_level = 1\n')
    sizes = {}
    for label, new_tree in (("with", "new"), ("without", "same")):
        output = os.path.join(trees, f"update-{label}.exe")
        subprocess.run([bench.mkupdate, "build", "--quiet", "--old", os.path.join(trees, "old"),
                        "--new", os.path.join(trees, new_tree), "--config", config, "--stub", bench.updater_exe,
                        "-o", output], check=True, stdout=subprocess.DEVNULL)
        sizes[label] = os.path.getsize(output)
    shutil.rmtree(trees)
    return sizes["with"] - sizes["without"]


def size_table(bench, made):
    table = fmt.Table(
        "1. Patch size as shipped",
        "Our figure is what the file's record adds to the update package (`mkupdate build` with the "
        "change, less `mkupdate build` of the same trees without it): the difference file and its "
        "record, compressed as a block container. The peers' figures are their patch files as written.",
        ["Pair", "Old / new size", "Peer", "Ours (bytes)", "Peer (bytes)", "Ours / peer"])
    for pair in bench.corpus.pairs:
        patches = made[pair.name]
        ours = patches["ours"].shipped
        old_size, new_size = pair.sizes()
        for name, _, _ in PEERS:
            table.row(pair.name, f"{fmt.size_bytes(old_size)} / {fmt.size_bytes(new_size)}", name,
                      fmt.size_bytes(ours), fmt.size_bytes(patches[name].size), fmt.ratio(ours, patches[name].size))
        xdelta = patches[PEERS[0][0]].size
        if pair.name.startswith(REFERENCE_PAIR):
            table.aim(f"at most {SIZE_AIM_VS_XDELTA3} x xdelta3 on {pair.name} ({fmt.size_bytes(ours)} against "
                      f"{fmt.size_bytes(int(SIZE_AIM_VS_XDELTA3 * xdelta))})", ours <= SIZE_AIM_VS_XDELTA3 * xdelta)
        table.aim(f"at most xdelta3 on {pair.name} ({fmt.ratio(ours, xdelta)} x)", ours <= xdelta)
    table.note("Why our patches stay above xdelta3's on the executables: bench/diff_size/README.md (a GDIFF "
               "copy names its absolute old offset at every change site and cannot copy from the new file "
               "itself).")
    table.note("Our raw difference files (before the package's compression): " + ", ".join(
        f"{pair.name}: {fmt.size_bytes(made[pair.name]['ours'].size)}" for pair in bench.corpus.pairs) + ".")
    return table


def time_table(bench, made):
    table = fmt.Table(
        "2. Diff time and peak memory",
        "`mkupdate diff OLD NEW -o FILE` against the peers making their patches of the same pairs; "
        "wall time (median) and max RSS of the process.",
        ["Pair", "Peer", "Runs", "Ours (s)", "Peer (s)", "Ours / peer", "Ours max RSS", "Peer max RSS",
         "Ours / peer", "Ours / (old + new)"])
    for pair in bench.corpus.pairs:
        patches = made[pair.name]
        ours = patches["ours"]
        old_size, new_size = pair.sizes()
        for name, _, _ in PEERS:
            peer = patches[name]
            table.row(pair.name, name, f"{len(ours.runs)} / {len(peer.runs)}", fmt.seconds(ours.seconds),
                      fmt.seconds(peer.seconds), fmt.ratio(ours.seconds, peer.seconds), fmt.mib(ours.max_rss),
                      fmt.mib(peer.max_rss), fmt.ratio(ours.max_rss, peer.max_rss),
                      f"{ours.max_rss / (old_size + new_size):.2f}")
        xdelta = patches[PEERS[0][0]]
        table.aim(f"at least xdelta3 -9's speed on {pair.name} ({fmt.ratio(ours.seconds, xdelta.seconds)} x its time)",
                  ours.seconds <= xdelta.seconds)
        if pair.name.startswith(REFERENCE_PAIR):
            hot = profiling.hottest_functions([bench.mkupdate, "diff", pair.old, pair.new, "-o",
                                               ours.path + ".profiled"])
            table.note(f"Profile of `mkupdate diff` on {pair.name} (perf, hottest functions): "
                       f"{profiling.describe_functions(hot)}.")
        table.aim(f"memory at most {MEMORY_AIM_FACTOR} x (old + new) on {pair.name} "
                  f"({ours.max_rss / (old_size + new_size):.2f} x)",
                  ours.max_rss <= MEMORY_AIM_FACTOR * (old_size + new_size))
    return table

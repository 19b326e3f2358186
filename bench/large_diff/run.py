"""Large-file differencing against xdelta3 -9 -S djw -B (old size), side by side in one run: two
generated pairs (old random, new = old with 10,000,000 bytes inserted in the middle and ten
64-byte changes; 128 MiB and 1 GiB, each from its seed), the benchmark's asset pair and its two
executables. Writes its own section of bench/RESULTS.md and leaves the others as they are.
usage: bench/large_diff/run.sh [--runs N]"""

import argparse
import datetime
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import corpus  # noqa: E402
import results as fmt  # noqa: E402
import timing  # noqa: E402

GENERATOR_VERSION = 1
GENERATED = [("random 128 MiB, seed 1", 128 << 20, 1), ("random 1 GiB, seed 2", 1 << 30, 2)]
HEADING = "## Large files: difference time, memory and size"
ONE_RUN_ABOVE = 512 << 20  # pairs this large are run once each


def log(text):
    print(f"large_diff: {text}", file=sys.stderr, flush=True)


def generated_pair(cache, name, size, seed):
    folder = os.path.join(cache, "large", f"{size}-{seed}")
    old, new, stamp = (os.path.join(folder, n) for n in ("old.bin", "new.bin", "stamp"))
    expected = f"size={size} seed={seed} version={GENERATOR_VERSION}"
    try:
        with open(stamp) as f:
            if f.read() == expected:
                return corpus.Pair(name, old, new)
    except OSError:
        pass
    os.makedirs(folder, exist_ok=True)
    log(f"generating {name}")
    subprocess.run([sys.executable, os.path.join(HERE, "make_pair.py"), str(size), str(seed), old, new], check=True)
    with open(stamp, "w") as f:
        f.write(expected)
    return corpus.Pair(name, old, new)


def report_values(output):
    values = {}
    for line in output.splitlines():
        key, sep, value = line.partition("=")
        if sep:
            values[key] = float(value)
    return values


def measure_pair(pair, args, out_dir):
    old_size, _ = pair.sizes()
    ours_path = os.path.join(out_dir, "ours.diff")
    peer_path = os.path.join(out_dir, "xdelta3.vcdiff")
    ours_cmd = [args.mkupdate, "diff", pair.old, pair.new, "-o", ours_path]
    peer_cmd = ["xdelta3", "-9", "-S", "djw", "-B", str(old_size), "-e", "-f", "-s", pair.old, pair.new, peer_path]
    runs = 1 if old_size > ONE_RUN_ABOVE else args.runs
    ours, peer = [], []
    for i in range(runs):
        log(f"{pair.name}: run {i + 1} of {runs}")
        ours.append(timing.run_once(ours_cmd))
        peer.append(timing.run_once(peer_cmd))
    rebuilt = os.path.join(out_dir, "rebuilt")
    subprocess.run([args.mkupdate, "apply", pair.old, ours_path, "-o", rebuilt], check=True)
    subprocess.run(["cmp", "-s", rebuilt, pair.new], check=True)
    os.remove(rebuilt)
    report = report_values(subprocess.run([args.delta_bench, pair.old, pair.new], check=True, capture_output=True,
                                          text=True).stdout)
    return {
        "runs": runs,
        "ours_s": timing.median_seconds(ours), "peer_s": timing.median_seconds(peer),
        "ours_rss": timing.max_rss(ours), "peer_rss": timing.max_rss(peer),
        "ours_raw": os.path.getsize(ours_path), "ours_packed": int(report["packed_bytes"]),
        "peer_size": os.path.getsize(peer_path), "report": report,
    }


def section(pairs, figures, started):
    table = fmt.Table(
        HEADING[3:],
        "`mkupdate diff OLD NEW -o FILE` against `xdelta3 -9 -S djw -B <old size>` on the same pair, run in turn "
        "in one run of `bench/large_diff/run.sh`; wall time (median), max RSS of the process (GNU time), patch "
        "size. Ours packed is the difference file as an update package ships it (one zlib stream, libdeflate "
        "level 12); the applied result is compared with the new file after the runs.",
        ["Pair", "Old / new size", "Runs", "Ours (s)", "xdelta3 (s)", "Ours / xdelta3", "Ours max RSS",
         "xdelta3 max RSS", "Ours RSS / (old + new + old/4)", "Ours raw (bytes)", "Ours packed (bytes)",
         "xdelta3 (bytes)", "Packed / xdelta3"])
    for pair in pairs:
        f = figures[pair.name]
        old_size, new_size = pair.sizes()
        table.row(pair.name, f"{fmt.size_bytes(old_size)} / {fmt.size_bytes(new_size)}", str(f["runs"]),
                  fmt.seconds(f["ours_s"]), fmt.seconds(f["peer_s"]), fmt.ratio(f["ours_s"], f["peer_s"]),
                  fmt.mib(f["ours_rss"]), fmt.mib(f["peer_rss"]),
                  f"{f['ours_rss'] / (old_size + new_size + old_size / 4):.2f}", fmt.size_bytes(f["ours_raw"]),
                  fmt.size_bytes(f["ours_packed"]), fmt.size_bytes(f["peer_size"]),
                  fmt.ratio(f["ours_packed"], f["peer_size"]))
    for pair in pairs:
        f = figures[pair.name]
        old_size, new_size = pair.sizes()
        table.aim(f"time at most xdelta3's on {pair.name} ({fmt.ratio(f['ours_s'], f['peer_s'])} x)",
                  f["ours_s"] <= f["peer_s"])
        if old_size > 32 << 20:
            table.aim(f"max RSS at most old + new + old/4 on {pair.name}",
                      f["ours_rss"] <= old_size + new_size + old_size / 4)
        table.aim(f"packed patch at most xdelta3's on {pair.name} ({fmt.ratio(f['ours_packed'], f['peer_size'])} x)",
                  f["ours_packed"] <= f["peer_size"])
    phases = "; ".join(
        f"{pair.name}: " + ", ".join(f"{k[:-8]} {v:.2f} s" for k, v in figures[pair.name]["report"].items()
                                     if k.endswith("_seconds") and k != "total_seconds")
        for pair in pairs)
    table.note(f"Phases of the engine (tools/delta/bench/delta_bench, one run in process): {phases}.")
    table.note("On the generated pairs the 10,000,000 inserted random bytes must travel as literals; the "
               "command stream carries at most 246 literal bytes per code byte (the longer literal codes are "
               "refused by the updater), which adds 0.41% that no compression takes back.")
    minutes = (datetime.datetime.now(datetime.timezone.utc) - started).total_seconds() / 60
    table.note(f"Run of {started.strftime('%Y-%m-%d %H:%M UTC')}, {minutes:.0f} minutes, load average (5 min) "
               f"{os.getloadavg()[1]:.1f} at the end; xdelta3 {fmt.package_version('xdelta3')}.")
    return table.markdown()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True)
    parser.add_argument("--mkupdate", required=True)
    parser.add_argument("--delta-bench", required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    started = datetime.datetime.now(datetime.timezone.utc)
    cache = os.path.join(args.root, "bench", "cache")
    bench_corpus = corpus.Corpus(cache)
    bench_corpus.prepare(log, with_asset=True)
    pairs = [generated_pair(cache, name, size, seed) for name, size, seed in GENERATED]
    pairs.append(bench_corpus.asset)
    pairs += [p for p in bench_corpus.pairs if p is not bench_corpus.asset]
    figures = {}
    for pair in pairs:
        out_dir = os.path.join(cache, "large", "out")
        os.makedirs(out_dir, exist_ok=True)
        figures[pair.name] = measure_pair(pair, args, out_dir)
    fmt.replace_section(os.path.join(args.root, "bench", "RESULTS.md"), HEADING, section(pairs, figures, started))


if __name__ == "__main__":
    main()

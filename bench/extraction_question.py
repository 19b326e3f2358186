"""Question 4: the updater's package extraction of a 200 MB package against zlib-flate
-uncompress and pigz -d on the same zlib streams."""

import os
import random
import shutil
import statistics

import corpus
import package_writer
import profiling
import results as fmt
import timing

PACKAGE_BYTES = 200 * 1000 * 1000
ENTRY_BYTES = 8 * 1024 * 1024  # as mkupdate build cuts the script by default
STAMP = f"extraction seed=7 entry={ENTRY_BYTES} package={PACKAGE_BYTES} corpus={corpus.GENERATOR_VERSION}"
THROUGHPUT_AIMS = {"zlib-flate -uncompress": 0.9, "pigz -d -z": 0.8}  # of the peer's throughput


def prepare(bench):
    """The zlib streams of the entries (for the peers) and their total decoded size; the package
    itself is appended to a copy of the benchmark program each time, since the program changes."""
    folder = os.path.join(bench.cache, "extraction")
    streams = os.path.join(folder, "streams")
    stamp = os.path.join(folder, "stamp")
    if not (os.path.exists(stamp) and open(stamp).read() == STAMP):
        bench.log("generating the 200 MB package")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(streams)
        rnd = random.Random(7)
        stored = 0
        index = 0
        while stored < PACKAGE_BYTES:
            data = corpus.mixed_data(rnd, ENTRY_BYTES)
            stream = package_writer.zlib_stream(data)
            with open(os.path.join(streams, f"{index:03d}.zz"), "wb") as f:
                f.write(stream)
            with open(os.path.join(streams, f"{index:03d}.size"), "w") as f:
                f.write(str(len(data)))
            stored += package_writer.CONTAINER_HEADER_SIZE + len(stream)
            index += 1
        with open(stamp, "w") as f:
            f.write(STAMP)
    names = sorted(n[:-3] for n in os.listdir(streams) if n.endswith(".zz"))
    return folder, streams, names


def paired_share(bench, program, work, peer, rounds):
    """Median of the peer's time over ours, each round one run of ours (after an uncounted one in the
    same process) then one of the peer: on a shared machine whose load drifts, runs side by side
    compare fairer than two batches one after the other."""
    shares = []
    for _ in range(rounds):
        out = timing.run_once(bench.wine(program, bench.windows_path(work) + "\\", "2"), capture=True).output
        ours = timing.parse_report(out)["extract_seconds"][1]
        shares.append(timing.run_once(peer).seconds / ours)
    return statistics.median(shares)


def run(bench):
    folder, streams, names = prepare(bench)
    entries = []
    decoded = 0
    for name in names:
        with open(os.path.join(streams, name + ".zz"), "rb") as f:
            stream = f.read()
        with open(os.path.join(streams, name + ".size")) as f:
            size = int(f.read())
        entries.append((f"part{name}.dat", package_writer.block_container(stream, size), size))
        decoded += size
    program = os.path.join(folder, "extraction_bench_package.exe")
    package_writer.write_program_with_package(bench.program("extraction_bench.exe"), program, entries)
    package_size = os.path.getsize(program) - os.path.getsize(bench.program("extraction_bench.exe"))
    work = os.path.join(folder, "work")
    os.makedirs(work, exist_ok=True)

    runs = bench.large_runs
    bench.log("extraction: ours")
    out = timing.run_once(bench.wine(program, bench.windows_path(work) + "\\", str(runs + 1)), capture=True).output
    report = timing.parse_report(out)
    script = os.path.join(work, "orbapatch.dat")
    if os.path.getsize(script) != decoded:
        raise RuntimeError(f"the update script has {os.path.getsize(script)} bytes, not {decoded}")
    ours = statistics.median(report["extract_seconds"][1:])
    entry_writes = report["entry_writes_seconds"][0]
    peak = report["after_peak_working_set"][0]
    bench.log("extraction: profile of ours")
    hot = profiling.hottest_in_wine_program(bench.wine(program, bench.windows_path(work) + "\\", "1"), program)

    out_folder = os.path.join(folder, "peer-out")
    os.makedirs(out_folder, exist_ok=True)
    loop = 'for f in "$0"/*.zz; do {tool} <"$f" >"$1/$(basename "$f" .zz)"; done'
    peers = [("zlib-flate -uncompress", "zlib-flate -uncompress"), ("pigz -d -z", "pigz -d -z -c")]
    table = fmt.Table(
        "4. Extraction",
        f"The updater's extraction job (run as the update dialog runs it) on a package of "
        f"{fmt.size_bytes(package_size)} bytes: {len(entries)} entries of up to {fmt.mib(ENTRY_BYTES)}, "
        f"{fmt.size_bytes(decoded)} bytes decoded, into `orbapatch.dat`. The peers decompress the same "
        f"zlib streams, one process per entry, each into a file of its own. Throughput is decoded bytes "
        f"per second.",
        ["Peer", "Runs", "Ours (s)", "Peer (s)", "Ours MB/s", "Peer MB/s", "Ours / peer throughput",
         "Ours peak working set", "Peer max RSS"])
    for name, tool in peers:
        bench.log(f"extraction: {name}")
        measured = bench.measure(["sh", "-c", loop.format(tool=tool), streams, out_folder], runs)
        seconds = timing.median_seconds(measured)
        table.row(name, f"{runs} / {len(measured)}", fmt.seconds(ours), fmt.seconds(seconds),
                  f"{decoded / ours / 1e6:.0f}", f"{decoded / seconds / 1e6:.0f}", fmt.ratio(seconds, ours),
                  fmt.mib(peak), fmt.mib(timing.max_rss(measured)))
        bench.log(f"extraction: ours and {name} in turn")
        paired = paired_share(bench, program, work, ["sh", "-c", loop.format(tool=tool), streams, out_folder], runs)
        share = THROUGHPUT_AIMS[name]
        aim = f"at least {share:.0%} of {name}'s throughput (median of {runs} shares of runs in turn: {paired:.0%})"
        if paired >= share:
            table.aim(aim, True)
        else:
            table.aim(f"{aim}: medians above {fmt.seconds(ours)} against {fmt.seconds(seconds)}; every entry is written twice, "
                      f"into its entry file (then deleted) and into the update script, where the peers write it "
                      f"once, and the entry files' writes alone take {fmt.seconds(entry_writes)} under Wine; our "
                      f"time less them, {fmt.seconds(ours - entry_writes)}, would be "
                      f"{seconds / (ours - entry_writes):.0%}", False)
    shutil.rmtree(out_folder)
    shutil.rmtree(work)
    os.remove(program)
    table.note(f"Profile of our job (perf, one run, share of its samples): {profiling.describe_functions(hot)}. "
               f"The job inflates each entry at once with libdeflate (its vector inflate and Adler-32), "
               f"into one buffer that serves every entry, as the stored data has one; the kernel's share is "
               f"almost all the copying of the written bytes into the page cache.")
    table.note(f"Our job writes every entry twice, as the extractor must: into its entry file, then "
               f"appended to the update script (and deletes the entry file); the peers write it once. The "
               f"same bytes written once more in files of 8 MiB, each deleted again, as the entry files are, "
               f"take {fmt.seconds(entry_writes)} under Wine.")
    return table

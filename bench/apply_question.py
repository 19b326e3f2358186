"""Question 3: applying one patch. The updater's patcher (ApplyDifference, under Wine) against
xdelta3 -d, bspatch and zstd -d --patch-from on the same pairs, and the patcher's peak working
set, which must not grow with the file."""

import filecmp
import os
import re
import shutil
import statistics
import subprocess

import diff_questions
import profiling
import results as fmt
import timing

FLAT_MEMORY_SLACK = 4 * 1024 * 1024  # what "does not grow with the file" allows above the patcher's bound
APPLY_AIM = 1.0  # times xdelta3 -d's time
PEER_OF_THE_AIM = diff_questions.PEERS[0][0]


class OurApply:
    """Medians of the benchmark program's runs on one pair (the first run is a warm-up)."""

    def __init__(self, bench, pair, difference, work, runs):
        out = timing.run_once(bench.wine(bench.program("apply_bench.exe"), bench.windows_path(pair.old),
                                         bench.windows_path(difference), bench.windows_path(work), str(runs + 1)),
                              capture=True).output
        report = timing.parse_report(out)
        self.runs = runs
        self.seconds = statistics.median(report["apply_seconds"][1:])
        self.peak = report["after_peak_working_set"][0]
        self.baseline = report["before_peak_working_set"][0]
        self.buffers = report["patcher_buffer_bytes"][0]
        # The patcher reads the old file once and the result twice for their checksums (and the
        # old file once more when its size equals the new size).
        self.checksums = (statistics.median(report["checksum_old_seconds"][1:]) +
                          2 * statistics.median(report["checksum_new_seconds"][1:]))
        self.copy = statistics.median(report["copy_old_seconds"][1:])


def run(bench, made):
    table = fmt.Table(
        "3. Applying one patch",
        "Our figure is the call of `ApplyDifference` in a program under Wine, on a fresh copy of the "
        "old file each run; it includes what the patcher does besides rebuilding: the checksum "
        "passes over the old file and the result, the result's verification, the swap. The peers "
        "rebuild the new file from the old one and their patch, as whole processes.",
        ["Pair", "Peer", "Runs", "Ours (s)", "Peer (s)", "Ours / peer", "Ours peak working set",
         "Peer max RSS"])
    work = os.path.join(bench.cache, "apply")
    os.makedirs(work, exist_ok=True)
    measured = []
    for pair in bench.corpus.pairs:
        patches = made[pair.name]
        runs = bench.runs_for(pair)
        bench.log(f"apply: ours on {pair.name}")
        ours = OurApply(bench, pair, patches["ours"].path, os.path.join(work, "ours"), runs)
        measured.append((pair, ours))
        measured_peers = {}
        for name, _, apply in diff_questions.PEERS:
            output = os.path.join(work, "peer.out")
            bench.log(f"apply: {name} on {pair.name}")
            peer = bench.measure(apply(pair.old, patches[name].path, output), runs,
                                 warmup=0 if bench.is_large(pair) else 1)
            if not filecmp.cmp(output, pair.new, shallow=False):
                raise RuntimeError(f"{name} did not rebuild {pair.new}")
            os.remove(output)
            seconds = timing.median_seconds(peer)
            measured_peers[name] = seconds
            table.row(pair.name, name, f"{runs} / {len(peer)}", fmt.seconds(ours.seconds), fmt.seconds(seconds),
                      fmt.ratio(ours.seconds, seconds), fmt.mib(ours.peak), fmt.mib(timing.max_rss(peer)))
        xdelta = measured_peers[PEER_OF_THE_AIM]
        bench.log(f"apply: ours and xdelta3 in turn on {pair.name}")
        paired = paired_ratio(bench, pair, patches, os.path.join(work, "paired"), runs)
        aim = (f"at most {APPLY_AIM} x xdelta3 -d on {pair.name}, the checksum passes included (median of "
               f"{runs} ratios of runs in turn: {paired:.2f} x")
        if paired <= APPLY_AIM:
            table.aim(f"{aim})", True)
        else:
            table.aim(f"{aim}; medians above: {fmt.seconds(ours.seconds)} against {fmt.seconds(xdelta)}; "
                      f"{why_slower(ours, xdelta)})", False)
        rest = ours.seconds - ours.checksums
        table.note(f"{pair.name}: of our {fmt.seconds(ours.seconds)}, the three checksum passes take about "
                   f"{fmt.seconds(ours.checksums)} ({100 * ours.checksums / ours.seconds:.0f}%), the command "
                   f"stream and the swap the other {fmt.seconds(rest)}; one plain copy of the old file under "
                   f"Wine takes {fmt.seconds(ours.copy)}.")

    smallest_pair, smallest = min(measured, key=lambda m: m[0].sizes()[0])
    largest_pair, largest = max(measured, key=lambda m: m[0].sizes()[0])
    difference = made[smallest_pair.name]["ours"].path
    bench.log(f"apply: profile of ours on {smallest_pair.name}")
    table.note(system_call_profile(bench, smallest_pair, difference, os.path.join(work, "traced")))
    program = bench.program("apply_bench.exe")
    hot = profiling.hottest_in_wine_program(
        bench.wine(program, bench.windows_path(smallest_pair.old), bench.windows_path(difference),
                   bench.windows_path(os.path.join(work, "profiled")), "3"), program)
    table.note(f"Profile (perf, the same program on {smallest_pair.name}, share of its samples): "
               f"{profiling.describe_functions(hot)}.")
    shutil.rmtree(work, ignore_errors=True)
    bound = largest.baseline + largest.buffers + FLAT_MEMORY_SLACK
    table.aim(f"peak working set does not grow with the file: {fmt.mib(smallest.peak)} on "
              f"{smallest_pair.name}, {fmt.mib(largest.peak)} on {largest_pair.name}, against a bound of "
              f"{fmt.mib(bound)} (the program's {fmt.mib(largest.baseline)} before the first call, the "
              f"{fmt.mib(largest.buffers)} of views of the old file and blocks that the command stream holds at "
              f"most, and {fmt.mib(FLAT_MEMORY_SLACK)})",
              largest.peak <= bound and smallest.peak <= bound)
    table.note(f"Peak working set is the whole Wine process's (GetProcessMemoryInfo); before the first "
               f"call it is already {fmt.mib(smallest.baseline)}.")
    return table


def paired_ratio(bench, pair, patches, work, rounds):
    """Median of our time over xdelta3's, each round one run of ours (after an uncounted one in the
    same process) then one of xdelta3: on a shared machine whose load drifts, runs side by side
    compare fairer than two batches one after the other."""
    _, _, apply = diff_questions.PEERS[0]
    output = os.path.join(os.path.dirname(work), "peer.out")
    ratios = []
    for _ in range(rounds):
        ours = OurApply(bench, pair, patches["ours"].path, work, 1)
        peer = timing.run_once(apply(pair.old, patches[PEER_OF_THE_AIM].path, output))
        ratios.append(ours.seconds / peer.seconds)
    os.remove(output)
    return statistics.median(ratios)


def why_slower(ours, xdelta):
    """What keeps our time above xdelta3's, from the measured parts of it."""
    stream = ours.seconds - ours.checksums
    return (f"the three checksum passes take {fmt.seconds(ours.checksums)} of it: the old file is read to "
            f"check it before the patch, and the result is read back from the disk twice, before and "
            f"after it replaces the target, where xdelta3 checks only what it writes; the command "
            f"stream, the flush and the swap take {fmt.seconds(stream)}, against "
            f"{fmt.seconds(ours.copy)} for one plain copy of the old file under Wine")


def system_call_profile(bench, pair, difference, work):
    """What one patch costs in system calls under Wine, against the commands of its stream."""
    calls = profiling.system_calls(bench.wine(bench.program("apply_bench.exe"), bench.windows_path(pair.old),
                                              bench.windows_path(difference), bench.windows_path(work), "1"))
    if not calls:
        return f"Profile of {pair.name}: strace could not trace the run."
    shown = subprocess.run([bench.mkupdate, "inspect", difference], capture_output=True, text=True).stdout
    match = re.search(r"commands: (\d+) copies.*?(\d+) literal runs", shown)
    commands = f" for the {int(match.group(1)) + int(match.group(2)):,} commands of its stream" if match else ""
    return (f"System calls (strace -c, one run on {pair.name}, the copy and checksum passes of the program "
            f"included): {calls.get('read', 0):,} reads and {calls.get('write', 0):,} writes{commands}. The "
            f"command stream's interpreter reads the difference file in 64 KiB blocks, copies out of a mapped "
            f"view of the old file (up to four of 4 MiB) and writes the result in 1 MiB blocks; the checksum passes read "
            f"64 KiB blocks. Under Wine each ReadFile and WriteFile is a system call.")

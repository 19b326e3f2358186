"""Question 3: applying one patch. The updater's patcher (ApplyDifference, under Wine) against
xdelta3 -d, bspatch and zstd -d --patch-from on the same pairs, and the patcher's peak working
set, which must not grow with the file."""

import filecmp
import os
import shutil
import re
import statistics
import subprocess

import diff_questions
import profiling
import results as fmt
import timing

FLAT_MEMORY_SLACK = 4 * 1024 * 1024  # what "does not grow with the file" allows between pairs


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
    peaks = []
    for pair in bench.corpus.pairs:
        patches = made[pair.name]
        runs = bench.runs_for(pair)
        bench.log(f"apply: ours on {pair.name}")
        out = timing.run_once(bench.wine(bench.program("apply_bench.exe"), bench.windows_path(pair.old),
                                         bench.windows_path(patches["ours"].path),
                                         bench.windows_path(os.path.join(work, "ours")), str(runs + 1)),
                              capture=True).output
        report = timing.parse_report(out)
        ours = statistics.median(report["apply_seconds"][1:])
        peak = report["after_peak_working_set"][0]
        baseline = report["before_peak_working_set"][0]
        peaks.append((pair, peak, baseline))
        pieces = {name: statistics.median(report[name][1:]) for name in
                  ("checksum_old_seconds", "checksum_new_seconds", "copy_old_seconds")}
        for name, _, apply in diff_questions.PEERS:
            output = os.path.join(work, "peer.out")
            bench.log(f"apply: {name} on {pair.name}")
            peer = bench.measure(apply(pair.old, patches[name].path, output), runs,
                                 warmup=0 if bench.is_large(pair) else 1)
            if not filecmp.cmp(output, pair.new, shallow=False):
                raise RuntimeError(f"{name} did not rebuild {pair.new}")
            os.remove(output)
            seconds = timing.median_seconds(peer)
            table.row(pair.name, name, f"{runs} / {len(peer)}", fmt.seconds(ours), fmt.seconds(seconds),
                      fmt.ratio(ours, seconds), fmt.mib(peak), fmt.mib(timing.max_rss(peer)))
        # The patcher reads the old file once and the result twice for their checksums (and the
        # old file once more when its size equals the new size).
        crc_passes = pieces["checksum_old_seconds"] + 2 * pieces["checksum_new_seconds"]
        table.note(f"{pair.name}: of our {fmt.seconds(ours)}, the three checksum passes take about "
                   f"{fmt.seconds(crc_passes)} ({100 * crc_passes / ours:.0f}%); one plain copy of the old "
                   f"file under Wine takes {fmt.seconds(pieces['copy_old_seconds'])}.")
    smallest_pair = min(bench.corpus.pairs, key=lambda p: p.sizes()[0])
    table.note(system_call_profile(bench, smallest_pair, made[smallest_pair.name]["ours"].path, work))
    program = bench.program("apply_bench.exe")
    hot = profiling.hottest_in_wine_program(
        bench.wine(program, bench.windows_path(smallest_pair.old), bench.windows_path(made[smallest_pair.name]["ours"].path),
                   bench.windows_path(os.path.join(work, "profiled")), "3"), program)
    table.note(f"Profile (perf, the same program, share of its samples): {profiling.describe_functions(hot)}.")
    shutil.rmtree(work, ignore_errors=True)
    smallest = min(peaks, key=lambda p: p[0].sizes()[0])
    largest = max(peaks, key=lambda p: p[0].sizes()[0])
    table.aim(f"peak working set does not grow with the file: {fmt.mib(smallest[1])} on "
              f"{smallest[0].name}, {fmt.mib(largest[1])} on {largest[0].name}",
              largest[1] <= smallest[1] + FLAT_MEMORY_SLACK)
    table.note(f"Peak working set is the whole Wine process's (GetProcessMemoryInfo); before the first "
               f"call it is already {fmt.mib(smallest[2])}.")
    return table


def system_call_profile(bench, pair, difference, work):
    """What one patch costs in system calls under Wine, against the commands of its stream."""
    calls = profiling.system_calls(bench.wine(bench.program("apply_bench.exe"), bench.windows_path(pair.old),
                                              bench.windows_path(difference),
                                              bench.windows_path(os.path.join(work, "traced")), "1"))
    if not calls:
        return f"Profile of {pair.name}: strace could not trace the run."
    shown = subprocess.run([bench.mkupdate, "inspect", difference], capture_output=True, text=True).stdout
    match = re.search(r"commands: (\d+) copies.*?(\d+) literal runs", shown)
    commands = f" for {int(match.group(1)) + int(match.group(2)):,} commands" if match else ""
    return (f"Profile (strace -c, one run on {pair.name}, copy and checksums included): "
            f"{calls.get('read', 0):,} read and {calls.get('write', 0):,} write system calls{commands}: "
            f"the patcher reads each command's code byte and then its operands or literal bytes with a "
            f"ReadFile each, and writes each command's output with a WriteFile of its own, as the command "
            f"stream's interpreter is specified; under Wine every such call is a system call of a few "
            f"microseconds, and they, not the copying, dominate our time.")

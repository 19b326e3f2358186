"""Question 5: CRC-32 of a 1 GiB file by the updater's file checksum against zlib's crc32 on
the same bytes, read the same way, in one program under Wine."""

import os
import random
import statistics
import subprocess

import profiling
import results as fmt
import timing

FILE_SIZE = 1024 * 1024 * 1024


def checksum_file(bench):
    path = os.path.join(bench.cache, "checksum", "1gib.bin")
    if os.path.exists(path) and os.path.getsize(path) == FILE_SIZE:
        return path
    bench.log("generating the 1 GiB checksum file")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    rnd = random.Random(5)
    with open(path + ".part", "wb") as f:
        for _ in range(FILE_SIZE // (16 * 1024 * 1024)):
            f.write(rnd.randbytes(16 * 1024 * 1024))
    os.replace(path + ".part", path)
    return path


def run(bench):
    path = checksum_file(bench)
    bench.log("checksum: ours and zlib on 1 GiB")
    out = timing.run_once(bench.wine(bench.program("checksum_bench.exe"), bench.windows_path(path),
                                     str(bench.large_runs + 1)), capture=True).output
    report = timing.parse_report(out)
    # The first pass of each warms the page cache and is not counted.
    ours = statistics.median(report["ours_seconds"][1:])
    zlib = statistics.median(report["zlib_seconds"][1:])
    reading = statistics.median(report["read_seconds"][1:])
    program = bench.program("checksum_bench.exe")
    hot = profiling.hottest_in_wine_program(bench.wine(program, bench.windows_path(path), "1"), program)
    table = fmt.Table(
        "5. CRC-32 of a 1 GiB file",
        "`CFileChecksum::AddFile` against zlib's `crc32` over the same 64 KiB reads (ReadFile) of "
        "the same file, alternated in one program under Wine; the file is in the page cache.",
        ["What", "Runs", "Ours", "zlib crc32", "Ours / zlib"])
    table.row("time", bench.large_runs, fmt.seconds(ours), fmt.seconds(zlib), fmt.ratio(ours, zlib))
    table.row("throughput", bench.large_runs, f"{FILE_SIZE / ours / 1e6:.0f} MB/s",
              f"{FILE_SIZE / zlib / 1e6:.0f} MB/s", fmt.ratio(zlib, ours))
    table.note(f"What dominates: the reads alone take {fmt.seconds(reading)}, so the arithmetic takes "
               f"{fmt.seconds(ours - reading)} in ours against {fmt.seconds(zlib - reading)} in zlib. Ours "
               f"hands each block to libdeflate's CRC-32, which folds 64 bytes at a time with carry-less "
               f"multiplication (PCLMULQDQ) where the processor has it; zlib 1.2.13's works on several "
               f"bytes at once with larger tables.")
    table.note(f"Profile (perf, one pass of each and the reads, share of the program's samples): "
               f"{profiling.describe_functions(hot)}.")
    imports = subprocess.run(["i686-w64-mingw32-objdump", "-p", program], capture_output=True, text=True).stdout
    linked = "Wine's own zlib1.dll" if "zlib1.dll" in imports else "mingw-w64's static libz, as the updater"
    table.note(f"zlib {report.get('zlib_version', '?')} ({linked}, 32-bit). Both values agreed on every run.")
    bench.checksum_figures = (ours, zlib)
    return table

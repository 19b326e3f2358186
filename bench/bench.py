"""The benchmark: prepares the corpus, asks each question against its peers, writes RESULTS.md.
Started by bench/run, which installs, builds and opens the Wine session first."""

import argparse
import os
import subprocess
import sys
import time

import apply_question
import build_question
import checksum_question
import corpus
import diff_questions
import extraction_question
import results
import stub_question
import timing
import update_question

LARGE_FILE = 64 * 1024 * 1024
LONG_RUN_SECONDS = 120  # a command that takes longer is run once


class Bench:
    """What every question needs: folders, programs, run counts, and how to time and log."""

    def __init__(self, args):
        self.root = args.root
        self.build = args.build
        self.cache = os.path.join(args.root, "bench", "cache")
        self.runs = args.runs
        self.large_runs = args.large_runs
        self.mkupdate = os.path.join(self.build, "host", "tools", "mkupdate", "mkupdate")
        self.updater_exe = os.path.join(self.build, "win", "updater.exe")
        self.bench_programs = os.path.join(self.build, "win", "bench")
        self.uidriver = os.path.join(self.build, "win", "tests", "driver", "uidriver.exe")
        self.corpus = corpus.Corpus(self.cache)
        self.started = time.monotonic()

    def log(self, text):
        minutes, secs = divmod(int(time.monotonic() - self.started), 60)
        print(f"bench [{minutes:3d}:{secs:02d}] {text}", file=sys.stderr, flush=True)

    @staticmethod
    def is_large(pair):
        return max(pair.sizes()) > LARGE_FILE

    def runs_for(self, pair):
        return self.large_runs if self.is_large(pair) else self.runs

    def measure(self, command, runs, warmup=1, **kwargs):
        return timing.measure(command, runs, warmup=warmup, long_run=LONG_RUN_SECONDS, **kwargs)

    def program(self, name):
        return os.path.join(self.bench_programs, name)

    @staticmethod
    def windows_path(path):
        """The path as Wine's Z: drive shows it."""
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def wine(self, program, *arguments):
        return ["wine", program, *arguments]


def tool_versions():
    return [(name, results.package_version(package)) for name, package in
            (("xdelta3", "xdelta3"), ("bsdiff", "bsdiff"), ("zstd", "zstd"), ("zlib-flate", "qpdf"),
             ("pigz", "pigz"), ("Wine", "wine"), ("mingw-w64 g++", "g++-mingw-w64-i686-posix"),
             ("zlib (mingw-w64)", "libz-mingw-w64-dev"))]


QUESTIONS = ["diff", "apply", "extraction", "checksum", "update", "stub", "build"]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=5, help="counted runs per figure (default 5)")
    parser.add_argument("--large-runs", type=int, default=3,
                        help="counted runs on the large files (default 3)")
    parser.add_argument("--only", default=",".join(QUESTIONS),
                        help="questions to ask, of " + ",".join(QUESTIONS) + "; the other sections of the "
                        "results file are kept as they were")
    parser.add_argument("--small-only", action="store_true",
                        help="leave out the 256 MiB asset pair and the 1 GiB checksum (a quick look)")
    parser.add_argument("--output", help="where to write the results (default bench/RESULTS.md)")
    args = parser.parse_args()
    only = set(args.only.split(","))

    bench = Bench(args)
    bench.corpus.prepare(bench.log, with_asset=not args.small_only)
    report = results.Results(args.runs, args.large_runs)
    made = None
    for name, title, ask in (
            ("diff", "1. Patch size as shipped", lambda: diff_questions.size_table(bench, made)),
            ("diff", "2. Diff time and peak memory", lambda: diff_questions.time_table(bench, made)),
            ("apply", "3. Applying one patch", lambda: apply_question.run(bench, made)),
            ("extraction", "4. Extraction", lambda: extraction_question.run(bench)),
            ("checksum", "5. CRC-32 of a 1 GiB file", lambda: checksum_question.run(bench)),
            ("update", "6. Whole update", lambda: update_question.run(bench)),
            ("stub", "7. Update stub size", lambda: stub_question.run(bench)),
            ("build", "8. Building the update of 5,000 small files", lambda: build_question.run(bench))):
        if name not in only or (name == "checksum" and args.small_only):
            continue
        try:
            if name in ("diff", "apply"):
                if made is None:
                    made = False  # stays so when making them fails
                    made = diff_questions.make_patches(bench, timed="diff" in only)
                if made is False:
                    raise RuntimeError("the patches could not be made")
            report.add(ask())
        except (OSError, RuntimeError, KeyError, subprocess.CalledProcessError) as failure:
            bench.log(f"{title}: not measured: {failure}")
            table = report.add(results.Table(title, "", []))
            table.aim(f"not measured, the run failed: {str(failure).splitlines()[0][:300]}", None)
    output = args.output or os.path.join(args.root, "bench", "RESULTS.md")
    report.write(output, tool_versions(), LONG_RUN_SECONDS)
    bench.log(f"wrote {output}")


if __name__ == "__main__":
    main()

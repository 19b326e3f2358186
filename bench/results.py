"""Collects the benchmark's tables and writes them as bench/RESULTS.md."""

import datetime
import os
import platform
import re
import subprocess


class Table:
    """One question: a table of rows (ours, the peer's, the ratio), the aims with their verdicts,
    and notes on what the figures mean and what dominates where we are slower."""

    def __init__(self, title, question, columns):
        self.title = title
        self.question = question
        self.columns = columns
        self.rows = []
        self.aims = []  # (text, True met / False missed / None not measured)
        self.notes = []
        self.measured = ""  # when and under what load, set by Results.add

    def row(self, *cells):
        self.rows.append([str(c) for c in cells])

    def aim(self, text, met):
        self.aims.append((text, met))

    def note(self, text):
        self.notes.append(text)

    def markdown(self):
        lines = [f"## {self.title}", ""]
        if self.measured:
            lines += [self.measured, ""]
        if self.question:
            lines += [self.question, ""]
        if self.rows:
            lines.append("| " + " | ".join(self.columns) + " |")
            lines.append("|" + "|".join("---" for _ in self.columns) + "|")
            for cells in self.rows:
                lines.append("| " + " | ".join(cells) + " |")
            lines.append("")
        for text, met in self.aims:
            verdict = {True: "**met**", False: "**missed**", None: "**not measured**"}[met]
            lines.append(f"- Aim: {text}: {verdict}")
        for text in self.notes:
            lines.append(f"- {text}")
        lines.append("")
        return "\n".join(lines)


class Results:
    def __init__(self, runs, large_runs):
        self.tables = []
        self.runs = runs
        self.large_runs = large_runs
        self.started = datetime.datetime.now(datetime.timezone.utc)
        self.load_at_start = os.getloadavg()[1]

    def add(self, table):
        now = datetime.datetime.now(datetime.timezone.utc)
        table.measured = (f"Measured {now.strftime('%Y-%m-%d %H:%M UTC')}, load average (1 min) "
                          f"{os.getloadavg()[0]:.1f} at the end.")
        self.tables.append(table)
        return table

    def write(self, path, tool_versions, long_run):
        """Writes the file. The sections of the file at path that this run did not measure (the
        questions not asked, sections written by hand) are kept as they were, in their places."""
        sections = [(table.title, table.markdown()) for table in self.tables]
        kept = []
        if os.path.exists(path):
            with open(path) as f:
                ours = {title for title, _ in sections}
                kept = [(title, text) for title, text in earlier_sections(f.read()) if title not in ours]
        sections = sorted(sections + kept, key=lambda section: section_number(section[0]))
        minutes = (datetime.datetime.now(datetime.timezone.utc) - self.started).total_seconds() / 60
        lines = [
            "# Benchmark results",
            "",
            "Written by `bench/run`; every figure below comes from its last run on this machine.",
            "",
            "| Machine | |",
            "|---|---|",
            f"| Date | {self.started.strftime('%Y-%m-%d %H:%M UTC')} |",
            f"| Cores | {os.cpu_count()} ({cpu_model()}) |",
            f"| Memory | {memory_gib():.0f} GiB |",
            f"| System | {platform.system()} {platform.release()}, {debian_version()} |",
            f"| Runs | median of {self.runs} runs after one warm-up; {self.large_runs} runs on the 256 MiB asset "
            f"file, the 200 MB package and the 1 GiB file (peers without warm-up on the asset file); a "
            f"command whose run takes over {long_run // 60} minutes is run once. The Runs columns give the "
            f"counts (ours / peer's) |",
            f"| Whole benchmark | {minutes:.0f} minutes |",
            f"| Load average (5 min) | {self.load_at_start:.1f} at the start, {os.getloadavg()[1]:.1f} at the end "
            f"(the machine is shared: a load above the core count slows every figure) |",
        ]
        for name, version in tool_versions:
            lines.append(f"| {name} | {version} |")
        lines += [
            "",
            "Ratios are ours / peer's: below 1 is smaller or faster for sizes and times; for "
            "throughput, above 1 is faster. Programs of the updater run under Wine and time the "
            "call of the real function inside their own process (Wine's start-up is left out); "
            "the peers are timed as whole native processes.",
            "",
        ]
        if kept:
            lines += [f"This run measured {', '.join(table.title for table in self.tables)}; each other section "
                      f"is kept from an earlier run (its Measured line, where it has one, says when).", ""]
        for _, text in sections:
            lines.append(text)
        with open(path, "w") as f:
            f.write("\n".join(lines))


def replace_section(path, heading, text):
    """Puts text in place of the section that begins with heading (up to the next one), or at the
    end: for the benchmarks that write a section of their own and leave the others as they are."""
    try:
        with open(path) as f:
            whole = f.read()
    except OSError:
        whole = "# Benchmark results\n"
    pattern = re.compile(re.escape(heading) + r".*?(?=^## |\Z)", re.S | re.M)
    if pattern.search(whole):
        whole = pattern.sub(lambda _: text.rstrip("\n") + "\n\n", whole, count=1)
    else:
        whole = whole.rstrip("\n") + "\n\n" + text.rstrip("\n") + "\n"
    with open(path, "w") as f:
        f.write(whole.rstrip("\n") + "\n")


def earlier_sections(text):
    """[(title, markdown)] of the "## " sections of a results file."""
    sections = []
    for part in text.split("\n## ")[1:]:
        title = part.split("\n", 1)[0].strip()
        sections.append((title, "## " + part.rstrip("\n") + "\n"))
    return sections


def section_number(title):
    """Numbered sections in their order, the others after them."""
    number = title.split(".", 1)[0]
    return int(number) if number.isdigit() else float("inf")


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown processor"


def memory_gib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) / 1024 / 1024
    return 0


def debian_version():
    try:
        with open("/etc/debian_version") as f:
            return "Debian " + f.read().strip()
    except OSError:
        return "unknown distribution"


def package_version(package):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    return out.stdout.strip() or "not installed"


def mib(size):
    return f"{size / 1024 / 1024:.1f} MiB"


def size_bytes(size):
    return f"{size:,}"


def seconds(value):
    return f"{value:.3f} s" if value < 10 else f"{value:.1f} s"


def ratio(ours, peer):
    return f"{ours / peer:.2f}" if peer else "-"

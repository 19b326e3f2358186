"""Question 6: a whole update of the generated tree with the real updater (built by mkupdate
build, run under Wine through the dialog driver), against copying the new tree with cp -r."""

import filecmp
import os
import shutil
import subprocess

import profiling
import results as fmt
import timing

PRODUCT_KEY = "BenchTree"
UPDATE_AIM = 2  # times the empty update and the copy of the changed files together
CONFIG = f"""product_key = "{PRODUCT_KEY}"
patch_level_slot = 0
required_patch_level = 1
new_patch_level = 2
self_removal = false
"""


def build_update(bench, folder, new_tree, name):
    config = os.path.join(folder, "update.toml")
    with open(config, "w") as f:
        f.write(CONFIG)
    output = os.path.join(folder, name)
    subprocess.run([bench.mkupdate, "build", "--quiet", "--old", bench.corpus.tree_old, "--new", new_tree,
                    "--config", config, "--stub", bench.updater_exe, "-o", output], check=True,
                   stdout=subprocess.DEVNULL)
    return output


def set_registry(bench, install):
    base = f"HKCU\\Software\\ORBA\\{PRODUCT_KEY}"
    for key, value, kind, data in ((base + "\\Install", "InstallInfo", "REG_SZ", bench.windows_path(install)),
                                   (base + "\\PL", "0", "REG_DWORD", "1")):
        subprocess.run(["wine", "reg", "add", key, "/v", value, "/t", kind, "/d", data, "/f"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def remove_registry():
    subprocess.run(["wine", "reg", "delete", f"HKCU\\Software\\ORBA\\{PRODUCT_KEY}", "/f"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def same_tree(left, right):
    comparison = filecmp.dircmp(left, right)
    if comparison.left_only or comparison.right_only or comparison.diff_files or comparison.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(left, right, comparison.common_files, shallow=False)
    if mismatch or errors:
        return False
    return all(same_tree(os.path.join(left, d), os.path.join(right, d)) for d in comparison.common_dirs)


def run(bench):
    folder = os.path.join(bench.cache, "update")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    install = os.path.join(folder, "install")
    work = os.path.join(folder, "work")
    product = os.path.join(bench.build, "win", "tests", "fixtures", "tarvo_1_1_0_0.exe")
    bench.log("update: building the update executables")
    update = build_update(bench, folder, bench.corpus.tree_new, "update.exe")
    # The old tree again, as mkupdate wants two separate folders even for no change.
    same = os.path.join(folder, "same")
    shutil.copytree(bench.corpus.tree_old, same, copy_function=os.link)
    empty = build_update(bench, folder, same, "empty.exe")

    def fresh_install(executable):
        def prepare():
            shutil.rmtree(install, ignore_errors=True)
            shutil.rmtree(work, ignore_errors=True)
            shutil.copytree(bench.corpus.tree_old, install)
            shutil.copy(product, os.path.join(install, "Tarvo.EXE"))
            os.makedirs(work)
            shutil.copy(executable, os.path.join(folder, "run.exe"))
            set_registry(bench, install)
        return prepare

    command = bench.wine(bench.uidriver, "--answer", "OK", "--work", bench.windows_path(work), "--timeout", "600000",
                         "--", bench.windows_path(os.path.join(folder, "run.exe")))
    runs = bench.runs
    bench.log("update: ours")
    ours = bench.measure(command, runs, before=fresh_install(update), capture=True)
    os.remove(os.path.join(install, "Tarvo.EXE"))
    if not same_tree(install, bench.corpus.tree_new):
        shown = [line for line in ours[-1].output.splitlines() if line.startswith("message:")]
        raise RuntimeError("the updated tree differs from the new tree; the updater showed: " +
                           (" / ".join(shown) or "no message"))
    bench.log("update: the empty update")
    fixed = bench.measure(command, runs, before=fresh_install(empty), capture=True)
    bench.log("update: profile of ours")
    fresh_install(update)()
    hot = profiling.hottest_in_wine_program(command, os.path.join(folder, "run.exe"))
    remove_registry()

    bench.log("update: a minimal dialog program")
    minimal = bench.measure(bench.wine(bench.uidriver, "--answer", "OK", "--timeout", "600000", "--",
                                       bench.windows_path(bench.program("minimal_dialog.exe"))), runs, capture=True)

    copy_target = os.path.join(folder, "copy")
    bench.log("update: cp -r")
    copied = bench.measure(["cp", "-r", bench.corpus.tree_new, copy_target], runs,
                           before=lambda: shutil.rmtree(copy_target, ignore_errors=True))
    files = bench.corpus.tree_files("new")
    changed_files = [name for name in files if not filecmp.cmp(os.path.join(bench.corpus.tree_old, name),
                                                               os.path.join(bench.corpus.tree_new, name),
                                                               shallow=False)]
    changed = len(changed_files)
    bench.log("update: cp of the changed files")
    copied_changed = bench.measure(["cp", "--parents", *changed_files, copy_target], runs,
                                   before=lambda: (shutil.rmtree(copy_target, ignore_errors=True),
                                                   os.makedirs(copy_target)),
                                   cwd=bench.corpus.tree_new)
    bench.log("update: cp of the changed files, each flushed to the disk")
    flushed_changed = bench.measure(["sh", "-c", 'for f; do cp --parents "$f" "$0" && sync "$0/$f" || exit 1; done',
                                     copy_target, *changed_files], runs,
                                    before=lambda: (shutil.rmtree(copy_target, ignore_errors=True),
                                                    os.makedirs(copy_target)),
                                    cwd=bench.corpus.tree_new)
    package = os.path.getsize(update) - os.path.getsize(bench.updater_exe)
    shutil.rmtree(folder)

    tree_bytes = sum(os.path.getsize(os.path.join(bench.corpus.tree_new, name)) for name in files)
    ours_seconds = timing.median_seconds(ours)
    copy_seconds = timing.median_seconds(copied)
    table = fmt.Table(
        "6. Whole update",
        f"The real updater, built by `mkupdate build` from the old and the new tree ({len(files)} files, "
        f"{fmt.mib(tree_bytes)}, {changed} changed; package {fmt.size_bytes(package)} bytes), run under Wine "
        f"through the dialog driver on a fresh installation each run, until it has ended; against "
        f"`cp -r` of the new tree into a new folder.",
        ["What", "Runs", "Ours (s)", "cp (s)", "Ours / cp"])
    table.row("whole update", runs, fmt.seconds(ours_seconds), fmt.seconds(copy_seconds),
              fmt.ratio(ours_seconds, copy_seconds))
    fixed_seconds = timing.median_seconds(fixed)
    table.row("of which: the same run with an empty update", runs, fmt.seconds(fixed_seconds), "", "")
    minimal_seconds = timing.median_seconds(minimal)
    table.row("a minimal Win32 dialog program (bench/minimal_dialog.cpp) run the same way", runs,
              fmt.seconds(minimal_seconds), "", "")
    changed_seconds = timing.median_seconds(copied_changed)
    table.row(f"`cp` of the {changed} changed files' new forms", runs, "", fmt.seconds(changed_seconds), "")
    flushed_seconds = timing.median_seconds(flushed_changed)
    table.row(f"`cp` of the {changed} changed files' new forms, each flushed to the disk (`sync FILE`)", runs, "",
              fmt.seconds(flushed_seconds), "")
    bound = UPDATE_AIM * (fixed_seconds + changed_seconds)
    aim = (f"at most {UPDATE_AIM:g} x (the empty update + copying the {changed} changed files' new forms), "
           f"{fmt.seconds(bound)} ({ours_seconds / (fixed_seconds + changed_seconds):.2f} x)")
    if ours_seconds <= bound:
        table.aim(aim, True)
    else:
        table.aim(f"{aim}: {fmt.seconds(ours_seconds)}; {fmt.seconds(ours_seconds - fixed_seconds)} of it goes to "
                  f"the {changed} file records, where the copy alone takes {fmt.seconds(changed_seconds)}: the "
                  f"updater flushes each patched file to the disk before it replaces the target, and copying "
                  f"the same files with a flush after each takes {fmt.seconds(flushed_seconds)}; each result is "
                  f"also read back twice and the old form once for their checksums", False)
    table.note(f"Start: the empty update takes {fmt.seconds(fixed_seconds)} against {fmt.seconds(minimal_seconds)} "
               f"for a program that shows one dialog with a progress bar, paints it and ends, started by the "
               f"same dialog driver under the same Wine "
               f"({fixed_seconds / minimal_seconds:.2f} x); the rest of the empty update is the extraction of its "
               f"package, the checks, the registry step and the finishing.")
    reading = ""
    if hot and hot[0][1] == "win32u.so":
        reading = (" win32u.so is Wine's window system, where the dialog is painted: its status texts and "
                   "both progress bars, redrawn at every progress message of every file.")
    table.note(f"Profile of the updater's process (perf, one run, share of its samples): "
               f"{profiling.describe_functions(hot)}.{reading}")
    table.note("Our time is the dialog driver's whole process: two Wine program starts, the dialog, "
               "the extraction of the package, the checks, the patches and the registry step. The empty "
               "update (same trees, no file record) shows what the run costs whatever the files.")
    return table

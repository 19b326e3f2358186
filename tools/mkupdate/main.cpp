// mkupdate's command line: init, build, inspect, verify, diff and apply.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "byte_io.h"
#include "code_page.h"
#include "config.h"
#include "console.h"
#include "contents_json.h"
#include "contents_report.h"
#include "delta.h"
#include "diff_applier.h"
#include "difference_cache.h"
#include "difference_key.h"
#include "executable_identity.h"
#include "file_time.h"
#include "output_set.h"
#include "patch_candidate.h"
#include "starter_files.h"
#include "system_files.h"
#include "temporary_output.h"
#include "update_builder.h"
#include "update_verifier.h"

namespace mkupdate {
namespace {

// The only exit codes: scripts can tell a refused input from a mistyped command.
enum ExitCode { kDone = 0, kFailed = 1, kUsage = 2 };
constexpr const char* kExitCodesHelp =
    "Exit codes: 0 done; 1 an input was refused or the work failed (the message says which and "
    "why; nothing is left half-written); 2 the command line is wrong.";
// Begins with a space because it is appended to a finished message. It names 932, so it fits only
// when --code-page was not given.
constexpr const char* kCodePageHint =
    " (the update does not record its code page: names and texts were read in code page 932, the "
    "default; an update built with another code_page needs --code-page)";

constexpr size_t kImagePrefixBytes = size_t(16) << 20;

std::string FileNameOf(const std::string& path) {
  size_t slash = path.find_last_of(std::string("/") + kPathSeparator);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

size_t FileSizeOf(const std::string& path) {
  FileFacts facts;
  return FactsAt(path, facts) ? static_cast<size_t>(facts.size) : 0;
}

int Fail(const Status& status) {
  std::fprintf(stderr, "mkupdate: %s\n", status.message().c_str());
  return kFailed;
}

// Writes data to path through a temporary file beside it; messages name path.
Status WriteOutput(const std::string& path, const Bytes& data) {
  TemporaryOutput output;
  Status status = output.Create(path);
  if (!status.ok()) return status;
  if (!WriteWholeFile(output.path(), data).ok())
    return Status::Fail("cannot write " + path + ": " + std::strerror(errno));
  return output.Commit();
}

// Returns an empty function for inputs below 16 MiB (16777216 bytes), so callers must test the
// result before they call it.
ProgressFn StderrProgress(const std::string& what, size_t size) {
  if (size < (size_t(16) << 20)) return ProgressFn();
  // last lives in the function object and keeps the output to one line per ten percent: 200 to 299
  // per mille all give tenth 2, printed once as 20%. It starts at -1 so that 0% is printed too.
  return [what, last = -1](int perMille) mutable {
    int tenth = perMille / 100;
    if (tenth == last) return;
    last = tenth;
    std::fprintf(stderr, "mkupdate: %s: %d%%\n", what.c_str(), tenth * 10);
  };
}

int RunDiff(const std::string& oldPath, const std::string& newPath, const std::string& output, std::string targetName,
            int codePage, uint64_t memoryBudget) {
  delta::DifferenceTarget target;
  Status status = CheckOutputPath(output);
  if (status.ok()) status = LastWriteTime(newPath, target.newTime);
  if (!status.ok()) return Fail(status);
  if (targetName.empty()) targetName = FileNameOf(oldPath);
  status = ToCodePage(targetName, codePage, target.name);
  if (!status.ok()) return Fail(Status::Fail("target name " + targetName + ": " + status.message()));
  delta::DifferenceOptions options;
  options.memoryBudget = memoryBudget;
  ProgressFn progress = StderrProgress("encoding " + newPath, FileSizeOf(newPath));
  if (progress) options.progress = [&progress](const delta::DifferenceProgress& p) { progress(p.perMille); };
  status = delta::WriteDifference(oldPath, newPath, target, options, output);
  if (!status.ok()) return Fail(status);
  return kDone;
}

// mkupdate diff --cache: fills the entry a build would look for, as a farm's worker does.
int RunDiffIntoCache(const std::string& cacheFolder, const std::string& oldPath, const std::string& newPath,
                     const std::string& output, std::string targetName, int codePage, uint64_t memoryBudget) {
  delta::DifferenceTarget target;
  Status status = output.empty() ? Status() : CheckOutputPath(output);
  if (status.ok()) status = LastWriteTime(newPath, target.newTime);
  if (!status.ok()) return Fail(status);
  if (targetName.empty()) targetName = FileNameOf(oldPath);
  status = ToCodePage(targetName, codePage, target.name);
  if (!status.ok()) return Fail(Status::Fail("target name " + targetName + ": " + status.message()));
  DifferenceCache cache;
  cache.Open(cacheFolder);
  std::vector<std::string> warnings = cache.TakeWarnings();
  if (!cache.usable()) return Fail(Status::Fail(warnings.empty() ? cacheFolder + " cannot be used" : warnings.front()));
  for (const std::string& warning : warnings) std::fprintf(stderr, "mkupdate: warning: %s\n", warning.c_str());
  DifferenceInputs inputs;
  if (!(status = DifferenceInputsFor(oldPath, newPath, target.name, target.newTime, memoryBudget, inputs)).ok()) {
    return Fail(status);
  }
  const std::string key = DifferenceKey(inputs);
  PatchCandidate candidate;
  EntryExpectation expected{key, FileSizeOf(oldPath), FileSizeOf(newPath), target.name, target.newTime};
  bool found = cache.Find(expected, candidate);
  for (const std::string& warning : cache.TakeWarnings())
    std::fprintf(stderr, "mkupdate: warning: %s\n", warning.c_str());
  if (!found) {
    delta::DifferenceOptions options;
    options.memoryBudget = memoryBudget;
    ProgressFn progress = StderrProgress("encoding " + newPath, FileSizeOf(newPath));
    if (progress) options.progress = [&progress](const delta::DifferenceProgress& p) { progress(p.perMille); };
    status = MakePatchCandidate(oldPath, newPath, target, options, candidate);
    if (status.ok()) status = cache.Store(key, candidate);
    if (!status.ok()) return Fail(status);
  }
  if (!output.empty() && !(status = WriteOutput(output, candidate.diffFile)).ok()) return Fail(status);
  std::printf("%s %s %s\n", key.c_str(), found ? "was in" : "added to", cache.EntryPath(key).c_str());
  return kDone;
}

int RunPlan(const BuildOptions& options, bool asJson) {
  std::vector<PlannedDifference> differences;
  Status status = PlanBuild(options, differences, stderr);
  if (!status.ok()) return Fail(status);
  if (!asJson) {
    for (const PlannedDifference& d : differences) {
      std::printf("%s %s %s\n", d.key.c_str(), d.cached ? "cached " : "missing", d.relativePath.c_str());
    }
    return kDone;
  }
  nlohmann::ordered_json plan;
  plan["cache"] = options.cacheFolder.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(options.cacheFolder);
  plan["differences"] = nlohmann::ordered_json::array();
  for (const PlannedDifference& d : differences) {
    nlohmann::ordered_json entry;
    entry["file"] = d.relativePath;
    entry["key"] = d.key;
    entry["cached"] = d.cached;
    entry["old"] = d.oldPath;
    entry["new"] = d.newPath;
    entry["target_name"] = d.targetName;
    entry["code_page"] = d.codePage;
    entry["old_size"] = d.oldSize;
    entry["new_size"] = d.newSize;
    entry["memory"] = d.memory;
    plan["differences"].push_back(std::move(entry));
  }
  std::printf("%s\n", plan.dump(2).c_str());
  return kDone;
}

int RunPrune(const std::string& cacheFolder, uint64_t maxSize) {
  PruneSummary summary;
  Status status = PruneCache(cacheFolder, maxSize, summary);
  if (!status.ok()) return Fail(status);
  const auto count = [](uint64_t n) { return static_cast<unsigned long long>(n); };
  std::printf("%s: removed %llu entries (%llu bytes)", cacheFolder.c_str(), count(summary.removedEntries),
              count(summary.removedBytes));
  if (summary.removedMemos > 0) {
    std::printf(" and %llu memos of trees' file hashes (%llu bytes)", count(summary.removedMemos),
                count(summary.removedMemoBytes));
  }
  std::printf(", kept %llu entries", count(summary.keptEntries));
  if (summary.keptMemos > 0) std::printf(" and %llu memos", count(summary.keptMemos));
  std::printf(" (%llu bytes)", count(summary.keptBytes));
  if (summary.removedTemporaries > 0) {
    std::printf(", and removed %llu temporary files of stopped builds", count(summary.removedTemporaries));
  }
  std::printf("\n");
  return kDone;
}

int RunApply(const std::string& oldPath, const std::string& diffPath, const std::string& output) {
  Bytes oldData, diffFile, newData;
  Status status = CheckOutputPath(output);
  if (status.ok()) status = ReadWholeFile(oldPath, oldData);
  if (status.ok()) status = ReadWholeFile(diffPath, diffFile);
  if (status.ok()) status = delta::ApplyDifferenceFile(diffFile, oldData, newData);
  if (status.ok()) status = WriteOutput(output, newData);
  if (!status.ok()) return Fail(status);
  return kDone;
}

// The note goes to stderr, so stdout holds nothing but the report. It is printed even when the
// inspection fails, ahead of the error. With asJson, nonAscii is not passed on and stays false, so
// no note appears.
int RunInspect(const std::string& path, int codePage, bool codePageGiven, bool asJson) {
  bool nonAscii = false;
  Status status = asJson ? InspectJson(path, codePage, stdout) : Inspect(path, codePage, stdout, &nonAscii);
  if (nonAscii && !codePageGiven) {
    std::fprintf(stderr, "mkupdate: note: names or texts beyond ASCII were shown as code page %d reads them%s\n",
                 codePage, kCodePageHint);
  }
  return status.ok() ? kDone : Fail(status);
}

int RunVerify(const std::string& path, const std::string& oldTree, const std::string& newTree, int codePage,
              bool codePageGiven, uint64_t memoryBudget) {
  std::string signature;
  VerifyOptions options;
  options.memoryBudget = memoryBudget;
  if (!codePageGiven) options.codePageHint = kCodePageHint;
  options.warn = [](const std::string& warning) { std::fprintf(stderr, "mkupdate: warning: %s\n", warning.c_str()); };
  Status status = VerifyUpdate(path, oldTree, newTree, codePage, &signature, options);
  if (!status.ok()) return Fail(status);
  std::printf("%s: %s\n", path.c_str(), signature.c_str());
  // The program in front of the package is at most a few MiB: the rest is not read again.
  Bytes image;
  ExecutableIdentity identity;
  if (ReadFilePrefix(path, kImagePrefixBytes, image).ok() && ReadExecutableIdentity(image, identity).ok() &&
      !identity.updaterVersion.empty()) {
    std::printf("%s: updater %s\n", path.c_str(), identity.updaterVersion.c_str());
  }
  std::printf("%s turns %s into %s\n", path.c_str(), oldTree.c_str(), newTree.c_str());
  return kDone;
}

}  // namespace
}  // namespace mkupdate

namespace mkupdate {
namespace {

int Run(int argc, char** argv) {
  CLI::App app{
      "mkupdate builds update executables: a copy of the updater with an update package\n"
      "appended that brings an installed product from its old tree to its new tree.\n\n"
      "  mkupdate init setup/     (a commented update.toml and the .reg file the product's installer must create)\n"
      "  mkupdate build --old v1/ --new v2/ --config update.toml --stub updater.exe -o update.exe\n"
      "  mkupdate inspect update.exe\n"
      "  mkupdate verify update.exe --old v1/ --new v2/\n"
      "  mkupdate diff old.bin new.bin -o file.diff    (and: mkupdate apply old.bin file.diff -o new.bin)\n"
      "  mkupdate plan --old v1/ --new v2/ --config update.toml --cache DIR --json\n"
      "  mkupdate cache prune --cache DIR --max-size 20G\n\n"
      "Run 'mkupdate COMMAND --help' for the options of one command."};
  app.require_subcommand(1);
  // The same command line on every system: on Windows too, "/tree" is a path, not an option.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "mkupdate " MKUPDATE_VERSION);
  app.footer(kExitCodesHelp);

  std::string oldPath, newPath, output, targetName, diffPath;
  int codePage = kDefaultCodePage;
  BuildOptions build;
  uint64_t memoryBudget = 0;
  const std::string memoryHelp =
      "Most memory differencing may take, in bytes or with K, M or G (default: half of this machine's memory, "
      "at most 4G; now " +
      std::to_string(delta::DefaultMemoryBudget()) + ")";
  CLI::App* buildCommand = app.add_subcommand("build", "Build an update executable from an old and a new product tree");
  buildCommand->footer(std::string("Configuration keys (TOML): ") + ConfigKeysHelp() +
                       ".\nNew files become write records, removed files delete records, changed files "
                       "patch records when their compressed difference is smaller than the compressed "
                       "file, else write records. Names and texts are converted from UTF-8 to the "
                       "code page (default 932). The input trees are only read. With several --old "
                       "trees, one update is written for each: -o update.exe --old v1.0 --old v1.1 "
                       "writes update-v1.0.exe and update-v1.1.exe, each with the required_patch_level "
                       "of its [old.\"NAME\"] table (NAME: the tree's folder name).\n" +
                       kExitCodesHelp);
  const std::string cacheHelp =
      "Folder of differences kept between builds (made when missing; many builds may share it, over a network "
      "drive too); the update is the same with and without it";
  // The options that decide what is differenced, shared by build and plan.
  auto addTreeOptions = [&](CLI::App* command) {
    command
        ->add_option("--old", build.oldTrees,
                     "Folder with the product as installed now; give several for one update each")
        ->required();
    command->add_option("--new", build.newTree, "Folder with the product as it shall be")->required();
    command->add_option("--config", build.configPath, "TOML file: product key, patch levels, texts, registry values")
        ->required();
    command
        ->add_option(
            "-j,--jobs", build.jobs,
            "Files compared and differenced at once (default: one per core); the output is the same for any number")
        ->check(CLI::Range(1u, 1024u));
    command->add_option("--memory", build.memoryBudget, memoryHelp + "; shared by the differences made at once")
        ->transform(CLI::AsSizeValue(false));
  };
  addTreeOptions(buildCommand);
  buildCommand->add_option("--stub", build.stubPath, "The updater executable (updater.exe) to copy")->required();
  buildCommand->add_option("-o,--output", build.output, "Update executable to write")->required();
  buildCommand
      ->add_option("--entry-size", build.entrySize,
                   "Share of the script per package entry, in bytes (default: a script of up to 128 MiB in at most "
                   "16 entries of at least 128 KiB, a larger one in entries of 8 MiB)")
      ->check(CLI::Range(size_t(1), size_t(0xFFFFFFFFu)));
  CLI::Option* buildCache = buildCommand->add_option("--cache", build.cacheFolder, cacheHelp);
  buildCommand
      ->add_flag("--offline", build.offline,
                 "Difference nothing: take every difference from --cache, and fail naming those it lacks")
      ->needs(buildCache);
  buildCommand->add_flag("-q,--quiet", build.quiet, "No progress on stderr (warnings are still shown)");
  buildCommand->add_flag("-v,--verbose", build.verbose, "Each file's record and why, once the differences are made");

  CLI::App* plan = app.add_subcommand(
      "plan", "List the differences a build of these trees needs, with their cache keys (for a build farm)");
  plan->footer(std::string("Each difference is made by 'mkupdate diff --cache DIR OLD NEW' (with --target-name and "
                           "--code-page when they differ from OLD's name and 932); 'mkupdate build --cache DIR "
                           "--offline' then only assembles.\n") +
               kExitCodesHelp);
  addTreeOptions(plan);
  plan->add_option("--cache", build.cacheFolder, "Cache to look in: each difference says whether it is there");
  bool planJson = false;
  plan->add_flag("--json", planJson, "One JSON object on stdout, for schedulers");

  std::string inspectPath;
  CLI::App* inspect =
      app.add_subcommand("inspect", "Show what an update executable, an update script or a difference file holds");
  inspect->add_option("FILE", inspectPath, "The file to show")->required();
  CLI::Option* inspectCodePage = inspect->add_option(
      "--code-page", codePage, "Code page of its texts and names (default 932; the update does not record it)");
  bool asJson = false;
  inspect->add_flag("--json", asJson, "One JSON object on stdout, for scripts");

  CLI::App* diff = app.add_subcommand("diff", "Write a difference file that turns OLD into NEW");
  diff->add_option("OLD", oldPath, "The file in its old form")->required();
  diff->add_option("NEW", newPath, "The file in its new form")->required();
  std::string diffCache;
  CLI::Option* diffOutput = diff->add_option("-o,--output", output, "Difference file to write");
  CLI::Option* diffCacheOption =
      diff->add_option("--cache", diffCache, "Cache to fill with the difference, under the key a build looks for");
  diff->callback([&]() {
    if (diffOutput->count() == 0 && diffCacheOption->count() == 0) {
      throw CLI::RequiredError("-o,--output or --cache");
    }
  });
  diff->add_option("--target-name", targetName, "File name the difference applies to (default: OLD's name)");
  diff->add_option("--code-page", codePage, "Code page of the target name (default 932)");
  diff->add_option("--memory", memoryBudget, memoryHelp)->transform(CLI::AsSizeValue(false));

  CLI::App* apply = app.add_subcommand("apply", "Rebuild NEW from OLD and a difference file, checking sizes and CRCs");
  apply->add_option("OLD", oldPath, "The file in its old form")->required();
  apply->add_option("DIFF", diffPath, "The difference file")->required();
  apply->add_option("-o,--output", output, "Where to write the new form")->required();

  StarterOptions starter;
  CLI::App* init = app.add_subcommand(
      "init", "Write a commented update.toml and the .reg file of what the product's installer must create");
  init->add_option("DIR", starter.folder, "Folder to write update.toml and product.reg into (made when missing)")
      ->required();
  init->add_option("--product-key", starter.productKey,
                   "Name of the product's key below HKEY_CURRENT_USER\\Software\\ORBA (default Tarvo)");
  init->add_option("--install-folder", starter.installFolder,
                   "The install folder the .reg file gives (default C:\\Games\\ and the key's last level)");
  init->add_option("--patch-level-slot", starter.patchLevelSlot, "Slot of the patch level under PL (default 0)");
  init->add_option("--patch-level", starter.patchLevel, "Patch level of the version installed (default 0)")
      ->check(CLI::Range(0u, 0xFFFFFFFEu));
  CLI::App* cacheCommand = app.add_subcommand("cache", "Look after a folder of differences (--cache)");
  cacheCommand->require_subcommand(1);
  CLI::App* prune =
      cacheCommand->add_subcommand("prune", "Remove the entries used longest ago until the rest fit in --max-size");
  prune->footer(kExitCodesHelp);
  std::string pruneFolder;
  uint64_t maxSize = 0;
  prune->add_option("--cache", pruneFolder, "The cache folder")->required();
  prune->add_option("--max-size", maxSize, "Most bytes the entries may take, with K, M or G")
      ->required()
      ->transform(CLI::AsSizeValue(false));

  std::string verifyPath;
  CLI::App* verify =
      app.add_subcommand("verify", "Check that an update executable turns the old tree into exactly the new tree");
  verify->add_option("FILE", verifyPath, "The update executable")->required();
  verify->add_option("--old", oldPath, "Folder with the product as installed now")->required();
  verify->add_option("--new", newPath, "Folder with the product as it shall be")->required();
  CLI::Option* verifyCodePage = verify->add_option(
      "--code-page", codePage, "Code page of its names (default 932; the update does not record it)");
  verify
      ->add_option("--memory", memoryBudget,
                   "Most memory the check may take, in bytes or with K, M or G (default: as for build)")
      ->transform(CLI::AsSizeValue(false));

  try {
    app.parse(argc, argv);
  } catch (const CLI::RequiredError& error) {
    // A mistyped option ("--olds") leaves its own one missing: the word not understood is the
    // mistake to name, not the option it was meant to be.
    std::vector<std::string> extras = app.remaining(true);
    std::reverse(extras.begin(), extras.end());  // the error lists them from the last
    if (!extras.empty()) return app.exit(CLI::ExtrasError(extras)) == 0 ? kDone : kUsage;
    return app.exit(error) == 0 ? kDone : kUsage;
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? kDone : kUsage;
  }
  if (*buildCommand) {
    RemoveTemporaryOutputsOnSignals();
    Status status = BuildUpdate(build, stderr);
    return status.ok() ? kDone : Fail(status);
  }
  if (*init) {
    Status status = WriteStarterFiles(starter, stdout);
    return status.ok() ? kDone : Fail(status);
  }
  if (*plan) return RunPlan(build, planJson);
  if (*prune) return RunPrune(pruneFolder, maxSize);
  if (*inspect) return RunInspect(inspectPath, codePage, inspectCodePage->count() > 0, asJson);
  if (*verify) {
    RemoveTemporaryOutputsOnSignals();
    return RunVerify(verifyPath, oldPath, newPath, codePage, verifyCodePage->count() > 0, memoryBudget);
  }
  RemoveTemporaryOutputsOnSignals();
  if (*diff && !diffCache.empty()) {
    return RunDiffIntoCache(diffCache, oldPath, newPath, output, targetName, codePage, memoryBudget);
  }
  if (*diff) return RunDiff(oldPath, newPath, output, targetName, codePage, memoryBudget);
  if (*apply) return RunApply(oldPath, diffPath, output);
  return kUsage;
}

}  // namespace
}  // namespace mkupdate

int main(int argc, char** argv) {
  try {
    mkupdate::PrepareConsole();
    std::vector<std::string> arguments = mkupdate::Utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    return mkupdate::Run(static_cast<int>(pointers.size()), pointers.data());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "mkupdate: out of memory\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "mkupdate: %s\n", error.what());
  }
  return mkupdate::kFailed;
}

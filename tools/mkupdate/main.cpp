// mkupdate's command line: build, inspect, verify, diff and apply.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

#include "byte_io.h"
#include "code_page.h"
#include "config.h"
#include "contents_report.h"
#include "delta.h"
#include "diff_applier.h"
#include "file_time.h"
#include "update_builder.h"
#include "update_verifier.h"

namespace mkupdate {
namespace {

std::string FileNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

size_t FileSizeOf(const std::string& path) {
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<size_t>(size);
}

int Fail(const Status& status) {
  std::fprintf(stderr, "mkupdate: %s\n", status.message().c_str());
  return 1;
}

ProgressFn StderrProgress(const std::string& what, size_t size) {
  if (size < (size_t(16) << 20)) return ProgressFn();
  return [what, last = -1](int perMille) mutable {
    int tenth = perMille / 100;
    if (tenth == last) return;
    last = tenth;
    std::fprintf(stderr, "mkupdate: %s: %d%%\n", what.c_str(), tenth * 10);
  };
}

int RunDiff(const std::string& oldPath, const std::string& newPath, const std::string& output,
            std::string targetName, int codePage) {
  DifferenceTarget target;
  Status status = LastWriteTime(newPath, target.newTime);
  if (!status.ok()) return Fail(status);
  if (targetName.empty()) targetName = FileNameOf(oldPath);
  status = ToCodePage(targetName, codePage, target.name);
  if (!status.ok()) return Fail(Status::Fail("target name " + targetName + ": " + status.message()));
  DifferenceOptions options;
  ProgressFn progress = StderrProgress("encoding " + newPath, FileSizeOf(newPath));
  if (progress) options.progress = [&progress](const DifferenceProgress& p) { progress(p.perMille); };
  status = WriteDifference(oldPath, newPath, target, options, output);
  if (!status.ok()) return Fail(status);
  return 0;
}

int RunApply(const std::string& oldPath, const std::string& diffPath, const std::string& output) {
  Bytes oldData, diffFile, newData;
  Status status = ReadWholeFile(oldPath, oldData);
  if (status.ok()) status = ReadWholeFile(diffPath, diffFile);
  if (status.ok()) status = ApplyDifferenceFile(diffFile, oldData, newData);
  if (status.ok()) status = WriteWholeFile(output, newData);
  if (!status.ok()) return Fail(status);
  return 0;
}

}  // namespace
}  // namespace mkupdate

int main(int argc, char** argv) {
  using namespace mkupdate;
  CLI::App app{
      "mkupdate builds update executables: a copy of the updater with an update package\n"
      "appended that brings an installed product from its old tree to its new tree.\n\n"
      "  mkupdate build --old v1/ --new v2/ --config update.toml --stub updater.exe -o update.exe\n"
      "  mkupdate inspect update.exe\n"
      "  mkupdate verify update.exe --old v1/ --new v2/\n"
      "  mkupdate diff old.bin new.bin -o file.diff    (and: mkupdate apply old.bin file.diff -o new.bin)\n\n"
      "Run 'mkupdate COMMAND --help' for the options of one command."};
  app.require_subcommand(1);

  std::string oldPath, newPath, output, targetName, diffPath;
  int codePage = kDefaultCodePage;
  BuildOptions build;
  CLI::App* buildCommand = app.add_subcommand(
      "build", "Build an update executable from an old and a new product tree");
  buildCommand->footer(std::string("Configuration keys (TOML): ") + ConfigKeysHelp() +
                       ".\nNew files become write records, removed files delete records, changed files "
                       "patch records when their compressed difference is smaller than the compressed "
                       "file, else write records. Names and texts are converted from UTF-8 to the "
                       "code page (default 932). The input trees are only read.");
  buildCommand->add_option("--old", build.oldTree, "Folder with the product as installed now")->required();
  buildCommand->add_option("--new", build.newTree, "Folder with the product as it shall be")->required();
  buildCommand->add_option("--config", build.configPath, "TOML file: product key, patch levels, texts, registry values")
      ->required();
  buildCommand->add_option("--stub", build.stubPath, "The updater executable (updater.exe) to copy")->required();
  buildCommand->add_option("-o,--output", build.output, "Update executable to write")->required();
  buildCommand->add_option("--entry-size", build.entrySize, "Largest share of the script per package entry, in bytes (default 8 MiB)")
      ->check(CLI::Range(size_t(1), size_t(0xFFFFFFFFu)));
  buildCommand->add_flag("-q,--quiet", build.quiet, "No progress on stderr");

  std::string inspectPath;
  CLI::App* inspect = app.add_subcommand(
      "inspect", "Show what an update executable, an update script or a difference file holds");
  inspect->add_option("FILE", inspectPath, "The file to show")->required()->check(CLI::ExistingFile);
  inspect->add_option("--code-page", codePage, "Code page of its texts and names (default 932)");

  CLI::App* diff = app.add_subcommand("diff", "Write a difference file that turns OLD into NEW");
  diff->add_option("OLD", oldPath, "The file in its old form")->required()->check(CLI::ExistingFile);
  diff->add_option("NEW", newPath, "The file in its new form")->required()->check(CLI::ExistingFile);
  diff->add_option("-o,--output", output, "Difference file to write")->required();
  diff->add_option("--target-name", targetName, "File name the difference applies to (default: OLD's name)");
  diff->add_option("--code-page", codePage, "Code page of the target name (default 932)");

  CLI::App* apply = app.add_subcommand("apply", "Rebuild NEW from OLD and a difference file, checking sizes and CRCs");
  apply->add_option("OLD", oldPath, "The file in its old form")->required()->check(CLI::ExistingFile);
  apply->add_option("DIFF", diffPath, "The difference file")->required()->check(CLI::ExistingFile);
  apply->add_option("-o,--output", output, "Where to write the new form")->required();

  std::string verifyPath;
  CLI::App* verify = app.add_subcommand(
      "verify", "Check that an update executable turns the old tree into exactly the new tree");
  verify->add_option("FILE", verifyPath, "The update executable")->required()->check(CLI::ExistingFile);
  verify->add_option("--old", oldPath, "Folder with the product as installed now")->required();
  verify->add_option("--new", newPath, "Folder with the product as it shall be")->required();
  verify->add_option("--code-page", codePage, "Code page of its names (default 932)");

  CLI11_PARSE(app, argc, argv);
  if (*buildCommand) {
    Status status = BuildUpdate(build, stderr);
    return status.ok() ? 0 : Fail(status);
  }
  if (*inspect) {
    Status status = Inspect(inspectPath, codePage, stdout);
    return status.ok() ? 0 : Fail(status);
  }
  if (*verify) {
    Status status = VerifyUpdate(verifyPath, oldPath, newPath, codePage);
    if (!status.ok()) return Fail(status);
    std::printf("%s turns %s into %s\n", verifyPath.c_str(), oldPath.c_str(), newPath.c_str());
    return 0;
  }
  if (*diff) return RunDiff(oldPath, newPath, output, targetName, codePage);
  if (*apply) return RunApply(oldPath, diffPath, output);
  return 1;
}

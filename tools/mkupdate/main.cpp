// mkupdate's command line: diff, apply, build and inspect.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "byte_io.h"
#include "code_page.h"
#include "diff_applier.h"
#include "file_time.h"
#include "gdiff_encoder.h"

namespace mkupdate {
namespace {

std::string FileNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Fail(const Status& status) {
  std::fprintf(stderr, "mkupdate: %s\n", status.message().c_str());
  return 1;
}

ProgressFn StderrProgress(const std::string& what, size_t size) {
  if (size < (size_t(16) << 20)) return ProgressFn();
  return [what, last = -1](int perMille) mutable {
    int percent = perMille / 10;
    if (percent / 10 == last / 10 && percent != 100) return;
    last = percent;
    std::fprintf(stderr, "mkupdate: %s: %d%%\n", what.c_str(), percent);
  };
}

int RunDiff(const std::string& oldPath, const std::string& newPath, const std::string& output,
            std::string targetName, int codePage) {
  Bytes oldData, newData;
  Status status = ReadWholeFile(oldPath, oldData);
  if (status.ok()) status = ReadWholeFile(newPath, newData);
  uint64_t newTime = 0;
  if (status.ok()) status = LastWriteTime(newPath, newTime);
  if (!status.ok()) return Fail(status);
  if (targetName.empty()) targetName = FileNameOf(oldPath);
  std::string encodedName;
  status = ToCodePage(targetName, codePage, encodedName);
  if (!status.ok()) return Fail(Status::Fail("target name " + targetName + ": " + status.message()));
  Bytes diffFile;
  status = MakeDifferenceFile(oldData, newData, newTime, encodedName,
                              StderrProgress("encoding " + newPath, newData.size()), diffFile);
  if (status.ok()) status = WriteWholeFile(output, diffFile);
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
  CLI::App app{"mkupdate: builds update executables for the updater, and difference files"};
  app.require_subcommand(1);

  std::string oldPath, newPath, output, targetName, diffPath;
  int codePage = kDefaultCodePage;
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

  CLI11_PARSE(app, argc, argv);
  if (*diff) return RunDiff(oldPath, newPath, output, targetName, codePage);
  if (*apply) return RunApply(oldPath, diffPath, output);
  return 1;
}

// The extraction job fed with damaged update executables: a stub, the package and its offset
// trailer, read from a copy beside the case as the updater reads its own file; and, as a stage
// of its own, signed ones, whose security entry and certificate table are damaged as well.
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "common/error_codes.h"
#include "common/work_folder_names.h"
#include "common/worker_protocol.h"
#include "package/archive_format.h"
#include "package/certificate_table.h"
#include "package/container_format.h"
#include "package/extraction_worker.h"
#include "tests/campaign/folder_state.h"
#include "tests/campaign/job_run.h"
#include "tests/campaign/layouts.h"
#include "tests/campaign/message_window.h"
#include "tests/campaign/stage.h"
#include "tests/campaign/stages.h"
#include "tests/support/certificate_table_builder.h"
#include "tests/support/package_builder.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr char kSourceName[] = "update.exe";
constexpr int kNoFinalMessage = -1;
// The package follows the stub directly, so 512 is also the offset stored in the trailer.
constexpr size_t kStubSize = 512;
// Shift-JIS for a character whose second byte is a backslash.
constexpr char kDoubleByteFolder[] = "\x95\x5C";

Bytes Executable(const Package& package) {
  // The layout is the 512-byte stub, the package and 4 bytes of offset at the very end. Beyond
  // "MZ" the stub holds zeros and so has no PE header; SignedExecutable needs a real one for its
  // security entry.
  Bytes bytes(kStubSize, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  const Bytes serialized = package.Serialize();
  // Taken before the package is appended, while the size is still the package's starting position.
  // Stored as it lies in memory, 512 becomes the bytes 00 02 00 00.
  const auto offset = static_cast<uint32_t>(bytes.size());
  bytes.insert(bytes.end(), serialized.begin(), serialized.end());
  const auto* trailer = reinterpret_cast<const unsigned char*>(&offset);
  bytes.insert(bytes.end(), trailer, trailer + sizeof offset);
  return bytes;
}

// A signed executable as a signing tool leaves it: a PE stub, the package, its offset, padding
// zeros and the certificate table, which the security entry points at.
Bytes SignedExecutable(const Package& package, uint32_t padding, size_t certificateSize) {
  Bytes bytes = MinimalPe(kStubSize);
  const Bytes serialized = package.Serialize();
  const auto offset = static_cast<uint32_t>(bytes.size());
  bytes.insert(bytes.end(), serialized.begin(), serialized.end());
  const auto* trailer = reinterpret_cast<const unsigned char*>(&offset);
  bytes.insert(bytes.end(), trailer, trailer + sizeof offset);
  // Comes last because the table lies behind the trailer. The offset is then no longer in the
  // file's last 4 bytes and has to be found through the security entry.
  AppendCertificateTable(bytes, padding, certificateSize);
  return bytes;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::vector<Sample> SignedSamples() {
  std::vector<Sample> samples;
  {
    Package package;
    package.entries.push_back(CompressedEntry("part1.dat", RandomBytes(3000, 41)));
    package.entries.push_back(StoredEntry("parts\\part2.dat", RandomBytes(200, 42)));
    samples.push_back(DescribeSignedPackage("signed-unpadded", SignedExecutable(package, 0, 700)));
    // The same package as above with other padding, so the two samples differ just in what follows
    // the trailer.
    samples.push_back(DescribeSignedPackage("signed-padded-3", SignedExecutable(package, 3, 300)));
  }
  {
    Package package;
    package.entries.push_back(StoredEntry("orbapatch.000", Text("a stored script part")));
    samples.push_back(DescribeSignedPackage("signed-padded-7", SignedExecutable(package, 7, 64)));
  }
  samples.push_back(DescribeSignedPackage("signed-no-entries", SignedExecutable(Package{}, 0, 16)));
  return samples;
}

std::vector<std::pair<std::string, Bytes>> MakeExecutables() {
  std::vector<std::pair<std::string, Bytes>> executables;
  {
    Package package;
    package.entries.push_back(StoredEntry("orbapatch.000", Text("a stored script part")));
    executables.emplace_back("one-stored", Executable(package));
  }
  {
    Package package;
    package.entries.push_back(CompressedEntry("part1.dat", RandomBytes(3000, 31)));
    package.entries.push_back(StoredEntry("parts\\part2.dat", RandomBytes(200, 32)));
    package.entries.push_back(CompressedEntry("parts\\deeper\\part3.dat", Bytes(20000, 0x20), 9));
    // Joined, the entries give a script of 3000 + 200 + 20000 = 23200 bytes. The last one needs
    // more than two output steps of 8196.
    executables.emplace_back("three-mixed", Executable(package));
  }
  {
    Package package;
    package.entries.push_back(CompressedEntry(std::string(kDoubleByteFolder) + "\\part.dat", Text("double-byte")));
    package.entries.push_back(CompressedEntry("empty.dat", {}));
    // The empty entry adds nothing to the script, yet it must not make the extraction fail.
    executables.emplace_back("double-byte-and-empty", Executable(package));
  }
  executables.emplace_back("no-entries", Executable(Package{}));
  return executables;
}

// Inflates as a block container is decoded: in steps of at most 8196 bytes of input and of
// output, until the output is full or the stream ends; a stream that ends early is refused.
bool InflateAsContainer(const unsigned char* input, size_t inputSize, Bytes& output) {
  constexpr size_t kStep = 8196;
  z_stream stream = {};
  if (inflateInit(&stream) != Z_OK) return false;
  // zlib declares next_in without const but does not write through it. Both pointers are set once,
  // as inflate moves them forward itself.
  stream.next_in = const_cast<Bytef*>(input);
  stream.next_out = output.data();
  int result = Z_OK;
  while (result == Z_OK && stream.total_out < output.size()) {
    // When the input is used up, this becomes 0 and inflate returns Z_BUF_ERROR once it can make
    // no progress. That ends the loop for a stream that was cut short.
    stream.avail_in = static_cast<uInt>(std::min<size_t>(kStep, inputSize - stream.total_in));
    // Given enough input, 20000 bytes of output take steps of 8196, 8196 and 3608.
    stream.avail_out = static_cast<uInt>(std::min<size_t>(kStep, output.size() - stream.total_out));
    result = inflate(&stream, Z_NO_FLUSH);
  }
  const bool full = stream.total_out == output.size();
  inflateEnd(&stream);
  // Z_OK with a full output is accepted: the loop stops as soon as the output is full, perhaps
  // before the end of the stream. For an empty output the loop does not run at all and the result
  // is still Z_OK.
  return full && (result == Z_OK || result == Z_STREAM_END);
}

// What a correct extraction must write for an executable, found independently of the job: the
// entries' data joined, or nothing when the package is not one that can be extracted.
std::optional<Bytes> ExpectedScript(const Bytes& executable) {
  const auto read = [&](size_t offset, void* out, size_t size) {
    // The offset is checked first so that the subtraction cannot wrap around. On failure the
    // output is left as it was.
    if (offset > executable.size() || executable.size() - offset < size) return false;
    std::memcpy(out, executable.data() + offset, size);
    return true;
  };
  if (executable.size() < archive::kTrailerSize) return std::nullopt;
  // Where the offset lies is the updater's rule, taken from its header; the rest is found here.
  const auto readAt = [&read](uint64_t offset, void* out, uint32_t size) {
    // In a 32-bit build a 64-bit offset may not fit into size_t. It is refused before the cast
    // could shorten it.
    return offset <= SIZE_MAX && read(static_cast<size_t>(offset), out, size);
  };
  uint32_t at = 0;
  // If nothing can be read there, the offset stays 0 and the check of the directory below decides.
  read(static_cast<size_t>(signing::TrailerPosition(readAt, executable.size())), &at, sizeof at);
  archive::DirectoryHeader directory;
  if (!read(at, &directory, sizeof directory) || directory.signature != archive::kDirectorySignature ||
      directory.headerSize != sizeof directory) {
    return std::nullopt;
  }
  size_t position = at + sizeof directory;
  Bytes script;
  // A damaged count that is too high ends at the first entry that does not fit into the file, and
  // the whole package then counts as not extractable.
  for (unsigned i = 0; i < directory.entryCount; ++i) {
    archive::EntryHeader entry;
    if (!read(position, &entry, sizeof entry)) return std::nullopt;
    // The length of the name and the stored flag share one field, so the mask has to come first.
    // The name itself is skipped, since the expected script depends on the data alone.
    const size_t nameLength = entry.nameLengthAndFlags & archive::kNameLengthMask;
    position += sizeof entry + nameLength;
    if (position > executable.size() || executable.size() - position < entry.dataSize) return std::nullopt;
    const unsigned char* data = executable.data() + position;
    position += entry.dataSize;
    if (entry.nameLengthAndFlags & archive::kStoredFlag) {
      script.insert(script.end(), data, data + entry.dataSize);
      continue;
    }
    container::Header header;
    if (entry.dataSize < sizeof header) return std::nullopt;
    std::memcpy(&header, data, sizeof header);
    // The compressed data must fill the rest of the entry exactly. The size test above keeps the
    // subtraction from wrapping around.
    if (header.magic != container::kMagic || header.compressedSize != entry.dataSize - sizeof header) {
      return std::nullopt;
    }
    Bytes decoded(header.uncompressedSize);
    if (!InflateAsContainer(data + sizeof header, header.compressedSize, decoded)) return std::nullopt;
    script.insert(script.end(), decoded.begin(), decoded.end());
  }
  return script;
}

std::vector<Sample> UnsignedSamples() {
  std::vector<Sample> samples;
  for (const auto& [name, bytes] : MakeExecutables()) samples.push_back(DescribePackage(name, bytes));
  return samples;
}

// Relies on the extraction codes being numbered without a break between these two names. A new
// code has to lie within them to be accepted.
bool IsExtractionCode(int code) { return code >= code::kExtractOpenSelf && code <= code::kExtractDecode; }

class ExtractionStage : public CampaignStage {
 public:
  explicit ExtractionStage(std::vector<Sample> (*makeSamples)()) : m_makeSamples(makeSamples) {}

  bool Prepare(const CaseContext& context) override {
    m_case = context;
    // The executable lies outside the work folder because Check lists that folder after a success
    // and would report the file as a leftover.
    m_source = context.outside + kSourceName;
    m_window.SetCallback(&ExtractionStage::OnMessage, this);
    return m_window.Create();
  }

  std::vector<Sample> MakeSamples() override { return m_makeSamples(); }

  void Arrange(const Variant& variant) override {
    EmptyFolder(m_case.work);
    WriteFileBytes(m_source, variant.bytes);
    m_run = CRunContext{};
    m_run.m_workFolder = m_case.work;
    m_window.Pump();
    m_window.Clear();
  }

  int Feed(const Variant&) override {
    CExtractionWorker worker{m_run};
    worker.m_sourcePath = m_source;
    m_worker = &worker;
    worker.SetTarget(m_window.Handle(), kMsgExtraction);
    const bool ran = RunJobToEnd(worker, m_window, 2, 3);
    m_worker = nullptr;
    if (!ran || m_window.Count() == 0) return kNoFinalMessage;
    const PostedMessage& last = m_window.At(m_window.Count() - 1);
    if (last.wParam == 2 && last.lParam == 0) return code::kOk;
    if (last.wParam == 3) return static_cast<int>(last.lParam);
    return kNoFinalMessage;
  }

  void Check(const Variant& variant, int code, Verdict& verdict) override {
    const std::string codeText = "code " + std::to_string(code);
    if (code == kNoFinalMessage) {
      verdict.Fail(verdict.wrongOutcome, "the job ended without (2, 0) or (3, code)");
    } else if (code != code::kOk && !IsExtractionCode(code)) {
      verdict.Fail(verdict.wrongCode, codeText + " is not one of the extraction's");
    }
    CheckMessages(verdict);
    if (code != code::kOk) return;
    // What a run left after success: the script and the folders of the entries, nothing else.
    for (const std::string& entry : ListTree(m_case.work)) {
      if (entry != kScriptFileName && entry.back() != '\\') {
        verdict.Fail(verdict.temporaryLeft, "an entry file remains: " + entry);
      }
    }
    const std::optional<Bytes> expected = ExpectedScript(variant.bytes);
    if (!expected) {
      verdict.Fail(verdict.wrongOutcome, "success for a package that cannot be extracted");
    } else if (ReadFileBytes(m_case.work + kScriptFileName) != *expected) {
      verdict.Fail(verdict.wrongOutcome, "success, but the script does not hold the entries' data");
    }
  }

 private:
  static void OnMessage(void* context, WPARAM wParam, LPARAM) {
    auto* self = static_cast<ExtractionStage*>(context);
    // The opening message is the one the job needs an answer to; progress and final messages get
    // none.
    if (self->m_worker != nullptr && wParam == 0) self->m_worker->GoAhead();
  }

  // (0, 0) first, rising percentages, one final message at the end.
  void CheckMessages(Verdict& verdict) const {
    if (m_window.Count() == 0 || m_window.At(0).wParam != 0 || m_window.At(0).lParam != 0) {
      verdict.Fail(verdict.wrongOutcome, "the job did not begin with (0, 0)");
    }
    LPARAM last = -1;
    for (size_t i = 1; i < m_window.Count(); ++i) {
      const PostedMessage& posted = m_window.At(i);
      const bool final = posted.wParam == 2 || posted.wParam == 3;
      if (final && i + 1 != m_window.Count())
        verdict.Fail(verdict.wrongOutcome, "a final message that is not the last");
      if (posted.wParam == 1 && (posted.lParam < last || posted.lParam < 0 || posted.lParam > 100)) {
        verdict.Fail(verdict.wrongOutcome,
                     "progress " + std::to_string(posted.lParam) + " after " + std::to_string(last));
      }
      if (posted.wParam == 1) last = posted.lParam;
      if (posted.wParam == 0 || posted.wParam > 3) verdict.Fail(verdict.wrongOutcome, "an unknown extraction message");
    }
  }

  std::vector<Sample> (*m_makeSamples)();
  CaseContext m_case;
  CRunContext m_run;
  std::string m_source;
  MessageWindow m_window{kMsgExtraction};
  CExtractionWorker* m_worker = nullptr;
};

}  // namespace

// Both stages are the same class and differ in the function that makes their samples.
// UnsignedSamples puts the offset at the end of the file, SignedSamples in front of a certificate
// table.
std::unique_ptr<CampaignStage> MakeExtractionStage() { return std::make_unique<ExtractionStage>(UnsignedSamples); }
std::unique_ptr<CampaignStage> MakeSignedExtractionStage() { return std::make_unique<ExtractionStage>(SignedSamples); }

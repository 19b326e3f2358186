// The differencing engine: difference files that turn one old form of a file into its new form,
// made within a memory budget and proven by applying them before they are handed out.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "byte_io.h"
#include "status.h"

namespace delta {

// What a long difference is doing; each phase reports its own progress.
enum class DifferencePhase {
  kIndexing,   // reading the old form into the search structures
  kSearching,  // finding the new form's bytes in the old form
  kEncoding,   // choosing and writing the commands
  kProving,    // applying the difference and comparing the result with the new form
};
// "indexing", "searching", "encoding", "proving".
const char* DifferencePhaseName(DifferencePhase phase);

struct DifferenceProgress {
  DifferencePhase phase;
  int phasePerMille;  // 0 to 1000 of this phase
  int perMille;       // 0 to 1000 of the whole difference, never falling
};
// Called on the thread that makes the difference.
using DifferenceProgressFn = std::function<void(const DifferenceProgress&)>;

struct DifferenceOptions {
  uint64_t memoryBudget = 0;  // peak resident bytes of the work; 0 means DefaultMemoryBudget()
  DifferenceProgressFn progress;
};

// Half of the machine's memory, at most 4 GiB.
uint64_t DefaultMemoryBudget();

// Whether a pair of these sizes is searched whole (one suffix array, the best of several parses)
// within the budget (0: the default), rather than through fingerprints: the only way the budget
// changes a difference file.
bool SearchesWhole(uint64_t oldSize, uint64_t newSize, uint64_t memoryBudget);

// What the header and the target name say besides the two forms.
struct DifferenceTarget {
  std::string name;      // the file name without folders, in the product's code page: 1 to 259 bytes
  uint64_t newTime = 0;  // FILETIME of the new form
};

// The two forms as bytes in memory or mapped files.
mkupdate::Status MakeDifference(mkupdate::ByteView oldForm, mkupdate::ByteView newForm, const DifferenceTarget& target,
                                const DifferenceOptions& options, mkupdate::Bytes& diffFile);

// The two forms by path, mapped rather than read; messages name the file. A form of 4 GiB or
// more is refused, as no difference file can describe it.
mkupdate::Status MakeDifference(const std::string& oldPath, const std::string& newPath, const DifferenceTarget& target,
                                const DifferenceOptions& options, mkupdate::Bytes& diffFile);

// As above, written to outputPath through a temporary file beside it: on failure nothing is left.
mkupdate::Status WriteDifference(const std::string& oldPath, const std::string& newPath, const DifferenceTarget& target,
                                 const DifferenceOptions& options, const std::string& outputPath);

}  // namespace delta

// The closing summary of `sehost load`: what loaded, the refusals and
// warnings by reason, the memory the samples take and how that compares
// with what a 32-bit host was measured to get. The table's last lines, and
// the last line of --json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sehost/common/options.h"
#include "tools/sehost/load/check_run.h"
#include "tools/sehost/load/report.h"

namespace sehost {

// The names a group of the summary shows; the rest are counted.
inline constexpr size_t kSummaryNames = 3;

// Files that share one reason (the code of --json).
struct ReasonGroup {
  std::string code;
  size_t files = 0;
  std::vector<std::string> names;  // the first kSummaryNames, as given
};

struct Summary {
  size_t files = 0;
  size_t loaded = 0;
  CheckRuns runs;
  int16_t storage = 0;
  std::vector<ReasonGroup> refusals;  // the most files first, then by code
  size_t warnedFiles = 0;             // loaded files with at least one warning
  std::vector<ReasonGroup> warnings;
  size_t notedFiles = 0;              // loaded files with at least one note
  std::vector<ReasonGroup> noteGroups;
  size_t notes = 0;                   // the notes of all files
  uint64_t memoryBytes = 0;       // the blocks of all loaded samples
  uint64_t int16MemoryBytes = 0;  // the same in 16-bit cells
  // The largest loaded sample (fileNumber 0 when none loaded).
  size_t largestFile = 0;
  std::string largestName;
  uint64_t largestBytes = 0;
  // The samples refused for memory: how many, and the blocks they needed in
  // all and at most. A 32-bit host must hold these as well.
  size_t refusedForMemory = 0;
  uint64_t refusedNeedBytes = 0;
  uint64_t largestNeedBytes = 0;
};

Summary summarise(const std::vector<SlotReport>& slots, const CheckRuns& runs, const LoadSettings& settings);

// The table's closing lines, each "what: figures". `notesShown`: the table
// shows the notes (--notes), so the summary does not point to them.
std::string formatSummary(const Summary& summary, bool notesShown);

// {"summary":{...}}, without the line end.
std::string formatSummaryJson(const Summary& summary);

}  // namespace sehost

// One check of the command's files: the module loads them in the simulated
// host, 255 at a time, each run in a loader instance of its own; the
// reference player reads every slot, and each file is read again here for
// its reasons and warnings. `load` prints the result, `plot` draws it,
// `render` plays it.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tools/sehost/common/console.h"
#include "tools/sehost/common/options.h"
#include "tools/sehost/load/report.h"

namespace sehost {

// How the files were loaded.
struct CheckRuns {
  int32_t instances = 0;   // runs, one loader instance each
  bool together = false;   // every instance stayed until the end (--together)
  // The most the loaded samples' blocks held at once: the largest run's, or
  // with --together all of them.
  uint64_t mostHeldBytes = 0;
};

// Called after each run with its slots, while its instance is still alive
// and before the next is made: the cells are there (keepCells) for dumps,
// plots and renders, and may be dropped then. False with *error stops the
// check.
using RunDone = std::function<bool(std::vector<SlotReport>& runSlots, std::string* error)>;

// Loads options.files through the module and fills `slots`, one per file, in
// order: file i (from 0) goes to slot i % 255 of instance i / 255 + 1. Each
// instance is closed, its store and samples freed, before the next is made,
// unless options.together. `keepCells`: keep each loaded slot's cells for
// `done`. False with *error when the module cannot be used, loading does not
// complete, or `done` fails.
bool checkFiles(const Options& options, bool keepCells, Progress& progress, const RunDone& done,
                std::vector<SlotReport>& slots, CheckRuns& runs, std::string* error);

// The name, without extension, of what sehost writes for a slot (dumps,
// pictures, renders): "slotN" when the files took one instance,
// "instanceK-slotN" when they took several.
std::string slotFileBase(const SlotReport& slot, bool severalInstances);

// The start of a slot's line in what plot and render print: "slot N: ", or
// "file F, instance K, slot N: " when the files took several instances.
std::string slotLinePrefix(const SlotReport& slot, bool severalInstances);

// What the line of an empty slot says of it: the FILE argument and, where one
// is known, why the slot is empty.
std::string emptySlotCause(const SlotReport& slot);

// The names, without extension, of the files in `dir` that look like ones
// sehost writes for slots (slotFileBase's forms with one of `extensions`)
// and are not in `keep`: what an earlier run left for a slot that is empty
// or not given now. None when `dir` is not there.
std::vector<std::string> staleSlotFiles(const std::string& dir, const std::vector<std::string>& extensions,
                                        const std::set<std::string>& keep);

}  // namespace sehost

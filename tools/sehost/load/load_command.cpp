#include "tools/sehost/load/load_command.h"

#include <set>
#include <string>
#include <vector>

#include "tools/sehost/load/check_run.h"
#include "tools/sehost/load/summary.h"

namespace sehost {

int runLoadCommand(const Options& options) {
  Progress progress(stderrIsTerminal() && longBatch(options.files));
  const bool dumping = !options.dumpDir.empty();
  const bool severalInstances = options.files.size() > static_cast<size_t>(kMaxFiles);
  std::set<std::string> dumped;
  // The dumps of each run are written while its instance lives; its cells
  // are dropped then.
  const RunDone writeDumps = [&](std::vector<SlotReport>& runSlots, std::string* error) {
    for (SlotReport& slot : runSlots) {
      if (!slot.view.loaded()) continue;
      const std::string base = slotFileBase(slot, severalInstances);
      if (!writeDump(options.dumpDir, base, slot.view, error)) return false;
      dumped.insert(base);
      slot.view.header.clear();
      slot.view.data.clear();
    }
    return true;
  };
  std::vector<SlotReport> slots;
  CheckRuns runs;
  std::string error;
  if (!checkFiles(options, dumping, progress, dumping ? writeDumps : RunDone(), slots, runs, &error)) {
    progress.clear();
    return failure(error);
  }
  if (dumping) {
    // The folder ends up with the files of exactly the loaded slots: those of
    // an earlier run for a slot that is empty or not given now are removed.
    for (const std::string& base : staleSlotFiles(options.dumpDir, dumpExtensions(), dumped)) {
      if (!removeDump(options.dumpDir, base, &error)) {
        progress.clear();
        return failure(error);
      }
    }
  }
  progress.clear();

  const Summary summary = summarise(slots, runs, options.settings);
  if (options.json) {
    for (const SlotReport& slot : slots) writeOut(formatJson(slot) + "\n");
    writeOut(formatSummaryJson(summary) + "\n");
  } else {
    writeOut(formatTable(slots, options.settings.sampleRate) + formatSummary(summary));
  }
  return finishOutput();
}

}  // namespace sehost

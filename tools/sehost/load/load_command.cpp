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
  // A dump file that cannot be written is said on a line of its own; the
  // table still follows, and the run ends with status 1.
  bool dumpsWritten = true;
  bool folderMade = false;
  bool folderFailed = false;
  const auto dumpFailed = [&](const WriteError& failed) {
    progress.clear();
    writeErr("sehost: --dump: " + failed.text() + "\n");
    dumpsWritten = false;
  };
  // The dumps of each run are written while its instance lives; its cells
  // are dropped then. The folder is made when a slot has files to go there.
  const RunDone writeDumps = [&](std::vector<SlotReport>& runSlots, std::string*) {
    for (SlotReport& slot : runSlots) {
      if (!slot.view.loaded()) continue;
      WriteError failed;
      if (!folderMade && !folderFailed) {
        folderMade = makeFolder(options.dumpDir, &failed);
        folderFailed = !folderMade;
        if (folderFailed) dumpFailed(failed);
      }
      const std::string base = slotFileBase(slot, severalInstances);
      // A pair that could not be written keeps the earlier pair of its
      // name, which its failure names: it is not named again as left.
      dumped.insert(base);
      if (folderMade && !writeDump(options.dumpDir, base, slot.view, &failed)) dumpFailed(failed);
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
  if (dumping && !folderFailed) {
    // Files of a slot's name that this run did not write (an earlier run's,
    // for a slot that is empty or not given now, or a user's) are named and
    // left: without a mark, sehost cannot tell them apart.
    for (const std::string& base : staleSlotFiles(options.dumpDir, dumpExtensions(), dumped)) {
      for (const std::string& path : dumpFilesOf(options.dumpDir, base))
        writeErr("sehost: --dump: " + fillIn(textOf(WriteNote::dumpLeft).words, {{"path", path}}) + "\n");
    }
  }
  progress.clear();

  const Summary summary = summarise(slots, runs, options.settings);
  if (options.json) {
    for (const SlotReport& slot : slots) writeOut(formatJson(slot) + "\n");
    writeOut(formatSummaryJson(summary) + "\n");
  } else {
    writeOut(formatTable(slots, tableStyleOf(options)) + formatSummary(summary, options.notes));
  }
  const int output = finishOutput();
  return output != kExitCompleted ? output : dumpsWritten ? kExitCompleted : kExitFailed;
}

}  // namespace sehost

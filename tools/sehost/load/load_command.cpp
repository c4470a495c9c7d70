#include "tools/sehost/load/load_command.h"

#include <string>
#include <vector>

#include "tools/sehost/load/check_run.h"

namespace sehost {

int runLoadCommand(const Options& options) {
  Progress progress(stderrIsTerminal() && longBatch(options.files));
  std::vector<SlotReport> slots;
  std::string error;
  if (!checkFiles(options, !options.dumpDir.empty(), progress, slots, &error)) {
    progress.clear();
    return failure(error);
  }
  if (!options.dumpDir.empty()) {
    // The folder ends up with the files of exactly the loaded slots: those of
    // an earlier run for a slot that is empty now are removed.
    for (int32_t s = 0; s < kMaxFiles; ++s) {
      const bool loaded = static_cast<size_t>(s) < slots.size() && slots[static_cast<size_t>(s)].view.loaded();
      const bool done = loaded ? writeDump(options.dumpDir, slots[static_cast<size_t>(s)].view, &error)
                               : removeDump(options.dumpDir, s, &error);
      if (!done) {
        progress.clear();
        return failure(error);
      }
    }
  }
  progress.clear();

  if (options.json) {
    for (const SlotReport& slot : slots) writeOut(formatJson(slot) + "\n");
  } else {
    writeOut(formatTable(slots, tableStyleOf(options)));
  }
  return finishOutput();
}

}  // namespace sehost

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
  // A dump file that cannot be written is said on a line of its own; the
  // table still follows, and the run ends with status 1.
  bool dumped = true;
  if (!options.dumpDir.empty()) {
    WriteError failed;
    // The folder is made when a slot has files to go there; without it there
    // is nothing an earlier run left to remove.
    bool anyLoaded = false;
    for (const SlotReport& slot : slots) anyLoaded = anyLoaded || slot.view.loaded();
    const bool folder = !anyLoaded || makeFolder(options.dumpDir, &failed);
    if (!folder) {
      dumped = false;
      progress.clear();
      writeErr("sehost: --dump: " + failed.text() + "\n");
    }
    // The folder ends up with the files of exactly the loaded slots: those of
    // an earlier run for a slot that is empty now are removed.
    for (int32_t s = 0; folder && s < kMaxFiles; ++s) {
      const bool loaded = static_cast<size_t>(s) < slots.size() && slots[static_cast<size_t>(s)].view.loaded();
      const bool done = loaded ? writeDump(options.dumpDir, slots[static_cast<size_t>(s)].view, &failed)
                               : removeDump(options.dumpDir, s, &failed);
      if (!done) {
        progress.clear();
        writeErr("sehost: --dump: " + failed.text() + (loaded ? "" : " (a file of an earlier run)") + "\n");
      }
      dumped = dumped && done;
    }
  }
  progress.clear();

  if (options.json) {
    for (const SlotReport& slot : slots) writeOut(formatJson(slot) + "\n");
  } else {
    writeOut(formatTable(slots, options.settings.sampleRate));
  }
  const int output = finishOutput();
  return output != kExitCompleted ? output : dumped ? kExitCompleted : kExitFailed;
}

}  // namespace sehost

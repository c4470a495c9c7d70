#include "tools/sehost/load/check_run.h"

#include "tools/sehost/common/diagnose.h"
#include "tools/sehost/common/host_run.h"

namespace sehost {

bool checkFiles(const Options& options, bool keepCells, Progress& progress, std::vector<SlotReport>& slots,
                std::string* error) {
  const std::string modulePath = options.modulePath.empty() ? defaultModulePath() : options.modulePath;
  const size_t fileCount = options.files.size();
  const std::string total = std::to_string(fileCount);
  const auto loading = [&](int32_t done) {
    progress.show(done < 0 ? "loading " + total + " files"
                           : "loading: " + std::to_string(done) + " of " + total + " slots answered");
  };

  LoaderRun run;
  if (!runLoader(modulePath, options, loading, run, error)) return false;

  slots.clear();
  slots.reserve(fileCount);
  for (size_t i = 0; i < fileCount; ++i) {
    progress.show("checking " + std::to_string(i + 1) + " of " + total);
    SlotReport slot;
    slot.argument = options.files[i];
    slot.fileNumber = i + 1;
    // As a player reads the slot, with the checks that need no heap (the
    // module is a library of its own here); the cells are measured for their
    // peak where they lie, and kept for --dump and plot. Nothing here
    // compares reads, so the cells are not hashed.
    slot.view = hostsim::player::readSlot(run.store, static_cast<int32_t>(i),
                                          {.checks = hostsim::player::Checks::record,
                                           .keepCells = keepCells,
                                           .hashCells = false,
                                           .measurePeak = true,
                                           .namesOfEmptySlots = true});
    // Every file is read a second time here, loaded or not: the module shows
    // no reason and no warning, so the reader runs again in this process to
    // find them (see diagnoseFile). That doubles the reading of the files,
    // never the module's own work; what is shown as loaded is the module's.
    slot.diagnosis = diagnoseFile(options.files[i], options.settings);
    slot.notes = slot.view.loaded() ? warningNotes(slot.view, slot.diagnosis) : refusalNotes(slot.diagnosis);
    slots.push_back(std::move(slot));
  }
  return true;
}

}  // namespace sehost

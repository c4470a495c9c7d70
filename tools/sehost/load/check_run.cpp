#include "tools/sehost/load/check_run.h"

#include <algorithm>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "tools/sehost/common/diagnose.h"
#include "tools/sehost/common/host_run.h"
#include "tools/sehost/seam/seam_warning.h"
#include "tools/sehost/seam/seam.h"
#include "tools/sehost/words/text_format.h"
#include "tools/sehost/common/pin_text.h"

namespace sehost {

namespace {

// The seam warning of a loaded slot whose loop the file's chunks gave, in
// the file's frames as the re-read found them.
std::optional<Note> seamWarningOf(const hostsim::player::SlotRead& view, const Diagnosis& diagnosis,
                                  const std::string& file) {
  if (diagnosis.result != 0) return std::nullopt;
  const int32_t lofi = diagnosis.settings.lofi;
  const LoopOutcome outcome = loopOutcomeOf(recordRegionOf(view), diagnosis.diagnostics, lofi);
  FileLoop loop;
  if (!fileLoopOf(diagnosis.loopReplay, outcome, &loop)) return std::nullopt;
  return seamWarning(view, loop, lofi, loadTarget(file, diagnosis.loopReplay, outcome.fileFrames));
}

}  // namespace

bool checkFiles(const Options& options, bool keepCells, Progress& progress, const RunDone& done,
                std::vector<SlotReport>& slots, CheckRuns& runs, std::string* error) {
  const std::string modulePath = options.modulePath.empty() ? defaultModulePath() : options.modulePath;
  const size_t fileCount = options.files.size();
  const std::string total = std::to_string(fileCount);
  const auto perRun = static_cast<size_t>(kMaxFiles);
  runs = CheckRuns{};
  runs.together = options.together;
  slots.clear();
  slots.reserve(fileCount);

  const std::unique_ptr<LoaderHost> host = LoaderHost::open(modulePath, options.settings, error);
  if (!host) return false;
  // With --together every run's instance stays until the host goes.
  std::list<LoaderRun> held;
  uint64_t heldBytes = 0;
  for (size_t first = 0; first < fileCount; first += perRun) {
    const size_t count = std::min(perRun, fileCount - first);
    const std::vector<std::string> files(options.files.begin() + static_cast<std::ptrdiff_t>(first),
                                         options.files.begin() + static_cast<std::ptrdiff_t>(first + count));
    ++runs.instances;
    const std::string range = count == fileCount ? total + " files"
                                                 : "files " + std::to_string(first + 1) + " to " +
                                                       std::to_string(first + count) + " of " + total;
    const auto loading = [&](int32_t answered) {
      progress.show(answered < 0 ? "loading " + range
                                 : "loading: " + std::to_string(first + static_cast<size_t>(answered)) + " of " +
                                       total + " files answered");
    };
    // Every file is read here too, loaded or not: the module shows no reason
    // and no warning, so the reader runs again in this process to find them
    // (see diagnoseFile). That doubles the reading of the files, never the
    // module's own work; what is shown as loaded is the module's. Each file
    // is read before the module loads the run, and its block is freed at
    // once, so that no such reading competes with the module's samples for
    // memory: a sample that fits once is loaded and read here as well.
    std::vector<Diagnosis> diagnoses;
    diagnoses.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      progress.show("reading " + std::to_string(first + i + 1) + " of " + total);
      diagnoses.push_back(diagnoseFile(files[i], options.settings));
    }
    LoaderRun& run = held.emplace_back();
    if (!host->load(files, options.settings, loading, run, error)) return false;
    // Where the module left empty a slot whose file was read here, it found
    // no room beside its other samples (or the file changed meanwhile): the
    // file is read again now, beside them, for the figures of that refusal.
    for (size_t i = 0; i < count; ++i) {
      if (diagnoses[i].result == 0 && orlin::readStamp(run.store.infoTable[i]) < 0)
        diagnoses[i] = diagnoseFile(files[i], options.settings);
    }

    std::vector<SlotReport> runSlots;
    runSlots.reserve(count);
    uint64_t runBytes = 0;
    for (size_t i = 0; i < count; ++i) {
      progress.show("checking " + std::to_string(first + i + 1) + " of " + total);
      SlotReport slot;
      slot.argument = files[i];
      slot.fileNumber = first + i + 1;
      slot.instance = runs.instances;
      // As a player reads the slot, with the checks that need no heap (the
      // module is a library of its own here); the cells are measured for
      // their peak where they lie, and kept for --dump and plot; else only
      // those around the loop's seams are, for its verdict. Nothing here
      // compares reads, so the cells are not hashed.
      hostsim::player::Options read{.checks = hostsim::player::Checks::record,
                                    .keepCells = keepCells,
                                    .hashCells = false,
                                    .measurePeak = true,
                                    .namesOfEmptySlots = true};
      if (!keepCells) read.framesToKeep = seam::recordJumpFrames;
      slot.view = hostsim::player::readSlot(run.store, static_cast<int32_t>(i), read);
      // The FileTable holds the name as the module got it (the ANSI code page
      // on Windows); shown as text, like every name.
      slot.view.file = utf8OfPinText(slot.view.file);
      slot.diagnosis = std::move(diagnoses[i]);
      const Diagnosis& diagnosis = slot.diagnosis;
      // A loaded slot's memory is the block its record implies, as the
      // loader allocated it; a slot refused for memory, the block it needs.
      if (slot.view.loaded()) {
        slot.notes = warningNotes(slot.view, diagnosis, files[i]);
        if (const std::optional<Note> seam = seamWarningOf(slot.view, diagnosis, files[i])) slot.notes.push_back(*seam);
        slot.view.keptFrames.clear();
        slot.blockBytes = slot.view.blockBytes();
        slot.int16BlockBytes = slot.view.blockBytes(sizeof(int16_t));
        runBytes += slot.blockBytes;
      } else {
        slot.notes = refusalNotes(diagnosis);
        if (diagnosis.diagnostics.refusal == orlin::Refusal::outOfMemory) slot.blockBytes = diagnosis.memory.needBytes;
      }
      runSlots.push_back(std::move(slot));
    }
    heldBytes = options.together ? heldBytes + runBytes : runBytes;
    runs.mostHeldBytes = std::max(runs.mostHeldBytes, heldBytes);
    if (done && !done(runSlots, error)) return false;
    for (SlotReport& slot : runSlots) slots.push_back(std::move(slot));
    if (!options.together) {
      host->close(run);
      held.pop_back();
    }
  }
  return true;
}

std::string slotFileBase(const SlotReport& slot, bool severalInstances) {
  const std::string base = "slot" + std::to_string(slot.view.slot);
  return severalInstances ? "instance" + std::to_string(slot.instance) + "-" + base : base;
}

std::string slotLinePrefix(const SlotReport& slot, bool severalInstances) {
  return severalInstances ? textOf("file %zu, instance %d, slot %d: ", slot.fileNumber, slot.instance, slot.view.slot)
                          : textOf("slot %d: ", slot.view.slot);
}

std::string emptySlotCause(const SlotReport& slot) {
  return slot.notes.empty() ? slot.argument : slot.argument + ": " + slot.notes.front().text;
}

namespace {

// `text` starts with `word` and digits follow it; `rest` is what is after them.
bool wordAndNumber(std::string_view text, std::string_view word, std::string_view& rest) {
  if (text.substr(0, word.size()) != word) return false;
  const size_t digits = text.find_first_not_of("0123456789", word.size());
  const size_t end = digits == std::string_view::npos ? text.size() : digits;
  if (end == word.size()) return false;
  rest = text.substr(end);
  return true;
}

bool isSlotFileBase(std::string_view stem) {
  std::string_view rest;
  if (wordAndNumber(stem, "slot", rest)) return rest.empty();
  return wordAndNumber(stem, "instance", rest) && wordAndNumber(rest, "-slot", rest) && rest.empty();
}

}  // namespace

std::vector<std::string> staleSlotFiles(const std::string& dir, const std::vector<std::string>& extensions,
                                        const std::set<std::string>& keep) {
  namespace fs = std::filesystem;
  std::set<std::string> stale;
  std::error_code ec;
  for (fs::directory_iterator it(nativePath(dir), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = utf8Of(it->path().filename());
    for (const std::string& extension : extensions) {
      if (name.size() <= extension.size() || name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        continue;
      const std::string stem = name.substr(0, name.size() - extension.size());
      if (isSlotFileBase(stem) && keep.count(stem) == 0) stale.insert(stem);
    }
  }
  return {stale.begin(), stale.end()};
}

}  // namespace sehost

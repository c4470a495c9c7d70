/*
 * Gathers what there is to say of one file's loop and appends it to the caller's notes as prefixed
 * lines. targetOf() first puts together the options that a suggested command repeats;
 * addLoopNotes() passes them to loopNotes() and, when the replay yields a loop, to seamNoteOf(),
 * which loads the file again to measure the seam.
 */
#include "tools/sehost/prepare/loop_report.h"

#include <optional>

#include "hostsim/player.h"
#include "tools/sehost/common/diagnose.h"
#include "tools/sehost/common/pin_text.h"
#include "tools/sehost/seam/seam.h"
#include "tools/sehost/seam/seam_warning.h"
#include "tools/sehost/words/text_format.h"

namespace sehost::prepare {

namespace {

// The seam's warning of the file at `path` as `sehost load` gives it at the
// loader's defaults: loaded here, only the cells around the loop's seams kept.
std::optional<Note> seamNoteOf(const std::string& path, const FileLoop& loop, const PrepareTarget& target) {
  // Filled by the callback while the loaded record is at hand; it stays empty when loadHere() does
  // not call it.
  std::optional<Note> note;
  hostsim::player::Options read{.checks = hostsim::player::Checks::record, .hashCells = false};
  read.framesToKeep = seam::recordJumpFrames;
  loadHere(pinTextOf(path).text, LoadSettings{}, [&](const orlin::SampleInfo& record, const void* entry) {
    note = seamWarning(hostsim::player::readRecord(record, entry, read), loop, 1, target);
  });
  return note;
}

}  // namespace

PrepareTarget targetOf(const std::string& file, const PrepareOptions& options, bool wrote) {
  PrepareTarget target{file, "", "writes a copy"};
  const auto add = [&](const std::string& option) { target.options += (target.options.empty() ? "" : " ") + option; };
  // Kept apart from the options, and left empty when the reach is the default one.
  if (options.snap && options.snapFrames != kDefaultSnapReach) target.snap = textOf("--snap %d", options.snapFrames);
  if (options.setPlay) add(textOf("--play %d:%d", options.play.start, options.play.end));
  if (!options.outDir.empty()) add("--out " + commandArgument(options.outDir));
  // Once this run has written the copy, prepareFile() would refuse the same output name without
  // --force.
  if (wrote || options.force) add("--force");
  return target;
}

void addLoopNotes(const LoopOutcome& outcome, const riff::LoopChunks& chunks, const LoopReplay& replay,
                  const std::string& loaded, const PrepareTarget& target, std::vector<std::string>& notes) {
  std::vector<Note> found = loopNotes(outcome, chunks, replay, target);
  FileLoop loop;
  if (fileLoopOf(replay, outcome, &loop)) {
    if (const std::optional<Note> seam = seamNoteOf(loaded, loop, target)) found.push_back(*seam);
  }
  for (const Note& n : found) notes.push_back((n.severity == Severity::warning ? "warning: " : "note: ") + n.text);
}

}  // namespace sehost::prepare

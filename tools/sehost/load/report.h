// What sehost prints: the readable table, the JSON lines, and the dump files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hostsim/player.h"
#include "tools/sehost/common/diagnose.h"
#include "tools/sehost/common/output_file.h"
#include "tools/sehost/common/options.h"

namespace sehost {

struct SlotReport {
  hostsim::player::SlotRead view;  // the slot as the reference player read it (its peak measured)
  std::string argument;     // the FILE argument, the text of the slot's file pin
  std::vector<Note> notes;  // empty slot: why; loaded slot: the warnings and notes
  Diagnosis diagnosis;      // the file read again here: its format, its loop chunks
  // Where the file stands among all files of the command, and where it was
  // loaded: files are loaded 255 at a time, each run in a loader instance of
  // its own. view.slot is its slot in that instance.
  size_t fileNumber = 1;    // 1 for the first file of the command
  int32_t instance = 1;     // 1 for the first run's instance
  // The memory of the sample, the one figure of the table, --json and the
  // summary: a loaded slot's block as its record implies it, as the loader
  // allocated it (1416 header bytes and the cells), and what the same cells
  // take in 16 bits; for a slot refused for memory the block it needed (its
  // int16BlockBytes 0); 0 for other empty slots.
  uint64_t blockBytes = 0;
  uint64_t int16BlockBytes = 0;
};

// The slot's file without its folders, as plot and render name it: the
// FileTable entry, or the FILE argument where the entry is empty.
std::string slotFileName(const SlotReport& slot);

struct TableStyle {
  float hostSampleRate = 44100.0f;  // for the durations
  bool wide = false;   // every column, names whole (--wide)
  bool notes = false;  // the notes as well as the warnings (--notes)
};
TableStyle tableStyleOf(const Options& options);

// The table: a header line, then one row per slot with its findings
// indented below it (the summary follows it: load/summary.h). The rows fit
// in about kTableWidth characters: the names are shortened in the middle
// where they would not.
inline constexpr size_t kTableWidth = 120;
// Where the findings under a slot begin.
inline constexpr char kNoteIndent[] = "      ";
std::string formatTable(const std::vector<SlotReport>& slots, const TableStyle& style);

// One JSON object, without the line end: "fileNumber", "instance", "slot",
// "file" (the FileTable entry), "argument" (the FILE argument), "stamp", then
// for a loaded slot the file's "fileRate", "fileBits" and "fileFormat"
// ("pcm" or "float"), the record's fields, "memoryBytes", "peakDbfs" (null
// for silence), "loop" (as the table words it), "loopSource" ("smpl", "TQlp"
// or ""), "warnings" and "notes" (arrays of codes, [] when there are none);
// for an empty one "refusal" when a reason is known.
std::string formatJson(const SlotReport& slot);

// Text as the contents of a JSON string: quotes, backslashes and control
// characters escaped; bytes that are not UTF-8 written as \u00XX.
std::string jsonEscape(std::string_view text);

// The shortest decimal text that reads back as the same float32.
std::string floatText(float value);

// How long the slot plays at the host's rate ("0.250 s"; "-" when the ratio
// gives none): frameCount / rateRatio host samples.
std::string durationText(const hostsim::player::SlotRead& v, float hostSampleRate);

// DIR/NAME.header (the header before samplePtr) and DIR/NAME.cells (cell 0
// through the last guard cell) of a loaded slot, as the reference player
// copied them (a read with keepCells), byte for byte, into the folder DIR, which exists; NAME is slotFileBase's.
// Both or neither take their names, unless the second move fails after the
// first: the error says so then. False with *error when a file cannot be
// written.
bool writeDump(const std::string& dir, const std::string& name, const hostsim::player::SlotRead& view,
               WriteError* error);

// Those of DIR/NAME.header and DIR/NAME.cells that are there. The files of
// --dump carry no mark (they are the store's bytes), so one that this run
// did not write is never removed: it may be a user's.
std::vector<std::string> dumpFilesOf(const std::string& dir, const std::string& name);

// The extensions of the dump files: ".header", ".cells".
const std::vector<std::string>& dumpExtensions();

}  // namespace sehost

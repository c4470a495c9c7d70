// Every reason sehost gives for an empty slot and every warning it gives for
// a loaded one, each in one row: the code of --json, the words of the table
// and the user guide's explanation. The guide's lists of refusals and
// warnings are made from these rows, and a test holds them to each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "wav/wav_reader.h"

namespace sehost {

// Why a slot stayed empty. The first four are sehost's own findings (a pad
// byte is a cause, printed before the refusal it leads to; a big-endian
// file's refusal is left out, as it comes from fields read byte-swapped);
// the rest explain the reader's Refusal (reasonOf picks the row; for a file
// that could not be opened, sehost's search for the cause does).
// Where `sehost prepare` converts the kind of file, its row says so.
enum class Reason : int32_t {
  nameTooLong,           // the host cannot pass the name; the file was not read
  padByte,               // a pad byte after an odd-sized chunk threw the walk off
  bigEndian,             // a "RIFX" file, whose words the reader takes as little-endian
  bigEndianOther,        // the same, of samples prepare does not convert
  unexplained,           // the module refused, the re-read here did not
  cannotOpen,            // the module could not open the file, and sehost names no cause
  // Why the file could not be opened, as sehost finds it after the module's
  // refusal (the module itself says only that the open failed).
  noName,                // the pin names no file
  notFound,
  folderNotFound,
  folderIsFile,          // a name of the path that should be a folder is a file
  isFolder,
  notAFile,              // a device or a pipe
  noPermission,
  inUse,                 // Windows: held open by a program that lets no other read it
  invalidName,           // Windows: a character Windows allows in no name
  quoteInName,           // Windows: a '"' in the name, which cmd leaves there after a backslash
  nameNotInCodePage,     // Windows: characters the ANSI code page lacks
  nameTooLongToOpen,     // longer than the file functions take
  notWave,
  noFmt,
  dataBeforeFmt,         // no "data" after "fmt ", because it stands before it
  noData,
  shortChunk,
  shortFmt,
  extensiblePreparable,  // format tag 0xFFFE, of samples prepare converts
  extensibleFormat,      // format tag 0xFFFE, of others
  lawFormatTag,          // mu-law or A-law, which prepare converts
  namedFormatTag,        // a compressed format sehost knows by name
  otherFormatTag,
  channelCount,
  emptyData,
  float64SampleSize,     // 64-bit float, which prepare converts
  floatSampleSize,
  pcmPreparableSize,     // 1..32 bits but 16, 24, 32, which prepare converts
  pcmSampleSize,
  outOfMemory,           // with the smallest change of settings that fits
  outOfMemoryAnySetting, // no setting makes it fit
  badRequest,
};
inline constexpr size_t kReasonCount = static_cast<size_t>(Reason::badRequest) + 1;

// What changes what a player plays in a loaded slot, or loses what the
// file's author meant: shown under the slot as "warning: ...".
enum class Warning : int32_t {
  recordAstray,  // the reference player found a record word that leads outside the sample
  samplesInContainers,  // the block align gives the samples larger containers than the loader reads
  playRegionOutside,
  loopStartNotBeforeEnd,
  loopPastTheEnd,         // the loop ends after the sample: none plays; prepare sets the one that fits
  loopOutside,            // the loop lies outside the sample otherwise: none plays
  smplLoopBackwards,      // "smpl" loop type 2, played forward
  smplLoopTypeUnknown,    // a "smpl" loop type no standard names
  smplLoopEndsBeforeStart,
  loopChunkTooShort,      // a "TQlp", or a "smpl" that counts a loop, too short for its fields
  chunksNotRead,          // loop or header chunks after a chunk cut short after "data"
  chunkCutOff,            // a loop or header chunk that the end of the file cuts off
  dataSizeReduced,
  headerChunkTooShort,
  seamClick,              // the jump at the loop's seam is large against the sound around it
};
inline constexpr size_t kWarningCount = static_cast<size_t>(Warning::seamClick) + 1;

// What sehost notes of a loaded slot that changes nothing a player plays
// against the file's meaning: shown as "note: ..." with --notes, counted
// always.
enum class Remark : int32_t {
  smplEndRule,            // the loop is marked to run to the end (mode 5)
  smplLoopOneFrame,       // a "smpl" loop that starts and ends on one frame, ignored
  smplChunkWithoutCount,  // a "smpl" chunk too short to count its loops
  loopModeCellBit,        // a "TQlp" mode word with bit 16 set, cleared
  cueRegion,              // no loop plays, the file marks a region: the prepare command
  cuePoints,              // no loop plays, the file marks cue points: the prepare command
  cuePoint,               // no loop plays, the file marks one cue point: the prepare command
  chunksAfterDataCutShort,  // nothing the loader uses was in the chunks not read
  rereadOutOfMemory,      // sehost's own reading of a loaded file found no memory: its findings are missing
};
inline constexpr size_t kRemarkCount = static_cast<size_t>(Remark::rereadOutOfMemory) + 1;

// One row. In `words`, {name} stands for a value that sehost fills in.
struct NoteText {
  const char* code;   // the "refusal" value or "warnings" entry of --json
  const char* words;  // the line of the table
  const char* guide;  // the user guide: what it means and what to do
};

// One row of a table of texts, and the check that a table has one row per
// key, in the order of the enum, each with all three texts.
template <typename Key>
struct Row {
  Key key;
  NoteText text;
};

template <typename Key, size_t N>
constexpr bool oneRowEachInOrder(const Row<Key> (&rows)[N]) {
  for (size_t i = 0; i < N; ++i) {
    const NoteText& t = rows[i].text;
    if (rows[i].key != static_cast<Key>(i) || t.code == nullptr || t.words == nullptr || t.guide == nullptr)
      return false;
  }
  return true;
}

// The row of each reason, warning and remark.
const NoteText& textOf(Reason reason);
const NoteText& textOf(Warning warning);
const NoteText& textOf(Remark remark);

// How much a finding of a loaded slot weighs: a warning is always shown, a
// note on request (--notes).
enum class Severity : uint8_t { warning, note };

// One finding: a short code for --json and one line of words for the table.
struct Note {
  std::string code;
  std::string text;
  Severity severity = Severity::warning;
};

constexpr Severity severityOf(Reason) { return Severity::warning; }
constexpr Severity severityOf(Warning) { return Severity::warning; }
constexpr Severity severityOf(Remark) { return Severity::note; }

// What sehost read in the file itself that picks between the rows of one
// refusal. Only for a refusal that reads the file as it is: after a pad byte
// or in a big-endian file the reader's refusal comes from misread bytes.
struct FileFacts {
  bool dataBeforeFmt = false;  // a "data" chunk stands before the first "fmt "
  bool convertible = false;    // `sehost prepare` converts the samples its "fmt " describes
};

// The row that explains the reader's refusal in `d`.
Reason reasonOf(const orlin::LoadDiagnostics& d, const FileFacts& facts = {});

// What a sample did not fit in, for the out-of-memory rows: the block a
// 32-bit Windows process was measured to get, or what this process can get
// now when that is less. `mib` is the figure.
std::string memoryRoomText(bool freeNow, const std::string& mib);

// The name of a compressed format tag, null when sehost does not know it.
const char* formatTagName(int32_t tag);

// `words` with each {name} replaced by its value; a name without a value is
// left as it stands.
std::string fillIn(std::string_view words, std::initializer_list<std::pair<std::string_view, std::string>> values);

// The row's code and words with the values filled in, as a finding.
template <typename Key>
Note noteOf(Key key, std::initializer_list<std::pair<std::string_view, std::string>> values = {}) {
  const NoteText& t = textOf(key);
  return {fillIn(t.code, values), fillIn(t.words, values), severityOf(key)};
}

}  // namespace sehost

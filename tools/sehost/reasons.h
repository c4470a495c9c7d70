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

// Why a slot stayed empty. The first two are sehost's own findings; the rest
// explain the reader's Refusal (reasonOf picks the row).
enum class Reason : int32_t {
  nameTooLong,       // the host cannot pass the name; the file was not read
  padByte,           // a pad byte after an odd-sized chunk threw the walk off
  unexplained,       // the module refused, the re-read here did not
  cannotOpen,
  notWave,
  noFmt,
  noData,
  shortChunk,
  shortFmt,
  extensibleFormat,  // format tag 0xFFFE
  namedFormatTag,    // a compressed format sehost knows by name
  otherFormatTag,
  channelCount,
  emptyData,
  floatSampleSize,
  pcmSampleSize,
  outOfMemory,
  badRequest,
};
inline constexpr size_t kReasonCount = static_cast<size_t>(Reason::badRequest) + 1;

// What a player would meet in a loaded slot.
enum class Warning : int32_t {
  recordAstray,  // the reference player found a record word that leads outside the sample
  playRegionOutside,
  loopStartNotBeforeEnd,
  smplLoopIgnored,
  smplEndRule,
  loopFellBack,
  dataSizeReduced,
  loopChunkTooShort,
  headerChunkTooShort,
  chunksAfterDataCutShort,
};
inline constexpr size_t kWarningCount = static_cast<size_t>(Warning::chunksAfterDataCutShort) + 1;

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

// The row of each reason and each warning.
const NoteText& textOf(Reason reason);
const NoteText& textOf(Warning warning);

// The row that explains the reader's refusal in `d`.
Reason reasonOf(const orlin::LoadDiagnostics& d);

// The name of a compressed format tag, null when sehost does not know it.
const char* formatTagName(int32_t tag);

// `words` with each {name} replaced by its value; a name without a value is
// left as it stands.
std::string fillIn(std::string_view words, std::initializer_list<std::pair<std::string_view, std::string>> values);

}  // namespace sehost

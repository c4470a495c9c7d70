// Everything `sehost prepare` says of a file, one row each (reasons.h has
// the rows of load, write_reasons.h those of a copy that cannot be written):
// why a file cannot be prepared, what was changed in a copy, and its notes
// (of a loop it says what `sehost load` says, in the rows of reasons.h).
// The user guide's list of them is made from these rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "tools/sehost/words/reasons.h"

namespace sehost {

enum class PrepareNote : int32_t {
  // Why a file cannot be prepared.
  cannotOpen,
  notWave,
  tooManyChunks,
  noFmt,
  noData,
  emptyData,
  noFrame,
  shortFmt,
  noExtension,
  unknownSubFormat,
  compressedFormat,
  pcmSampleSize,
  floatSampleSize,
  lawSampleSize,
  channelCount,
  byteSamplesInContainers,
  containerPlacementUnknown,
  beyondFrames,
  loaderRefuses,
  outputIsInput,
  writtenEarlier,
  outputExists,
  outputNameNotInCodePage,
  tooLarge,
  inputChanged,
  checkOutOfMemory,
  checkCannotOpen,
  notAsIntended,
  snapOutOfMemory,
  // What a copy changes.
  formatConverted,
  dataMoved,
  padByteGone,
  dataCutShortKept,
  incompleteFrame,
  shortLoopChunkLeftOut,
  headersMerged,
  chunksLeftOut,
  loopWritten,
  loopReplaced,
  loopSnapped,
  loopSnappedStillClicks,  // moved to the smoothest loop within reach, which still clicks
  loopSnapKept,
  loopSnapNoBetter,
  loopSnapNoRoom,
  chunksRewritten,
  // Notes on a file left alone, and on the check of a copy. (What prepare
  // says of a loop is the loop's account, in the rows of reasons.h.)
  dataCutShortLoaded,
  checkedSmaller,
};
inline constexpr size_t kPrepareNoteCount = static_cast<size_t>(PrepareNote::checkedSmaller) + 1;
// The rows from here on say what a copy changes.
inline constexpr PrepareNote kFirstPrepareChange = PrepareNote::formatConverted;
// The rows from here on are notes, printed as "note: ...".
inline constexpr PrepareNote kFirstPrepareNote = PrepareNote::dataCutShortLoaded;

const NoteText& textOf(PrepareNote note);

// The row's words with its values filled in; notes begin with "note: ".
std::string wordsOf(PrepareNote note, std::initializer_list<std::pair<std::string_view, std::string>> values = {});

}  // namespace sehost

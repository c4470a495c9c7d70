// Why a file that sehost writes (prepare's copy, plot's pictures, the files
// of --dump) could not be written, replaced or removed, one row each. The
// user guide's list of them is made from these rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/sehost/words/reasons.h"

namespace sehost {

enum class WriteFailure : int32_t {
  folderReadOnly,   // no file may be made in the folder (read-only medium or no permission)
  fileReadOnly,     // the file to replace is marked read-only
  inUse,            // another program holds the file open (Windows)
  diskFull,
  nameTooLong,      // a name of the path is longer than the file system takes
  folderMissing,    // a folder of the path does not exist
  notAFolder,       // a file stands where a folder of the path should be
  deviceInPath,     // a device (NUL, CON, /dev/null) stands there
  targetIsFolder,   // a folder stands where the file should go
  targetExists,     // the file appeared meanwhile, where none may be replaced
  isInput,          // the file is one this run reads
  folderNameEnd,    // Windows: a folder name of --out ends in a space or a dot
  other,            // any other error, in the system's words
};
inline constexpr size_t kWriteFailureCount = static_cast<size_t>(WriteFailure::other) + 1;

const NoteText& textOf(WriteFailure failure);

// What sehost says of its writes besides a failure, one row each.
enum class WriteNote : int32_t {
  removedEarlier,   // a file sehost wrote in an earlier run, for a slot not written now
  seamViewSkipped,  // plot: the seam view kept beside a picture that could not be written
  pairHalfNew,      // --dump: the second of a pair could not take its name
  temporaryLeft,    // after a failure: the temporary could not be removed either
  dumpLeft,         // --dump: a file of a slot's name that this run did not write, left
};
inline constexpr size_t kWriteNoteCount = static_cast<size_t>(WriteNote::dumpLeft) + 1;

const NoteText& textOf(WriteNote note);

}  // namespace sehost

// The FILE arguments of a command made into the names it works on: a folder
// gives its .wav files, a wildcard pattern the names it matches (sehost
// expands it itself, as the Windows command prompt does not), @LIST the
// names of a list file; any other argument is a name as given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sehost {

struct FileListRules {
  bool recursive = false;  // a folder gives the .wav files of its subfolders too
  // Folders and patterns leave out the names that end so, in any case
  // (prepare: its own copies); empty: none.
  std::string leaveOut{};
};

struct FileList {
  bool ok = false;
  std::string error;               // when !ok: which argument gave no file, or why a list cannot be read
  std::vector<std::string> files;  // UTF-8 names, in the order of the arguments
};

// Each argument in turn:
// - "@LIST": the names in the UTF-8 text file LIST, one a line (a byte-order
//   mark, line ends of either system, blanks around a name and empty lines
//   are ignored; a line whose first character is '#' is a comment). A name
//   that is not absolute is taken in the folder of LIST, and is a folder, a
//   pattern or a name as below ('@' means nothing there).
// - the name of an existing folder: its .wav files (any case of ".wav"), in
//   name order (kNameOrder); with `recursive` each subfolder's at its place
//   in that order.
// - a name with '*' or '?' that names no existing file: the files it matches
//   ('*' any run of characters, '?' one, within one folder name; in every
//   part of the path), in name order; on Windows without regard to case.
// - anything else, the empty name included: the name as given.
// A folder, pattern or list that gives no file at all is an error.
// Names made from a folder, a pattern or a list keep the folder's text as
// written, with the system's separators (pathText): "drums\kick.wav" on
// Windows, also for "drums/", and "drums/kick.wav" on Linux.
FileList expandArguments(const std::vector<std::string>& arguments, const FileListRules& rules);

// True when `text` holds '*' or '?'.
bool hasWildcard(std::string_view text);

// Whether `name` (one folder or file name, UTF-8) matches `pattern`: '*' any
// run of characters, '?' exactly one character (a whole UTF-8 sequence).
// `ignoreCase`: ASCII letters match either case.
bool wildcardMatch(std::string_view pattern, std::string_view name, bool ignoreCase);

// The order of names in a folder: ASCII letters without regard to case, then
// byte by byte, so that the same names come in the same order on every
// system.
bool nameOrder(const std::string& a, const std::string& b);

}  // namespace sehost

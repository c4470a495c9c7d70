// What tells sehost's own files from a user's: a mark inside the files it
// writes and removes again (a comment in a picture, a chunk in a render; the
// files of --dump are the store's bytes, unmarked, and never removed), and
// the files this run reads, known by their
// identity on the disk (device and inode, or volume and file index), so that
// no output replaces one and no clean-up removes one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/sehost/common/output_file.h"

namespace sehost {

// A mark stands within the first kMarkHead bytes of a file.
struct OwnMark {
  std::string_view text;
};
inline constexpr size_t kMarkHead = 512;

// plot's pictures: a comment right after the XML declaration.
inline constexpr std::string_view kSvgMarkText = "<!-- written by sehost plot -->";
inline constexpr OwnMark kSvgMark{kSvgMarkText};
// render's files: the text of a LIST-INFO "ISFT" (software) field, with its
// header and closing NUL, before the data chunk.
inline constexpr std::string_view kRenderSoftware{"sehost render\0", 14};
inline constexpr OwnMark kRenderMark{std::string_view{"ISFT\x0e\0\0\0sehost render\0", 22}};

// Whether the file at `path` (UTF-8) carries `mark`; unknown when it cannot
// be read (*systemError: errno or GetLastError then).
enum class Marked { yes, no, unknown };
Marked carriesMark(const std::string& path, const OwnMark& mark, int64_t* systemError);

// The files this run reads: outputs never replace them, clean-up never
// removes them. Names that cannot be opened are left out.
void guardInputs(const std::vector<std::string>& files);
// The file at `path` (a link there: the link itself) is one of them.
bool isInput(const std::string& path);

enum class Cleared { nothing, removed, failed };
// Removes a file of an earlier run at `path` when sehost wrote it (it
// carries `mark`) and this run does not read it; a file that is not sehost's
// is left as it is, and so is nothing (Cleared::nothing). *error when it
// cannot be removed, or cannot be read to know whether it is sehost's (then
// it is left as well).
Cleared removeEarlierOutput(const std::string& path, const OwnMark& mark, WriteError* error);
// The line that says so: "removed PATH (WHAT of an earlier run)".
std::string removedText(const std::string& path, const std::string& what);

}  // namespace sehost

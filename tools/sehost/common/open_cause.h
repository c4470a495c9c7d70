// Why a file cannot be opened. The module shows nothing: a failed open is an
// empty slot, and its reader says only that the open failed. sehost looks at
// the name and the file itself afterwards and names the cause: no name, not
// there, a folder, a device, no permission, held by another program, a name
// the module's ANSI file functions cannot express or one longer than they
// take.
#pragma once

#include <string>

#include "tools/sehost/common/diagnose.h"
#include "tools/sehost/common/pin_text.h"

namespace sehost {

// The longest name with its folders, in UTF-16 characters, that the Windows
// file functions take without long-path support: MAX_PATH less the
// terminating zero.
inline constexpr size_t kLongestWindowsPath = 259;
// The longest name of one folder or file on Linux (NAME_MAX), in bytes.
inline constexpr size_t kLongestLinuxName = 255;

// The folder part of a path as written, with its last separator; "" for a
// name without one.
std::string folderOf(const std::string& path);

// Whether `path` names a device rather than a file or folder: on Windows
// the reserved names (CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9 and the
// console's own), in any folder, in any case and with any extension; on
// Linux what stands there is neither a file nor a folder (a device, a
// pipe, a socket).
bool isDevice(const std::string& path);

// The first folder on the way to the file `path` that is not there, or that
// is a file; an empty prefix when every folder is there.
struct BrokenFolder {
  std::string prefix;    // the path up to that folder, without a separator
  bool missing = false;  // not there; else a file
  bool device = false;   // a device (NUL, CON, /dev/null), not a file
};
BrokenFolder firstBrokenFolder(const std::string& path);

// The cause for the file named `name` (UTF-8, as the user wrote it). `pin`:
// the text the module got for it, whose code page matters on Windows; null
// when sehost itself reads the file (prepare), which it does with the wide
// functions.
Note openCauseNote(const std::string& name, const PinText* pin);

}  // namespace sehost

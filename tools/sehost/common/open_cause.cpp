#include "tools/sehost/common/open_cause.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include "tools/sehost/words/text_format.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#endif

namespace sehost {

namespace {

namespace fs = std::filesystem;

Note noteOf(Reason reason, std::initializer_list<std::pair<std::string_view, std::string>> values = {}) {
  const NoteText& t = textOf(reason);
  return {t.code, fillIn(t.words, values)};
}

// The file is not there: its folder is, or the first folder of its path
// that is not.
Note missingNote(const std::string& name) {
  const std::string folder = folderOf(name);
  if (const BrokenFolder broken = firstBrokenFolder(name); !broken.prefix.empty())
    return noteOf(broken.missing ? Reason::folderNotFound : Reason::folderIsFile,
                  {{"folder", inQuotes(broken.prefix)}});
  // The folder as written, without its last separator unless it is a root.
  std::string shown = folder;
  if (shown.size() > 1 && shown[shown.size() - 2] != ':') shown.pop_back();
  const std::string in = folder.empty() ? std::string("the current folder") : "the folder " + inQuotes(shown);
  return noteOf(Reason::notFound, {{"name", name.substr(folder.size())}, {"folder", in}});
}

Note tooLongNote(const std::string& part, size_t length, const char* unit, size_t longest) {
  return noteOf(Reason::nameTooLongToOpen,
                {{"part", part}, {"length", std::to_string(length)}, {"unit", unit}, {"longest", std::to_string(longest)}});
}

Note cannotOpenNote(const std::string& error) { return noteOf(Reason::cannotOpen, {{"error", error}}); }

constexpr char kOpensNow[] = "it opens now: another program may have held or changed it meanwhile";

#if defined(_WIN32)

// The characters Windows allows in no name; a colon only after a drive letter.
constexpr std::wstring_view kForbidden = L"<>\"|?*";
constexpr size_t kDriveColumn = 1;

// A forbidden character by its name, the character itself in parentheses.
std::string characterName(wchar_t c) {
  const char* name = "a colon";
  switch (c) {
    case L'<': name = "a less-than sign"; break;
    case L'>': name = "a greater-than sign"; break;
    case L'"': name = "a double quote mark"; break;
    case L'|': name = "a vertical bar"; break;
    case L'?': name = "a question mark"; break;
    case L'*': name = "an asterisk"; break;
    default: break;
  }
  return std::string(name) + " (" + utf8OfWide(std::wstring(1, c)) + ")";
}

std::string forbiddenCharacters(const std::wstring& wide) {
  std::string out;
  std::wstring seen;
  for (size_t i = 0; i < wide.size(); ++i) {
    const wchar_t c = wide[i];
    const bool forbidden = kForbidden.find(c) != std::wstring_view::npos || (c == L':' && i != kDriveColumn);
    if (!forbidden || seen.find(c) != std::wstring::npos) continue;
    seen += c;
    if (!out.empty()) out += ", ";
    out += characterName(c);
  }
  return out;
}

Note causeOf(const std::string& name, const PinText* pin) {
  if (pin != nullptr && !pin->representable())
    return noteOf(Reason::nameNotInCodePage,
                  {{"characters", lostCharactersText(pin->lost)}, {"codePage", std::to_string(pin->codePage)}});
  // Before the other characters: the Command Prompt passes a quote mark on
  // only after a backslash, which the user meant to end a folder's name.
  if (name.find('"') != std::string::npos) return noteOf(Reason::quoteInName);
  const std::wstring wide = wideOf(name);
  if (const std::string forbidden = forbiddenCharacters(wide); !forbidden.empty())
    return noteOf(Reason::invalidName, {{"characters", forbidden}});
  // CON, NUL and the like name a device in every folder, whatever follows
  // a dot; opened for reading, the console does not even say it is one.
  if (isDevice(name)) return noteOf(Reason::notAFile);
  // With its folders, as the file functions resolve it against the current folder.
  const DWORD full = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  const size_t fullChars = full > 0 ? full - 1 : wide.size();
  if (fullChars > kLongestWindowsPath || wide.size() > kLongestWindowsPath)
    return tooLongNote("the name with its folders", std::max(fullChars, wide.size()), "characters",
                       kLongestWindowsPath);

  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    switch (error) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_BAD_NETPATH:
      case ERROR_INVALID_DRIVE: return missingNote(name);
      case ERROR_ACCESS_DENIED: return noteOf(Reason::noPermission);
      case ERROR_SHARING_VIOLATION: return noteOf(Reason::inUse);
      case ERROR_FILENAME_EXCED_RANGE:
        return tooLongNote("the name with its folders", fullChars, "characters", kLongestWindowsPath);
      default: return cannotOpenNote(systemErrorText(error));
    }
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return noteOf(Reason::isFolder);
  // As the module's _lopen(name, OF_READ) opens it: for reading, others may
  // read and write meanwhile (OF_SHARE_COMPAT).
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return noteOf(Reason::inUse);
    if (error == ERROR_ACCESS_DENIED) return noteOf(Reason::noPermission);
    return cannotOpenNote(systemErrorText(error));
  }
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  if (type != FILE_TYPE_DISK) return noteOf(Reason::notAFile);
  return cannotOpenNote(kOpensNow);
}

#else

// The length of the longest name of the path, in bytes.
size_t longestName(const std::string& name) {
  size_t longest = 0;
  for (size_t at = 0; at <= name.size();) {
    size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    longest = std::max(longest, end - at);
    at = end + 1;
  }
  return longest;
}

Note causeOf(const std::string& name, const PinText*) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) {
    const int error = errno;
    switch (error) {
      case ENOENT:
      case ENOTDIR: return missingNote(name);
      case EACCES: return noteOf(Reason::noPermission);
      case ENAMETOOLONG: {
        const size_t longest = longestName(name);
        if (longest > kLongestLinuxName) return tooLongNote("one name in it", longest, "bytes", kLongestLinuxName);
        return tooLongNote("the name with its folders", name.size(), "bytes", PATH_MAX - 1);
      }
      default: return cannotOpenNote(systemErrorText(error));
    }
  }
  if (S_ISDIR(st.st_mode)) return noteOf(Reason::isFolder);
  if (!S_ISREG(st.st_mode)) return noteOf(Reason::notAFile);
  // As the module opens it: read only, without waiting.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM) return noteOf(Reason::noPermission);
    return cannotOpenNote(systemErrorText(error));
  }
  ::close(fd);
  return cannotOpenNote(kOpensNow);
}

#endif

}  // namespace

bool isDevice(const std::string& path) {
#if defined(_WIN32)
  const std::string last = path.substr(folderOf(path).size());
  if (path.rfind("\\\\.\\", 0) == 0) return true;  // \\.\NAME
  // The name before its first dot, without blanks at its end, in any case.
  std::string base = last.substr(0, last.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& ch : base) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  if (std::find(std::begin(kDevices), std::end(kDevices), base) != std::end(kDevices)) return true;
  // COM1 to COM9 and LPT1 to LPT9.
  constexpr size_t kPortName = 4;
  return base.size() == kPortName && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '1' &&
         base[3] <= '9';
#else
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
#endif
}

std::string folderOf(const std::string& path) {
  const size_t cut = path.find_last_of(kPathSeparators);
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

BrokenFolder firstBrokenFolder(const std::string& path) {
  const std::string folder = folderOf(path);
  // Each folder of the path from the outermost, without its separator; a
  // root ("/", "C:\\") is no folder that can be missing.
  for (size_t at = path.find_first_of(kPathSeparators); at != std::string::npos && at < folder.size();
       at = path.find_first_of(kPathSeparators, at + 1)) {
    if (at == 0) continue;
    const std::string prefix = path.substr(0, at);
    if (isDevice(prefix)) return {prefix, false, true};
    std::error_code ec;
    const fs::file_status s = fs::status(nativePath(prefix), ec);
    if (!fs::exists(s)) return {prefix, true};
    if (!fs::is_directory(s)) return {prefix, false};
  }
  return {};
}

Note openCauseNote(const std::string& name, const PinText* pin) {
  if (name.empty()) return noteOf(Reason::noName);
  return causeOf(name, pin);
}

}  // namespace sehost

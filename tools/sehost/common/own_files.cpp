#include "tools/sehost/common/own_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <set>
#include <utility>

#include "tools/sehost/words/text_format.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace sehost {

namespace {

using Identity = std::pair<uint64_t, uint64_t>;  // device or volume, inode or file index

std::set<Identity>& inputs() {
  static std::set<Identity> files;
  return files;
}

// The identity of the file at `path`; `ofLink`: of a link standing there,
// not of what it points to. False when there is none.
bool identityOf(const std::string& path, bool ofLink, Identity* id) {
#if defined(_WIN32)
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (ofLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  const HANDLE h = CreateFileW(wideOf(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!known) return false;
  *id = {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return true;
#else
  struct stat st {};
  if ((ofLink ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) != 0) return false;
  *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
#endif
}

}  // namespace

Marked carriesMark(const std::string& path, const OwnMark& mark, int64_t* systemError) {
  errno = 0;
#if defined(_WIN32)
  SetLastError(0);
#endif
  std::ifstream in(nativePath(path), std::ios::binary);
  if (!in) {
#if defined(_WIN32)
    *systemError = static_cast<int64_t>(GetLastError());
#else
    *systemError = errno;
#endif
    return Marked::unknown;
  }
  std::string bytes(kMarkHead, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(kMarkHead));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes.find(mark.text) != std::string::npos ? Marked::yes : Marked::no;
}

void guardInputs(const std::vector<std::string>& files) {
  for (const std::string& f : files) {
    Identity id;
    if (identityOf(f, false, &id)) inputs().insert(id);
  }
}

bool isInput(const std::string& path) {
  if (inputs().empty()) return false;
  Identity id;
  return identityOf(path, true, &id) && inputs().count(id) != 0;
}

Cleared removeEarlierOutput(const std::string& path, const OwnMark& mark, WriteError* error) {
  if (isInput(path)) return Cleared::nothing;
  int64_t systemError = 0;
  switch (carriesMark(path, mark, &systemError)) {
    case Marked::no: return Cleared::nothing;
    case Marked::unknown:
      if (!unreadableToRemove(path, systemError, error)) return Cleared::nothing;
      return Cleared::failed;
    case Marked::yes: break;
  }
  return removeFile(path, error) ? Cleared::removed : Cleared::failed;
}

std::string removedText(const std::string& path, const std::string& what) {
  return fillIn(textOf(WriteNote::removedEarlier).words, {{"path", path}, {"what", what}});
}

}  // namespace sehost

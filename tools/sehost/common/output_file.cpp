#include "tools/sehost/common/output_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/sehost/common/interrupt_cleanup.h"
#include "tools/sehost/common/open_cause.h"
#include "tools/sehost/common/own_files.h"
#include "tools/sehost/words/text_format.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#endif

namespace sehost {

namespace {

namespace fs = std::filesystem;

constexpr size_t kBufferBytes = 65536;
// The temporary's name: kTemporaryMark and random letters and digits, as
// long as the file's own name, but at least kShortestTemporary and at most
// kLongestTemporary bytes; tried afresh while a file of the name exists.
constexpr size_t kShortestTemporary = 8;
constexpr size_t kLongestTemporary = 16;
constexpr int kNameTries = 100;
constexpr std::string_view kNameCharacters = "0123456789abcdefghijklmnopqrstuvwxyz";

// The folder as a message names it: as written, or the current folder.
std::string folderText(const std::string& folder) {
  if (folder.empty()) return inQuotes(".");
  std::string f = folder;
  if (f.size() > 1 && kPathSeparators.find(f.back()) != std::string_view::npos) f.pop_back();
  return inQuotes(f);
}

uint64_t mixed(uint64_t x) {  // splitmix64
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::string freshName(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  const std::string folder = folderOf(path);
  const size_t own = path.size() - folder.size();
  const size_t length = std::clamp(own, kShortestTemporary, kLongestTemporary);
  uint64_t bits = mixed(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        mixed(counter.fetch_add(1) + reinterpret_cast<uintptr_t>(&counter)));
  std::string name(kTemporaryMark);
  while (name.size() < length) {
    name += kNameCharacters[static_cast<size_t>(bits % kNameCharacters.size())];
    bits /= kNameCharacters.size();
    if (bits == 0) bits = mixed(counter.fetch_add(1));
  }
  return folder + name;
}

// The longest name of the path, in bytes (Linux) or characters (Windows).
size_t longestName(const std::string& path) {
  size_t longest = 0;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find_first_of(kPathSeparators, at);
    if (end == std::string::npos) end = path.size();
#if defined(_WIN32)
    longest = std::max(longest, wideOf(path.substr(at, end - at)).size());
#else
    longest = std::max(longest, end - at);
#endif
    at = end + 1;
  }
  return longest;
}

WriteError errorOf(WriteFailure failure, const std::string& act, const std::string& path) {
  WriteError e;
  e.failure = failure;
  e.act = act;
  e.path = path;
  e.folder = folderText(folderOf(path));
  return e;
}

WriteError tooLongError(const std::string& act, const std::string& path);

// Longer than the file system or Windows takes.
bool tooLong(const std::string& path) {
  if (longestName(path) > kLongestLinuxName) return true;
#if defined(_WIN32)
  const std::wstring wide = wideOf(path);
  const DWORD full = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  return full > 0 && full - 1 > kLongestWindowsPath;
#else
  return false;
#endif
}

// A folder of the path is not there, or is a file; or a name in it is too
// long (some systems say "not found" for that).
WriteError pathError(const std::string& act, const std::string& path, const std::string& systemWords) {
  if (tooLong(path)) return tooLongError(act, path);
  const BrokenFolder broken = firstBrokenFolder(path);
  if (broken.prefix.empty()) {
    WriteError e = errorOf(WriteFailure::other, act, path);
    e.error = systemWords;
    return e;
  }
  WriteError e = errorOf(broken.missing  ? WriteFailure::folderMissing
                         : broken.device ? WriteFailure::deviceInPath
                                         : WriteFailure::notAFolder,
                         act, path);
  e.folder = inQuotes(broken.prefix);
  return e;
}

WriteError tooLongError(const std::string& act, const std::string& path) {
  WriteError e = errorOf(WriteFailure::nameTooLong, act, path);
  const size_t longest = longestName(path);
#if defined(_WIN32)
  const std::wstring wide = wideOf(path);
  const DWORD full = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  const size_t chars = full > 0 ? full - 1 : wide.size();
  e.unit = "characters";
  if (longest <= kLongestLinuxName) {
    e.part = "the name with its folders";
    e.length = chars;
    e.longest = kLongestWindowsPath;
    return e;
  }
#else
  e.unit = "bytes";
  if (longest <= kLongestLinuxName) {
    e.part = "the name with its folders";
    e.length = path.size();
    e.longest = PATH_MAX - 1;
    return e;
  }
#endif
  e.part = "one name in it";
  e.length = longest;
  e.longest = kLongestLinuxName;
  return e;
}

#if defined(_WIN32)

HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Another program holds `path` open so that it may not be removed.
bool heldOpen(const std::wstring& path) {
  const HANDLE h = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

WriteError classify(DWORD error, const std::string& act, const std::string& path) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NOT_SUPPORTED: return errorOf(WriteFailure::folderReadOnly, act, path);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return errorOf(WriteFailure::inUse, act, path);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return errorOf(WriteFailure::diskFull, act, path);
    case ERROR_FILENAME_EXCED_RANGE: return tooLongError(act, path);
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return errorOf(WriteFailure::targetExists, act, path);
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_DIRECTORY: return pathError(act, path, systemErrorText(error));
    default: {
      WriteError e = errorOf(WriteFailure::other, act, path);
      e.error = systemErrorText(error);
      return e;
    }
  }
}

enum class Standing { none, file, readOnlyFile, folder, link };

Standing standingAt(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return Standing::none;
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Standing::link;
  if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) return Standing::folder;
  return (a & FILE_ATTRIBUTE_READONLY) != 0 ? Standing::readOnlyFile : Standing::file;
}

#else

// No file may be made or removed in the folder of `path`: it is on a
// read-only file system, or this user may not write in it.
bool folderReadOnly(const std::string& path) {
  const std::string folder = folderOf(path);
  const std::string dir = folder.empty() ? "." : folder;
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return true;
  return ::access(dir.c_str(), W_OK | X_OK) != 0;
}

WriteError classify(int error, const std::string& act, const std::string& path) {
  switch (error) {
    case EROFS: return errorOf(WriteFailure::folderReadOnly, act, path);
    case EACCES:
    case EPERM: {
      // Refused for the file itself (an immutable file, a sticky folder)
      // while the folder takes files: the system's words.
      if (folderReadOnly(path)) return errorOf(WriteFailure::folderReadOnly, act, path);
      WriteError e = errorOf(WriteFailure::other, act, path);
      e.error = systemErrorText(error);
      return e;
    }
    case EBUSY:
    case ETXTBSY: return errorOf(WriteFailure::inUse, act, path);
    case ENOSPC:
    case EDQUOT: return errorOf(WriteFailure::diskFull, act, path);
    case ENAMETOOLONG: return tooLongError(act, path);
    case EEXIST: return errorOf(WriteFailure::targetExists, act, path);
    case EISDIR: return errorOf(WriteFailure::targetIsFolder, act, path);
    case ENOENT:
    case ENOTDIR:
    case ELOOP: return pathError(act, path, systemErrorText(error));
    default: {
      WriteError e = errorOf(WriteFailure::other, act, path);
      e.error = systemErrorText(error);
      return e;
    }
  }
}

enum class Standing { none, file, readOnlyFile, folder, link };

Standing standingAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Standing::none;
  if (S_ISLNK(st.st_mode)) return Standing::link;
  if (S_ISDIR(st.st_mode)) return Standing::folder;
  // Read-only as a file manager shows it: no one may write it. Checked by
  // the mode, not by access(), so that it holds for every user alike.
  constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
  return S_ISREG(st.st_mode) && (st.st_mode & kWriteBits) == 0 ? Standing::readOnlyFile : Standing::file;
}

#endif

void setError(WriteError* error, WriteError e) {
  if (error != nullptr) *error = std::move(e);
}

}  // namespace

std::string WriteError::text() const {
  return fillIn(textOf(failure).words, {{"act", act},
                                        {"path", path},
                                        {"folder", folder},
                                        {"error", error},
                                        {"part", part},
                                        {"length", std::to_string(length)},
                                        {"unit", unit},
                                        {"longest", std::to_string(longest)}}) +
         more;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::fail(WriteError* error, WriteError e) {
  const std::string temporary = temporary_;
  if (!discard()) e.more += fillIn(textOf(WriteNote::temporaryLeft).words, {{"temporary", temporary}});
  setError(error, std::move(e));
  return false;
}

void OutputFile::release() {
  releaseTemporary(held_);
  held_ = -1;
  created_ = false;
}

namespace {

// The file at `path` is one this run reads: it is not to be replaced.
bool refuseInput(const std::string& path, WriteError* error) {
  if (!isInput(path)) return false;
  setError(error, errorOf(WriteFailure::isInput, "replace", path));
  return true;
}

}  // namespace

#if defined(_WIN32)

bool OutputFile::open(const std::string& path, WriteError* error) {
  discard();
  path_ = path;
  failedWith_ = 0;
  finished_ = false;
  buffer_.clear();
  if (refuseInput(path, error)) return false;
  for (int tries = 0; tries < kNameTries; ++tries) {
    const std::string temporary = freshName(path);
    // Shared for deleting only: so that an interruption can remove it while
    // it is open (interrupt_cleanup.h).
    const HANDLE h = CreateFileW(wideOf(temporary).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      temporary_ = temporary;
      handle_ = reinterpret_cast<intptr_t>(h);
      created_ = true;
      held_ = holdTemporary(temporary);
      return true;
    }
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) continue;
    setError(error, classify(e, "write", path));
    return false;
  }
  setError(error, classify(ERROR_FILE_EXISTS, "write", path));
  return false;
}

void OutputFile::flush() {
  const uint8_t* p = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0 && failedWith_ == 0 && handle_ != -1) {
    DWORD wrote = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(left, kBufferBytes));
    if (!WriteFile(handleOf(handle_), p, want, &wrote, nullptr) || wrote == 0) {
      failedWith_ = static_cast<int64_t>(GetLastError());
      if (failedWith_ == 0) failedWith_ = ERROR_DISK_FULL;
      break;
    }
    p += wrote;
    left -= wrote;
  }
  buffer_.clear();
}

bool OutputFile::finish(WriteError* error) {
  if (!finished_ && handle_ != -1) {
    flush();
    if (!CloseHandle(handleOf(handle_)) && failedWith_ == 0) failedWith_ = static_cast<int64_t>(GetLastError());
    handle_ = -1;
    finished_ = true;
  }
  if (failedWith_ != 0 || !created_)
    return fail(error,
                classify(failedWith_ != 0 ? static_cast<DWORD>(failedWith_) : ERROR_INVALID_HANDLE, "write", path_));
  return true;
}

bool OutputFile::commit(Replace replace, WriteError* error) {
  if (!finish(error)) return false;
  const std::wstring target = wideOf(path_);
  const Standing there = standingAt(target);
  const char* act = there == Standing::none ? "write" : "replace";
  WriteError problem;
  bool failed = true;
  if (isInput(path_)) {
    problem = errorOf(WriteFailure::isInput, act, path_);
  } else if (there == Standing::folder) {
    problem = errorOf(WriteFailure::targetIsFolder, act, path_);
  } else if (there == Standing::readOnlyFile) {
    problem = errorOf(WriteFailure::fileReadOnly, act, path_);
  } else if (there != Standing::none && replace == Replace::never) {
    problem = errorOf(WriteFailure::targetExists, act, path_);
  } else if (!MoveFileExW(wideOf(temporary_).c_str(), target.c_str(),
                          replace == Replace::always ? MOVEFILE_REPLACE_EXISTING : 0)) {
    const DWORD e = GetLastError();
    const bool held = (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION) && heldOpen(target);
    if (held) {
      problem = errorOf(WriteFailure::inUse, act, path_);
    } else if (e == ERROR_ACCESS_DENIED) {
      // The temporary was made in this very folder, so the folder is not
      // read-only: the file itself is refused, in the system's words.
      problem = errorOf(WriteFailure::other, act, path_);
      problem.error = systemErrorText(e);
    } else {
      problem = classify(e, act, path_);
    }
  } else {
    failed = false;
  }
  if (failed) return fail(error, problem);
  release();
  return true;
}

bool OutputFile::discard() {
  if (handle_ != -1) {
    CloseHandle(handleOf(handle_));
    handle_ = -1;
  }
  bool gone = true;
  if (created_) {
    gone = DeleteFileW(wideOf(temporary_).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    release();
  }
  return gone;
}

// The first folder name of `dir` that ends in a space or a dot, which
// Windows drops from a name it makes, so that every file meant for that
// folder would go astray; empty when there is none.
std::string nameEndingBadly(const std::string& dir) {
  size_t at = 0;
  while (at < dir.size()) {
    size_t end = dir.find_first_of(kPathSeparators, at);
    if (end == std::string::npos) end = dir.size();
    const std::string name = dir.substr(at, end - at);
    const bool dots = name.find_first_not_of('.') == std::string::npos;  // ".", ".."
    if (!name.empty() && !dots && (name.back() == ' ' || name.back() == '.')) return name;
    at = end + 1;
  }
  return {};
}

bool makeFolder(const std::string& dir, WriteError* error) {
  if (dir.empty()) return true;
  if (const std::string bad = nameEndingBadly(dir); !bad.empty()) {
    WriteError e = errorOf(WriteFailure::folderNameEnd, "write", dir);
    e.folder = inQuotes(bad);
    setError(error, e);
    return false;
  }
  const std::string path = kPathSeparators.find(dir.back()) == std::string_view::npos ? dir + "\\" : dir;
  for (size_t at = path.find_first_of(kPathSeparators); at != std::string::npos;
       at = path.find_first_of(kPathSeparators, at + 1)) {
    if (at == 0 || (at == 2 && path[1] == ':')) continue;  // a root: "\", "C:\"
    const std::string prefix = path.substr(0, at);
    const std::wstring wide = wideOf(prefix);
    const DWORD a = GetFileAttributesW(wide.c_str());
    if (a != INVALID_FILE_ATTRIBUTES || isDevice(prefix)) {
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      WriteError e = errorOf(isDevice(prefix) ? WriteFailure::deviceInPath : WriteFailure::notAFolder, "write", dir);
      e.folder = inQuotes(prefix);
      setError(error, e);
      return false;
    }
    if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      WriteError e = classify(GetLastError(), "write", prefix);
      e.path = dir;
      setError(error, e);
      return false;
    }
  }
  return true;
}

bool removeFile(const std::string& path, WriteError* error) {
  const std::wstring wide = wideOf(path);
  if (isInput(path)) {
    setError(error, errorOf(WriteFailure::isInput, "remove", path));
    return false;
  }
  switch (standingAt(wide)) {
    case Standing::none: return true;
    case Standing::folder: setError(error, errorOf(WriteFailure::targetIsFolder, "remove", path)); return false;
    case Standing::readOnlyFile: setError(error, errorOf(WriteFailure::fileReadOnly, "remove", path)); return false;
    case Standing::file:
    case Standing::link: break;
  }
  if (DeleteFileW(wide.c_str())) return true;
  const DWORD e = GetLastError();
  if (e == ERROR_FILE_NOT_FOUND) return true;
  const bool held = (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION) && heldOpen(wide);
  setError(error, held ? errorOf(WriteFailure::inUse, "remove", path) : classify(e, "remove", path));
  return false;
}

#else

bool OutputFile::open(const std::string& path, WriteError* error) {
  discard();
  path_ = path;
  failedWith_ = 0;
  finished_ = false;
  buffer_.clear();
  if (refuseInput(path, error)) return false;
  for (int tries = 0; tries < kNameTries; ++tries) {
    const std::string temporary = freshName(path);
    int fd;
    do {
      fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      temporary_ = temporary;
      handle_ = fd;
      created_ = true;
      held_ = holdTemporary(temporary);
      return true;
    }
    const int e = errno;
    if (e == EEXIST) continue;
    setError(error, classify(e, "write", path));
    return false;
  }
  setError(error, classify(EEXIST, "write", path));
  return false;
}

void OutputFile::flush() {
  const uint8_t* p = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0 && failedWith_ == 0 && handle_ != -1) {
    const ssize_t wrote = ::write(static_cast<int>(handle_), p, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      failedWith_ = wrote < 0 ? errno : ENOSPC;
      break;
    }
    p += wrote;
    left -= static_cast<size_t>(wrote);
  }
  buffer_.clear();
}

bool OutputFile::finish(WriteError* error) {
  if (!finished_ && handle_ != -1) {
    flush();
    if (::close(static_cast<int>(handle_)) != 0 && failedWith_ == 0) failedWith_ = errno;
    handle_ = -1;
    finished_ = true;
  }
  if (failedWith_ != 0 || !created_)
    return fail(error, classify(failedWith_ != 0 ? static_cast<int>(failedWith_) : EBADF, "write", path_));
  return true;
}

bool OutputFile::commit(Replace replace, WriteError* error) {
  if (!finish(error)) return false;
  const Standing there = standingAt(path_);
  const char* act = there == Standing::none ? "write" : "replace";
  WriteError problem;
  bool failed = true;
  if (isInput(path_)) {
    problem = errorOf(WriteFailure::isInput, act, path_);
  } else if (there == Standing::folder) {
    problem = errorOf(WriteFailure::targetIsFolder, act, path_);
  } else if (there == Standing::readOnlyFile) {
    problem = errorOf(WriteFailure::fileReadOnly, act, path_);
  } else if (replace == Replace::never) {
    // Linked under the name only if none is there: atomic, never replacing.
    if (::link(temporary_.c_str(), path_.c_str()) == 0) {
      // The file has its name; the temporary's name goes, or is said to stay.
      failed = false;
      if (::unlink(temporary_.c_str()) != 0 && errno != ENOENT) {
        const int why = errno;
        const std::string left = temporary_;
        release();
        WriteError e = classify(why, "remove", left);
        e.path = left;
        setError(error, e);
        return false;
      }
    } else if (errno == EPERM || errno == ENOTSUP) {
      // A file system without hard links: the same test, then the move.
      if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0) {
        failed = false;
      } else {
        problem = classify(errno, act, path_);
      }
    } else {
      problem = classify(errno, act, path_);
    }
  } else if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    problem = classify(errno, act, path_);
  } else {
    failed = false;
  }
  if (failed) return fail(error, problem);
  release();
  return true;
}

bool OutputFile::discard() {
  if (handle_ != -1) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
  bool gone = true;
  if (created_) {
    gone = ::unlink(temporary_.c_str()) == 0 || errno == ENOENT;
    release();
  }
  return gone;
}

bool makeFolder(const std::string& dir, WriteError* error) {
  if (dir.empty()) return true;
  const std::string path = dir.back() == '/' ? dir : dir + "/";
  for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1)) {
    if (at == 0) continue;
    const std::string prefix = path.substr(0, at);
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      WriteError e = errorOf(S_ISREG(st.st_mode) ? WriteFailure::notAFolder : WriteFailure::deviceInPath, "write", dir);
      e.folder = inQuotes(prefix);
      setError(error, e);
      return false;
    }
    struct stat link {};
    if (::lstat(prefix.c_str(), &link) == 0) {
      // A link to a folder that is not there.
      WriteError e = errorOf(WriteFailure::folderMissing, "write", dir);
      e.folder = inQuotes(prefix);
      setError(error, e);
      return false;
    }
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      WriteError e = classify(errno, "write", prefix);
      e.path = dir;
      setError(error, e);
      return false;
    }
  }
  return true;
}

bool removeFile(const std::string& path, WriteError* error) {
  if (isInput(path)) {
    setError(error, errorOf(WriteFailure::isInput, "remove", path));
    return false;
  }
  switch (standingAt(path)) {
    case Standing::none: return true;
    case Standing::folder: setError(error, errorOf(WriteFailure::targetIsFolder, "remove", path)); return false;
    case Standing::readOnlyFile: setError(error, errorOf(WriteFailure::fileReadOnly, "remove", path)); return false;
    case Standing::file:
    case Standing::link: break;
  }
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  setError(error, classify(errno, "remove", path));
  return false;
}

#endif

bool unreadableToRemove(const std::string& path, int64_t systemError, WriteError* error) {
#if defined(_WIN32)
  const std::wstring wide = wideOf(path);
  if (standingAt(wide) == Standing::none || systemError == ERROR_FILE_NOT_FOUND || systemError == ERROR_PATH_NOT_FOUND)
    return false;
  if (heldOpen(wide)) {
    setError(error, errorOf(WriteFailure::inUse, "remove", path));
    return true;
  }
#else
  // A link to nothing is nothing sehost wrote.
  if (standingAt(path) == Standing::none || systemError == ENOENT) return false;
#endif
  WriteError e = errorOf(WriteFailure::other, "remove", path);
  e.error = systemErrorText(systemError);
  setError(error, e);
  return true;
}

bool OutputFile::replaceable(WriteError* error) const {
#if defined(_WIN32)
  const Standing there = standingAt(wideOf(path_));
#else
  const Standing there = standingAt(path_);
#endif
  const char* act = there == Standing::none ? "write" : "replace";
  WriteFailure failure;
  if (isInput(path_)) {
    failure = WriteFailure::isInput;
  } else if (there == Standing::folder) {
    failure = WriteFailure::targetIsFolder;
  } else if (there == Standing::readOnlyFile) {
    failure = WriteFailure::fileReadOnly;
  } else {
    return true;
  }
  setError(error, errorOf(failure, act, path_));
  return false;
}

void OutputFile::write(const void* bytes, size_t count) {
  if (handle_ == -1 || failedWith_ != 0) return;
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    const size_t take = std::min(count, kBufferBytes - buffer_.size());
    buffer_.insert(buffer_.end(), p, p + take);
    p += take;
    count -= take;
    if (buffer_.size() == kBufferBytes) flush();
  }
}

bool writeFile(const std::string& path, std::string_view bytes, WriteError* error) {
  OutputFile out;
  if (!out.open(path, error)) return false;
  out.write(bytes);
  return out.commit(Replace::always, error);
}

}  // namespace sehost

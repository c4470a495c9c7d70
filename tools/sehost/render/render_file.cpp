/*
 * Collects output in a temporary beside the target and renames it over the target only after each
 * write and the close have succeeded. The order is open(), any number of write() calls, then
 * commit(). write() reports nothing itself: failed_ holds the first failure and makes commit()
 * return false. handle_ and temporary_ record what is still to be undone, and discard() clears
 * both, so running it again does nothing.
 */
#include "tools/sehost/render/render_file.h"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "tools/sehost/words/text_format.h"

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace sehost {

namespace {

// Fresh names tried for the temporary before giving up.
constexpr int kTemporaryTries = 100;
constexpr char kTemporarySuffix[] = ".partial";

// Exclusive creation fails with EEXIST when the name is taken, which open() relies on to try
// another. Binary mode on Windows keeps newline bytes untranslated.
intptr_t createExclusive(const std::string& utf8) {
#if defined(_WIN32)
  const std::wstring wide = nativePath(utf8).wstring();
  return _wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return ::open(utf8.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
#endif
}

// A write may take fewer bytes than asked, so this loops until none are left.
bool writeAll(intptr_t handle, const uint8_t* bytes, size_t count) {
  while (count > 0) {
#if defined(_WIN32)
    // _write returns its count as an int, so one call must stay within that range.
    constexpr size_t kChunk = 1u << 30;
    const int n = _write(static_cast<int>(handle), bytes, static_cast<unsigned>(count < kChunk ? count : kChunk));
#else
    const ssize_t n = ::write(static_cast<int>(handle), bytes, count);
#endif
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool closeHandle(intptr_t handle) {
#if defined(_WIN32)
  return _close(static_cast<int>(handle)) == 0;
#else
  return ::close(static_cast<int>(handle)) == 0;
#endif
}

}  // namespace

RenderFile::~RenderFile() { discard(); }

bool RenderFile::open(const std::string& path, std::string* error) {
  discard();
  path_ = path;
  failed_ = false;
  for (int i = 0; i < kTemporaryTries; ++i) {
    const std::string name = path + kTemporarySuffix + (i == 0 ? std::string() : std::to_string(i));
    handle_ = createExclusive(name);
    if (handle_ >= 0) {
      temporary_ = name;
      return true;
    }
    // Only a taken name is worth another try; another error, such as a missing folder, ends the
    // search.
    if (errno != EEXIST) break;
  }
  *error = "cannot write " + path + ": " + std::generic_category().message(errno);
  return false;
}

void RenderFile::write(const void* bytes, size_t count) {
  if (handle_ < 0 || failed_) return;
  if (!writeAll(handle_, static_cast<const uint8_t*>(bytes), count)) failed_ = true;
}

bool RenderFile::commit(std::string* error) {
  namespace fs = std::filesystem;
  if (handle_ < 0) {
    *error = "cannot write " + path_;
    return false;
  }
  const bool closed = closeHandle(handle_);
  // Cleared before the checks below, so that discard() does not close the handle a second time.
  handle_ = -1;
  if (failed_ || !closed) {
    *error = "cannot write " + path_ + " (is the disk full?)";
    discard();
    return false;
  }
  std::error_code ec;
  fs::rename(nativePath(temporary_), nativePath(path_), ec);
  if (ec) {
    // Where a rename does not replace a file (some Windows file systems),
    // the old one goes first.
    std::error_code removed;
    // A folder standing at the path is neither, so it is not removed.
    if (fs::is_symlink(nativePath(path_), removed) || fs::is_regular_file(nativePath(path_), removed)) {
      fs::remove(nativePath(path_), removed);
      fs::rename(nativePath(temporary_), nativePath(path_), ec);
    }
  }
  if (ec) {
    *error = "cannot write " + path_ + ": " + ec.message();
    discard();
    return false;
  }
  temporary_.clear();
  return true;
}

void RenderFile::discard() {
  if (handle_ >= 0) closeHandle(handle_);
  handle_ = -1;
  if (!temporary_.empty()) {
    std::error_code ec;
    std::filesystem::remove(nativePath(temporary_), ec);
    temporary_.clear();
  }
}

}  // namespace sehost

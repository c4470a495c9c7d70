// The Windows calls the reader uses: _lopen/_lread/_lclose and the process heap.
#include <windows.h>

#include "platform/file_faults.h"
#include "platform/platform.h"
#include "platform/system_heap.h"

namespace orlin::platform {

namespace {
// _lopen's HFILE is the Win32 handle; 64-bit positions avoid _llseek's LONG,
// which cannot carry offsets beyond 2 GiB.
HANDLE win32Handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
}  // namespace

FileHandle openRead(const char* name) {
  if (name == nullptr || name[0] == '\0') return kInvalidFile;
  const HFILE h = _lopen(name, OF_READ);
  if (h == HFILE_ERROR) return kInvalidFile;
  // Only files on disk: a device ("NUL", "COM1", "CONIN$") or a pipe
  // ("\\.\pipe\...") opens as well, and reading it can block for ever.
  const auto file = static_cast<FileHandle>(h);
  if (GetFileType(win32Handle(file)) != FILE_TYPE_DISK) {
    _lclose(h);
    return kInvalidFile;
  }
  return file;
}

namespace {

constexpr UINT kReadError = static_cast<UINT>(HFILE_ERROR);

bool position(HANDLE h, int64_t& here, int64_t& end);

// One _lread under the test faults (platform/file_faults.h). Windows has no
// interrupted read: the interruption is a short one.
UINT faultedRead(FileHandle file, char* to, uint32_t count, bool first) {
  int64_t here = 0, end = 0;
  if (!position(win32Handle(file), here, end)) return kReadError;
  SystemReadPlan plan = planSystemRead(file, here, count, first);
  // Interrupted at the failing byte: nothing to cut short, so the call
  // after the interruption, which fails.
  if (plan.interrupt && plan.count == 0) plan = planSystemRead(file, here, count, false);
  if (plan.fail) return kReadError;
  const uint32_t ask = plan.interrupt ? (plan.count + 1) / 2 : plan.count;
  return _lread(static_cast<HFILE>(file), to, ask);
}

}  // namespace

int32_t read(FileHandle file, void* buffer, uint32_t count) {
  // _lread may deliver fewer bytes than asked before the end of the file:
  // loop until the count, the end of the file (0) or an error.
  const bool faulted = fileFaultsOn();
  auto* out = static_cast<char*>(buffer);
  uint32_t done = 0;
  bool first = true;
  while (done < count) {
    const UINT got = faulted ? faultedRead(file, out + done, count - done, first)
                             : _lread(static_cast<HFILE>(file), out + done, count - done);
    first = false;
    if (got == kReadError) return -1;
    if (got == 0) break;
    done += got;
  }
  return static_cast<int32_t>(done);
}

namespace {
bool position(HANDLE h, int64_t& here, int64_t& end) {
  LARGE_INTEGER zero{}, cur{}, size{};
  if (!SetFilePointerEx(h, zero, &cur, FILE_CURRENT) || !GetFileSizeEx(h, &size)) return false;
  here = cur.QuadPart;
  end = size.QuadPart;
  return true;
}
}  // namespace

int64_t skip(FileHandle file, uint32_t count) {
  const HANDLE h = win32Handle(file);
  int64_t here = 0, end = 0;
  if (!position(h, here, end)) return -1;
  const int64_t left = end > here ? end - here : 0;
  const int64_t step = static_cast<int64_t>(count) < left ? static_cast<int64_t>(count) : left;
  LARGE_INTEGER to{};
  to.QuadPart = here + step;
  if (!SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) return -1;
  return step;
}

int64_t remaining(FileHandle file) {
  int64_t here = 0, end = 0;
  if (!position(win32Handle(file), here, end)) return -1;
  return end > here ? end - here : 0;
}

int64_t position(FileHandle file) {
  int64_t here = 0, end = 0;
  return position(win32Handle(file), here, end) ? here : -1;
}

bool seekTo(FileHandle file, int64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  return offset >= 0 && SetFilePointerEx(win32Handle(file), to, nullptr, FILE_BEGIN) != 0;
}

void close(FileHandle file) { _lclose(static_cast<HFILE>(file)); }

void* systemHeapAlloc(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }
void systemHeapFree(void* block) { HeapFree(GetProcessHeap(), 0, block); }

}  // namespace orlin::platform

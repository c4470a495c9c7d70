// The Windows calls the reader uses: _lopen/_lread/_lclose and the process heap.
#include <windows.h>

#include <atomic>

#include "platform/platform.h"

namespace orlin::platform {

FileHandle openRead(const char* name) {
  if (name == nullptr || name[0] == '\0') return kInvalidFile;
  const HFILE h = _lopen(name, OF_READ);
  if (h == HFILE_ERROR) return kInvalidFile;
  return static_cast<FileHandle>(h);
}

int32_t read(FileHandle file, void* buffer, uint32_t count) {
  const UINT got = _lread(static_cast<HFILE>(file), buffer, count);
  if (got == static_cast<UINT>(HFILE_ERROR)) return -1;
  return static_cast<int32_t>(got);
}

int64_t skip(FileHandle file, uint32_t count) {
  const HFILE h = static_cast<HFILE>(file);
  const LONG here = _llseek(h, 0, FILE_CURRENT);
  const LONG end = _llseek(h, 0, FILE_END);
  if (here == HFILE_ERROR || end == HFILE_ERROR) return -1;
  const int64_t left = end > here ? static_cast<int64_t>(end) - here : 0;
  const int64_t step = static_cast<int64_t>(count) < left ? static_cast<int64_t>(count) : left;
  if (_llseek(h, static_cast<LONG>(here + step), FILE_BEGIN) == HFILE_ERROR) return -1;
  return step;
}

int64_t remaining(FileHandle file) {
  const HFILE h = static_cast<HFILE>(file);
  const LONG here = _llseek(h, 0, FILE_CURRENT);
  const LONG end = _llseek(h, 0, FILE_END);
  if (here == HFILE_ERROR || end == HFILE_ERROR) return -1;
  _llseek(h, here, FILE_BEGIN);
  return end > here ? static_cast<int64_t>(end) - here : 0;
}

void close(FileHandle file) { _lclose(static_cast<HFILE>(file)); }

namespace {
std::atomic<int32_t> liveBlocks{0};
}

void* heapAlloc(size_t bytes) {
  void* block = HeapAlloc(GetProcessHeap(), 0, bytes);
  if (block != nullptr) liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void heapFree(void* block) {
  if (block == nullptr) return;
  liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  HeapFree(GetProcessHeap(), 0, block);
}

int32_t liveHeapBlocks() { return liveBlocks.load(std::memory_order_relaxed); }

}  // namespace orlin::platform

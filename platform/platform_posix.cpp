// POSIX layer with the contract of the Windows calls the reader uses.
#define _FILE_OFFSET_BITS 64  // 64-bit offsets on 32-bit Linux: files beyond 2 GiB open and seek
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <atomic>

#include "platform/platform.h"

namespace orlin::platform {

FileHandle openRead(const char* name) {
  if (name == nullptr || name[0] == '\0') return kInvalidFile;
  // Opened without blocking: a FIFO or a device would otherwise hold the
  // caller (the audio or GUI thread) inside open() until a writer appears;
  // a terminal never becomes the process's controlling terminal.
  int fd;
  do {
    fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kInvalidFile;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // folders, FIFOs and devices are not files
    ::close(fd);
    return kInvalidFile;
  }
  // A regular file: back to ordinary blocking reads.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return kInvalidFile;
  }
  return fd;
}

int32_t read(FileHandle file, void* buffer, uint32_t count) {
  // Like _lread: loop over partial reads until the count or the end of the file.
  auto* out = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(static_cast<int>(file), out + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  return static_cast<int32_t>(done);
}

int64_t skip(FileHandle file, uint32_t count) {
  const int fd = static_cast<int>(file);
  const off_t here = ::lseek(fd, 0, SEEK_CUR);
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (here < 0 || end < 0) return -1;
  const off_t left = end > here ? end - here : 0;
  const off_t step = static_cast<off_t>(count) < left ? static_cast<off_t>(count) : left;
  if (::lseek(fd, here + step, SEEK_SET) < 0) return -1;
  return static_cast<int64_t>(step);
}

int64_t remaining(FileHandle file) {
  const int fd = static_cast<int>(file);
  const off_t here = ::lseek(fd, 0, SEEK_CUR);
  struct stat st {};
  if (here < 0 || ::fstat(fd, &st) != 0) return -1;
  return st.st_size > here ? static_cast<int64_t>(st.st_size - here) : 0;
}

void close(FileHandle file) { ::close(static_cast<int>(file)); }

namespace {
std::atomic<int32_t> liveBlocks{0};
std::atomic<int32_t> failCountdown{0};  // 0: no allocation is made to fail
std::atomic<size_t> lastBytes{0};

// Counts one allocation against the test hook; true when this one must fail.
bool allocationMustFail() {
  int32_t left = failCountdown.load(std::memory_order_relaxed);
  while (left > 0) {
    if (failCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left == 1;
  }
  return false;
}
}  // namespace

void failHeapAllocation(int32_t nth) { failCountdown.store(nth > 0 ? nth : 0, std::memory_order_relaxed); }

void* heapAlloc(size_t bytes) {
  if (allocationMustFail()) return nullptr;
  void* block = std::malloc(bytes);
  if (block != nullptr) {
    liveBlocks.fetch_add(1, std::memory_order_relaxed);
    lastBytes.store(bytes, std::memory_order_relaxed);
  }
  return block;
}

void heapFree(void* block) {
  if (block == nullptr) return;
  liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

int32_t liveHeapBlocks() { return liveBlocks.load(std::memory_order_relaxed); }

size_t lastHeapAllocationBytes() { return lastBytes.load(std::memory_order_relaxed); }

}  // namespace orlin::platform

// POSIX layer with the contract of the Windows calls the reader uses.
#define _FILE_OFFSET_BITS 64  // 64-bit offsets on 32-bit Linux: files beyond 2 GiB open and seek
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_faults.h"
#include "platform/platform.h"
#include "platform/system_heap.h"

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

namespace {

// One system read under the test faults (platform/file_faults.h).
ssize_t faultedRead(int fd, char* to, uint32_t count, bool first) {
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  const SystemReadPlan plan = planSystemRead(fd, position, count, first);
  if (plan.interrupt) {
    errno = EINTR;
    return -1;
  }
  if (plan.fail) {
    errno = EIO;
    return -1;
  }
  return ::read(fd, to, plan.count);
}

}  // namespace

int32_t read(FileHandle file, void* buffer, uint32_t count) {
  // Like _lread: loop over partial reads until the count or the end of the
  // file; a read interrupted by a signal is made again.
  const int fd = static_cast<int>(file);
  const bool faulted = fileFaultsOn();
  auto* out = static_cast<char*>(buffer);
  uint32_t done = 0;
  bool first = true;
  while (done < count) {
    const ssize_t got = faulted ? faultedRead(fd, out + done, count - done, first)
                                : ::read(fd, out + done, count - done);
    first = false;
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

int64_t position(FileHandle file) {
  const off_t here = ::lseek(static_cast<int>(file), 0, SEEK_CUR);
  return here < 0 ? -1 : static_cast<int64_t>(here);
}

bool seekTo(FileHandle file, int64_t offset) {
  return offset >= 0 && ::lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET) == offset;
}

void close(FileHandle file) { ::close(static_cast<int>(file)); }

void* systemHeapAlloc(size_t bytes) { return std::malloc(bytes); }
void systemHeapFree(void* block) { std::free(block); }

}  // namespace orlin::platform

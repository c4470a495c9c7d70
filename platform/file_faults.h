// The file layer's fault seam: what a test makes the system's reads do, on
// both platforms, so that read()'s loop over partial reads and its retry
// after an interruption are exercised as a network share, a FUSE mount or a
// signal in the host exercises them, and so that a file can fail, grow or
// shrink in the middle of a load.
//
// Off unless a test switches it on; the product never does. Off, each
// platform::read costs one relaxed atomic load on top of its system calls.
// On, every system read that platform::read makes (read(2) on POSIX, _lread
// on Windows) goes through the faults below. Opening, skip(), remaining()
// and close() are not faulted.
//
// A test sets the faults it wants, runs its loads, and clears them:
//
//   namespace platform = orlin::platform;
//   platform::FileFaults faults;
//   faults.readCap = 7;           // every system read asks for at most 7 bytes
//   faults.interrupt = true;      // the first system call of each read() is interrupted
//   faults.failAtByte = 4096;     // the system read that reaches byte 4096 of the file fails
//   platform::setFileFaults(faults);
//   ... loads ...
//   platform::clearFileFaults();
//
// Each fault, in the order a system read meets them:
//   beforeSystemRead  called first, with the read about to be made (below);
//                     it may change the file.
//   interrupt         the first system call of each platform::read: POSIX
//                     returns -1 with errno EINTR having read nothing;
//                     Windows asks for half the bytes left (rounded up),
//                     the short-read path of _lread. The call after it reads
//                     normally.
//   readCap           every system read asks for at most this many bytes
//                     (0: no cap).
//   failAtByte        a system read at file position p asking for n bytes
//                     with p <= k < p + n asks only for the k - p bytes
//                     before k; one at position k fails (POSIX: -1 with
//                     errno EIO; Windows: HFILE_ERROR), and so does every
//                     later read that reaches k (-1: no failure).
//
// A file that changes between two reads: the hook runs before every system
// read, on the thread that reads, with the read's position, the count about
// to be asked and the number of system reads since setFileFaults (1 for the
// first). It may change the file through a name and a handle of its own
// (truncate it, append to it, overwrite bytes); the system read that follows
// sees the new contents, as with a writer in another process. For instance a
// file that shrinks to 100 bytes once the first 12 have been read:
//
//   struct Shrink { std::string path; bool done = false; };
//   void shrinkAfterHeader(void* context, const platform::SystemRead& r) {
//     auto& s = *static_cast<Shrink*>(context);
//     if (!s.done && r.position >= 12) { std::filesystem::resize_file(s.path, 100); s.done = true; }
//   }
//   Shrink shrink{file.path()};
//   faults.beforeSystemRead = &shrinkAfterHeader;
//   faults.hookContext = &shrink;
//
// The same hook makes the bytes differ between two reads of one range: it
// sees the position come round again (or counts the system reads) and
// overwrites the bytes there before the second read.
//
// Threads: setFileFaults and clearFileFaults only while no load runs (at the
// start or end of a test, as setHeapTracking); the loads that follow may run
// on any thread. fileFaultCounts from any thread.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace orlin::platform {

// One system read about to be made under the faults.
struct SystemRead {
  FileHandle file = kInvalidFile;
  int64_t position = 0;  // the file's position before it
  uint32_t count = 0;    // bytes platform::read still wants (before the faults cut it)
  uint64_t index = 0;    // system reads since setFileFaults, this one included
};
using SystemReadHook = void (*)(void* context, const SystemRead& read);

struct FileFaults {
  uint32_t readCap = 0;
  bool interrupt = false;
  int64_t failAtByte = -1;
  SystemReadHook beforeSystemRead = nullptr;
  void* hookContext = nullptr;
};

// Installs `faults` for every platform::read from now on, and restarts the
// counts; a FileFaults of its defaults is the same as clearFileFaults.
void setFileFaults(const FileFaults& faults);
void clearFileFaults();
// The faults installed now (their defaults when none are).
FileFaults fileFaults();

// What the faults did since setFileFaults.
struct FileFaultCounts {
  uint64_t systemReads = 0;    // system reads made or faked under the faults
  uint64_t interruptions = 0;  // first calls interrupted (EINTR) or cut short (Windows)
  uint64_t cappedReads = 0;    // system reads whose count the cap cut
  uint64_t failures = 0;       // system reads failed at failAtByte
};
FileFaultCounts fileFaultCounts();

// --- For the two platform files ---

// True while faults are installed: the one relaxed load of a read.
bool fileFaultsOn();

// What one system read under the faults does, planned from its position;
// runs the hook first. `first`: the first system call of this
// platform::read. The platform file carries it out.
struct SystemReadPlan {
  bool interrupt = false;  // interrupted or cut short (see above), as the platform does it
  bool fail = false;       // fail without reading
  uint32_t count = 0;      // otherwise: the bytes to ask for (at least 1)
};
SystemReadPlan planSystemRead(FileHandle file, int64_t position, uint32_t count, bool first);

}  // namespace orlin::platform

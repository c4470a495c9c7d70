// The soak's files on disk and the faults it injects into them and into the
// heap.
//
// FileSet: a folder of its own with good files (every encoding the reader
// takes, loops from "smpl" and "TQlp"; the first, index 0, larger, so that a
// Background load of it takes a while), files of formats the
// reader refuses, and a name that never exists. Each path keeps the history
// of the contents it has held, so that a check can tell which contents a
// load that ran in a window of time may have read. Disk faults replace a
// file by rename (with another good file, a truncated copy, a refused
// format) or delete it; a repair puts the original back.
//
// AllocationFaults: failHeapAllocation armed at random moments, suspended
// around the soak's own reference loads so that they never take the failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/soak/soak_random.h"
#include "tests/support/wav_writer.h"

namespace soak {

using ContentId = int32_t;
inline constexpr ContentId kAbsent = -1;  // no file at the path

class FileSet {
 public:
  // Makes the folder and writes `goodFiles` good files, the refused ones and
  // the missing name's path, all from `random`.
  FileSet(Random& random, int32_t goodFiles);
  ~FileSet();  // removes the folder and everything in it
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;

  bool ok() const { return !folder_.empty(); }
  const std::string& folder() const { return folder_; }
  int32_t pathCount() const { return static_cast<int32_t>(paths_.size()); }
  const std::string& path(int32_t index) const { return paths_[static_cast<size_t>(index)].name; }
  // The path's index, -1 for a name that is none of them.
  int32_t indexOf(std::string_view name) const;

  // Disk changes so far: the clock of the histories.
  uint64_t now() const { return now_; }
  ContentId current(int32_t index) const { return paths_[static_cast<size_t>(index)].history.back().second; }
  // The contents the path held at any moment from `since` on: the one in
  // place at `since` and every later one, without repeats.
  std::vector<ContentId> versionsSince(int32_t index, uint64_t since) const;
  bool changedSince(int32_t index, uint64_t since) const;
  const wavtest::Bytes& bytes(ContentId id) const { return contents_[static_cast<size_t>(id)]; }

  // Replaces a good path's file by its other good file (by rename); false
  // for a path that is no good one.
  bool replace(int32_t index);
  // The same in two halves: the other file written beside the path, then
  // renamed over it (a moment the caller picks). index -1: no good path.
  struct Replacement {
    int32_t index = -1;
    ContentId content = kAbsent;
    std::string staged;
  };
  Replacement stageReplacement(int32_t index);
  void commit(const Replacement& replacement);
  // One disk fault on a random good path; answers what it did.
  std::string injectFault(Random& random);
  // Puts a random damaged path's original file back; empty when none is damaged.
  std::string repairOne(Random& random);
  int32_t damagedCount() const;

 private:
  struct Path {
    std::string name;
    ContentId original = kAbsent;
    ContentId alternative = kAbsent;  // another good file for replacements
    std::vector<ContentId> truncated;  // the original cut short at a few lengths
    std::vector<ContentId> refused;    // files of formats the reader refuses
    bool faultable = false;           // a good path: faults and repairs reach it
    std::vector<std::pair<uint64_t, ContentId>> history;  // (clock, content) from the start
  };

  ContentId addContent(wavtest::Bytes bytes);
  // Writes the content beside the path and renames it over the path (or
  // deletes the path for kAbsent), then records it.
  void put(int32_t index, ContentId content);
  std::string stage(ContentId content);  // the file beside the path: its name
  void commit(int32_t index, ContentId content, const std::string& staged);

  std::string folder_;
  std::vector<Path> paths_;
  std::vector<wavtest::Bytes> contents_;
  uint64_t now_ = 0;
  uint32_t tempCounter_ = 0;
};

class AllocationFaults {
 public:
  // Makes the nth heap allocation from now fail (1..3); counts it.
  void arm(Random& random);
  // No failure pending from now on (the one armed, if it has not fired, is dropped).
  void disarm();
  // Around the soak's own heap use: the failure, if pending, waits until
  // resume. Only while no load runs (the caller holds loadLock).
  void suspend();
  void resume();
  int32_t armed() const { return armed_; }
  // Failures the heap layer has answered since the soak began.
  uint64_t fired() const;
  void begin();  // takes the heap layer's counts as the start

 private:
  uint64_t callsAtArm_ = 0;  // allocations + failures when it was armed
  int32_t nth_ = 0;          // pending: the nth call after callsAtArm_
  int32_t resumeNth_ = 0;
  int32_t armed_ = 0;
  uint64_t failuresAtBegin_ = 0;
};

}  // namespace soak

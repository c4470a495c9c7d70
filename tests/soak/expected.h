// What a file under given settings must give a player, computed once per
// (file content, settings) and kept: a solo load of that content straight
// through the reader (no host, no other load, no heap fault; short or
// interrupted system reads, which must change nothing), read through the
// reference player (readRecord, heap checks). Independent of every load the
// soak checks against it.
//
// The reader's working state is one per process, so a reference load runs
// only when no other load does: it takes loadLock from free to a scan's
// value, as a loader's scan does, and runs the reader inside it. When the
// lock is taken (a Background load runs), find answers null and the caller
// asks again later.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "hostsim/player.h"
#include "tests/soak/file_set.h"

namespace soak {

// A load's settings as the list pins give them and the store records them.
struct Settings {
  int32_t storage = 2;    // 0 "32bit", 1 "16bit", 2 "Mixed"
  int32_t lofi = 1;       // factor 1, 2, 4, 8, 16
  int32_t stereo = 1;     // 0 "Mono", 1 "Stereo"
  int32_t normalise = 0;  // 0 off, 1..5: 0 dB .. -24 dB
  auto key() const { return std::tuple(storage, lofi, stereo, normalise); }
  bool operator==(const Settings& other) const { return key() == other.key(); }
  std::string text() const;
};

struct Expected {
  bool loaded = false;                   // the reader took the file
  hostsim::player::SlotRead read;        // what a player reads of it (loaded only)
  std::vector<std::string> violations;   // what the reference player found wrong in the solo load
};

class ExpectedCache {
 public:
  ExpectedCache(const FileSet& files, AllocationFaults& faults) : files_(files), faults_(faults) {}

  // The outcome for `content` under `settings`; null when it is not known
  // yet and cannot be computed now (another load holds the lock). [the
  // audio thread]
  const Expected* find(ContentId content, const Settings& settings);
  int32_t referenceLoads() const { return referenceLoads_; }

 private:
  Expected load(ContentId content, const Settings& settings);

  const FileSet& files_;
  AllocationFaults& faults_;
  std::map<std::tuple<ContentId, int32_t, int32_t, int32_t, int32_t>, Expected> cache_;
  std::map<ContentId, std::string> written_;  // reference copies on disk
  int32_t referenceLoads_ = 0;
};

}  // namespace soak

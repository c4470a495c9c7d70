// The soak's checks and its report.
//
// Tally: the counts of one run and the first problems in words; its line()
// is the report's last line.
//
// Checker: what a player sees, read on the audio thread of each instance
// after every block: every slot whose stamp is not -1 is read through the
// reference player with the heap checks and cell hashes, and
//   - each violation the player reports counts (wrong);
//   - a slot read twice under one stamp and sample address must give the
//     same read, and the stamp must not change during a read (torn);
//   - a load seen for the first time must give what its file, under the
//     settings the store recorded for it, gives a solo load (wrong): any
//     content the file held from the last read that found the slot loaded
//     (no load of it ran then) until now is acceptable.
// The comparison waits when the expected content cannot be computed yet.
//
// At a settle, once every load has finished: a slot whose pin names a good
// file must hold exactly that file's content under the instance's settings
// (lost); every other slot must be empty (wrong). Before the settle's panic
// input (`strict` false) a slot may still hold, or lack, what a disk or heap
// fault since its last load explains; after it (`strict`) nothing excuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/player.h"
#include "tests/soak/expected.h"
#include "tests/soak/file_set.h"

namespace soak {

struct Tally {
  int64_t steps = 0, loads = 0, faults = 0, playerReads = 0, settles = 0;
  int64_t lost = 0, leaked = 0, torn = 0, wrong = 0, badFrees = 0, wedged = 0;
  // What the run reached: loads seen while their instance was in Background
  // mode, loads whose file changed on disk in their window (more than one
  // acceptable content), heap allocations that failed, solo loads made.
  int64_t backgroundLoads = 0, changedUnderLoad = 0, heapFailures = 0, referenceLoads = 0;
  int64_t replacedUnderReader = 0;  // files renamed over while a Background reader ran
  std::vector<std::string> details;  // the first problems, each with its step

  // Counts one problem of `counter` and keeps its text (the first 40).
  void problem(int64_t& counter, int64_t step, const std::string& text);
  bool clean() const { return lost + leaked + torn + wrong + badFrees + wedged == 0; }
  std::string line(uint64_t seed, int32_t size) const;
  std::string reach() const;
};

// What the checks keep of one slot of one instance.
struct SlotTrack {
  bool held = false;            // a load is known: its stamp, address and first read
  int32_t stamp = -1;
  const void* samplePtr = nullptr;
  hostsim::player::SlotRead first;
  uint64_t loadWindow = 0;      // disk clock from which its file's contents were acceptable
  uint64_t windowStart = 0;     // disk clock at the last read that found the slot loaded
};

class Checker {
 public:
  Checker(const FileSet& files, ExpectedCache& cache, Tally& tally) : files_(files), cache_(cache), tally_(tally) {}

  // Reads every slot of the instance's store once, as a player on its audio
  // thread, and checks what it read.
  // `background`: the instance is in Background mode (only counted).
  // `linkCell`: the first cell of its link output; where it carries the
  // InfoTable address (4-byte pointers) the read starts there, as a
  // player's does, and it must name the instance's table (wrong).
  void readAll(const std::string& who, int32_t instanceHandle, const float* linkCell, std::vector<SlotTrack>& tracks,
               bool background, int64_t step);
  // Comparisons that waited for their expected content; true when none waits.
  bool resolvePending();
  // The settle checks of one instance: `pins` holds each used slot's file
  // index (-1: no file), `settings` the instance's settings; `heapExcuses`
  // counts the failed heap allocations not yet used to explain an empty slot.
  void settle(const std::string& who, int32_t instanceHandle, std::vector<SlotTrack>& tracks,
              const std::vector<int32_t>& pins, const Settings& settings, bool strict, int64_t& heapExcuses,
              int64_t step);
  // Forgets the loads of a closed instance (its store was released).
  static void forget(std::vector<SlotTrack>& tracks);

 private:
  struct Pending {
    std::string who;
    int32_t slot = 0;
    int64_t step = 0;
    hostsim::player::SlotRead read;
    std::string name;
    std::vector<ContentId> versions;
    Settings settings;
  };
  // Judges a new load: 1 matched, 0 no version matched (counted), -1 not known yet.
  int32_t judge(const Pending& p);
  const Expected* expected(ContentId content, const Settings& settings, int64_t step);

  const FileSet& files_;
  ExpectedCache& cache_;
  Tally& tally_;
  std::vector<Pending> pending_;
  std::vector<const Expected*> reported_;  // solo loads whose violations were counted
};

}  // namespace soak

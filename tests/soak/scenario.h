// The soak's scenario driver: several loader instances in one simulated host
// (the module linked in, its GUI objects on threads of their own, some
// instances without one), driven step by step from one seed: file pins and
// settings pins changed, the panic input pressed, instances closed and
// reopened, disk and heap faults injected; after every step each instance
// runs one block and the checks read its store. Settles at random moments
// and at the end; after the last instance closes, the heap must hold nothing
// of the module's.
#pragma once

#include <cstdint>
#include <string>

#include "tests/soak/checks.h"

namespace soak {

struct Options {
  uint64_t seed = 1;
  int32_t size = 600;      // steps
  int32_t instances = 4;   // loader instances in the host
  int32_t guiLess = 1;     // of which without a GUI object (Immediate loads only)
  int32_t slots = 32;      // file pins used per instance
  int32_t files = 10;      // good files on disk (beside the refused ones and a missing name)
  bool verbose = false;    // print every action
};

// The command line that runs these options again.
std::string replayCommand(const std::string& program, const Options& options);

// One run: its counts and first problems. Needs heap tracking on and no
// module block live when it starts.
Tally runSoak(const Options& options);

}  // namespace soak

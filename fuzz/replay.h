// What the replay driver (replay_main.cpp) needs of a fuzz target beside its
// entry, LLVMFuzzerTestOneInput: its name, its built-in seeds (files, without
// the selector byte) and how many selector values to put each file under.
// Each target's seeds file defines replayTarget(). seeds_main.cpp is a
// driver that only writes the seeds: a fuzz build has no need of the plain
// build of a target's code for that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tests/support/wav_writer.h"

namespace orlinfuzz {

struct ReplayTarget {
  const char* name;                  // for the driver's messages
  std::vector<wavtest::Bytes> seeds;  // run under every selector value
  uint32_t selectors;                // selector values 0..selectors-1 reach everything the first byte chooses
  uint32_t largeFileSelectors;       // those run for a file over the driver's small-file size
};

ReplayTarget replayTarget();

// Writes the seeds into `dir` (made when missing) as a fuzzer corpus:
// seed-N, each with the selector byte 0 before the file. False when one
// cannot be written.
bool writeSeeds(const std::filesystem::path& dir, const ReplayTarget& target);

}  // namespace orlinfuzz

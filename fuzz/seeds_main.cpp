// Writes a fuzz target's built-in seeds as a fuzzer corpus, without the
// target's code: what the fuzz stage needs beside the libFuzzer binary.
//   SEEDS --write-seeds DIR
#include <cstdio>
#include <string>

#include "fuzz/replay.h"

int main(int argc, char** argv) {
  const orlinfuzz::ReplayTarget target = orlinfuzz::replayTarget();
  if (argc != 3 || std::string(argv[1]) != "--write-seeds") {
    std::fprintf(stderr, "usage: %s --write-seeds DIR\n", argv[0]);
    return 2;
  }
  return orlinfuzz::writeSeeds(argv[2], target) ? 0 : 1;
}

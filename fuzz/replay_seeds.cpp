/*
 * Turns a target's seeds into numbered files that already are fuzz inputs, as the replay driver's
 * --raw mode takes them.
 */
#include <fstream>
#include <string>

#include "fuzz/replay.h"

namespace orlinfuzz {

bool writeSeeds(const std::filesystem::path& dir, const ReplayTarget& target) {
  std::error_code ec;
  // A failure here surfaces below, where opening the first seed's file fails.
  std::filesystem::create_directories(dir, ec);
  int n = 0;
  for (const wavtest::Bytes& seed : target.seeds) {
    std::ofstream out(dir / ("seed-" + std::to_string(n++)), std::ios::binary);
    out.put(0);
    out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    if (!out) return false;
  }
  return true;
}

}  // namespace orlinfuzz

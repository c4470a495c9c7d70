// The soak's random numbers: one seeded generator (splitmix64) behind every
// choice, so that a seed names one run's sequence of steps and faults on any
// machine. Thread timing is not part of it: a replay takes the same steps,
// while the GUI threads may interleave differently.
#pragma once

#include <cstdint>

namespace soak {

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1 (n > 0).
  int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint64_t>(n)); }
  bool chance(int32_t percent) { return below(100) < percent; }

 private:
  uint64_t state_;
};

}  // namespace soak

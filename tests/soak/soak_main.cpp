// orlin_soak: the loader under a long random load, in one simulated host.
//
//   orlin_soak [--seed N | --seeds A..B] [--size STEPS] [--instances N]
//              [--gui-less N] [--slots N] [--files N] [--verbose]
//
// Each seed runs once; its line says what ran and what was found. A failing
// seed prints its first problems and the command that runs it again. With
// several seeds a last line sums them up. Exit status 0 only when every run
// was clean.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "tests/soak/scenario.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: orlin_soak [--seed N | --seeds A..B] [--size STEPS] [--instances N] [--gui-less N]\n"
               "                  [--slots N] [--files N] [--verbose]\n");
  return 2;
}

bool number(const char* text, long long min, long long& out) {
  char* end = nullptr;
  out = std::strtoll(text, &end, 10);
  return end != text && *end == '\0' && out >= min;
}

}  // namespace

int main(int argc, char** argv) {
  soak::Options options;
  long long first = 1, last = 1;
  bool range = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long long n = 0;
    auto take = [&](long long min) {
      if (value == nullptr || !number(value, min, n)) return false;
      ++i;
      return true;
    };
    if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--seed" && take(0)) {
      first = last = n;
      range = false;
    } else if (arg == "--seeds" && value != nullptr) {
      const char* dots = std::strstr(value, "..");
      if (dots == nullptr || !number(std::string(value, dots).c_str(), 0, first) || !number(dots + 2, first, last))
        return usage();
      range = true;
      ++i;
    } else if (arg == "--size" && take(1)) {
      options.size = static_cast<int32_t>(n);
    } else if (arg == "--instances" && take(1)) {
      options.instances = static_cast<int32_t>(n);
    } else if (arg == "--gui-less" && take(0)) {
      options.guiLess = static_cast<int32_t>(n);
    } else if (arg == "--slots" && take(1) && n <= 255) {
      options.slots = static_cast<int32_t>(n);
    } else if (arg == "--files" && take(1)) {
      options.files = static_cast<int32_t>(n);
    } else {
      return usage();
    }
  }
  if (options.guiLess > options.instances) return usage();

  // Every heap block of the module is tracked from the start.
  if (!orlin::platform::setHeapTracking(true)) {
    std::fprintf(stderr, "orlin_soak: heap tracking could not begin\n");
    return 1;
  }
  int failed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long long seed = first; seed <= last; ++seed) {
    options.seed = static_cast<uint64_t>(seed);
    const auto runStart = std::chrono::steady_clock::now();
    const soak::Tally tally = soak::runSoak(options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
    if (!tally.clean()) {
      ++failed;
      for (const std::string& d : tally.details) std::printf("  %s\n", d.c_str());
      std::printf("replay: %s\n", soak::replayCommand(argv[0], options).c_str());
    }
    std::printf("soak: %lld steps in %.1f s (%.0f steps/s)\n", static_cast<long long>(tally.steps), seconds,
                seconds > 0 ? static_cast<double>(tally.steps) / seconds : 0.0);
    std::printf("%s\n", tally.reach().c_str());
    std::printf("%s\n", tally.line(options.seed, options.size).c_str());
    std::fflush(stdout);
  }
  if (range) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("soak: seeds %lld..%lld size %d: %lld runs in %.0f s, %d failed: %s\n", first, last, options.size,
                last - first + 1, seconds, failed, failed == 0 ? "clean" : "FAILED");
  }
  return failed == 0 ? 0 : 1;
}

// Runs files through a fuzz target's entry without libFuzzer, so that CI puts
// the real-file corpus, the built-in seeds and any saved crash input through
// exactly what the fuzzer runs. One driver for every target (replay.h): each
// is linked with its entry and its seeds.
//
//   REPLAY [--all] PATH...     each file under the selectors (below)
//   REPLAY --raw PATH...       each file is a fuzz input already
//   REPLAY --write-seeds DIR   writes the seeds as a fuzzer corpus
//
// PATH is a file or a folder (its files, recursively, but for .md notes).
// Each file is prefixed with every selector value: all of them for files up
// to kSmallFile bytes (or with --all), the target's large-file selectors for
// larger ones. The built-in seeds always run under every selector. Exit 0
// when all ran, 77 (a skip for ctest) when a PATH does not exist; a broken
// invariant aborts.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr std::uintmax_t kSmallFile = 256 * 1024;
constexpr int kSkipped = 77;

using wavtest::Bytes;

bool readFile(const std::filesystem::path& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void runSelectors(const Bytes& file, uint32_t selectors) {
  Bytes input(file.size() + 1);
  std::copy(file.begin(), file.end(), input.begin() + 1);
  for (uint32_t s = 0; s < selectors; ++s) {
    input[0] = static_cast<uint8_t>(s);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const orlinfuzz::ReplayTarget target = orlinfuzz::replayTarget();
  bool raw = false;
  bool all = false;
  std::vector<std::filesystem::path> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--raw") {
      raw = true;
    } else if (arg == "--all") {
      all = true;
    } else if (arg == "--write-seeds" && i + 1 < argc) {
      return orlinfuzz::writeSeeds(argv[++i], target) ? 0 : 1;
    } else {
      paths.emplace_back(arg);
    }
  }

  for (const Bytes& seed : target.seeds) runSelectors(seed, target.selectors);

  int files = 0;
  for (const std::filesystem::path& path : paths) {
    if (!std::filesystem::exists(path)) {
      std::printf("%s: %s is absent, skipped\n", target.name, path.string().c_str());
      return kSkipped;
    }
    std::vector<std::filesystem::path> list;
    if (std::filesystem::is_directory(path)) {
      // Notes beside the inputs (a folder's README.md) are no inputs.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
        if (entry.is_regular_file() && entry.path().extension() != ".md") list.push_back(entry.path());
    } else {
      list.push_back(path);
    }
    for (const std::filesystem::path& file : list) {
      Bytes bytes;
      if (!readFile(file, bytes)) {
        std::fprintf(stderr, "%s: cannot read %s\n", target.name, file.string().c_str());
        return 1;
      }
      if (raw) {
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      } else {
        const bool small = bytes.size() <= kSmallFile;
        runSelectors(bytes, all || small ? target.selectors : target.largeFileSelectors);
      }
      ++files;
    }
  }
  std::printf("%s: %d file(s) and the seeds ran clean\n", target.name, files);
  return 0;
}

// Runs files through the WAV reader's fuzz entry without libFuzzer, so that
// CI puts the real-file corpus, the built-in seeds and any saved crash input
// through exactly what the fuzzer runs.
//
//   wav_fuzz_replay [--all] PATH...     each file under the selectors (below)
//   wav_fuzz_replay --raw PATH...       each file is a fuzz input already
//   wav_fuzz_replay --write-seeds DIR   writes the seeds as a fuzzer corpus
//
// PATH is a file or a folder (its files, recursively, but for .md notes).
// Each file is prefixed with every selector value: all of them for files up
// to kSmallFile bytes (or with --all), the converter selectors
// (normalisation off) for larger ones.
// The built-in seeds always run under every selector. Exit 0 when all ran, 77
// (a skip for ctest) when a PATH does not exist; a broken invariant aborts.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/wav_reader_fuzz.h"
#include "tests/support/wav_writer.h"

namespace {

constexpr std::uintmax_t kSmallFile = 256 * 1024;
constexpr int kSkipped = 77;

using wavtest::Bytes;

std::vector<Bytes> seeds() {
  using namespace wavtest;
  std::vector<int16_t> ramp;
  for (int i = 0; i < 300; ++i) ramp.push_back(static_cast<int16_t>(i * 97 - 12000));
  std::vector<int32_t> wide;
  for (int i = 0; i < 300; ++i) wide.push_back(i * 27961 - 4000000);
  std::vector<float> floats;
  for (int i = 0; i < 300; ++i) floats.push_back(static_cast<float>(i) / 150.0f - 1.0f);
  Bytes header(kTqchBytes, 0x42);
  return {
      WavFile().fmt({}).data(pcm16(ramp)).smpl({{.start = 10, .end = 200}}).bytes(),
      WavFile().fmt({.channels = 2}).data(pcm16(ramp)).tqch(header).tqlp({.loopStart = 5, .loopEnd = 100}).bytes(),
      WavFile().fmt({.channels = 2, .bitsPerSample = 24}).chunk("LIST", Bytes(9, 'l'), {.pad = false}).data(pcm24(wide)).bytes(),
      WavFile().tqlp({.playStart = 3, .playEnd = 90}).fmt({.bitsPerSample = 32}).data(pcm32(wide)).bytes(),
      WavFile().fmt({.formatTag = 3, .channels = 2, .bitsPerSample = 32, .extra = {0, 0}}).chunk("fact", Bytes(4, 0))
          .data(float32(floats)).smpl({{.type = 1, .start = 0, .end = 148}}).bytes(),
      WavFile().fmt({}).data(pcm16(ramp), {.declaredSize = 0xFFFFFFFFu}).bytes(),
  };
}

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
      const std::filesystem::path dir = argv[++i];
      std::filesystem::create_directories(dir);
      int n = 0;
      for (const Bytes& seed : seeds()) {
        std::ofstream out(dir / ("seed-" + std::to_string(n++)), std::ios::binary);
        out.put(0);
        out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
      }
      return 0;
    } else {
      paths.emplace_back(arg);
    }
  }

  for (const Bytes& seed : seeds()) runSelectors(seed, orlinfuzz::kSelectorCount);

  int files = 0;
  for (const std::filesystem::path& path : paths) {
    if (!std::filesystem::exists(path)) {
      std::printf("wav_fuzz_replay: %s is absent, skipped\n", path.string().c_str());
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
        std::fprintf(stderr, "wav_fuzz_replay: cannot read %s\n", file.string().c_str());
        return 1;
      }
      if (raw) {
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      } else {
        const bool small = bytes.size() <= kSmallFile;
        runSelectors(bytes, all || small ? orlinfuzz::kSelectorCount : orlinfuzz::kConverterSelectorCount);
      }
      ++files;
    }
  }
  std::printf("wav_fuzz_replay: %d file(s) and the seeds ran clean\n", files);
  return 0;
}

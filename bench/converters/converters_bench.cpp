// Throughput of every converter: MB of "data" body per second, for each
// channel case with and without the peak, from a large file (served from the
// page cache after the first pass). The first column is the bare block read,
// the ceiling a converter can reach.
//
//   converters_bench [MiB per file, default 16] [repetitions, default 3]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/sample_buffer.h"
#include "wav/converters.h"
#include "wav/wav_reader.h"

namespace {

using orlin::CellType;
using orlin::Encoding;

// The name goes both into the printed row and into the temporary file's name, so each encoding
// gets its own file.
const char* encodingName(Encoding e) {
  switch (e) {
    case Encoding::pcm16: return "pcm16";
    case Encoding::pcm24: return "pcm24";
    case Encoding::pcm32: return "pcm32";
    case Encoding::float32: return "float32";
  }
  return "?";
}

// A data body of about `bytes` bytes (a whole number of two-channel frames
// at LoFi 16) of random samples within full scale.
std::string writeDataFile(Encoding e, uint32_t bytes) {
  // At 3 bytes per sample the unit is 96 bytes, so a request for 16777216 bytes loses 64 and
  // becomes 16777152.
  const uint32_t unit = orlin::bytesPerSample(e) * 2 * 16;
  bytes -= bytes % unit;
  std::vector<uint8_t> data(bytes);
  // The seed depends on the encoding alone, so repeated runs of the program convert the same
  // samples.
  std::mt19937 rng(static_cast<uint32_t>(e) + 1);
  // Random bytes are valid integer samples but could form NaN or infinity as floats, so floats are
  // drawn from a range.
  if (e == Encoding::float32) {
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (uint32_t i = 0; i + 4 <= bytes; i += 4) {
      const float v = d(rng);
      std::memcpy(&data[i], &v, 4);
    }
  } else {
    for (auto& b : data) b = static_cast<uint8_t>(rng());
  }
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("orlin_conv_bench_" + std::string(encodingName(e)) + ".raw"))
                               .string();
  FILE* f = std::fopen(path.c_str(), "wb");
  // A failed or short write ends the program, so no rate is computed from a partial file.
  if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::fclose(f);
  return path;
}

struct Case {
  int32_t channels;
  int32_t stereoMode;
  bool peak;
};
// The order must match the column titles printed in main: one channel, stereo, then two channels
// mixed to one, each without and with the peak.
const Case kCases[] = {{1, 0, false}, {1, 0, true}, {2, 1, false},
                       {2, 1, true},  {2, 0, false}, {2, 0, true}};

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Best time of `reps` runs of one converter over the whole file.
double timeConverter(const orlin::ConverterEntry& e, const Case& c, const std::string& path,
                     uint32_t dataBytes, uint8_t* readBuffer, int reps) {
  orlin::LoaderState& st = orlin::loaderState;
  uint32_t n = dataBytes / orlin::bytesPerSample(e.encoding) / static_cast<uint32_t>(e.lofiFactor);
  uint32_t rightOffset = 0;
  if (c.channels == 2) {
    if (c.stereoMode != 0) {
      // Left and right share the n cells, with one cell between the halves. For 8388608 cells the
      // right half starts at 4194305 and ends one past n, which needs the extra cells allocated
      // below.
      rightOffset = n / 2 + 1;
    } else {
      // A mix yields one cell per pair of samples, so 8388608 samples fill 4194304 cells.
      n /= 2;
    }
  }
  // Zero-filling touches the memory before the clock starts, and the repetitions reuse it, so the
  // cost of fresh pages stays out of the result.
  std::vector<uint8_t> cells((static_cast<size_t>(n) + orlin::kExtraCells) *
                             orlin::cellBytes(e.cells));
  double best = 1e30;
  for (int r = 0; r < reps; ++r) {
    // The file has no header, so a newly opened handle already stands at the first sample.
    const orlin::platform::FileHandle h = orlin::platform::openRead(path.c_str());
    // run() takes no arguments: its input and output go through this shared state, which is set
    // again for each repetition so that none depends on what the last one left.
    st.fileHandle = h;
    st.dataBytes = dataBytes;
    st.channelCount = c.channels;
    st.stereoMode = c.stereoMode;
    st.normaliseGain = c.peak ? 1.0f : 0.0f;
    st.rightOffset = rightOffset;
    st.sampleData = cells.data();
    st.sampleCount = n;
    st.readBuffer = readBuffer;
    const auto t0 = std::chrono::steady_clock::now();
    e.run();
    const auto t1 = std::chrono::steady_clock::now();
    orlin::platform::close(h);
    // The minimum drops repetitions slowed by other activity on the machine.
    best = std::min(best, seconds(t1 - t0));
  }
  return best;
}

// Reads with the block size the caller gives and discards the data. An early end of file or a read
// error stops the loop, and the time so far still counts.
double timeReadOnly(const std::string& path, uint32_t dataBytes, uint32_t block,
                    uint8_t* readBuffer, int reps) {
  double best = 1e30;
  for (int r = 0; r < reps; ++r) {
    const orlin::platform::FileHandle h = orlin::platform::openRead(path.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t remaining = dataBytes;
    while (remaining > 0) {
      const int32_t got = orlin::platform::read(h, readBuffer, std::min(remaining, block));
      if (got <= 0) break;
      remaining -= static_cast<uint32_t>(got);
    }
    const auto t1 = std::chrono::steady_clock::now();
    orlin::platform::close(h);
    best = std::min(best, seconds(t1 - t0));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t mib = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 16;
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::vector<uint8_t> readBuffer(orlin::kReadBufferBytes);

  std::printf("MB/s (10^6 bytes of data body per second), best of %d, %u MiB per file\n\n", reps,
              mib);
  std::printf("%-24s %8s %8s %8s %8s %8s %8s %8s\n", "converter", "read", "1ch", "1ch+pk",
              "stereo", "st+pk", "mix", "mix+pk");
  for (Encoding enc : {Encoding::pcm16, Encoding::pcm24, Encoding::pcm32, Encoding::float32}) {
    const std::string path = writeDataFile(enc, mib * 1024u * 1024u);
    // The size is taken from the file because writeDataFile rounds the request down.
    const auto dataBytes = static_cast<uint32_t>(std::filesystem::file_size(path));
    // 16 MiB counts as 16.78 MB, so a pass of 0.01 s prints as about 1678.
    const double mb = dataBytes / 1e6;
    timeReadOnly(path, dataBytes, orlin::blockBytes(enc), readBuffer.data(), 1);  // warm the cache
    const double readRate =
        mb / timeReadOnly(path, dataBytes, orlin::blockBytes(enc), readBuffer.data(), reps);
    for (const orlin::ConverterEntry& e : orlin::kConverters) {
      // The file holds samples of one encoding, so converters for the others are passed over.
      if (e.encoding != enc) continue;
      char name[32];
      std::snprintf(name, sizeof name, "%s->%s L%d", encodingName(e.encoding),
                    e.cells == CellType::float32 ? "f32" : "i16", static_cast<int>(e.lofiFactor));
      std::printf("%-24s %8.0f", name, readRate);
      for (const Case& c : kCases) {
        std::printf(" %8.0f", mb / timeConverter(e, c, path, dataBytes, readBuffer.data(), reps));
      }
      std::printf("\n");
      // Shows each row as soon as it is measured, even when the output is piped.
      std::fflush(stdout);
    }
    std::filesystem::remove(path);
  }
  // The cells were freed when timeConverter returned and the read buffer goes when main ends, so
  // the global state must not keep pointing at them.
  orlin::loaderState.readBuffer = nullptr;
  orlin::loaderState.sampleData = nullptr;
  return 0;
}

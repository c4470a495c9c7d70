// One full load, as a user feels it: readWavFile of a page-cached file into a
// fresh sample buffer, against libsndfile doing the same job and against the
// limit, in one interleaved run.
//
//   ours       readWavFile (open, chunk walk, fresh buffer, conversion, finish)
//   libsndfile sf_open + sf_readf_float / sf_readf_short into a fresh buffer,
//              plus an averaging, mixing or normalising pass where it has none
//   limit      open + 64 KiB read() + memcpy into a fresh destination of the
//              output's size
// and, where the cells are the file's samples, the same work the other way:
//   libsndfile + split   (two channels) sf_readf_short / sf_readf_float in
//              chunks, each split into the left and the right channel's area
//              of a fresh destination, as the store keeps them
//   one read   (one channel) open + one read() of the whole data straight
//              into a fresh destination
//
// Each repetition runs every job of a case once, in turn (A B C A B C ...);
// each ratio is taken within one repetition and reported as median and range.
// A normalised case also runs the same load without normalisation (D), and
// its cost is A / D. Beside it, two floors of that cost for a gain pass
// that follows the conversion, (D + G) / D: G the time of applyGain over as
// many cells as the load stores, on cells that stay in cache (its
// arithmetic alone), and G the time of a plain read and write of a mapped
// buffer of the output's size that is not in cache (its memory traffic
// alone). A third floor bounds normalising in one store, which reads the
// data twice: G the time of one more read() of the whole data from the
// page cache into a block in cache, with no work on the bytes. Times
// exclude freeing the output.
//
//   load_bench [MiB of sample data per file, default 64] [repetitions, default 9]
//              [case filter: only the cases whose name contains it] [cold]
//
// With "cold" it measures only what normalising costs on files that are not
// in the page cache: each load starts after the file's pages were dropped
// (posix_fadvise DONTNEED), and a load in one store drops them again before
// each of its reads of the data, as a file larger than the cache is read.
//
// Pin it to one core (scripts/bench.sh does): taskset -c 3 load_bench
#include <emmintrin.h>
#include <fcntl.h>
#include <sched.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "module/load_state.h"
#include "platform/file_faults.h"
#include "store/sample_buffer.h"
#include "store/sample_store.h"
#include "tests/support/wav_writer.h"
#include "wav/converters.h"
#include "wav/gain.h"
#include "wav/normalise.h"
#include "wav/wav_reader.h"

namespace {

using orlin::Encoding;

constexpr size_t kLimitBlockBytes = 65536;
constexpr size_t kSndfileChunkFrames = 16384;  // frames per read when a pass follows

struct Source {
  Encoding encoding;
  int channels;
  bool operator<(const Source& o) const {
    return encoding != o.encoding ? encoding < o.encoding : channels < o.channels;
  }
};

struct Case {
  const char* name;
  Source source;
  bool int16Cells;
  int32_t lofi;
  int32_t stereoMode;  // 0 "Mono" mix, 1 "Stereo"
  float gain;          // 0 = normalisation off
};

constexpr Source P16x2{Encoding::pcm16, 2}, P16x1{Encoding::pcm16, 1}, P24x2{Encoding::pcm24, 2},
    P32x2{Encoding::pcm32, 2}, F32x2{Encoding::float32, 2}, F32x1{Encoding::float32, 1};

const Case kCases[] = {
    {"16-bit stereo -> float", P16x2, false, 1, 1, 0.0f},
    {"the same, normalised to 0 dB", P16x2, false, 1, 1, 1.0f},
    {"16-bit stereo -> 16-bit", P16x2, true, 1, 1, 0.0f},
    {"16-bit mono -> 16-bit", P16x1, true, 1, 1, 0.0f},
    {"16-bit mono -> 16-bit, normalised", P16x1, true, 1, 1, 1.0f},
    {"24-bit stereo -> float", P24x2, false, 1, 1, 0.0f},
    {"float stereo -> float", F32x2, false, 1, 1, 0.0f},
    {"float mono -> float", F32x1, false, 1, 1, 0.0f},
    {"float mono -> float, normalised", F32x1, false, 1, 1, 1.0f},
    {"16-bit stereo -> float, LoFi 4", P16x2, false, 4, 1, 0.0f},
    {"16-bit stereo -> Mono mix, float", P16x2, false, 1, 0, 0.0f},
    {"24-bit stereo -> 16-bit", P24x2, true, 1, 1, 0.0f},
    {"24-bit stereo -> 16-bit, normalised", P24x2, true, 1, 1, 1.0f},
    {"float stereo -> 16-bit", F32x2, true, 1, 1, 0.0f},
    {"32-bit stereo -> float", P32x2, false, 1, 1, 0.0f},
    {"32-bit stereo -> 16-bit", P32x2, true, 1, 1, 0.0f},
};

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "load_bench: %s %s\n", what, detail.c_str());
  std::exit(1);
}

// ---- Generated files ----

struct File {
  wavtest::TempFile temp;
  uint32_t dataBytes;
  uint32_t dataOffset;  // where the "data" body starts
};

// The offset of the "data" body: the chunks of the file walked from the start.
uint32_t dataOffsetOf(const wavtest::Bytes& file) {
  constexpr size_t kRiffHeader = 12, kChunkHeader = 8;
  size_t at = kRiffHeader;
  while (at + kChunkHeader <= file.size()) {
    uint32_t size;
    std::memcpy(&size, &file[at + 4], sizeof size);
    if (std::memcmp(&file[at], "data", 4) == 0) return static_cast<uint32_t>(at + kChunkHeader);
    at += kChunkHeader + size;
  }
  fail("no data chunk in", "a generated file");
  return 0;
}

// A WAV file with `bytes` of random sample data (a whole number of groups of
// every LoFi factor); float samples lie within +-1.
File makeFile(const Source& s, uint64_t bytes) {
  const uint32_t sample = orlin::bytesPerSample(s.encoding);
  const uint64_t unit = uint64_t{sample} * 2 * orlin::kMaxLofiFactor;
  bytes = std::max(unit, bytes - bytes % unit);
  wavtest::Bytes data(static_cast<size_t>(bytes));
  std::mt19937 rng(static_cast<uint32_t>(s.encoding) * 2 + static_cast<uint32_t>(s.channels));
  if (s.encoding == Encoding::float32) {
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (size_t i = 0; i + 4 <= data.size(); i += 4) {
      const float v = d(rng);
      std::memcpy(&data[i], &v, 4);
    }
  } else {
    for (size_t i = 0; i + 4 <= data.size(); i += 4) {
      const auto v = static_cast<uint32_t>(rng());
      std::memcpy(&data[i], &v, 4);
    }
  }
  wavtest::Fmt fmt;
  fmt.formatTag = s.encoding == Encoding::float32 ? 3 : 1;
  fmt.channels = static_cast<uint16_t>(s.channels);
  fmt.bitsPerSample = static_cast<uint16_t>(sample * 8);
  const wavtest::Bytes file = wavtest::WavFile().fmt(fmt).data(data).bytes();
  File f{wavtest::TempFile(file), static_cast<uint32_t>(bytes), dataOffsetOf(file)};
  // Into the page cache, and proof that the file is whole.
  std::ifstream in(f.temp.path(), std::ios::binary);
  std::vector<char> block(kLimitBlockBytes);
  uint64_t total = 0;
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    total += static_cast<uint64_t>(in.gcount());
  }
  if (total < bytes) fail("cannot write", f.temp.path());
  return f;
}

// ---- The three jobs ----

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Cells per channel and in all, as the loader stores them (guards aside).
struct Shape {
  uint64_t frames;     // output frames per channel
  int outChannels;     // 1 or 2
  uint64_t outBytes;   // cells of all channels
};

Shape shapeOf(const Case& c, uint32_t dataBytes) {
  const uint32_t sample = orlin::bytesPerSample(c.source.encoding);
  const uint64_t fileFrames = dataBytes / sample / static_cast<uint32_t>(c.source.channels);
  Shape s{};
  s.frames = fileFrames / static_cast<uint32_t>(c.lofi);
  s.outChannels = c.source.channels == 2 && c.stereoMode != 0 ? 2 : 1;
  s.outBytes = s.frames * static_cast<uint64_t>(s.outChannels) * (c.int16Cells ? 2u : 4u);
  return s;
}

double runOurs(const Case& c, const std::string& path, float gain) {
  static char name[orlin::kFileNameBytes];
  static orlin::SampleInfo record;
  static void* buffer = nullptr;
  std::snprintf(name, sizeof name, "%s", path.c_str());
  orlin::LoadRequest request{};
  request.path = name;
  request.infoRecord = &record;
  request.bufferSlot = &buffer;
  request.normaliseGain = gain;
  request.hostSampleRate = 44100.0f;
  request.lofiFactor = c.lofi;
  request.stereoMode = c.stereoMode;
  request.storageMode = c.int16Cells ? 1 : 0;
  const Clock::time_point t0 = Clock::now();
  const int32_t result = orlin::readWavFile(&request);
  const Clock::time_point t1 = Clock::now();
  if (result != 0 || buffer == nullptr) fail("readWavFile refused", path);
  orlin::releaseSampleBuffer(buffer);
  buffer = nullptr;
  return seconds(t0, t1);
}

template <typename T>
T* freshBuffer(uint64_t bytes) {
  void* p = std::malloc(static_cast<size_t>(std::max<uint64_t>(bytes, 1)));
  if (p == nullptr) fail("out of memory", std::to_string(bytes));
  return static_cast<T*>(p);
}

// Scale to 0.99998 (float) or 32766 (16-bit) of the largest magnitude.
void normaliseInPlace(float* v, uint64_t n) {
  float peak = 0.0f;
  for (uint64_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(v[i]));
  if (peak == 0.0f) return;
  const float g = 0.99998f / peak;
  for (uint64_t i = 0; i < n; ++i) v[i] *= g;
}
void normaliseInPlace(int16_t* v, uint64_t n) {
  int peak = 0;
  for (uint64_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(static_cast<int>(v[i])));
  if (peak == 0) return;
  const float g = 32766.0f / static_cast<float>(peak);
  for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(std::lrint(static_cast<float>(v[i]) * g));
}

sf_count_t readFrames(SNDFILE* f, float* to, sf_count_t n) { return sf_readf_float(f, to, n); }
sf_count_t readFrames(SNDFILE* f, int16_t* to, sf_count_t n) { return sf_readf_short(f, to, n); }

// libsndfile decodes into the output directly at LoFi 1 without mixing; else
// it decodes chunks that an averaging pass reduces into the output.
template <typename T>
uint64_t sndfileInto(SNDFILE* f, const Case& c, const Shape& s, T* out) {
  const int ch = c.source.channels;
  if (c.lofi == 1 && s.outChannels == ch) {
    return static_cast<uint64_t>(readFrames(f, out, static_cast<sf_count_t>(s.frames)));
  }
  const auto L = static_cast<size_t>(c.lofi);
  std::vector<T> chunk(kSndfileChunkFrames * static_cast<size_t>(ch));
  using Acc = std::conditional_t<std::is_same_v<T, float>, float, int32_t>;
  const auto divisor = static_cast<Acc>(L * static_cast<size_t>(ch / s.outChannels));
  uint64_t written = 0;
  for (;;) {
    const auto got = static_cast<size_t>(readFrames(f, chunk.data(), kSndfileChunkFrames));
    const size_t groups = got / L;
    for (size_t g = 0; g < groups && written < s.frames; ++g, ++written) {
      const T* in = &chunk[g * L * static_cast<size_t>(ch)];
      if (s.outChannels == 2) {
        Acc l = 0, r = 0;
        for (size_t k = 0; k < L; ++k) {
          l += in[2 * k];
          r += in[2 * k + 1];
        }
        out[2 * written] = static_cast<T>(l / divisor);
        out[2 * written + 1] = static_cast<T>(r / divisor);
      } else {
        Acc sum = 0;
        for (size_t k = 0; k < L * static_cast<size_t>(ch); ++k) sum += in[k];
        out[written] = static_cast<T>(sum / divisor);
      }
    }
    if (got < kSndfileChunkFrames) break;
  }
  return written;
}

// Cells that are the file's own samples: 16-bit data in 16-bit cells, float
// data in float cells, at full rate and not mixed.
bool copiesSamples(const Case& c) {
  const bool sameType = c.int16Cells ? c.source.encoding == Encoding::pcm16 : c.source.encoding == Encoding::float32;
  return sameType && c.lofi == 1 && (c.source.channels == 1 || c.stereoMode != 0);
}

// Two-channel frames read in chunks and split into the two channel areas of
// the destination: the left channel's frames, then the right channel's.
template <typename T>
uint64_t sndfileSplit(SNDFILE* f, const Shape& s, T* out) {
  static std::vector<T> chunk(kSndfileChunkFrames * 2);
  T* const left = out;
  T* const right = out + s.frames;
  uint64_t written = 0;
  for (;;) {
    const auto got = static_cast<size_t>(readFrames(f, chunk.data(), kSndfileChunkFrames));
    for (size_t i = 0; i < got && written < s.frames; ++i, ++written) {
      left[written] = chunk[2 * i];
      right[written] = chunk[2 * i + 1];
    }
    if (got < kSndfileChunkFrames) break;
  }
  return written;
}

// libsndfile's job: the frames as sndfileInto gives them (normalised when
// the case is), or split into the two channel areas.
template <typename T>
uint64_t sndfileJob(SNDFILE* f, const Case& c, const Shape& s, bool split, T* cells) {
  if (split) return sndfileSplit(f, s, cells);
  const uint64_t frames = sndfileInto(f, c, s, cells);
  if (c.gain != 0.0f) normaliseInPlace(cells, s.outBytes / sizeof(T));
  return frames;
}

double runSndfile(const Case& c, const std::string& path, const Shape& s, bool split = false) {
  const Clock::time_point t0 = Clock::now();
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) fail("libsndfile cannot open", path);
  void* out = nullptr;
  uint64_t frames = 0;
  if (c.int16Cells) {
    auto* cells = freshBuffer<int16_t>(s.outBytes);
    frames = sndfileJob(f, c, s, split, cells);
    out = cells;
  } else {
    auto* cells = freshBuffer<float>(s.outBytes);
    frames = sndfileJob(f, c, s, split, cells);
    out = cells;
  }
  sf_close(f);
  const Clock::time_point t1 = Clock::now();
  std::free(out);
  if (frames != s.frames) fail("libsndfile read short", path);
  return seconds(t0, t1);
}

// The whole data in one read() straight into a fresh destination.
double runOneRead(const std::string& path, const File& file, const Shape& s) {
  const Clock::time_point t0 = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) fail("cannot open", path);
  auto* out = freshBuffer<uint8_t>(std::max<uint64_t>(s.outBytes, file.dataBytes));
  if (::lseek(fd, static_cast<off_t>(file.dataOffset), SEEK_SET) < 0) fail("cannot seek in", path);
  uint64_t in = 0;
  while (in < file.dataBytes) {
    const ssize_t got = ::read(fd, out + in, static_cast<size_t>(file.dataBytes - in));
    if (got <= 0) break;
    in += static_cast<uint64_t>(got);
  }
  ::close(fd);
  const Clock::time_point t1 = Clock::now();
  std::free(out);
  if (in < file.dataBytes) fail("read short", path);
  return seconds(t0, t1);
}

double runLimit(const std::string& path, uint32_t dataBytes, const Shape& s, uint8_t* block) {
  const Clock::time_point t0 = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) fail("cannot open", path);
  auto* out = freshBuffer<uint8_t>(s.outBytes);
  uint64_t in = 0, written = 0;
  while (in < dataBytes) {
    const ssize_t got = ::read(fd, block, kLimitBlockBytes);
    if (got <= 0) break;
    in += static_cast<uint64_t>(got);
    // The destination is filled in step with the source read so far.
    const uint64_t target = std::min(s.outBytes, s.outBytes * in / dataBytes);
    while (written < target) {
      const auto k = static_cast<size_t>(std::min<uint64_t>(target - written, static_cast<uint64_t>(got)));
      std::memcpy(out + written, block, k);
      written += k;
    }
  }
  ::close(fd);
  const Clock::time_point t1 = Clock::now();
  std::free(out);
  if (in < dataBytes) fail("read short", path);
  return seconds(t0, t1);
}

// One more read of the whole data from the page cache, 64 KiB at a time into
// one block that stays in cache, with no work on the bytes: what a second
// pass over the file costs at least (the peak pass of normalising in one
// store).
double runReadAgain(const std::string& path, uint32_t dataBytes, uint8_t* block) {
  const Clock::time_point t0 = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) fail("cannot open", path);
  uint64_t in = 0;
  while (in < dataBytes) {
    const ssize_t got = ::read(fd, block, kLimitBlockBytes);
    if (got <= 0) break;
    in += static_cast<uint64_t>(got);
  }
  ::close(fd);
  const Clock::time_point t1 = Clock::now();
  if (in < dataBytes) fail("read short", path);
  return seconds(t0, t1);
}

// The gain pass over `cells` cells, run on one cache-sized block again and
// again. A factor of 1 takes the same loop and time as the factors a load
// computes near full scale.
template <typename Cell>
double runGainArithmetic(uint64_t cells) {
  constexpr size_t kBlockCells = 32768;
  static std::vector<Cell> block(kBlockCells, Cell{1});
  const Clock::time_point t0 = Clock::now();
  for (uint64_t done = 0; done < cells; done += kBlockCells) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kBlockCells, cells - done));
    orlin::applyGain(block.data(), n, 1.0);
  }
  return seconds(t0, Clock::now());
}

// One read and write of every byte of a buffer of `bytes` bytes, mapped
// once and larger than the caches at the sizes the benchmark is run at.
volatile uint8_t gZero = 0;
double runMemoryPass(uint64_t bytes) {
  static std::vector<uint8_t> buffer;
  if (buffer.size() < bytes) buffer.assign(static_cast<size_t>(bytes), 1);
  const __m128i add = _mm_set1_epi8(static_cast<char>(gZero));
  auto* v = reinterpret_cast<__m128i*>(buffer.data());
  const Clock::time_point t0 = Clock::now();
  for (uint64_t i = 0; i < bytes / 16; ++i) _mm_storeu_si128(v + i, _mm_add_epi8(_mm_loadu_si128(v + i), add));
  return seconds(t0, Clock::now());
}

// ---- Statistics ----

struct Spread {
  double median, lo, hi;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
  return {median, v.front(), v.back()};
}

// "median (min-max)"; empty where the case has no such ratio.
std::string ratio(const std::vector<double>& v) {
  if (v.empty()) return "";
  const Spread r = spread(v);
  char text[48];
  std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", r.median, r.lo, r.hi);
  return text;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// ---- Files that are not in the page cache ----

// Drops the file's pages from the page cache (they are clean: the file was
// written and synced), so that the next read of them goes to the disk.
void dropFromCache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) fail("cannot open", path);
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Before every read from the start of the data, the file leaves the cache
// again: each pass over the data of a load reads it from the disk, as for a
// file larger than the memory the system can cache it in.
struct DropAtData {
  std::string path;
  int64_t dataOffset;
};
void dropAtDataStart(void* context, const orlin::platform::SystemRead& read) {
  const auto& d = *static_cast<const DropAtData*>(context);
  if (read.position == d.dataOffset) dropFromCache(d.path);
}

double runOursCold(const Case& c, const File& file, float gain, bool everyPass) {
  dropFromCache(file.temp.path());
  DropAtData drop{file.temp.path(), file.dataOffset};
  orlin::platform::FileFaults faults;
  faults.beforeSystemRead = &dropAtDataStart;
  faults.hookContext = &drop;
  if (everyPass) orlin::platform::setFileFaults(faults);
  const double t = runOurs(c, file.temp.path(), gain);
  orlin::platform::clearFileFaults();
  return t;
}

// What normalising costs when the file is read from the disk: the same load
// without it (D), the two-pass way (its one read of the data) and in one
// store (both reads of the data from the disk), each after the file left
// the cache.
void runCold(const std::vector<Case>& cases, const std::map<Source, File>& files, int reps) {
  std::printf("\nFiles not in the page cache: GB/s of the load without normalising (median); ratios: time / that time\n");
  std::printf("%-38s %7s  %-22s %s\n", "case", "ours", "normalising costs", "in one store");
  for (const Case& c : cases) {
    if (c.gain == 0.0f) continue;
    const File& f = files.at(c.source);
    std::vector<double> plain, twoPasses, oneStore;
    for (int r = 0; r < reps; ++r) {
      const double d = runOursCold(c, f, 0.0f, false);
      plain.push_back(f.dataBytes / d / 1e9);
      twoPasses.push_back(runOursCold(c, f, c.gain, false) / d);
      orlin::setNormaliseWay(orlin::NormaliseWay::inOneStore);
      oneStore.push_back(runOursCold(c, f, c.gain, true) / d);
      orlin::setNormaliseWay(orlin::NormaliseWay::twoPasses);
    }
    std::printf("%-38s %7.2f  %-22s %s\n", c.name, spread(plain).median, ratio(twoPasses).c_str(),
                ratio(oneStore).c_str());
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double mib = argc > 1 ? std::atof(argv[1]) : 64.0;
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  const std::string filter = argc > 3 ? argv[3] : "";
  const bool cold = argc > 4 && std::string(argv[4]) == "cold";
  if (!(mib > 0.0)) fail("bad size", argc > 1 ? argv[1] : "");
  const auto bytes = static_cast<uint64_t>(mib * 1024.0 * 1024.0);

  std::printf("load_bench: %.2f MiB of sample data per file, %d interleaved repetitions, cpu %d\n",
              mib, reps, sched_getcpu());
  std::printf("load average at start: %s\n", loadAverage().c_str());

  std::vector<Case> cases;
  for (const Case& c : kCases) {
    if (std::string(c.name).find(filter) != std::string::npos) cases.push_back(c);
  }
  if (cases.empty()) fail("no case matches", filter);

  std::map<Source, File> files;
  for (const Case& c : cases) {
    if (files.count(c.source) == 0) files.emplace(c.source, makeFile(c.source, bytes));
  }
  std::vector<uint8_t> block(kLimitBlockBytes);
  if (cold) {
    runCold(cases, files, reps);
    std::printf("\nload average at end: %s\n", loadAverage().c_str());
    return 0;
  }

  std::printf("\nGB/s of source bytes (median); ratios: time of the other / time of ours, median (min-max)\n");
  std::printf("%-38s %7s %7s %7s  %-22s %-22s %-22s %-22s %-22s %-22s %-22s %-22s %s\n", "case", "ours", "sndfile",
              "limit", "vs libsndfile", "vs the limit", "vs sndfile + split", "vs one read", "normalising costs",
              "in one store", "floor: arithmetic", "floor: memory", "floor: one more read");
  for (const Case& c : cases) {
    const File& f = files.at(c.source);
    const std::string& path = f.temp.path();
    const Shape shape = shapeOf(c, f.dataBytes);
    const bool normalised = c.gain != 0.0f;
    const bool copies = copiesSamples(c);
    const bool split = copies && shape.outChannels == 2;
    const bool oneRead = copies && shape.outChannels == 1;
    std::vector<double> ours, sndfile, limit, vsSndfile, vsLimit, vsSplit, vsOneRead, cost, oneStore, arithmetic,
        memory, readAgain;
    runOurs(c, path, c.gain);  // first touch of the code paths
    for (int r = 0; r < reps; ++r) {
      const double a = runOurs(c, path, c.gain);
      const double b = runSndfile(c, path, shape);
      const double l = runLimit(path, f.dataBytes, shape, block.data());
      ours.push_back(f.dataBytes / a / 1e9);
      sndfile.push_back(f.dataBytes / b / 1e9);
      limit.push_back(f.dataBytes / l / 1e9);
      vsSndfile.push_back(b / a);
      vsLimit.push_back(l / a);
      if (split) vsSplit.push_back(runSndfile(c, path, shape, true) / a);
      if (oneRead) vsOneRead.push_back(runOneRead(path, f, shape) / a);
      if (normalised) {
        const double d = runOurs(c, path, 0.0f);
        orlin::setNormaliseWay(orlin::NormaliseWay::inOneStore);
        oneStore.push_back(runOurs(c, path, c.gain) / d);
        orlin::setNormaliseWay(orlin::NormaliseWay::twoPasses);
        const double g = c.int16Cells ? runGainArithmetic<int16_t>(shape.outBytes / 2)
                                      : runGainArithmetic<float>(shape.outBytes / 4);
        cost.push_back(a / d);
        arithmetic.push_back((d + g) / d);
        memory.push_back((d + runMemoryPass(shape.outBytes)) / d);
        readAgain.push_back((d + runReadAgain(path, f.dataBytes, block.data())) / d);
      }
    }
    std::printf("%-38s %7.2f %7.2f %7.2f  %-22s %-22s %-22s %-22s %-22s %-22s %-22s %-22s %s\n", c.name,
                spread(ours).median, spread(sndfile).median, spread(limit).median, ratio(vsSndfile).c_str(),
                ratio(vsLimit).c_str(), ratio(vsSplit).c_str(), ratio(vsOneRead).c_str(), ratio(cost).c_str(),
                ratio(oneStore).c_str(), ratio(arithmetic).c_str(), ratio(memory).c_str(),
                ratio(readAgain).c_str());
    std::fflush(stdout);
  }
  std::printf("\nload average at end: %s\n", loadAverage().c_str());
  return 0;
}

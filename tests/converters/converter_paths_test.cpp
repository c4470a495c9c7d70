// The vector group loops of every converter (SSE2, and AVX2 and AVX-512
// where the processor has them) against the scalar reference: the same random input
// through each, byte for byte over the whole cell area
// (and the canaries around it), the same peak bit for bit, the file left at
// the same place. Covers every entry of the table, every channel case, with
// and without the peak, lengths that end anywhere inside a vector step, a
// group or a sample, cells and read buffer on and off the vectors'
// alignment, files cut short, a read that delivers nothing or fails,
// a cell count smaller than the data, and NaN, infinities, denormals and
// out-of-range values in float data; float data also under flush-to-zero.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "store/sample_buffer.h"
#include "tests/support/flush_to_zero.h"
#include "tests/support/wav_writer.h"
#include "wav/converters.h"
#include "wav/gain.h"
#include "wav/wav_reader.h"

namespace orlin {

void PrintTo(const ConverterEntry& e, std::ostream* os);  // converters_test.cpp

namespace {

using wavtest::Bytes;

enum class Layout { oneChannel, stereo, mix };

struct Inputs {
  uint32_t channels;
  int32_t stereoMode;
  bool peak;
  uint32_t dataBytes;               // what the "data" chunk declares
  std::optional<uint32_t> cells;    // sampleCount instead of the reader's rule
  bool failingHandle = false;
  uint32_t shift = 0;               // cells and read buffer this many units off their usual start
};

struct Result {
  Bytes area;         // canaries, the n + 5 cells, canaries
  uint64_t peakBits;  // peak as its bit pattern
  int64_t left;       // bytes of the file after the converter's position
};

constexpr uint32_t kCanaryCells = 40;
constexpr uint8_t kCanaryByte = 0xA7;
constexpr double kPeakBefore = -3.25;

// Cells and right-channel offset as the reader computes them from the sizes
// (or the cell count the inputs give instead).
CellCount cellsFor(Encoding encoding, int32_t lofi, const Inputs& r) {
  CellCount c = cellCountFor(r.dataBytes, encoding, static_cast<int32_t>(r.channels), r.stereoMode, lofi);
  if (r.cells) {
    c.sampleCount = *r.cells;
    if (c.rightOffset != 0) c.rightOffset = c.sampleCount / 2 + 1;
  }
  return c;
}

// One pass of a converter over the file at `path`: the data, then a trailer.
Result runOn(const std::function<void()>& run, CellType cellType, Encoding encoding, int32_t lofi,
             const Inputs& r, const std::string& path) {
  const auto [n, rightOffset] = cellsFor(encoding, lofi, r);
  const uint32_t cell = cellBytes(cellType);
  // A shift moves the cells by whole cells (a cell stays aligned to its
  // size, as the sample buffer's are) and the read buffer by bytes.
  const uint32_t canaries = kCanaryCells + r.shift;
  Bytes area((2 * canaries + n + kExtraCells) * size_t{cell}, kCanaryByte);
  Bytes readBuffer(kReadBufferBytes + r.shift, 0xEE);
  const platform::FileHandle handle = platform::openRead(path.c_str());
  EXPECT_NE(handle, platform::kInvalidFile);

  LoaderState& st = loaderState;
  st.fileHandle = r.failingHandle ? platform::kInvalidFile : handle;
  st.dataBytes = r.dataBytes;
  st.channelCount = static_cast<int32_t>(r.channels);
  st.stereoMode = r.stereoMode;
  st.normaliseGain = r.peak ? 1.0f : 0.0f;
  st.rightOffset = rightOffset;
  st.sampleData = &area[canaries * cell];
  st.sampleCount = n;
  st.readBuffer = readBuffer.data() + r.shift;
  st.peak = kPeakBefore;
  run();
  Result out{area, std::bit_cast<uint64_t>(st.peak), platform::remaining(handle)};
  platform::close(handle);
  st.readBuffer = nullptr;
  st.sampleData = nullptr;
  return out;
}

// ---- Random input with the values that break vector code ----

Bytes randomData(Encoding e, size_t bytes, std::mt19937& rng) {
  Bytes out(bytes);
  const uint32_t b = bytesPerSample(e);
  std::uniform_int_distribution<int> pick(0, 23);
  for (size_t i = 0; i + b <= bytes; i += b) {
    auto v = static_cast<uint32_t>(rng());
    const int k = pick(rng);
    if (e == Encoding::float32) {
      static const uint32_t kSpecial[] = {
          0x7FC00000u, 0xFFC00001u,  // quiet NaNs
          0x7F800001u, 0xFF80ABCDu,  // signalling NaNs
          0x7F800000u, 0xFF800000u,  // infinities
          0x00000001u, 0x807FFFFFu,  // denormals
          0x80000000u,               // -0.0
          0x40400000u, 0xC0400000u,  // +-3.0: beyond full scale
          0x7149F2CAu, 0xF149F2CAu, 0x3F800000u,  // +-1e30, 1.0
          0x47800000u, 0xC7800000u, 0x47800001u,  // +-65536 and just above: where 16-bit cells hold floats
          0x47C35000u,                            // 100000: times 32767 past 2^31
      };
      if (k < static_cast<int>(std::size(kSpecial))) {
        v = kSpecial[k];
      } else {
        v = std::bit_cast<uint32_t>(std::uniform_real_distribution<float>(-1.5f, 1.5f)(rng));
      }
    } else if (k < 4) {
      // The extremes of each width: most negative, largest, 0, -1.
      const uint32_t top = e == Encoding::pcm16 ? 0x8000u : e == Encoding::pcm24 ? 0x800000u : 0x80000000u;
      const uint32_t kExtreme[] = {top, top - 1, 0, 0xFFFFFFFFu};
      v = kExtreme[k];
    }
    std::memcpy(&out[i], &v, b);
  }
  for (size_t i = bytes - bytes % b; i < bytes; ++i) out[i] = static_cast<uint8_t>(rng());
  return out;
}

// Runs of the extremes, long enough to fill every group of every LoFi
// factor: full-scale sums and means.
Bytes extremeRuns(Encoding e, size_t bytes) {
  Bytes out(bytes);
  const uint32_t b = bytesPerSample(e);
  for (size_t i = 0; i + b <= bytes; i += b) {
    const size_t run = (i / b / 64) % 3;
    uint32_t v = 0;
    if (e == Encoding::float32) {
      v = run == 0 ? 0x3F800000u : run == 1 ? 0xBF800000u : 0x7F800000u;
    } else {
      const uint32_t top = e == Encoding::pcm16 ? 0x8000u : e == Encoding::pcm24 ? 0x800000u : 0x80000000u;
      v = run == 0 ? top : run == 1 ? top - 1 : 0xFFFFFFFFu;
    }
    std::memcpy(&out[i], &v, b);
  }
  return out;
}

struct Shape {
  std::string name;
  Bytes data;          // the data in the file
  uint32_t dataBytes;  // declared
  std::optional<uint32_t> cells = {};
  bool failingHandle = false;
};

std::vector<Shape> shapesFor(const ConverterEntry& e, uint32_t channels, uint32_t seed) {
  std::mt19937 rng(seed);
  const uint32_t frame = bytesPerSample(e.encoding) * channels;
  const uint32_t block = blockBytes(e.encoding);
  std::vector<Shape> shapes;
  const auto add = [&](std::string name, size_t bytes, std::optional<uint32_t> declared = {}) {
    Bytes data = randomData(e.encoding, bytes, rng);
    const auto size = static_cast<uint32_t>(data.size());
    shapes.push_back({std::move(name), std::move(data), declared.value_or(size)});
  };
  add("one byte", 1);
  add("one sample", bytesPerSample(e.encoding));
  // Every length up to a few vector steps of the largest group (sixteen
  // groups of 16 frames for the widest step), with and without a stray
  // byte: every way to end inside a step, group or sample.
  for (uint32_t frames :
       {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 63u, 65u, 127u, 130u, 255u, 257u, 300u}) {
    add(std::to_string(frames) + " frames", size_t{frames} * frame);
    add(std::to_string(frames) + " frames and a stray byte", size_t{frames} * frame + 1);
  }
  add("one block", block);
  add("a block and 37 frames and two bytes", block + 37 * frame + 2);
  add("two blocks and a partial group", 2 * block + 3 * frame);
  Bytes runs = extremeRuns(e.encoding, block + 64 * frame);
  shapes.push_back({"runs of extremes", runs, static_cast<uint32_t>(runs.size())});
  // Cut short: the file ends inside its second block, or after three frames.
  add("cut inside the second block", block + 5 * frame + 1, 2 * block + 1000);
  add("cut after three frames", 3 * frame, 4 * block);
  shapes.push_back({"a read that delivers nothing", {}, 64});
  Bytes some = randomData(e.encoding, 40 * frame, rng);
  shapes.push_back({"a read that fails", some, static_cast<uint32_t>(some.size()), {}, true});
  // The reader's sizes always agree; the converters still keep inside fewer
  // cells than the data would fill.
  Bytes more = randomData(e.encoding, block + 9 * frame, rng);
  const auto moreBytes = static_cast<uint32_t>(more.size());
  const uint32_t fewer = moreBytes / bytesPerSample(e.encoding) / static_cast<uint32_t>(e.lofiFactor) / 3;
  shapes.push_back({"fewer cells than the data fills", more, moreBytes, fewer});
  return shapes;
}

const Bytes kTrailer = {'E', 'N', 'D', '!'};

using testsupport::FlushToZero;

bool isNan(const uint8_t* cell) {
  uint32_t bits;
  std::memcpy(&bits, cell, sizeof bits);
  return (bits & 0x7FFFFFFFu) > 0x7F800000u;
}

// Byte for byte, cell by cell. Where both float cells are NaN their bits may
// differ: which operand's NaN a sum of two NaNs keeps is the compiler's
// choice of operand order in the scalar loop (its -O0 and -O2 builds differ).
void expectSameCells(const Bytes& got, const Bytes& want, CellType cells) {
  ASSERT_EQ(got.size(), want.size());
  const uint32_t size = cellBytes(cells);
  for (size_t at = 0; at < want.size(); at += size) {
    const size_t cell = at / size;  // counted from the first canary
    if (cells == CellType::float32 && isNan(&got[at]) && isNan(&want[at])) continue;
    uint32_t g = 0, w = 0;
    std::memcpy(&g, &got[at], size);
    std::memcpy(&w, &want[at], size);
    ASSERT_EQ(g, w) << "cell " << cell;
  }
}

class FastPath : public ::testing::TestWithParam<ConverterEntry> {};

const char* layoutName(Layout layout) {
  return layout == Layout::oneChannel ? "one channel" : layout == Layout::stereo ? "Stereo" : "Mono mix";
}

// Every case of a converter: each channel case, each shape of data, with
// and without the peak (only with it when `peakOnly`), under flush-to-zero
// too for float data, cells and read buffer on and off the vectors'
// alignment. `test` gets the inputs, the file's path, the case's number
// and its description.
template <class Test>
void forEveryCase(const ConverterEntry& e, bool peakOnly, const Test& test) {
  auto seed = static_cast<uint32_t>(converterIndex(e.encoding, e.cells, e.lofiFactor)) * 1000;
  std::vector<bool> flushModes = {false};
  if (e.encoding == Encoding::float32 && FlushToZero::kAvailable) flushModes.push_back(true);
  std::vector<bool> peakModes = {true};
  if (!peakOnly) peakModes.insert(peakModes.begin(), false);
  size_t number = 0;
  for (Layout layout : {Layout::oneChannel, Layout::stereo, Layout::mix}) {
    const uint32_t channels = layout == Layout::oneChannel ? 1 : 2;
    for (const Shape& shape : shapesFor(e, channels, seed++)) {
      Bytes file = shape.data;
      file.insert(file.end(), kTrailer.begin(), kTrailer.end());
      const wavtest::TempFile temp(file);
      for (bool peak : peakModes) {
        for (bool flush : flushModes) {
          for (uint32_t shift : {0u, 3u}) {  // 3: cells and read buffer off the vectors' alignment
            const Inputs r{channels, layout == Layout::stereo ? 1 : 0, peak, shape.dataBytes, shape.cells,
                           shape.failingHandle, shift};
            const FlushToZero mode(flush);
            const std::string what = std::string(layoutName(layout)) + ", " + shape.name +
                                     (peak ? ", peak" : ", no peak") + (flush ? ", flush-to-zero" : "") +
                                     (shift != 0 ? ", shifted" : "");
            test(r, temp.path(), number++, what);
            if (::testing::Test::HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

// The passes of the vector loops this build and this processor have, and
// the table's own (the widest of them); with the scalar loop's first when
// `withScalar`.
struct Candidate {
  std::string name;
  ConverterPasses passes;
};
std::vector<Candidate> candidatesFor(const ConverterEntry& e, bool withScalar) {
  std::vector<Candidate> candidates;
  if (withScalar) {
    candidates.push_back({"scalar", passesThrough(e.encoding, e.cells, e.lofiFactor, ConverterLoop::scalar)});
  }
  candidates.push_back({"table", {e.run, e.measure, e.runGained}});
  for (auto [name, loop] : {std::pair{"SSE2", ConverterLoop::sse2}, std::pair{"AVX2", ConverterLoop::avx2},
                            std::pair{"AVX-512", ConverterLoop::avx512}}) {
    const ConverterPasses passes = passesThrough(e.encoding, e.cells, e.lofiFactor, loop);
    if (passes.run != nullptr) candidates.push_back({name, passes});
  }
  return candidates;
}

TEST_P(FastPath, GivesTheReferenceBytesAndPeak) {
  const ConverterEntry& e = GetParam();
  const Converter reference = converterThrough(e.encoding, e.cells, e.lofiFactor, ConverterLoop::scalar);
  ASSERT_NE(reference, nullptr);
  const std::vector<Candidate> candidates = candidatesFor(e, false);
#if defined(__SSE2__)
  ASSERT_GE(candidates.size(), 2u) << "an SSE2 target has the SSE2 loop";
#endif
  forEveryCase(e, false, [&](const Inputs& r, const std::string& path, size_t, const std::string& what) {
    const Result want = runOn(reference, e.cells, e.encoding, e.lofiFactor, r, path);
    for (const Candidate& c : candidates) {
      SCOPED_TRACE(c.name + " loop, " + what);
      const Result got = runOn(c.passes.run, e.cells, e.encoding, e.lofiFactor, r, path);
      expectSameCells(got.area, want.area, e.cells);
      EXPECT_EQ(got.peakBits, want.peakBits);
      EXPECT_EQ(got.left, want.left);
      if (::testing::Test::HasFatalFailure()) return;
    }
  });
}

// Factors of normalisation, one to a case in turn: ordinary peaks and gains,
// either side of where 16-bit products need the clamp, and the extremes a
// request can produce.
const double kFactors[] = {
    32766.0 / 20000.0, 0.99998 / 0.61, 1.0, 0.0625, -1.5,
    0x1.fffffffffffffp+14, 32768.0, 1.0e6, 0.0,
    std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
};

// `count` cells at `at` through the scalar gain pass.
template <typename Cell>
void gainCellsAs(uint8_t* at, uint32_t count, double factor) {
  if (count == 0) return;
  std::vector<Cell> v(count);
  std::memcpy(v.data(), at, v.size() * sizeof v[0]);
  applyGainScalar(v.data(), count, factor);
  std::memcpy(at, v.data(), v.size() * sizeof v[0]);
}
void gainCells(Bytes& area, size_t first, uint32_t count, CellType cellType, double factor) {
  uint8_t* const at = &area[first * cellBytes(cellType)];
  if (cellType == CellType::int16) {
    gainCellsAs<int16_t>(at, count, factor);
  } else {
    gainCellsAs<float>(at, count, factor);
  }
}

// The finishing steps' channel guard of "Stereo": 0, gained with the rest
// when `gainAll` (the conversion's cells as they are, then the gain pass
// over the cells it reaches: the first n of one channel, the first n + 1 of
// "Stereo"), alone otherwise (cells stored gained already).
Bytes finished(Bytes area, CellType cellType, Encoding encoding, int32_t lofi, const Inputs& r, double factor,
               bool gainAll) {
  const auto [n, rightOffset] = cellsFor(encoding, lofi, r);
  const size_t first = kCanaryCells + r.shift;
  if (rightOffset != 0) {
    std::fill_n(&area[(first + rightOffset - 1) * cellBytes(cellType)], cellBytes(cellType), uint8_t{0});
    if (!gainAll) gainCells(area, first + rightOffset - 1, 1, cellType, factor);
  }
  if (gainAll) gainCells(area, first, rightOffset != 0 ? n + 1 : n, cellType, factor);
  return area;
}

// Normalisation in one store: the measuring pass gives the converter's
// peak and writes no cell; the gained pass gives the converter's cells
// after the gain pass, and its peak. Every loop, the scalar one included,
// against the scalar conversion and gain pass.
TEST_P(FastPath, MeasuresAndGainsAsTheReference) {
  const ConverterEntry& e = GetParam();
  const Converter reference = converterThrough(e.encoding, e.cells, e.lofiFactor, ConverterLoop::scalar);
  ASSERT_NE(reference, nullptr);
  const std::vector<Candidate> candidates = candidatesFor(e, true);
  forEveryCase(e, true, [&](const Inputs& r, const std::string& path, size_t number, const std::string& what) {
    const double factor = kFactors[number % std::size(kFactors)];
    const Result want = runOn(reference, e.cells, e.encoding, e.lofiFactor, r, path);
    const Result untouched = runOn([] {}, e.cells, e.encoding, e.lofiFactor, r, path);
    const Bytes gained = finished(want.area, e.cells, e.encoding, e.lofiFactor, r, factor, true);
    for (const Candidate& c : candidates) {
      SCOPED_TRACE(c.name + " loop, " + what + ", factor " + std::to_string(factor));
      const Result measured = runOn(c.passes.measure, e.cells, e.encoding, e.lofiFactor, r, path);
      EXPECT_EQ(measured.area, untouched.area) << "a measuring pass writes no cell";
      EXPECT_EQ(measured.peakBits, want.peakBits);
      EXPECT_EQ(measured.left, want.left);
      const Result got = runOn([&] { c.passes.runGained(factor); }, e.cells, e.encoding, e.lofiFactor, r, path);
      expectSameCells(finished(got.area, e.cells, e.encoding, e.lofiFactor, r, factor, false), gained, e.cells);
      EXPECT_EQ(got.peakBits, want.peakBits);
      EXPECT_EQ(got.left, want.left);
      if (::testing::Test::HasFatalFailure()) return;
    }
  });
}

std::string testName(const ::testing::TestParamInfo<ConverterEntry>& info) {
  static const char* const kEncodingNames[] = {"Pcm16", "Pcm24", "Pcm32", "Float32"};
  const ConverterEntry& e = info.param;
  return std::string(kEncodingNames[static_cast<int>(e.encoding)]) +
         (e.cells == CellType::float32 ? "ToFloat" : "ToInt16") + "Lofi" + std::to_string(e.lofiFactor);
}

INSTANTIATE_TEST_SUITE_P(Table, FastPath, ::testing::ValuesIn(kConverters), testName);

}  // namespace
}  // namespace orlin

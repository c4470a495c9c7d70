// The converter family against an independent reference: every entry of the
// dispatch table, every channel case, with and without the peak, over files
// that span blocks and end in partial groups; then the numeric edge cases.
#include "wav/converters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/sample_buffer.h"
#include "tests/support/wav_writer.h"
#include "wav/wav_reader.h"

namespace orlin {

// Readable parameter names in failure messages.
void PrintTo(const ConverterEntry& e, std::ostream* os);

namespace {

using wavtest::Bytes;

// ---- The forty combinations, transcribed from the design table ----
// m is the multiplier for one channel and "Stereo" (a mix uses m x 0.5);
// group sizes are for one and two channels.
struct Combination {
  Encoding encoding;
  CellType cells;
  int32_t lofi;
  double m;
  // Bytes in one whole read block. It is a multiple of every group size of its encoding, so whole
  // blocks end on a group boundary: 65280 / 96 = 680 groups for 24-bit data, where 65536 would
  // leave a remainder.
  uint32_t block;
  // Bytes of the samples that make one cell at one channel: sample size times LoFi factor, so 48 =
  // 3 x 16. The table test divides it by the factor to get the sample size back.
  uint32_t group1;
  // Twice group1. It serves both two-channel cases: a mix turns the group into one cell, "Stereo"
  // into one cell for each channel.
  uint32_t group2;
};

constexpr Encoding P16 = Encoding::pcm16;
constexpr Encoding P24 = Encoding::pcm24;
constexpr Encoding P32 = Encoding::pcm32;
constexpr Encoding F32 = Encoding::float32;
constexpr CellType FC = CellType::float32;
constexpr CellType IC = CellType::int16;

// The multiplier already holds the division by the LoFi factor, so a plain sum times m is the
// scaled mean: 0.99998 / 0x1p17 is 0.99998 / 0x1p15 / 4. The 24-bit rows use the 32-bit divisors
// because decodeSample lifts 24-bit values by 256.
const Combination kCombinations[] = {
    {P16, FC, 1, 0.99998 / 0x1p15, 65536, 2, 4},
    {P16, FC, 2, 0.99998 / 0x1p16, 65536, 4, 8},
    {P16, FC, 4, 0.99998 / 0x1p17, 65536, 8, 16},
    {P16, FC, 8, 0.99998 / 0x1p18, 65536, 16, 32},
    {P16, FC, 16, 0.99998 / 0x1p19, 65536, 32, 64},
    {P24, FC, 1, 0.99998 / 0x1p31, 65280, 3, 6},
    {P24, FC, 2, 0.99998 / 0x1p32, 65280, 6, 12},
    {P24, FC, 4, 0.99998 / 0x1p33, 65280, 12, 24},
    {P24, FC, 8, 0.99998 / 0x1p34, 65280, 24, 48},
    {P24, FC, 16, 0.99998 / 0x1p35, 65280, 48, 96},
    {P32, FC, 1, 0.99998 / 0x1p31, 65536, 4, 8},
    {P32, FC, 2, 0.99998 / 0x1p32, 65536, 8, 16},
    {P32, FC, 4, 0.99998 / 0x1p33, 65536, 16, 32},
    {P32, FC, 8, 0.99998 / 0x1p34, 65536, 32, 64},
    {P32, FC, 16, 0.99998 / 0x1p35, 65536, 64, 128},
    {F32, FC, 1, 1.0, 65536, 4, 8},
    {F32, FC, 2, 0.5, 65536, 8, 16},
    {F32, FC, 4, 0.25, 65536, 16, 32},
    {F32, FC, 8, 0.125, 65536, 32, 64},
    {F32, FC, 16, 0.0625, 65536, 64, 128},
    {P16, IC, 1, 1.0, 65536, 2, 4},  // copied unchanged
    {P16, IC, 2, 0.5, 65536, 4, 8},
    {P16, IC, 4, 0.25, 65536, 8, 16},
    {P16, IC, 8, 0.125, 65536, 16, 32},
    {P16, IC, 16, 0.0625, 65536, 32, 64},
    {P24, IC, 1, 32767 / 0x1p31, 65280, 3, 6},
    {P24, IC, 2, 32767 / 0x1p32, 65280, 6, 12},
    {P24, IC, 4, 32767 / 0x1p33, 65280, 12, 24},
    {P24, IC, 8, 32767 / 0x1p34, 65280, 24, 48},
    {P24, IC, 16, 32767 / 0x1p35, 65280, 48, 96},
    {P32, IC, 1, 32767 / 0x1p31, 65536, 4, 8},
    {P32, IC, 2, 32767 / 0x1p32, 65536, 8, 16},
    {P32, IC, 4, 32767 / 0x1p33, 65536, 16, 32},
    {P32, IC, 8, 32767 / 0x1p34, 65536, 32, 64},
    {P32, IC, 16, 32767 / 0x1p35, 65536, 64, 128},
    {F32, IC, 1, 32767.0, 65536, 4, 8},
    {F32, IC, 2, 16383.5, 65536, 8, 16},
    {F32, IC, 4, 8191.75, 65536, 16, 32},
    {F32, IC, 8, 4095.875, 65536, 32, 64},
    {F32, IC, 16, 2047.9375, 65536, 64, 128},
};

// Searches the whole table even after a match, because only then does a second row for the same
// combination show. Null therefore means either no row or more than one, and callers have to
// assert on it before using the row.
const Combination* combinationFor(const ConverterEntry& e) {
  const Combination* found = nullptr;
  for (const Combination& c : kCombinations) {
    if (c.encoding == e.encoding && c.cells == e.cells && c.lofi == e.lofiFactor) {
      if (found != nullptr) return nullptr;  // a duplicate row is as bad as none
      found = &c;
    }
  }
  return found;
}

// The enum values index the name arrays directly, so the names must stay in the order of the
// enumerators, and a value outside them must not be passed.
std::string describe(Encoding e, CellType c, int32_t lofi) {
  static const char* const kEncodingNames[] = {"pcm16", "pcm24", "pcm32", "float32"};
  static const char* const kCellNames[] = {"float cells", "int16 cells"};
  return std::string(kEncodingNames[static_cast<int>(e)]) + " -> " +
         kCellNames[static_cast<int>(c)] + ", LoFi " + std::to_string(lofi);
}

// The tests keep their own sample sizes instead of calling bytesPerSample, so that a wrong size
// there cannot also bend the reference. 32-bit integers and floats share the default.
uint32_t sampleBytesOf(Encoding e) {
  switch (e) {
    case Encoding::pcm16: return 2;
    case Encoding::pcm24: return 3;
    default: return 4;
  }
}

// ---- Independent decoding and storing rules ----

double decodeSample(Encoding e, const uint8_t* p) {
  // Samples are assembled byte by byte in little-endian order, so the result does not depend on
  // the host's byte order or on the alignment of p.
  switch (e) {
    case Encoding::pcm16: {
      int32_t v = p[0] | (p[1] << 8);
      // Two's complement by hand: the bytes 00 80 give 32768, and subtracting 65536 makes it
      // -32768.
      if (v >= 0x8000) v -= 0x10000;
      return v;
    }
    case Encoding::pcm24: {
      int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
      if (v >= 0x800000) v -= 0x1000000;
      // Puts the 24 bits at the top of the 32-bit range: -8388608 becomes -2147483648, full scale
      // for the multipliers that divide by 0x1p31.
      return v * 256.0;
    }
    case Encoding::pcm32: {
      const uint32_t u = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                         uint32_t{p[3]} << 24;
      // A double holds every 32-bit integer exactly, so decoding adds no rounding of its own.
      return static_cast<double>(static_cast<int32_t>(u));
    }
    case Encoding::float32: {
      const uint32_t u = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                         uint32_t{p[3]} << 24;
      return static_cast<double>(std::bit_cast<float>(u));
    }
  }
  return 0.0;
}

// Cell bits of a value, by the storing rules: nearest float; nearest integer
// with ties to even, saturating, NaN as 0.
uint32_t storedBits(CellType cells, double v) {
  // The only rounding to float happens here, after all sums and scaling were done in double.
  if (cells == CellType::float32) return std::bit_cast<uint32_t>(static_cast<float>(v));
  // NaN has to be caught before the clamp: both comparisons in clamp are false for it, so it would
  // pass through and reach the integer cast, which is undefined for NaN.
  double c = std::isnan(v) ? 0.0 : std::clamp(v, -32768.0, 32767.0);
  // Rounds by the current mode, which by default sends ties to the even neighbour: 3.5 becomes 4
  // and 50.5 becomes 50. As the limits are whole numbers, the result still fits 16 bits.
  c = std::nearbyint(c);
  // The step through uint16_t stops sign extension: -1 becomes 0x0000FFFF, the same form in which
  // runConverter reads a 16-bit cell back into 32 bits.
  return static_cast<uint16_t>(static_cast<int16_t>(c));
}

// "Stereo" and the mix both have two channels in the file; a non-zero stereoMode tells them apart.
enum class Layout { oneChannel, stereo, mix };
const char* layoutName(Layout l) {
  return l == Layout::oneChannel ? "one channel" : l == Layout::stereo ? "Stereo" : "Mono mix";
}

// ---- Running one converter on a data body in a temporary file ----

constexpr uint32_t kFrontCanaryCells = 8;  // before cell 0
// Wide enough to catch writes well past the end, including a right channel that starts at the
// out-of-range offset 40 used in one of the tests below.
constexpr uint32_t kBackCanaryCells = 48;  // beyond the n + 5 cells of the data area
// Canaries are compared as bit patterns, as a NaN never compares equal to itself as a float.
constexpr uint32_t kFloatCanary = 0x7FA5A5A5;  // a NaN no converter produces
constexpr uint32_t kInt16Canary = 0xA5A5;
const Bytes kTrailer = {'T', 'A', 'I', 'L'};

// The input of one run. The tests fill it by position, so a new field belongs at the end or every
// initialiser has to change. The optional fields replace values that are otherwise derived from
// the data.
struct Load {
  Encoding encoding;
  CellType cells;
  int32_t lofi;
  uint32_t channels;
  int32_t stereoMode;
  float normaliseGain;
  Bytes data;                                // the bytes in the file
  std::optional<uint32_t> dataBytes = {};    // declared size, when it differs from data.size()
  std::optional<uint32_t> sampleCount = {};  // instead of the reader's rule
  std::optional<uint32_t> rightOffset = {};
  bool failingHandle = false;                // every read fails
  bool trailer = true;                       // bytes after the data, to find the file position
  // A peak is a largest magnitude and so never negative; finding -7.5 afterwards proves that the
  // converter did not store one.
  double peakBefore = -7.5;
};

struct Outcome {
  uint32_t sampleCount;  // as the reader computed it (before the channel guard)
  uint32_t rightOffset;
  // Holds the data area and the canaries behind it. 16-bit cells are zero-extended, which lets
  // both cell types share one comparison.
  std::vector<uint32_t> cells;  // bits of every cell, canaries included; index 0 is cell 0
  std::vector<uint32_t> front;  // the canary before cell 0
  double peak;
  bool atDataEnd;  // the next bytes in the file are the trailer
};

uint32_t canaryOf(CellType c) { return c == CellType::float32 ? kFloatCanary : kInt16Canary; }

// The reader's cell count and right-channel offset.
void cellCount(const Load& s, uint32_t dataBytes, uint32_t& n, uint32_t& right) {
  // Example: 24 bytes of 16-bit "Stereo" at LoFi 2 give n = 24 / 2 / 2 = 6 cells for both channels
  // together and right = 4, so left takes cells 0..2, cell 3 is the channel guard and right takes
  // 4..6. The divisions drop a partial group; its cell falls on the guard or in the extra cells
  // behind n.
  n = dataBytes / sampleBytesOf(s.encoding) / static_cast<uint32_t>(s.lofi);
  right = 0;
  if (s.channels == 2) {
    if (s.stereoMode != 0) {
      right = n / 2 + 1;
    } else {
      // A mix stores one cell for each frame group, so two channels need half the cells and no
      // right offset.
      n /= 2;
    }
  }
}

// Converters take no arguments and return nothing: input, buffers and results all pass through the
// global loaderState. This sets each field they are given, runs one, and gathers what it left
// behind, so two runs must not overlap.
Outcome runConverter(const Load& s) {
  Outcome out{};
  const uint32_t dataBytes = s.dataBytes.value_or(static_cast<uint32_t>(s.data.size()));
  cellCount(s, dataBytes, out.sampleCount, out.rightOffset);
  // The overrides come last and independently: a replaced sampleCount does not change the right
  // offset, which keeps the value derived from the declared size unless it is replaced too.
  if (s.sampleCount) out.sampleCount = *s.sampleCount;
  if (s.rightOffset) out.rightOffset = *s.rightOffset;

  Bytes file = s.data;
  // The trailer marks where the data ends. A load that declares more than the file holds has to
  // leave it out, or the converter would read it as samples.
  if (s.trailer) file.insert(file.end(), kTrailer.begin(), kTrailer.end());
  const wavtest::TempFile temp(file);

  const uint32_t cellSize = cellBytes(s.cells);
  const size_t totalCells = kFrontCanaryCells + out.sampleCount + kExtraCells + kBackCanaryCells;
  std::vector<uint8_t> area(totalCells * cellSize);
  const uint32_t canary = canaryOf(s.cells);
  // Every cell starts as a canary, the data area included, so a cell that was skipped shows up as
  // well as one written by mistake.
  for (size_t i = 0; i < totalCells; ++i) std::memcpy(&area[i * cellSize], &canary, cellSize);
  // The filler is not zero on purpose: a partial group that was not completed with zeros would
  // pick up 0xEE bytes and give a different cell.
  std::vector<uint8_t> readBuffer(kReadBufferBytes, 0xEE);

  const platform::FileHandle handle = platform::openRead(temp.path().c_str());
  EXPECT_NE(handle, platform::kInvalidFile);

  LoaderState& st = loaderState;
  // For a failing read only the converter gets the invalid handle. The real one stays in the local
  // variable, to be read and closed below.
  st.fileHandle = s.failingHandle ? platform::kInvalidFile : handle;
  st.dataBytes = dataBytes;
  st.channelCount = static_cast<int32_t>(s.channels);
  st.stereoMode = s.stereoMode;
  st.normaliseGain = s.normaliseGain;
  st.rightOffset = out.rightOffset;
  st.sampleData = &area[kFrontCanaryCells * cellSize];
  st.sampleCount = out.sampleCount;
  st.readBuffer = readBuffer.data();
  st.peak = s.peakBefore;

  const Converter run = findConverter(s.encoding, s.cells, s.lofi);
  EXPECT_NE(run, nullptr);
  if (run != nullptr) run();

  out.peak = st.peak;
  uint8_t next[4] = {};
  // Reads on from wherever the converter stopped, so this must come before the close. Stopping
  // short or reading too far both give other bytes than the trailer, or fewer than four.
  out.atDataEnd = platform::read(handle, next, sizeof next) == 4 &&
                  std::memcmp(next, kTrailer.data(), sizeof next) == 0;
  platform::close(handle);
  // Both buffers die with this function, and loaderState outlives them, so it must not keep
  // pointers into them.
  st.readBuffer = nullptr;
  st.sampleData = nullptr;

  auto bitsAt = [&](size_t i) {
    uint32_t v = 0;
    std::memcpy(&v, &area[i * cellSize], cellSize);
    return v;
  };
  // Split so that index 0 of out.cells is cell 0; expected values can then use the converter's own
  // cell numbers.
  for (size_t i = 0; i < kFrontCanaryCells; ++i) out.front.push_back(bitsAt(i));
  for (size_t i = kFrontCanaryCells; i < totalCells; ++i) out.cells.push_back(bitsAt(i));
  return out;
}

// ---- The reference: straightforward double arithmetic over the bytes ----

struct Expected {
  std::vector<std::optional<uint32_t>> cells;  // nullopt: the converter must not write it
  double peak;
};

// Works from the bytes really in s.data and not from a declared size, so it suits only loads where
// the two agree. rightOffset comes from the run being checked; cells nobody puts a value in stay
// nullopt and must still hold the canary.
Expected reference(const Load& s, const Combination& c, size_t cellsInArea, uint32_t rightOffset) {
  const Layout layout = s.channels == 1 ? Layout::oneChannel
                        : s.stereoMode != 0 ? Layout::stereo
                                            : Layout::mix;
  const uint32_t b = sampleBytesOf(s.encoding);
  const uint32_t groupBytes = s.channels == 1 ? c.group1 : c.group2;
  // Rounds up, so a partial group counts: 7 bytes in groups of 4 make 2 groups.
  const size_t groups = (s.data.size() + groupBytes - 1) / groupBytes;
  Bytes padded = s.data;
  // Zero bytes complete the last group. A stray byte thereby becomes the low byte of a sample
  // whose other bytes are zero, and the mean still divides by the full LoFi factor.
  padded.resize(groups * groupBytes, 0);

  Expected e{std::vector<std::optional<uint32_t>>(cellsInArea), 0.0};
  double peak = 0.0;
  // The peak is taken from the exact value, before rounding or saturation in the cell: a 16-bit
  // cell can hold 32767 while the peak is 65534. The at() call throws if the reference itself
  // leaves the area.
  auto put = [&](size_t cell, double v) {
    peak = std::max(peak, std::fabs(v));
    e.cells.at(cell) = storedBits(s.cells, v);
  };
  const auto lofi = static_cast<size_t>(s.lofi);
  for (size_t g = 0; g < groups; ++g) {
    const uint8_t* group = &padded[g * groupBytes];
    if (layout == Layout::mix) {
      // Starting from the first sample and not from 0.0 keeps the sign of a group made of -0.0
      // alone, which matters when float cells are compared bit for bit.
      double sum = decodeSample(s.encoding, group);
      for (size_t k = 1; k < 2 * lofi; ++k) sum += decodeSample(s.encoding, group + k * b);
      // Example at LoFi 1 into 16 bits: 101 and 0 give 101 x 1.0 x 0.5 = 50.5, which is the peak,
      // while the cell stores 50.
      put(g, sum * c.m * 0.5);
    } else {
      const size_t channels = s.channels;
      for (size_t ch = 0; ch < channels; ++ch) {
        double sum = decodeSample(s.encoding, group + ch * b);
        for (size_t k = 1; k < lofi; ++k) {
          // Samples of the channels alternate, so at LoFi 2 the right channel sums samples 1 and 3
          // of the group.
          sum += decodeSample(s.encoding, group + (k * channels + ch) * b);
        }
        // There are at most n / 2 + 1 groups, so a partial left group reaches the guard cell at
        // the furthest and never the first right cell, which is n / 2 + 1.
        put(ch == 0 ? g : rightOffset + g, sum * c.m);
      }
    }
  }
  // The peak is expected with float precision though it is held in a double, so the maximum is
  // narrowed once and widened again. The tests then compare it exactly.
  e.peak = static_cast<double>(static_cast<float>(peak));
  return e;
}

// Random samples over the full range, led by runs of the extremes so that
// every LoFi factor sees groups at full scale (and beyond it, for float data).
Bytes makeData(Encoding e, size_t samples, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int64_t> ints;
  std::vector<float> floats;
  const int64_t lo = e == Encoding::pcm16 ? -32768 : e == Encoding::pcm24 ? -8388608 : INT32_MIN;
  const int64_t hi = e == Encoding::pcm16 ? 32767 : e == Encoding::pcm24 ? 8388607 : INT32_MAX;
  std::uniform_int_distribution<int64_t> anyInt(lo, hi);
  std::uniform_real_distribution<float> anyFloat(-1.25f, 1.25f);
  for (size_t i = 0; i < samples; ++i) {
    // A run of 32 samples also fills one whole two-channel group at LoFi 16, the largest there is,
    // so a sum made purely of one extreme occurs at every factor.
    const size_t run = i / 32;  // 32 samples: 16 frames of two channels
    if (e == Encoding::float32) {
      const float lead[] = {1.25f, -1.25f, 1.0f, -1.0f, 0.0f};
      floats.push_back(run < std::size(lead) ? lead[run] : anyFloat(rng));
    } else {
      const int64_t lead[] = {hi, lo, 0, -1};
      ints.push_back(run < std::size(lead) ? lead[run] : anyInt(rng));
    }
  }
  // Loses nothing, since lo and hi keep the values within 32 bits. For float data it is simply
  // empty.
  std::vector<int32_t> narrow(ints.begin(), ints.end());
  switch (e) {
    case Encoding::pcm16: {
      std::vector<int16_t> s16;
      for (int64_t v : ints) s16.push_back(static_cast<int16_t>(v));
      return wavtest::pcm16(s16);
    }
    case Encoding::pcm24: return wavtest::pcm24(narrow);
    case Encoding::pcm32: return wavtest::pcm32(narrow);
    case Encoding::float32: return wavtest::float32(floats);
  }
  return {};
}

// Cell-for-cell comparison over the whole area, canaries included.
void expectCells(const Outcome& got, const std::vector<std::optional<uint32_t>>& want,
                 CellType cells) {
  // The assertions here end only this function. A caller that must stop after a mismatch has to
  // ask HasFatalFailure itself.
  const uint32_t canary = canaryOf(cells);
  for (size_t i = 0; i < got.front.size(); ++i) {
    ASSERT_EQ(got.front[i], canary) << "written before cell 0, at cell -" << got.front.size() - i;
  }
  ASSERT_EQ(got.cells.size(), want.size());
  // Used for the message alone: it tells a stray write inside the area, such as on the channel
  // guard, from one beyond it.
  const size_t areaEnd = got.sampleCount + kExtraCells;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i]) {
      ASSERT_EQ(got.cells[i], *want[i]) << "cell " << i;
    } else {
      ASSERT_EQ(got.cells[i], canary) << "unexpected write to cell " << i
                                      << (i >= areaEnd ? " (outside the data area)" : "");
    }
  }
}

// ---- The table ----

TEST(ConverterTable, EveryEntryHasATestRowAndIsFoundByItsCombination) {
  // Equal counts catch a test row left behind when an entry is removed. The two loops then check
  // the match from either side.
  ASSERT_EQ(std::size(kConverters), std::size(kCombinations));
  for (const ConverterEntry& e : kConverters) {
    SCOPED_TRACE(describe(e.encoding, e.cells, e.lofiFactor));
    const Combination* c = combinationFor(e);
    ASSERT_NE(c, nullptr) << "no (or a duplicate) test row for this converter";
    EXPECT_NE(e.run, nullptr);
    EXPECT_EQ(findConverter(e.encoding, e.cells, e.lofiFactor), e.run);
    EXPECT_EQ(blockBytes(e.encoding), c->block);
    EXPECT_EQ(bytesPerSample(e.encoding), c->group1 / static_cast<uint32_t>(c->lofi));
  }
  // Each test row names a converter of its own.
  for (const Combination& c : kCombinations) {
    SCOPED_TRACE(describe(c.encoding, c.cells, c.lofi));
    const Converter run = findConverter(c.encoding, c.cells, c.lofi);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(std::count_if(std::begin(kConverters), std::end(kConverters),
                            [&](const ConverterEntry& e) { return e.run == run; }),
              1);
  }
  EXPECT_EQ(cellBytes(CellType::float32), 4u);
  EXPECT_EQ(cellBytes(CellType::int16), 2u);
}

TEST(ConverterTable, NoConverterForAnythingElse) {
  // 32 is a power of two like the valid factors but lies beyond the largest of them, 16.
  for (int32_t lofi : {0, -1, 3, 5, 6, 12, 32, 256}) {
    EXPECT_EQ(findConverter(Encoding::pcm16, CellType::float32, lofi), nullptr) << lofi;
  }
  EXPECT_EQ(findConverter(static_cast<Encoding>(4), CellType::float32, 1), nullptr);
  EXPECT_EQ(findConverter(static_cast<Encoding>(-1), CellType::int16, 1), nullptr);
  EXPECT_EQ(findConverter(Encoding::pcm24, static_cast<CellType>(2), 1), nullptr);
}

// The constants as the design gives them in hexadecimal: the reference above
// forms them from the decimal factors.
TEST(ConverterTable, ScaleConstantsMatchTheirExactValues) {
  // Exact comparison is sound here because dividing by a power of two changes only the exponent.
  // For the last line, 32767 is 0x1.fffcp14, and 14 - 31 gives the exponent -17.
  EXPECT_EQ(0.99998 / 32768.0, 0x1.fffd60e94ee39p-16);
  EXPECT_EQ(0.99998 / 2147483648.0, 0x1.fffd60e94ee39p-32);
  EXPECT_EQ(32767.0 / 2147483648.0, 0x1.fffcp-17);
}

// ---- Every converter against the reference ----

struct Size {
  const char* name;
  uint32_t frames;      // whole frames; 0 = use blocks
  uint32_t blocks;      // whole blocks of the encoding
  uint32_t extraBytes;  // a trailing partial sample or frame
};

// 37 frames leave a partial group at every LoFi factor above 1 (37 = 2 x 16 + 5). Five extra bytes
// never end on a sample boundary: they are two and a half 16-bit samples, one and two thirds of a
// 24-bit one, or one and a quarter of a 32-bit one.
const Size kSizes[] = {
    {"three frames", 3, 0, 0},
    {"one whole block", 0, 1, 0},
    {"a block and 37 frames", 37, 1, 0},
    {"a block, 37 frames and a stray byte", 37, 1, 1},
    {"a block and part of a frame", 0, 1, 5},
};

// One test per entry of the dispatch table, so that a converter added
// without a test row fails here.
class EveryConverter : public ::testing::TestWithParam<ConverterEntry> {};

TEST_P(EveryConverter, MatchesTheReferenceInEveryCase) {
  const ConverterEntry& entry = GetParam();
  const Combination* c = combinationFor(entry);
  ASSERT_NE(c, nullptr) << describe(entry.encoding, entry.cells, entry.lofiFactor)
                        << ": no test row";
  // Each run takes the next seed. The step of 100 leaves room for the 30 runs of one entry (3
  // layouts, 2 peak settings, 5 sizes), and a failure can be repeated with the same data.
  uint32_t seed = static_cast<uint32_t>(converterIndex(c->encoding, c->cells, c->lofi)) * 100;
  for (Layout layout : {Layout::oneChannel, Layout::stereo, Layout::mix}) {
    for (bool normalise : {false, true}) {
      for (const Size& size : kSizes) {
        SCOPED_TRACE(describe(c->encoding, c->cells, c->lofi) + ", " + layoutName(layout) +
                     (normalise ? ", peak" : ", no peak") + ", " + size.name);
        const uint32_t channels = layout == Layout::oneChannel ? 1 : 2;
        const uint32_t frameBytes = sampleBytesOf(c->encoding) * channels;
        const uint32_t bytes = size.blocks * c->block + size.frames * frameBytes + size.extraBytes;
        // One sample more than the division gives, so that the resize below only ever cuts, and a
        // trailing partial sample has real bytes instead of zeros.
        Bytes data = makeData(c->encoding, bytes / sampleBytesOf(c->encoding) + 1, seed++);
        data.resize(bytes);

        Load s{c->encoding, c->cells, c->lofi, channels, layout == Layout::stereo ? 1 : 0,
               normalise ? 0.5f : 0.0f, data};
        const Outcome got = runConverter(s);
        // The reference runs second because it needs the size of the area and the right offset
        // that the run used.
        const Expected want = reference(s, *c, got.cells.size(), got.rightOffset);
        expectCells(got, want.cells, c->cells);
        EXPECT_EQ(got.peak, normalise ? want.peak : s.peakBefore);
        EXPECT_TRUE(got.atDataEnd) << "the file is not left at the end of the data";
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Test names may hold only letters, digits and underscores and must differ from each other, hence
// forms such as Pcm24ToFloatLofi4.
std::string testName(const ::testing::TestParamInfo<ConverterEntry>& info) {
  static const char* const kEncodingNames[] = {"Pcm16", "Pcm24", "Pcm32", "Float32"};
  const ConverterEntry& e = info.param;
  return std::string(kEncodingNames[static_cast<int>(e.encoding)]) +
         (e.cells == CellType::float32 ? "ToFloat" : "ToInt16") + "Lofi" +
         std::to_string(e.lofiFactor);
}

INSTANTIATE_TEST_SUITE_P(Table, EveryConverter, ::testing::ValuesIn(kConverters), testName);

// ---- Numeric edge cases ----

struct EdgeCase {
  const char* name;
  Encoding encoding;
  CellType cells;
  int32_t lofi;
  uint32_t channels;
  int32_t stereoMode;
  bool normalise;
  Bytes data;
  std::vector<std::optional<double>> values;  // from cell 0; nullopt: not written
  std::optional<double> peak;                 // expected peak; nullopt: left unchanged
};

// Takes int so that the rows can use plain literals, which braces would otherwise have to check
// for narrowing one by one.
std::vector<int16_t> s16(std::initializer_list<int> v) {
  std::vector<int16_t> out;
  for (int x : v) out.push_back(static_cast<int16_t>(x));
  return out;
}

// The multiplier for 16-bit data into float cells at LoFi 1; rows with a larger factor divide by
// it themselves.
constexpr double kM16f = 0.99998 / 32768.0;

const std::vector<EdgeCase>& edgeCases() {
  using wavtest::float32;
  using wavtest::pcm16;
  using wavtest::pcm24;
  // Some rows traced: means of 3.5, 1.5, 5.5 and 0.5 store 4, 2, 6 and 0. Float 0.5 gives 16383.5,
  // a tie that goes to 16384. The most negative 24-bit value stores -32767, as its multiplier
  // scales by 32767, while 16-bit data at LoFi 1 keeps -32768. For 2.0 and 2.0 at LoFi 2 the peak
  // is 4 x 16383.5 = 65534 although the cell saturates.
  static const std::vector<EdgeCase> cases = {
      {"16384 into a float cell", P16, FC, 1, 1, 0, false, pcm16(s16({16384})), {0.49999f}, {}},
      {"-32768 into a float cell", P16, FC, 1, 1, 0, false, pcm16(s16({-32768})), {-0.99998f}, {}},
      {"LoFi 2 means round to even", P16, IC, 2, 1, 0, false,
       pcm16(s16({3, 4, 1, 2, 5, 6, 1, 0})), {4, 2, 6, 0}, {}},
      {"mix of 1000 and -1000", P16, FC, 1, 2, 0, false, pcm16(s16({1000, -1000})), {0.0}, {}},
      {"mix of two full-scale samples into 16 bits", P16, IC, 1, 2, 0, false,
       pcm16(s16({32767, 32767})), {32767}, {}},
      {"most negative 24-bit value into a float cell", P24, FC, 1, 1, 0, false,
       pcm24({-8388608}), {-0.99998f}, {}},
      {"most negative 24-bit value into 16 bits", P24, IC, 1, 1, 0, false, pcm24({-8388608}),
       {-32767}, {}},
      {"largest 24-bit value into 16 bits", P24, IC, 1, 1, 0, false, pcm24({8388607}), {32767}, {}},
      {"float 0.5 into 16 bits", F32, IC, 1, 1, 0, false, float32({0.5f}), {16384}, {}},
      {"10 samples at LoFi 4: the third group is half zeros", P16, FC, 4, 1, 0, false,
       pcm16(s16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})),
       {static_cast<float>(10 * kM16f / 4), static_cast<float>(26 * kM16f / 4),
        static_cast<float>(19 * kM16f / 4)},
       {}},
      {"Stereo 3 frames: left 0..2, channel guard 3, right 4..6", P16, IC, 1, 2, 1, false,
       pcm16(s16({1, -1, 2, -2, 3, -3})), {1, 2, 3, std::nullopt, -1, -2, -3}, {}},
      {"peak 20000 in 16-bit cells", P16, IC, 1, 1, 0, true, pcm16(s16({5, -20000, 19999, 7})),
       {5, -20000, 19999, 7}, 20000.0},
      {"peak 20000 in float cells", P16, FC, 1, 1, 0, true, pcm16(s16({20000})),
       {static_cast<float>(20000 * kM16f)}, static_cast<double>(0.61033934f)},
      // n = 3, rightOffset 2: the left channel's second group lands on the
      // channel guard's cell, the right channel's partial group on cell 3.
      {"peak of a Stereo load takes the right channel", P16, IC, 2, 2, 1, true,
       pcm16(s16({1, 100, 3, 300, 6, 0})), {2, 3, 200, 0}, 200.0},
      {"peak of a mix is taken after mixing", P16, IC, 1, 2, 0, true,
       pcm16(s16({30000, -30000, 101, 0})), {0, 50}, 50.5},
      {"peak includes a partial group's zero completion", P16, IC, 4, 1, 0, true,
       pcm16(s16({0, 0, 0, 0, 4000})), {0, 1000}, 1000.0},
      {"normalisation off leaves the peak alone", P16, IC, 1, 1, 0, false,
       pcm16(s16({20000})), {20000}, {}},
      {"float 2.0 and -2.0 saturate in 16 bits", F32, IC, 1, 1, 0, false,
       float32({2.0f, -2.0f, 1.0f, -1.0f}), {32767, -32768, 32767, -32767}, {}},
      {"a mean beyond full scale saturates at LoFi 2", F32, IC, 2, 1, 0, true,
       float32({2.0f, 2.0f, -3.0f, -1.0f}), {32767, -32768}, 65534.0},
      {"NaN stores 0 in 16 bits", F32, IC, 1, 1, 0, false,
       float32({std::bit_cast<float>(0x7FC00000u), 0.25f}), {0, 8192}, {}},
      {"float values beyond 1.0 stay in float cells", F32, FC, 1, 1, 0, true,
       float32({1.5f, -2.5f}), {1.5f, -2.5f}, 2.5},
      {"a stray byte is a sample with its high byte zero", P16, IC, 1, 1, 0, false,
       Bytes{0x10, 0x00, 0xFF}, {16, 255}, {}},
  };
  return cases;
}

// Turns listed values into cell bits. Cells past the end of the list stay nullopt, so a row also
// demands that nothing else in the area was written.
std::vector<std::optional<uint32_t>> expectedBits(const EdgeCase& c, size_t areaCells) {
  std::vector<std::optional<uint32_t>> want(areaCells);
  for (size_t i = 0; i < c.values.size(); ++i) {
    if (c.values[i]) want.at(i) = storedBits(c.cells, *c.values[i]);
  }
  return want;
}

TEST(Converters, NumericEdgeCases) {
  for (const EdgeCase& c : edgeCases()) {
    SCOPED_TRACE(c.name);
    Load s{c.encoding, c.cells, c.lofi, c.channels, c.stereoMode, c.normalise ? 1.0f : 0.0f,
            c.data};
    const Outcome got = runConverter(s);
    expectCells(got, expectedBits(c, got.cells.size()), c.cells);
    // A row without a peak expects the starting value back, not zero.
    EXPECT_EQ(got.peak, c.peak.value_or(s.peakBefore));
  }
}

TEST(Converters, OnlyTheBitPatternOfTheGainDecidesThePeak) {
  // -0.0 compares equal to 0.0 but is not the "off" pattern.
  Load s{P16, IC, 1, 1, 0, -0.0f, wavtest::pcm16(s16({-300, 200}))};
  // The larger magnitude wins, whatever its sign. Were the gain tested as a number, the peak would
  // still be -7.5 here.
  EXPECT_EQ(runConverter(s).peak, 300.0);
}

// ---- Files that end before the declared data ----

struct ShortFile {
  const char* name;
  Encoding encoding;
  CellType cells;
  int32_t lofi;
  uint32_t channels;
  int32_t stereoMode;
  Bytes data;          // what the file holds
  uint32_t dataBytes;  // what the "data" chunk declares
  bool failingHandle;
  std::vector<std::optional<double>> values;
};

TEST(Converters, AFileThatEndsEarlyEndsTheConversionAndLeavesSilence) {
  using wavtest::pcm16;
  // Stands for "not written" in the rows below. Ending a row with it shows that the zero fill
  // stops at the cell count and leaves the extra cells alone.
  const std::optional<double> no;
  // 24-bit data cut 3 bytes into its second block: 21761 samples of 0x010101
  // (257 in 16 bits), then zeros up to the cell count of two blocks.
  const uint32_t delivered24 = kReadBlockBytes24 / 3 + 1;
  // Two declared blocks of three-byte samples at LoFi 1 give one cell for each sample, so about
  // half of the cells must come from the zero fill.
  const uint32_t cells24 = 2 * kReadBlockBytes24 / 3;
  std::vector<std::optional<double>> long24(delivered24, 257.0);
  long24.resize(cells24, 0.0);
  long24.push_back(no);

  // In the second row 16 declared bytes at LoFi 2 make 4 cells: (10 + 20) / 2 = 15, then (30 + 0)
  // / 2 = 15, then two zeros. In the read error row the file does hold samples, yet all three
  // cells must be zero.
  const std::vector<ShortFile> cases = {
      {"one channel: the rest of the cells are zero", P16, FC, 1, 1, 0,
       pcm16(s16({16384, 16384})), 12, false, {0.49999f, 0.49999f, 0, 0, 0, 0, no}},
      {"a partial group at the cut is zero-completed", P16, IC, 2, 1, 0,
       pcm16(s16({10, 20, 30})), 16, false, {15, 15, 0, 0, no}},
      {"a cut inside a sample", P16, IC, 1, 1, 0, Bytes{0x10, 0x00, 0x01}, 8, false,
       {16, 1, 0, 0, no}},
      // n = 8, rightOffset 5: left 0..3, channel guard 4, right 5..8.
      {"Stereo: both channels are zero-filled", P16, IC, 1, 2, 1, pcm16(s16({1, -1, 2, -2})),
       16, false, {1, 2, 0, 0, no, -1, -2, 0, 0, no}},
      {"Mono mix", P16, IC, 1, 2, 0, pcm16(s16({4, 6})), 12, false, {5, 0, 0, no}},
      {"an empty file", P16, IC, 4, 1, 0, Bytes{}, 40, false, {0, 0, 0, 0, 0, no}},
      {"a read error", P16, FC, 1, 1, 0, pcm16(s16({1, 2, 3})), 6, true, {0, 0, 0, no}},
      {"24-bit data cut short in its second block", P24, IC, 1, 1, 0,
       Bytes(kReadBlockBytes24 + 3, 0x01), 2 * kReadBlockBytes24, false, long24},
  };
  for (const ShortFile& c : cases) {
    SCOPED_TRACE(c.name);
    Load s{c.encoding, c.cells, c.lofi, c.channels, c.stereoMode, 0.0f, c.data};
    s.dataBytes = c.dataBytes;
    s.failingHandle = c.failingHandle;
    s.trailer = false;
    const Outcome got = runConverter(s);
    // Borrowed only to reach expectedBits, which looks at the cell type and the values.
    const EdgeCase e{c.name, c.encoding, c.cells, c.lofi, c.channels, c.stereoMode, false, {},
                     c.values, {}};
    expectCells(got, expectedBits(e, got.cells.size()), c.cells);
  }
}

// A "data" size that disagrees with the cell count (the reader's job to
// prevent) still never moves a write outside the data area.
TEST(Converters, WritesStayInsideTheDataAreaWhenSizesDisagree) {
  struct Case {
    const char* name;
    uint32_t channels;
    int32_t stereoMode;
    uint32_t sampleCount;
    uint32_t rightOffset;
    uint32_t fileSamples;  // the file holds fewer than the 64 samples declared
  };
  // With 6 cells the area has 11, so a right offset of 40 points into the canaries behind it. An
  // offset of 0 puts both channels on the same cells, which is harmless here because only the
  // surroundings are checked.
  const Case cases[] = {
      {"one channel, 4 cells for 64 samples", 1, 0, 4, 0, 64},
      {"mix, 3 cells for 32 frames", 2, 0, 3, 0, 64},
      {"Stereo, 6 cells for 32 frames", 2, 1, 6, 4, 64},
      {"Stereo, right offset beyond the area", 2, 1, 6, 40, 64},
      {"Stereo, right offset 0", 2, 1, 6, 0, 64},
      {"one channel, cut short: the zero fill stops too", 1, 0, 4, 0, 2},
      {"Stereo, cut short, right offset beyond the area", 2, 1, 6, 40, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load s{P16, IC, 1, c.channels, c.stereoMode, 1.0f,
            wavtest::pcm16(std::vector<int16_t>(c.fileSamples, 7))};
    s.dataBytes = 64 * 2;
    s.sampleCount = c.sampleCount;
    s.rightOffset = c.rightOffset;
    // Only a file with all 64 declared samples can carry the trailer; in a shorter one it would
    // count as data.
    s.trailer = c.fileSamples == 64;
    const Outcome got = runConverter(s);
    const size_t areaEnd = c.sampleCount + kExtraCells;
    // What lies inside the area is left unchecked, since sizes that disagree give no single right
    // answer for it.
    for (size_t i = areaEnd; i < got.cells.size(); ++i) {
      ASSERT_EQ(got.cells[i], kInt16Canary) << "write outside the data area, cell " << i;
    }
    for (uint32_t v : got.front) ASSERT_EQ(v, kInt16Canary);
    if (s.trailer) {
      // Running out of cells must not end the reading: the file position still has to reach the
      // end of the data.
      EXPECT_TRUE(got.atDataEnd);
    }
  }
}

}  // namespace

// Stands outside the unnamed namespace so that GoogleTest finds it through the argument's
// namespace and the other converter test, which only declares it, can link to it.
void PrintTo(const ConverterEntry& e, std::ostream* os) {
  *os << describe(e.encoding, e.cells, e.lofiFactor);
}

}  // namespace orlin

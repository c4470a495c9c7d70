// The gain pass of normalisation: each vector loop (SSE2, and AVX2 and
// AVX-512 where the processor has them) against the scalar reference on the
// same random cells, for factors from ordinary peaks to the extremes a
// request can produce (a NaN or infinite gain), over lengths that end
// anywhere inside a vector step; float cells also under flush-to-zero. And
// every loop, the scalar one included, against cells worked out from the
// normalisation rule alone.
#include "wav/gain.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/flush_to_zero.h"

namespace orlin {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kFactors[] = {
    32766.0 / 32767.0, 32766.0 / 20000.0, 0.5 * 32766.0 / 3.0,  // ordinary peaks and gains
    1.0, 0.5, 0.0625, -1.5,
    0x1.fffffffffffffp+14, -0x1.fffffffffffffp+14, 32768.0,  // either side of the 16-bit clamp's need,
    0x1.fffffffffffffp+15, -0x1.fffffffffffffp+15, 65536.5,  // and where a product leaves int32
    32766.0 / 0.001,                                            // a quiet float source
    0.99998 / 1.0e-30, 0.99998 / 1.4e-45,                       // float peaks down to a denormal
    1.0e-300, 0.0, kInf, std::numeric_limits<double>::quiet_NaN(),
};

std::vector<int16_t> randomInt16(size_t n, std::mt19937& rng) {
  std::vector<int16_t> v(n);
  const int16_t kEdges[] = {-32768, 32767, 0, 1, -1, 3, -3};  // full scale; halves at gain 0.5
  for (size_t i = 0; i < n; ++i) {
    v[i] = i % 5 == 0 ? kEdges[(i / 5) % std::size(kEdges)] : static_cast<int16_t>(rng());
  }
  return v;
}

std::vector<float> randomFloat(size_t n, std::mt19937& rng) {
  std::vector<float> v(n);
  const uint32_t kEdges[] = {0x7FC00000u, 0x7F800001u, 0x7F800000u, 0xFF800000u, 0x00000001u,
                             0x80000000u, 0x7F7FFFFFu, 0x3F7FFEB0u};
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (size_t i = 0; i < n; ++i) {
    v[i] = i % 7 == 0 ? std::bit_cast<float>(kEdges[(i / 7) % std::size(kEdges)]) : d(rng);
  }
  return v;
}

using testsupport::FlushToZero;

// Every way to end inside a step of each loop (4, 8 and 16 cells).
const size_t kCounts[] = {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 65, 1000, 4099};
// Where the first cell lies: a vector's start, or one and three cells on.
const size_t kStarts[] = {0, 1, 3};

// The vector loops this build and this processor have.
std::vector<ConverterLoop> vectorLoops() {
  std::vector<ConverterLoop> loops;
  for (ConverterLoop loop : {ConverterLoop::sse2, ConverterLoop::avx2, ConverterLoop::avx512}) {
    int16_t probe = 0;
    if (applyGainThrough(loop, &probe, 0, 1.0)) loops.push_back(loop);
  }
#if defined(__SSE2__)
  EXPECT_FALSE(loops.empty()) << "an SSE2 target has the SSE2 loop";
#endif
  return loops;
}

std::string nameOf(ConverterLoop loop) {
  return loop == ConverterLoop::avx512 ? "AVX-512" : loop == ConverterLoop::avx2 ? "AVX2" : "SSE2";
}

TEST(Gain, Int16CellsMatchTheScalarLoop) {
  std::mt19937 rng(11);
  for (ConverterLoop loop : vectorLoops()) {
    for (double factor : kFactors) {
      for (size_t count : kCounts) {
        for (size_t start : kStarts) {
          SCOPED_TRACE(nameOf(loop) + ", factor " + std::to_string(factor) + ", " + std::to_string(count) +
                       " cells from cell " + std::to_string(start));
          std::vector<int16_t> want = randomInt16(start + count + 2, rng);
          std::vector<int16_t> got = want;
          applyGainScalar(want.data() + start, static_cast<uint32_t>(count), factor);
          ASSERT_TRUE(applyGainThrough(loop, got.data() + start, static_cast<uint32_t>(count), factor));
          ASSERT_EQ(got, want);  // the cells around them included: untouched by both
        }
      }
    }
  }
}

// Bit for bit, but any NaN for a NaN: which operand's NaN a product of two
// NaNs keeps is the compiler's choice in the scalar loop.
TEST(Gain, FloatCellsMatchTheScalarLoop) {
  std::mt19937 rng(12);
  for (ConverterLoop loop : vectorLoops()) {
    for (bool flush : {false, FlushToZero::kAvailable}) {
      const FlushToZero mode(flush);
      for (double factor : kFactors) {
        for (size_t count : kCounts) {
          for (size_t start : kStarts) {
            SCOPED_TRACE(nameOf(loop) + ", factor " + std::to_string(factor) + ", " + std::to_string(count) +
                         " cells from cell " + std::to_string(start) + (flush ? ", flush-to-zero" : ""));
            std::vector<float> want = randomFloat(start + count + 2, rng);
            std::vector<float> got = want;
            applyGainScalar(want.data() + start, static_cast<uint32_t>(count), factor);
            ASSERT_TRUE(applyGainThrough(loop, got.data() + start, static_cast<uint32_t>(count), factor));
            for (size_t i = 0; i < want.size(); ++i) {
              if (std::isnan(got[i]) && std::isnan(want[i])) continue;
              ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i])) << "cell " << i;
            }
          }
        }
      }
    }
  }
}

// The normalisation rule itself, apart from every loop: factor = target /
// peak x gain in double, target 32766 for 16-bit cells and the float
// 0.99998 (bits 0x3F7FFEB0) for float cells; a 16-bit cell takes the nearest
// integer of its product, ties to even, held to -32768..32767; a float cell
// the product rounded to single precision. The cells wanted were worked out
// in exact rational arithmetic, and no product lies near a rounding edge, so
// the double product rounds to the same. Each case's cells fill a run long
// enough for every vector step and its tail, from a cell off the vectors'
// alignment, through the scalar loop and each vector loop.
struct Int16Rule {
  const char* what;
  double peak;
  float gain;
  std::vector<int16_t> cells, want;
};
const Int16Rule kInt16Rules[] = {
    {"full scale at 0 dB: the 32766 step", 32767, 1.0f,
     {32767, -32768, 16384, -16384, 1, 0, 3, -3}, {32766, -32767, 16383, -16383, 1, 0, 3, -3}},
    {"factor 1.5: halves to even, then the clamp", 21844, 1.0f,
     {1, 3, 5, -1, -3, 21844, 21845, -21845, -21846, 32767}, {2, 4, 8, -2, -4, 32766, 32767, -32768, -32768, 32767}},
    {"-6 dB: 16383, halves to even", 32766, 0.5f,
     {32766, 3, 5, -5, 7, 32767, -32768, -1}, {16383, 2, 2, -2, 4, 16384, -16384, 0}},
    {"a peak below a cell: the clamp", 3, 1.0f, {3, 4, -4, 1, -3, 0}, {32766, 32767, -32768, 10922, -32766, 0}},
    {"-24 dB", 20000, 0.0625f, {20000, -20000, 10000, 5, 4, 1, -5}, {2048, -2048, 1024, 1, 0, 0, -1}},
};
struct FloatRule {
  const char* what;
  uint32_t peak;  // bit patterns, as the cells are
  float gain;
  std::vector<uint32_t> cells, want;
};
const FloatRule kFloatRules[] = {
    {"peak 0.5 at 0 dB", 0x3F000000u, 1.0f,
     {0x3F000000u, 0xBF000000u, 0x3E800000u, 0x00000000u, 0x3F800000u, 0x3E99999Au},
     {0x3F7FFEB0u, 0xBF7FFEB0u, 0x3EFFFEB0u, 0x00000000u, 0x3FFFFEB0u, 0x3F1998D0u}},
    {"a 16-bit peak of 20000 in float cells, -6 dB", 0x3F1C3F33u, 0.5f,
     {0x3F1C3F33u, 0xBF1C3F33u, 0x3E99999Au, 0x3DCCCCCDu, 0xBF1C28F6u},
     {0x3EFFFEB0u, 0xBEFFFEB0u, 0x3E7BA883u, 0x3DA7C5ACu, 0xBEFFDA41u}},
    {"a peak of 1e-30", 0x0DA24260u, 1.0f,
     {0x0DA24260u, 0x0E224260u, 0x8DA24260u, 0x0D224260u},
     {0x3F7FFEB0u, 0x3FFFFEB0u, 0xBF7FFEB0u, 0x3EFFFEB0u}},
    {"the target itself, -12 dB", 0x3F7FFEB0u, 0.25f,
     {0x3F7FFEB0u, 0x3F000000u, 0xBE000000u, 0x3F333333u},
     {0x3E7FFEB0u, 0x3E000000u, 0xBD000000u, 0x3E333333u}},
};
constexpr size_t kRuleRun = 70;  // past the widest step (16 cells) four times, and a tail
constexpr size_t kRuleStart = 1;

std::vector<ConverterLoop> everyLoop() {
  std::vector<ConverterLoop> loops = vectorLoops();
  loops.insert(loops.begin(), ConverterLoop::scalar);
  return loops;
}
std::string loopName(ConverterLoop loop) { return loop == ConverterLoop::scalar ? "scalar" : nameOf(loop); }

TEST(Gain, Int16CellsMeetTheNormalisationRule) {
  constexpr double kTarget = 32766.0;
  for (const Int16Rule& rule : kInt16Rules) {
    const double factor = kTarget / rule.peak * static_cast<double>(rule.gain);
    for (ConverterLoop loop : everyLoop()) {
      SCOPED_TRACE(std::string(rule.what) + ", " + loopName(loop));
      std::vector<int16_t> cells(kRuleStart + kRuleRun);
      for (size_t i = 0; i < kRuleRun; ++i) cells[kRuleStart + i] = rule.cells[i % rule.cells.size()];
      ASSERT_TRUE(applyGainThrough(loop, cells.data() + kRuleStart, kRuleRun, factor));
      for (size_t i = 0; i < kRuleRun; ++i)
        ASSERT_EQ(cells[kRuleStart + i], rule.want[i % rule.want.size()])
            << "cell " << rule.cells[i % rule.cells.size()] << " at " << i;
    }
  }
}

TEST(Gain, FloatCellsMeetTheNormalisationRule) {
  const double target = std::bit_cast<float>(0x3F7FFEB0u);
  for (const FloatRule& rule : kFloatRules) {
    const double factor = target / std::bit_cast<float>(rule.peak) * static_cast<double>(rule.gain);
    for (ConverterLoop loop : everyLoop()) {
      SCOPED_TRACE(std::string(rule.what) + ", " + loopName(loop));
      std::vector<float> cells(kRuleStart + kRuleRun);
      for (size_t i = 0; i < kRuleRun; ++i)
        cells[kRuleStart + i] = std::bit_cast<float>(rule.cells[i % rule.cells.size()]);
      ASSERT_TRUE(applyGainThrough(loop, cells.data() + kRuleStart, kRuleRun, factor));
      for (size_t i = 0; i < kRuleRun; ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(cells[kRuleStart + i]), rule.want[i % rule.want.size()])
            << std::hex << "cell 0x" << rule.cells[i % rule.cells.size()] << " at " << std::dec << i;
    }
  }
}

// The table's loop is one of them: the reader's gain pass gives the same.
TEST(Gain, TheDispatchedPassMatchesTheScalarLoop) {
  std::mt19937 rng(13);
  std::vector<int16_t> want = randomInt16(4099, rng), got = want;
  applyGainScalar(want.data(), 4097, 32766.0 / 20000.0);
  applyGain(got.data(), 4097, 32766.0 / 20000.0);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace orlin

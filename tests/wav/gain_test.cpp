// The gain pass of normalisation: each vector loop (SSE2, and AVX2 and
// AVX-512 where the processor has them) against the scalar reference on the
// same random cells, for factors from ordinary peaks to the extremes a
// request can produce (a NaN or infinite gain), over lengths that end
// anywhere inside a vector step; float cells also under flush-to-zero.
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

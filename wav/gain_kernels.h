// The gain pass of normalisation (gain.h) through the vector loops: the
// converters' stores (converter_kernels.h) applied to cells already stored.
// Like that file it lands in the namespace of the instruction set it is
// compiled for: gain.cpp has the SSE2 one, converters_avx2.cpp the AVX2 one.
#pragma once

#include "wav/converter_kernels.h"

#if defined(__SSE2__)

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#if ORLIN_CONV_WIDE
#define ORLIN_CONV_TARGET __attribute__((target("avx2")))
#else
#define ORLIN_CONV_TARGET
#endif

namespace orlin::conv::ORLIN_CONV_ISA {

// Cells multiplied by one factor in double and stored again with the
// converters' stores: float cells rounded to single precision; 16-bit cells
// saturated (NaN as 0) and rounded with the 1.5 x 2^52 bias, which gives
// what nearbyint and saturating give (no value between 32767 and the limit
// rounds below it, none between -32768 and the limit above it; the bias
// rounds in the current mode, as nearbyint does). Each answers how many
// leading cells it did, a multiple of its step; the rest are the scalar
// loop's.
struct Gain {
  ORLIN_CONV_TARGET static uint32_t apply(float* cells, uint32_t count, double factor) {
    const Quad f = broadcast(factor);
    uint32_t i = 0;
#if ORLIN_CONV_WIDE
    // Eight cells a step: one 32-byte load and store.
    for (; i + 8 <= count; i += 8) {
      const __m256 x = _mm256_loadu_ps(cells + i);
      const __m128 lo = _mm256_cvtpd_ps(times(_mm256_cvtps_pd(_mm256_castps256_ps128(x)), f));
      const __m128 hi = _mm256_cvtpd_ps(times(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)), f));
      _mm256_storeu_ps(cells + i, _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1));
    }
#endif
    for (; i + 4 <= count; i += 4) {
      const Quad v = times(Groups<Float32Source, FloatCells, 2, Layout::oneChannel, false>::lanesOf(
                               _mm_loadu_ps(cells + i)),
                           f);
#if ORLIN_CONV_WIDE
      Store<FloatCells, false>::four(cells + i, v);
#else
      Store<FloatCells, false>::four(cells + i, v.lo, v.hi);
#endif
    }
    return i;
  }
  ORLIN_CONV_TARGET static uint32_t apply(int16_t* cells, uint32_t count, double factor) {
    // A factor below 2^15 in magnitude keeps the product of every 16-bit
    // value below 2^30 in magnitude, so the low word of its biased sum is the
    // rounded integer and the saturating pack gives what clamping first
    // gives: no clamp. A finite factor never makes a NaN (at most an infinite
    // product, which the clamp takes).
    if (std::fabs(factor) < kPackedFactorLimit) return int16Cells<false, false>(cells, count, factor);
    if (std::isfinite(factor)) return int16Cells<true, false>(cells, count, factor);
    return int16Cells<true, true>(cells, count, factor);
  }

 private:
  static constexpr double kPackedFactorLimit = 32768.0;

  template <bool kClamp, bool kNaN>
  ORLIN_CONV_TARGET static uint32_t int16Cells(int16_t* cells, uint32_t count, double factor) {
    const Quad f = broadcast(factor);
    uint32_t i = 0;
#if ORLIN_CONV_WIDE
    // Sixteen cells a step, stored as one vector.
    for (; i + 16 <= count; i += 16) {
      Quad v[4];
      for (uint32_t k = 0; k < 4; ++k) {
        v[k] = times(quadOf(Lanes<Pcm16Source>::ints(reinterpret_cast<const uint8_t*>(cells + i + 4 * k))), f);
      }
      Store<Int16Cells, kClamp>::template sixteen<kNaN>(cells + i, v);
    }
#endif
    for (; i + 4 <= count; i += 4) {
      const Quad v = times(quadOf(Lanes<Pcm16Source>::ints(reinterpret_cast<const uint8_t*>(cells + i))), f);
#if ORLIN_CONV_WIDE
      Store<Int16Cells, kClamp>::four(cells + i, v);
#else
      Store<Int16Cells, kClamp>::four(cells + i, v.lo, v.hi);
#endif
    }
    return i;
  }
};

}  // namespace orlin::conv::ORLIN_CONV_ISA

#undef ORLIN_CONV_TARGET

#endif  // __SSE2__

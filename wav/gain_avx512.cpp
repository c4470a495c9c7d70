// The gain pass through AVX-512: the products of the scalar loop, the same
// bits. Only the two functions below are compiled for AVX-512 (target
// attribute); the rest is plain code for the build's target.
#include "wav/gain_avx512.h"

#if defined(__SSE2__) && (defined(__i386__) || defined(__x86_64__))

// GCC 12's AVX-512 intrinsics pass an undefined vector as the unused
// merge operand of their unmasked forms, which its optimiser then reports
// as maybe uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cmath>

#include "wav/converter_formats.h"
#include "wav/converters_avx512.h"

#define ORLIN_GAIN_TARGET __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

namespace orlin {

namespace {

// A factor below 2^15 in magnitude keeps the product of every 16-bit value
// below 2^30, inside int32: the conversion rounds it and the saturating
// pack gives what clamping gives. Any other factor is clamped first.
constexpr double kPackedFactorLimit = 32768.0;

// Sixteen 16-bit cells from `at`, times the factor: the rounded products
// in int32 lanes.
template <bool kClamp>
ORLIN_GAIN_TARGET __m512i products(const int16_t* at, __m512d factor) {
  const __m512i ints = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
  __m512d v[2] = {_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(ints)), factor),
                  _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(ints, 1)), factor)};
  if constexpr (kClamp) {
    for (__m512d& x : v) {
      const __m512d inRange =
          _mm512_min_pd(_mm512_max_pd(x, _mm512_set1_pd(conv::kInt16Low)), _mm512_set1_pd(conv::kInt16High));
      x = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(x, x, _CMP_ORD_Q), inRange);  // NaN stores 0
    }
  }
  return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtpd_epi32(v[0])), _mm512_cvtpd_epi32(v[1]), 1);
}

template <bool kClamp>
ORLIN_GAIN_TARGET uint32_t int16Cells(int16_t* cells, uint32_t count, double factor) {
  const __m512d f = _mm512_set1_pd(factor);
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + i), _mm512_cvtsepi32_epi16(products<kClamp>(cells + i, f)));
  }
  return i;
}

}  // namespace

const bool kAvx512GainUsable = processorRunsAvx512();

ORLIN_GAIN_TARGET uint32_t applyGainAvx512(float* cells, uint32_t count, double factor) {
  const __m512d f = _mm512_set1_pd(factor);
  uint32_t i = 0;
  // Sixteen cells a step: widened, multiplied and rounded to single
  // precision eight at a time.
  for (; i + 16 <= count; i += 16) {
    const __m512 x = _mm512_loadu_ps(cells + i);
    const __m256 lo = _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(x)), f));
    const __m256 hi = _mm512_cvtpd_ps(
        _mm512_mul_pd(_mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(x), 1))), f));
    _mm512_storeu_ps(cells + i, _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1));
  }
  return i;
}

uint32_t applyGainAvx512(int16_t* cells, uint32_t count, double factor) {
  if (std::fabs(factor) < kPackedFactorLimit) return int16Cells<false>(cells, count, factor);
  return int16Cells<true>(cells, count, factor);
}

}  // namespace orlin

#else

namespace orlin {
const bool kAvx512GainUsable = false;
uint32_t applyGainAvx512(float*, uint32_t, double) { return 0; }
uint32_t applyGainAvx512(int16_t*, uint32_t, double) { return 0; }
}  // namespace orlin

#endif

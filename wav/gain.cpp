#include "wav/gain.h"

#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orlin {

namespace {

constexpr int16_t kInt16Max = 32767;
constexpr int16_t kInt16Min = -32768;

// A normalised 16-bit product: nearest integer, ties to even, saturated.
int16_t toInt16Cell(double value) {
  const double rounded = std::nearbyint(value);
  if (rounded >= kInt16Max) return kInt16Max;
  if (rounded <= kInt16Min) return kInt16Min;
  if (rounded != rounded) return 0;
  return static_cast<int16_t>(rounded);
}

}  // namespace

void applyGainScalar(float* cells, uint32_t count, double factor) {
  for (uint32_t i = 0; i < count; ++i) cells[i] = static_cast<float>(static_cast<double>(cells[i]) * factor);
}

void applyGainScalar(int16_t* cells, uint32_t count, double factor) {
  for (uint32_t i = 0; i < count; ++i) cells[i] = toInt16Cell(static_cast<double>(cells[i]) * factor);
}

#if defined(__SSE2__)

// The scalar loops, two products per operation. Saturating before rounding
// gives the same integer as rounding before saturating (no value between
// 32767 and the limit rounds below it, none between -32768 and the limit
// above it), and cvtpd2dq rounds in the current mode as nearbyint does.
void applyGain(float* cells, uint32_t count, double factor) {
  const __m128d f = _mm_set1_pd(factor);
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 x = _mm_loadu_ps(cells + i);
    const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(x), f));
    const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), f));
    _mm_storeu_ps(cells + i, _mm_movelh_ps(lo, hi));
  }
  applyGainScalar(cells + i, count - i, factor);
}

void applyGain(int16_t* cells, uint32_t count, double factor) {
  const __m128d f = _mm_set1_pd(factor);
  const __m128d low = _mm_set1_pd(kInt16Min), high = _mm_set1_pd(kInt16Max);
  const auto rounded = [&](__m128i ints) {
    const __m128d v = _mm_mul_pd(_mm_cvtepi32_pd(ints), f);
    const __m128d inRange = _mm_min_pd(_mm_max_pd(v, low), high);
    return _mm_cvtpd_epi32(_mm_and_pd(inRange, _mm_cmpord_pd(v, v)));  // NaN stores 0
  };
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + i));
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
    const __m128i a = _mm_unpacklo_epi64(rounded(lo), rounded(_mm_unpackhi_epi64(lo, lo)));
    const __m128i b = _mm_unpacklo_epi64(rounded(hi), rounded(_mm_unpackhi_epi64(hi, hi)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + i), _mm_packs_epi32(a, b));
  }
  applyGainScalar(cells + i, count - i, factor);
}

#else

void applyGain(float* cells, uint32_t count, double factor) { applyGainScalar(cells, count, factor); }
void applyGain(int16_t* cells, uint32_t count, double factor) { applyGainScalar(cells, count, factor); }

#endif

}  // namespace orlin

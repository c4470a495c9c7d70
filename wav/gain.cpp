#include "wav/gain.h"

#include <cmath>
#include <cstddef>

#include "wav/converter_kernels.h"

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

// The scalar loops, four cells per step, with the converters' vector
// stores. The 16-bit store saturates before it rounds, which gives the
// integer nearbyint and the saturation after it give (no value between 32767
// and the limit rounds below it, none between -32768 and the limit above it),
// and rounds by adding 1.5 x 2^52 in the current rounding mode, as nearbyint
// rounds in it.
void applyGain(float* cells, uint32_t count, double factor) {
  const __m128d f = _mm_set1_pd(factor);
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 x = _mm_loadu_ps(cells + i);
    conv::isa_sse2::Store<conv::FloatCells, false>::four(
        cells + i, _mm_mul_pd(_mm_cvtps_pd(x), f), _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), f));
  }
  applyGainScalar(cells + i, count - i, factor);
}

void applyGain(int16_t* cells, uint32_t count, double factor) {
  const __m128d f = _mm_set1_pd(factor);
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i x = conv::isa_sse2::Lanes<conv::Pcm16Source>::ints(reinterpret_cast<const uint8_t*>(cells + i));
    conv::isa_sse2::Store<conv::Int16Cells, true>::four(
        cells + i, _mm_mul_pd(_mm_cvtepi32_pd(x), f), _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(x, x)), f));
  }
  applyGainScalar(cells + i, count - i, factor);
}

#else

void applyGain(float* cells, uint32_t count, double factor) { applyGainScalar(cells, count, factor); }
void applyGain(int16_t* cells, uint32_t count, double factor) { applyGainScalar(cells, count, factor); }

#endif

}  // namespace orlin

/*
 * Multiplies a run of stored cells by a factor, in place. A vector loop takes the leading cells
 * and reports how many it did, and the scalar loop finishes the rest. The loop is either the
 * widest one usable or one the caller names.
 */
#include "wav/gain.h"

#include <cmath>
#include <cstddef>

#include "wav/converter_formats.h"
#include "wav/gain_kernels.h"
#include "wav/converters_avx2.h"
#include "wav/gain_avx512.h"

namespace orlin {

void applyGainScalar(float* cells, uint32_t count, double factor) {
  for (uint32_t i = 0; i < count; ++i) cells[i] = conv::FloatCells::gained(cells[i], factor);
}

void applyGainScalar(int16_t* cells, uint32_t count, double factor) {
  for (uint32_t i = 0; i < count; ++i) cells[i] = conv::Int16Cells::gained(cells[i], factor);
}

namespace {

// The leading cells through one vector loop; answers how many, or -1 where
// the loop is missing.
template <typename Cell>
int64_t vectorGain(ConverterLoop loop, Cell* cells, uint32_t count, double factor) {
#if defined(__SSE2__)
  if (loop == ConverterLoop::sse2) return conv::isa_sse2::Gain::apply(cells, count, factor);
  if (loop == ConverterLoop::avx2 && kAvx2LoopUsable) return applyGainAvx2(cells, count, factor);
  if (loop == ConverterLoop::avx512 && kAvx512GainUsable) return applyGainAvx512(cells, count, factor);
#endif
  // Zero leaves the whole run to the scalar loop; a build without SSE2 answers -1 for each vector
  // loop.
  return loop == ConverterLoop::scalar ? 0 : -1;
}

template <typename Cell>
bool gainThrough(ConverterLoop loop, Cell* cells, uint32_t count, double factor) {
  // 64 bits signed, so that -1 stays distinct from every uint32_t count.
  const int64_t done = vectorGain(loop, cells, count, factor);
  if (done < 0) return false;
  const auto d = static_cast<uint32_t>(done);
  // Starts after the finished cells, since a second pass would apply the factor twice: with 8 of
  // 10 done, it takes cells 8 and 9.
  applyGainScalar(cells + d, count - d, factor);
  return true;
}

// Read at each call: kAvx2LoopUsable and kAvx512GainUsable are set while
// the library loads.
ConverterLoop widestLoop() {
#if defined(__SSE2__)
  if (kAvx512GainUsable) return ConverterLoop::avx512;
  return kAvx2LoopUsable ? ConverterLoop::avx2 : ConverterLoop::sse2;
#else
  return ConverterLoop::scalar;
#endif
}

}  // namespace

// The result can be dropped because widestLoop names only loops that vectorGain has.
void applyGain(float* cells, uint32_t count, double factor) { gainThrough(widestLoop(), cells, count, factor); }
void applyGain(int16_t* cells, uint32_t count, double factor) { gainThrough(widestLoop(), cells, count, factor); }

// On false no cell has been changed.
bool applyGainThrough(ConverterLoop loop, float* cells, uint32_t count, double factor) {
  return gainThrough(loop, cells, count, factor);
}
bool applyGainThrough(ConverterLoop loop, int16_t* cells, uint32_t count, double factor) {
  return gainThrough(loop, cells, count, factor);
}

}  // namespace orlin

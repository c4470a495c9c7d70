// The gain pass of normalisation: every cell multiplied by one factor, in
// double. A float cell takes the product rounded to single precision; a
// 16-bit cell the nearest integer (ties to even), saturated to
// -32768..32767, with NaN as 0.
//
// applyGain runs the widest loop the processor has (the converters' loops:
// AVX2, SSE2, scalar); applyGainScalar is the plain loop they must match
// cell for cell, kept as the reference. [the reader's thread, loadLock -2]
#pragma once

#include <cstdint>

#include "wav/converters.h"

namespace orlin {

void applyGain(float* cells, uint32_t count, double factor);
void applyGain(int16_t* cells, uint32_t count, double factor);

void applyGainScalar(float* cells, uint32_t count, double factor);
void applyGainScalar(int16_t* cells, uint32_t count, double factor);

// The gain pass through one loop (the scalar loop finishes the vector
// loops' last cells), for tests; false, with nothing done, where this build
// or this processor lacks the loop.
bool applyGainThrough(ConverterLoop loop, float* cells, uint32_t count, double factor);
bool applyGainThrough(ConverterLoop loop, int16_t* cells, uint32_t count, double factor);

}  // namespace orlin

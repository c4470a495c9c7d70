// The gain pass of normalisation: every cell multiplied by one factor, in
// double. A float cell takes the product rounded to single precision; a
// 16-bit cell the nearest integer (ties to even), saturated to
// -32768..32767, with NaN as 0.
//
// applyGain runs the fastest loop of the target (SSE2 where it has it);
// applyGainScalar is the plain loop it must match cell for cell, kept as the
// reference. [the reader's thread, loadLock -2]
#pragma once

#include <cstdint>

namespace orlin {

void applyGain(float* cells, uint32_t count, double factor);
void applyGain(int16_t* cells, uint32_t count, double factor);

void applyGainScalar(float* cells, uint32_t count, double factor);
void applyGainScalar(int16_t* cells, uint32_t count, double factor);

}  // namespace orlin

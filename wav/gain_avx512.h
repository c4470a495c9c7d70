// The gain pass through AVX-512 (gain_avx512.cpp), for processors that have
// it: eight doubles per operation, 16-bit cells rounded by the conversion to
// int32 (in the current rounding mode, as nearbyint) and packed with
// saturation. Internal to wav/.
#pragma once

#include <cstdint>

namespace orlin {

// Whether the processor and the system run AVX-512 (F, BW, DQ, VL) code,
// asked once when the library is loaded (processorRunsAvx512); false where
// the build targets no x86.
extern const bool kAvx512GainUsable;

// The leading cells of the gain pass; answers how many (gain.h). Only when
// kAvx512GainUsable.
uint32_t applyGainAvx512(float* cells, uint32_t count, double factor);
uint32_t applyGainAvx512(int16_t* cells, uint32_t count, double factor);

}  // namespace orlin

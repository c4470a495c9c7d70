// The AVX2 instance of the converters' group loop and of the gain pass
// (converters_avx2.cpp), for processors that have it. Internal to wav/.
#pragma once

#include <array>
#include <cstdint>

#include "wav/converters.h"

namespace orlin {

// Whether the processor and the system run AVX2 code, asked once when the
// library is loaded; false where the build has no AVX2 loop.
extern const bool kAvx2LoopUsable;

// In table order (converterIndex); only when kAvx2LoopUsable.
extern const std::array<ConverterPasses, kConverterCount> kAvx2Converters;

// The gain pass's leading cells; answers how many (gain.h). Only when
// kAvx2LoopUsable.
uint32_t applyGainAvx2(float* cells, uint32_t count, double factor);
uint32_t applyGainAvx2(int16_t* cells, uint32_t count, double factor);

}  // namespace orlin

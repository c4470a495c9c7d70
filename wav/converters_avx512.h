// The AVX-512 instance of the converters' group loop (converters_avx512.cpp)
// for processors that have it: the store pass of the converters at full
// rate, whose cells are one sample's value each. Internal to wav/.
#pragma once

#include <array>
#include <cstdint>

#include "wav/converters.h"

namespace orlin {

// Whether the processor and the system run AVX-512 (F, BW, DQ, VL) code.
// Asked on each call; the constants below ask once, when the library loads.
bool processorRunsAvx512();

extern const bool kAvx512LoopUsable;

// In table order (converterIndex): the store pass through the AVX-512 loop,
// null for the combinations without one (LoFi above 1). Only when
// kAvx512LoopUsable.
extern const std::array<Converter, kConverterCount> kAvx512Converters;

}  // namespace orlin

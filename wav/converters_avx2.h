// The converters through the AVX2 group loop (converters_avx2.cpp), for
// processors that have it. Internal to the converters.
#pragma once

#include "wav/converters.h"

namespace orlin {

// Whether the processor and the system run AVX2 code; false where the build
// has no AVX2 loop.
bool avx2LoopUsable();

// In table order (converterIndex); call them only when avx2LoopUsable().
extern const Converter kAvx2Converters[kConverterCount];

}  // namespace orlin

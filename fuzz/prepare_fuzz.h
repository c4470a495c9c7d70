// The fuzz entry of `sehost prepare` (prepare_fuzz.cpp), shared by the
// libFuzzer target and the replay driver.
#pragma once

#include <cstdint>

#include "tools/sehost/common/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace orlinfuzz {

// The option sets an input's first byte chooses: none, --loop, --play,
// --loop --alternating, --loop with --play, --loop --snap kPrepareSnapFrames;
// and the range they give, out of kPrepareRanges placed by the file's frames.
inline constexpr uint32_t kPrepareOptionSets = 6;
inline constexpr int32_t kPrepareSnapFrames = 16;
inline constexpr uint32_t kPrepareRanges = 4;
inline constexpr uint32_t kPrepareSelectorCount = kPrepareOptionSets * kPrepareRanges;

// The options of selector value `selector` for a file of about `frames` frames.
sehost::PrepareOptions prepareOptionsFor(uint8_t selector, int64_t frames);

}  // namespace orlinfuzz

// The WAV reader's fuzz entry, shared by the libFuzzer target and the replay
// driver.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace orlinfuzz {

// The settings chosen by an input's first byte.
struct FuzzSettings {
  int32_t storageMode = 0;
  int32_t stereoMode = 0;
  int32_t lofiFactor = 1;
  float normaliseGain = 0.0f;
};
FuzzSettings settingsFor(uint8_t selector);

// Selector values 0 .. kSelectorCount-1 reach every combination of storage
// mode (3), stereo mode (2), LoFi factor (5) and normalisation gain (6).
inline constexpr uint32_t kSelectorCount = 3 * 2 * 5 * 6;
// The first 30 leave normalisation off and still reach every converter.
inline constexpr uint32_t kConverterSelectorCount = 3 * 2 * 5;

// Sum of every cell byte of accepted loads, so that reading them is not
// optimised away.
extern uint32_t cellChecksum;

}  // namespace orlinfuzz

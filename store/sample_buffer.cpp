// Allocation, header defaults and release of one sample's memory block.
#include "store/sample_buffer.h"

#include <cstring>
#include <iterator>
#include <limits>

#include "platform/platform.h"

namespace orlin {

namespace {

// Header defaults; their meaning belongs to the players.
inline constexpr uint8_t kDefaultByteA = 1;
inline constexpr uint8_t kDefaultByteB = 163;
inline constexpr uint8_t kDefaultByteC = 97;
inline constexpr float kDefaultFloatFirst = 0.0f;
inline constexpr float kDefaultFloatRest = 100.0f;

void fillFloats(float* floats, size_t count) {
  floats[0] = kDefaultFloatFirst;
  for (size_t i = 1; i < count; ++i) floats[i] = kDefaultFloatRest;
}

}  // namespace

uint64_t sampleBufferBytes(uint64_t cellCount, uint32_t cellBytes) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Saturate rather than wrap: a size that does not fit is refused by the
  // allocation, never turned into a small block.
  if (cellCount > kMax - kExtraCells) return kMax;
  const uint64_t cells = cellCount + kExtraCells;
  if (cellBytes != 0 && cells > (kMax - kHeaderBytes) / cellBytes) return kMax;
  return kHeaderBytes + cells * cellBytes;
}

void writeHeaderDefaults(SampleHeader* header) {
  std::memset(header->headerBytesA, kDefaultByteA, sizeof header->headerBytesA);
  std::memset(header->headerBytesB, kDefaultByteB, sizeof header->headerBytesB);
  std::memset(header->headerBytesC, kDefaultByteC, sizeof header->headerBytesC);
  fillFloats(header->headerFloatsA, std::size(header->headerFloatsA));
  fillFloats(header->headerFloatsB, std::size(header->headerFloatsB));
}

void* allocateSampleBuffer(uint64_t bytes) {
  // A block must hold at least the header, and no object may be larger than
  // pointer differences can span (this also refuses a saturated size).
  constexpr auto kLargestBlock = static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max());
  if (bytes < kHeaderBytes || bytes > kLargestBlock) return nullptr;
  void* block = platform::heapAlloc(static_cast<size_t>(bytes));
  if (block == nullptr) return nullptr;
  writeHeaderDefaults(static_cast<SampleHeader*>(block));
  return static_cast<uint8_t*>(block) + kHeaderBytes;
}

void releaseSampleBuffer(void* data) {
  if (data == nullptr) return;
  platform::heapFree(headerOf(data));
}

}  // namespace orlin

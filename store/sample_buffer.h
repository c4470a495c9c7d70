// Layout of one loaded sample in memory: a 1416-byte header, then the cells
// (float32 or int16), with room for the guard cells and slack.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orlin {

inline constexpr uint32_t kHeaderBytes = 1416;
inline constexpr uint32_t kExtraCells = 5;  // guard cells and slack after the cells
inline constexpr uint32_t kFloatCellBytes = 4;
inline constexpr uint32_t kInt16CellBytes = 2;
inline constexpr char kHeaderChunkId[4] = {'T', 'Q', 'c', 'h'};  // replaces the header

// The header at the start of every sample block. Its tables belong to the
// players; the loader only writes the defaults or a "TQch" chunk's bytes.
struct SampleHeader {
  uint8_t headerBytesA[128];    // default 1
  uint8_t headerBytesB[128];    // default 163
  uint8_t headerBytesC[128];    // default 97
  float headerFloatsA[129];     // default 0.0, then 128 x 100.0
  float headerFloatsB[129];     // default 0.0, then 128 x 100.0
};
static_assert(sizeof(SampleHeader) == kHeaderBytes);
static_assert(kHeaderBytes % 8 == 0, "the data area keeps the block's alignment");

// Block size for n cells of cellBytes each: 1416 + cellBytes * (n + 5), in
// 64-bit arithmetic so that no file-derived count can wrap it. A size that
// does not fit in 64 bits answers UINT64_MAX, which no allocation accepts.
uint64_t sampleBufferBytes(uint64_t cellCount, uint32_t cellBytes);

// Allocates a block of `bytes` from the process heap, writes the header
// defaults and answers the data address (block + 1416), or null. Null also
// for a size below the header's or above PTRDIFF_MAX. [any thread]
void* allocateSampleBuffer(uint64_t bytes);

// Writes the default header into the 1416 bytes at `header`.
void writeHeaderDefaults(SampleHeader* header);

// The header of the block whose data area starts at `data`.
inline SampleHeader* headerOf(void* data) {
  return reinterpret_cast<SampleHeader*>(static_cast<uint8_t*>(data) - kHeaderBytes);
}

// Frees the block whose data area starts at `data` (the block begins 1416
// bytes earlier). Null is ignored.
void releaseSampleBuffer(void* data);

}  // namespace orlin

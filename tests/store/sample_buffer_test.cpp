// Block sizes, header defaults and allocation/release of sample buffers.
#include "store/sample_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/platform.h"

namespace orlin {
namespace {

// Also the result expected of sampleBufferBytes when a size does not fit in 64 bits.
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

TEST(SampleBufferBytes, SizesAndOverflow) {
  struct Case {
    uint64_t cells;
    uint32_t cellBytes;
    uint64_t expected;
  };
  // The size is header + (cells + 5) * cellBytes: 1416 + 1005 * 2 = 3426. The saturating rows
  // overflow at different points. kMax64 - 4 wraps when 5 is added, kMax64 / 4 when multiplied by
  // 4, and kMax64 / 2 - 5 only when the header is added.
  const Case cases[] = {
      {1000, kInt16CellBytes, 3426},   // mono 16-bit, n = 1000
      {1000, kFloatCellBytes, 5436},   // the same into float cells
      {0, kFloatCellBytes, kHeaderBytes + 5 * 4},
      {2000, kInt16CellBytes, kHeaderBytes + 2 * 2005},
      // Counts beyond 32 bits stay exact.
      {0x1'0000'0000ull, kFloatCellBytes, kHeaderBytes + 4 * (0x1'0000'0000ull + 5)},
      // Counts whose size cannot be represented saturate instead of wrapping.
      {kMax64, kFloatCellBytes, kMax64},
      {kMax64 - 4, kInt16CellBytes, kMax64},
      {kMax64 / 4, kFloatCellBytes, kMax64},
      {(kMax64 - kHeaderBytes) / 4 - 5 + 1, kFloatCellBytes, kMax64},
      {kMax64 / 2 - 5, kInt16CellBytes, kMax64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sampleBufferBytes(c.cells, c.cellBytes), c.expected)
        << "cells " << c.cells << " x " << c.cellBytes;
  }
  // The largest count that still fits is exact.
  const uint64_t largest = (kMax64 - kHeaderBytes) / 4 - 5;
  EXPECT_EQ(sampleBufferBytes(largest, kFloatCellBytes), kHeaderBytes + (largest + 5) * 4);
}

// Reads the header as raw bytes to pin its layout: three 128-byte tables from 0, then two tables
// of 129 floats. 384 + 129 * 4 = 900, and 900 + 516 = 1416 is the end. A failed ASSERT leaves only
// this helper, and the calling test goes on.
void expectDefaultHeader(const uint8_t* block) {
  for (int i = 0; i < 128; ++i) {
    ASSERT_EQ(block[i], 1) << i;
    ASSERT_EQ(block[128 + i], 163) << 128 + i;
    ASSERT_EQ(block[256 + i], 97) << 256 + i;
  }
  for (int table : {384, 900}) {
    for (int i = 0; i < 129; ++i) {
      float f;
      std::memcpy(&f, block + table + 4 * i, sizeof f);
      ASSERT_EQ(f, i == 0 ? 0.0f : 100.0f) << "byte " << table + 4 * i;
    }
  }
}

TEST(SampleBuffer, WriteHeaderDefaultsCoversEveryByte) {
  alignas(8) uint8_t block[kHeaderBytes + 8];
  // 0xEE matches none of the defaults, so a header byte left unwritten fails the check, and the 8
  // extra bytes reveal a write past the end.
  std::memset(block, 0xEE, sizeof block);
  writeHeaderDefaults(reinterpret_cast<SampleHeader*>(block));
  expectDefaultHeader(block);
  for (uint32_t i = kHeaderBytes; i < sizeof block; ++i) EXPECT_EQ(block[i], 0xEE) << i;
}

TEST(SampleBuffer, AllocateWritesDefaultsAndReleaseFreesTheBlock) {
  const int32_t before = platform::liveHeapBlocks();
  const uint64_t bytes = sampleBufferBytes(1000, kInt16CellBytes);
  void* data = allocateSampleBuffer(bytes);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(platform::liveHeapBlocks(), before + 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 8, 0u) << "data area keeps the block's alignment";
  // Callers hold the data pointer, and the header lies directly before it. As 1416 is a multiple
  // of 8, the data is aligned like the block.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(headerOf(data)), static_cast<uint8_t*>(data) - kHeaderBytes);
  expectDefaultHeader(reinterpret_cast<const uint8_t*>(headerOf(data)));
  // The whole data area is usable (ASan reports an undersized block).
  std::memset(data, 0x5A, static_cast<size_t>(bytes - kHeaderBytes));
  releaseSampleBuffer(data);
  EXPECT_EQ(platform::liveHeapBlocks(), before);
}

// Each refusal must return null and leave the live block count alone. Releasing null must do
// nothing.
TEST(SampleBuffer, RefusesSizesThatCannotHoldOrAddressTheBlock) {
  const int32_t before = platform::liveHeapBlocks();
  const auto largest = static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max());
  std::vector<uint64_t> refused = {0, kHeaderBytes - 1, largest + 1,
                                   sampleBufferBytes(kMax64, kFloatCellBytes)};
  if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
    // Would be truncated to a small size_t on a 32-bit target.
    refused.push_back(uint64_t{std::numeric_limits<size_t>::max()} + 1 + kHeaderBytes);
    // 0x40000000 cells of 4 bytes make 2^32, so the total cut to 32 bits would be just 1436 and
    // look like a valid small block.
    refused.push_back(sampleBufferBytes(0x4000'0000ull, kFloatCellBytes));
  }
  for (uint64_t bytes : refused) EXPECT_EQ(allocateSampleBuffer(bytes), nullptr) << bytes;
  EXPECT_EQ(platform::liveHeapBlocks(), before);
  releaseSampleBuffer(nullptr);
  EXPECT_EQ(platform::liveHeapBlocks(), before);
}

// The smallest size accepted; one byte less is among the refused sizes above.
TEST(SampleBuffer, HeaderOnlyBlockIsAllowed) {
  void* data = allocateSampleBuffer(kHeaderBytes);
  ASSERT_NE(data, nullptr);
  expectDefaultHeader(reinterpret_cast<const uint8_t*>(headerOf(data)));
  releaseSampleBuffer(data);
}

}  // namespace
}  // namespace orlin

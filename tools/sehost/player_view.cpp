#include "tools/sehost/player_view.h"

#include <cstring>

#include "store/sample_buffer.h"
#include "wav/play_region.h"

namespace sehost {

namespace {

constexpr uint64_t kGuardCells = 1;  // the end guard after the last channel's frames

// A region address as a cell index from samplePtr. The module computes the
// addresses in 32-bit arithmetic, so the difference is taken the same way.
int32_t cellIndex(const void* address, const void* base, uint32_t cellBytes) {
  const auto bytes =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(base));
  return static_cast<int32_t>(bytes) / static_cast<int32_t>(cellBytes);
}

}  // namespace

uint64_t SlotView::storedCells() const {
  if (frameCount < 0 || rightOffset < 0) return 0;
  return static_cast<uint64_t>(rightOffset) + static_cast<uint64_t>(frameCount) + kGuardCells;
}

const orlin::SampleInfo* infoTableFromLink(const float* linkCells) {
  if (linkCells == nullptr) return nullptr;
  uint32_t bits;
  std::memcpy(&bits, linkCells, sizeof bits);  // the bits are the address, not a number
  return reinterpret_cast<const orlin::SampleInfo*>(static_cast<uintptr_t>(bits));
}

SlotView readSlot(const orlin::SampleInfo* infoTable, int32_t slot) {
  SlotView view;
  view.slot = slot;
  const orlin::SampleInfo& record = infoTable[slot];
  // The stamp first: the other words count only while it is not -1.
  view.stamp = orlin::readStamp(record);

  const auto* fileTable = static_cast<const char*>(infoTable[0].fileTableAddr);
  if (fileTable != nullptr && fileTable != reinterpret_cast<const char*>(-1)) {
    const char* entry = fileTable + slot * orlin::kFileNameBytes;
    const void* end = std::memchr(entry, 0, orlin::kFileNameBytes);
    view.file.assign(entry, end != nullptr ? static_cast<const char*>(end) : entry + orlin::kFileNameBytes);
  }
  if (!view.loaded()) return view;

  view.samplePtr = static_cast<const uint8_t*>(record.samplePtr);
  view.loopMode = record.loopMode;
  view.int16Cells = (record.loopMode & orlin::kLoopModeInt16Cells) != 0;
  view.cellBytes = view.int16Cells ? orlin::kInt16CellBytes : orlin::kFloatCellBytes;
  view.rateRatio = record.rateRatio;
  view.rightOffset = record.rightOffset;
  view.frameCount = record.frameCount;
  view.playStart = cellIndex(record.playStartPtr, record.samplePtr, view.cellBytes);
  view.playEnd = cellIndex(record.playEndPtr, record.samplePtr, view.cellBytes);
  view.loopStart = cellIndex(record.loopStartPtr, record.samplePtr, view.cellBytes);
  view.loopEnd = cellIndex(record.loopEndPtr, record.samplePtr, view.cellBytes);
  view.loopFraction = record.loopFraction;
  return view;
}

}  // namespace sehost

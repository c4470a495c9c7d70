// The store as a player module reads it: the link pin's bits give the
// InfoTable, record 0 gives the FileTable, and a slot's record and cells are
// trusted only while its stamp is not negative.
#pragma once

#include <cstdint>
#include <string>

#include "store/sample_store.h"

namespace sehost {

struct SlotView {
  int32_t slot = 0;
  std::string file;    // the slot's FileTable entry
  int32_t stamp = -1;  // the rest is filled only when stamp >= 0
  bool int16Cells = false;  // bit 16 of loopMode
  uint32_t cellBytes = 0;
  float rateRatio = 0.0f;
  int32_t rightOffset = 0;
  int32_t frameCount = 0;
  // Region cells, counted from samplePtr (the record holds addresses).
  int32_t playStart = 0;
  int32_t playEnd = 0;
  int32_t loopStart = 0;
  int32_t loopEnd = 0;
  uint32_t loopMode = 0;
  int32_t loopFraction = 0;
  const uint8_t* samplePtr = nullptr;

  bool loaded() const { return stamp >= 0; }
  int32_t channels() const { return rightOffset != 0 ? 2 : 1; }
  // Cells from cell 0 through the last guard cell: frameCount + 1 for one
  // channel, rightOffset + frameCount + 1 for two.
  uint64_t storedCells() const;
};

// The InfoTable whose address the link pin's first cell carries as a raw
// 32-bit pattern; null when the cell holds no address.
const orlin::SampleInfo* infoTableFromLink(const float* linkCells);

// Slot `slot` of the store behind `infoTable`, as a player sees it now.
SlotView readSlot(const orlin::SampleInfo* infoTable, int32_t slot);

}  // namespace sehost

#include "wav/play_region.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "store/sample_buffer.h"
#include "wav/gain.h"
#include "wav/normalise.h"
#include "wav/wav_reader.h"

namespace orlin {

namespace {


// Signed 32-bit addition with the wrap of the 32-bit original.
int32_t wrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Cell address sampleData + cellBytes * index; every index is in 0..F.
void* cellAddress(void* data, uint32_t cellSize, int32_t index) {
  return static_cast<uint8_t*>(data) + static_cast<size_t>(index) * cellSize;
}

// Step 3: the chunks after "data", until a header or body is cut short (the
// normal end of the walk).
void walkAfterData() {
  LoaderState& st = loaderState;
  while (readChunkHeader()) {
    const ChunkBody body = readChunkBody();
    if (!body.whole) {
      loadDiagnostics.walkEndedShort = true;
      return;
    }
    if (chunkIs(kHeaderChunkId)) {
      // A short body replaces only the header bytes it has; the rest keep
      // their defaults.
      uint32_t bytes = body.stored;
      if (bytes < kHeaderBytes) {
        loadDiagnostics.headerChunkShort = true;
      } else {
        bytes = kHeaderBytes;
      }
      std::memcpy(headerOf(st.sampleData), st.chunkBuffer, bytes);
    } else if (chunkIs(kLoopChunkId)) {
      readLoopChunk(body.stored);
    } else if (chunkIs(kSmplChunkId)) {
      readSmplChunk(body.stored);
    }
  }
}

template <typename Cell>
void finishCells(SampleInfo* record, uint32_t modeAddend, bool gainInCells) {
  LoaderState& st = loaderState;
  Cell* const cells = static_cast<Cell*>(st.sampleData);
  constexpr uint32_t cellSize = sizeof(Cell);

  // 1. Channel guard, counted in.
  if (st.rightOffset != 0) {
    cells[st.rightOffset - 1] = Cell{0};
    st.sampleCount += 1;
  }

  // 2. Normalisation, with one factor for every cell (stored with the cells
  // already but for the channel guard, which the conversion did not write).
  if (st.normaliseGain != 0.0f && st.peak != 0.0) {
    const double factor = normaliseFactor(st.peak, st.normaliseGain, sizeof(Cell) == kInt16CellBytes);
    if (!gainInCells) {
      applyGain(cells, st.sampleCount, factor);
    } else if (st.rightOffset != 0) {
      applyGain(cells + st.rightOffset - 1, 1, factor);
    }
  }

  // 3. Chunks after "data"; 4. the file and the read buffer are done with.
  walkAfterData();
  releaseReadResources();

  // 5. Publish: the BufferTable entry, then samplePtr.
  *st.bufferSlot = st.sampleData;
  record->samplePtr = st.sampleData;

  // 6. Frames of the stored sample per host sample period.
  const double hostRate = static_cast<double>(hostSampleRate.load(std::memory_order_relaxed));
  record->rateRatio = static_cast<float>(static_cast<double>(st.fileSampleRate) / hostRate /
                                         static_cast<double>(st.lofiFactor));

  // 7. Channel layout and frame count F.
  int32_t frames;
  if (st.rightOffset == 0) {
    record->rightOffset = 0;
    frames = static_cast<int32_t>(st.sampleCount);
  } else {
    record->rightOffset = static_cast<int32_t>(st.rightOffset);
    frames = static_cast<int32_t>(st.sampleCount >> 1);
  }
  record->frameCount = frames;

  // 8 to 14. The play region, loop and mode in frames of the stored sample.
  const SampleRegion region = sampleRegion(frames, st.lofiFactor);
  st.loopStart = region.loopStart;
  st.loopEnd = region.loopEnd;
  st.playStart = region.playStart;
  st.playEnd = region.playEnd;

  // 15, 16, 17. The region addresses, fraction and mode, in this order.
  record->playStartPtr = cellAddress(st.sampleData, cellSize, region.playStart);
  record->playEndPtr = cellAddress(st.sampleData, cellSize, region.playEnd);
  record->loopStartPtr = cellAddress(st.sampleData, cellSize, region.loopStart);
  record->loopEndPtr = cellAddress(st.sampleData, cellSize, region.loopEnd);
  record->loopFraction = st.loopFraction;
  const uint32_t mode = region.loopMode + modeAddend;
  st.loopMode = static_cast<int32_t>(mode);
  record->loopMode = mode;

  // 18. Guard cells: the cell after each channel repeats the channel's loop start.
  const auto start = static_cast<uint32_t>(region.loopStart);
  if (st.rightOffset != 0) {
    cells[st.rightOffset - 1] = cells[start];
    cells[st.sampleCount] = cells[start + st.rightOffset];
  } else {
    cells[st.sampleCount] = cells[start];
  }
}

}  // namespace

SampleRegion sampleRegion(int32_t frames, int32_t lofi) {
  const LoaderState& st = loaderState;
  auto mode = static_cast<uint32_t>(st.loopMode);

  // 8. A "smpl" loop that ends at or near the sample's end.
  if (st.loopFromSmpl == 1 && static_cast<int64_t>(st.loopEnd / lofi) + 1 >= frames) {
    mode = (mode & ~kLoopModeLowByte) | kLoopModeSmplAtEnd;
    loadDiagnostics.smplEndRule = true;
  }

  // 9, 10. Loop in frames of the stored sample.
  int32_t loopStart = st.loopStart == -1 ? 0 : st.loopStart / lofi;
  int32_t loopEnd = st.loopEnd == -1 ? frames : st.loopEnd / lofi;

  // 11. A loop that does not fit falls back to the whole sample. A start
  // after the end is left as it is.
  if (loopStart < 0 || loopStart >= frames || loopEnd < 1 || loopEnd > frames) {
    mode = kLoopModeNone;
    loopStart = 0;
    loopEnd = frames;
    loadDiagnostics.loopFellBack = true;
  }

  // 12, 13. The play region in frames of the stored sample, each end held to
  // 0..F: a player plays from these addresses blindly, so none may lie
  // outside the channel's frames and its guard cell. A region inside the
  // sample is unchanged.
  const int32_t givenPlayStart = st.playStart == -1 ? 0 : st.playStart / lofi;
  const int32_t givenPlayEnd = st.playEnd == -1 ? frames : st.playEnd / lofi;
  const int32_t playStart = std::clamp(givenPlayStart, 0, frames);
  const int32_t playEnd = std::clamp(givenPlayEnd, 0, frames);
  if (playStart != givenPlayStart || playEnd != givenPlayEnd) {
    loadDiagnostics.playRegionHeld = true;
    loadDiagnostics.givenPlayStart = givenPlayStart;
    loadDiagnostics.givenPlayEnd = givenPlayEnd;
  }

  // 14. A mode word without a loop type gets the "smpl" one.
  if ((mode & kLoopModeLowByte) == 0) mode += kLoopModeSmpl;
  return {playStart, playEnd, loopStart, loopEnd, mode};
}

void resetLoopFields() {
  LoaderState& st = loaderState;
  st.playStart = -1;
  st.playEnd = -1;
  st.loopStart = -1;
  st.loopEnd = -1;
  st.loopMode = static_cast<int32_t>(kLoopModeNone);
  st.loopFromSmpl = 0;
  st.loopFraction = 0;
}

void readLoopChunk(uint32_t bodyBytes) {
  if (bodyBytes < kLoopChunkBytes) {
    loadDiagnostics.loopChunkTooShort = true;
    return;
  }
  LoaderState& st = loaderState;
  st.playStart = chunkField<int32_t>(0);
  st.playEnd = chunkField<int32_t>(4);
  st.loopStart = chunkField<int32_t>(8);
  st.loopEnd = chunkField<int32_t>(12);
  st.loopFraction = chunkField<int32_t>(16);
  // Bit 16 of the record's mode tells the players that the cells are 16-bit;
  // it is set by the load alone, never by the file.
  const uint32_t mode = chunkField<uint32_t>(20);
  if ((mode & kLoopModeInt16Cells) != 0) loadDiagnostics.loopModeCellBitCleared = true;
  st.loopMode = static_cast<int32_t>(mode & ~kLoopModeInt16Cells);
  st.loopFromSmpl = 0;
}

void readSmplChunk(uint32_t bodyBytes) {
  LoaderState& st = loaderState;
  if (st.loopStart != -1) return;  // an earlier chunk set the loop
  if (bodyBytes < kSmplCountEnd) {
    loadDiagnostics.loopChunkTooShort = true;
    return;
  }
  if (chunkField<uint32_t>(kSmplLoopCountAt) == 0) return;
  if (bodyBytes < kSmplFirstLoopEnd) {
    loadDiagnostics.loopChunkTooShort = true;
    return;
  }
  // The file's loop end is its last frame; ours is one past it.
  const int32_t start = chunkField<int32_t>(kSmplLoopStartAt);
  const int32_t end = wrappingAdd(chunkField<int32_t>(kSmplLoopEndAt), 1);
  if (end <= wrappingAdd(start, 1)) {
    // The loop's end does not lie after its start: no loop (an end that an
    // earlier "TQlp" chunk gave goes too), and room for a later "smpl" chunk.
    st.loopEnd = -1;
    loadDiagnostics.smplLoopIgnored = true;
    return;
  }
  st.loopStart = start;
  st.loopEnd = end;
  st.loopMode = static_cast<int32_t>((chunkField<uint32_t>(kSmplLoopTypeAt) & kSmplAlternatingBit) != 0
                                         ? kLoopModeAlternating | kLoopModeSmpl
                                         : kLoopModeSmpl);
  st.loopFraction = chunkField<int32_t>(kSmplLoopFractionAt);
  st.loopFromSmpl = 1;
}

void finishLoad(SampleInfo* record, bool int16Cells, bool gainInCells) {
  if (int16Cells) {
    finishCells<int16_t>(record, kLoopModeInt16Cells, gainInCells);
  } else {
    finishCells<float>(record, 0, gainInCells);
  }
}

}  // namespace orlin

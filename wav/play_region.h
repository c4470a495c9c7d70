// Loop chunks and the finishing steps of a load: channel guard, normalisation,
// the chunks after "data", publishing the buffer, the rate ratio, the play
// region and loop of the slot's SampleInfo record, and the guard cells.
// All of it works on orlin::loaderState. [the reader's thread, loadLock -2]
#pragma once

#include <cstdint>

#include "store/sample_store.h"

namespace orlin {

// Fixed sizes of the loop chunks' fields.
inline constexpr uint32_t kLoopChunkBytes = 24;     // "TQlp": six 32-bit words
inline constexpr uint32_t kSmplCountEnd = 32;       // "smpl": bytes up to the end of the loop count
inline constexpr uint32_t kSmplFirstLoopEnd = 56;   // "smpl": bytes up to the first loop's fraction
// Offsets into a "smpl" body of the fields the loader takes.
inline constexpr uint32_t kSmplLoopCountAt = 28;
inline constexpr uint32_t kSmplLoopTypeAt = 40;
inline constexpr uint32_t kSmplLoopStartAt = 44;
inline constexpr uint32_t kSmplLoopEndAt = 48;
inline constexpr uint32_t kSmplLoopFractionAt = 52;
inline constexpr uint32_t kSmplAlternatingBit = 1;  // in the loop type

// loopMode words and parts.
inline constexpr uint32_t kLoopModeNone = 3;          // no loop chunk gave a mode; loop not valid
inline constexpr uint32_t kLoopModeSmpl = 4;          // loop from "smpl"; "TQlp" mode with low byte 0
inline constexpr uint32_t kLoopModeSmplAtEnd = 5;     // "smpl" loop ending at or near the end
inline constexpr uint32_t kLoopModeAlternating = 0x80000000u;
inline constexpr uint32_t kLoopModeInt16Cells = 0x10000u;  // bit 16: the cells are 16-bit
inline constexpr uint32_t kLoopModeLowByte = 0xFFu;

// Sets the play and loop fields to "not given" (-1), loopMode to 3, and
// loopFraction and loopFromSmpl to 0: the state at the start of every load.
void resetLoopFields();

// "TQlp" body in chunkBuffer, `bodyBytes` of it read: takes all six words
// (play region, loop, fraction, mode) and clears loopFromSmpl. Bit 16 of the
// mode word is cleared: only the load sets it, for 16-bit cells. A body
// shorter than six words is ignored.
void readLoopChunk(uint32_t bodyBytes);

// "smpl" body in chunkBuffer: takes the first loop unless a loop start is
// already set or the loop count is 0; a loop whose end does not lie after
// its start is ignored. A body too short for the fields it needs is ignored.
void readSmplChunk(uint32_t bodyBytes);

// The play region, loop and mode a sample of `frames` frames (F) gets from
// the loop fields of loaderState, still in frames of the file, at the LoFi
// factor `lofi`: finishing steps 8 to 14, in frames of the stored sample,
// the mode without the 16-bit cells' bit. Sets the diagnostics of those
// steps (smplEndRule, loopFellBack, playRegionHeld with the region given)
// and changes nothing else, so that a tool can ask what a load would make
// of a file's loop chunks.
struct SampleRegion {
  int32_t playStart;
  int32_t playEnd;
  int32_t loopStart;
  int32_t loopEnd;
  uint32_t loopMode;
};
SampleRegion sampleRegion(int32_t frames, int32_t lofi);

// Runs the finishing steps after the converter has returned, in their order;
// they cannot fail. The play region is held to the sample (0..F frames). Fills
// every word of `record` but the stamp and
// fileTableAddr, publishes the buffer in the slot's BufferTable entry, and
// closes the file and frees readBuffer on the way. `gainInCells`: the
// conversion has stored the cells normalised already (convertNormalised),
// so that only the channel guard is gained here.
void finishLoad(SampleInfo* record, bool int16Cells, bool gainInCells);

}  // namespace orlin

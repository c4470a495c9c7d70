// The play region and loop that a file's loop chunks give, by the loader's
// rules, worked out by prepare from the chunks themselves: the loop a copy
// will have, said on prepare's line and held against the loader's reading
// of the copy.
#pragma once

#include <cstdint>
#include <string>

#include "tools/sehost/common/diagnose.h"
#include "tools/sehost/prepare/prepare_write.h"
#include "tools/sehost/wavfile/riff_file.h"

namespace sehost::prepare {

// The loop fields while the chunks are applied in file order: the loader's
// state before any loop chunk, -1 for what no chunk gave.
struct LoopState {
  int32_t playStart = -1;
  int32_t playEnd = -1;
  int32_t loopStart = -1;
  int32_t loopEnd = -1;  // exclusive
  int32_t fraction = 0;
  uint32_t mode = 3;     // no loop chunk gave a mode
  bool fromSmpl = false;
};

// A "TQlp" chunk's words: they replace everything (a body shorter than its
// six words is ignored, as the loader ignores it).
void applyLoopWords(LoopState& state, const LoopWords& words);

// Applies the loop chunk `c` of `in`, read as the file's byte order has it.
void applyLoopChunk(LoopState& state, riff::InputFile& in, const riff::Chunk& c, bool bigEndian);

// What a sample of `frames` frames (as stored, after the LoFi division) gets
// at the LoFi factor `lofi`, as the record holds it (its mode without the
// 16-bit cells' bit).
RecordRegion regionOf(const LoopState& state, int32_t frames, int32_t lofi = 1);

// "play 0..1000, loop 100..200 forward", as `sehost load` would show it.
std::string regionText(const RecordRegion& region);

}  // namespace sehost::prepare

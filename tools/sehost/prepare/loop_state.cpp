/*
 * Works out a file's play region and loop from its loop chunks. applyLoopChunk() is called on one
 * LoopState for each chunk in file order, and the order counts: a later "TQlp" chunk overwrites
 * the state, while a "smpl" chunk only fills in a loop start not yet given. regionOf() then scales
 * and checks the result against the sample's length, and regionText() puts it in words.
 */
#include "tools/sehost/prepare/loop_state.h"

#include <algorithm>

#include "tools/sehost/words/text_format.h"
#include "wav/play_region.h"
#include "wav/wav_reader.h"

namespace sehost::prepare {

namespace {

constexpr int32_t kNotGiven = -1;
// Fields of a "smpl" body's first loop.
constexpr uint32_t kSmplTypeAt = 40;
constexpr uint32_t kSmplStartAt = 44;
constexpr uint32_t kSmplEndAt = 48;
constexpr uint32_t kSmplFractionAt = 52;
constexpr uint32_t kSmplAlternating = 1;

// Signed 32-bit sums as the loader makes them: wrapping, no overflow.
int32_t wrapped(int32_t a, int32_t b) {
  // Added as unsigned because signed overflow is undefined: INT32_MAX + 1 gives INT32_MIN here.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

void applyLoopWords(LoopState& s, const LoopWords& w) {
  s.playStart = w[kPlayStartWord];
  s.playEnd = w[kPlayEndWord];
  s.loopStart = w[kLoopStartWord];
  s.loopEnd = w[kLoopEndWord];
  s.fraction = w[kFractionWord];
  s.mode = static_cast<uint32_t>(w[kModeWord]) & ~orlin::kLoopModeInt16Cells;
  s.fromSmpl = false;
}

void applyLoopChunk(LoopState& s, riff::InputFile& in, const riff::Chunk& c, bool bigEndian) {
  uint8_t body[orlin::kSmplFirstLoopEnd] = {};
  // Bounded by the chunk's own size, so a short chunk does not pick up bytes of the next one; got
  // can be smaller still where the file ends.
  const size_t got = in.readAt(c.bodyAt(), body, static_cast<size_t>(std::min<uint64_t>(c.size, sizeof body)));
  const auto word = [&](uint32_t at) { return static_cast<int32_t>(riff::field32(body + at, bigEndian)); };
  if (c.id.is(orlin::kLoopChunkId)) {
    if (got < orlin::kLoopChunkBytes) return;
    LoopWords w;
    for (size_t i = 0; i < w.size(); ++i) w[i] = word(static_cast<uint32_t>(4 * i));
    applyLoopWords(s, w);
    return;
  }
  // The first "smpl" loop accepted wins. A "TQlp" chunk that left the loop start at -1 still lets
  // one in.
  if (s.loopStart != kNotGiven || got < orlin::kSmplCountEnd || word(kSmplLoopCountAt) == 0) return;
  if (got < orlin::kSmplFirstLoopEnd) return;
  const int32_t start = word(kSmplStartAt);
  const int32_t end = wrapped(word(kSmplEndAt), 1);  // the file's end is its last frame
  // A loop needs two frames or more: start 100 with a file end of 100 gives end 101 and is
  // dropped, a file end of 101 gives 102 and stays.
  if (end <= wrapped(start, 1)) {
    s.loopEnd = kNotGiven;  // no loop, and room for a later "smpl" chunk
    return;
  }
  s.loopStart = start;
  s.loopEnd = end;
  s.mode = (static_cast<uint32_t>(word(kSmplTypeAt)) & kSmplAlternating) != 0
               ? orlin::kLoopModeAlternating | orlin::kLoopModeSmpl
               : orlin::kLoopModeSmpl;
  s.fraction = word(kSmplFractionAt);
  s.fromSmpl = true;
}

RecordRegion regionOf(const LoopState& s, int32_t frames, int32_t lofi) {
  // Positions the chunks gave are in frames of the file; the loader divides
  // them by the LoFi factor (truncating) before it judges them.
  const auto divided = [lofi](int32_t v) { return v / lofi; };
  RecordRegion r;
  r.frameCount = frames;
  r.loopFraction = s.fraction;
  uint32_t mode = s.mode;
  // A "smpl" loop ending at the last frame or one short of it counts as running to the end: of
  // 1000 frames, an end of 999 does and 998 does not. The sum is made in 64 bits so that it cannot
  // overflow.
  if (s.fromSmpl && static_cast<int64_t>(divided(s.loopEnd)) + 1 >= frames)
    mode = (mode & ~orlin::kLoopModeLowByte) | orlin::kLoopModeSmplAtEnd;
  // The -1 is tested before the division, since -1 / 2 truncates to 0 and would pass for a given
  // position.
  r.loopStart = s.loopStart == kNotGiven ? 0 : divided(s.loopStart);
  r.loopEnd = s.loopEnd == kNotGiven ? frames : divided(s.loopEnd);
  // One bound out of range discards the whole loop, whereas the play positions below are clamped:
  // 1200 of 1000 frames becomes 1000.
  if (r.loopStart < 0 || r.loopStart >= frames || r.loopEnd < 1 || r.loopEnd > frames) {
    mode = orlin::kLoopModeNone;
    r.loopStart = 0;
    r.loopEnd = frames;
  }
  r.playStart = std::clamp<int64_t>(s.playStart == kNotGiven ? 0 : divided(s.playStart), 0, frames);
  r.playEnd = std::clamp<int64_t>(s.playEnd == kNotGiven ? frames : divided(s.playEnd), 0, frames);
  // A mode with an empty low byte, such as 0 from a "TQlp" chunk, gets the plain loop kind and
  // keeps its upper bits.
  if ((mode & orlin::kLoopModeLowByte) == 0) mode += orlin::kLoopModeSmpl;
  r.loopMode = mode;
  return r;
}

std::string regionText(const RecordRegion& r) {
  std::string out = "play " + std::to_string(r.playStart) + ".." + std::to_string(r.playEnd);
  const uint32_t low = r.loopMode & orlin::kLoopModeLowByte;
  // Mode 3 with narrower bounds is not taken for "no loop": 100..200 goes on to be shown as a loop
  // with its mode in hex.
  if (r.loopMode == orlin::kLoopModeNone && r.loopStart == 0 && r.loopEnd == r.frameCount)
    return out + ", no loop (the whole sample, mode 3)";
  out += ", loop " + std::to_string(r.loopStart) + ".." + std::to_string(r.loopEnd);
  out += (r.loopMode & orlin::kLoopModeAlternating) != 0 ? " alternating" : " forward";
  // Bits a "TQlp" chunk gave beside the kind and the direction are shown as they are.
  const bool otherBits = (r.loopMode & ~(orlin::kLoopModeAlternating | orlin::kLoopModeLowByte)) != 0;
  if (low == orlin::kLoopModeSmpl && !otherBits) return out;
  if (low == orlin::kLoopModeSmplAtEnd && !otherBits) return out + ", to the end (mode 5)";
  return out + textOf(" (mode 0x%08X)", static_cast<unsigned>(r.loopMode));
}

}  // namespace sehost::prepare

// The loop of a loaded slot, told once and the same way everywhere: what
// the file gave (its "TQlp" and "smpl" chunks, those the loader did not
// reach, its cue points), what the loader made of it (the record), why, and
// the `sehost prepare` command that mends it where one does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/player.h"
#include "tools/sehost/wavfile/loop_chunks.h"
#include "tools/sehost/words/reasons.h"
#include "wav/wav_reader.h"

namespace sehost {

// What the loader's rules made of one loop chunk.
enum class ChunkEffect : uint8_t {
  taken,     // its loop (and, for "TQlp", its play region) replaced what came before
  shutOut,   // a "smpl" chunk after a loop start was set: not looked at
  noLoop,    // a "smpl" chunk that counts no loop
  ignored,   // a "smpl" loop whose end is not after its start
  tooShort,  // a "TQlp" of fewer than 24 bytes, or a "smpl" too short for the loop it counts
  noCount,   // a "smpl" too short to hold its count of loops
};

struct LoopChunkOutcome {
  bool tqlp = false;  // else "smpl"
  ChunkEffect effect = ChunkEffect::taken;
  uint32_t bytes = 0;  // the body's size
  // "smpl": the first loop's first and last frame as written; "TQlp": its
  // loop start and end words (-1: not given, the end one past the loop).
  int32_t first = -1;
  int32_t last = -1;
  uint32_t type = 0;            // "smpl": the loop's type; "TQlp": its mode word as written
  bool cellBitCleared = false;  // "TQlp": its mode word set bit 16
};

// The loop chunks the loader parses, run one by one through the reader's
// own chunk parsers, in the loader's order.
struct LoopReplay {
  std::vector<LoopChunkOutcome> chunks;
  // The last chunk taken: a "TQlp" (which sets the mode even without loop
  // positions) or a "smpl" loop; -1: none.
  int64_t source = -1;
  int64_t lastIgnored = -1;  // the last "smpl" chunk whose loop was ignored, when none was taken after it
};
LoopReplay replayLoopChunks(const riff::LoopChunks& chunks);

// The findings about the loop of a loaded slot, none of them contradicting
// another or the record: the loop chunks that the loader missed or found
// damaged, then at most one line about the loop that plays (or why none
// does).
std::vector<Note> loopNotes(const hostsim::player::SlotRead& view, const riff::LoopChunks& chunks,
                            const LoopReplay& replay, const orlin::LoadDiagnostics& diagnostics, int32_t lofi,
                            const std::string& file);

// The loop as the players get it, in words: "1000..11000 forward",
// "300..700 alternating", "77554..186582 forward to the end" (mode 5) or "no
// loop" (mode 3). The table's loop column and the plot's label.
std::string loopWords(const hostsim::player::SlotRead& view);

// The chunk the record's loop came from: "smpl", "TQlp", or "" for none.
std::string loopSource(const LoopReplay& replay);

}  // namespace sehost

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
#include "wav/play_region.h"
#include "wav/wav_reader.h"

namespace sehost {

// The play region and loop a record holds, in frames of the stored sample,
// and its mode word.
struct RecordRegion {
  int32_t frameCount = 0;
  int64_t playStart = 0;
  int64_t playEnd = 0;
  int64_t loopStart = 0;
  int64_t loopEnd = 0;
  uint32_t loopMode = 0;
  int32_t loopFraction = 0;
  bool operator==(const RecordRegion&) const = default;
};

// The region of a slot as the reference player read it.
RecordRegion recordRegionOf(const hostsim::player::SlotRead& view);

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

// The reader's loop fields after a file's loop chunks, as the finishing
// steps take them: frames of the file, -1 for what no chunk gave.
struct LoopFields {
  int32_t playStart = -1;
  int32_t playEnd = -1;
  int32_t loopStart = -1;
  int32_t loopEnd = -1;  // one past the loop
  int32_t loopMode = static_cast<int32_t>(orlin::kLoopModeNone);
  int32_t loopFraction = 0;
  int32_t loopFromSmpl = 0;
};

// The loop chunks the loader parses, run one by one through the reader's
// own chunk parsers, in the loader's order.
struct LoopReplay {
  std::vector<LoopChunkOutcome> chunks;
  // The last chunk taken: a "TQlp" (which sets the mode even without loop
  // positions) or a "smpl" loop; -1: none.
  int64_t source = -1;
  int64_t lastIgnored = -1;  // the last "smpl" chunk whose loop was ignored, when none was taken after it
  LoopFields fields;         // after the last chunk
};
LoopReplay replayLoopChunks(const std::vector<riff::ParsedLoopChunk>& chunks);

// What the loader made of a sample's loop: the facts the loop's account is
// told from.
struct LoopOutcome {
  RecordRegion region;
  int64_t fileFrames = 0;       // the whole frames of the file's sound
  int32_t lofi = 1;             // the LoFi factor of the load
  bool fellBack = false;        // the loop failed the loader's test: the whole sample, mode 3
  bool endRule = false;         // a "smpl" loop marked to run to the end (mode 5)
  bool walkEndedShort = false;  // the walk after "data" met a chunk cut short
};

// A load's outcome: its record's region and the reader's diagnostics of the
// same load.
LoopOutcome loopOutcomeOf(const RecordRegion& region, const orlin::LoadDiagnostics& diagnostics, int32_t lofi);

// What a load of a sample of `frames` frames (`fileFrames` in the file) at
// the LoFi factor `lofi` makes of the replayed chunks: the loader's own
// finishing steps (orlin::sampleRegion) on the fields they left.
LoopOutcome replayedOutcome(const LoopReplay& replay, int32_t frames, int64_t fileFrames, int32_t lofi);

// A loop in frames of the file, the end one past the loop, as sehost shows
// loops and `sehost prepare --loop` takes them.
struct FileLoop {
  int64_t start = 0;
  int64_t end = 0;
  bool alternating = false;
};

// The loop of the chunk the record's loop came from (replay.source), for a
// file of outcome.fileFrames frames; false when no chunk gave one.
bool fileLoopOf(const LoopReplay& replay, const LoopOutcome& outcome, FileLoop* loop);

// The options of a prepare command that sets the loop A..B: "--loop A:B",
// then "--alternating" for an alternating one, then `more`.
std::string loopOptions(int64_t from, int64_t to, bool alternating, const std::string& more = "");

// The end of the name of every copy prepare writes.
inline constexpr char kPreparedSuffix[] = ".prepared.wav";

// What a `sehost prepare` command that sehost shows names, carries and
// writes, so that running it as shown gives the copy meant: nothing the
// user set or the file has is lost on the way.
struct PrepareTarget {
  std::string file;     // the FILE it names, as the user wrote it
  std::string options;  // after the loop's options: a play region to keep, a run's --out and --force
  std::string writes;   // what it does, in words: "writes a copy", "rewrites NAME", ...
  std::string snap = "--snap";  // where it moves the loop's ends: with a run's own reach
};

// The target for the file `file` that `sehost load` read: the file itself;
// for a copy prepare wrote (NAME.prepared.wav) whose original NAME.wav
// stands beside it, that original with the copy's play region (of
// `replay`, in a file of `fileFrames` frames) and --force, which rewrites
// the copy; for a copy without it, the copy, whose own copy is named.
PrepareTarget loadTarget(const std::string& file, const LoopReplay& replay, int64_t fileFrames);

// The target's --snap, then its options: what follows the loop in a command
// that moves the loop's ends.
std::string snapOptions(const PrepareTarget& target);

// The findings about the loop of a loaded slot, none of them contradicting
// another or the record: the loop chunks that the loader missed or found
// damaged, then at most one line about the loop that plays (or why none
// does). Each `sehost prepare` command shown goes to `target`.
std::vector<Note> loopNotes(const LoopOutcome& outcome, const riff::LoopChunks& chunks, const LoopReplay& replay,
                            const PrepareTarget& target);

// Whether a loop plays: the mode's low byte is not 3, the loader's mark for
// no loop (the loop then spans the whole sample, or whatever a "TQlp" chunk
// gave with that mode).
bool loopPlays(uint32_t loopMode);

// The loop as the players get it, in words: "1000..11000 forward",
// "300..700 alternating", "77554..186582 forward to the end" (mode 5) or "no
// loop" (mode 3); a mode the loader does not make of "smpl" loops, as a
// "TQlp" chunk may give it, follows as its word: "20..800 forward (mode
// 0x00000204)". The table's loop column and the plot's label.
std::string loopWords(const RecordRegion& region);
std::string loopWords(const hostsim::player::SlotRead& view);
// A loop A..B of the file in the same words, of the kind `loopMode` gives.
std::string loopWords(const FileLoop& loop, uint32_t loopMode);

// The play region and the loop in the same words: "play 0..1000, loop
// 100..200 forward", "play 0..1000, no loop". What prepare says a copy holds.
std::string regionWords(const RecordRegion& region);

// The chunk the record's loop came from: "smpl", "TQlp", or "" for none.
std::string loopSource(const LoopReplay& replay);

}  // namespace sehost

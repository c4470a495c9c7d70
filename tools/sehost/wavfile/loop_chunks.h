// What a file says about its loop, read from its chunks: the "TQlp" and
// "smpl" chunks the loader parses, in its order; the loop and player-setting
// chunks it does not reach; and the cue points and regions that some editors
// write instead of a loop, which the loader never reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sehost/wavfile/riff_file.h"

namespace sehost::riff {

// The first bytes of a loop chunk's body: enough for every field the loader
// takes from a "TQlp" (24 bytes) or a "smpl" chunk (its first loop, 56).
inline constexpr size_t kLoopFieldBytes = 64;

// A "TQlp" or "smpl" chunk as the loader's walk takes it.
struct ParsedLoopChunk {
  ChunkId id;
  uint32_t size = 0;          // the declared body size, all of it in the file
  std::vector<uint8_t> head;  // its first min(size, kLoopFieldBytes) bytes
};

// A chunk the loader would use ("TQlp" and "smpl" anywhere, "TQch" after
// "data") that stands in the file as RIFF has it, but that the loader's own
// walk does not reach.
struct UnreadChunk {
  ChunkId id;
  uint32_t size = 0;
  uint64_t present = 0;    // body bytes in the file (fewer than size: cut off)
  bool holdsLoop = false;  // a "TQlp", or a "smpl" that counts a loop, or a "TQch"
};

// A place the file marks: a cue point's frame, with the length of its
// region ("ltxt" in a "LIST" of form "adtl"), 0 for a plain marker.
struct CueMark {
  uint32_t id = 0;
  int64_t frame = 0;
  int64_t length = 0;
};

struct LoopChunks {
  bool read = false;  // the file was walked (false: it cannot be opened or is no WAVE file)
  std::vector<ParsedLoopChunk> parsed;
  std::vector<UnreadChunk> unread;
  std::vector<CueMark> cues;  // in the order of the file
};

// Reads the file at `path`. Only chunk headers, the heads of the loop
// chunks and the bodies of "cue " and "LIST" chunks up to a bound are read.
LoopChunks readLoopChunks(const std::string& path);

}  // namespace sehost::riff

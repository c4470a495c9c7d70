// What `sehost prepare` writes for one input, and the writing of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sehost/common/output_file.h"
#include "tools/sehost/wavfile/riff_file.h"
#include "tools/sehost/wavfile/sample_convert.h"

namespace sehost::prepare {

// The six words of a "TQlp" chunk: play start, play end, loop start, loop
// end (exclusive), loop fraction, loop-mode word; -1 = not given.
using LoopWords = std::array<int32_t, 6>;
inline constexpr size_t kPlayStartWord = 0;
inline constexpr size_t kPlayEndWord = 1;
inline constexpr size_t kLoopStartWord = 2;
inline constexpr size_t kLoopEndWord = 3;
inline constexpr size_t kFractionWord = 4;
inline constexpr size_t kModeWord = 5;

// Fields of a "smpl" body: the fixed part, the loop count, one loop record.
inline constexpr uint32_t kSmplFixedBytes = 36;
inline constexpr uint32_t kSmplLoopCountAt = 28;
inline constexpr uint32_t kSmplLoopBytes = 24;

// The prepared copy: "fmt " (16 bytes), the loop chunks, "data", then the
// "TQch" chunks after "data" (one copied, or several merged into one). The
// loop chunks are the kept ones in file order, with the new "TQlp", when
// there is one, where the last "TQlp" of the file stood among them: the
// loader applies loop chunks in file order, so the chunks that followed it
// still follow the new one.
struct Plan {
  riff::Layout layout;
  convert::Format format;
  size_t dataChunk = 0;                // index into layout.chunks
  uint64_t frames = 0;                 // whole frames of the data present
  std::vector<size_t> loopChunks;      // "smpl" and "TQlp" chunks kept, in file order
  std::vector<size_t> headerChunks;    // "TQch" chunks after "data", in file order
  bool writeLoopWords = false;
  LoopWords loopWords{};               // the new "TQlp"
  size_t loopWordsAt = 0;              // written after this many of loopChunks
};

// The body size of the prepared "data" chunk. A chunk follows "data" only
// when there is a "TQch"; then an odd size gets one zero byte inside the
// chunk, past the last whole sample, since the loader does not skip a pad
// byte (it reads no sample from it).
uint64_t dataChunkBytes(const Plan& plan);

// Writes the prepared copy of `in` into `out`. False with *error when it
// would exceed what a RIFF size holds or the input changed while it was
// read; whether every byte reached the file, out.finish() tells.
bool writePrepared(riff::InputFile& in, const Plan& plan, OutputFile& out, std::string* error);

}  // namespace sehost::prepare

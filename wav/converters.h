// The converter family: turns the body of a "data" chunk into the cells of a
// new sample buffer. One algorithm, forty parameter sets: source encoding
// (16/24/32-bit PCM, 32-bit float) x cell type (float32, int16) x LoFi factor
// (1, 2, 4, 8, 16).
//
// A converter takes no arguments and works entirely on orlin::loaderState:
//   in:  fileHandle (at the first byte of the "data" body), dataBytes,
//        channelCount (1 or 2), stereoMode, normaliseGain (only whether its bit
//        pattern is zero), rightOffset, sampleData, sampleCount, readBuffer
//        (kReadBufferBytes);
//   out: the cells from sampleData on; peak (only when normaliseGain is not 0).
// It reads the data in blocks through platform::read and leaves fileHandle at
// the end of the data it read.
//
// Every output is the mean of L consecutive frames of one channel (of both
// channels when a two-channel file is mixed: stereoMode 0), scaled to cell
// units. A partial last group is completed with zero samples and still
// divided by L.
//
// A file that ends early (a read delivers 0 bytes or fails before dataBytes
// were read) ends the conversion: the cells that received no data are set to
// zero, up to sampleCount cells of each channel, and the load goes on.
//
// Writes stay inside the data area the reader allocated, 1416 + (sampleCount +
// 5) x cell bytes: a converter writes only the cells of complete groups and
// of the one zero-completed partial group per channel, and zero-fills only up
// to sampleCount cells per channel.
//
// Float sources beyond +-1.0 into 16-bit cells saturate to -32768..32767; a
// NaN sample stores 0 there (and never raises the peak).
//
// Each converter has up to four group loops with the same results (see
// ConverterLoop); the table dispatches the widest one the processor has,
// chosen once when the library is loaded. Where the cells of a one-channel
// load are the file's own bytes (16-bit data in 16-bit cells, float data in
// float cells, LoFi 1) the dispatched converter reads the data straight into
// the cells, 256 KiB at a time (a read that fails leaves the cells it was to
// fill zero, as a failed 64 KiB read does through readBuffer); every other
// case goes through readBuffer.
//
// [runs on the reader's thread while loadLock is -2]
#pragma once

#include <cstdint>

#include "store/sample_buffer.h"
#include "wav/wav_reader.h"

namespace orlin {

enum class Encoding : int32_t { pcm16, pcm24, pcm32, float32 };
enum class CellType : int32_t { float32, int16 };

inline constexpr int32_t kEncodingCount = 4;
inline constexpr int32_t kCellTypeCount = 2;
inline constexpr int32_t kLofiFactorCount = 5;  // 1, 2, 4, 8, 16
inline constexpr int32_t kMaxLofiFactor = 16;
inline constexpr int32_t kConverterCount = kEncodingCount * kCellTypeCount * kLofiFactorCount;

// 24-bit data is read in blocks of 65,280 bytes so that every group size
// (3 x channels x L bytes) divides the block; all other encodings use
// kReadBlockBytes.
inline constexpr uint32_t kReadBlockBytes24 = 65280;

using Converter = void (*)();
using GainedConverter = void (*)(double factor);

// The three passes of one converter over the data, each reading dataBytes
// from fileHandle through readBuffer as the converter does:
//   run        the cells, and peak when normaliseGain is not 0;
//   measure    only peak, as run would measure it; no cell is written;
//   runGained  the cells of run, each times `factor` and stored again
//              (exactly run followed by the gain pass over those cells), and
//              peak as run measures it.
struct ConverterPasses {
  Converter run;
  Converter measure;
  GainedConverter runGained;
};

struct ConverterEntry {
  Encoding encoding;
  CellType cells;
  int32_t lofiFactor;
  Converter run;  // through the widest group loop this processor has
  Converter measure;
  GainedConverter runGained;
};

// One entry per combination, ordered by cell type, then encoding, then LoFi
// factor (see converterIndex).
extern const ConverterEntry kConverters[kConverterCount];

// The converter for a combination; null for an unknown encoding, cell type or
// a LoFi factor other than 1, 2, 4, 8, 16.
Converter findConverter(Encoding encoding, CellType cells, int32_t lofiFactor);

// The group loops: the plain scalar loop (the reference, on every target),
// SSE2 (where the target has it), AVX2 and AVX-512 (where the processor has
// them, too). All give the same cells and peak. AVX-512 has the store pass
// of the LoFi 1 converters (its other passes are AVX2's) and the gain pass
// (gain.h).
enum class ConverterLoop : int32_t { scalar, sse2, avx2, avx512 };

// The converter of a combination through one loop, for tests and
// benchmarks; null for an unknown combination or a loop this build or this
// processor lacks.
Converter converterThrough(Encoding encoding, CellType cells, int32_t lofiFactor, ConverterLoop loop);
// Its three passes through that loop; all null where converterThrough is.
ConverterPasses passesThrough(Encoding encoding, CellType cells, int32_t lofiFactor, ConverterLoop loop);

// Bytes of one sample of one channel in the file: 2, 3, 4, 4.
constexpr uint32_t bytesPerSample(Encoding encoding) {
  switch (encoding) {
    case Encoding::pcm16: return 2;
    case Encoding::pcm24: return 3;
    case Encoding::pcm32: return 4;
    case Encoding::float32: return 4;
  }
  return 0;
}

// Bytes of one stored cell: 4 for float32, 2 for int16.
constexpr uint32_t cellBytes(CellType cells) {
  return cells == CellType::int16 ? kInt16CellBytes : kFloatCellBytes;
}

// The encoding of a "fmt " format tag and sample size; false for one the
// reader refuses. (These three are the reader's, in wav_reader.cpp.)
bool encodingOf(int32_t formatTag, int32_t bitsPerSample, Encoding& encoding);

// The cell type of an encoding under a "RAM Storage System" setting (0
// "32bit", 1 "16bit", 2 "Mixed").
CellType cellTypeFor(Encoding encoding, int32_t storageMode);

// The cells a load of `dataBytes` of sample data stores before the channel
// guard, and the first right-channel cell (0 unless two channels stay two).
// `lofiFactor` is 1, 2, 4, 8 or 16. The sample buffer is sized from
// sampleCount (sampleBufferBytes).
struct CellCount {
  uint32_t sampleCount;
  uint32_t rightOffset;
};
CellCount cellCountFor(uint32_t dataBytes, Encoding encoding, int32_t channelCount, int32_t stereoMode,
                       int32_t lofiFactor);

// Bytes a converter reads per block for an encoding.
constexpr uint32_t blockBytes(Encoding encoding) {
  return encoding == Encoding::pcm24 ? kReadBlockBytes24 : kReadBlockBytes;
}

// 0..4 for LoFi factors 1, 2, 4, 8, 16; -1 for anything else.
constexpr int32_t lofiIndex(int32_t lofiFactor) {
  switch (lofiFactor) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default: return -1;
  }
}

// Position of a combination in kConverters (the LoFi factor must be valid).
constexpr int32_t converterIndex(Encoding encoding, CellType cells, int32_t lofiFactor) {
  return (static_cast<int32_t>(cells) * kEncodingCount + static_cast<int32_t>(encoding)) *
             kLofiFactorCount +
         lofiIndex(lofiFactor);
}

}  // namespace orlin

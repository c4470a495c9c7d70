// The WAV reader: one load of one slot, from the file named in a LoadRequest
// into a new sample buffer published in the slot.
#pragma once

#include <cstdint>
#include <cstring>

#include "module/load_state.h"
#include "platform/platform.h"

namespace orlin {

inline constexpr uint32_t kChunkBufferBytes = 32768;
inline constexpr uint32_t kReadBlockBytes = 65536;
inline constexpr uint32_t kReadSpareBytes = 128;  // a converter may read and write past a block
inline constexpr uint32_t kReadBufferBytes = kReadBlockBytes + kReadSpareBytes;
inline constexpr uint32_t kRiffHeaderBytes = 12;
inline constexpr uint32_t kChunkHeaderBytes = 8;
inline constexpr uint32_t kFmtFieldBytes = 16;  // the "fmt " fields the reader uses

// Chunk ids and the form type, compared as four exact bytes.
inline constexpr char kWaveFormType[4] = {'W', 'A', 'V', 'E'};
inline constexpr char kFmtChunkId[4] = {'f', 'm', 't', ' '};
inline constexpr char kDataChunkId[4] = {'d', 'a', 't', 'a'};
inline constexpr char kLoopChunkId[4] = {'T', 'Q', 'l', 'p'};
inline constexpr char kSmplChunkId[4] = {'s', 'm', 'p', 'l'};

// The reader's working record: one per process, used by one load at a time
// (loadLock at -2). No field carries meaning from one load to the next.
struct LoaderState {
  uint32_t chunkHeader[3];                    // RIFF header, then each chunk's id and size
  uint32_t chunkBuffer[kChunkBufferBytes / 4];  // body of the chunk last read (first 32 KiB)
  platform::FileHandle fileHandle;
  uint32_t fileSampleRate;
  uint32_t dataBytes;       // size of the "data" body to convert
  double peak;              // largest converted magnitude, cell units (only when normalising)
  int32_t stereoMode;       // 0 mix, 1 keep both channels
  int32_t bitsPerSample;
  int32_t lofiFactor;       // 1, 2, 4, 8, 16
  int32_t channelCount;     // 1 or 2
  int32_t storageMode;      // 0 "32bit", 1 "16bit", 2 "Mixed"
  float normaliseGain;      // 0.0 = off
  void* sampleData;         // first cell of the new buffer
  uint32_t sampleCount;     // cells stored
  int32_t formatTag;        // 1 PCM, 3 float
  int32_t playStart;        // file frames until the finishing steps; -1 = not given
  int32_t playEnd;
  int32_t loopStart;
  int32_t loopEnd;          // exclusive
  int32_t loopMode;
  int32_t loopFromSmpl;     // 1 when the loop came from a "smpl" chunk
  int32_t loopFraction;
  uint8_t* readBuffer;      // kReadBufferBytes while a load runs, else null
  void** bufferSlot;        // the slot's BufferTable entry
  uint32_t rightOffset;     // 0, or first right-channel cell of a "Stereo" load
  // The host sample rate is the process-wide orlin::hostSampleRate: the reader
  // stores the request's copy there at the start of each load.
};

extern LoaderState loaderState;

// Why the last load was refused. Kept for the command-line host only: the
// module never reads or shows it.
enum class Refusal : int32_t {
  none = 0,
  cannotOpen,     // the file cannot be opened
  notWave,        // fewer than 12 bytes, or no "WAVE" at bytes 8..11
  noFmt,          // the end of the file before a "fmt " chunk
  noData,         // the end of the file before a "data" chunk after "fmt "
  shortBody,      // a chunk before "data" whose body is shorter than declared
  shortFmt,       // a "fmt " body shorter than 16 bytes
  formatTag,      // a format tag other than 1 and 3
  channelCount,   // a channel count other than 1 or 2
  emptyData,      // a "data" chunk of size 0
  sampleSize,     // bits per sample not 16/24/32 (PCM) or 32 (float)
  outOfMemory,    // the read buffer or the sample buffer could not be allocated, or its size
                  // does not fit the address space
  badRequest,     // the request names no record or BufferTable entry, or its LoFi factor
                  // is not 1, 2, 4, 8 or 16 (no converter)
};

// Written by every load, from its start; read by nobody in the module.
struct LoadDiagnostics {
  Refusal refusal;
  int32_t formatTag;          // as read, for the refusal's wording
  int32_t bitsPerSample;
  int32_t channelCount;
  uint32_t fileSampleRate;
  char chunkId[4];            // the chunk whose body was cut short (Refusal::shortBody)
  uint32_t chunkSize;         // its declared body size
  bool oddChunkBeforeData;    // an odd-sized chunk before "data" (a pad byte would misalign the walk)
  char oddChunkId[4];         // the first such chunk
  bool smplLoopIgnored;       // a "smpl" loop whose end was not after its start
  bool smplEndRule;           // a "smpl" loop moved to the end rule (mode 5)
  bool loopFellBack;          // the loop failed the validity test: whole sample, mode 3
  bool playRegionHeld;        // the play region reached outside 0..F frames and was held to it
  int32_t givenPlayStart;     // the region the file gave, in frames of the stored sample
  int32_t givenPlayEnd;
  bool loopModeCellBitCleared;  // a "TQlp" mode word had bit 16 set; it was cleared
  bool dataSizeReduced;       // the "data" size exceeded the file and was reduced
  uint32_t declaredDataBytes; // the "data" chunk's size field
  uint32_t dataBytes;         // the size converted (the bytes present when reduced)
  bool int16Cells;            // the cells are 16-bit integers (else float32)
  bool loopChunkTooShort;     // a "TQlp" or "smpl" body too short for its fields: ignored
  bool headerChunkShort;      // a "TQch" body shorter than the header: only its bytes replaced
  bool walkEndedShort;        // the walk after "data" met a chunk cut short (often a missing
                              // or extra pad byte) and ended there; the load still succeeded
};
extern LoadDiagnostics loadDiagnostics;

// One load: 0 when the slot was loaded, -1 when it was emptied. Sets loadLock
// to -2 first and to 0 last, on both outcomes. [audio thread (Immediate) or
// GUI thread (Background); never both at once]
int32_t readWavFile(LoadRequest* request);

// Closes the load's file and frees readBuffer (both optional). Used by the
// finishing steps and by the failure path.
void releaseReadResources();

// Reads the 8-byte header of the next chunk into chunkHeader; false unless 8
// bytes came.
bool readChunkHeader();

// Reads the body of the chunk whose header is in chunkHeader: its first
// kChunkBufferBytes into chunkBuffer, the rest passed over. `stored` is the
// count that reached chunkBuffer; `whole` is false when the file delivered
// fewer bytes than declared (the body was cut short).
struct ChunkBody {
  uint32_t stored;
  bool whole;
};
ChunkBody readChunkBody();

// The id and declared size of the chunk whose header is in chunkHeader.
bool chunkIs(const char (&id)[4]);
uint32_t chunkSize();

// The little-endian field of type T at byte `at` of the body in chunkBuffer.
template <typename T>
T chunkField(uint32_t at) {
  T value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(loaderState.chunkBuffer) + at, sizeof value);
  return value;
}

}  // namespace orlin

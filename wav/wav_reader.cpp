#include "wav/wav_reader.h"

#include <bit>
#include <cstring>
#include <limits>

#include "store/sample_buffer.h"
#include "wav/converters.h"
#include "wav/normalise.h"
#include "wav/play_region.h"

namespace orlin {

static_assert(std::endian::native == std::endian::little, "RIFF words are read in place");

LoaderState loaderState;
LoadDiagnostics loadDiagnostics;

namespace {

constexpr int32_t kLoadFailed = -1;
constexpr int32_t kLoaded = 0;

constexpr int32_t kPcmTag = 1;
constexpr int32_t kFloatTag = 3;

// Offsets of the fields the reader takes from the "fmt " body.
constexpr uint32_t kFmtTagAt = 0;
constexpr uint32_t kFmtChannelsAt = 2;
constexpr uint32_t kFmtRateAt = 4;
constexpr uint32_t kFmtBitsAt = 14;


void copyId(char (&to)[4]) { std::memcpy(to, &loaderState.chunkHeader[0], sizeof to); }

// Every chunk walked before "data" with an odd size: the walk does not skip a
// pad byte, so a file that has one is misread from here on.
void noteChunkBeforeData() {
  if ((chunkSize() & 1u) != 0 && !loadDiagnostics.oddChunkBeforeData) {
    loadDiagnostics.oddChunkBeforeData = true;
    copyId(loadDiagnostics.oddChunkId);
  }
}

// Walks chunks until one named `wanted`, whose header is then in chunkHeader.
// The bodies of the others are read whole; "TQlp" and "smpl" are parsed.
// Each turn consumes at least a header, so the walk ends with the file.
Refusal walkTo(const char (&wanted)[4], Refusal atEnd) {
  for (;;) {
    if (!readChunkHeader()) return atEnd;
    if (chunkIs(wanted)) return Refusal::none;
    noteChunkBeforeData();
    const ChunkBody body = readChunkBody();
    if (!body.whole) {
      copyId(loadDiagnostics.chunkId);
      loadDiagnostics.chunkSize = chunkSize();
      return Refusal::shortBody;
    }
    if (chunkIs(kLoopChunkId)) {
      readLoopChunk(body.stored);
    } else if (chunkIs(kSmplChunkId)) {
      readSmplChunk(body.stored);
    }
  }
}

// The "fmt " body: its declared size is read (the first kChunkBufferBytes
// kept), whatever arrives is used. A body too short for the four fields is
// refused: they would come from an earlier chunk.
Refusal readFormat() {
  LoaderState& st = loaderState;
  noteChunkBeforeData();
  const ChunkBody body = readChunkBody();
  if (body.stored < kFmtFieldBytes) return Refusal::shortFmt;
  st.formatTag = chunkField<int16_t>(kFmtTagAt);
  st.channelCount = chunkField<int16_t>(kFmtChannelsAt);
  st.fileSampleRate = chunkField<uint32_t>(kFmtRateAt);
  st.bitsPerSample = chunkField<int16_t>(kFmtBitsAt);
  loadDiagnostics.formatTag = st.formatTag;
  loadDiagnostics.channelCount = st.channelCount;
  loadDiagnostics.fileSampleRate = st.fileSampleRate;
  loadDiagnostics.bitsPerSample = st.bitsPerSample;
  if (st.formatTag != kPcmTag && st.formatTag != kFloatTag) return Refusal::formatTag;
  if (st.channelCount != 1 && st.channelCount != 2) return Refusal::channelCount;
  return Refusal::none;
}

// Leaves the slot empty: the empty name (into `path`, the request's name as
// the load started), no buffer, nothing held.
int32_t failLoad(char* path, Refusal why) {
  LoaderState& st = loaderState;
  loadDiagnostics.refusal = why;
  if (path != nullptr) std::memcpy(path, kEmptyFileName, sizeof kEmptyFileName);
  if (st.bufferSlot != nullptr && *st.bufferSlot != nullptr) {
    releaseSampleBuffer(*st.bufferSlot);
    *st.bufferSlot = nullptr;
  }
  releaseReadResources();
  loadLock.store(kLockFree, std::memory_order_release);
  return kLoadFailed;
}

}  // namespace

bool encodingOf(int32_t formatTag, int32_t bits, Encoding& encoding) {
  if (formatTag == kPcmTag) {
    switch (bits) {
      case 16: encoding = Encoding::pcm16; return true;
      case 24: encoding = Encoding::pcm24; return true;
      case 32: encoding = Encoding::pcm32; return true;
      default: return false;
    }
  }
  if (formatTag == kFloatTag && bits == 32) {
    encoding = Encoding::float32;
    return true;
  }
  return false;
}

// "16bit" gives 16-bit cells for every encoding, "Mixed" only for 16-bit data.
CellType cellTypeFor(Encoding encoding, int32_t storageMode) {
  const bool int16 = encoding == Encoding::pcm16 ? storageMode >= 1 : storageMode == 1;
  return int16 ? CellType::int16 : CellType::float32;
}

CellCount cellCountFor(uint32_t dataBytes, Encoding encoding, int32_t channelCount, int32_t stereoMode,
                       int32_t lofiFactor) {
  CellCount c{dataBytes / bytesPerSample(encoding) / static_cast<uint32_t>(lofiFactor), 0};
  if (channelCount == 2) {
    if (stereoMode != 0) {
      c.rightOffset = c.sampleCount / 2 + 1;
    } else {
      c.sampleCount /= 2;
    }
  }
  return c;
}

bool chunkIs(const char (&id)[4]) { return std::memcmp(&loaderState.chunkHeader[0], id, sizeof id) == 0; }

uint32_t chunkSize() { return loaderState.chunkHeader[1]; }

bool readChunkHeader() {
  return platform::read(loaderState.fileHandle, loaderState.chunkHeader, kChunkHeaderBytes) ==
         static_cast<int32_t>(kChunkHeaderBytes);
}

ChunkBody readChunkBody() {
  LoaderState& st = loaderState;
  const uint32_t size = chunkSize();
  // Only the first kChunkBufferBytes are kept: nothing the parsers use lies
  // further on, and no declared size may write past the buffer.
  const uint32_t keep = size < kChunkBufferBytes ? size : kChunkBufferBytes;
  const int32_t got = platform::read(st.fileHandle, st.chunkBuffer, keep);
  ChunkBody body{got > 0 ? static_cast<uint32_t>(got) : 0u, got == static_cast<int32_t>(keep)};
  if (body.whole && size > keep) {
    const uint32_t rest = size - keep;
    body.whole = platform::skip(st.fileHandle, rest) == static_cast<int64_t>(rest);
  }
  return body;
}

void releaseReadResources() {
  LoaderState& st = loaderState;
  if (st.fileHandle != platform::kInvalidFile) {
    platform::close(st.fileHandle);
    st.fileHandle = platform::kInvalidFile;
  }
  if (st.readBuffer != nullptr) {
    platform::heapFree(st.readBuffer);
    st.readBuffer = nullptr;
  }
}

int32_t readWavFile(LoadRequest* request) {
  loadLock.store(kLockReader, std::memory_order_relaxed);
  LoaderState& st = loaderState;
  loadDiagnostics = LoadDiagnostics{};

  // Every field is taken now: the request is not read again during the load.
  char* const path = request->path;
  st.bufferSlot = request->bufferSlot;
  st.normaliseGain = request->normaliseGain;
  hostSampleRate.store(request->hostSampleRate, std::memory_order_relaxed);
  st.lofiFactor = request->lofiFactor;
  st.stereoMode = request->stereoMode;
  st.storageMode = request->storageMode;
  SampleInfo* const record = request->infoRecord;
  resetLoopFields();
  st.sampleData = nullptr;
  st.readBuffer = nullptr;
  st.rightOffset = 0;
  st.fileHandle = platform::kInvalidFile;
  if (st.bufferSlot == nullptr || record == nullptr) return failLoad(path, Refusal::badRequest);

  st.fileHandle = platform::openRead(path);
  if (st.fileHandle == platform::kInvalidFile) return failLoad(path, Refusal::cannotOpen);

  // Only the form type is checked: the "RIFF" tag and its size are not used.
  if (platform::read(st.fileHandle, st.chunkHeader, kRiffHeaderBytes) != static_cast<int32_t>(kRiffHeaderBytes) ||
      std::memcmp(&st.chunkHeader[2], kWaveFormType, sizeof kWaveFormType) != 0)
    return failLoad(path, Refusal::notWave);

  Refusal why = walkTo(kFmtChunkId, Refusal::noFmt);
  if (why == Refusal::none) why = readFormat();
  if (why == Refusal::none) why = walkTo(kDataChunkId, Refusal::noData);
  if (why != Refusal::none) return failLoad(path, why);

  // A "data" size beyond the end of the file (streaming writers leave
  // 0xFFFFFFFF there) is reduced to the bytes present: the buffer is sized
  // from data that exists, and a size reduced to nothing is an empty "data".
  loadDiagnostics.declaredDataBytes = chunkSize();
  st.dataBytes = chunkSize();
  const int64_t present = platform::remaining(st.fileHandle);
  if (present >= 0 && static_cast<uint64_t>(st.dataBytes) > static_cast<uint64_t>(present)) {
    st.dataBytes = static_cast<uint32_t>(present);
    loadDiagnostics.dataSizeReduced = true;
  }
  loadDiagnostics.dataBytes = st.dataBytes;
  if (st.dataBytes == 0) return failLoad(path, Refusal::emptyData);

  st.readBuffer = static_cast<uint8_t*>(platform::heapAlloc(kReadBufferBytes));
  if (st.readBuffer == nullptr) return failLoad(path, Refusal::outOfMemory);

  Encoding encoding{};
  if (!encodingOf(st.formatTag, st.bitsPerSample, encoding)) return failLoad(path, Refusal::sampleSize);
  const CellType cells = cellTypeFor(encoding, st.storageMode);
  loadDiagnostics.int16Cells = cells == CellType::int16;
  if (findConverter(encoding, cells, st.lofiFactor) == nullptr) return failLoad(path, Refusal::badRequest);
  const ConverterEntry& converter = kConverters[converterIndex(encoding, cells, st.lofiFactor)];

  // The slot's old sample goes now; its entry is nulled at once so that no
  // later step can free it again.
  if (st.bufferSlot != nullptr && *st.bufferSlot != nullptr) {
    releaseSampleBuffer(*st.bufferSlot);
    *st.bufferSlot = nullptr;
  }

  const CellCount count = cellCountFor(st.dataBytes, encoding, st.channelCount, st.stereoMode, st.lofiFactor);
  st.sampleCount = count.sampleCount;
  st.rightOffset = count.rightOffset;

  st.sampleData = allocateSampleBuffer(sampleBufferBytes(st.sampleCount, cellBytes(cells)));
  if (st.sampleData == nullptr) return failLoad(path, Refusal::outOfMemory);

  const bool int16Cells = cells == CellType::int16;
  bool gainInCells = false;
  if (std::bit_cast<uint32_t>(st.normaliseGain) != 0) {
    gainInCells = convertNormalised(converter, int16Cells);
  } else {
    converter.run();
  }
  finishLoad(record, int16Cells, gainInCells);

  loadLock.store(kLockFree, std::memory_order_release);
  return kLoaded;
}

}  // namespace orlin

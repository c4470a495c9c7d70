// Fuzz entry for the WAV reader: one whole load (chunk walks, converter,
// finishing steps) of an arbitrary file, followed by checks of what a load
// must leave behind. The first input byte chooses the settings, so that every
// converter (encoding x cell type x LoFi factor), both stereo modes and
// normalisation are reached; the rest is the file, served from memory.
//
// A broken invariant aborts, which libFuzzer and the replay driver report.
#include "fuzz/wav_reader_fuzz.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "module/load_state.h"
#include "platform/platform.h"
#include "store/sample_buffer.h"
#include "store/sample_store.h"
#include "wav/wav_reader.h"

namespace {

constexpr int32_t kStorageModes = 3;
constexpr int32_t kStereoModes = 2;
constexpr int32_t kLofiFactors[] = {1, 2, 4, 8, 16};
constexpr float kGains[] = {0.0f, 1.0f, 0.5f, 0.25f, 0.125f, 0.0625f};
constexpr uint32_t kOldBufferCells = 8;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "wav_reader_fuzz: %s\n", what);
    std::abort();
  }
}

// The file as the reader will open it: an in-memory file where the system
// has one, a temporary file otherwise.
class InputFile {
 public:
  InputFile(const uint8_t* data, size_t size) {
#if defined(__linux__)
    fd_ = ::memfd_create("wav_fuzz", 0);
    if (fd_ >= 0) path_ = "/proc/self/fd/" + std::to_string(fd_);
#endif
    if (fd_ < 0) {
      char name[] = "/tmp/orlin_wav_fuzz_XXXXXX";
      fd_ = ::mkstemp(name);
      check(fd_ >= 0, "no temporary file");
      path_ = name;
      unlink_ = true;
    }
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd_, data + done, size - done);
      check(n > 0, "cannot write the input");
      done += static_cast<size_t>(n);
    }
  }
  ~InputFile() {
    ::close(fd_);
    if (unlink_) ::unlink(path_.c_str());
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
  bool unlink_ = false;
};

}  // namespace

namespace orlinfuzz {

uint32_t cellChecksum = 0;

FuzzSettings settingsFor(uint8_t selector) {
  uint32_t v = selector;
  FuzzSettings s;
  s.storageMode = static_cast<int32_t>(v % kStorageModes);
  v /= kStorageModes;
  s.stereoMode = static_cast<int32_t>(v % kStereoModes);
  v /= kStereoModes;
  s.lofiFactor = kLofiFactors[v % std::size(kLofiFactors)];
  v /= static_cast<uint32_t>(std::size(kLofiFactors));
  s.normaliseGain = kGains[v % std::size(kGains)];
  return s;
}

}  // namespace orlinfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orlin;
  if (size == 0) return 0;
  const orlinfuzz::FuzzSettings settings = orlinfuzz::settingsFor(data[0]);
  const InputFile file(data + 1, size - 1);
  check(file.path().size() < static_cast<size_t>(kFileNameBytes), "path too long");

  const int32_t liveBefore = platform::liveHeapBlocks();
  static FileName name;
  std::memset(name, 0, sizeof name);
  std::memcpy(name, file.path().data(), file.path().size());
  SampleInfo record;
  std::memset(&record, 0xFF, sizeof record);
  // The slot holds a sample already: every load releases it.
  void* slotBuffer = allocateSampleBuffer(sampleBufferBytes(kOldBufferCells, kFloatCellBytes));
  check(slotBuffer != nullptr, "no memory for the old buffer");

  LoadRequest request{};
  request.path = name;
  request.infoRecord = &record;
  request.bufferSlot = &slotBuffer;
  request.normaliseGain = settings.normaliseGain;
  request.hostSampleRate = 44100.0f;
  request.lofiFactor = settings.lofiFactor;
  request.stereoMode = settings.stereoMode;
  request.storageMode = settings.storageMode;
  loadLock.store(kLockScan);
  const int32_t result = readWavFile(&request);

  check(result == 0 || result == -1, "result is neither 0 nor -1");
  check(loadLock.load() == kLockFree, "loadLock not released");
  check(loaderState.readBuffer == nullptr, "read buffer kept");
  check(loaderState.fileHandle == platform::kInvalidFile, "file left open");
  check(record.stamp == -1, "stamp written");
  if (result == -1) {
    check(slotBuffer == nullptr, "refused load left a buffer");
    check(std::strcmp(name, kEmptyFileName) == 0, "refused load kept the name");
  } else {
    check(slotBuffer != nullptr && slotBuffer == record.samplePtr, "buffer not published");
    const int32_t frames = record.frameCount;
    check(frames >= 0, "negative frame count");
    const uint32_t cellSize = loadDiagnostics.int16Cells ? kInt16CellBytes : kFloatCellBytes;
    // The loop lies within the sample (the play region is passed on as the
    // file gives it and is not checked).
    const auto base = reinterpret_cast<uintptr_t>(record.samplePtr);
    const uintptr_t loopStart = reinterpret_cast<uintptr_t>(record.loopStartPtr) - base;
    const uintptr_t loopEnd = reinterpret_cast<uintptr_t>(record.loopEndPtr) - base;
    const uintptr_t limit = static_cast<uintptr_t>(frames) * cellSize;
    check(loopStart <= limit && loopEnd <= limit, "loop outside the sample");
    check(record.rightOffset == 0 || static_cast<uint32_t>(record.rightOffset) <= loaderState.sampleCount,
          "right channel outside the sample");
    // Every cell up to the last guard is read; AddressSanitizer checks that
    // it lies within the block.
    const auto* bytes = static_cast<const uint8_t*>(record.samplePtr);
    const size_t used = (static_cast<size_t>(loaderState.sampleCount) + 1) * cellSize;
    for (size_t i = 0; i < used; ++i) orlinfuzz::cellChecksum += bytes[i];
  }
  releaseSampleBuffer(slotBuffer);
  check(platform::liveHeapBlocks() == liveBefore, "heap block leaked or freed twice");
  return 0;
}

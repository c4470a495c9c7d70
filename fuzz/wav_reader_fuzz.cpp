// Fuzz entry for the WAV reader: one whole load (chunk walks, converter,
// finishing steps) of an arbitrary file, followed by checks of what a load
// must leave behind. The first input byte chooses the settings, so that every
// converter (encoding x cell type x LoFi factor), both stereo modes and
// normalisation are reached; the rest is the file, served from memory.
//
// The checks take the player's view: after a load that succeeds, the
// reference player reads the record as a player module would, with every
// check of the heap mode (each address it derives inside the block the
// buffer entry holds, the block of the size the record implies, regions in
// their channel, guard cells), and bit 16 of loopMode must name the cell type
// that the file's encoding and the storage mode give. After a refusal the
// slot is empty. The heap layer tracks every block, so a double free is
// caught as well as a leak; and the record lies in a watched InfoTable,
// stamped around the load as the scheduler and the teardown stamp it, so
// that every free is checked against the records a player trusts.
//
// A broken invariant aborts, which libFuzzer and the replay driver report.
#include "fuzz/wav_reader_fuzz.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostsim/player.h"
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

// The cell type the encoding and the storage mode give ("16bit" always
// 16-bit cells; "Mixed" only for 16-bit PCM), independent of loopMode.
bool expectInt16Cells(int32_t formatTag, int32_t bitsPerSample, int32_t storageMode) {
  constexpr int32_t kPcm = 1;
  constexpr int32_t kMixed = 2;
  constexpr int32_t kInt16 = 1;
  if (formatTag == kPcm && bitsPerSample == 16) return storageMode == kInt16 || storageMode == kMixed;
  return storageMode == kInt16;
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

  // Every block of the heap layer is tracked from the first input on.
  static const bool tracking = platform::setHeapTracking(true);
  check(tracking, "heap tracking could not begin");
  const int32_t liveBefore = platform::liveHeapBlocks();
  const platform::HeapCounts countsBefore = platform::heapCounts();
  static FileName name;
  std::memset(name, 0, sizeof name);
  std::memcpy(name, file.path().data(), file.path().size());
  static SampleInfo infoTable[kInfoRecordCount];
  std::memset(infoTable, 0xFF, sizeof infoTable);
  watchInfoTable(infoTable);
  SampleInfo& record = infoTable[0];
  // The slot holds a sample already, which players trust until the scan
  // sets its stamp to -1: every load releases it.
  void* slotBuffer = allocateSampleBuffer(sampleBufferBytes(kOldBufferCells, kFloatCellBytes));
  check(slotBuffer != nullptr, "no memory for the old buffer");
  record.samplePtr = slotBuffer;
  publishStamp(record, 1);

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
  publishStamp(record, -1);  // as the scan does before the load
  const int32_t result = readWavFile(&request);

  check(result == 0 || result == -1, "result is neither 0 nor -1");
  check(loadLock.load() == kLockFree, "loadLock not released");
  check(loaderState.readBuffer == nullptr, "read buffer kept");
  check(loaderState.fileHandle == platform::kInvalidFile, "file left open");
  check(record.stamp == -1, "stamp written");
  if (result == -1) {
    // The slot is empty: no buffer, the empty name, the old sample freed.
    check(slotBuffer == nullptr, "refused load left a buffer");
    check(std::strcmp(name, kEmptyFileName) == 0, "refused load kept the name");
    check(platform::liveHeapBlocks() == liveBefore, "refused load did not free the old sample");
  } else {
    check(slotBuffer != nullptr && slotBuffer == record.samplePtr, "buffer not published");
    check(platform::liveHeapBlocks() == liveBefore + 1, "the old sample was not replaced by one new block");
    // What a player reads, checked against the block the entry holds. Every
    // cell it may read is read; AddressSanitizer watches the reads as well.
    const hostsim::player::SlotRead read = hostsim::player::readRecord(record, slotBuffer);
    for (const hostsim::player::Violation& v : read.violations)
      std::fprintf(stderr, "wav_reader_fuzz: %s\n", v.text().c_str());
    check(read.clean(), "the record would lead a player astray");
    const bool int16 = expectInt16Cells(loadDiagnostics.formatTag, loadDiagnostics.bitsPerSample,
                                        settings.storageMode);
    check(read.int16Cells == int16, "bit 16 of loopMode does not name the cells written");
    check(loadDiagnostics.int16Cells == int16, "the cells are not of the type the settings give");
    orlinfuzz::cellChecksum += static_cast<uint32_t>(read.cellHash);
    publishStamp(record, 2);  // as the scheduler stamps a load, and the teardown clears it
    publishStamp(record, -1);
  }
  releaseSampleBuffer(slotBuffer);
  const platform::HeapCounts counts = platform::heapCounts();
  check(platform::liveHeapBlocks() == liveBefore, "heap block leaked");
  check(counts.badFrees == countsBefore.badFrees, "a block freed twice, or one that was never allocated");
  if (counts.trustedFrees != countsBefore.trustedFrees)
    std::fprintf(stderr, "wav_reader_fuzz: %s\n", platform::lastTrustedFree().c_str());
  check(counts.trustedFrees == countsBefore.trustedFrees, "a block freed while a record a player trusts led into it");
  return 0;
}

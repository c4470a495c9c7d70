// The reader under the file layer's faults (platform/file_faults.h). Short
// system reads and interrupted ones change no bit of a load: result, name,
// record, header and every stored cell equal a load without faults, for the
// fixtures below and every corpus file. A read that fails, and a file that
// shrinks or grows while it loads, end in a clean refusal or in a load of
// what was there (the file's cells, then silence), with nothing leaked, the
// file closed and the lock free.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "module/load_state.h"
#include "platform/file_faults.h"
#include "tests/wav/reader_harness.h"
#include "wav/wav_reader.h"

namespace {

namespace platform = orlin::platform;
using readertest::ReaderTest;
using readertest::Settings;
using readertest::Slot;
using namespace wavtest;

// Installs faults for one scope and then puts back those it found: the
// program may run under ORLIN_FILE_FAULTS as a whole.
class FaultScope {
 public:
  explicit FaultScope(const platform::FileFaults& faults) : outer_(platform::fileFaults()) {
    platform::setFileFaults(faults);
  }
  ~FaultScope() { platform::setFileFaults(outer_); }
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;

 private:
  platform::FileFaults outer_;
};

// All that a player, or a check of the reader, can see of one load: record
// addresses as byte offsets from samplePtr, the header, every stored cell
// (guard cells included).
struct Snapshot {
  int32_t result = 0;
  orlin::Refusal refusal = orlin::Refusal::none;
  std::string name;
  std::vector<int64_t> words;
  Bytes header;
  Bytes cells;
  bool operator==(const Snapshot&) const = default;
};

int64_t offsetFrom(const void* base, const void* address) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(address) - reinterpret_cast<intptr_t>(base));
}

uint32_t cellBytesOf(const orlin::SampleInfo& r) {
  return (r.loopMode & 0x10000u) != 0 ? orlin::kInt16CellBytes : orlin::kFloatCellBytes;
}

// Cells from cell 0 through the last guard cell.
size_t storedCells(const orlin::SampleInfo& r) {
  const auto frames = static_cast<size_t>(r.frameCount);
  return r.rightOffset == 0 ? frames + 1 : static_cast<size_t>(r.rightOffset) + frames + 1;
}

Snapshot snapshotOf(const Slot& s, int32_t result) {
  Snapshot out;
  out.result = result;
  out.refusal = orlin::loadDiagnostics.refusal;
  out.name = s.name;
  if (result != 0) return out;
  const orlin::SampleInfo& r = s.record;
  uint32_t rate;
  std::memcpy(&rate, &r.rateRatio, sizeof rate);
  out.words = {offsetFrom(s.buffer, r.samplePtr), rate, r.rightOffset, r.frameCount, r.stamp,
               offsetFrom(r.samplePtr, r.playStartPtr), offsetFrom(r.samplePtr, r.playEndPtr),
               offsetFrom(r.samplePtr, r.loopStartPtr), offsetFrom(r.samplePtr, r.loopEndPtr), r.loopMode,
               r.loopFraction, offsetFrom(readertest::kUntouched, r.fileTableAddr)};
  const auto* data = static_cast<const uint8_t*>(r.samplePtr);
  out.header.assign(data - orlin::kHeaderBytes, data);
  out.cells.assign(data, data + storedCells(r) * cellBytesOf(r));
  return out;
}

struct NamedFile {
  std::string what;
  Bytes bytes;
};

std::vector<int16_t> stereoRamp(int32_t frames) { return readertest::pattern16(frames, 2); }

// Files whose reads end at every kind of place: chunks before "fmt ", an odd
// chunk without its pad byte, a chunk larger than the chunk buffer, data of
// several blocks in each encoding, a "data" size beyond the file, chunks
// after "data".
std::vector<NamedFile> fixtures() {
  std::vector<int32_t> wide(70001);
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<int32_t>(i * 977 % 16000000) - 8000000;
  std::vector<float> floats(30000);
  for (size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(i % 2001) / 1000.0f - 1.0f;
  return {
      {"16-bit stereo, chunks before fmt and after data",
       WavFile()
           .chunk("LIST", Bytes(11, 'l'), {.pad = false})
           .tqlp({.loopStart = 100, .loopEnd = 30000})
           .fmt({.channels = 2})
           .data(pcm16(stereoRamp(40000)))
           .smpl({{.start = 5, .end = 500}})
           .tqch(Bytes(kTqchBytes, 7))
           .bytes()},
      {"24-bit mono after a chunk larger than the chunk buffer",
       WavFile().fmt({.bitsPerSample = 24}).chunk("junk", Bytes(40000, 'j')).data(pcm24(wide)).bytes()},
      {"float stereo, data size beyond the file",
       WavFile().fmt({.formatTag = 3, .channels = 2, .bitsPerSample = 32})
           .data(float32(floats), {.declaredSize = 0xFFFFFFFFu})
           .bytes()},
      {"32-bit mono, seven frames, odd data with a pad byte",
       WavFile().fmt({.bitsPerSample = 32}).data(pcm32({1, -1, 1 << 30, -(1 << 30), 7, 8, 9})).raw({0}).bytes()},
  };
}

std::vector<NamedFile> corpusFiles() {
  std::vector<NamedFile> files;
  const std::filesystem::path folder = std::filesystem::path(ORLIN_CORPUS_DIR) / "files";
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".wav") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.push_back({entry.path().filename().string(), Bytes(std::istreambuf_iterator<char>(in), {})});
  }
  return files;
}

// Float cells straight from the file and 16-bit cells normalised at LoFi 2,
// mixed: the straight reads and the block reads of the converters.
const Settings kSettings[] = {
    {.storageMode = 2, .lofiFactor = 1, .stereoMode = 1},
    {.storageMode = 1, .lofiFactor = 2, .stereoMode = 0, .normaliseGain = 1.0f},
};

struct ShortReads {
  const char* what;
  platform::FileFaults faults;
  bool corpus;  // also the corpus files, under the first settings (one byte a
                // call, and both faults at once, stay with the small fixtures)
};
const ShortReads kShortReads[] = {
    {"every system read 1 byte", {.readCap = 1}, false},
    {"every system read 7 bytes", {.readCap = 7}, true},
    {"every system read 4093 bytes", {.readCap = 4093}, true},
    {"the first call of each read interrupted", {.interrupt = true}, true},
    {"7 bytes, the first call interrupted", {.readCap = 7, .interrupt = true}, false},
};

// Under faults of the whole program (ORLIN_FILE_FAULTS) these tests would
// only run their own again.
constexpr const char* kOwnFaults = "the program runs under file faults; this test sets its own";

TEST_F(ReaderTest, ShortAndInterruptedReadsChangeNoBit) {
  if (platform::fileFaultsOn()) GTEST_SKIP() << kOwnFaults;
  std::vector<NamedFile> files = fixtures();
  const size_t fixtureCount = files.size();
  for (NamedFile& f : corpusFiles()) files.push_back(std::move(f));

  platform::FileFaultCounts acted[std::size(kShortReads)] = {};
  for (size_t i = 0; i < files.size(); ++i) {
    const TempFile temp(files[i].bytes);
    for (const Settings& settings : kSettings) {
      if (i >= fixtureCount && &settings != &kSettings[0]) break;
      Snapshot want;
      {
        const FaultScope none({});
        Slot plain;
        want = snapshotOf(plain, plain.load(temp.path(), settings));
      }
      for (size_t m = 0; m < std::size(kShortReads); ++m) {
        const ShortReads& mode = kShortReads[m];
        if (i >= fixtureCount && !mode.corpus) continue;
        SCOPED_TRACE(files[i].what + ", storage " + std::to_string(settings.storageMode) + ": " + mode.what);
        const FaultScope scope(mode.faults);
        Slot faulted;
        const Snapshot got = snapshotOf(faulted, faulted.load(temp.path(), settings));
        acted[m].cappedReads += platform::fileFaultCounts().cappedReads;
        acted[m].interruptions += platform::fileFaultCounts().interruptions;
        ASSERT_EQ(got, want);
        EXPECT_EQ(orlin::loadLock.load(), orlin::kLockFree);
      }
    }
  }
  for (size_t m = 0; m < std::size(kShortReads); ++m) {
    SCOPED_TRACE(kShortReads[m].what);
    EXPECT_EQ(acted[m].cappedReads != 0, kShortReads[m].faults.readCap != 0) << "the cap did not act";
    EXPECT_EQ(acted[m].interruptions != 0, kShortReads[m].faults.interrupt) << "no read was interrupted";
  }
}

// ---------------------------------------------------------------------------
// Failures and files that change under the reader.

// The offset of the first chunk header with this id.
int64_t chunkAt(const Bytes& file, const char (&id)[5]) {
  for (size_t at = 12; at + 8 <= file.size(); ++at)
    if (std::memcmp(file.data() + at, id, 4) == 0) return static_cast<int64_t>(at);
  ADD_FAILURE() << "no chunk " << id;
  return 0;
}

// A change made by the hook before the first system read at or past `at`.
struct Change {
  std::string path;
  int64_t at = 0;
  std::optional<uint64_t> resizeTo = {};  // else: `append` is added at the end
  Bytes append;
  bool done = false;
};

void changeFile(void* context, const platform::SystemRead& read) {
  auto& c = *static_cast<Change*>(context);
  if (c.done || read.position < c.at) return;
  c.done = true;
  if (c.resizeTo) {
    std::filesystem::resize_file(c.path, *c.resizeTo);
    return;
  }
  std::ofstream out(c.path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(c.append.data()), static_cast<std::streamsize>(c.append.size()));
}

// Each channel's frames are the reference's first m frames, then silence.
void expectPrefixThenSilence(const Slot& got, const Slot& reference) {
  const orlin::SampleInfo& g = got.record;
  const orlin::SampleInfo& r = reference.record;
  ASSERT_EQ(g.rightOffset == 0, r.rightOffset == 0);
  ASSERT_EQ(g.loopMode & 0x10000u, r.loopMode & 0x10000u);
  ASSERT_LE(g.frameCount, r.frameCount);
  const int32_t channels = g.rightOffset == 0 ? 1 : 2;
  for (int32_t ch = 0; ch < channels; ++ch) {
    const int64_t gFirst = ch == 0 ? 0 : g.rightOffset;
    const int64_t rFirst = ch == 0 ? 0 : r.rightOffset;
    int64_t f = 0;
    while (f < g.frameCount && got.floatCell(gFirst + f) == reference.floatCell(rFirst + f)) ++f;
    for (; f < g.frameCount; ++f)
      ASSERT_EQ(got.floatCell(gFirst + f), 0.0f) << "channel " << ch << " frame " << f
                                                  << ": neither the file's cell nor silence";
  }
}

TEST_F(ReaderTest, FailedReadsAndChangingFilesEndCleanly) {
  if (platform::fileFaultsOn()) GTEST_SKIP() << kOwnFaults;
  const Bytes original = fixtures()[0].bytes;
  const auto size = static_cast<int64_t>(original.size());
  const int64_t fmt = chunkAt(original, "fmt ");
  const int64_t loop = chunkAt(original, "TQlp");
  const int64_t data = chunkAt(original, "data");
  const int64_t dataBody = data + 8;
  const int64_t after = chunkAt(original, "smpl");
  Bytes junk;
  putId(junk, "junk");
  putU32(junk, 4);
  putU32(junk, 0x01020304u);

  struct Case {
    const char* what;
    int64_t failAt = -1;
    int64_t changeAt = -1;              // with resizeTo or append
    std::optional<int64_t> resizeTo = {};
    bool append = false;
    bool interrupt = false;  // the first call of each read interrupted too
  };
  const Case cases[] = {
      {.what = "fails at byte 0", .failAt = 0},
      {.what = "fails inside the RIFF header", .failAt = 9},
      {.what = "fails at the first chunk header", .failAt = 12},
      {.what = "fails inside a chunk before fmt", .failAt = 25},
      {.what = "fails inside the TQlp body", .failAt = loop + 12},
      {.what = "fails at the fmt size", .failAt = fmt + 4},
      {.what = "fails inside the fmt body", .failAt = fmt + 8 + 14},
      {.what = "fails at the data header", .failAt = data},
      {.what = "fails at the first data byte", .failAt = dataBody},
      {.what = "fails at the first data byte, the read interrupted there", .failAt = dataBody, .interrupt = true},
      {.what = "fails inside the second data block", .failAt = dataBody + 65536 + 3},
      {.what = "fails at the last data byte", .failAt = after - 1},
      {.what = "fails after data", .failAt = after + 20},
      {.what = "fails at the end of the file", .failAt = size},
      {.what = "shrinks to its RIFF header", .changeAt = 12, .resizeTo = 12},
      {.what = "shrinks before its data header", .changeAt = data, .resizeTo = dataBody + 1001},
      {.what = "shrinks once the data has begun", .changeAt = dataBody + 1, .resizeTo = dataBody + 70000},
      {.what = "shrinks below what was read", .changeAt = dataBody + 65536, .resizeTo = dataBody + 10},
      {.what = "shrinks inside a chunk after data", .changeAt = after, .resizeTo = after + 30},
      {.what = "grows once the data has begun", .changeAt = dataBody + 1, .append = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFile temp(original);
    Change change{temp.path(), c.changeAt, {}, junk};
    if (c.resizeTo) change.resizeTo = static_cast<uint64_t>(*c.resizeTo);
    platform::FileFaults faults;
    faults.failAtByte = c.failAt;
    faults.interrupt = c.interrupt;
    if (c.changeAt >= 0) {
      faults.beforeSystemRead = &changeFile;
      faults.hookContext = &change;
    }

    Slot s;
    ASSERT_EQ(s.load(readertest::mono16(100)), 0);  // the slot holds a sample
    const int32_t liveBefore = platform::liveHeapBlocks();
    int32_t result;
    {
      const FaultScope scope(faults);
      result = s.load(temp.path());
      EXPECT_EQ(c.failAt >= 0, platform::fileFaultCounts().failures != 0 || c.failAt >= size)
          << "the read at byte " << c.failAt << " did not fail";
    }
    EXPECT_EQ(change.done, c.changeAt >= 0) << "the file did not change";
    EXPECT_EQ(orlin::loadLock.load(), orlin::kLockFree);
    EXPECT_EQ(orlin::loaderState.fileHandle, platform::kInvalidFile);
    EXPECT_EQ(orlin::loaderState.readBuffer, nullptr);
    ASSERT_TRUE(result == 0 || result == -1) << result;
    if (result == -1) {
      EXPECT_TRUE(s.isEmpty());
      EXPECT_EQ(platform::liveHeapBlocks(), liveBefore - 1) << "the old sample was not freed";
      continue;
    }
    EXPECT_EQ(platform::liveHeapBlocks(), liveBefore) << "not one new block for the old";
    EXPECT_EQ(s.buffer, s.record.samplePtr);
    // What was there: the longer of the file's two contents, loaded plainly.
    Bytes longer = original;
    if (c.append) longer.insert(longer.end(), junk.begin(), junk.end());
    Slot reference;
    ASSERT_EQ(reference.loadBytes(longer), 0);
    expectPrefixThenSilence(s, reference);
  }
}

}  // namespace

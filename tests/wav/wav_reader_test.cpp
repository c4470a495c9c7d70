// The reader: refusals and their effect on the slot, the chunk walks, the cell
// type and cell count, allocation, and files whose sizes lie.
#include <gtest/gtest.h>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "module/load_state.h"
#include "tests/wav/reader_harness.h"

namespace {

using namespace wavtest;
using orlin::Refusal;
using readertest::ReaderTest;
using readertest::Settings;
using readertest::Slot;

// The loopMode a load leaves when no loop chunk was parsed and the cells are floats. A load into
// 16-bit cells gives 0x10003 instead, so compare with this constant only for float loads.
constexpr uint32_t kEmptyCellMode = 3;

// ---------------------------------------------------------------------------
// Refusals. Each starts from a slot that holds a sample, so every case also
// proves that the old buffer is released and the record left as it was.

struct RefusalCase {
  const char* what;
  std::function<Bytes()> file;  // null: no file at all
  // Expected in loadDiagnostics.refusal, so a case that is refused for a different reason than the
  // one it was built for still fails.
  Refusal refusal;
  Settings settings = {};
  int32_t failAllocation = 0;   // nth heap allocation of the load that fails
};

// The common shape for cases about a single fmt field: a default Fmt passes the reader's checks,
// so whichever field the case overrides is what causes the refusal.
Bytes fmtAndData(const Fmt& f, const Bytes& data) { return WavFile().fmt(f).data(data).bytes(); }

// Several rows pin the order of the checks. An 8-bit file with no data gives emptyData, so the
// data size is judged before the sample size. A huge declared size with nothing present also gives
// emptyData, because the size is first reduced to the bytes present, here 0. In the truncated rows
// 12 is the RIFF header and 8 the chunk header, so 12 + 8 + 15 leaves fmt one byte short of its
// 16. The last two rows rely on the read buffer being the load's first allocation and the sample
// buffer its second.
const RefusalCase kRefusals[] = {
    {"missing file", nullptr, Refusal::cannotOpen},
    {"11 bytes", [] { return readertest::mono16(10).truncated(11); }, Refusal::notWave},
    {"form type WAVX", [] { return WavFile().formType("WAVX").fmt({}).data(pcm16({1, 2})).bytes(); },
     Refusal::notWave},
    {"header only", [] { return WavFile().bytes(); }, Refusal::noFmt},
    {"only a data chunk", [] { return WavFile().data(pcm16({1, 2})).bytes(); }, Refusal::noFmt},
    {"data before fmt", [] { return WavFile().data(pcm16({1, 2})).fmt({}).bytes(); }, Refusal::noData},
    {"fmt, no data", [] { return WavFile().fmt({}).chunk("LIST", Bytes(10, 'x')).bytes(); }, Refusal::noData},
    {"short body before fmt",
     [] { return WavFile().chunk("JUNK", Bytes(10, 0), {.declaredSize = 100}).bytes(); }, Refusal::shortBody},
    {"short body between fmt and data",
     [] { return WavFile().fmt({}).chunk("LIST", Bytes(10, 0), {.declaredSize = 100}).bytes(); },
     Refusal::shortBody},
    {"short TQlp before data",
     [] { return WavFile().fmt({}).chunk("TQlp", Bytes(10, 0), {.declaredSize = 24}).bytes(); },
     Refusal::shortBody},
    {"odd chunk with pad byte before data",
     [] { return WavFile().fmt({}).chunk("JUNK", Bytes(9, 'j'), {.pad = true}).data(pcm16(std::vector<int16_t>(100))).bytes(); },
     Refusal::shortBody},
    {"fmt with pad byte after 17 bytes",
     [] { return WavFile().fmt({.extra = {0}}, {.pad = true}).data(pcm16(std::vector<int16_t>(100))).bytes(); },
     Refusal::shortBody},
    {"fmt of 14 bytes", [] { return WavFile().fmt({.bodyBytes = 14}).data(pcm16({1, 2})).bytes(); },
     Refusal::shortFmt},
    {"fmt of 0 bytes", [] { return WavFile().fmt({.bodyBytes = 0}).data(pcm16({1, 2})).bytes(); },
     Refusal::shortFmt},
    {"fmt declared 16, file ends", [] { return WavFile().fmt({}).truncated(12 + 8); }, Refusal::shortFmt},
    {"fmt cut after 15 bytes", [] { return WavFile().fmt({}).truncated(12 + 8 + 15); }, Refusal::shortFmt},
    {"format tag 0xFFFE", [] { return fmtAndData({.formatTag = 0xFFFE, .extra = Bytes(24, 0)}, pcm16({1, 2})); },
     Refusal::formatTag},
    {"format tag 2", [] { return fmtAndData({.formatTag = 2}, pcm16({1, 2})); }, Refusal::formatTag},
    {"format tag 0x0101", [] { return fmtAndData({.formatTag = 0x0101}, pcm16({1, 2})); },
     Refusal::formatTag},
    {"0 channels", [] { return fmtAndData({.channels = 0}, pcm16({1, 2})); }, Refusal::channelCount},
    {"3 channels", [] { return fmtAndData({.channels = 3}, pcm16({1, 2, 3})); }, Refusal::channelCount},
    {"0xFFFF channels", [] { return fmtAndData({.channels = 0xFFFF}, pcm16({1, 2})); }, Refusal::channelCount},
    {"257 channels", [] { return fmtAndData({.channels = 0x0101}, pcm16({1, 2})); },
     Refusal::channelCount},
    {"data size 0", [] { return fmtAndData({}, {}); }, Refusal::emptyData},
    {"data size 0 before the sample size check", [] { return fmtAndData({.bitsPerSample = 8}, {}); },
     Refusal::emptyData},
    {"data size 0xFFFFFFFF, nothing present",
     [] { return WavFile().fmt({}).data({}, {.declaredSize = 0xFFFFFFFFu}).bytes(); }, Refusal::emptyData},
    {"data size 0x800000C8, nothing present",
     [] { return WavFile().fmt({}).data({}, {.declaredSize = 0x800000C8u}).bytes(); }, Refusal::emptyData},
    {"8-bit PCM", [] { return fmtAndData({.bitsPerSample = 8}, Bytes(10, 0x80)); }, Refusal::sampleSize},
    {"20-bit PCM", [] { return fmtAndData({.bitsPerSample = 20}, Bytes(12, 0)); }, Refusal::sampleSize},
    {"0-bit PCM", [] { return fmtAndData({.blockAlign = 2, .bitsPerSample = 0}, Bytes(12, 0)); },
     Refusal::sampleSize},
    {"64-bit float", [] { return fmtAndData({.formatTag = 3, .bitsPerSample = 64}, Bytes(16, 0)); },
     Refusal::sampleSize},
    {"16-bit float", [] { return fmtAndData({.formatTag = 3, .bitsPerSample = 16}, Bytes(16, 0)); },
     Refusal::sampleSize},
    {"LoFi factor 3", [] { return fmtAndData({}, pcm16({1, 2})); }, Refusal::badRequest, {.lofiFactor = 3}},
    {"LoFi factor 0", [] { return fmtAndData({}, pcm16({1, 2})); }, Refusal::badRequest, {.lofiFactor = 0}},
    {"read buffer allocation fails", [] { return fmtAndData({}, pcm16({1, 2})); }, Refusal::outOfMemory, {}, 1},
    {"sample buffer allocation fails", [] { return fmtAndData({}, pcm16({1, 2})); }, Refusal::outOfMemory, {}, 2},
};

// Runs the whole table, each row on a new slot that is first filled by a good load. Without that
// first load, a null buffer and an unchanged record would prove nothing.
TEST_F(ReaderTest, EveryRefusalEmptiesTheSlotAndTouchesNothingElse) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.what);
    Slot& s = newSlot();
    ASSERT_EQ(s.load(readertest::mono16(50)), 0);
    ASSERT_NE(s.buffer, nullptr);
    orlin::SampleInfo before;
    // A raw byte copy, so the later memcmp covers the whole record, padding included. Since a
    // refusal leaves the record alone, it is s.buffer and not the record that tells an empty slot
    // from a loaded one.
    std::memcpy(&before, &s.record, sizeof before);

    int32_t result;
    // Armed only after the first load, so that the count starts with the load under test. Rows
    // that leave failAllocation at 0 fail no allocation.
    orlin::platform::failHeapAllocation(c.failAllocation);
    // An empty std::function converts to false, which selects the row that has no file.
    if (c.file) {
      result = s.loadBytes(c.file(), c.settings);
    } else {
      result = s.load("/nonexistent/orlin/none.wav", c.settings);
    }
    // Disarmed before the checks and before the next row, whose first load has to succeed.
    orlin::platform::failHeapAllocation(0);

    EXPECT_EQ(result, -1);
    EXPECT_EQ(orlin::loadDiagnostics.refusal, c.refusal);
    // A refused load also replaces the slot's name, so the name of the earlier sample does not
    // stay with an empty slot.
    EXPECT_STREQ(s.name, "C:\\<empty>.wav");
    EXPECT_EQ(s.buffer, nullptr);
    EXPECT_EQ(orlin::loadLock.load(), 0);
    EXPECT_EQ(std::memcmp(&before, &s.record, sizeof before), 0) << "the record was written";
    // loaderState is shared by successive loads, so a buffer or file handle left in it would
    // outlive this refusal and reach the next load.
    EXPECT_EQ(orlin::loaderState.readBuffer, nullptr);
    EXPECT_EQ(orlin::loaderState.fileHandle, orlin::platform::kInvalidFile);
  }
}

// Both paths must be turned down at the opening step. A folder that got past it would show up as a
// different refusal, from the header or chunk checks.
TEST_F(ReaderTest, EmptyNameAndAFolderCannotBeOpened) {
  for (const char* path : {"", "/tmp"}) {
    SCOPED_TRACE(path);
    Slot& s = newSlot();
    EXPECT_EQ(s.load(std::string(path)), -1);
    EXPECT_EQ(orlin::loadDiagnostics.refusal, Refusal::cannotOpen);
    EXPECT_TRUE(s.isEmpty());
  }
}

// A FIFO with no writer is refused at once: opening it must not wait for a
// writer. The load runs on a thread of its own so that a reader that does
// wait is reported as a failure instead of hanging the tests; a writer is
// then opened to let it go.
TEST_F(ReaderTest, FifoIsRefusedWithoutWaitingForAWriter) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no FIFOs in its file system; the Windows file layer's refusal of pipes "
                  "and devices is tested by tests/platform (windows_file_test)";
#else
  // The process id keeps test processes that run at the same time from colliding on one FIFO.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("orlin_fifo_" + std::to_string(::getpid()));
  std::filesystem::create_directory(dir);
  const std::string fifo = (dir / "pipe.wav").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  Slot& s = slot();
  // The lambda borrows s and fifo by reference. Both are declared before the future, and
  // load.get() below waits for the thread, so they outlive its use of them.
  std::future<int32_t> load = std::async(std::launch::async, [&] { return s.load(fifo); });
  // The wait returns as soon as the load is done, so a passing run does not spend the sixty
  // seconds. They only bound how long a stuck reader may take.
  const bool finished = load.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(finished) << "opening a FIFO waited for a writer";
  if (!finished) {
    // A reader blocked in open is released once a writer opens the other end, and closing that
    // writer gives it end of file. Without this step load.get() would block for good.
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    if (writer >= 0) ::close(writer);
  }
  // Must come before the diagnostics and the slot are read: get() joins the result of the loading
  // thread, so its writes are visible here.
  EXPECT_EQ(load.get(), -1);
  EXPECT_EQ(orlin::loadDiagnostics.refusal, Refusal::cannotOpen);
  EXPECT_TRUE(s.isEmpty());
  std::filesystem::remove_all(dir);
#endif
}

// A refusal of an empty slot: nothing to release, nothing allocated.
TEST_F(ReaderTest, RefusalOfAnEmptySlotAllocatesNothing) {
  Slot& s = slot();
  EXPECT_EQ(s.loadBytes(WavFile().fmt({.bitsPerSample = 8}).data(Bytes(4, 0)).bytes()), -1);
  EXPECT_TRUE(s.isEmpty());
}

// The lock: -2 while reading, 0 afterwards on both outcomes; the process-wide
// host rate takes the request's copy.
TEST_F(ReaderTest, LoadReleasesTheLockAndSetsTheHostRate) {
  // Two different rates, so that the second pass shows the stored rate being replaced and not
  // merely left at a value that happened to match.
  for (float rate : {48000.0f, 22050.0f}) {
    Slot& s = newSlot();
    // Set to a non-zero value first, because the lock is normally 0 between loads. Only then does
    // finding 0 afterwards show that the load itself wrote it. The same is done again before the
    // failing load.
    orlin::loadLock.store(-1);
    EXPECT_EQ(s.load(readertest::mono16(10), {.hostSampleRate = rate}), 0);
    EXPECT_EQ(orlin::loadLock.load(), 0);
    EXPECT_EQ(orlin::hostSampleRate.load(), rate);
    orlin::loadLock.store(-1);
    EXPECT_EQ(s.load("/nonexistent.wav", {.hostSampleRate = rate}), -1);
    EXPECT_EQ(orlin::loadLock.load(), 0);
  }
  // The host rate is process-wide and outlives this test, so it is put back for the tests that
  // follow.
  orlin::hostSampleRate.store(44100.0f);
}

// ---------------------------------------------------------------------------
// Cell type and cell count.

struct CellTypeCase {
  uint16_t tag;
  uint16_t bits;
  int32_t storage;
  // True means 2-byte integer cells, false 4-byte float cells.
  bool int16Cells;
};

Bytes samplesOf(uint16_t tag, uint16_t bits, int32_t frames) {
  // The tag has to be tested before the bits: 32 bits occur both as float (tag 3) and as PCM (tag
  // 1). The file has one channel, so frames is also the number of samples.
  if (tag == 3) return float32(std::vector<float>(static_cast<size_t>(frames), 0.25f));
  if (bits == 16) return pcm16(std::vector<int16_t>(static_cast<size_t>(frames), 1000));
  if (bits == 24) return pcm24(std::vector<int32_t>(static_cast<size_t>(frames), 100000));
  return pcm32(std::vector<int32_t>(static_cast<size_t>(frames), 1 << 24));
}

// The rows spell out the rule: storage 0 gives float cells for each encoding, storage 1 gives
// 16-bit cells for each, and storage 2 gives 16-bit cells only when the file itself is 16-bit PCM.
TEST_F(ReaderTest, CellTypeFollowsEncodingAndStorageMode) {
  const CellTypeCase cases[] = {
      {1, 16, 0, false}, {1, 16, 1, true}, {1, 16, 2, true},  {1, 24, 0, false},
      {1, 24, 1, true},  {1, 24, 2, false}, {1, 32, 0, false}, {1, 32, 1, true},
      {1, 32, 2, false}, {3, 32, 0, false}, {3, 32, 1, true},  {3, 32, 2, false},
  };
  constexpr int32_t frames = 100;
  for (const CellTypeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tag " << c.tag << " bits " << c.bits << " storage " << c.storage);
    Slot& s = newSlot();
    const WavFile file = WavFile().fmt({.formatTag = c.tag, .bitsPerSample = c.bits}).data(samplesOf(c.tag, c.bits, frames));
    ASSERT_EQ(s.load(file, {.storageMode = c.storage}), 0);
    const size_t cellBytes = c.int16Cells ? 2 : 4;
    // The block holds the 1416-byte header, the cells and 5 spare cells. For 100 frames that is
    // 1416 + 420 = 1836 bytes with float cells and 1416 + 210 = 1626 with 16-bit cells. The sample
    // buffer is allocated after the read buffer, so it is the last allocation seen here.
    EXPECT_EQ(orlin::platform::lastHeapAllocationBytes(), 1416 + cellBytes * (frames + 5));
    // The cell type is recorded in loopMode itself: 0x10000 is added for 16-bit cells. Code that
    // walks the cells must take the cell size from the same choice.
    EXPECT_EQ(s.record.loopMode, c.int16Cells ? 0x10003u : 0x3u);
    EXPECT_EQ(s.record.frameCount, frames);
    // With no loop chunk the loop end falls on the frame count, which is the index of the guard
    // cell and one past the last sample.
    EXPECT_EQ(s.cellIndex(s.record.loopEndPtr, static_cast<uint32_t>(cellBytes)), frames);
  }
}

// The channels are stored one after the other, not interleaved. Left takes cells 0 to 999 with its
// guard at 1000, right takes 1001 to 2000 with its guard at 2001.
TEST_F(ReaderTest, StereoThousandFramesLayout) {
  const std::vector<int16_t> samples = readertest::pattern16(1000, 2);
  const WavFile file = WavFile().fmt({.channels = 2}).data(pcm16(samples));
  for (int32_t storage : {0, 1}) {
    SCOPED_TRACE(storage);
    Slot& s = newSlot();
    ASSERT_EQ(s.load(file, {.storageMode = storage}), 0);
    const size_t cellBytes = storage == 1 ? 2 : 4;
    EXPECT_EQ(orlin::platform::lastHeapAllocationBytes(), 1416 + 2005 * cellBytes);
    // 2000 cells plus the guard between the channels. The right channel's own guard is not
    // counted, and halving 2001 with truncation gives back the 1000 frames.
    EXPECT_EQ(orlin::loaderState.sampleCount, 2001u);
    EXPECT_EQ(s.record.rightOffset, 1001);
    EXPECT_EQ(s.record.frameCount, 1000);
    for (int k = 0; k < 1000; ++k) {
      // The file interleaves the channels, so frame k has its left sample at 2k and its right
      // sample at 2k + 1.
      const int16_t left = samples[static_cast<size_t>(2 * k)];
      const int16_t right = samples[static_cast<size_t>(2 * k + 1)];
      if (storage == 1) {
        ASSERT_EQ(s.intCell(k), left) << k;
        ASSERT_EQ(s.intCell(1001 + k), right) << k;
      } else {
        ASSERT_EQ(s.floatCell(k), readertest::floatCellOf16(left)) << k;
        ASSERT_EQ(s.floatCell(1001 + k), readertest::floatCellOf16(right)) << k;
      }
    }
    // Guards repeat each channel's loop start (0 here).
    if (storage == 1) {
      EXPECT_EQ(s.intCell(1000), s.intCell(0));
      EXPECT_EQ(s.intCell(2001), s.intCell(1001));
    } else {
      EXPECT_EQ(s.floatCell(1000), s.floatCell(0));
      EXPECT_EQ(s.floatCell(2001), s.floatCell(1001));
    }
  }
}

// Stereo mode 0 averages the two channels into one. The result has no second channel, so the
// offset is 0, the count has no middle guard in it, and the block is 1416 + 1005 * 4 = 5436 bytes.
TEST_F(ReaderTest, StereoFileLoadedMonoMixesIntoOneChannel) {
  const std::vector<int16_t> samples = readertest::pattern16(1000, 2);
  Slot& s = slot();
  ASSERT_EQ(s.load(WavFile().fmt({.channels = 2}).data(pcm16(samples)), {.stereoMode = 0}), 0);
  EXPECT_EQ(orlin::platform::lastHeapAllocationBytes(), 1416u + 1005u * 4u);
  EXPECT_EQ(orlin::loaderState.sampleCount, 1000u);
  EXPECT_EQ(s.record.rightOffset, 0);
  EXPECT_EQ(s.record.frameCount, 1000);
  for (int k = 0; k < 1000; ++k) {
    // The two samples are added as int, so a pair such as 30000 and 30000 gives 60000 without
    // wrapping at 16 bits.
    const double sum = samples[static_cast<size_t>(2 * k)] + samples[static_cast<size_t>(2 * k + 1)];
    // The comparison is exact: the halving is part of the scale factor and the product is rounded
    // to float once, at the end. Halving the sum as an integer first, or rounding each channel to
    // float before adding, could change the last bit.
    ASSERT_EQ(s.floatCell(k), static_cast<float>(sum * (0.99998 / 32768.0 * 0.5))) << k;
  }
  EXPECT_EQ(s.floatCell(1000), s.floatCell(0));
}

// "Stereo Mode" matters only to two-channel files: a one-channel file gives
// the same cells and the same record under "Mono" and "Stereo".
TEST_F(ReaderTest, OneChannelFileIsTheSameUnderMonoAndStereo) {
  const WavFile file = readertest::mono16(1000);
  for (int32_t storage : {0, 1}) {
    SCOPED_TRACE(storage);
    Slot& mono = newSlot();
    Slot& stereo = newSlot();
    ASSERT_EQ(mono.load(file, {.storageMode = storage, .lofiFactor = 2, .stereoMode = 0}), 0);
    // Saved at once, because the second load overwrites the last allocation size.
    const size_t monoBytes = orlin::platform::lastHeapAllocationBytes();
    ASSERT_EQ(stereo.load(file, {.storageMode = storage, .lofiFactor = 2, .stereoMode = 1}), 0);
    EXPECT_EQ(orlin::platform::lastHeapAllocationBytes(), monoBytes);
    EXPECT_EQ(mono.record.rightOffset, 0);
    EXPECT_EQ(stereo.record.rightOffset, 0);
    ASSERT_EQ(mono.record.frameCount, stereo.record.frameCount);
    const size_t cellBytes = storage == 1 ? 2 : 4;
    // One cell more than the frame count, so the guard cell is compared as well.
    EXPECT_EQ(std::memcmp(mono.record.samplePtr, stereo.record.samplePtr,
                          cellBytes * static_cast<size_t>(mono.record.frameCount + 1)),
              0);
  }
}

// Cells are data bytes divided by bytes per sample, then by the LoFi factor, truncating both
// times: 3001 bytes of 24-bit data give 1000 samples and 250 cells. The count covers both
// channels, so 4000 bytes of 16-bit stereo at LoFi 2 are 1000 cells but 500 frames.
TEST_F(ReaderTest, CellCountDividesBySampleSizeThenLofi) {
  struct Case {
    uint16_t bits;
    uint16_t channels;
    int32_t stereo;
    uint32_t dataBytes;
    int32_t lofi;
    int32_t frames;
    // For two separate channels this is half the cell count, truncated, plus 1 for the left guard:
    // 1000 cells give 501, 6 give 4 and 5 give 3. It is 0 when the result has one channel.
    int32_t rightOffset;
  };
  const Case cases[] = {
      {24, 1, 1, 3000, 4, 250, 0},   // 1000 samples / 4
      {24, 1, 1, 3001, 4, 250, 0},   // a partial sample does not count
      {16, 1, 1, 2000, 16, 62, 0},   // 1000 / 16, truncated
      {16, 2, 1, 4000, 2, 500, 501},  // 2000 / 2 = 1000 cells of both channels
      {16, 2, 0, 4000, 2, 500, 0},
      {32, 2, 1, 24, 1, 3, 4},        // 6 cells, rightOffset 4, count 7 after the guard
      {16, 2, 1, 10, 1, 3, 3},        // odd cell count 5: rightOffset 3, F = 6 >> 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << "-bit " << c.channels << "ch " << c.dataBytes << " bytes LoFi "
                                      << c.lofi);
    Slot& s = newSlot();
    // The filler value does not matter, as only counts and offsets are checked.
    const WavFile file =
        WavFile().fmt({.channels = c.channels, .bitsPerSample = c.bits}).data(Bytes(c.dataBytes, 0x11));
    ASSERT_EQ(s.load(file, {.lofiFactor = c.lofi, .stereoMode = c.stereo}), 0);
    EXPECT_EQ(s.record.frameCount, c.frames);
    EXPECT_EQ(s.record.rightOffset, c.rightOffset);
  }
}

// ---------------------------------------------------------------------------
// The chunk walks.

TEST_F(ReaderTest, OnlyTheFormTypeOfTheRiffHeaderIsChecked) {
  for (const char* tag : {"RIFF", "RIFX", "RF64", "\0\0\0\0"}) {
    Slot& s = newSlot();
    // The length is passed explicitly so that the tag of four zero bytes is not taken for an empty
    // string. The RIFF size of 7 is wrong for this file and must be ignored, since the walk goes
    // by the chunk sizes.
    WavFile file = readertest::mono16(20).riffTag(std::string(tag, 4)).riffSize(7);
    EXPECT_EQ(s.load(file), 0) << tag;
  }
}

TEST_F(ReaderTest, ChunksBeforeFmtAreWalkedAndLoopChunksParsed) {
  Slot& s = slot();
  const WavFile file = WavFile()
                           .chunk("JUNK", Bytes(92, 0))
                           .tqlp({.playStart = 10, .playEnd = 900, .loopStart = 100, .loopEnd = 200,
                                  .loopFraction = 5, .loopMode = 0x201})
                           .chunk("bext", Bytes(602, 'b'))
                           .fmt({})
                           .chunk("LIST", Bytes(90, 'l'))
                           .data(pcm16(readertest::pattern16(1000, 1)));
  // The chunks in this file have even sizes, so no pad byte question arises. The loop chunk comes
  // before fmt, when the cell size and frame count are not yet known, so its positions can only
  // become cell pointers later in the load.
  ASSERT_EQ(s.load(file), 0);
  EXPECT_EQ(s.cellIndex(s.record.playStartPtr, 4), 10);
  EXPECT_EQ(s.cellIndex(s.record.playEndPtr, 4), 900);
  EXPECT_EQ(s.cellIndex(s.record.loopStartPtr, 4), 100);
  EXPECT_EQ(s.cellIndex(s.record.loopEndPtr, 4), 200);
  EXPECT_EQ(s.record.loopFraction, 5);
  EXPECT_EQ(s.record.loopMode, 0x201u);
}

// The walk goes on exactly size bytes after an odd chunk's header and does not round up, so a file
// written without the pad byte loads. It is still reported, because the same chunk with a pad byte
// would be misread.
TEST_F(ReaderTest, OddChunkWithoutPadByteIsWalkedPastAndReported) {
  for (const char* id : {"JUNK", "fmt "}) {
    SCOPED_TRACE(id);
    Slot& s = newSlot();
    WavFile file;
    if (std::string(id) == "fmt ") {
      // One extra byte makes the fmt body 17 bytes long, so the fmt chunk itself is the odd one.
      file.fmt({.extra = {0}}, {.pad = false});
    } else {
      file.fmt({}).chunk("JUNK", Bytes(9, 'j'), {.pad = false});
    }
    file.data(pcm16(readertest::pattern16(100, 1)));
    ASSERT_EQ(s.load(file), 0);
    EXPECT_EQ(s.record.frameCount, 100);
    EXPECT_TRUE(orlin::loadDiagnostics.oddChunkBeforeData);
    // Compared as four bytes, which also covers the trailing space of "fmt ".
    EXPECT_EQ(std::memcmp(orlin::loadDiagnostics.oddChunkId, id, 4), 0);
  }
}

TEST_F(ReaderTest, OddChunkWithPadByteBeforeDataIsReportedWithTheRefusal) {
  Slot& s = slot();
  const WavFile file =
      WavFile().fmt({}).chunk("JUNK", Bytes(9, 'j'), {.pad = true}).data(pcm16(std::vector<int16_t>(100)));
  EXPECT_EQ(s.load(file), -1);
  EXPECT_EQ(orlin::loadDiagnostics.refusal, Refusal::shortBody);
  EXPECT_TRUE(orlin::loadDiagnostics.oddChunkBeforeData);
  // The pad byte is taken as the first byte of the next header, so the id reads as a zero and
  // "dat". The size is then built from 'a' (0x61) and the low bytes of 200 (0xC8, 0, 0), which
  // makes 0xC861 = 51297 with only 201 bytes left, hence the short body. memcmp is needed because
  // the id starts with a zero byte.
  EXPECT_EQ(std::memcmp(orlin::loadDiagnostics.chunkId, "\0dat", 4), 0);
}

TEST_F(ReaderTest, FileEndingRightAfterDataLoads) {
  Slot& s = slot();
  ASSERT_EQ(s.load(readertest::mono16(1000)), 0);
  EXPECT_EQ(s.record.frameCount, 1000);
  EXPECT_EQ(s.record.loopMode, kEmptyCellMode);
  // Reaching the end of the file exactly at a chunk boundary is a normal end of the walk, not a
  // short one.
  EXPECT_FALSE(orlin::loadDiagnostics.walkEndedShort);
}

// The walk after "data" ends at a chunk that is cut short (here: misread after
// a pad byte); what came before it still counts, the load succeeds.
TEST_F(ReaderTest, WalkAfterDataEndsAtAChunkCutShort) {
  struct Case {
    const char* what;
    bool pad;
    bool loopSeen;
  };
  for (const Case& c : {Case{"odd chunk, pad byte", true, false}, Case{"odd chunk, no pad byte", false, true}}) {
    SCOPED_TRACE(c.what);
    Slot& s = newSlot();
    const WavFile file = readertest::mono16(1000)
                             .chunk("ResU", Bytes(365, 'r'), {.pad = c.pad})
                             .tqlp({.loopStart = 10, .loopEnd = 20, .loopMode = 4});
    ASSERT_EQ(s.load(file), 0);
    EXPECT_EQ(s.record.loopMode, c.loopSeen ? 4u : 3u);
    EXPECT_EQ(orlin::loadDiagnostics.walkEndedShort, !c.loopSeen);
  }
}

// ---------------------------------------------------------------------------
// The "TQch" header chunk.

Bytes headerPattern(uint8_t seed, size_t size = kTqchBytes) {
  Bytes out(size);
  // A byte depends only on the seed and its index, so a longer pattern starts with the shorter one
  // of the same seed. The 2000-byte case relies on this when it expects headerPattern(4).
  // Neighbouring bytes differ, so a shifted copy would be noticed.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 13);
  return out;
}

Bytes defaultHeader() {
  Bytes out(kTqchBytes);
  // Taken from the loader's own function, so the expectation follows if the defaults change.
  orlin::writeHeaderDefaults(reinterpret_cast<orlin::SampleHeader*>(out.data()));
  return out;
}

Bytes headerOf(const Slot& s) {
  // samplePtr points at the first cell, and the header lies directly in front of it in the same
  // block. The slot must therefore hold a loaded sample when this is called.
  const auto* h = static_cast<const uint8_t*>(s.record.samplePtr) - orlin::kHeaderBytes;
  return Bytes(h, h + orlin::kHeaderBytes);
}

TEST_F(ReaderTest, HeaderChunkReplacesTheHeaderOnlyAfterData) {
  struct Case {
    const char* what;
    WavFile file;
    Bytes header;
  };
  Bytes shortHeader = defaultHeader();
  const Bytes hundred = headerPattern(9, 100);
  // The expected result of a 100-byte TQch: its bytes at the front, the defaults from byte 100 on.
  std::copy(hundred.begin(), hundred.end(), shortHeader.begin());
  Bytes bigChunk = headerPattern(77, 40000);
  // A TQch before data has no effect, whether it stands before or after fmt. After data each one
  // overwrites the header in turn, so the last one stays.
  const Case cases[] = {
      {"no TQch", readertest::mono16(10), defaultHeader()},
      {"TQch before data", WavFile().fmt({}).tqch(headerPattern(1)).data(pcm16({1, 2, 3})), defaultHeader()},
      {"TQch before fmt", WavFile().tqch(headerPattern(1)).fmt({}).data(pcm16({1, 2, 3})), defaultHeader()},
      {"TQch after data", readertest::mono16(10).tqch(headerPattern(2)), headerPattern(2)},
      {"last TQch wins", readertest::mono16(10).tqch(headerPattern(2)).chunk("LIST", Bytes(4, 0)).tqch(headerPattern(3)),
       headerPattern(3)},
      {"longer TQch: its first 1416 bytes", readertest::mono16(10).tqch(headerPattern(4, 2000)), headerPattern(4)},
      // A short body replaces only its own bytes, even when the chunk buffer
      // still holds a longer earlier chunk.
      {"100-byte TQch", readertest::mono16(10).chunk("JUNK", Bytes(3000, 0xEE)).tqch(hundred), shortHeader},
      {"TQch larger than the chunk buffer", readertest::mono16(10).tqch(bigChunk), Bytes(bigChunk.begin(), bigChunk.begin() + 1416)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Slot& s = newSlot();
    ASSERT_EQ(s.load(c.file), 0);
    EXPECT_EQ(headerOf(s), c.header);
  }
}

// ---------------------------------------------------------------------------
// Chunks larger than the chunk buffer: the parsers see the first 32,768
// bytes, the rest is passed over; a remainder cut short is a short body.

TEST_F(ReaderTest, ChunkLargerThanTheChunkBufferIsPassedOver) {
  Bytes bigLoop = tqlpBody({.loopStart = 100, .loopEnd = 200, .loopMode = 0x4});
  // A valid loop body followed by filler. Of its 40000 bytes 32768 fit the chunk buffer and 7232
  // are passed over, so the loop fields at the front are still parsed.
  bigLoop.resize(40000, 0x55);
  struct Case {
    const char* what;
    Bytes file;
    int32_t result;
    uint32_t loopMode;
  };
  const WavFile before = WavFile().chunk("TQlp", bigLoop).fmt({}).data(pcm16(readertest::pattern16(1000, 1)));
  const WavFile after = readertest::mono16(1000).chunk("TQlp", bigLoop).tqch(headerPattern(5));
  // 35000 of 40000 bytes ends the file beyond the 32768 kept, 30000 ends it within them, and both
  // count as a short body. In the last row the kept part is complete and holds a valid loop, yet
  // loopMode stays 3: a chunk is parsed only once its whole body has been passed. As it comes
  // after data, the load still succeeds.
  const Case cases[] = {
      {"before fmt", before.bytes(), 0, 4},
      {"after data", after.bytes(), 0, 4},
      {"before fmt, cut in the part passed over",
       WavFile().chunk("JUNK", Bytes(35000, 0), {.declaredSize = 40000}).bytes(), -1, 0},
      {"before fmt, cut in the part kept",
       WavFile().chunk("JUNK", Bytes(30000, 0), {.declaredSize = 40000}).bytes(), -1, 0},
      {"after data, cut in the part passed over",
       readertest::mono16(1000).chunk("TQlp", Bytes(bigLoop.begin(), bigLoop.begin() + 35000), {.declaredSize = 40000}).bytes(),
       0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Slot& s = newSlot();
    ASSERT_EQ(s.loadBytes(c.file), c.result);
    if (c.result == 0) {
      EXPECT_EQ(s.record.loopMode, c.loopMode);
    } else {
      EXPECT_EQ(orlin::loadDiagnostics.refusal, Refusal::shortBody);
    }
  }
  Slot& s = newSlot();
  // Only finding the TQch behind the large chunk shows that the walk moved on by the full 40000
  // bytes and not by the part it kept.
  ASSERT_EQ(s.load(after), 0);
  EXPECT_EQ(headerOf(s), headerPattern(5)) << "the walk went on after the large chunk";

  // Between "fmt " and "data": a write past the chunk buffer would land on
  // the reader's other fields (file handle, sample rate, sizes).
  Slot& between = newSlot();
  const WavFile file = WavFile()
                           .fmt({.sampleRate = 22050})
                           .chunk("JUNK", Bytes(70000, 0x55))
                           .data(pcm16(readertest::pattern16(1000, 1)));
  ASSERT_EQ(between.load(file), 0);
  // 22050 from the file against a host rate of 44100 gives 0.5. The rate was read before the large
  // chunk, so filler written over it would show here.
  EXPECT_EQ(between.record.rateRatio, 0.5f);
  EXPECT_EQ(between.record.frameCount, 1000);
  // The last frame is right only if data was found at the correct offset after the 70000 bytes.
  EXPECT_EQ(between.floatCell(999), readertest::floatCellOf16(readertest::pattern16(1000, 1)[999]));
}

// ---------------------------------------------------------------------------
// "data" sizes that lie: reduced to the bytes present, never under-allocated.

TEST_F(ReaderTest, DataSizeBeyondTheFileIsReducedToTheBytesPresent) {
  struct Case {
    const char* what;
    uint16_t bits;
    uint16_t channels;
    uint32_t declared;
    uint32_t present;
    int32_t storage;
    int32_t frames;
  };
  // In the third row 0x800000C8 bytes are 0x40000064 samples, and at 4 bytes a cell that is
  // 0x100000190, which in 32 bits wraps to just 400 bytes. The 24-bit stereo row has 3904 / 3 =
  // 1301 whole samples, an odd count, so the frames round up to 651. In the last row only the flag
  // shows the reduction, since 2001 bytes hold no more whole samples than 2000.
  const Case cases[] = {
      {"0xFFFFFFFF, float cells", 16, 1, 0xFFFFFFFFu, 2000, 0, 1000},
      {"0xFFFFFFFF, 16-bit cells", 16, 1, 0xFFFFFFFFu, 2000, 1, 1000},
      {"0x800000C8 (wraps a 32-bit float-cell size)", 16, 1, 0x800000C8u, 16, 0, 8},
      {"3338666184 with 16 bytes", 16, 1, 3338666184u, 16, 0, 8},
      {"24-bit stereo 157440 with 3904", 24, 2, 157440, 3904, 0, 651},
      {"one byte short", 16, 1, 2001, 2000, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Slot& s = newSlot();
    const WavFile file = WavFile()
                             .fmt({.channels = c.channels, .bitsPerSample = c.bits})
                             .data(Bytes(c.present, 0x21), {.declaredSize = c.declared});
    ASSERT_EQ(s.load(file, {.storageMode = c.storage}), 0);
    EXPECT_EQ(s.record.frameCount, c.frames);
    EXPECT_TRUE(orlin::loadDiagnostics.dataSizeReduced);
    EXPECT_EQ(orlin::loadDiagnostics.declaredDataBytes, c.declared);
    EXPECT_EQ(orlin::loadDiagnostics.dataBytes, c.present);
    const size_t cellBytes = c.storage == 1 ? 2 : 4;
    // A loose upper limit, not the exact size: what matters is that the allocation grows with the
    // bytes present and not with the declared size.
    EXPECT_LE(orlin::platform::lastHeapAllocationBytes(), 1416 + cellBytes * (2 * c.present + 5));
    // Every stored cell came from the bytes present.
    const float expected = readertest::floatCellOf16(0x2121);
    if (c.bits == 16) {
      for (int32_t k = 0; k < c.frames; ++k) {
        if (c.storage == 1) {
          ASSERT_EQ(s.intCell(k), 0x2121) << k;
        } else {
          ASSERT_EQ(s.floatCell(k), expected) << k;
        }
      }
    }
  }
}

TEST_F(ReaderTest, DataSizeWithinTheFileIsNotReduced) {
  Slot& s = slot();
  // The 400-byte chunk gives the file plenty of bytes beyond the data, so dataBytes must come from
  // the declared size of 200 and not from what is left in the file.
  ASSERT_EQ(s.load(readertest::mono16(100).chunk("LIST", Bytes(400, 0))), 0);
  EXPECT_FALSE(orlin::loadDiagnostics.dataSizeReduced);
  EXPECT_EQ(orlin::loadDiagnostics.dataBytes, 200u);
  EXPECT_EQ(s.record.frameCount, 100);
}

#if UINTPTR_MAX == 0xFFFFFFFFu
// Makes the file `size` bytes long without writing the new bytes (a sparse
// file where the file system has them). *extended is false when the file
// system cannot; a file that cannot be opened fails the test.
void extendFile(const std::string& path, int64_t size, bool* extended) {
  *extended = false;
#if defined(_WIN32)
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A fatal assertion returns from the function it stands in, so this helper has to return void
  // and hands its result back through the pointer. The caller wraps it in ASSERT_NO_FATAL_FAILURE
  // to stop as well.
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  // The result is not checked, as the mark only spares disk space. Whether the file reached its
  // size is decided by the two calls below.
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end{};
  end.QuadPart = size;
  *extended = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
#else
  // This code is built for 32-bit targets, where off_t may be 32 bits wide. The large-file flag
  // and ftruncate64 are needed to reach a size near 4 GiB.
  const int fd = ::open(path.c_str(), O_WRONLY | O_LARGEFILE);
  ASSERT_GE(fd, 0);
  *extended = ::ftruncate64(fd, static_cast<off64_t>(size)) == 0;
  ::close(fd);
#endif
}

// A real "data" body whose buffer does not fit a 32-bit address space: the
// size is computed in 64 bits and refused, never wrapped. Needs a sparse file
// of 4 GiB.
TEST_F(ReaderTest, BufferSizeBeyondTheAddressSpaceIsRefused) {
  // Only the headers are written. Extending the file by the declared number of bytes then makes
  // the data size true, so the load is not refused or reduced for missing data.
  const Bytes head = WavFile().fmt({}).data({}, {.declaredSize = 0xFFFFFFF0u}).bytes();
  const TempFile temp(head);
  bool sparse = false;
  ASSERT_NO_FATAL_FAILURE(extendFile(temp.path(), static_cast<int64_t>(head.size()) + 0xFFFFFFF0ll, &sparse));
  if (!sparse) GTEST_SKIP() << "no sparse 4 GiB file here";
  // 0xFFFFFFF0 bytes are 2147483640 samples. Even with 2-byte cells the block would need 1416 + 2
  // * 2147483645 = 4294968706 bytes, which wraps to 1410 in 32 bits. Float cells need about twice
  // as much and would wrap to 1404. Either wrapped size could be allocated, so both storage modes
  // are tried.
  for (int32_t storage : {0, 1}) {
    SCOPED_TRACE(storage);
    Slot& s = newSlot();
    ASSERT_EQ(s.load(readertest::mono16(10)), 0);
    EXPECT_EQ(s.load(temp.path(), {.storageMode = storage}), -1);
    EXPECT_EQ(orlin::loadDiagnostics.refusal, Refusal::outOfMemory);
    EXPECT_FALSE(orlin::loadDiagnostics.dataSizeReduced);
    EXPECT_TRUE(s.isEmpty());
  }
}
#endif

// ---------------------------------------------------------------------------
// Reloads and allocation failures: the slot never holds two buffers, and a
// buffer is freed exactly once (the fixture counts the heap blocks).

TEST_F(ReaderTest, ReloadReplacesTheBuffer) {
  Slot& s = slot();
  ASSERT_EQ(s.load(readertest::mono16(100)), 0);
  const int32_t live = orlin::platform::liveHeapBlocks();
  ASSERT_EQ(s.load(readertest::mono16(300)), 0);
  // An unchanged count means the old block was freed for the new one, and that the read buffer did
  // not stay behind.
  EXPECT_EQ(orlin::platform::liveHeapBlocks(), live);
  EXPECT_EQ(s.record.frameCount, 300);
  // The slot's entry is the address of the first cell, behind the header, and not the start of the
  // heap block.
  EXPECT_EQ(s.buffer, s.record.samplePtr);
}

TEST_F(ReaderTest, ReloadFromAMissingFileEmptiesTheSlot) {
  Slot& s = slot();
  ASSERT_EQ(s.load(readertest::mono16(100)), 0);
  const int32_t live = orlin::platform::liveHeapBlocks();
  EXPECT_EQ(s.load("/nonexistent/file.wav"), -1);
  // The old buffer goes even though the new file could not be opened: a failed reload does not
  // fall back to the previous sample.
  EXPECT_EQ(orlin::platform::liveHeapBlocks(), live - 1);
  EXPECT_TRUE(s.isEmpty());
  EXPECT_EQ(orlin::loadLock.load(), 0);
}

TEST_F(ReaderTest, SampleBufferAllocationFailureNullsTheEntryOnce) {
  Slot& s = slot();
  ASSERT_EQ(s.load(readertest::mono16(100)), 0);
  const int32_t live = orlin::platform::liveHeapBlocks();
  // Counted from here, the first allocation is the read buffer and the second the sample buffer.
  // The hook is not reset afterwards, so the last load of this test also relies on later
  // allocations succeeding.
  orlin::platform::failHeapAllocation(2);
  EXPECT_EQ(s.load(readertest::mono16(100)), -1);
  EXPECT_EQ(orlin::platform::liveHeapBlocks(), live - 1) << "old buffer freed once, read buffer freed";
  EXPECT_TRUE(s.isEmpty());
  // The slot loads again afterwards.
  EXPECT_EQ(s.load(readertest::mono16(100)), 0);
}

}  // namespace

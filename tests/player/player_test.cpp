// The reference player on records the reader filled: what it reads of sound
// loads, and that each kind of lie a record can tell is reported, precisely,
// without the checked read leaving the block.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hostsim/player.h"
#include "platform/platform.h"
#include "store/sample_buffer.h"
#include "tests/wav/reader_harness.h"
#include "wav/play_region.h"

namespace {

using hostsim::player::Checks;
using hostsim::player::Fault;
using hostsim::player::Options;
using hostsim::player::SlotRead;
using readertest::Settings;
using readertest::Slot;
using namespace wavtest;

// Reader loads with heap tracking on, so that the heap checks know the blocks.
class PlayerTest : public readertest::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    ASSERT_TRUE(orlin::platform::setHeapTracking(true)) << "a heap block is live before the test";
    badFreesAtStart_ = orlin::platform::heapCounts().badFrees;
  }
  void TearDown() override {
    ReaderTest::TearDown();
    EXPECT_EQ(orlin::platform::heapCounts().badFrees, badFreesAtStart_);
    orlin::platform::setHeapTracking(false);
  }

  SlotRead read(const Slot& s, Checks checks = Checks::heap, bool keepCells = false) {
    return hostsim::player::readRecord(s.record, s.buffer, Options{.checks = checks, .keepCells = keepCells});
  }

 private:
  uint64_t badFreesAtStart_ = 0;
};

std::set<Fault> faultsOf(const SlotRead& r) {
  std::set<Fault> faults;
  for (const auto& v : r.violations) faults.insert(v.fault);
  return faults;
}

std::string describe(const SlotRead& r) {
  std::string out;
  for (const auto& v : r.violations) out += v.text() + "\n";
  return out;
}

WavFile stereo16(int32_t frames) {
  return WavFile().fmt({.channels = 2}).data(pcm16(readertest::pattern16(frames, 2)));
}

// Loads that the reader fills truthfully read clean under both check modes,
// and the player reads what it should: the play range through the guard and
// the loop, in each channel, with the cells of the type bit 16 names.
TEST_F(PlayerTest, SoundLoadsReadClean) {
  struct Case {
    const char* what;
    WavFile file;
    Settings settings;
    uint64_t cellsRead;  // play range (start .. F) and loop range (start .. end), per channel
  };
  const Case cases[] = {
      {"mono float, no loop chunk", readertest::mono16(1000), {}, 1001 + 1001},
      {"mono 16-bit, region and loop", readertest::mono16(1000).tqlp({.playStart = 100, .playEnd = 900,
                                                                      .loopStart = 200, .loopEnd = 300}),
       {.storageMode = 1}, 901 + 101},
      {"stereo float, LoFi 2", stereo16(1000).smpl({{.start = 10, .end = 109}}), {.lofiFactor = 2}, 2 * (501 + 51)},
      {"stereo 16-bit, odd cell count (LoFi 16)", stereo16(1000), {.storageMode = 1, .lofiFactor = 16},
       2 * (64 + 64)},
      {"stereo mixed to mono", stereo16(1000), {.storageMode = 2, .stereoMode = 0}, 1001 + 1001},
      {"no frames at all", WavFile().fmt({}).data(Bytes{0x10}), {}, 1 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Slot& s = newSlot();
    ASSERT_EQ(s.load(c.file, c.settings), 0);
    for (Checks checks : {Checks::heap, Checks::record, Checks::none}) {
      const SlotRead r = read(s, checks);
      EXPECT_TRUE(r.clean()) << describe(r);
      EXPECT_EQ(r.cellsRead, c.cellsRead);
      EXPECT_EQ(r.int16Cells, c.settings.storageMode != 0);
      EXPECT_NE(r.headerHash, 0u);
    }
    EXPECT_EQ(read(s, Checks::heap).cellHash, read(s, Checks::none).cellHash);
  }
}

// keepCells copies the header and the data area; cell() decodes them as a
// player plays them.
TEST_F(PlayerTest, KeptCellsAreTheStoredOnes) {
  Slot& f = newSlot();
  ASSERT_EQ(f.load(stereo16(100).smpl({{.start = 20, .end = 59}})), 0);
  const SlotRead r = read(f, Checks::heap, true);
  ASSERT_TRUE(r.clean()) << describe(r);
  ASSERT_EQ(r.data.size(), (101u + 100u + 1u) * 4u);  // rightOffset 101, F 100, the end guard
  ASSERT_EQ(r.header.size(), orlin::kHeaderBytes);
  EXPECT_EQ(std::memcmp(r.header.data(), orlin::headerOf(f.buffer), orlin::kHeaderBytes), 0);
  for (int64_t k : {0, 37, 99}) {
    EXPECT_EQ(r.cell(0, k), static_cast<double>(f.floatCell(k)));
    EXPECT_EQ(r.cell(1, k), static_cast<double>(f.floatCell(101 + k)));
  }
  EXPECT_EQ(r.cell(1, 100), r.cell(1, 20));  // the end guard repeats the loop start

  Slot& i = newSlot();
  ASSERT_EQ(i.load(readertest::mono16(10), {.storageMode = 1}), 0);
  const SlotRead ri = read(i, Checks::heap, true);
  EXPECT_EQ(ri.cell(0, 3), static_cast<double>(readertest::pattern16(10, 1)[3]));
  EXPECT_EQ(ri.data.size(), 11u * 2u);

  // Without the hash the same cells are read and kept.
  const SlotRead unhashed =
      hostsim::player::readRecord(f.record, f.buffer, Options{.checks = Checks::heap, .keepCells = true, .hashCells = false});
  EXPECT_TRUE(unhashed.clean()) << describe(unhashed);
  EXPECT_EQ(unhashed.cellHash, 0u);
  EXPECT_NE(r.cellHash, 0u);
  EXPECT_EQ(unhashed.cellsRead, r.cellsRead);
  EXPECT_EQ(unhashed.data, r.data);
}

// framesToKeep keeps the cells of the spans it gives for the record read,
// each held to the channel's frames and guard, and no copy of the rest;
// cell() reads them as from the whole copy, and 0 outside them. A record
// whose channel ranges fail the checks gets none kept.
TEST_F(PlayerTest, FramesKeptAreThoseAskedForOnly) {
  Slot& f = newSlot();
  ASSERT_EQ(f.load(stereo16(100).smpl({{.start = 20, .end = 59}})), 0);
  const SlotRead whole = read(f, Checks::heap, true);
  int64_t loopEndSeen = -1;
  const auto around = [&](const SlotRead& r) {
    loopEndSeen = r.loopEnd;
    return std::vector<hostsim::player::FrameSpan>{{r.loopEnd - 3, 3}, {r.loopStart, 2}, {-5, 7}, {98, 50}};
  };
  Options options{.checks = Checks::heap, .hashCells = false};
  options.framesToKeep = around;
  const SlotRead r = hostsim::player::readRecord(f.record, f.buffer, options);
  ASSERT_TRUE(r.clean()) << describe(r);
  EXPECT_EQ(loopEndSeen, 60);
  EXPECT_TRUE(r.data.empty());
  ASSERT_EQ(r.keptFrames.size(), 4u);
  EXPECT_EQ(r.keptFrames[2].first, 0);  // held to frame 0
  EXPECT_EQ(r.keptFrames[2].count, 2);
  EXPECT_EQ(r.keptFrames[3].count, 3);  // frames 98, 99 and the guard
  for (int32_t c = 0; c < 2; ++c) {
    for (int64_t k : {57, 58, 59, 20, 21, 0, 1, 98, 99, 100}) EXPECT_EQ(r.cell(c, k), whole.cell(c, k)) << c << " " << k;
    for (int64_t k : {56, 22, 2, 60}) EXPECT_EQ(r.cell(c, k), 0.0) << c << " " << k;
  }

  orlin::SampleInfo lying = f.record;
  lying.frameCount = 100000;  // channel ranges far outside the block
  lying.rightOffset = 100001;
  const SlotRead none = hostsim::player::readRecord(lying, f.buffer, options);
  EXPECT_FALSE(none.clean());
  EXPECT_TRUE(none.keptFrames.empty());
}

// Cell n of a record's data area (16-bit cells).
void* cellAt(const orlin::SampleInfo& r, int64_t n) { return static_cast<uint8_t*>(r.samplePtr) + n * 2; }
void* shifted(void* p, int64_t bytes) { return static_cast<uint8_t*>(p) + bytes; }
void* otherBlock = nullptr;  // another live block, for a wrong entry

// Each lie a record can tell, made by changing words of a truthful record of
// a mono 16-bit load of 1000 frames (block: 1416 + 2 * 1005 bytes; loop
// 100..200), and the faults the heap check reports for it. None of them makes
// the checked read leave the block (AddressSanitizer would stop the test).
TEST_F(PlayerTest, EachLieIsReported) {
  struct Case {
    const char* what;
    void (*lie)(orlin::SampleInfo& r, void*& entry);
    std::set<Fault> expected;
  };
  const Case cases[] = {
      {"bit 16 cleared: 16-bit cells read as float, twice the bytes",
       [](orlin::SampleInfo& r, void*&) { r.loopMode &= ~orlin::kLoopModeInt16Cells; },
       {Fault::blockSize, Fault::outsideBlock}},
      {"play end past the slack", [](orlin::SampleInfo& r, void*&) { r.playEndPtr = cellAt(r, 1005); },
       {Fault::outsideBlock, Fault::outsideChannel}},
      {"play end in the slack: inside the block, outside the channel",
       [](orlin::SampleInfo& r, void*&) { r.playEndPtr = cellAt(r, 1002); }, {Fault::outsideChannel}},
      {"play start in the header", [](orlin::SampleInfo& r, void*&) { r.playStartPtr = cellAt(r, -4); },
       {Fault::outsideChannel}},
      {"loop start far before the block", [](orlin::SampleInfo& r, void*&) { r.loopStartPtr = cellAt(r, -100000); },
       {Fault::outsideBlock, Fault::outsideChannel}},
      {"frame count too large", [](orlin::SampleInfo& r, void*&) { r.frameCount = 2000; },
       {Fault::blockSize, Fault::outsideBlock}},
      {"negative frame count", [](orlin::SampleInfo& r, void*&) { r.frameCount = -1; }, {Fault::badLayout}},
      {"a right channel the block does not hold", [](orlin::SampleInfo& r, void*&) { r.rightOffset = 1001; },
       {Fault::blockSize, Fault::outsideBlock}},
      {"a right offset no layout gives", [](orlin::SampleInfo& r, void*&) { r.rightOffset = 7; },
       {Fault::badLayout, Fault::outsideBlock, Fault::guardValue}},
      {"loop start not on a cell boundary",
       [](orlin::SampleInfo& r, void*&) { r.loopStartPtr = shifted(r.loopStartPtr, 1); }, {Fault::badLayout}},
      {"samplePtr is not the entry", [](orlin::SampleInfo&, void*& entry) { entry = otherBlock; },
       {Fault::entryMismatch, Fault::blockSize, Fault::outsideBlock}},
      {"no entry", [](orlin::SampleInfo&, void*& entry) { entry = nullptr; }, {Fault::noEntry}},
      {"no live block behind the entry: every address 8 bytes on",
       [](orlin::SampleInfo& r, void*& entry) {
         for (void** p : {&r.samplePtr, &r.playStartPtr, &r.playEndPtr, &r.loopStartPtr, &r.loopEndPtr})
           *p = shifted(*p, 8);
         entry = r.samplePtr;
       },
       {Fault::noBlock}},
  };
  Slot& other = newSlot();
  ASSERT_EQ(other.load(readertest::mono16(10)), 0);
  otherBlock = other.buffer;
  Slot& s = newSlot();
  ASSERT_EQ(s.load(readertest::mono16(1000).tqlp({.loopStart = 100, .loopEnd = 200}), {.storageMode = 1}), 0);
  ASSERT_TRUE(read(s).clean());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    orlin::SampleInfo record = s.record;
    void* entry = s.buffer;
    c.lie(record, entry);
    const SlotRead r = hostsim::player::readRecord(record, entry, Options{.checks = Checks::heap, .keepCells = true});
    EXPECT_EQ(faultsOf(r), c.expected) << describe(r);
  }
}

// Two loads of one file under one setting read alike; another setting or a
// changed cell shows, by name.
TEST_F(PlayerTest, ContentDifferenceNamesWhatAPlayerWouldHear) {
  const WavFile file = stereo16(300).smpl({{.start = 10, .end = 99}});
  Slot& a = newSlot();
  Slot& b = newSlot();
  Slot& lofi = newSlot();
  ASSERT_EQ(a.load(file), 0);
  ASSERT_EQ(b.load(file), 0);
  ASSERT_EQ(lofi.load(file, {.lofiFactor = 2}), 0);
  EXPECT_EQ(hostsim::player::contentDifference(read(a), read(b)), "");
  EXPECT_EQ(hostsim::player::contentDifference(read(a), read(lofi)).rfind("rightOffset 301 vs 151", 0), 0u);
  static_cast<float*>(b.buffer)[42] = 0.5f;  // a cell in the play range
  EXPECT_EQ(hostsim::player::contentDifference(read(a), read(b)).rfind("cellHash ", 0), 0u);
}

// A guard cell that does not repeat its loop-start cell (a torn or stale
// buffer) is reported by both check modes.
TEST_F(PlayerTest, AGuardCellThatLiesIsReported) {
  Slot& s = newSlot();
  ASSERT_EQ(s.load(stereo16(100).smpl({{.start = 20, .end = 59}})), 0);
  static_cast<float*>(s.buffer)[101 + 100] += 1.0f;  // the end guard
  for (Checks checks : {Checks::heap, Checks::record}) {
    const SlotRead r = read(s, checks);
    ASSERT_EQ(r.violations.size(), 1u) << describe(r);
    EXPECT_EQ(r.violations[0].fault, Fault::guardValue);
    EXPECT_NE(r.violations[0].what.find("end guard (cell 201)"), std::string::npos) << r.violations[0].what;
  }
}

// A violation names the address, its length and the block, and how far out
// it lies; the read skips what lies outside.
TEST_F(PlayerTest, AViolationSaysWhereAndHowFar) {
  Slot& s = newSlot();
  ASSERT_EQ(s.load(readertest::mono16(1000)), 0);  // float cells: block 1416 + 4 * 1005
  orlin::SampleInfo record = s.record;
  record.playEndPtr = static_cast<float*>(record.samplePtr) + 1010;
  const SlotRead r = hostsim::player::readRecord(record, s.buffer);
  std::vector<std::string> texts;
  for (const auto& v : r.violations) texts.push_back(v.text());
  ASSERT_FALSE(texts.empty());
  const auto mentions = [&](const std::string& words) {
    for (const std::string& t : texts)
      if (t.find(words) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(mentions("outside-block: playEndPtr at 0x")) << describe(r);
  EXPECT_TRUE(mentions("(4 bytes), block 0x")) << describe(r);
  EXPECT_TRUE(mentions("of 5436 bytes, 24 bytes past the block's end")) << describe(r);  // cell 1010 of 1005
  EXPECT_TRUE(mentions("outside-block: play range 0..1010")) << describe(r);
  EXPECT_TRUE(mentions("outside-channel: playEndPtr is cell 1010, outside the channel's cells 0..1000")) << describe(r);
  EXPECT_EQ(r.cellsRead, 1001u);  // the loop range only; the play range lies outside
}

// readSlot follows the stamp: -1 means nothing but the name is read.
TEST_F(PlayerTest, ReadSlotTrustsOnlyAValidStamp) {
  Slot& s = newSlot();
  ASSERT_EQ(s.load(readertest::mono16(50)), 0);
  std::vector<orlin::SampleInfo> info(orlin::kInfoRecordCount);
  std::memset(info.data(), 0xFF, info.size() * sizeof(orlin::SampleInfo));
  std::vector<void*> buffers(orlin::kSlotCount, nullptr);
  std::vector<char> files(static_cast<size_t>(orlin::kSlotCount) * orlin::kFileNameBytes, 0);
  std::strcpy(files.data() + 3 * orlin::kFileNameBytes, "three.wav");
  info[0].fileTableAddr = files.data();
  info[3] = s.record;
  info[3].fileTableAddr = reinterpret_cast<void*>(-1);
  buffers[3] = s.buffer;
  const hostsim::player::Store store{info.data(), buffers.data()};

  const SlotRead empty = hostsim::player::readSlot(store, 3);
  EXPECT_FALSE(empty.loaded());
  EXPECT_EQ(empty.cellsRead, 0u);
  EXPECT_EQ(empty.file, "");
  EXPECT_EQ(hostsim::player::readSlot(store, 3, Options{.namesOfEmptySlots = true}).file, "three.wav");

  orlin::publishStamp(info[3], 7);
  const SlotRead loaded = hostsim::player::readSlot(store, 3);
  EXPECT_TRUE(loaded.loaded());
  EXPECT_EQ(loaded.stamp, 7);
  EXPECT_EQ(loaded.stampAfter, 7);
  EXPECT_EQ(loaded.file, "three.wav");
  EXPECT_TRUE(loaded.clean()) << describe(loaded);
  EXPECT_EQ(loaded.cellsRead, 51u + 51u);
  EXPECT_FALSE(hostsim::player::readSlot(store, orlin::kSlotCount).loaded());
}

TEST(PlayerLink, TheLinkCellCarriesTheInfoTableWhereAddressesAre32Bits) {
  std::vector<orlin::SampleInfo> info(orlin::kInfoRecordCount);
  const auto bits = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.data()));
  float cell;
  std::memcpy(&cell, &bits, sizeof cell);
  const orlin::SampleInfo* found = hostsim::player::infoTableFromLink(&cell);
  if (sizeof(void*) == 4) {
    EXPECT_EQ(found, info.data());
  } else {
    EXPECT_EQ(found, nullptr);  // 32 bits cannot carry the address: storeOfInstance instead
  }
  EXPECT_EQ(hostsim::player::infoTableFromLink(nullptr), nullptr);
  const float zero = 0.0f;
  EXPECT_EQ(hostsim::player::infoTableFromLink(&zero), nullptr);
}

}  // namespace

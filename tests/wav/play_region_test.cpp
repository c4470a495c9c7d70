// Loop chunks, play region, loop mode, rate ratio, normalisation and guard
// cells, through whole loads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/wav/reader_harness.h"
#include "wav/play_region.h"

namespace {

using namespace wavtest;
using readertest::ReaderTest;
using readertest::Settings;
using readertest::Slot;

// A raw RIFF chunk to place in a test file: the id and the body bytes, without a size field of its
// own.
struct Extra {
  std::string id;
  Bytes body;
};
// One loop record after the 36-byte header makes a 60-byte body. The loop's end is the last frame
// played, so 100..199 in the file becomes the half-open region 100..200 in the record.
Extra smplChunk(SmplLoop loop) { return {"smpl", smplBody({loop})}; }
// The body is six 32-bit words, 24 bytes, which is why cuts to 20 and 23 bytes below count as too
// short.
Extra tqlpChunk(Tqlp t) { return {"TQlp", tqlpBody(t)}; }
// Shortens the body but leaves the fields in it as they were, so a cut "smpl" can still announce a
// loop whose bytes are gone. The chunk comes in by value, so the caller's copy stays whole.
Extra cut(Extra e, size_t bytes) {
  e.body.resize(bytes);
  return e;
}

// Positions are cell indices counted from samplePtr, after the LoFi division, and both ends are
// exclusive. A whole sample of 1000 frames is therefore 0..1000, and at LoFi 4 it is 0..250.
struct Expect {
  int64_t playStart, playEnd, loopStart, loopEnd;
  // Compared with the whole loopMode word. In the table 0x3 goes with no usable loop, 0x4 with a
  // plain loop and 0x5 with a "smpl" loop that meets the end rule. Bit 31 marks an alternating
  // loop and bit 16 marks 16-bit cells.
  uint32_t mode;
  int32_t fraction = 0;
};

struct LoopCase {
  const char* what;
  std::vector<Extra> beforeData;  // between "fmt " and "data"
  std::vector<Extra> afterData;
  Expect expect;
  int32_t lofi = 1;
  // Rows use 0 or 1 only. The test derives a 2-byte cell from mode 1 alone, so a row with mode 2,
  // which also gives 16-bit cells for this 16-bit file, would have its indices computed with the
  // wrong cell size.
  int32_t storage = 0;
  // Kept last with a default so that the many rows without a chunk ahead of "fmt " can leave it
  // out.
  std::vector<Extra> beforeFmt = {};  // before "fmt "
};

// Divides evenly by 4, so the LoFi 4 rows have F = 250 and no partial last group.
constexpr int32_t kFrames = 1000;  // every case: a 16-bit one-channel file of 1000 frames

// The end rule looks at file frames before the LoFi division. At LoFi 4 an end of 996 becomes 997,
// is near enough to 1000 and gives mode 0x5 with cell 997 / 4 = 249, while 992 becomes 993, stays
// at 0x4 and gives cell 248. For 0x7FFFFFFF the added one wraps to a negative end, so the loop
// counts as ending before its start. A loop that fails the range test gives the whole sample and
// mode 0x3.
const LoopCase kLoopCases[] = {
    {"no loop chunk", {}, {}, {0, 1000, 0, 1000, 0x3}},
    {"no loop chunk, 16-bit cells", {}, {}, {0, 1000, 0, 1000, 0x10003}, 1, 1},
    {"smpl forward 100..199", {smplChunk({.start = 100, .end = 199, .fraction = 77})}, {},
     {0, 1000, 100, 200, 0x4, 77}},
    {"smpl forward, 16-bit cells", {smplChunk({.start = 100, .end = 199})}, {}, {0, 1000, 100, 200, 0x10004}, 1, 1},
    {"smpl alternating", {smplChunk({.type = 1, .start = 100, .end = 199})}, {}, {0, 1000, 100, 200, 0x80000004}},
    {"smpl type 3 has bit 0", {smplChunk({.type = 3, .start = 100, .end = 199})}, {}, {0, 1000, 100, 200, 0x80000004}},
    {"smpl type 2 is forward", {smplChunk({.type = 2, .start = 100, .end = 199})}, {}, {0, 1000, 100, 200, 0x4}},
    {"smpl after data", {}, {smplChunk({.start = 100, .end = 199})}, {0, 1000, 100, 200, 0x4}},
    {"smpl before fmt", {}, {}, {0, 1000, 100, 200, 0x4, 77}, 1, 0,
     {smplChunk({.start = 100, .end = 199, .fraction = 77})}},
    {"smpl before fmt comes first in file order", {}, {smplChunk({.start = 300, .end = 399})},
     {0, 1000, 100, 200, 0x4}, 1, 0, {smplChunk({.start = 100, .end = 199})}},
    {"end rule: ends at 999", {smplChunk({.start = 100, .end = 999})}, {}, {0, 1000, 100, 1000, 0x5}},
    {"end rule: ends at 998", {smplChunk({.start = 100, .end = 998})}, {}, {0, 1000, 100, 999, 0x5}},
    {"end rule: 997 is not near the end", {smplChunk({.start = 100, .end = 997})}, {}, {0, 1000, 100, 998, 0x4}},
    {"end rule, alternating", {smplChunk({.type = 1, .start = 0, .end = 999})}, {}, {0, 1000, 0, 1000, 0x80000005}},
    {"end rule, 16-bit cells", {smplChunk({.start = 0, .end = 999})}, {}, {0, 1000, 0, 1000, 0x10005}, 1, 1},
    {"LoFi 4 divides the loop", {smplChunk({.start = 100, .end = 199})}, {}, {0, 250, 25, 50, 0x4}, 4},
    {"LoFi 4 end rule on file frames: 996", {smplChunk({.start = 100, .end = 996})}, {}, {0, 250, 25, 249, 0x5}, 4},
    {"LoFi 4 end rule on file frames: 992", {smplChunk({.start = 100, .end = 992})}, {}, {0, 250, 25, 248, 0x4}, 4},
    {"smpl end equals start", {smplChunk({.start = 100, .end = 100})}, {}, {0, 1000, 0, 1000, 0x3}},
    {"smpl end before start", {smplChunk({.start = 100, .end = 50})}, {}, {0, 1000, 0, 1000, 0x3}},
    {"smpl end 0x7FFFFFFF wraps and is ignored", {smplChunk({.start = 100, .end = 0x7FFFFFFF})}, {},
     {0, 1000, 0, 1000, 0x3}},
    {"smpl loop count 0", {{"smpl", smplBody({{.start = 100, .end = 199}}, 0)}}, {}, {0, 1000, 0, 1000, 0x3}},
    {"smpl past the sample falls back", {smplChunk({.start = 9999999, .end = 9999999 + 10})}, {},
     {0, 1000, 0, 1000, 0x3}},
    {"smpl negative start falls back", {smplChunk({.start = 0xFFFFFFF0u, .end = 100})}, {}, {0, 1000, 0, 1000, 0x3}},
    {"ignored smpl leaves room for a later one",
     {smplChunk({.start = 5, .end = 5})}, {smplChunk({.start = 100, .end = 199})}, {0, 1000, 100, 200, 0x4}},
    {"first smpl wins", {smplChunk({.start = 100, .end = 199})}, {smplChunk({.start = 300, .end = 399})},
     {0, 1000, 100, 200, 0x4}},
    {"only the first loop of a smpl chunk counts",
     {{"smpl", smplBody({{.start = 100, .end = 199}, {.type = 1, .start = 300, .end = 399}})}}, {},
     {0, 1000, 100, 200, 0x4}},
    {"TQlp without loop start, then smpl: play from TQlp, loop from smpl",
     {tqlpChunk({.playStart = 10, .playEnd = 900})}, {smplChunk({.start = 100, .end = 199})},
     {10, 900, 100, 200, 0x4}},
    {"ignored smpl drops a TQlp loop end too", {tqlpChunk({.loopEnd = 500})}, {smplChunk({.start = 100, .end = 100})},
     {0, 1000, 0, 1000, 0x4}},
    {"TQlp loop start 0 shuts out smpl", {tqlpChunk({.loopStart = 0, .loopEnd = 500})},
     {smplChunk({.start = 100, .end = 199})}, {0, 1000, 0, 500, 0x4}},
    {"later TQlp replaces smpl, no end rule", {smplChunk({.start = 100, .end = 999})},
     {tqlpChunk({.loopStart = 0, .loopEnd = 1000, .loopFraction = 9, .loopMode = 2})}, {0, 1000, 0, 1000, 0x2, 9}},
    {"later TQlp replaces an earlier TQlp", {tqlpChunk({.playStart = 1, .loopStart = 2, .loopEnd = 3, .loopMode = 7})},
     {tqlpChunk({.loopStart = 300, .loopEnd = 400, .loopMode = 6})}, {0, 1000, 300, 400, 0x6}},
    {"TQlp loop end beyond F: whole sample; play start kept, play end held to F",
     {tqlpChunk({.playStart = 10, .playEnd = 5000, .loopStart = 100, .loopEnd = 5000, .loopMode = 0x201})}, {},
     {10, 1000, 0, 1000, 0x3}},
    {"TQlp mode 0x200", {tqlpChunk({.loopStart = 100, .loopEnd = 200, .loopMode = 0x200})}, {},
     {0, 1000, 100, 200, 0x204}},
    {"TQlp mode 0x200, 16-bit cells", {tqlpChunk({.loopStart = 100, .loopEnd = 200, .loopMode = 0x200})}, {},
     {0, 1000, 100, 200, 0x10204}, 1, 1},
    {"TQlp mode bit 31", {tqlpChunk({.loopStart = 100, .loopEnd = 200, .loopMode = static_cast<int32_t>(0x80000000u)})},
     {}, {0, 1000, 100, 200, 0x80000004}},
    {"bit 16 from the file is cleared; 16-bit cells set it", {tqlpChunk({.loopStart = 1, .loopEnd = 2, .loopMode = 0x10000})},
     {}, {0, 1000, 1, 2, 0x10004}, 1, 1},
    {"high bits kept, bit 16 set by 16-bit cells only",
     {tqlpChunk({.loopStart = 1, .loopEnd = 2, .loopMode = static_cast<int32_t>(0xFFFF0003u)})}, {},
     {0, 1000, 1, 2, 0xFFFF0003u}, 1, 1},
    {"TQlp loop start after end is not tested", {tqlpChunk({.loopStart = 500, .loopEnd = 100, .loopMode = 4})}, {},
     {0, 1000, 500, 100, 0x4}},
    {"TQlp loop end 0 falls back", {tqlpChunk({.loopStart = 0, .loopEnd = 0, .loopMode = 4})}, {},
     {0, 1000, 0, 1000, 0x3}},
    {"TQlp loop start at F falls back", {tqlpChunk({.loopStart = 1000, .loopEnd = 1000, .loopMode = 4})}, {},
     {0, 1000, 0, 1000, 0x3}},
    {"TQlp loop end at F is valid", {tqlpChunk({.loopStart = 999, .loopEnd = 1000, .loopMode = 4})}, {},
     {0, 1000, 999, 1000, 0x4}},
    {"LoFi division truncates toward zero", {tqlpChunk({.playStart = 7, .playEnd = 999, .loopStart = -3, .loopEnd = 103})},
     {}, {1, 249, 0, 25, 0x4}, 4},
    {"play region outside the sample is held to it", {tqlpChunk({.playStart = -8, .playEnd = 5000})}, {},
     {0, 250, 0, 250, 0x4}, 4},
    {"TQlp shorter than six words is ignored", {cut(tqlpChunk({.loopStart = 100, .loopEnd = 200, .loopMode = 6}), 20)},
     {}, {0, 1000, 0, 1000, 0x3}},
    {"short TQlp keeps what an earlier one gave",
     {tqlpChunk({.loopStart = 100, .loopEnd = 200, .loopMode = 6}), cut(tqlpChunk({.loopStart = 1, .loopEnd = 2}), 23)},
     {}, {0, 1000, 100, 200, 0x6}},
    // A short "smpl" must not take its loop from an earlier chunk still in the
    // chunk buffer: each is preceded by a chunk that holds a valid loop there.
    {"smpl of 0 bytes", {{"JUNK", smplBody({{.start = 100, .end = 199}})}, cut(smplChunk({.start = 100, .end = 199}), 0)},
     {}, {0, 1000, 0, 1000, 0x3}},
    {"smpl of 31 bytes", {{"JUNK", smplBody({{.start = 100, .end = 199}})}, cut(smplChunk({.start = 100, .end = 199}), 31)},
     {}, {0, 1000, 0, 1000, 0x3}},
    {"smpl of 40 bytes with a loop count", {{"JUNK", smplBody({{.start = 100, .end = 199}})},
                                            cut(smplChunk({.start = 100, .end = 199}), 40)},
     {}, {0, 1000, 0, 1000, 0x3}},
    {"smpl of 55 bytes", {{"JUNK", smplBody({{.start = 100, .end = 199}})}, cut(smplChunk({.start = 100, .end = 199}), 55)},
     {}, {0, 1000, 0, 1000, 0x3}},
    {"smpl of 56 bytes is enough", {cut(smplChunk({.start = 100, .end = 199, .fraction = 3}), 56)}, {},
     {0, 1000, 100, 200, 0x4, 3}},
    {"36-byte smpl without loops", {{"smpl", smplBody({})}}, {}, {0, 1000, 0, 1000, 0x3}},
};

// Each row becomes a complete file that goes through a real load, so the order of chunks in the
// file is part of what is tested: a later "TQlp" replaces an earlier loop, while a later "smpl"
// does not.
TEST_F(ReaderTest, LoopAndPlayRegion) {
  for (const LoopCase& c : kLoopCases) {
    SCOPED_TRACE(c.what);
    WavFile file;
    // No pad byte follows a body of odd length. After the 23-, 31- and 55-byte bodies the next
    // chunk id starts at an odd offset, and the load must still find "data" there.
    for (const Extra& e : c.beforeFmt) file.chunk(e.id, e.body, {.pad = false});
    file.fmt({});
    for (const Extra& e : c.beforeData) file.chunk(e.id, e.body, {.pad = false});
    file.data(pcm16(readertest::pattern16(kFrames, 1)));
    for (const Extra& e : c.afterData) file.chunk(e.id, e.body, {.pad = false});
    // A fresh slot per row starts with every record word at -1 apart from fileTableAddr, so a
    // field the load failed to fill cannot pass on a value left by the row before.
    Slot& s = newSlot();
    ASSERT_EQ(s.load(file, {.storageMode = c.storage, .lofiFactor = c.lofi}), 0);
    // The addresses in the record are byte addresses, so this must match the cell type of the load
    // or every index below comes out doubled or halved.
    const uint32_t cellBytes = c.storage == 1 ? 2 : 4;
    EXPECT_EQ(s.record.frameCount, kFrames / c.lofi);
    EXPECT_EQ(s.cellIndex(s.record.playStartPtr, cellBytes), c.expect.playStart);
    EXPECT_EQ(s.cellIndex(s.record.playEndPtr, cellBytes), c.expect.playEnd);
    EXPECT_EQ(s.cellIndex(s.record.loopStartPtr, cellBytes), c.expect.loopStart);
    EXPECT_EQ(s.cellIndex(s.record.loopEndPtr, cellBytes), c.expect.loopEnd);
    EXPECT_EQ(s.record.loopMode, c.expect.mode) << std::hex << s.record.loopMode;
    EXPECT_EQ(s.record.loopFraction, c.expect.fraction);
  }
}

// Bit 16 of the record's loopMode says whether the cells are 16-bit, whatever
// the "TQlp" mode word held there; every other bit is the file's.
TEST_F(ReaderTest, CellTypeBitTellsTheTruth) {
  struct Encoding {
    const char* what;
    uint16_t bits;
    // Indexed directly by storageMode, so the order must follow the mode numbers. "Mixed" keeps
    // 16-bit cells for a 16-bit source and uses float cells for the 24-bit one.
    bool int16Cells[3];  // by storage mode "32bit", "16bit", "Mixed"
  };
  const Encoding encodings[] = {{"16-bit PCM", 16, {false, true, true}}, {"24-bit PCM", 24, {false, true, false}}};
  // One "TQlp" mode word and the two results it must give, which differ in bit 16 alone.
  struct Mode {
    uint32_t word;
    uint32_t withFloat, withInt16;  // the record's loopMode
  };
  // Every word here has bit 16 set, so the float column shows it being cleared: 0x00010204 becomes
  // 0x00000204. In 0xFFFFFF00 the zero low byte also becomes 4, giving 0xFFFEFF04 for float cells
  // and 0xFFFFFF04 for 16-bit cells.
  const Mode modes[] = {
      {0x00010204u, 0x00000204u, 0x00010204u},
      {0xFFFFFF00u, 0xFFFEFF04u, 0xFFFFFF04u},  // low byte 0 gets 4
      {0xFFFFFFFFu, 0xFFFEFFFFu, 0xFFFFFFFFu},
  };
  for (const Encoding& e : encodings) {
    std::vector<int32_t> samples;
    // Runs from -2000 to 2995, which fits 16 bits and, times 256, also fits 24 bits.
    for (int32_t k = 0; k < kFrames; ++k) samples.push_back(k * 5 - 2000);
    for (const Mode& m : modes) {
      for (int32_t storage = 0; storage < 3; ++storage) {
        SCOPED_TRACE(::testing::Message() << e.what << ", mode 0x" << std::hex << m.word << ", storage " << storage);
        const bool int16 = e.int16Cells[storage];
        WavFile file = WavFile().fmt({.bitsPerSample = e.bits});
        if (e.bits == 16) {
          std::vector<int16_t> narrow(samples.begin(), samples.end());
          file.data(pcm16(narrow));
        } else {
          std::vector<int32_t> wide;
          // Shifts the value up by eight bits so that the 24-bit file has the same level as the
          // 16-bit one. The same cell values can then be expected from both encodings.
          for (int32_t v : samples) wide.push_back(v * 256);
          file.data(pcm24(wide));
        }
        // The cast keeps the bit pattern: 0xFFFFFFFF travels as -1 and must come back as the same
        // 32 bits.
        file.tqlp({.loopStart = 100, .loopEnd = 200, .loopMode = static_cast<int32_t>(m.word)});
        Slot& s = newSlot();
        ASSERT_EQ(s.load(file, {.storageMode = storage}), 0);
        EXPECT_EQ(s.record.loopMode, int16 ? m.withInt16 : m.withFloat) << std::hex << s.record.loopMode;
        EXPECT_EQ((s.record.loopMode & orlin::kLoopModeInt16Cells) != 0, int16);
        // The cells are of the type the bit names: sample 7 is 7 * 5 - 2000.
        if (int16) {
          // Holds for the 24-bit source too. Its 16-bit cells are scaled by 32767 rather than
          // 32768, giving about -1964.94, which still rounds to -1965.
          EXPECT_EQ(s.intCell(7), -1965);
        } else {
          EXPECT_EQ(s.floatCell(7), readertest::floatCellOf16(-1965));
        }
        // The flag reports what the file's word held, not the final state of the bit. It is true
        // even for 16-bit cells, where the record ends up with bit 16 set again.
        EXPECT_EQ(orlin::loadDiagnostics.loopModeCellBitCleared, (m.word & 0x10000u) != 0);
      }
    }
  }
  // A loop that fails the validity test replaces the whole word, as before.
  Slot& s = newSlot();
  // A loop start of 5000 lies beyond the 1000 frames. None of the bits of mode -1 survive: the
  // word becomes 3, and 16-bit storage adds bit 16.
  ASSERT_EQ(s.load(readertest::mono16(kFrames).tqlp({.loopStart = 5000, .loopEnd = 6000, .loopMode = -1}),
                   {.storageMode = 1}),
            0);
  EXPECT_EQ(s.record.loopMode, 0x10003u);
}

// Every region address lies within the channel's frames or on its guard cell,
// whatever the "TQlp" chunk gives: each end is held to 0..F after the LoFi
// division. A region inside the sample is unchanged.
TEST_F(ReaderTest, PlayRegionIsHeldToTheSample) {
  enum class End { zero, frames, divided };  // 0, F, or the file's value / LoFi
  struct Case {
    const char* what;
    int32_t playStart, playEnd;
    End start, end;
  };
  // In every row but the two "inside" ones, at least one end stays out of range at each LoFi
  // factor, which the playRegionHeld check relies on. For example, -8 / 16 truncates to 0 and is
  // in range by itself, but 5000 / 16 = 312 is still past the end.
  const Case cases[] = {
      {"before the start and past the end", -8, 5000, End::zero, End::frames},
      {"both before the start", -1000000, -3, End::zero, End::zero},
      {"both past the end", 5000, 6000, End::frames, End::frames},
      {"the extremes", INT32_MIN, INT32_MAX, End::zero, End::frames},
      // 0x40000005 float cells and 0x7FFFFFFF 16-bit cells wrap a 32-bit
      // address back to just before or after samplePtr.
      {"wrapping in 32-bit addresses", 0x40000005, 0x7FFFFFFF, End::frames, End::frames},
      {"reversed, the end before the start", 1100, -20, End::frames, End::zero},
      {"inside", 10, 900, End::divided, End::divided},
      {"inside, up to F", 0, 1000, End::divided, End::divided},
  };
  for (const Case& c : cases) {
    for (int32_t channels : {1, 2}) {
      for (int32_t storage = 0; storage < 3; ++storage) {
        for (int32_t lofi : {1, 2, 4, 8, 16}) {
          SCOPED_TRACE(::testing::Message() << c.what << ", " << channels << " channels, storage " << storage
                                            << ", LoFi " << lofi);
          const WavFile file = WavFile()
                                   .fmt({.channels = static_cast<uint16_t>(channels)})
                                   .data(pcm16(readertest::pattern16(kFrames, channels)))
                                   .tqlp({.playStart = c.playStart, .playEnd = c.playEnd});
          Slot& s = newSlot();
          ASSERT_EQ(s.load(file, {.storageMode = storage, .lofiFactor = lofi}), 0);
          // Taken from the record because kFrames / lofi is not always F: 1000 / 16 is 62, but the
          // two-channel load holds 63 frames.
          const int32_t frames = s.record.frameCount;  // two channels at LoFi 16: 63 (an odd cell count)
          // Uses the truncating integer division expected of the reader, so 900 at LoFi 16 gives
          // cell 56.
          const auto expected = [&](End e, int32_t given) {
            return e == End::zero ? 0 : e == End::frames ? frames : given / lofi;
          };
          // The source is 16-bit PCM, so both "16bit" and "Mixed" store 2-byte cells and only mode
          // 0 stores floats.
          const size_t cellBytes = storage == 0 ? 4 : 2;
          auto* const data = static_cast<uint8_t*>(s.record.samplePtr);
          // Compares full addresses, not indices, so an address that wrapped or fell between two
          // cells would fail as well. With two channels the region is still given in the left
          // channel's cells.
          EXPECT_EQ(s.record.playStartPtr, data + cellBytes * static_cast<size_t>(expected(c.start, c.playStart)));
          EXPECT_EQ(s.record.playEndPtr, data + cellBytes * static_cast<size_t>(expected(c.end, c.playEnd)));
          const bool inside = c.start == End::divided && c.end == End::divided;
          // The flag must also stay off for regions that end exactly at F, as 0..1000 does at LoFi
          // 1.
          EXPECT_EQ(orlin::loadDiagnostics.playRegionHeld, !inside);
        }
      }
    }
  }
}

TEST_F(ReaderTest, DiagnosticsNameTheLoopDecisions) {
  struct Case {
    const char* what;
    Extra chunk;
    // These are independent outcomes, not alternatives: one load can set more than one. The last
    // flag serves both "smpl" and "TQlp".
    bool ignored, endRule, fellBack, tooShort;
  };
  // 5..5000 sets two flags, because the end rule accepts an end of 5001 as near or past the end
  // before the range test rejects the loop. The cut "smpl" has 40 bytes where 56 are needed, and
  // the cut "TQlp" has 8 of its 24.
  const Case cases[] = {
      {"smpl ignored", smplChunk({.start = 5, .end = 5}), true, false, false, false},
      {"end rule", smplChunk({.start = 5, .end = 999}), false, true, false, false},
      {"fell back", smplChunk({.start = 5, .end = 5000}), false, true, true, false},
      {"too short", cut(smplChunk({.start = 5, .end = 50}), 40), false, false, false, true},
      {"TQlp too short", cut(tqlpChunk({}), 8), false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Slot& s = newSlot();
    ASSERT_EQ(s.load(readertest::mono16(kFrames).chunk(c.chunk.id, c.chunk.body)), 0);
    // The diagnostics are shared by all loads and describe the latest one, so they must be read
    // before the next load. The rows also show that a flag set by one load is off again after the
    // next.
    EXPECT_EQ(orlin::loadDiagnostics.smplLoopIgnored, c.ignored);
    EXPECT_EQ(orlin::loadDiagnostics.smplEndRule, c.endRule);
    EXPECT_EQ(orlin::loadDiagnostics.loopFellBack, c.fellBack);
    EXPECT_EQ(orlin::loadDiagnostics.loopChunkTooShort, c.tooShort);
  }
}

// The record: every word but the stamp and fileTableAddr; the buffer is
// published in the slot's entry.
TEST_F(ReaderTest, RecordIsFilledAndTheBufferPublished) {
  Slot& s = slot();
  ASSERT_EQ(s.load(readertest::mono16(kFrames).tqlp({.loopStart = 1, .loopEnd = 2, .loopMode = 4})), 0);
  EXPECT_NE(s.buffer, nullptr);
  // The cells begin at the very start of the published block, so the record's pointer is valid
  // only as long as the slot's buffer lives.
  EXPECT_EQ(s.record.samplePtr, s.buffer);
  // Still the -1 that the slot's constructor wrote: the load leaves the stamp alone.
  EXPECT_EQ(s.record.stamp, -1);
  EXPECT_EQ(s.record.fileTableAddr, readertest::kUntouched);
  // With one channel there is no right half, and 0 stands for that.
  EXPECT_EQ(s.record.rightOffset, 0);
  EXPECT_EQ(s.record.rateRatio, 1.0f);
}

TEST_F(ReaderTest, RateRatioIsFileRateOverHostRateOverLofi) {
  struct Case {
    uint32_t fileRate;
    float hostRate;
    int32_t lofi;
    float expected;
  };
  // Expected values are computed in double and rounded to float once, and the comparison is exact.
  // 22050 / 44100 / 2 gives 0.25. A file rate of 0 still loads and gives ratio 0. 4294967104 would
  // be -192 as a signed number and would give a negative ratio.
  const Case cases[] = {
      {22050, 44100.0f, 2, 0.25f},
      {44100, 44100.0f, 1, 1.0f},
      {48000, 44100.0f, 1, static_cast<float>(48000.0 / 44100.0)},
      {44100, 96000.0f, 16, static_cast<float>(44100.0 / 96000.0 / 16.0)},
      {0, 44100.0f, 1, 0.0f},
      {4294967104u, 44100.0f, 1, static_cast<float>(4294967104.0 / 44100.0)},  // unsigned rate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileRate);
    Slot& s = newSlot();
    const WavFile file = WavFile().fmt({.sampleRate = c.fileRate}).data(pcm16(readertest::pattern16(64, 1)));
    ASSERT_EQ(s.load(file, {.lofiFactor = c.lofi, .hostSampleRate = c.hostRate}), 0);
    EXPECT_EQ(s.record.rateRatio, c.expected);
  }
  // Leaves the shared host rate at the harness's default, whatever rates the rows used.
  orlin::hostSampleRate.store(44100.0f);
}

// ---------------------------------------------------------------------------
// Normalisation.

std::vector<int16_t> peakedAt(int16_t peak, int16_t other) {
  // The pattern runs from -500 to 2993, so a planted value of larger magnitude is sure to be the
  // peak.
  std::vector<int16_t> out = readertest::pattern16(500, 1);
  out[123] = peak;
  out[321] = other;
  return out;
}

// Reads the cells as floats, so the slot must have been loaded with float storage. A count of 0
// gives 0.
float maxMagnitude(const Slot& s, int32_t count) {
  float m = 0;
  for (int32_t i = 0; i < count; ++i) m = std::max(m, std::fabs(s.floatCell(i)));
  return m;
}

TEST_F(ReaderTest, NormalisedFloatCellsReachTheTargetTimesTheGain) {
  const std::vector<int16_t> samples = peakedAt(20000, -12000);
  // The gains are powers of two, so 0.99998f * gain is exact in float and the peak can be compared
  // without a tolerance.
  for (float gain : {1.0f, 0.5f, 0.25f, 0.125f, 0.0625f}) {
    SCOPED_TRACE(gain);
    Slot& s = newSlot();
    ASSERT_EQ(s.load(WavFile().fmt({}).data(pcm16(samples)), {.normaliseGain = gain}), 0);
    const double peak = static_cast<double>(readertest::floatCellOf16(20000));
    // One factor in double for the whole sample, measured on the stored float cell and not on the
    // 16-bit source value. Rounding the factor to float first could change the last bit of some
    // cells.
    const double factor = static_cast<double>(0.99998f) / peak * static_cast<double>(gain);
    EXPECT_EQ(s.floatCell(123), static_cast<float>(0.99998f * gain));
    EXPECT_EQ(maxMagnitude(s, 500), static_cast<float>(0.99998f * gain));
    for (int32_t k = 0; k < 500; ++k) {
      const double before = static_cast<double>(readertest::floatCellOf16(samples[static_cast<size_t>(k)]));
      ASSERT_EQ(s.floatCell(k), static_cast<float>(before * factor)) << k;
    }
  }
}

TEST_F(ReaderTest, NormalisedInt16CellsRoundToNearest) {
  struct Cell {
    int16_t sample, expected;
  };
  struct Case {
    int16_t peak;
    float gain;
    int16_t expectedPeak;
    std::vector<Cell> cells = {};  // written from cell kCellsAt on
  };
  // Clear of cells 123 and 321, which peakedAt sets. The seven tie samples fill cells 200 to 206.
  constexpr size_t kCellsAt = 200;
  // Peak 32766 with gain 0.5 gives the factor 0.5 exactly: odd samples land on
  // halves, which go to the even neighbour.
  const std::vector<Cell> ties = {{3, 2}, {5, 2}, {-3, -2}, {-5, -2}, {1, 0}, {-1, 0}, {7, 4}};
  // The peak cell becomes 32766 times the gain, rounded, with the sign of the source. Peak 3 at
  // gain 0.0625 gives 2047.875, stored as 2048.
  for (const Case& c : {Case{20000, 1.0f, 32766}, Case{20000, 0.5f, 16383}, Case{-20000, 1.0f, -32766},
                        Case{-32768, 0.5f, -16383}, Case{3, 0.0625f, 2048}, Case{32766, 0.5f, 16383, ties}}) {
    SCOPED_TRACE(::testing::Message() << c.peak << " gain " << c.gain);
    const std::vector<int16_t> samples = peakedAt(c.peak, 2);
    std::vector<int16_t> quiet(samples.size());
    // The remainder lies in -2..2, so a peak of 3 remains the largest value. In the plain pattern,
    // values near 3000 would be the peak instead.
    for (size_t i = 0; i < samples.size(); ++i) quiet[i] = static_cast<int16_t>(samples[i] % 3);
    quiet[123] = c.peak;
    // The argument is promoted to int, so the magnitude of -32768 is 32768 and does not overflow.
    std::vector<int16_t> used = std::abs(c.peak) <= 3 ? quiet : samples;
    for (size_t i = 0; i < c.cells.size(); ++i) used[kCellsAt + i] = c.cells[i].sample;
    Slot& s = newSlot();
    ASSERT_EQ(s.load(WavFile().fmt({}).data(pcm16(used)), {.storageMode = 1, .normaliseGain = c.gain}), 0);
    EXPECT_EQ(s.intCell(123), c.expectedPeak);
    for (size_t i = 0; i < c.cells.size(); ++i) {
      // 3 gives 1.5 and 5 gives 2.5, and both round to 2; 1 gives 0.5 and rounds to 0. Rounding
      // halves away from zero would give 3 and 1 for the last two.
      EXPECT_EQ(s.intCell(static_cast<int64_t>(kCellsAt + i)), c.cells[i].expected) << c.cells[i].sample;
    }
    const double factor = 32766.0 / std::abs(static_cast<double>(c.peak)) *
                          static_cast<double>(c.gain);
    for (int32_t k = 0; k < 500; ++k) {
      // Rounds halves to even under the default rounding mode. The magnitude cannot pass 32766
      // here, so the cast below loses nothing.
      const double v = std::nearbyint(static_cast<double>(used[static_cast<size_t>(k)]) * factor);
      ASSERT_EQ(s.intCell(k), static_cast<int16_t>(v)) << k;
    }
  }
}

// A cell rounded above the measured peak (the peak is taken before rounding)
// gives a product beyond the 16-bit range: it saturates.
TEST_F(ReaderTest, NormalisedInt16ProductsSaturate) {
  Slot& s = slot();
  // LoFi 2: means 1.5 and -1.5 round to 2 and -2; the peak is 1.5.
  ASSERT_EQ(s.load(WavFile().fmt({}).data(pcm16({1, 2, -1, -2, 0, 1})),
                   {.storageMode = 1, .lofiFactor = 2, .normaliseGain = 1.0f}),
            0);
  // 2 * 32766 / 1.5 is 43688, beyond the largest 16-bit value. A plain narrowing cast would wrap
  // it to a negative cell.
  EXPECT_EQ(s.intCell(0), 32767);
  EXPECT_EQ(s.intCell(1), -32768);
  EXPECT_EQ(s.intCell(2), 0);  // 0.5 rounds to 0; 0 stays 0
}

TEST_F(ReaderTest, NormalisationOffOrSilenceLeavesCellsAlone) {
  const std::vector<int16_t> samples = peakedAt(20000, -12000);
  Slot& off = slot();
  ASSERT_EQ(off.load(WavFile().fmt({}).data(pcm16(samples))), 0);
  EXPECT_EQ(off.floatCell(123), readertest::floatCellOf16(20000));
  Slot& silent = newSlot();
  // All samples are zero, so the peak is zero and dividing the target by it would give no usable
  // factor. Zero times infinity is NaN, which the comparison with 0.0f would catch.
  ASSERT_EQ(silent.load(WavFile().fmt({}).data(pcm16(std::vector<int16_t>(100))), {.normaliseGain = 1.0f}), 0);
  for (int k = 0; k < 100; ++k) ASSERT_EQ(silent.floatCell(k), 0.0f) << k;
}

// One data byte: no cell counts, so normalisation touches none; the cell the
// converter wrote for the partial frame keeps its value.
TEST_F(ReaderTest, NormalisationWithNoCellsTouchesNothing) {
  Slot& s = slot();
  // Half of a 16-bit frame. The missing high byte counts as zero, so the sample value is 0x10 =
  // 16.
  ASSERT_EQ(s.load(WavFile().fmt({}).data(Bytes{0x10}), {.normaliseGain = 1.0f}), 0);
  EXPECT_EQ(s.record.frameCount, 0);
  EXPECT_EQ(s.record.loopMode, 3u);
  // Had the cell been normalised, it would be the peak and hold 0.99998 instead.
  EXPECT_EQ(s.floatCell(0), readertest::floatCellOf16(16));
}

// ---------------------------------------------------------------------------
// Guard cells carry each channel's loop-start cell, normalised.

TEST_F(ReaderTest, GuardCellsRepeatTheLoopStartAfterNormalisation) {
  const std::vector<int16_t> samples = readertest::pattern16(100, 2);
  for (int32_t lofi : {1, 2}) {
    SCOPED_TRACE(lofi);
    Slot& s = newSlot();
    // Frames 20..79 become the region 20..80, or 10..40 at LoFi 2, well away from the end of the
    // 100 frames.
    const WavFile file = WavFile().fmt({.channels = 2}).data(pcm16(samples)).smpl({{.start = 20, .end = 79}});
    ASSERT_EQ(s.load(file, {.lofiFactor = lofi, .normaliseGain = 1.0f}), 0);
    // The index of the right channel's first cell, counted from samplePtr. The left guard sits
    // just before it, and the right guard follows the right channel's last frame.
    const int32_t right = s.record.rightOffset;
    const int32_t frames = s.record.frameCount;
    const int32_t loopStart = 20 / lofi;
    EXPECT_EQ(s.cellIndex(s.record.loopStartPtr, 4), loopStart);
    // Both sides are read after normalisation. A guard filled earlier and left unscaled would
    // differ from the cell it repeats, and playback interpolating across the loop end would meet a
    // step.
    EXPECT_EQ(s.floatCell(right - 1), s.floatCell(loopStart));
    EXPECT_EQ(s.floatCell(right + frames), s.floatCell(right + loopStart));
    float m = 0;
    for (int32_t k = 0; k < frames; ++k) m = std::max({m, std::fabs(s.floatCell(k)), std::fabs(s.floatCell(right + k))});
    // The peak is sought over both channels. Here it comes from the left one, whose first sample
    // is -500, while the right channel stays within 300.
    EXPECT_EQ(m, 0.99998f);
  }
  Slot& mono = newSlot();
  ASSERT_EQ(mono.load(readertest::mono16(100).smpl({{.start = 33, .end = 60}}), {.storageMode = 1}), 0);
  // Cell 100 lies one past the last frame and may be read only because the buffer has room for the
  // guard. It repeats frame 33, whose sample is 33 * 7 - 500 = -269.
  EXPECT_EQ(mono.intCell(100), mono.intCell(33));
}

}  // namespace

// What sehost says a sample takes and which settings make it fit, called
// directly: the block of every kind of file under every setting is the one
// the reader allocates, and the change it names is the one that loses least.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/wav/reader_harness.h"
#include "tools/sehost/common/diagnose.h"
#include "tools/sehost/common/memory.h"

namespace {

using readertest::ReaderTest;
using readertest::Slot;
using sehost::kMiB;

class SehostMemory : public ReaderTest {};

TEST_F(SehostMemory, TheBlockIsTheOneTheReaderAllocates) {
  struct Kind {
    uint16_t formatTag;
    uint16_t bits;
    uint16_t channels;
    size_t dataBytes;  // an odd count of samples for stereo: a lone sample at the end
  };
  const Kind kinds[] = {{1, 16, 1, 2000}, {1, 16, 2, 2002}, {1, 24, 2, 3006}, {1, 32, 1, 4000}, {3, 32, 2, 4004}};
  for (const Kind& k : kinds) {
    for (int16_t storage = 0; storage <= 2; ++storage) {
      for (int16_t stereo = 0; stereo <= 1; ++stereo) {
        for (const int16_t lofi : {int16_t{1}, int16_t{2}, int16_t{16}}) {
          SCOPED_TRACE(testing::Message() << "tag " << k.formatTag << ", " << k.bits << " bits, " << k.channels
                                          << " channels; storage " << storage << ", stereo " << stereo << ", LoFi "
                                          << lofi);
          Slot& s = newSlot();
          const wavtest::WavFile file = wavtest::WavFile()
                                            .fmt({.formatTag = k.formatTag, .channels = k.channels, .bitsPerSample = k.bits})
                                            .data(wavtest::Bytes(k.dataBytes, 0x10));
          ASSERT_EQ(s.load(file, {.storageMode = storage, .lofiFactor = lofi, .stereoMode = stereo}), 0);
          const sehost::LoadSettings settings{.storage = storage, .stereo = stereo, .lofi = lofi};
          EXPECT_EQ(sehost::sampleBlockBytes(orlin::loadDiagnostics, settings),
                    orlin::platform::lastHeapAllocationBytes());
        }
      }
    }
  }
}

// The room is the measured block of a 32-bit Windows process, 598 MiB, as
// long as this process has more than that free, which a 32-bit test does.
TEST(SehostMemoryAdvice, TheChangeNamedIsTheOneThatLosesLeast) {
  struct Case {
    const char* name;
    int32_t formatTag;
    int32_t bits;
    int32_t channels;
    uint64_t samples;  // of all channels
    sehost::LoadSettings settings;
    const char* change;
    uint64_t changeCells;  // cells of the block under the change
    uint32_t cellBytes;
  };
  const sehost::LoadSettings defaults;  // Mixed, Stereo, LoFi 1
  const Case cases[] = {
      {"16-bit stereo under 32bit: Mixed keeps it exact", 1, 16, 2, 200 * kMiB, {.storage = 0}, "--storage Mixed",
       200 * kMiB, 2},
      {"24-bit stereo of 1200 MiB: neither 16-bit cells nor Mono alone fit, both do", 1, 24, 2, 300 * kMiB, defaults,
       "--storage 16bit --stereo Mono", 150 * kMiB, 2},
      {"24-bit stereo of 1000 MiB: 16-bit cells fit, before Mono and LoFi", 1, 24, 2, 250 * kMiB, defaults,
       "--storage 16bit", 250 * kMiB, 2},
      {"16-bit mono in 16-bit cells: only LoFi is left, the smallest factor that fits", 1, 16, 1, 1200 * kMiB / 2,
       {.storage = 1}, "--lofi 4", 150 * kMiB, 2},
      {"float stereo in 16-bit cells at LoFi 2: Mono before LoFi 4", 3, 32, 2, 800 * kMiB, {.storage = 1, .lofi = 2},
       "--stereo Mono", 200 * kMiB, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orlin::LoadDiagnostics d{};
    d.formatTag = c.formatTag;
    d.bitsPerSample = c.bits;
    d.channelCount = c.channels;
    d.dataBytes = static_cast<uint32_t>(c.samples * static_cast<uint64_t>(c.bits / 8));
    const sehost::MemoryAdvice advice = sehost::adviseMemory(d, c.settings);
    EXPECT_EQ(advice.needBytes, sehost::sampleBlockBytes(d, c.settings));
    EXPECT_EQ(advice.roomBytes, sehost::kWindowsHeap.oneBlock);
    EXPECT_FALSE(advice.roomIsFreeNow);
    EXPECT_TRUE(advice.changeFits);
    EXPECT_EQ(advice.change, c.change);
    EXPECT_EQ(advice.changeBytes, orlin::kHeaderBytes + (c.changeCells + orlin::kExtraCells) * c.cellBytes);
  }
}

// The note of a refusal for memory carries the figures, and says so when no
// setting makes the sample fit.
TEST(SehostMemoryAdvice, TheNoteGivesTheFigures) {
  sehost::Diagnosis d;
  d.result = -1;
  d.diagnostics.refusal = orlin::Refusal::outOfMemory;
  d.diagnostics.channelCount = 2;
  d.settings.lofi = 2;
  d.memory = {.needBytes = 1000 * kMiB,
              .int16Cells = false,
              .roomBytes = 400 * kMiB,
              .roomIsFreeNow = true,
              .changeFits = true,
              .change = "--storage 16bit --stereo Mono",
              .changeBytes = 250 * kMiB};
  auto notes = sehost::refusalNotes(d);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].code, "out-of-memory");
  EXPECT_EQ(notes[0].text,
            "not enough memory for the sample: it needs 1000.0 MiB (float32 cells, stereo, LoFi 2), more than the "
            "400.0 MiB this process can get in one block now; with --storage 16bit --stereo Mono it needs 250.0 MiB");
  d.memory.roomIsFreeNow = false;
  d.memory.roomBytes = sehost::kWindowsHeap.oneBlock;
  d.memory.changeFits = false;
  d.memory.change = "--storage 16bit --stereo Mono --lofi 16";
  d.memory.changeBytes = 700 * kMiB;
  notes = sehost::refusalNotes(d);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].text,
            "not enough memory for the sample: it needs 1000.0 MiB (float32 cells, stereo, LoFi 2), more than the "
            "598.0 MiB one block got in a 32-bit Windows program under wine, and even --storage 16bit --stereo Mono "
            "--lofi 16 leaves 700.0 MiB: cut it into shorter files");
}

}  // namespace

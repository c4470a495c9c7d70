// The reference player on the stores of loaders in the simulated host (the
// exports linked in, so that the heap checks see the module's blocks): every
// slot a player may trust reads clean, with the cell type bit 16 names, in
// Immediate and Background mode, for files whose loop chunks once made the
// record lie; and no buffer is freed while a record a player trusts leads
// into it (the heap layer's check at every free, counted as trusted frees).
#include <functional>
#include <set>

#include "hostsim/player.h"
#include "hostsim/player_store.h"
#include "platform/platform.h"
#include "tests/module/loader_harness.h"

namespace loadertest {
namespace {

using hostsim::player::SlotRead;
using wavtest::WavFile;

class PlayerStore : public LoaderTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orlin::platform::setHeapTracking(true)) << "a heap block is live before the test";
    counts_ = orlin::platform::heapCounts();
  }
  void TearDown() override {
    LoaderTest::TearDown();
    // Every buffer the loads allocated was freed once, by the last user, and
    // only once no record a player trusts led into it.
    const orlin::platform::HeapCounts now = orlin::platform::heapCounts();
    EXPECT_EQ(orlin::platform::liveHeapBlocks(), 0);
    EXPECT_EQ(now.badFrees, counts_.badFrees);
    EXPECT_EQ(now.trustedFrees, counts_.trustedFrees) << orlin::platform::lastTrustedFree();
    EXPECT_EQ(now.allocations - counts_.allocations, now.frees - counts_.frees);
    orlin::platform::setHeapTracking(false);
  }

  void expectNoTrustedFree() const {
    EXPECT_EQ(orlin::platform::heapCounts().trustedFrees, counts_.trustedFrees)
        << orlin::platform::lastTrustedFree();
  }

  static std::string describe(const SlotRead& r) {
    std::string out;
    for (const auto& v : r.violations) out += v.text() + "\n";
    return out;
  }

  orlin::platform::HeapCounts counts_;
};

// Files of a 16-bit mono or stereo recording with "TQlp" words that a player
// must not be misled by, and a plain one.
std::vector<wavtest::TempFile> fixtureFiles() {
  const auto mono = [] { return WavFile().fmt({}).data(wavtest::pcm16(ramp(1000))); };
  std::vector<int16_t> interleaved = ramp(2000);
  std::vector<wavtest::TempFile> files;
  files.push_back(mono().write());
  files.push_back(mono().tqlp({.loopStart = 10, .loopEnd = 500, .loopMode = -1}).write());  // 0xFFFFFFFF
  files.push_back(mono().tqlp({.loopStart = 10, .loopEnd = 500, .loopMode = 0x00010204}).write());
  files.push_back(mono().tqlp({.loopMode = static_cast<int32_t>(0xFFFFFF00u)}).write());
  files.push_back(mono().tqlp({.playStart = -100000, .playEnd = 0x40000005}).write());
  files.push_back(WavFile().fmt({.channels = 2}).data(wavtest::pcm16(interleaved))
                      .tqlp({.playStart = 0x7FFFFFFF, .playEnd = INT32_MIN, .loopMode = -1}).write());
  return files;
}

TEST_F(PlayerStore, EverySlotReadsCleanInBothModes) {
  const std::vector<wavtest::TempFile> files = fixtureFiles();
  for (int16_t loading : {kImmediate, kBackground}) {
    for (int16_t storage : {kStorage32bit, kStorage16bit, kStorageMixed}) {
      SCOPED_TRACE(::testing::Message() << (loading == kImmediate ? "Immediate" : "Background") << ", storage "
                                        << storage);
      Host& host = makeHost();
      Instance& loader = addLoader(host);
      loader.setList(orlin::kLoadingPin, loading);
      loader.setList(orlin::kStoragePin, storage);
      loader.pumpGui();
      for (size_t i = 0; i < files.size(); ++i)
        ASSERT_TRUE(loader.setText(filePin(static_cast<int32_t>(i)), files[i].path()));
      settleBackground(loader);

      const hostsim::player::Store store = hostsim::storeOfInstance(loader.instanceHandle());
      ASSERT_NE(store.infoTable, nullptr);
      if (sizeof(void*) == 4) {
        EXPECT_EQ(hostsim::player::infoTableFromLink(loader.pinBuffer(orlin::kLinkPin)), store.infoTable);
      }
      for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const SlotRead r = hostsim::player::readSlot(store, static_cast<int32_t>(i));
        ASSERT_TRUE(r.loaded());
        EXPECT_TRUE(r.clean()) << describe(r);
        EXPECT_EQ(r.int16Cells, storage != kStorage32bit);  // 16-bit PCM: "Mixed" keeps 16-bit cells
        EXPECT_EQ(r.stampAfter, r.stamp);
        EXPECT_EQ(r.file, files[i].path());
      }
      // The slot past the files holds nothing a player may read.
      EXPECT_FALSE(hostsim::player::readSlot(store, static_cast<int32_t>(files.size())).loaded());
    }
  }
}

// Every way a slot's buffer goes: a reload under other settings (the same
// name), another file, the panic input, a file that fails, and the last
// user's teardown, on either side. Each frees a buffer only after its stamp
// went to -1.
TEST_F(PlayerStore, NoBufferIsFreedWhileARecordTrustsIt) {
  const auto first = WavFile().fmt({}).data(wavtest::pcm16(ramp(1000))).write();
  const auto second = WavFile().fmt({.channels = 2}).data(wavtest::pcm16(ramp(3000))).write();
  for (int16_t loading : {kImmediate, kBackground}) {
    SCOPED_TRACE(loading == kImmediate ? "Immediate, the GuiModule last" : "Background, the Module last");
    Host& host = makeHost();
    Instance& loader = addLoader(host);
    loader.setList(orlin::kLoadingPin, loading);
    loader.pumpGui();
    const StoreView store(loader.instanceHandle());
    for (int32_t slot = 0; slot < 3; ++slot) ASSERT_TRUE(loader.setText(filePin(slot), first.path()));
    settleBackground(loader);
    ASSERT_GE(store.stamp(2), 0);
    // Slot 1 is loaded again (or, for a file that fails, emptied).
    const auto step = [&](const char* what, bool fails, const std::function<void()>& change) {
      SCOPED_TRACE(what);
      const int32_t stampBefore = store.stamp(1);
      change();
      settleBackground(loader);
      if (fails) {
        EXPECT_TRUE(store.empty(1));
      } else {
        EXPECT_GE(store.stamp(1), 0);
        EXPECT_NE(store.stamp(1), stampBefore);
      }
      expectNoTrustedFree();
    };
    step("other settings", false, [&] { ASSERT_TRUE(loader.setList(orlin::kStoragePin, kStorage16bit)); });
    step("another file", false, [&] { ASSERT_TRUE(loader.setText(filePin(1), second.path())); });
    step("the panic input", false, [&] {
      ASSERT_TRUE(loader.setAudio(orlin::kReloadPin, 1.0f));
      loader.runBlock();
      ASSERT_TRUE(loader.setAudio(orlin::kReloadPin, 0.0f));
    });
    step("a file that fails", true, [&] { ASSERT_TRUE(loader.setText(filePin(1), second.path() + ".missing")); });
    if (loading == kImmediate) {
      loader.destroyAudio();
      loader.destroyGui();
    } else {
      loader.destroyGui();
      loader.destroyAudio();
    }
    EXPECT_EQ(store.buffer(0), nullptr);
    expectNoTrustedFree();
  }
}

}  // namespace
}  // namespace loadertest

// The load lock between the audio side and a GUI side that really runs on
// another thread: late load messages, pin changes and the panic input while a
// reader works. The exports are linked in, so that the tests can see loadLock.
// Built to run clean under ThreadSanitizer and AddressSanitizer.
#include <atomic>
#include <thread>

#include "tests/gui/large_wav.h"
#include "tests/module/loader_harness.h"
#include "wav/wav_reader.h"

namespace loadertest {
namespace {

constexpr int32_t kMaxCalls = 10'000'000;
constexpr uint32_t kLargeFrames = 16u << 20;  // 32 MiB of 16-bit samples
// Chunks the reader walks, one by one, before it finds no "data": a load that
// fails only after a while, and then writes the slot's entry.
constexpr int32_t kWalkedChunks = 100'000;

class LoadLockBetweenThreads : public LoaderTest {};

// A load message delivered on the GUI thread while another loader's
// Immediate reader runs on the audio thread, after that loader's panic input
// freed the message's ticket: refused, so only one reader ever runs.
TEST_F(LoadLockBetweenThreads, LateLoadMessageDuringAnotherReader) {
  const LargeWavFile large(kLargeFrames / 4, "medium");
  ASSERT_TRUE(large.ok());
  const auto small = rampFile(100);
  Host& host = makeHost();
  Instance& immediate = immediateLoader(host);
  Instance& background = backgroundLoader(host);
  const StoreView immediateStore(immediate.instanceHandle());
  const StoreView backgroundStore(background.instanceHandle());
  ASSERT_TRUE(background.setText(filePin(1), small.path()));
  background.runBlock();
  ASSERT_EQ(messagesToGui(background, orlin::kLoadMessage), 1);  // left queued
  ASSERT_TRUE(immediate.setAudio(orlin::kReloadPin, 1.0f));
  ASSERT_TRUE(immediate.setText(filePin(0), large.path()));
  background.clearLog();

  std::atomic<bool> scanned{false};
  std::thread gui([&] {
    // Deliver the late message while the Immediate reader works (or after it,
    // should it end first).
    for (int32_t i = 0; i < kMaxCalls && !scanned.load(); ++i) {
      if (orlin::loadLock.load() == orlin::kLockReader) break;
      std::this_thread::yield();
    }
    background.pumpGui();
  });
  immediate.runBlock();
  scanned.store(true);
  gui.join();

  EXPECT_EQ(guiAnswers(background), (std::vector<intptr_t>{orlin::kLoadRefused}));
  EXPECT_EQ(backgroundStore.buffer(1), nullptr);
  ASSERT_GE(immediateStore.stamp(0), 0);
  const orlin::SampleInfo& record = immediateStore.record(0);
  ASSERT_EQ(record.frameCount, static_cast<int32_t>(large.frames()));
  ASSERT_NE(record.loopMode & 0x10000u, 0u);  // "Mixed": 16-bit data in 16-bit cells
  const auto* cells = static_cast<const int16_t*>(record.samplePtr);
  for (const uint32_t i : {0u, 1u, large.frames() / 2, large.frames() - 1})
    EXPECT_EQ(cells[i], LargeWavFile::sampleAt(i)) << "cell " << i;
  settleBackground(background);
}

// File pin changes of the slot whose background load is failing: the audio
// side neither resolves the name nor reads the slot's entry, which the reader
// writes when it gives up.
TEST_F(LoadLockBetweenThreads, FilePinChangesDuringAFailingLoad) {
  wavtest::WavFile walk;
  walk.fmt({});
  for (int32_t i = 0; i < kWalkedChunks; ++i) walk.chunk("junk", {0, 0});
  const auto failing = walk.write();
  HostConfig config;
  config.guiMode = hostsim::GuiMode::thread;
  config.keepLog = false;
  Host& host = makeHost(config);
  Instance& loader = addLoader(host);
  ASSERT_TRUE(loader.setList(orlin::kLoadingPin, kBackground));
  ASSERT_GE(loader.runBlocksUntil([&] { return loader.audioMessagesDelivered() == 2 && loader.idle(); }, kMaxCalls),
            0);
  const StoreView store(loader.instanceHandle());

  ASSERT_TRUE(loader.setText(filePin(3), failing.path()));
  loader.runBlock();
  ASSERT_EQ(loader.opCount(Side::audio, host_op::sendToGui), 3);  // two attach messages, the load
  loader.resetCounters();
  int32_t changes = 0;
  do {
    ASSERT_TRUE(loader.setText(filePin(3), failing.path()));
    ++changes;
  } while (loader.pendingAudioMessages() == 0 && changes < kMaxCalls);
  EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), 0);

  // The answer; the slot, marked again, is tried again and fails again.
  ASSERT_GE(loader.runBlocksUntil([&] { return loader.idle(); }, kMaxCalls), 0);
  EXPECT_TRUE(store.empty(3));
  EXPECT_EQ(loader.deliveriesDuringProcess(), 0);
}

// The panic input while this loader's own reader runs on the GUI side: the
// lock stays, the entry the reader loads from stays, every other entry is
// reset; the answer stamps the slot, and the scan reloads the others.
TEST_F(LoadLockBetweenThreads, PanicWhileItsReaderRuns) {
  const LargeWavFile large(kLargeFrames / 4, "medium");
  ASSERT_TRUE(large.ok());
  const auto small = rampFile(100);
  Host& host = makeHost();
  Instance& loader = backgroundLoader(host);
  const StoreView store(loader.instanceHandle());
  ASSERT_TRUE(loader.setText(filePin(0), large.path()));
  ASSERT_TRUE(loader.setText(filePin(1), small.path()));
  loader.runBlock();
  ASSERT_EQ(messagesToGui(loader, orlin::kLoadMessage), 1);

  std::thread gui([&] { loader.pumpGui(1); });
  for (int32_t i = 0; i < kMaxCalls && orlin::loadLock.load() != orlin::kLockReader; ++i) std::this_thread::yield();
  ASSERT_TRUE(loader.setAudio(orlin::kReloadPin, 1.0f));
  // Still -2 after the panic rule: the reader ran all through it.
  const bool readerRanThrough = orlin::loadLock.load() == orlin::kLockReader;
  const std::string entry0 = store.fileName(0);
  const std::string entry1 = store.fileName(1);
  gui.join();
  if (!readerRanThrough) GTEST_SKIP() << "the load ended before the panic input came";

  EXPECT_EQ(entry0, large.path());
  EXPECT_EQ(entry1, orlin::kEmptyFileName);
  settleBackground(loader);
  EXPECT_GE(store.stamp(0), 0);
  EXPECT_EQ(store.record(0).frameCount, static_cast<int32_t>(large.frames()));
  EXPECT_EQ(store.fileName(0), large.path());
  EXPECT_GE(store.stamp(1), 0);
  EXPECT_EQ(store.fileName(1), small.path());
}

// Loader A's load message is lost (A has no GuiModule) and another loader's
// panic input freed its ticket; that loader's own reader then runs on the GUI
// side when A's panic input comes. A cannot tell whose reader it is, so it
// keeps the entry of its slot while the reader runs, and ends its wait in the
// first block after: switched to "Immediate", it loads the slot.
TEST_F(LoadLockBetweenThreads, OwnPanicWhileAnotherLoadersReaderRuns) {
  const LargeWavFile large(kLargeFrames / 4, "medium");
  ASSERT_TRUE(large.ok());
  const auto small = rampFile(100);
  Host& host = makeHost();
  Instance& other = backgroundLoader(host);
  Instance& a = loaderWithoutGui(host, other);
  const StoreView store(a.instanceHandle());
  ASSERT_TRUE(a.setText(filePin(0), small.path()));
  ASSERT_TRUE(a.setText(filePin(1), small.path()));
  a.runBlock();
  ASSERT_EQ(messagesToGui(a, orlin::kLoadMessage), 1);  // lost

  ASSERT_TRUE(other.setAudio(orlin::kReloadPin, 1.0f));
  ASSERT_TRUE(other.setText(filePin(0), large.path()));
  other.runBlock();
  ASSERT_EQ(messagesToGui(other, orlin::kLoadMessage), 1);
  std::thread gui([&] { other.pumpGui(1); });
  for (int32_t i = 0; i < kMaxCalls && orlin::loadLock.load() != orlin::kLockReader; ++i) std::this_thread::yield();
  ASSERT_TRUE(a.setList(orlin::kLoadingPin, kImmediate));
  ASSERT_TRUE(a.setAudio(orlin::kReloadPin, 1.0f));
  const std::string entry0 = store.fileName(0);
  const std::string entry1 = store.fileName(1);
  a.runBlock();
  const bool readerRanThrough = orlin::loadLock.load() == orlin::kLockReader;
  const int32_t stampDuringTheReader = store.stamp(0);
  gui.join();
  if (!readerRanThrough) GTEST_SKIP() << "the other loader's load ended before the panic input's block";

  EXPECT_EQ(entry0, small.path());
  EXPECT_EQ(entry1, orlin::kEmptyFileName);
  EXPECT_EQ(stampDuringTheReader, kNoStamp);
  a.runBlock();
  EXPECT_GE(store.stamp(0), 0);
  EXPECT_GE(store.stamp(1), 0);
  EXPECT_EQ(store.record(0).frameCount, 100);
  settleBackground(other);
  EXPECT_GE(StoreView(other.instanceHandle()).stamp(0), 0);
}

}  // namespace
}  // namespace loadertest

// "Background" loading with the GuiModule on a thread of its own, as in the
// host: the audio side keeps calling process while a large file loads, two
// loaders meet in the process-wide lock, and the objects go while a load runs.
// Built to run clean under ThreadSanitizer and AddressSanitizer.
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "tests/gui/large_wav.h"
#include "tests/module/loader_harness.h"

namespace loadertest {
namespace {

using namespace std::chrono_literals;

// The host's pace while it waits: one block, then up to a millisecond for an
// answer. It bounds nothing; the counts below are what the tests check.
constexpr auto kBlockPace = 1ms;
constexpr int32_t kMaxCalls = 10'000'000;
constexpr uint32_t kLargeFrames = 16u << 20;  // 32 MiB of 16-bit samples

class ConcurrentLoading : public LoaderTest {
 protected:
  static HostConfig threadedHost() {
    HostConfig config;
    config.guiMode = hostsim::GuiMode::thread;
    return config;
  }

  // A Background loader whose GuiModule (on its thread) has answered the
  // attach messages, with its first scan done.
  Instance& threadedBackgroundLoader(Host& host) {
    Instance& loader = addLoader(host);
    EXPECT_TRUE(loader.setList(orlin::kStoragePin, kStorage16bit));
    EXPECT_TRUE(loader.setList(orlin::kLoadingPin, kBackground));
    EXPECT_GE(loader.runBlocksUntil([&] { return loader.audioMessagesDelivered() == 2 && loader.idle(); }, kMaxCalls),
              0);
    return loader;
  }
};

// While the GuiModule loads a large file, every process call returns at once:
// the calls go on, block after block, until the answer is there.
TEST_F(ConcurrentLoading, AudioKeepsPlayingDuringABackgroundLoad) {
  const LargeWavFile large(kLargeFrames);
  ASSERT_TRUE(large.ok());
  Host& host = makeHost(threadedHost());
  Instance& loader = threadedBackgroundLoader(host);
  const StoreView store(loader.instanceHandle());

  ASSERT_TRUE(loader.setText(filePin(0), large.path()));
  loader.clearLog();
  loader.resetCounters();
  loader.runBlock();  // dispatches the load
  ASSERT_EQ(messagesToGui(loader, orlin::kLoadMessage), 1);
  const int32_t namesAsked = loader.opCount(Side::audio, host_op::resolveFileName);

  int32_t callsDuringLoad = 0;
  int32_t returnedBeforeTheAnswer = 0;
  while (loader.pendingAudioMessages() == 0 && callsDuringLoad < kMaxCalls) {
    loader.runProcess(0, loader.bufferFrames());  // a block, without delivering answers
    ++callsDuringLoad;
    if (loader.pendingAudioMessages() == 0) ++returnedBeforeTheAnswer;
    ASSERT_EQ(store.stamp(0), kNoStamp);
    loader.waitAudioMessage(kBlockPace);
  }
  ASSERT_EQ(loader.pendingAudioMessages(), 1);
  RecordProperty("process_calls_during_load", callsDuringLoad);
  std::printf("process calls made while the GuiModule loaded %u frames: %d\n", large.frames(), callsDuringLoad);
  // A process call that waited for the load would return only after the
  // answer: at least one returned before it.
  EXPECT_GE(returnedBeforeTheAnswer, 1);
  // Those calls neither scanned nor idled: they saw the load outstanding.
  EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), namesAsked);
  EXPECT_EQ(loader.idleRequests(), 0);
  EXPECT_EQ(messagesToGui(loader, orlin::kLoadMessage), 1);

  loader.runBlock();  // the answer
  ASSERT_GE(store.stamp(0), 0);
  const orlin::SampleInfo& record = store.record(0);
  ASSERT_EQ(record.frameCount, static_cast<int32_t>(large.frames()));
  const auto* cells = static_cast<const int16_t*>(record.samplePtr);
  for (const uint32_t i : {0u, 1u, large.frames() / 2, large.frames() - 1})
    EXPECT_EQ(cells[i], LargeWavFile::sampleAt(i)) << "cell " << i;
  EXPECT_EQ(loader.deliveriesDuringProcess(), 0);
}

// A Background loader and an Immediate loader in one process: the second
// cannot scan while the first one's load is out, and both finish, with
// consecutive numbers from the one sequence.
TEST_F(ConcurrentLoading, TwoLoadersMeetInTheLock) {
  const LargeWavFile large(kLargeFrames / 4, "medium");
  ASSERT_TRUE(large.ok());
  const auto small = rampFile(1000);
  Host& host = makeHost(threadedHost());
  Instance& immediate = immediateLoader(host);
  Instance& background = threadedBackgroundLoader(host);
  const StoreView immediateStore(immediate.instanceHandle());
  const StoreView backgroundStore(background.instanceHandle());

  ASSERT_TRUE(background.setText(filePin(3), large.path()));
  background.runBlock();
  ASSERT_EQ(messagesToGui(background, orlin::kLoadMessage), 1);
  ASSERT_TRUE(immediate.setText(filePin(4), small.path()));

  int32_t calls = 0;
  while ((immediateStore.stamp(4) < 0 || backgroundStore.stamp(3) < 0) && calls < kMaxCalls) {
    immediate.runBlock();
    background.runBlock();
    background.waitAudioMessage(kBlockPace);
    ++calls;
  }
  ASSERT_GE(immediateStore.stamp(4), 0);
  ASSERT_GE(backgroundStore.stamp(3), 0);
  const std::set<int32_t> stamps{immediateStore.stamp(4), backgroundStore.stamp(3)};
  EXPECT_EQ(stamps.size(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(*stamps.rbegin() - *stamps.begin()), 1u);
  EXPECT_EQ(backgroundStore.record(3).frameCount, static_cast<int32_t>(large.frames()));
  EXPECT_EQ(immediateStore.record(4).frameCount, 1000);
}

// Attach messages, read by the GuiModule on its thread, while the Module's
// Immediate scans fill the same request for their loads.
TEST_F(ConcurrentLoading, AttachMessagesDuringImmediateLoads) {
  constexpr int32_t kRounds = 40;
  const auto file = rampFile(2000);
  Host& host = makeHost(threadedHost());
  Instance& loader = immediateLoader(host);
  const StoreView store(loader.instanceHandle());
  for (int32_t slot = 0; slot < kRounds; ++slot) {
    ASSERT_TRUE(loader.setList(orlin::kLoadingPin, kImmediate));
    ASSERT_TRUE(loader.setText(filePin(slot), file.path()));
    loader.runBlock();
    ASSERT_GE(store.stamp(slot), 0) << "slot " << slot;
  }
  EXPECT_TRUE(loader.waitGuiIdle(std::chrono::minutes(1)));
  EXPECT_EQ(store.idBlock->userFlags, orlin::kAudioUserBits | orlin::kGuiUserBits);
}

// The Module goes while the GuiModule is inside a load: the host lets the
// load end before it closes the Module, and drops the answer. Either the
// GuiModule goes too and, last, frees every sample; or it stays, keeping the
// store, and the Module that takes the store over (its pins as before) loads
// the slot whose answer was dropped.
TEST_F(ConcurrentLoading, DestroyedWhileLoading) {
  struct Case {
    const char* name;
    bool guiModuleStays;
  };
  const Case cases[] = {{"both objects go", false}, {"the GuiModule stays, a new Module takes over", true}};
  const LargeWavFile large(kLargeFrames / 4, "medium");
  ASSERT_TRUE(large.ok());
  const auto small = rampFile(100);
  const auto run = [&](const Case& c) {
    Host& host = makeHost(threadedHost());
    Instance& loader = threadedBackgroundLoader(host);
    const StoreView store(loader.instanceHandle());
    ASSERT_TRUE(loader.setText(filePin(0), small.path()));
    ASSERT_GE(loader.runBlocksUntil([&] { return store.stamp(0) >= 0 && loader.idle(); }, kMaxCalls), 0);

    ASSERT_TRUE(loader.setText(filePin(1), large.path()));
    loader.runBlock();
    ASSERT_EQ(messagesToGui(loader, orlin::kLoadMessage), 2);
    // Wait until the GuiModule has taken the message.
    for (int32_t i = 0; i < kMaxCalls && loader.pendingGuiMessages() != 0; ++i) std::this_thread::yield();
    ASSERT_EQ(loader.pendingGuiMessages(), 0);

    loader.destroyAudio();
    EXPECT_EQ(store.idBlock->userFlags, orlin::kGuiUserBits);
    if (!c.guiModuleStays) {
      loader.destroyGui();
      EXPECT_EQ(store.idBlock->userFlags, 0u);
      for (int32_t slot = 0; slot < orlin::kSlotCount; ++slot) ASSERT_TRUE(store.empty(slot)) << "slot " << slot;
      return;
    }

    Instance& next = takeOverLoader(loader, kStorage16bit, kBackground, threadedHost());
    ASSERT_TRUE(next.setText(filePin(0), small.path()));
    ASSERT_TRUE(next.setText(filePin(1), large.path()));
    ASSERT_GE(next.runBlocksUntil([&] { return next.idle() && next.pendingAudioMessages() == 0; }, kMaxCalls), 0);
    EXPECT_GE(store.stamp(0), 0);
    ASSERT_GE(store.stamp(1), 0);
    EXPECT_EQ(store.fileName(1), large.path());
    const orlin::SampleInfo& record = store.record(1);
    ASSERT_EQ(record.frameCount, static_cast<int32_t>(large.frames()));
    const auto* cells = static_cast<const int16_t*>(record.samplePtr);
    for (const uint32_t i : {0u, 1u, large.frames() / 2, large.frames() - 1})
      EXPECT_EQ(cells[i], LargeWavFile::sampleAt(i)) << "cell " << i;
    EXPECT_EQ(next.deliveriesDuringProcess(), 0);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// Three Background loaders, each GuiModule on its own thread, change their
// files round after round while their panic inputs are pressed in turn; in
// the middle one of them goes while its GuiModule loads a larger file. The
// two that remain end idle with every slot holding the file its pin names,
// cell for cell.
TEST_F(ConcurrentLoading, PanicsAndClosesAmongThreeLoaders) {
  constexpr int32_t kLoaders = 3;
  constexpr int32_t kSlots = 4;
  constexpr int32_t kFiles = 5;
  constexpr int32_t kRounds = 6;
  constexpr int32_t kBlocksPerRound = 8;
  constexpr int32_t kLeaving = 1;
  constexpr int32_t kMaxRounds = 20000;  // of one block per loader and a paced wait
  const LargeWavFile medium(kLargeFrames / 16, "medium");
  ASSERT_TRUE(medium.ok());
  std::vector<wavtest::TempFile> files;
  for (int32_t i = 0; i < kFiles; ++i) files.push_back(rampFile(100 * (i + 1)));
  const auto fileOf = [&](int32_t loader, int32_t slot, int32_t round) {
    return (loader + slot + round) % kFiles;
  };

  Host& host = makeHost(threadedHost());
  Instance* loaders[kLoaders] = {};
  for (Instance*& loader : loaders) loader = &threadedBackgroundLoader(host);
  // One block of each loader in turn; between(l) runs right after loader l's
  // block, while a load message that block sent is likely still queued.
  const auto runBlocks = [&](const std::function<void(int32_t)>& between) {
    for (int32_t l = 0; l < kLoaders; ++l) {
      if (loaders[l] == nullptr) continue;
      loaders[l]->runBlock();
      if (between) between(l);
    }
    loaders[0]->waitAudioMessage(kBlockPace);
  };

  for (int32_t round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    for (int32_t l = 0; l < kLoaders; ++l) {
      if (loaders[l] == nullptr) continue;
      for (int32_t slot = 0; slot < kSlots; ++slot) {
        ASSERT_TRUE(loaders[l]->setText(filePin(slot), files[static_cast<size_t>(fileOf(l, slot, round))].path()));
      }
    }
    const int32_t p = round % kLoaders;
    for (int32_t block = 0; block < kBlocksPerRound; ++block) {
      // Rising edges of loader p's panic input right after the previous
      // loader's block and right after its own; the input falls in between.
      runBlocks([&](int32_t l) {
        if (loaders[p] == nullptr) return;
        const bool rise = (block == 1 && l == (p + kLoaders - 1) % kLoaders) || (block == 5 && l == p);
        const bool fall = (block == 3 || block == 7) && l == p;
        if (rise || fall) {
          EXPECT_TRUE(loaders[p]->setAudio(orlin::kReloadPin, rise ? 1.0f : 0.0f));
        }
      });
    }
    if (round == kRounds / 2) {
      // The leaving loader's next load is of the larger file; it goes once its
      // GuiModule has taken the message (the host waits for the load to end).
      Instance& leaving = *loaders[kLeaving];
      ASSERT_TRUE(leaving.setText(filePin(0), medium.path()));
      const int32_t sent = leaving.opCount(Side::audio, host_op::sendToGui);
      for (int32_t n = 0; n < kMaxRounds && leaving.opCount(Side::audio, host_op::sendToGui) == sent; ++n)
        runBlocks(nullptr);
      ASSERT_GT(leaving.opCount(Side::audio, host_op::sendToGui), sent);
      for (int32_t n = 0; n < kMaxCalls && leaving.pendingGuiMessages() != 0; ++n) std::this_thread::yield();
      leaving.destroyAudio();
      leaving.destroyGui();
      loaders[kLeaving] = nullptr;
    }
  }

  const auto settled = [&] {
    for (int32_t l = 0; l < kLoaders; ++l) {
      if (loaders[l] == nullptr) continue;
      if (!loaders[l]->idle() || loaders[l]->pendingAudioMessages() != 0) return false;
      const StoreView store(loaders[l]->instanceHandle());
      for (int32_t slot = 0; slot < kSlots; ++slot)
        if (store.stamp(slot) < 0) return false;
    }
    return true;
  };
  int32_t rounds = 0;
  while (!settled() && rounds < kMaxRounds) {
    runBlocks(nullptr);
    ++rounds;
  }
  // How often a panic input caught a load message still queued: the
  // threads decide, so it is reported, not checked.
  int32_t refused = 0;
  for (Instance* loader : loaders) {
    if (loader == nullptr) continue;
    for (const intptr_t answer : guiAnswers(*loader)) refused += answer == orlin::kLoadRefused ? 1 : 0;
  }
  RecordProperty("refused_load_messages", refused);
  std::printf("load messages refused after a panic input freed their ticket: %d\n", refused);
  for (int32_t l = 0; l < kLoaders; ++l) {
    if (loaders[l] == nullptr) continue;
    SCOPED_TRACE(testing::Message() << "loader " << l);
    EXPECT_TRUE(loaders[l]->idle());
    EXPECT_EQ(loaders[l]->deliveriesDuringProcess(), 0);
    const StoreView store(loaders[l]->instanceHandle());
    for (int32_t slot = 0; slot < kSlots; ++slot) {
      SCOPED_TRACE(testing::Message() << "slot " << slot);
      const int32_t file = fileOf(l, slot, kRounds - 1);
      ASSERT_GE(store.stamp(slot), 0);
      EXPECT_EQ(store.fileName(slot), files[static_cast<size_t>(file)].path());
      const orlin::SampleInfo& record = store.record(slot);
      ASSERT_EQ(record.frameCount, 100 * (file + 1));
      ASSERT_NE(record.loopMode & 0x10000u, 0u);
      const auto* cells = static_cast<const int16_t*>(record.samplePtr);
      EXPECT_EQ(std::vector<int16_t>(cells, cells + record.frameCount), ramp(record.frameCount));
    }
  }
}

}  // namespace
}  // namespace loadertest

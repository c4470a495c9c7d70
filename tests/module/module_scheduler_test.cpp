// The audio-side loader in "Immediate" mode, driven as the host drives it:
// the link fill, the idle request, the pin rules and the scan that loads every
// changed slot within one process call.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/module/loader_harness.h"

namespace loadertest {
namespace {

inline int32_t nextStamp(int32_t stamp) {
  return static_cast<int32_t>((static_cast<uint32_t>(stamp) + 1u) & 0x7FFFFFFFu);
}

class ImmediateLoading : public LoaderTest {
 protected:
  // Names every file pin after `path` and loads all 255 slots in one block.
  static void loadEverySlot(Instance& loader, const std::string& path) {
    for (int32_t slot = 0; slot < orlin::kSlotCount; ++slot) ASSERT_TRUE(loader.setText(filePin(slot), path));
    loader.runBlock();
    const StoreView store(loader.instanceHandle());
    for (int32_t slot = 0; slot < orlin::kSlotCount; ++slot) ASSERT_GE(store.stamp(slot), 0) << "slot " << slot;
  }
  static std::vector<int32_t> stamps(const StoreView& store) {
    std::vector<int32_t> out;
    for (int32_t slot = 0; slot < orlin::kSlotCount; ++slot) out.push_back(store.stamp(slot));
    return out;
  }
};

// The first process call after open writes the InfoTable address into every
// cell of the link buffer, whatever its offset; no later call writes it.
TEST_F(ImmediateLoading, LinkFillOncePerOpen) {
  constexpr uint32_t kSentinel = 0xDEADBEEFu;
  const auto file = rampFile(100);
  for (const int32_t firstOffset : {0, 100}) {
    SCOPED_TRACE(testing::Message() << "first call at offset " << firstOffset);
    Host& host = makeHost();
    Instance& loader = addLoader(host);
    const StoreView store(loader.instanceHandle());
    float* link = loader.pinBuffer(orlin::kLinkPin);
    ASSERT_NE(link, nullptr);
    const auto fillSentinel = [&] {
      for (int32_t i = 0; i < loader.bufferFrames(); ++i) std::memcpy(&link[i], &kSentinel, sizeof kSentinel);
    };
    fillSentinel();
    ASSERT_TRUE(loader.setText(filePin(0), file.path()));
    loader.resetCounters();

    loader.runProcess(firstOffset, 16);
    for (int32_t i = 0; i < loader.bufferFrames(); ++i)
      ASSERT_EQ(cellBits(&link[i]), addressBits(store.infoTable)) << "cell " << i;
    if (firstOffset != 0) {
      // Nothing but the fill: no scan, no idle request.
      EXPECT_EQ(store.stamp(0), kNoStamp);
      EXPECT_EQ(loader.idleRequests(), 0);
      EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), 0);
    }

    fillSentinel();
    loader.runProcess(0, 16);
    loader.runProcess(0, 16);
    loader.runBlock();
    EXPECT_GE(store.stamp(0), 0);
    for (int32_t i = 0; i < loader.bufferFrames(); ++i) ASSERT_EQ(cellBits(&link[i]), kSentinel) << "cell " << i;
  }
}

// The link fill writes the first blockSize cells and no more: a host that
// never sends its block size runs blocks of 2048 frames, the module assumes
// 1024.
TEST_F(ImmediateLoading, LinkFillWritesBlockSizeCells) {
  constexpr uint32_t kSentinel = 0xDEADBEEFu;
  constexpr int32_t kHostBlock = 2048;
  static_assert(kHostBlock > hostsim::kDefaultBlockSize);
  HostConfig config;
  config.blockSize = kHostBlock;
  config.sendBlockSize = false;
  Host& host = makeHost(config);
  Instance& loader = addLoader(host);
  const StoreView store(loader.instanceHandle());
  float* link = loader.pinBuffer(orlin::kLinkPin);
  ASSERT_NE(link, nullptr);
  ASSERT_EQ(loader.bufferFrames(), kHostBlock);
  for (int32_t i = 0; i < kHostBlock; ++i) std::memcpy(&link[i], &kSentinel, sizeof kSentinel);
  loader.runBlock();
  for (int32_t i = 0; i < kHostBlock; ++i)
    ASSERT_EQ(cellBits(&link[i]), i < hostsim::kDefaultBlockSize ? addressBits(store.infoTable) : kSentinel)
        << "cell " << i;
}

// InfoTable record 255 belongs to no slot: loads of slot 254 in either mode,
// a panic reset and an unload leave every byte of it as it was.
TEST_F(ImmediateLoading, Record255BelongsToNoSlot) {
  constexpr uint8_t kPattern = 0xA5;
  const auto file = rampFile(100);
  for (const int16_t mode : {kImmediate, kBackground}) {
    SCOPED_TRACE(mode == kImmediate ? "Immediate" : "Background");
    Host& host = makeHost();
    Instance& loader = mode == kImmediate ? immediateLoader(host) : backgroundLoader(host);
    const StoreView store(loader.instanceHandle());
    auto* record255 = reinterpret_cast<uint8_t*>(&store.infoTable[orlin::kSlotCount]);
    std::memset(record255, kPattern, sizeof(orlin::SampleInfo));
    const std::vector<uint8_t> untouched(sizeof(orlin::SampleInfo), kPattern);

    ASSERT_TRUE(loader.setText(filePin(253), file.path()));
    ASSERT_TRUE(loader.setText(filePin(254), file.path()));
    settleBackground(loader);
    ASSERT_GE(store.stamp(254), 0);
    ASSERT_TRUE(loader.setList(orlin::kLofiPin, 2));
    settleBackground(loader);
    ASSERT_TRUE(loader.setAudio(orlin::kReloadPin, 1.0f));
    settleBackground(loader);
    ASSERT_GE(store.stamp(254), 0);
    ASSERT_TRUE(loader.setText(filePin(254), ""));
    settleBackground(loader);
    ASSERT_TRUE(store.empty(254));
    EXPECT_EQ(std::vector<uint8_t>(record255, record255 + sizeof(orlin::SampleInfo)), untouched);
  }
}

TEST_F(ImmediateLoading, IdleWhenNothingToScan) {
  Host& host = makeHost();
  Instance& loader = immediateLoader(host);
  loader.resetCounters();
  loader.runProcess(32, 32);  // a call within a block does nothing
  EXPECT_EQ(loader.idleRequests(), 0);
  for (int32_t i = 0; i < 3; ++i) loader.runProcess(0, 32);
  EXPECT_EQ(loader.idleRequests(), 3);
  EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), 0);
  EXPECT_EQ(loader.statusChanges(orlin::kLinkPin), 0);
  // The host keeps an idle module asleep until a pin changes.
  EXPECT_FALSE(loader.runBlock());
}

// From an initialising open to the first process call the store holds only
// empty names: a file pin change marks its slot without asking for its name.
TEST_F(ImmediateLoading, FilePinBeforeFirstBlock) {
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& loader = addLoader(host);
  const StoreView store(loader.instanceHandle());
  EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), 0);  // the initial "" values
  ASSERT_TRUE(loader.setText(filePin(5), file.path()));
  EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), 0);

  loader.runBlock();
  EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), 1);
  EXPECT_GE(store.stamp(5), 0);
  EXPECT_EQ(store.fileName(5), file.path());

  // From now on a file pin change asks for the name at once.
  ASSERT_TRUE(loader.setText(filePin(6), file.path()));
  EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), 2);
}

// A file pin that reports the name already loaded keeps the stamp; another
// name makes the slot unusable at once, before the scan.
TEST_F(ImmediateLoading, FilePinNameRule) {
  const auto first = rampFile(100);
  const auto second = rampFile(200);
  Host& host = makeHost();
  Instance& loader = immediateLoader(host);
  const StoreView store(loader.instanceHandle());
  ASSERT_TRUE(loader.setText(filePin(5), first.path()));
  loader.runBlock();
  const int32_t loaded = store.stamp(5);
  ASSERT_GE(loaded, 0);

  ASSERT_TRUE(loader.setText(filePin(5), first.path()));
  EXPECT_EQ(store.stamp(5), loaded);
  ASSERT_TRUE(loader.setText(filePin(5), second.path()));
  EXPECT_EQ(store.stamp(5), kNoStamp);

  loader.runBlock();
  EXPECT_GE(store.stamp(5), 0);
  EXPECT_NE(store.stamp(5), loaded);
  EXPECT_EQ(store.record(5).frameCount, 200);
}

// Three marked slots load within one process call, with consecutive stamps in
// slot order; the call leaves the lock free and no scan pending.
TEST_F(ImmediateLoading, MarkedSlotsLoadInOneCall) {
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& loader = immediateLoader(host);
  Instance& other = immediateLoader(host);
  const StoreView store(loader.instanceHandle());
  const StoreView otherStore(other.instanceHandle());
  for (const int32_t slot : {200, 3, 10}) ASSERT_TRUE(loader.setText(filePin(slot), file.path()));
  loader.resetCounters();

  EXPECT_TRUE(loader.runBlock());
  EXPECT_EQ(loader.processCalls(), 1);
  const int32_t first = store.stamp(3);
  ASSERT_GE(first, 0);
  EXPECT_EQ(store.stamp(10), nextStamp(first));
  EXPECT_EQ(store.stamp(200), nextStamp(nextStamp(first)));
  EXPECT_EQ(loader.statusChanges(orlin::kLinkPin), 3);
  for (const int32_t slot : {3, 10, 200}) {
    EXPECT_EQ(store.fileName(slot), file.path());
    EXPECT_EQ(store.settings(slot), (std::vector<int32_t>{kStorageMixed, 1, kStereo, 0}));
    EXPECT_EQ(store.buffer(slot), store.record(slot).samplePtr);
  }

  // The lock is free: another instance scans and loads at once, and its load
  // takes the next number of the one sequence of the process.
  ASSERT_TRUE(other.setText(filePin(0), file.path()));
  other.runBlock();
  EXPECT_EQ(otherStore.stamp(0), nextStamp(store.stamp(200)));

  // No scan pending: the next call only idles.
  loader.resetCounters();
  loader.runProcess(0, 16);
  EXPECT_EQ(loader.idleRequests(), 1);
  EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), 0);
}

TEST_F(ImmediateLoading, UnchangedSlotIsNotReloaded) {
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& loader = immediateLoader(host);
  const StoreView store(loader.instanceHandle());
  ASSERT_TRUE(loader.setText(filePin(3), file.path()));
  loader.runBlock();
  const int32_t stamp = store.stamp(3);
  void* const buffer = store.buffer(3);
  ASSERT_GE(stamp, 0);

  loader.resetCounters();
  ASSERT_TRUE(loader.setText(filePin(3), file.path()));
  EXPECT_TRUE(loader.runBlock());
  EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), 2);  // the pin rule and the scan
  EXPECT_EQ(loader.statusChanges(orlin::kLinkPin), 0);
  EXPECT_EQ(store.stamp(3), stamp);
  EXPECT_EQ(store.buffer(3), buffer);
}

// The settings rule marks every slot when any of the four settings differs
// from the last seen; the scan then reloads each slot whose recorded settings
// differ. A value seen already changes nothing.
TEST_F(ImmediateLoading, SettingsRule) {
  struct Case {
    int32_t pin;
    int16_t value;
    bool reload;
    int32_t frames;  // frame count after the step
  };
  const Case cases[] = {
      {orlin::kStereoPin, kStereo, false, 100},   // the value it has
      {orlin::kStereoPin, kMono, true, 100},
      {orlin::kStereoPin, kMono, false, 100},
      {orlin::kStoragePin, kStorage16bit, true, 100},
      {orlin::kNormalisePin, 0, false, 100},
      {orlin::kNormalisePin, 2, true, 100},
      {orlin::kLofiPin, 2, true, 50},             // LoFi: the same file, half the frames
      {orlin::kLofiPin, 2, false, 50},
      {orlin::kLofiPin, 1, true, 100},
  };
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& loader = immediateLoader(host);
  const StoreView store(loader.instanceHandle());
  loadEverySlot(loader, file.path());

  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pin " << c.pin << " := " << c.value);
    const std::vector<int32_t> before = stamps(store);
    loader.resetCounters();
    ASSERT_TRUE(loader.setList(c.pin, c.value));
    loader.runBlock();
    if (c.reload) {
      EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), orlin::kSlotCount);
      EXPECT_EQ(loader.statusChanges(orlin::kLinkPin), orlin::kSlotCount);
      for (int32_t slot = 0; slot < orlin::kSlotCount; ++slot) {
        ASSERT_GE(store.stamp(slot), 0) << "slot " << slot;
        ASSERT_NE(store.stamp(slot), before[static_cast<size_t>(slot)]) << "slot " << slot;
      }
    } else {
      EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), 0);
      EXPECT_EQ(loader.idleRequests(), 1);
      EXPECT_EQ(stamps(store), before);
    }
    const std::vector<int32_t> settings{*loader.listValue(orlin::kStoragePin), *loader.listValue(orlin::kLofiPin),
                                        *loader.listValue(orlin::kStereoPin), *loader.listValue(orlin::kNormalisePin)};
    EXPECT_EQ(store.settings(0), settings);
    EXPECT_EQ(store.settings(254), settings);
    EXPECT_EQ(store.record(254).frameCount, c.frames);
  }
}

// "Loading System" is not one of the recorded settings: switching it either
// way keeps every sample as it is and reads no file.
TEST_F(ImmediateLoading, SwitchingTheLoadingSystemReloadsNothing) {
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& loader = immediateLoader(host);
  const StoreView store(loader.instanceHandle());
  loadEverySlot(loader, file.path());
  const std::vector<int32_t> before = stamps(store);
  for (const int16_t mode : {kBackground, kImmediate, kBackground, kImmediate}) {
    SCOPED_TRACE(mode == kBackground ? "to Background" : "to Immediate");
    loader.resetCounters();
    ASSERT_TRUE(loader.setList(orlin::kLoadingPin, mode));
    ASSERT_GT(settleBackground(loader), 0);
    EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), 0);
    EXPECT_EQ(messagesToGui(loader, orlin::kLoadMessage), 0);
    EXPECT_EQ(stamps(store), before);
  }
}

// The normalise setting picks the gain of the loads that follow: the largest
// float cell becomes 0.99998 x gain. A value outside the list is held to it.
TEST_F(ImmediateLoading, NormaliseGain) {
  constexpr float kTarget = 0.99998f;
  const float unnormalised = static_cast<float>(16384 * (0.99998 / 32768.0));
  struct Case {
    int16_t setting;
    float peak;
  };
  const Case cases[] = {
      {1, kTarget},          {2, kTarget * 0.5f},   {3, kTarget * 0.25f}, {4, kTarget * 0.125f},
      {5, kTarget * 0.0625f}, {0, unnormalised},
      // Outside the list's range: held to its ends, "-24 dB" and "OFF". (Each
      // differs from the low byte recorded before it, so each reloads.)
      {6, kTarget * 0.0625f}, {-1, unnormalised}, {32767, kTarget * 0.0625f}, {-32768, unnormalised},
      // -1 is recorded as the byte 0xFF; as a signed byte it differs from 255.
      {-1, unnormalised}, {255, kTarget * 0.0625f},
  };
  const auto file = monoFile({0, 1000, -16384, 8000, -300, 16000});
  Host& host = makeHost();
  Instance& loader = immediateLoader(host);
  const StoreView store(loader.instanceHandle());
  ASSERT_TRUE(loader.setList(orlin::kStoragePin, kStorage32bit));
  ASSERT_TRUE(loader.setText(filePin(7), file.path()));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "normalise " << c.setting);
    ASSERT_TRUE(loader.setList(orlin::kNormalisePin, c.setting));
    loader.runBlock();
    const orlin::SampleInfo& record = store.record(7);
    ASSERT_GE(store.stamp(7), 0);
    ASSERT_EQ(record.loopMode & 0x10000u, 0u);  // float cells
    const auto* cells = static_cast<const float*>(record.samplePtr);
    float peak = 0.0f;
    for (int32_t i = 0; i < record.frameCount; ++i) peak = std::max(peak, std::fabs(cells[i]));
    EXPECT_NEAR(peak, c.peak, 2e-7f);
  }
}

// The panic input resets every slot on a rising edge only; the edge is judged
// on the bit patterns as signed integers, so -0.0 is not above zero.
TEST_F(ImmediateLoading, PanicRisingEdges) {
  struct Step {
    float value;
    bool reset;
  };
  const Step steps[] = {
      {1.0f, true},   {1.0f, false},  {0.0f, false}, {1.0f, true},   {-0.0f, false}, {2.0f, true},
      {0.5f, false},  {-1.0f, false}, {-0.0f, false}, {0.0f, false},
      {std::numeric_limits<float>::denorm_min(), true},  // the smallest pattern above zero
      // NaNs count by their sign bit, as every other pattern.
      {-1.0f, false}, {std::numeric_limits<float>::quiet_NaN(), true}, {1.0f, false},
      {-std::numeric_limits<float>::quiet_NaN(), false}, {1.0f, true},
  };
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& loader = immediateLoader(host);
  const StoreView store(loader.instanceHandle());
  loadEverySlot(loader, file.path());

  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "panic input " << s.value << " (bits " << std::hex
                                    << cellBits(&s.value) << ")");
    const std::vector<int32_t> before = stamps(store);
    loader.resetCounters();
    ASSERT_TRUE(loader.setAudio(orlin::kReloadPin, s.value));
    int32_t emptied = 0;
    for (int32_t slot = 0; slot < orlin::kSlotCount; ++slot)
      if (store.fileName(slot) == orlin::kEmptyFileName) ++emptied;
    EXPECT_EQ(emptied, s.reset ? orlin::kSlotCount : 0);

    loader.runBlock();
    // A reset reloads every named slot; otherwise nothing is scanned.
    EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), s.reset ? orlin::kSlotCount : 0);
    for (int32_t slot = 0; slot < orlin::kSlotCount; ++slot) {
      ASSERT_EQ(store.fileName(slot), file.path()) << "slot " << slot;
      ASSERT_GE(store.stamp(slot), 0) << "slot " << slot;
      if (!s.reset) {
        ASSERT_EQ(store.stamp(slot), before[static_cast<size_t>(slot)]) << "slot " << slot;
      }
    }
  }
}

// Clearing the file pin of a loaded slot unloads it; a marked slot with no
// name and no sample costs no name request.
TEST_F(ImmediateLoading, ClearingFilePinUnloads) {
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& loader = immediateLoader(host);
  const StoreView store(loader.instanceHandle());
  ASSERT_TRUE(loader.setText(filePin(3), file.path()));
  loader.runBlock();
  ASSERT_GE(store.stamp(3), 0);

  ASSERT_TRUE(loader.setText(filePin(3), ""));
  EXPECT_EQ(store.stamp(3), kNoStamp);  // at once
  loader.resetCounters();
  loader.runBlock();
  EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), 1);
  EXPECT_TRUE(store.empty(3));

  // Cleared again, with nothing loaded: no name request in the scan.
  ASSERT_TRUE(loader.setText(filePin(3), ""));
  loader.resetCounters();
  loader.runBlock();
  EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), 0);
  EXPECT_TRUE(store.empty(3));
  loader.runProcess(0, 16);
  EXPECT_EQ(loader.idleRequests(), 1);
}

// A file that cannot be loaded leaves its slot empty; the neighbours load.
TEST_F(ImmediateLoading, UnloadableFileLeavesSlotEmpty) {
  const auto file = rampFile(100);
  const auto notWave = wavtest::WavFile().formType("AVI ").fmt({}).data(wavtest::pcm16({1, 2})).write();
  const std::string missing = file.path() + ".missing.wav";
  Host& host = makeHost();
  Instance& loader = immediateLoader(host);
  const StoreView store(loader.instanceHandle());
  ASSERT_TRUE(loader.setText(filePin(3), file.path()));
  ASSERT_TRUE(loader.setText(filePin(4), missing));
  ASSERT_TRUE(loader.setText(filePin(5), notWave.path()));
  ASSERT_TRUE(loader.setText(filePin(6), file.path()));
  loader.resetCounters();
  loader.runBlock();
  EXPECT_GE(store.stamp(3), 0);
  EXPECT_TRUE(store.empty(4));
  EXPECT_TRUE(store.empty(5));
  EXPECT_GE(store.stamp(6), 0);
  EXPECT_EQ(store.stamp(6), nextStamp(store.stamp(3)));  // failures take no number
  EXPECT_EQ(loader.statusChanges(orlin::kLinkPin), 4);
  // Named again, the slot is tried again.
  loader.resetCounters();
  ASSERT_TRUE(loader.setText(filePin(4), missing));
  loader.runBlock();
  EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), 2);
  EXPECT_EQ(loader.statusChanges(orlin::kLinkPin), 1);
  EXPECT_TRUE(store.empty(4));
}

// A player finds the store through the link pin alone and reads a slot's
// region once its stamp says it is complete.
TEST_F(ImmediateLoading, PlayerReadsThroughTheLink) {
  if (sizeof(void*) != 4) GTEST_SKIP() << "the link carries 32-bit addresses";
  const std::vector<int16_t> samples = ramp(500, 61);
  const auto file = monoFile(samples);
  Host& host = makeHost();
  Instance& loader = immediateLoader(host);
  ASSERT_TRUE(loader.setList(orlin::kStoragePin, kStorage16bit));
  loader.runBlock();

  const TestPlayer player(loader.pinBuffer(orlin::kLinkPin) + loader.bufferFrames() - 1);
  const StoreView store(loader.instanceHandle());
  ASSERT_EQ(player.infoTable(), store.infoTable);
  ASSERT_EQ(player.fileTable(), store.fileTable);
  EXPECT_FALSE(player.region16(42).has_value());

  ASSERT_TRUE(loader.setText(filePin(42), file.path()));
  EXPECT_EQ(player.stamp(42), kNoStamp);
  const int32_t blocks = loader.runBlocksUntil([&] { return player.stamp(42) >= 0; }, kMaxBlocks);
  ASSERT_GE(blocks, 1);
  EXPECT_EQ(std::string(player.fileTable() + 42 * orlin::kFileNameBytes), file.path());
  const auto cells = player.region16(42);
  ASSERT_TRUE(cells.has_value());
  EXPECT_EQ(*cells, samples);
}

// Each open sets the process-wide host rate (44100 when the host sends
// none); every later load of every instance uses the last one set.
TEST_F(ImmediateLoading, HostSampleRate) {
  struct Case {
    bool sendRate;
    float rate;
    float ratio;  // of a 44100 Hz file at LoFi 1
  };
  const Case cases[] = {{true, 22050.0f, 2.0f}, {true, 96000.0f, 44100.0f / 96000.0f}, {false, 0.0f, 1.0f}};
  const auto file = rampFile(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "host rate " << (c.sendRate ? c.rate : 0.0f));
    HostConfig config;
    config.sendSampleRate = c.sendRate;
    config.sampleRate = c.rate;
    Host& host = makeHost(config);
    Instance& loader = immediateLoader(host);
    ASSERT_TRUE(loader.setText(filePin(0), file.path()));
    loader.runBlock();
    EXPECT_FLOAT_EQ(StoreView(loader.instanceHandle()).record(0).rateRatio, c.ratio);
  }

  HostConfig slow;
  slow.sampleRate = 22050.0f;
  Instance& first = immediateLoader(makeHost(slow));
  HostConfig fast;
  fast.sampleRate = 88200.0f;
  immediateLoader(makeHost(fast));
  ASSERT_TRUE(first.setText(filePin(1), file.path()));
  first.runBlock();
  EXPECT_FLOAT_EQ(StoreView(first.instanceHandle()).record(1).rateRatio, 0.5f);
}

// Without its tables the loader keeps no store: it takes pin changes and
// messages, loads nothing and touches no table.
TEST_F(ImmediateLoading, WithoutStore) {
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance* loader = host.addInstance();
  ASSERT_NE(loader, nullptr);
  char fileTableName[32];
  std::snprintf(fileTableName, sizeof fileTableName, "TQsmFILE %x", static_cast<unsigned>(loader->instanceHandle()));
  hostsim::shared::setNull(fileTableName, true);
  ASSERT_TRUE(loader->open());
  const StoreView store(loader->instanceHandle());
  ASSERT_NE(store.idBlock, nullptr);
  ASSERT_NE(store.infoTable, nullptr);
  EXPECT_EQ(store.fileTable, nullptr);

  for (const int16_t loading : {kImmediate, kBackground}) {
    ASSERT_TRUE(loader->setList(orlin::kLoadingPin, loading));
    ASSERT_TRUE(loader->setText(filePin(0), file.path()));
    ASSERT_TRUE(loader->setList(orlin::kLofiPin, 2));
    ASSERT_TRUE(loader->setAudio(orlin::kReloadPin, 1.0f));
    ASSERT_TRUE(loader->setAudio(orlin::kReloadPin, 0.0f));
    loader->pumpGui();
    for (int32_t i = 0; i < 3; ++i) loader->runBlock();
    loader->dispatchAudio(module_op::guiMessage, 0, 0);
  }
  EXPECT_EQ(loader->opCount(Side::audio, host_op::resolveFileName), 0);
  EXPECT_EQ(messagesToGui(*loader, orlin::kLoadMessage), 0);
  // The open's initial value and the two changes each sent an attach message.
  EXPECT_EQ(guiAnswers(*loader), std::vector<intptr_t>(3, orlin::kAttachAnswer));
  // The tables it was given stay as the host made them.
  EXPECT_EQ(store.idBlock->magic, 0u);
  EXPECT_EQ(store.idBlock->userFlags, 0u);
  for (int32_t word = 0; word < orlin::kInfoTableWords; ++word)
    ASSERT_EQ(reinterpret_cast<const uint32_t*>(store.infoTable)[word], 0u) << "word " << word;
}

}  // namespace
}  // namespace loadertest

// Shared by the module and GUI tests: a simulated host with the loader in it,
// a view of one instance's sample store by table name, fixture files and a
// player that finds the store through the link pin, as TQ_Sample does (the
// reference player, with its checks).
//
// The library under test is the product (.so, path in ORLIN_MODULE_PATH) or,
// when ORLIN_LINKED_MODULE is defined, the two exports linked into the test,
// so that the test can read the module's process-wide values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostsim/hostsim.h"
#include "hostsim/player.h"
#include "module/host.h"
#include "module/module.h"
#include "platform/platform.h"
#include "store/sample_store.h"
#include "tests/support/store_view.h"
#include "tests/support/wav_writer.h"

namespace loadertest {

using hostsim::Host;
using hostsim::HostConfig;
using hostsim::Instance;
using hostsim::InstanceConfig;
using hostsim::Side;

// List values of the settings pins.
inline constexpr int16_t kStorage32bit = 0;
inline constexpr int16_t kStorage16bit = 1;
inline constexpr int16_t kStorageMixed = 2;
inline constexpr int16_t kImmediate = 0;
inline constexpr int16_t kBackground = 1;
inline constexpr int16_t kMono = 0;
inline constexpr int16_t kStereo = 1;

// Bounds for loops that wait on the module: generous, never a time.
inline constexpr int32_t kMaxBlocks = 100000;

inline int32_t filePin(int32_t slot) { return orlin::kFirstFilePin + slot; }

inline hostsim::Library& loaderLibrary() {
#if defined(ORLIN_LINKED_MODULE)
  static hostsim::Library* library =
      hostsim::Library::fromExports("linked loader", &getModuleProperties, &makeModule);
  return *library;
#else
  std::string error;
  hostsim::Library* library = hostsim::Library::open(ORLIN_MODULE_PATH, &error);
  if (library == nullptr) {
    ADD_FAILURE() << error;
    std::abort();
  }
  return *library;
#endif
}

// The 32 bits a link pin cell carries.
inline uint32_t cellBits(const float* cell) {
  uint32_t bits;
  std::memcpy(&bits, cell, sizeof bits);
  return bits;
}
inline uint32_t addressBits(const void* address) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

// What a TQ_Sample player does, through the reference player
// (hostsim/player.h): takes the InfoTable address from the bits of a link
// sample and reads a slot only while its stamp says it is complete. Every
// read is a checked one, and each violation the reference player reports
// fails the test: the heap checks where the module code is linked into the
// test and heap tracking is on, else the record checks (a library loaded at
// run time keeps its heap to itself). The checks need the slot's BufferTable
// entry, which a player never sees; the player finds the table by the name
// that belongs to its InfoTable. The link carries 32-bit addresses.
class TestPlayer {
 public:
  explicit TestPlayer(const float* linkCell) : TestPlayer(hostsim::player::infoTableFromLink(linkCell)) {}
  // A player that already holds the InfoTable address (any address width).
  explicit TestPlayer(const orlin::SampleInfo* infoTable) : store_{infoTable, bufferTableOf(infoTable)} {}

  const orlin::SampleInfo* infoTable() const { return store_.infoTable; }
  // Record 0's word, the FileTable address a player is given.
  const char* fileTable() const { return static_cast<const char*>(store_.infoTable[0].fileTableAddr); }
  int32_t stamp(int32_t slot) const { return read(slot, false).stamp; }

  // The play region's left-channel cells, or nothing while the slot is not
  // usable or its cells are not 16-bit. The stamp is read first (acquire),
  // and again after the copy: a changed stamp means the copy may be torn.
  std::optional<std::vector<int16_t>> region16(int32_t slot) const {
    const hostsim::player::SlotRead r = read(slot, true);
    if (!r.loaded() || r.stampAfter != r.stamp || !r.int16Cells || r.data.empty()) return std::nullopt;
    std::vector<int16_t> cells;
    for (int64_t i = r.playStart; i < r.playEnd; ++i) cells.push_back(static_cast<int16_t>(r.cell(0, i)));
    return cells;
  }

 private:
  static hostsim::player::Checks checks() {
#if defined(ORLIN_LINKED_MODULE)
    if (orlin::platform::heapTracking()) return hostsim::player::Checks::heap;
#endif
    return hostsim::player::Checks::record;
  }

  // The BufferTable named like the InfoTable at `infoTable` ("TQsmINFO %x"
  // and "TQsmBUFF %x" of one instance handle); null when there is none.
  static void* const* bufferTableOf(const orlin::SampleInfo* infoTable) {
    const std::string info = "TQsmINFO ";
    for (const std::string& name : hostsim::shared::names()) {
      if (name.rfind(info, 0) == 0 && hostsim::shared::find(name) == infoTable)
        return static_cast<void* const*>(hostsim::shared::find("TQsmBUFF " + name.substr(info.size())));
    }
    return nullptr;
  }

  hostsim::player::SlotRead read(int32_t slot, bool keepCells) const {
    hostsim::player::SlotRead r = hostsim::player::readSlot(
        store_, slot, {.checks = checks(), .keepCells = keepCells, .hashCells = false});
    for (const hostsim::player::Violation& v : r.violations) ADD_FAILURE() << "slot " << slot << ": " << v.text();
    return r;
  }

  hostsim::player::Store store_;
};

// Fixture files.
inline std::vector<int16_t> ramp(int32_t frames, int16_t step = 7) {
  std::vector<int16_t> samples(static_cast<size_t>(frames));
  for (int32_t i = 0; i < frames; ++i) samples[static_cast<size_t>(i)] = static_cast<int16_t>((i * step) % 30000 - 15000);
  return samples;
}
inline wavtest::TempFile monoFile(const std::vector<int16_t>& samples, uint32_t sampleRate = 44100) {
  return wavtest::WavFile().fmt({.channels = 1, .sampleRate = sampleRate}).data(wavtest::pcm16(samples)).write();
}
inline wavtest::TempFile rampFile(int32_t frames) { return monoFile(ramp(frames)); }

// Counts of the host operations and messages a step made.
inline int32_t messagesToGui(const Instance& instance, intptr_t index) {
  int32_t n = 0;
  for (const hostsim::LogEntry& e : instance.log())
    if (e.kind == hostsim::Kind::hostOp && e.side == Side::audio && e.op == host_op::sendToGui && e.index == index) ++n;
  return n;
}
// The values the GuiModule answered with (GUI host operation 2), in order.
inline std::vector<intptr_t> guiAnswers(const Instance& instance) {
  std::vector<intptr_t> values;
  for (const hostsim::LogEntry& e : instance.log())
    if (e.kind == hostsim::Kind::hostOp && e.side == Side::gui && e.op == gui_host_op::sendToAudio)
      values.push_back(e.value);
  return values;
}

class LoaderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    hosts_.clear();
    hostsim::shared::freeAll();
  }

  Host& makeHost(HostConfig config = {}) {
    hosts_.push_back(std::make_unique<Host>(loaderLibrary(), config));
    return *hosts_.back();
  }

  // An opened loader; the host has delivered every pin's initial value.
  Instance& addLoader(Host& host, InstanceConfig config = {}) {
    Instance* instance = host.addInstance(config);
    if (instance == nullptr) {
      ADD_FAILURE() << host.lastError();
      std::abort();
    }
    EXPECT_TRUE(instance->open());
    return *instance;
  }

  // An opened Immediate-mode loader that has run its first block.
  Instance& immediateLoader(Host& host, InstanceConfig config = {}) {
    Instance& loader = addLoader(host, config);
    loader.runBlock();
    return loader;
  }

  // An opened Background-mode loader (manual GUI) whose GuiModule has taken
  // the attach messages, with the answers delivered and its first scan done.
  Instance& backgroundLoader(Host& host, InstanceConfig config = {}) {
    Instance& loader = addLoader(host, config);
    loader.setList(orlin::kLoadingPin, kBackground);
    loader.pumpGui();
    loader.runBlock();
    return loader;
  }

  // A new Module of `earlier`'s instance (its store), opened by a host of
  // `config` that gives it its settings one by one, as a host restoring a
  // saved patch does before the file names: the storage and loading systems
  // given, "Stereo", normalisation off, no LoFi.
  Instance& takeOverLoader(const Instance& earlier, int16_t storage, int16_t loading, HostConfig config = {}) {
    config.deliverInitialValues = false;
    InstanceConfig same;
    same.instanceHandle = earlier.instanceHandle();
    Instance& loader = addLoader(makeHost(config), same);
    EXPECT_TRUE(loader.setList(orlin::kStoragePin, storage));
    EXPECT_TRUE(loader.setList(orlin::kLoadingPin, loading));
    EXPECT_TRUE(loader.setList(orlin::kStereoPin, kStereo));
    EXPECT_TRUE(loader.setList(orlin::kNormalisePin, 0));
    EXPECT_TRUE(loader.setList(orlin::kLofiPin, 1));
    return loader;
  }

  // A Background-mode loader whose GuiModule answered its attach messages and
  // then went (the Module stays): the host loses every message the loader
  // sends from then on, its load messages included.
  Instance& loaderLosingItsMessages(Host& host) {
    Instance& loader = backgroundLoader(host);
    loader.destroyGui();
    return loader;
  }

  // Background mode, manual GUI: blocks and GUI deliveries until the loader
  // idles with nothing in flight. Answers the blocks run.
  static int32_t settleBackground(Instance& loader) {
    for (int32_t n = 0; n < kMaxBlocks; ++n) {
      loader.runBlock();
      const int32_t pumped = loader.pumpGui();
      if (pumped == 0 && loader.idle() && loader.pendingAudioMessages() == 0) return n + 1;
    }
    ADD_FAILURE() << "the loader never settled";
    return -1;
  }

  std::vector<std::unique_ptr<Host>> hosts_;
};

}  // namespace loadertest

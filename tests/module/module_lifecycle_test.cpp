// Whole lives of loader instances: loading every slot, panic and reload,
// teardown, and a later Module of the same instance taking the store over.
// The exports are linked in, so the test sees the module's heap count.
#include <atomic>

#include "platform/platform.h"
#include "tests/module/loader_harness.h"

namespace loadertest {
namespace {

// The loader behind a host whose file-name resolution (op 16) writes nothing
// into the buffer for one pin: makeModule hands the module a callback that
// answers that call itself and passes every other call to the host's.
std::atomic<int32_t> silentFilePin{-1};
std::atomic<SEHostCallback> hostsCallback{nullptr};

intptr_t SE_CDECL silentResolveCallback(void* record, int32_t op, intptr_t index, intptr_t value, void* pointer,
                                        float option) {
  if (op == host_op::resolveFileName && index == silentFilePin.load()) return 0;
  return hostsCallback.load()(record, op, index, value, pointer, option);
}

void* SE_CDECL silentResolveMakeModule(int32_t index, int32_t kind, SEHostCallback callback, void* hostValue) {
  hostsCallback.store(callback);
  return makeModule(index, kind, &silentResolveCallback, hostValue);
}

hostsim::Library& silentResolveLibrary() {
  static hostsim::Library* library =
      hostsim::Library::fromExports("loader, op 16 silent for one pin", &getModuleProperties, &silentResolveMakeModule);
  return *library;
}

class Lifecycle : public LoaderTest {
 protected:
  static void nameEverySlot(Instance& loader, const std::string& path) {
    for (int32_t slot = 0; slot < orlin::kSlotCount; ++slot) ASSERT_TRUE(loader.setText(filePin(slot), path));
  }
  static std::vector<int32_t> stamps(const StoreView& store) {
    std::vector<int32_t> out;
    for (int32_t slot = 0; slot < orlin::kSlotCount; ++slot) out.push_back(store.stamp(slot));
    return out;
  }
  static std::vector<void*> buffers(const StoreView& store) {
    return std::vector<void*>(store.bufferTable, store.bufferTable + orlin::kSlotCount);
  }
  static bool allEmpty(const StoreView& store) {
    for (int32_t slot = 0; slot < orlin::kSlotCount; ++slot)
      if (!store.empty(slot)) return false;
    return true;
  }
  // A host that gives no initial values: the test delivers them as a host
  // does that restores a saved patch (settings first, then the file names).
  static HostConfig restoringHost() {
    HostConfig config;
    config.deliverInitialValues = false;
    return config;
  }
};

// 255 slots loaded, reset by the panic input and reloaded, then both objects
// destroyed: each buffer is freed exactly once, by the last user.
TEST_F(Lifecycle, EveryBufferFreedOnce) {
  const auto file = rampFile(300);
  const int32_t before = orlin::platform::liveHeapBlocks();
  Host& host = makeHost();
  Instance& loader = addLoader(host);
  loader.pumpGui();  // the GuiModule takes the attach message
  loader.runBlock();
  const StoreView store(loader.instanceHandle());
  EXPECT_EQ(store.idBlock->userFlags, orlin::kAudioUserBits | orlin::kGuiUserBits);

  nameEverySlot(loader, file.path());
  loader.runBlock();
  EXPECT_EQ(orlin::platform::liveHeapBlocks(), before + orlin::kSlotCount);
  const std::vector<int32_t> first = stamps(store);
  for (const int32_t stamp : first) ASSERT_GE(stamp, 0);

  ASSERT_TRUE(loader.setAudio(orlin::kReloadPin, 1.0f));
  loader.runBlock();
  EXPECT_EQ(orlin::platform::liveHeapBlocks(), before + orlin::kSlotCount);
  for (int32_t slot = 0; slot < orlin::kSlotCount; ++slot) {
    ASSERT_GE(store.stamp(slot), 0);
    ASSERT_NE(store.stamp(slot), first[static_cast<size_t>(slot)]);
  }

  // The Module goes first: the GuiModule still uses the store.
  const std::vector<int32_t> loaded = stamps(store);
  loader.destroyAudio();
  EXPECT_EQ(store.idBlock->userFlags, orlin::kGuiUserBits);
  EXPECT_EQ(orlin::platform::liveHeapBlocks(), before + orlin::kSlotCount);
  EXPECT_EQ(stamps(store), loaded);

  loader.destroyGui();
  EXPECT_EQ(store.idBlock->userFlags, 0u);
  EXPECT_EQ(orlin::platform::liveHeapBlocks(), before);
  EXPECT_TRUE(allEmpty(store));
  EXPECT_EQ(store.idBlock->magic, orlin::kStoreMagic);
}

// A new Module of the same instance, while the GuiModule holds the store,
// takes every sample over: it checks each slot and loads none.
TEST_F(Lifecycle, SecondModuleTakesTheStoreOver) {
  const auto file = rampFile(300);
  const int32_t before = orlin::platform::liveHeapBlocks();
  Host& host = makeHost();
  Instance& first = addLoader(host);
  first.pumpGui();
  first.runBlock();
  nameEverySlot(first, file.path());
  first.runBlock();
  const StoreView store(first.instanceHandle());
  const std::vector<int32_t> loaded = stamps(store);
  const std::vector<void*> held = buffers(store);
  first.destroyAudio();

  Host& restoring = makeHost(restoringHost());
  InstanceConfig same;
  same.instanceHandle = first.instanceHandle();
  Instance& second = addLoader(restoring, same);
  EXPECT_EQ(store.idBlock->userFlags, orlin::kAudioUserBits | orlin::kGuiUserBits);
  // Taken over: no scan is pending.
  second.runBlock();
  EXPECT_EQ(second.idleRequests(), 1);
  EXPECT_EQ(second.opCount(Side::audio, host_op::resolveFileName), 0);

  ASSERT_TRUE(second.setList(orlin::kStoragePin, kStorageMixed));
  ASSERT_TRUE(second.setList(orlin::kLoadingPin, kImmediate));
  ASSERT_TRUE(second.setList(orlin::kStereoPin, kStereo));
  ASSERT_TRUE(second.setList(orlin::kNormalisePin, 0));
  ASSERT_TRUE(second.setList(orlin::kLofiPin, 1));
  ASSERT_TRUE(second.setAudio(orlin::kReloadPin, 0.0f));
  nameEverySlot(second, file.path());
  second.resetCounters();
  second.runBlock();
  EXPECT_EQ(second.opCount(Side::audio, host_op::resolveFileName), orlin::kSlotCount);
  EXPECT_EQ(second.statusChanges(orlin::kLinkPin), 0);
  EXPECT_EQ(stamps(store), loaded);
  EXPECT_EQ(buffers(store), held);
  EXPECT_EQ(orlin::platform::liveHeapBlocks(), before + orlin::kSlotCount);

  // The second Module's GuiModule never had a message: its end leaves the store.
  second.destroyGui();
  EXPECT_EQ(orlin::platform::liveHeapBlocks(), before + orlin::kSlotCount);
  second.destroyAudio();
  EXPECT_EQ(store.idBlock->userFlags, orlin::kGuiUserBits);
  first.destroyGui();
  EXPECT_EQ(orlin::platform::liveHeapBlocks(), before);
  EXPECT_TRUE(allEmpty(store));
}

// The first settings event after open counts as a change even when it leaves
// every setting as it was: all 255 slots are checked. Here the new Module's
// file pins are still empty, so every taken-over sample is unloaded.
TEST_F(Lifecycle, FirstSettingsEventAfterOpenMarksEverySlot) {
  const auto file = rampFile(100);
  const int32_t before = orlin::platform::liveHeapBlocks();
  Host& host = makeHost();
  Instance& first = addLoader(host);
  first.pumpGui();
  first.runBlock();
  nameEverySlot(first, file.path());
  first.runBlock();
  first.destroyAudio();

  Host& restoring = makeHost(restoringHost());
  InstanceConfig same;
  same.instanceHandle = first.instanceHandle();
  Instance& second = addLoader(restoring, same);
  second.runBlock();
  const StoreView store(first.instanceHandle());
  // The list variables are all 0 before the host writes any; writing 0
  // leaves every setting as it was.
  ASSERT_TRUE(second.setList(orlin::kStoragePin, 0));
  second.resetCounters();
  second.runBlock();
  EXPECT_EQ(second.opCount(Side::audio, host_op::resolveFileName), orlin::kSlotCount);
  EXPECT_TRUE(allEmpty(store));
  EXPECT_EQ(orlin::platform::liveHeapBlocks(), before);

  // A second event with the same values changes nothing.
  ASSERT_TRUE(second.setList(orlin::kStoragePin, 0));
  second.resetCounters();
  second.runBlock();
  EXPECT_EQ(second.opCount(Side::audio, host_op::resolveFileName), 0);
  EXPECT_EQ(second.idleRequests(), 1);
}

// An open that comes a second time keeps the pins the first one made (and
// bound to the host's buffers and texts); the loader goes on loading.
TEST_F(Lifecycle, SecondOpenKeepsThePins) {
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& loader = immediateLoader(host);
  auto* module = static_cast<SEModule_base*>(loader.audioRecord()->object);
  std::vector<SEPin*> pins;
  for (int32_t i = 0; i < orlin::kPinCount; ++i) pins.push_back(module->getPin(i));
  ASSERT_NE(pins[orlin::kReloadPin], nullptr);

  loader.dispatchAudio(module_op::open);
  EXPECT_EQ(module->getPinCount(), orlin::kPinCount);
  for (int32_t i = 0; i < orlin::kPinCount; ++i)
    ASSERT_EQ(module->getPin(i), pins[static_cast<size_t>(i)]) << "pin " << i;
  EXPECT_EQ(loader.opCount(Side::audio, host_op::pinCount), 1);

  ASSERT_TRUE(loader.setText(filePin(2), file.path()));
  loader.runBlock();
  EXPECT_GE(StoreView(loader.instanceHandle()).stamp(2), 0);
}

// The first event of any settings pin after open marks all 255 slots, though
// it brings the pin's default value: each taken-over sample whose file pin is
// still empty is then unloaded.
TEST_F(Lifecycle, FirstEventOfEachSettingsPinMarksEverySlot) {
  struct Case {
    int32_t pin;
    int16_t defaultValue;
  };
  const Case cases[] = {
      {orlin::kStereoPin, kStereo}, {orlin::kNormalisePin, 0}, {orlin::kLofiPin, 1}, {orlin::kStoragePin, kStorageMixed}};
  const auto file = rampFile(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pin " << c.pin);
    Host& host = makeHost();
    Instance& first = immediateLoader(host);
    first.pumpGui();  // the GuiModule keeps the store when the Module goes
    nameEverySlot(first, file.path());
    first.runBlock();
    first.destroyAudio();

    Host& restoring = makeHost(restoringHost());
    InstanceConfig same;
    same.instanceHandle = first.instanceHandle();
    Instance& second = addLoader(restoring, same);
    second.runBlock();
    ASSERT_EQ(second.opCount(Side::audio, host_op::resolveFileName), 0);
    ASSERT_TRUE(second.setList(c.pin, c.defaultValue));
    second.resetCounters();
    second.runBlock();
    EXPECT_EQ(second.opCount(Side::audio, host_op::resolveFileName), orlin::kSlotCount);
    EXPECT_TRUE(allEmpty(StoreView(first.instanceHandle())));
    first.destroyGui();
    second.destroyAudio();
  }
}

// A host that writes nothing for op 16 leaves the slot without a name, not
// with the name resolved for the slot before it.
TEST_F(Lifecycle, FileNameTheHostLeavesUnwritten) {
  const auto file = rampFile(100);
  hosts_.push_back(std::make_unique<Host>(silentResolveLibrary()));
  Instance& loader = immediateLoader(*hosts_.back());
  const StoreView store(loader.instanceHandle());
  ASSERT_TRUE(loader.setText(filePin(0), file.path()));
  loader.runBlock();
  ASSERT_GE(store.stamp(0), 0);

  silentFilePin.store(filePin(1));
  ASSERT_TRUE(loader.setText(filePin(1), file.path()));
  loader.runBlock();
  silentFilePin.store(-1);
  EXPECT_TRUE(store.empty(1));
  EXPECT_EQ(store.fileName(0), file.path());
}

// A Module destroyed without having been opened holds no store.
TEST_F(Lifecycle, NeverOpened) {
  Host& host = makeHost();
  Instance* loader = host.addInstance();
  ASSERT_NE(loader, nullptr);
  const int32_t handle = loader->instanceHandle();
  loader->destroyAudio();
  loader->destroyGui();
  EXPECT_EQ(StoreView(handle).idBlock, nullptr);
}

}  // namespace
}  // namespace loadertest

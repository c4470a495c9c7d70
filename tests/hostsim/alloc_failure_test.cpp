// makeModule when an object cannot be allocated. The module code is linked
// into this program (not loaded), so that the nothrow operator new replaced
// below is the one makeModule's `new (std::nothrow)` calls; it fails on
// demand. Only this program replaces it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <string>

#include "hostsim/hostsim.h"
#include "sdk/se_sdk.h"

extern "C" int32_t SE_CDECL getModuleProperties(int32_t index, ModuleProperties* properties);
extern "C" void* SE_CDECL makeModule(int32_t index, int32_t kind, SEHostCallback hostCallback, void* hostValue);

namespace {

// Nothrow allocations still to succeed before the next one fails; -1: none fails.
std::atomic<int32_t> allocationsBeforeFailure{-1};

// Makes the allocation after `succeeding` more fail, once, while it is alive.
class FailingAllocation {
 public:
  explicit FailingAllocation(int32_t succeeding) { allocationsBeforeFailure.store(succeeding); }
  ~FailingAllocation() { allocationsBeforeFailure.store(-1); }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
};

bool failThisAllocation() {
  int32_t left = allocationsBeforeFailure.load();
  while (left >= 0) {
    if (allocationsBeforeFailure.compare_exchange_weak(left, left - 1)) return left == 0;
  }
  return false;
}

}  // namespace

// The replacement: the ordinary operator new underneath, so that delete
// (and a sanitizer's pairing check) sees the allocation it expects.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (failThisAllocation()) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

class AllocationFailure : public ::testing::Test {
 protected:
  void TearDown() override { hostsim::shared::freeAll(); }
  static hostsim::Library& product() {
    static hostsim::Library* library = hostsim::Library::fromExports("loader, linked", &getModuleProperties, &makeModule);
    return *library;
  }
};

TEST_F(AllocationFailure, MakeModuleAnswersNullForEitherKind) {
  for (int32_t kind : {SE_KIND_AUDIO, SE_KIND_GUI}) {
    SCOPED_TRACE(kind);
    {
      FailingAllocation fail(0);
      EXPECT_EQ(product().makeModule(0, kind, hostsim::Host::callback(), nullptr), nullptr);
      EXPECT_EQ(allocationsBeforeFailure.load(), -1) << "makeModule did not ask for the object";
    }
    // The same call succeeds once memory is there again.
    void* record = product().makeModule(0, kind, hostsim::Host::callback(), nullptr);
    ASSERT_NE(record, nullptr);
    if (kind == SE_KIND_AUDIO) {
      auto* audio = static_cast<ModuleRecord*>(record);
      EXPECT_EQ(audio->dispatcher(audio, module_op::close, 0, 0, nullptr, 0.0f), 1);
    } else {
      auto* gui = static_cast<GuiModuleRecord*>(record);
      EXPECT_EQ(gui->dispatcher(gui, gui_op::destroy, 0, 0, nullptr, 0.0f), 1);
    }
  }
}

// The host sees the null answer, and the object it made already is destroyed
// again (LeakSanitizer would report it otherwise).
TEST_F(AllocationFailure, TheHostAddsNoInstanceWhenEitherObjectFails) {
  struct Case {
    bool createGuiFirst;
    int32_t succeeding;  // allocations before the failing one
    const char* error;
  };
  const Case cases[] = {
      {false, 0, "makeModule(0, 1) answered null"},
      {false, 1, "makeModule(0, 2) answered null"},
      {true, 0, "makeModule(0, 2) answered null"},
      {true, 1, "makeModule(0, 1) answered null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.createGuiFirst ? "GUI first" : "audio first") << ", allocation "
                                      << c.succeeding + 1 << " fails");
    hostsim::HostConfig hostConfig;
    hostConfig.guiMode = hostsim::GuiMode::thread;
    hostsim::Host host(product(), hostConfig);
    hostsim::InstanceConfig config;
    config.createGuiFirst = c.createGuiFirst;
    {
      // The host's own bookkeeping allocates with the ordinary operator new;
      // only the module's objects come through the nothrow one.
      FailingAllocation fail(c.succeeding);
      EXPECT_EQ(host.addInstance(config), nullptr);
    }
    EXPECT_EQ(host.lastError(), c.error);
    EXPECT_TRUE(host.instances().empty());

    hostsim::Instance* instance = host.addInstance(config);
    ASSERT_NE(instance, nullptr) << host.lastError();
    EXPECT_TRUE(instance->open());
    instance->runBlock();
  }
}

}  // namespace

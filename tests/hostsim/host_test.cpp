// The simulated host's own behaviour, against the probe module: what later
// tests of the loader rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostsim/hostsim.h"
#include "tests/hostsim/probe_module.h"

namespace {

using hostsim::GuiMode;
using hostsim::Host;
using hostsim::HostConfig;
using hostsim::Instance;
using hostsim::InstanceConfig;
using hostsim::Kind;
using hostsim::LogEntry;
using hostsim::Side;
using namespace std::chrono_literals;

// Generous bound for waits on the other thread; never reached when the host works.
constexpr auto kWait = 20s;

// Shared setup for the tests below. The probe module and its state are reached through the
// library, while the hosts made during a test are kept here, so a test can use plain references to
// them until hosts_.clear() or TearDown.
class HostSim : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, but TearDown still runs; that is
  // why TearDown checks state_ for null.
  void SetUp() override {
    std::string error;
    library_ = hostsim::Library::open(HOSTSIM_PROBE_PATH, &error);
    ASSERT_NE(library_, nullptr) << error;
    // The state lives inside the probe module, so it is fetched through an exported function
    // rather than linked in. Hosts made from this library report into this one object.
    auto stateFn = reinterpret_cast<probe::StateFn>(library_->symbol(probe::kStateSymbol));
    ASSERT_NE(stateFn, nullptr);
    state_ = stateFn();
    state_->reset();
  }

  void TearDown() override {
    // Destroying the hosts changes the probe's counters, so they go before the reset. The opposite
    // order would leave counts from this test in the state.
    hosts_.clear();
    if (state_ != nullptr) state_->reset();
    // Named blocks belong to no single host and so do not go with hosts_. Without freeAll, a later
    // test that compares names() with an exact list would also see the blocks of this one.
    hostsim::shared::freeAll();
  }

  Host& makeHost(HostConfig config = {}) {
    // Each host sits behind a unique_ptr, so the reference returned stays valid when a later
    // makeHost makes the vector grow. It ends with hosts_.clear().
    hosts_.push_back(std::make_unique<Host>(*library_, std::move(config)));
    return *hosts_.back();
  }

  // A new instance of `host`, opened.
  Instance& opened(Host& host, InstanceConfig config = {}) {
    // A null instance cannot be returned as a reference, so the process aborts after the failure
    // is recorded. EXPECT is used because ASSERT needs a function returning void. A failed open()
    // is only recorded, and the instance is still returned.
    Instance* instance = host.addInstance(config);
    EXPECT_NE(instance, nullptr) << host.lastError();
    if (instance == nullptr) std::abort();
    EXPECT_TRUE(instance->open());
    return *instance;
  }

  // Gives the state without taking its lock. Tests use it for reset() and when they lock the mutex
  // themselves to wait on `changed`; single fields are read through probed().
  probe::State& state() { return *state_; }

  // Reads the probe's state under its lock.
  template <typename F>
  auto probed(F f) {
    // The lock is held for the whole of f. The return type is plain auto, so a vector or string is
    // copied out under the lock and can be examined later while other threads go on changing the
    // state.
    std::lock_guard lock(state_->mutex);
    return f(*state_);
  }

  probe::Vars& vars(size_t i = 0) {
    // Only the lookup is locked; reads through the returned reference are not. Index 0 is the
    // instance opened first among those alive, and an index past the end throws from at().
    return *probed([i](probe::State& s) { return s.liveVars.at(i); });
  }

  // A host call as the instance's audio (or GUI) object makes it.
  static intptr_t call(Instance& instance, int32_t op, intptr_t index = 0, intptr_t value = 0,
                       void* pointer = nullptr, float option = 0.0f) {
    // Takes the same path as a module calling its host: the static callback, with the record
    // telling which instance is meant. After destroyAudio the record is null, so such a call would
    // be answered 0 as a stray one.
    return Host::callback()(instance.audioRecord(), op, index, value, pointer, option);
  }
  static intptr_t callFromGui(Instance& instance, int32_t op, intptr_t index = 0, intptr_t value = 0,
                              void* pointer = nullptr) {
    // The GUI record selects the GUI side of the same callback, where operation numbers are
    // counted and logged apart from the audio side.
    return Host::callback()(instance.guiRecord(), op, index, value, pointer, 0.0f);
  }

  // Neither this pointer nor state_ is owned or freed by the fixture.
  hostsim::Library* library_ = nullptr;
  probe::State* state_ = nullptr;
  // The hosts refer to *library_. A test that loops over several cases clears this vector at the
  // end of a pass, so that destruction can be counted there.
  std::vector<std::unique_ptr<Host>> hosts_;
};

// Kind, side and operation must all match, since a number alone does not identify an entry: the
// two sides number their operations separately. The result keeps the order of the log.
std::vector<LogEntry> entriesOf(const Instance& instance, Kind kind, Side side, int32_t op) {
  std::vector<LogEntry> result;
  for (const LogEntry& e : instance.log())
    if (e.kind == kind && e.side == side && e.op == op) result.push_back(e);
  return result;
}

// Position in the log of the first entry matching, from `from` on; -1 if none.
long findEntry(const std::vector<LogEntry>& log, size_t from, Kind kind, Side side, int32_t op) {
  // The search includes `from` itself, so the next match after position p is found by passing p +
  // 1. A start at or past the end gives -1.
  for (size_t i = from; i < log.size(); ++i)
    if (log[i].kind == kind && log[i].side == side && log[i].op == op) return static_cast<long>(i);
  return -1;
}

// ---------------------------------------------------------------------------
// Loading

TEST_F(HostSim, LoadFailuresAreReportedAsText) {
  std::string error;
  // The message must contain the path, so that a failed load can be traced to its file from the
  // text alone.
  EXPECT_EQ(hostsim::Library::open("/nonexistent/folder/Module.so", &error), nullptr);
  EXPECT_NE(error.find("/nonexistent/folder/Module.so"), std::string::npos) << error;

  // Cleared so that text left by the previous failure cannot satisfy the checks that follow.
  error.clear();
  EXPECT_EQ(hostsim::Library::open(HOSTSIM_NO_EXPORTS_PATH, &error), nullptr);
  // Both entry points must be named in the one message, not just the first found to be absent.
  EXPECT_NE(error.find("getModuleProperties"), std::string::npos) << error;
  EXPECT_NE(error.find("makeModule"), std::string::npos) << error;

  error.clear();
  // Host::load must pass on the failure the same way as Library::open: a null result and a filled
  // error text.
  EXPECT_EQ(Host::load("/nonexistent/folder/Module.so", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST_F(HostSim, ExportsLinkedDirectlyWorkLikeALoadedLibrary) {
  auto get = reinterpret_cast<GetModulePropertiesFn>(library_->symbol("getModuleProperties"));
  auto make = reinterpret_cast<MakeModuleFn>(library_->symbol("makeModule"));
  ASSERT_NE(get, nullptr);
  ASSERT_NE(make, nullptr);
  // Builds a second Library from two function pointers alone. They come from the probe already
  // loaded, so the objects it makes still report into the fixture's state.
  hostsim::Library* direct = hostsim::Library::fromExports("probe, linked", get, make);
  ASSERT_NE(direct, nullptr);
  // With only two functions given there is no file to search, so symbol() answers null for other
  // names.
  EXPECT_EQ(direct->symbol("probeState"), nullptr);
  hosts_.push_back(std::make_unique<Host>(*direct));
  Instance& instance = opened(*hosts_.back());
  EXPECT_EQ(instance.pinCount(), probe::kDeclaredPins);
}

TEST_F(HostSim, TheGuiObjectMayBeCreatedFirst) {
  for (bool guiFirst : {false, true}) {
    SCOPED_TRACE(guiFirst ? "GUI object first" : "audio object first");
    // kindsCreated and the destruction counters add up across hosts, so each pass starts from
    // zero.
    state().reset();
    Host& host = makeHost();
    InstanceConfig config;
    config.createGuiFirst = guiFirst;
    Instance& instance = opened(host, config);
    // The order of creation is read from the probe's own record of the kinds it was asked for, not
    // from what the host says it did.
    const std::vector<int32_t> expected =
        guiFirst ? std::vector<int32_t>{SE_KIND_GUI, SE_KIND_AUDIO} : std::vector<int32_t>{SE_KIND_AUDIO, SE_KIND_GUI};
    EXPECT_EQ(probed([](probe::State& s) { return s.kindsCreated; }), expected);

    // Both objects are reached as usual: one message each way.
    call(instance, host_op::sendToGui, 2, 21, nullptr);
    // The probe's GUI object echoes what it receives. One pumped message therefore leaves one
    // answer in the host, which the next runBlock hands to the audio object, giving the single
    // audioReceived entry below.
    EXPECT_EQ(instance.pumpGui(), 1);
    instance.runBlock();
    EXPECT_EQ(probed([](probe::State& s) { return s.audioReceived.size(); }), 1u);
    hosts_.clear();
    // One audio object and one GUI object, both destroyed with their host: 1 + 1 = 2.
    EXPECT_EQ(probed([](probe::State& s) { return s.destroyed + s.guiDestroyed; }), 2);
  }
}

// One instance goes, with both its objects (its GUI thread joined); the
// others stay usable, in their order, and an instance the host does not hold
// is refused.
TEST_F(HostSim, RemoveInstanceDestroysThatInstanceOnly) {
  for (GuiMode mode : {GuiMode::manual, GuiMode::thread}) {
    SCOPED_TRACE(mode == GuiMode::thread ? "GUI thread" : "manual GUI");
    state().reset();
    HostConfig config;
    config.guiMode = mode;
    Host& host = makeHost(config);
    Host& other = makeHost();
    Instance& first = opened(host);
    Instance& second = opened(host);
    Instance& third = opened(host);
    // An instance of another host, to show that removal looks for the instance among the host's
    // own and does not accept just any valid pointer.
    Instance& foreign = opened(other);

    EXPECT_FALSE(host.removeInstance(&foreign));
    EXPECT_FALSE(host.removeInstance(nullptr));
    ASSERT_TRUE(host.removeInstance(&second));
    EXPECT_EQ(probed([](probe::State& s) { return s.destroyed; }), 1);
    EXPECT_EQ(probed([](probe::State& s) { return s.guiDestroyed; }), 1);
    ASSERT_EQ(host.instances().size(), 2u);
    // The addresses are compared because `first` and `third` are references held across the
    // removal: taking out the middle instance must neither move nor recreate the others.
    EXPECT_EQ(host.instances()[0].get(), &first);
    EXPECT_EQ(host.instances()[1].get(), &third);
    // Only the address of `second` is passed here. The object is gone, so the host has to compare
    // pointers without reading through this one.
    EXPECT_FALSE(host.removeInstance(&second)) << "already gone";

    // The one after it still carries messages both ways.
    call(third, host_op::sendToGui, 2, 21, nullptr);
    // In manual mode nothing is delivered until the test pumps. In thread mode the GUI thread
    // takes the message by itself, so the test only waits for it to finish.
    if (mode == GuiMode::manual) {
      EXPECT_EQ(third.pumpGui(), 1);
    }
    ASSERT_TRUE(third.waitGuiIdle(kWait));
    third.runBlock();
    EXPECT_EQ(probed([](probe::State& s) { return s.guiReceived.size(); }), 1u);

    ASSERT_TRUE(host.removeInstance(&first));
    ASSERT_TRUE(host.removeInstance(&third));
    EXPECT_TRUE(host.instances().empty());
    // Three instances with two objects each make 6. The instance of `other` is still alive and so
    // is not in the count.
    EXPECT_EQ(probed([](probe::State& s) { return s.destroyed + s.guiDestroyed; }), 6);
    EXPECT_EQ(other.instances().size(), 1u);
    hosts_.clear();
  }
}

// ---------------------------------------------------------------------------
// Pins

TEST_F(HostSim, PinCountIsHighestDeclaredIndexPlusOneAndNamesAreCopied) {
  struct Case {
    int32_t extraPin;
    int32_t count;
  };
  // With -1 no extra pin is declared. Pin 700 gives 700 + 1 = 701 and pin 1023 gives 1024, the
  // largest count; pin 1024 lies beyond the range and is ignored, so the count falls back to the
  // declared pins.
  for (const Case c : {Case{-1, probe::kDeclaredPins}, Case{700, 701}, Case{1023, 1024}, Case{1024, probe::kDeclaredPins}}) {
    SCOPED_TRACE(c.extraPin);
    state().reset();
    // Set after the reset and before the instance is opened, because the pins are queried while it
    // opens.
    probed([&](probe::State& s) { s.extraPin = c.extraPin; return 0; });
    Host& host = makeHost();
    Instance& instance = opened(host);
    EXPECT_EQ(instance.pinCount(), c.count);
    // The module must get the same count through the callback as the test gets from the instance.
    EXPECT_EQ(call(instance, host_op::pinCount), c.count);
    // Every query arrived zeroed: the host's walk and the SDK's own binding.
    EXPECT_EQ(probed([](probe::State& s) { return s.dirtyProperties; }), 0);

    const auto& pins = instance.pins();
    ASSERT_EQ(static_cast<int32_t>(pins.size()), c.count);
    // Index 3 is a gap: it takes a place in the vector so that positions equal pin indexes, but it
    // is marked as undeclared.
    EXPECT_FALSE(pins[3].declared);
    EXPECT_EQ(pins[4].name, "Name 4");
    EXPECT_EQ(pins[5].name, "Name 5");
    if (c.count > probe::kDeclaredPins) {
      EXPECT_TRUE(pins.back().declared);
      EXPECT_EQ(pins.back().name, "Name " + std::to_string(c.extraPin));
      // Stops one short of the end because the last pin is the extra one. For a count of 701 the
      // indexes up to 699 must be undeclared and 700 declared.
      for (int32_t i = probe::kDeclaredPins; i + 1 < c.count; ++i) ASSERT_FALSE(pins[static_cast<size_t>(i)].declared);
    }
    hosts_.clear();
  }
}

TEST_F(HostSim, PinPropertiesAreRecordedAsDeclared) {
  Host& host = makeHost();
  Instance& instance = opened(host);
  probe::Vars& v = vars();
  const auto& pins = instance.pins();
  ASSERT_EQ(pins.size(), static_cast<size_t>(probe::kDeclaredPins));

  // The host keeps the addresses of the module's own variables, and later pin values and buffers
  // are written through them. An address from another instance would send values to the wrong
  // module.
  EXPECT_EQ(pins[0].variable, &v.out);
  EXPECT_EQ(pins[0].direction, DR_OUT);
  EXPECT_EQ(pins[0].datatype, DT_FSAMPLE);
  EXPECT_EQ(pins[0].name, "Out");
  EXPECT_FALSE(pins[0].hasDefault);

  EXPECT_EQ(pins[1].variable, &v.choice);
  EXPECT_EQ(pins[1].direction, DR_IN);
  EXPECT_EQ(pins[1].datatype, DT_ENUM);
  // hasDefault and hasExtra say whether the module gave a text at all, which an empty string alone
  // could not tell. Pin 6 below has neither.
  EXPECT_TRUE(pins[1].hasDefault);
  EXPECT_EQ(pins[1].defaultValue, "2");
  EXPECT_TRUE(pins[1].hasExtra);
  EXPECT_EQ(pins[1].extra, "a,b,c");

  EXPECT_EQ(pins[4].variable, &v.name4);
  EXPECT_EQ(pins[4].datatype, DT_TEXT);
  EXPECT_EQ(pins[4].extra, "wav");
  EXPECT_EQ(pins[4].flags, IO_FILENAME);

  EXPECT_EQ(pins[6].name, "Plain");
  EXPECT_FALSE(pins[6].hasDefault);
  EXPECT_FALSE(pins[6].hasExtra);
  EXPECT_EQ(pins[6].flags, 0);
}

TEST_F(HostSim, OpenSendsRateAndBlockSizeBeforeOpen) {
  struct Case {
    const char* what;
    bool sendRate;
    float rate;
    bool sendBlock;
    int32_t block;
  };
  // The cases without a block size message use the default length, because buffers are never
  // shorter than that when the module has not been told a size; only then can bufferFrames() equal
  // c.block in each case.
  const Case cases[] = {
      {"defaults", true, hostsim::kDefaultSampleRate, true, hostsim::kDefaultBlockSize},
      {"48000 / 256", true, 48000.0f, true, 256},
      {"none sent", false, 0.0f, false, hostsim::kDefaultBlockSize},
      {"block only", false, 0.0f, true, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostConfig config;
    config.sendSampleRate = c.sendRate;
    config.sampleRate = c.rate;
    config.sendBlockSize = c.sendBlock;
    config.blockSize = c.block;
    Host& host = makeHost(config);
    Instance* instance = host.addInstance();
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->open());
    // Refused without sending anything again: the order checked below holds a single open.
    EXPECT_FALSE(instance->open()) << "a second open is refused";

    std::vector<int32_t> order;
    for (const LogEntry& e : instance->log()) {
      // The log also holds the module's own host calls and GUI entries, so only dispatches to the
      // audio object are considered, and of those just the three operations whose order matters.
      if (e.kind != Kind::dispatch || e.side != Side::audio) continue;
      if (e.op == module_op::sampleRate) {
        EXPECT_EQ(e.option, c.rate);
        order.push_back(e.op);
      } else if (e.op == module_op::blockSize) {
        EXPECT_EQ(e.value, c.block);
        order.push_back(e.op);
      } else if (e.op == module_op::open) {
        order.push_back(e.op);
      }
    }
    // Built from the same switches as the config. For "block only" it is the block size and then
    // open, which proves both the order and that no rate was sent.
    std::vector<int32_t> expected;
    if (c.sendRate) expected.push_back(module_op::sampleRate);
    if (c.sendBlock) expected.push_back(module_op::blockSize);
    expected.push_back(module_op::open);
    EXPECT_EQ(order, expected);

    EXPECT_EQ(instance->bufferFrames(), c.block);
    instance->runBlock();
    // A whole block is one process call at offset 0. For "block only" the recorded pair is {0,
    // 32}.
    EXPECT_EQ(probed([](probe::State& s) { return s.processArgs; }),
              (std::vector<std::pair<int32_t, int32_t>>{{0, c.block}}));
    hosts_.clear();
    state().reset();
  }
}

TEST_F(HostSim, InitialValuesReachEveryInputInPinOrderUnlessSuppressed) {
  for (bool deliver : {true, false}) {
    SCOPED_TRACE(deliver ? "delivered" : "suppressed");
    HostConfig config;
    config.deliverInitialValues = deliver;
    Host& host = makeHost(config);
    Instance& instance = opened(host);
    probe::Vars& v = vars();

    // Bound either way: buffers for both audio pins, "" for the text pins.
    EXPECT_EQ(v.out, instance.pinBuffer(probe::kOutPin));
    EXPECT_EQ(v.in, instance.pinBuffer(probe::kInPin));
    ASSERT_NE(v.out, nullptr);
    ASSERT_NE(v.in, nullptr);
    // A list pin has a plain variable instead of a sample buffer, so it has no buffer to give.
    EXPECT_EQ(instance.pinBuffer(probe::kChoicePin), nullptr);
    ASSERT_NE(v.name4, nullptr);
    ASSERT_NE(v.name5, nullptr);
    EXPECT_STREQ(v.name4, "");
    EXPECT_STREQ(v.name5, "");

    const auto events = probed([](probe::State& s) { return s.events; });
    if (!deliver) {
      EXPECT_TRUE(events.empty());
      // -1 is what the variable holds when the host has written nothing to it.
      EXPECT_EQ(v.choice, -1) << "the host wrote a list value it was told to keep back";
    } else {
      std::vector<int32_t> pinsSeen;
      for (const probe::EventSeen& e : events) {
        pinsSeen.push_back(e.event.pinIndex);
        EXPECT_EQ(e.event.eventType, SE_EVENT_PIN_STATUS);
        EXPECT_EQ(e.event.pinStatus, 1);
        // No block has run yet, so the clock still stands where it was when the events were sent.
        EXPECT_EQ(e.event.timeStamp, instance.clock());
      }
      // Output pin 0 and the undeclared index 3 get no event. The inputs follow in rising pin
      // order, so events[1] below belongs to the audio input.
      EXPECT_EQ(pinsSeen, (std::vector<int32_t>{probe::kChoicePin, probe::kInPin, probe::kName4Pin,
                                                probe::kName5Pin, probe::kPlainPin}));
      EXPECT_EQ(v.choice, 2);  // its default text "2"
      EXPECT_EQ(v.plain, 0);   // no default
      EXPECT_EQ(instance.listValue(probe::kChoicePin), std::optional<int16_t>(2));
      EXPECT_EQ(events[1].audioValue, 0.0f);
      EXPECT_EQ(instance.eventsDelivered(probe::kOutPin), 0);
      EXPECT_EQ(instance.eventsDelivered(probe::kChoicePin), 1);
    }
    hosts_.clear();
    state().reset();
  }
}

TEST_F(HostSim, PinValuesReachTheirVariablesEachWithOneEvent) {
  HostConfig config;
  config.blockSize = 64;
  config.deliverInitialValues = false;
  Host& host = makeHost(config);
  Instance* fresh = host.addInstance();
  ASSERT_NE(fresh, nullptr);
  // Pins are known only once the instance has been opened, so a value set earlier has no variable
  // to go to and is refused.
  EXPECT_FALSE(fresh->setList(probe::kChoicePin, 1)) << "no pins before open";
  ASSERT_TRUE(fresh->open());
  Instance& instance = *fresh;
  probe::Vars& v = vars();
  instance.runBlock();
  instance.runBlock();
  // Two blocks of 64 move the clock to 128, so that time stamps taken from the clock can be told
  // from ones left at 0.
  ASSERT_EQ(instance.clock(), 128);

  ASSERT_TRUE(instance.setList(probe::kChoicePin, 1));
  EXPECT_EQ(v.choice, 1);
  ASSERT_TRUE(instance.setText(probe::kName4Pin, "first.wav"));
  // The old pointer is kept on purpose: the module may still hold it when a new text arrives, so
  // the host has to store the new text elsewhere and leave the first one untouched.
  const char* first = v.name4;
  ASSERT_TRUE(instance.setText(probe::kName4Pin, "second.wav"));
  EXPECT_STREQ(v.name4, "second.wav");
  EXPECT_STREQ(first, "first.wav") << "an earlier text must stay alive";
  EXPECT_STREQ(instance.textValue(probe::kName4Pin), "second.wav");
  ASSERT_TRUE(instance.setAudio(probe::kInPin, 0.25f));
  // A constant audio value has to fill the whole buffer, not just its first cell.
  for (int32_t i = 0; i < instance.bufferFrames(); ++i) ASSERT_EQ(v.in[i], 0.25f) << i;

  const auto events = probed([](probe::State& s) { return s.events; });
  ASSERT_EQ(events.size(), 4u);
  // The text pin is listed twice because it was set twice: events are not merged, even when both
  // fall on the same clock.
  const int32_t expectedPins[] = {probe::kChoicePin, probe::kName4Pin, probe::kName4Pin, probe::kInPin};
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].event.pinIndex, expectedPins[i]);
    EXPECT_EQ(events[i].event.eventType, SE_EVENT_PIN_STATUS);
    EXPECT_EQ(events[i].event.pinStatus, 1);
    EXPECT_EQ(events[i].event.timeStamp, 128);
    // The time stamp is what the host put in the event; `clock` is what the probe noted when the
    // event arrived. The two must agree.
    EXPECT_EQ(events[i].clock, 128);
  }
  EXPECT_EQ(events[0].list, 1);
  EXPECT_EQ(events[1].text, "first.wav");
  EXPECT_EQ(events[2].text, "second.wav");
  EXPECT_EQ(events[3].audioValue, 0.25f);  // SEPin::getValue through ops 3 and 8
  EXPECT_EQ(instance.eventsDelivered(probe::kName4Pin), 2);

  // Wrong type, output, undeclared or unknown pins: refused, no event.
  EXPECT_FALSE(instance.setList(probe::kName4Pin, 1));
  EXPECT_FALSE(instance.setText(probe::kChoicePin, "x"));
  EXPECT_FALSE(instance.setAudio(probe::kOutPin, 1.0f));
  EXPECT_FALSE(instance.setList(3, 1));
  EXPECT_FALSE(instance.setList(999, 1));
  EXPECT_FALSE(instance.setList(-1, 1));
  EXPECT_FALSE(instance.sendPinStatus(3));
  // The count is still 4, so none of the seven refused calls reached the module.
  EXPECT_EQ(probed([](probe::State& s) { return s.events.size(); }), 4u);

  // Sends the event alone, without writing a value. It works for a pin that none of the setters
  // above were used on.
  ASSERT_TRUE(instance.sendPinStatus(probe::kPlainPin));
  EXPECT_EQ(probed([](probe::State& s) { return s.events.back().event.pinIndex; }), probe::kPlainPin);
}

// ---------------------------------------------------------------------------
// Blocks and clock

TEST_F(HostSim, ClockAdvancesByBlocksAndPinBuffersStartAtTheBlock) {
  HostConfig config;
  config.blockSize = 64;
  config.deliverInitialValues = false;
  Host& host = makeHost(config);
  Instance& instance = opened(host);
  std::vector<intptr_t> bufferStarts;
  probed([&](probe::State& s) {
    // The buffer clock is asked for from inside process, where a module would use it. The lambda
    // refers to a local vector, which outlives the last process call of this test.
    s.onProcess = [&](const probe::Context& c, int32_t, int32_t) {
      bufferStarts.push_back(c.call(host_op::pinBufferClock, probe::kInPin));
    };
    return 0;
  });
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(instance.runBlock());
  // With blocks of 64 the calls see 0, 64 and 128, the start of their block; the clock moves on
  // only after process returns, to 3 * 64 = 192.
  EXPECT_EQ(probed([](probe::State& s) { return s.processClocks; }), (std::vector<int32_t>{0, 64, 128}));
  EXPECT_EQ(bufferStarts, (std::vector<intptr_t>{0, 64, 128}));
  EXPECT_EQ(instance.clock(), 192);
  EXPECT_EQ(call(instance, host_op::sampleClock), 192);

  // Calls within a block: the clock reads block start + offset.
  instance.runProcess(16, 32);
  // The call began at 192 + 16 = 208 and covered 32 frames, so the clock now reads 240. As 48 is
  // less than 64 the block is not finished and its start stays at 192.
  EXPECT_EQ(instance.clock(), 192 + 48);
  EXPECT_EQ(instance.blockStart(), 192);
  instance.runProcess(48, 16);  // reaches the end of the block
  // 48 + 16 = 64 completes the block, so both the clock and the block start move to 256.
  EXPECT_EQ(instance.clock(), 256);
  EXPECT_EQ(instance.blockStart(), 256);
  EXPECT_EQ(probed([](probe::State& s) { return s.processClocks; }),
            (std::vector<int32_t>{0, 64, 128, 208, 240}));
  EXPECT_EQ(probed([](probe::State& s) { return s.processArgs.back(); }), (std::pair<int32_t, int32_t>{48, 16}));
  // The last call started at offset 48, yet the buffer still starts at 192: offsets index into the
  // pin buffer, whose first cell belongs to the start of the block.
  EXPECT_EQ(bufferStarts.back(), 192);
  EXPECT_EQ(instance.processCalls(), 5);
}

TEST_F(HostSim, PinBuffersHoldEveryCellTheModuleMayFill) {
  struct Case {
    const char* what;
    bool sendBlock;
    int32_t block;
    int32_t rawBlock;  // dispatched by the test before open; -1: none
    int32_t buffer;    // expected bufferFrames()
    int32_t frames;    // expected blockFrames()
  };
  // Two lengths are kept apart: the buffers cover the largest block the module may believe in,
  // while process and the clock follow the host's real block. In the last case the buffers hold
  // 4096 cells, but a block is still 64 frames.
  const Case cases[] = {
      {"op 3 sent: the block size", true, 64, -1, 64, 64},
      {"op 3 not sent: the module assumes the default", false, 64, -1, hostsim::kDefaultBlockSize, 64},
      {"op 3 not sent, blocks longer than the default", false, 2048, -1, 2048, 2048},
      {"op 3 of 0 sent: blocks of the default", true, 0, -1, hostsim::kDefaultBlockSize, hostsim::kDefaultBlockSize},
      {"a larger op 3 dispatched before open", false, 64, 4096, 4096, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state().reset();
    HostConfig config;
    config.sendBlockSize = c.sendBlock;
    config.blockSize = c.block;
    config.deliverInitialValues = false;
    Host& host = makeHost(config);
    Instance* instance = host.addInstance();
    ASSERT_NE(instance, nullptr);
    // Sent before open(), since buffers are sized by then. The host has to notice sizes passing
    // through the raw dispatcher as well as those it sends itself.
    if (c.rawBlock >= 0) instance->dispatchAudio(module_op::blockSize, 0, c.rawBlock);
    ASSERT_TRUE(instance->open());
    EXPECT_EQ(instance->bufferFrames(), c.buffer);
    EXPECT_EQ(instance->blockFrames(), c.frames);

    // The probe fills as many link cells as it was told (or assumes) a block
    // has, as the loader does; under AddressSanitizer a short buffer fails here.
    const int32_t told = probed([](probe::State& s) { return s.blockSizeAtOpen; });
    // blockSizeAtOpen is the module's own view, so this compares the buffer with what the module
    // will write, not with another number from the host.
    EXPECT_GE(instance->bufferFrames(), told);
    probed([&](probe::State& s) {
      // `told` is captured by value because the lambda stays in the probe's state after the local
      // goes out of scope at the end of the pass.
      s.onProcess = [told](const probe::Context& ctx, int32_t, int32_t) {
        for (int32_t i = 0; i < told; ++i) ctx.vars->out[i] = 1.0f;
      };
      return 0;
    });
    EXPECT_TRUE(instance->runBlock());
    // The frames passed to process are the real block even when the module believes in a longer
    // one: in the second case {0, 64}.
    EXPECT_EQ(probed([](probe::State& s) { return s.processArgs; }),
              (std::vector<std::pair<int32_t, int32_t>>{{0, c.frames}}));
    EXPECT_EQ(instance->clock(), c.frames) << "the clock advances by one block";
    hosts_.clear();
  }
}

TEST_F(HostSim, ProcessCallsOutsideThePinBuffersAreRefused) {
  HostConfig config;
  config.blockSize = 64;
  config.sendBlockSize = false;  // buffers of the default length, blocks of 64
  config.deliverInitialValues = false;
  Host& host = makeHost(config);
  Instance& instance = opened(host);
  const int32_t buffer = instance.bufferFrames();
  ASSERT_EQ(buffer, hostsim::kDefaultBlockSize);
  struct Case {
    int32_t offset;
    int32_t frames;
    bool accepted;
  };
  // The limit is the end of the buffer, not of the block. An empty range exactly at the end is
  // accepted, one frame more is not, and negative numbers are refused. In the last row offset plus
  // frames does not fit in 32 bits.
  const Case cases[] = {
      {0, buffer, true}, {buffer - 1, 1, true}, {buffer, 0, true}, {buffer, 1, false},
      {0, buffer + 1, false}, {-1, 1, false}, {0, -1, false}, {INT32_MAX, INT32_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << ", frames " << c.frames);
    // Read again for each case, because accepted calls move the clock and the count on.
    const int32_t calls = instance.processCalls();
    const int32_t clock = instance.clock();
    EXPECT_EQ(instance.runProcess(c.offset, c.frames), c.accepted);
    EXPECT_EQ(instance.processCalls(), calls + (c.accepted ? 1 : 0));
    if (!c.accepted) {
      // A refused call leaves no trace: neither the clock nor the number of process calls moves.
      EXPECT_EQ(instance.clock(), clock);
    }
  }
}

TEST_F(HostSim, IdleStopsProcessUntilAPinChanges) {
  Host& host = makeHost();
  Instance& instance = opened(host);
  probed([](probe::State& s) {
    // The module asks for idle in each process call, so it runs once per wake-up and the counts
    // below can be exact.
    s.onProcess = [](const probe::Context& c, int32_t, int32_t) { c.call(host_op::idle); };
    return 0;
  });
  EXPECT_TRUE(instance.runBlock());
  EXPECT_TRUE(instance.idle());
  // runBlock answers false when process was not called. One block run and three skipped still move
  // the clock by four blocks.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(instance.runBlock());
  EXPECT_EQ(instance.processCalls(), 1);
  EXPECT_EQ(instance.blocksSkipped(), 3);
  EXPECT_EQ(instance.idleRequests(), 1);
  EXPECT_EQ(instance.clock(), 4 * hostsim::kDefaultBlockSize) << "time passes while idle";

  // An answer of the GUI object is delivered but does not wake the module.
  instance.postToAudio(0, -2, nullptr);
  // False because the module stays asleep, though the message posted to it was delivered in this
  // very block.
  EXPECT_FALSE(instance.runBlock());
  EXPECT_EQ(probed([](probe::State& s) { return s.audioReceived.size(); }), 1u);

  // A pin event ends the idle state at once, before the next block. The block after it runs
  // process, which asks for idle again, so the following one is skipped.
  ASSERT_TRUE(instance.setList(probe::kChoicePin, 0));
  EXPECT_FALSE(instance.idle());
  EXPECT_TRUE(instance.runBlock());
  EXPECT_FALSE(instance.runBlock());
  EXPECT_EQ(instance.processCalls(), 2);
  EXPECT_EQ(instance.idleRequests(), 2);
}

// The counter is global because a process entry is a plain function pointer and cannot capture a
// local. It is set back to 0 in the test that uses it.
std::atomic<int32_t> replacedCalls{0};
void SE_CDECL replacedProcess(void*, int32_t, int32_t) { replacedCalls.fetch_add(1); }

TEST_F(HostSim, ProcessEntryIsReadAgainOnlyAfterOp22) {
  Host& host = makeHost();
  Instance& instance = opened(host);
  // The probe installs its own process entry while being created and announces it once.
  EXPECT_EQ(instance.opCount(Side::audio, host_op::processChanged), 1);
  ModuleRecord* record = instance.audioRecord();
  const SEProcessEntry installed = record->process;
  replacedCalls = 0;

  // Changing the record alone has no effect, because the host goes on calling the entry it read
  // last. The next block therefore still counts in the probe.
  record->process = &replacedProcess;
  instance.runBlock();
  EXPECT_EQ(replacedCalls.load(), 0);
  EXPECT_EQ(probed([](probe::State& s) { return s.processCalls; }), 1);

  // This operation makes the host read the record again, so the next block goes to the replacement
  // and the probe's count stays at 1.
  call(instance, host_op::processChanged);
  instance.runBlock();
  EXPECT_EQ(replacedCalls.load(), 1);
  EXPECT_EQ(probed([](probe::State& s) { return s.processCalls; }), 1);
  // The probe's own entry is put back before the instance is destroyed in TearDown.
  record->process = installed;
}

TEST_F(HostSim, WithoutOp22TheProcessEntryOfCreationRuns) {
  // The probe now leaves the record's process entry as it was made. The host still counts a
  // process call below, while the probe's own process counts none, so a different entry ran.
  probed([](probe::State& s) { s.installProcess = false; return 0; });
  Host& host = makeHost();
  Instance& instance = opened(host);
  EXPECT_EQ(instance.opCount(Side::audio, host_op::processChanged), 0);
  EXPECT_TRUE(instance.runBlock());
  EXPECT_EQ(instance.processCalls(), 1);
  EXPECT_EQ(probed([](probe::State& s) { return s.processCalls; }), 0);
}

// ---------------------------------------------------------------------------
// Simple host operations

TEST_F(HostSim, HandleVersionAndPinStatusAnswers) {
  Host& host = makeHost();
  InstanceConfig named;
  // A handle given in the config is used as it is. Instances without one get handles that differ
  // from each other.
  named.instanceHandle = 0x1234;
  Instance& a = opened(host, named);
  Instance& b = opened(host);
  Instance& c = opened(host);
  EXPECT_EQ(call(a, host_op::instanceHandle), 0x1234);
  EXPECT_EQ(a.instanceHandle(), 0x1234);
  EXPECT_NE(call(b, host_op::instanceHandle), call(c, host_op::instanceHandle));

  EXPECT_EQ(call(a, host_op::hostVersion), hostsim::kDefaultHostVersion);
  // The version is looked up at each call, so the change reaches instances that are already open.
  host.setHostVersion(200072);
  EXPECT_EQ(call(b, host_op::hostVersion), 200072);

  a.runBlock();
  const int32_t clock = a.clock();
  // The clock of the change travels as a number in the pointer argument, hence the double cast.
  // Two equal reports count as two changes.
  call(a, host_op::pinStatus, probe::kOutPin, 1, reinterpret_cast<void*>(static_cast<intptr_t>(clock)));
  call(a, host_op::pinStatus, probe::kOutPin, 1, reinterpret_cast<void*>(static_cast<intptr_t>(clock)));
  EXPECT_EQ(a.statusChanges(probe::kOutPin), 2);
  EXPECT_EQ(a.lastStatusClock(probe::kOutPin), clock);
  EXPECT_EQ(a.statusChanges(probe::kInPin), 0);
  // -1 marks a pin with no reported change, which keeps it apart from a change at clock 0.
  EXPECT_EQ(a.lastStatusClock(probe::kInPin), -1);
  EXPECT_EQ(b.statusChanges(probe::kOutPin), 0);
}

TEST_F(HostSim, CallsFromUnknownRecordsAreAnsweredZero) {
  // The count is static and goes on through the whole process, so only the difference is checked.
  const int32_t before = Host::strayCalls();
  ModuleRecord fake{};
  // The magic number is right, but hostValue points to a plain int. The host must find that it
  // does not know this record before it treats that pointer as one of its own.
  fake.magic = SE_MODULE_MAGIC;
  int notAContext = 0;
  fake.hostValue = &notAContext;
  EXPECT_EQ(Host::callback()(&fake, host_op::hostVersion, 0, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(Host::callback()(nullptr, host_op::hostVersion, 0, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(Host::strayCalls(), before + 2);
}

TEST_F(HostSim, LogKeepsEveryHostCallInOrder) {
  Host& host = makeHost();
  Instance& instance = opened(host);
  // Opening already causes host calls, so the log and the counters are emptied to leave just the
  // three calls made below.
  instance.clearLog();
  instance.resetCounters();
  int marker = 0;
  call(instance, host_op::sampleClock);
  call(instance, 77, 5, 6, &marker, 1.5f);  // unknown operation: answered 0, still logged
  callFromGui(instance, gui_host_op::sendToAudio, 9, 10, &marker);

  const auto log = instance.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].kind, Kind::hostOp);
  EXPECT_EQ(log[0].side, Side::audio);
  EXPECT_EQ(log[0].op, host_op::sampleClock);
  EXPECT_EQ(log[1].op, 77);
  EXPECT_EQ(log[1].index, 5);
  EXPECT_EQ(log[1].value, 6);
  EXPECT_EQ(log[1].pointer, &marker);
  EXPECT_EQ(log[1].option, 1.5f);
  EXPECT_EQ(log[1].answer, 0);
  EXPECT_EQ(log[2].side, Side::gui);
  EXPECT_EQ(log[2].op, gui_host_op::sendToAudio);
  EXPECT_EQ(log[2].index, 9);
  EXPECT_EQ(log[2].value, 10);

  EXPECT_EQ(instance.opCount(Side::audio, 77), 1);
  EXPECT_EQ(instance.opCount(Side::gui, gui_host_op::sendToAudio), 1);
  EXPECT_EQ(instance.opCount(Side::audio, gui_host_op::sendToAudio), 0) << "sides are counted apart";
  instance.clearLog();
  EXPECT_TRUE(instance.log().empty());
  // The log and the counters are cleared separately: emptying the log to look at one phase does
  // not lose the totals.
  EXPECT_EQ(instance.opCount(Side::audio, 77), 1);
  instance.resetCounters();
  EXPECT_EQ(instance.opCount(Side::audio, 77), 0);

  // A host that keeps no log still counts.
  HostConfig quiet;
  quiet.keepLog = false;
  Instance& unlogged = opened(makeHost(quiet));
  // Opening counted host calls here too, even though none of them were logged.
  unlogged.resetCounters();
  call(unlogged, host_op::sampleClock);
  unlogged.runBlock();
  EXPECT_TRUE(unlogged.log().empty());
  EXPECT_EQ(unlogged.opCount(Side::audio, host_op::sampleClock), 2);  // ours and the probe's in process
  EXPECT_EQ(unlogged.processCalls(), 1);
}

// ---------------------------------------------------------------------------
// Named blocks (op 20)

TEST_F(HostSim, SameZeroedBlockForTheSameNameAcrossHosts) {
  Host& first = makeHost();
  Host& second = makeHost();
  Instance& a = opened(first);
  Instance& b = opened(second);
  constexpr int32_t kWords = 300;

  // The slot starts at -1, so a host that forgot to write it would not pass for one that answered
  // null.
  void* pa = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
  // The index carries the address of the slot, the value the size in words and the pointer the
  // name. The answer is 1 when the block was created by this call and 0 when it was already there.
  EXPECT_EQ(call(a, host_op::sharedMemory, reinterpret_cast<intptr_t>(&pa), kWords,
                 const_cast<char*>("TQsmTest 1"), -1.0f),
            1);
  ASSERT_NE(pa, nullptr);
  auto* words = static_cast<int32_t*>(pa);
  for (int32_t i = 0; i < kWords; ++i) ASSERT_EQ(words[i], 0) << i;
  for (int32_t i = 0; i < kWords; ++i) words[i] = i;  // all of it is writable

  void* pb = nullptr;
  EXPECT_EQ(call(b, host_op::sharedMemory, reinterpret_cast<intptr_t>(&pb), kWords,
                 const_cast<char*>("TQsmTest 1"), -1.0f),
            0);
  EXPECT_EQ(pb, pa);
  // The last word still holds 299, so the second request, made through another host, neither
  // cleared nor copied the block.
  EXPECT_EQ(static_cast<int32_t*>(pb)[kWords - 1], kWords - 1);

  void* other = nullptr;
  EXPECT_EQ(call(b, host_op::sharedMemory, reinterpret_cast<intptr_t>(&other), kWords,
                 const_cast<char*>("TQsmTest 2"), -1.0f),
            1);
  EXPECT_NE(other, pa);

  // find() and words() only look: asking for an unknown name creates nothing, as the list of names
  // below confirms.
  EXPECT_EQ(hostsim::shared::find("TQsmTest 1"), pa);
  EXPECT_EQ(hostsim::shared::words("TQsmTest 1"), kWords);
  EXPECT_EQ(hostsim::shared::find("TQsmTest 3"), nullptr);
  EXPECT_EQ(hostsim::shared::words("TQsmTest 3"), -1);
  EXPECT_EQ(hostsim::shared::names(), (std::vector<std::string>{"TQsmTest 1", "TQsmTest 2"}));
  const auto logged = entriesOf(a, Kind::hostOp, Side::audio, host_op::sharedMemory);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].text, "TQsmTest 1");
  EXPECT_EQ(logged[0].option, -1.0f);
}

TEST_F(HostSim, NamedBlockKnobsAndFreeAll) {
  void* slot = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
  hostsim::shared::setNull("nulled", true);
  // A name set to null is answered 0, and the slot is overwritten with null rather than left at
  // -1. No block is recorded for it.
  EXPECT_EQ(hostsim::shared::request(&slot, 4, "nulled"), 0);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(hostsim::shared::find("nulled"), nullptr);

  hostsim::shared::setForceCreated("forced", true);
  void* forced = nullptr;
  EXPECT_EQ(hostsim::shared::request(&forced, 4, "forced"), 1);
  ASSERT_NE(forced, nullptr);
  static_cast<int32_t*>(forced)[0] = 42;
  void* again = nullptr;
  // The forced answer says "created" although the block exists, so a caller that initialises on 1
  // would do so twice. Block and contents stay the same.
  EXPECT_EQ(hostsim::shared::request(&again, 4, "forced"), 1);
  EXPECT_EQ(again, forced);
  EXPECT_EQ(static_cast<int32_t*>(again)[0], 42) << "forcing the answer keeps the contents";
  hostsim::shared::setForceCreated("forced", false);
  EXPECT_EQ(hostsim::shared::request(&again, 4, "forced"), 0);

  // Sizes: none, more than the block has, negative.
  void* empty = nullptr;
  // A size of zero still creates a block with an address of its own, so null keeps meaning that no
  // block was given.
  EXPECT_EQ(hostsim::shared::request(&empty, 0, "empty"), 1);
  EXPECT_NE(empty, nullptr);
  void* bigger = nullptr;
  // The block has 4 words and 8 are asked for. The host does not enlarge it: the caller gets the
  // existing block, and the mismatch is counted.
  EXPECT_EQ(hostsim::shared::request(&bigger, 8, "forced"), 0);
  EXPECT_EQ(bigger, forced);
  EXPECT_EQ(hostsim::shared::sizeMismatches(), 1);
  void* negative = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
  EXPECT_EQ(hostsim::shared::request(&negative, -1, "negative"), 0);
  EXPECT_EQ(negative, nullptr);
  EXPECT_EQ(hostsim::shared::request(nullptr, 4, "unseen"), 1) << "a null slot still creates";

  hostsim::shared::freeAll();
  EXPECT_TRUE(hostsim::shared::names().empty());
  EXPECT_EQ(hostsim::shared::sizeMismatches(), 0);
  // The name was set to answer null earlier in this test. An answer of 1 shows that the setting
  // went together with the blocks.
  EXPECT_EQ(hostsim::shared::request(&slot, 4, "nulled"), 1) << "freeAll clears the knobs";
  EXPECT_NE(slot, nullptr);
}

TEST_F(HostSim, ConcurrentRequestsCreateOneBlock) {
  constexpr int kThreads = 8;
  // Both vectors have their full size before the threads start, so each thread writes only its own
  // element and nothing is reallocated meanwhile. They are read after the joins.
  std::vector<void*> got(kThreads, nullptr);
  std::vector<intptr_t> created(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { created[static_cast<size_t>(t)] = hostsim::shared::request(&got[static_cast<size_t>(t)], 64, "raced"); });
  for (std::thread& t : threads) t.join();
  // One winner exactly: with two, both callers would think the block was theirs to initialise.
  EXPECT_EQ(std::count(created.begin(), created.end(), 1), 1);
  for (void* p : got) EXPECT_EQ(p, got[0]);
  EXPECT_EQ(hostsim::shared::names().size(), 1u);
}

// ---------------------------------------------------------------------------
// File-name resolution (op 16)

TEST_F(HostSim, FileNamesResolveAgainstTheBaseFolderAndNeverOverrun) {
  HostConfig config;
  config.baseFolder = "/base/dir";
  Host& host = makeHost(config);
  Instance& instance = opened(host);

  const std::string base = "/base/dir/";
  // The base with its separator has 10 characters, so 512 - 1 - 10 = 501 letters fill the buffer
  // to the last byte, leaving one for the terminator. One letter more must not be cut short but
  // refused.
  const std::string fits(static_cast<size_t>(hostsim::kFileNameSize) - 1 - base.size(), 'f');  // 511 in all
  const std::string tooLong = fits + "g";                                                     // 512 in all
  struct Case {
    std::string text;
    int32_t size;
    std::string expected;
  };
  // A leading slash, a drive letter with either kind of slash, and a double backslash all count as
  // absolute and are not joined to the base. In the rows of size 8, seven characters and the
  // terminator fit, eight do not.
  const Case cases[] = {
      {"a.wav", 512, "/base/dir/a.wav"},
      {"sub/b.wav", 512, "/base/dir/sub/b.wav"},
      {"/abs/c.wav", 512, "/abs/c.wav"},
      {"C:\\x\\d.wav", 512, "C:\\x\\d.wav"},
      {"c:/x/e.wav", 512, "c:/x/e.wav"},
      {"\\\\server\\f.wav", 512, "\\\\server\\f.wav"},
      {"", 512, hostsim::kUnopenableName},
      {fits, 512, base + fits},
      {tooLong, 512, hostsim::kUnopenableName},
      {"/abcdef", 8, "/abcdef"},
      {"/abcdefg", 8, hostsim::kUnopenableName},
      {"a.wav", 1, hostsim::kUnopenableName},
  };
  // Larger than any size passed in, so that a write past the stated size lands in this array and
  // is found by the loop below.
  constexpr size_t kBuffer = 600;
  constexpr char kUntouched = 0x7E;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "text of " << c.text.size() << " bytes \"" << c.text.substr(0, 20)
                                      << "\", size " << c.size);
    ASSERT_TRUE(instance.setText(probe::kName4Pin, c.text));
    char buffer[kBuffer];
    // The fill is not zero, so the terminator looked for below can only have been written by the
    // host.
    std::memset(buffer, kUntouched, sizeof buffer);
    call(instance, host_op::resolveFileName, probe::kName4Pin, c.size, buffer);
    ASSERT_NE(std::memchr(buffer, 0, static_cast<size_t>(c.size)), nullptr) << "no terminator within the size";
    EXPECT_EQ(std::string(buffer), c.expected);
    for (size_t i = static_cast<size_t>(c.size); i < kBuffer; ++i) ASSERT_EQ(buffer[i], kUntouched) << i;
    // The free function must give the same result as the host operation for the same text, folder
    // and size.
    EXPECT_EQ(hostsim::resolveFileName(c.text, "/base/dir", c.size), c.expected);
  }
  // The logged text is what was written.
  const auto logged = entriesOf(instance, Kind::hostOp, Side::audio, host_op::resolveFileName);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged[0].text, "/base/dir/a.wav");
}

TEST_F(HostSim, FileNameEdgeCasesOutsideTheTable) {
  Host& host = makeHost();
  Instance& instance = opened(host);
  char buffer[64];

  // No base folder: a relative name stays relative.
  ASSERT_TRUE(instance.setText(probe::kName4Pin, "a.wav"));
  call(instance, host_op::resolveFileName, probe::kName4Pin, sizeof buffer, buffer);
  EXPECT_STREQ(buffer, "a.wav");

  // A base folder set later, with its own separator, is used as it is.
  host.setBaseFolder("/samples/");
  // The base folder is read at each call, so the change applies to an open instance. Its own final
  // slash is kept and no second one is added.
  call(instance, host_op::resolveFileName, probe::kName4Pin, sizeof buffer, buffer);
  EXPECT_STREQ(buffer, "/samples/a.wav");

  // A pin without text, a size of 0, a null buffer.
  call(instance, host_op::resolveFileName, probe::kChoicePin, sizeof buffer, buffer);
  // A list pin has no text to resolve, and is answered like an empty name instead of leaving the
  // old contents in the buffer.
  EXPECT_STREQ(buffer, hostsim::kUnopenableName);
  std::memset(buffer, 'x', sizeof buffer);
  call(instance, host_op::resolveFileName, probe::kName4Pin, 0, buffer);
  // With a size of 0 there is no room even for a terminator, so the buffer must stay as it was.
  EXPECT_EQ(buffer[0], 'x');
  call(instance, host_op::resolveFileName, probe::kName4Pin, sizeof buffer, nullptr);

  // The name given for "no file" really cannot be opened.
  EXPECT_EQ(std::fopen(hostsim::kUnopenableName, "rb"), nullptr);
}

// ---------------------------------------------------------------------------
// Messages between the two objects

TEST_F(HostSim, ManualMessagesTravelBothWaysAndAnswersWaitForTheNextBlock) {
  Host& host = makeHost();
  Instance& instance = opened(host);
  int marker = 0;
  probed([&](probe::State& s) {
    s.onProcess = [&](const probe::Context& c, int32_t, int32_t) {
      // Limited to the first process call, because the second block would otherwise send another
      // message and spoil the counts.
      if (s.processCalls == 1) c.call(host_op::sendToGui, 7, 1234, &marker);
    };
    return 0;
  });
  instance.runBlock();
  EXPECT_EQ(instance.pendingGuiMessages(), 1);
  EXPECT_TRUE(probed([](probe::State& s) { return s.guiReceived.empty(); }));
  // A zero wait only asks for the present state: false while a message is queued, true once it has
  // been pumped.
  EXPECT_FALSE(instance.waitGuiIdle(0ms));

  EXPECT_EQ(instance.pumpGui(), 1);
  EXPECT_TRUE(instance.waitGuiIdle(0ms));
  const auto toGui = probed([](probe::State& s) { return s.guiReceived; });
  ASSERT_EQ(toGui.size(), 1u);
  EXPECT_EQ(toGui[0].value, 1234);
  EXPECT_EQ(toGui[0].index, 7);
  EXPECT_EQ(toGui[0].pointer, &marker);
  // In manual mode the GUI object runs on the thread that calls pumpGui.
  EXPECT_EQ(toGui[0].thread, std::this_thread::get_id());

  // The echo waits in the host until the next block.
  EXPECT_EQ(instance.pendingAudioMessages(), 1);
  EXPECT_TRUE(probed([](probe::State& s) { return s.audioReceived.empty(); }));
  // Emptied so that the first process entry found below is that of the second block.
  instance.clearLog();
  instance.runBlock();
  const auto toAudio = probed([](probe::State& s) { return s.audioReceived; });
  ASSERT_EQ(toAudio.size(), 1u);
  EXPECT_EQ(toAudio[0].value, 1234);
  EXPECT_EQ(toAudio[0].index, 7);
  EXPECT_EQ(toAudio[0].pointer, &marker);
  EXPECT_FALSE(toAudio[0].duringProcess);
  const auto log = instance.log();
  const long delivered = findEntry(log, 0, Kind::dispatch, Side::audio, module_op::guiMessage);
  const long processed = findEntry(log, 0, Kind::process, Side::audio, 0);
  ASSERT_GE(delivered, 0);
  // Answers go to the audio object at the start of a block, ahead of process, so that the module
  // acts on them in the same block and never in the middle of a process call.
  EXPECT_LT(delivered, processed);
  EXPECT_EQ(log[static_cast<size_t>(delivered)].index, 7);
  EXPECT_EQ(log[static_cast<size_t>(delivered)].value, 1234);
  EXPECT_EQ(instance.guiMessagesDelivered(), 1);
  EXPECT_EQ(instance.audioMessagesDelivered(), 1);
  EXPECT_EQ(instance.deliveriesDuringProcess(), 0);
}

// Taken messages leave the queue without being delivered or dropped, and
// arrive only when posted back, in the order posted: the test decides.
TEST_F(HostSim, TakenMessagesArriveOnlyWhenPostedBack) {
  Host& host = makeHost();
  Instance& instance = opened(host);
  for (intptr_t value : {1, 2, 3}) call(instance, host_op::sendToGui, 0, value, nullptr);
  const std::vector<hostsim::Message> toGui = instance.takeGuiMessages();
  ASSERT_EQ(toGui.size(), 3u);
  EXPECT_EQ(toGui[0].value, 1);
  EXPECT_EQ(toGui[2].value, 3);
  EXPECT_EQ(instance.pendingGuiMessages(), 0);
  // The queue is empty because taking removes the messages. They count neither as delivered nor as
  // dropped.
  EXPECT_EQ(instance.pumpGui(), 0);
  EXPECT_EQ(instance.messagesDropped(), 0);

  // Posted as 3 and then 1, with 2 left out, to show that the queue follows the order of posting
  // and does not miss a message that was taken.
  instance.postToGui(toGui[2]);
  instance.postToGui(toGui[0]);
  EXPECT_EQ(instance.pumpGui(), 2);
  const auto received = probed([](probe::State& s) { return s.guiReceived; });
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].value, 3);
  EXPECT_EQ(received[1].value, 1);

  // The echoes wait for the audio object; taken, the next block delivers none.
  const std::vector<hostsim::Message> toAudio = instance.takeAudioMessages();
  ASSERT_EQ(toAudio.size(), 2u);
  instance.runBlock();
  EXPECT_TRUE(probed([](probe::State& s) { return s.audioReceived.empty(); }));
  // Element 1 is the echo of the value 1, since the echoes were queued in the order 3, 1. The
  // other one is never posted back and so never arrives.
  instance.postToAudio(toAudio[1]);
  instance.runBlock();
  const auto answered = probed([](probe::State& s) { return s.audioReceived; });
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].value, 1);
  EXPECT_EQ(instance.audioMessagesDelivered(), 1);
  EXPECT_EQ(instance.messagesDropped(), 0);
}

TEST_F(HostSim, GuiThreadRunsWhileTheAudioSideKeepsCallingProcess) {
  HostConfig config;
  config.guiMode = GuiMode::thread;
  Host& host = makeHost(config);
  Instance& instance = opened(host);
  probe::State& s = state();
  constexpr int32_t kBlocksDuringLoad = 5;
  bool sawAudioRun = false;
  probed([&](probe::State& st) {
    st.onProcess = [&](const probe::Context& c, int32_t, int32_t) {
      if (st.processCalls == 1) c.call(host_op::sendToGui, 0, 55, nullptr);
    };
    // The "load" on the GUI side ends only after the audio side ran on.
    st.onAudioMessage = [&](const probe::Context&, const probe::MessageSeen&) {
      std::unique_lock lock(s.mutex);
      const int32_t start = s.processCalls;
      // wait_for gives up the mutex while it waits, so the audio thread can go on counting process
      // calls. If the host held up the audio side during a delivery, the count would stand still
      // and this would end false at the bound.
      sawAudioRun = s.changed.wait_for(lock, kWait, [&] { return s.processCalls >= start + kBlocksDuringLoad; });
    };
    return 0;
  });

  const int32_t blocks = instance.runBlocksUntil(
      [&] { return probed([](probe::State& st) { return !st.audioReceived.empty(); }); }, 10'000'000);
  // One block has to run to send the message, and five more while the GUI side waits, so at least
  // 6 pass before the echo can arrive.
  ASSERT_GE(blocks, kBlocksDuringLoad + 1);
  EXPECT_TRUE(sawAudioRun);
  const auto toGui = probed([](probe::State& st) { return st.guiReceived; });
  const auto toAudio = probed([](probe::State& st) { return st.audioReceived; });
  ASSERT_EQ(toGui.size(), 1u);
  EXPECT_NE(toGui[0].thread, std::this_thread::get_id());
  ASSERT_EQ(toAudio.size(), 1u);
  EXPECT_EQ(toAudio[0].value, 55);
  // Whatever thread produced the answer, the host delivers it on the thread that calls runBlock.
  EXPECT_EQ(toAudio[0].thread, std::this_thread::get_id());
  EXPECT_FALSE(toAudio[0].duringProcess);
  EXPECT_TRUE(instance.waitGuiIdle(kWait));
  EXPECT_EQ(instance.deliveriesDuringProcess(), 0);
}

TEST_F(HostSim, GuiThreadAnswerMadeDuringProcessWaitsForTheNextBlock) {
  HostConfig config;
  config.guiMode = GuiMode::thread;
  Host& host = makeHost(config);
  Instance& instance = opened(host);
  probe::State& s = state();
  bool answeredInProcess = false;
  // The two flags start at the values that fail the checks, so a lambda that never ran could not
  // make the test pass.
  bool deliveredInProcess = true;
  probed([&](probe::State& st) {
    st.onProcess = [&](const probe::Context& c, int32_t, int32_t) {
      std::unique_lock lock(s.mutex);
      if (s.processCalls != 1) return;
      // The lock is released around the host call, because the GUI thread needs the same mutex to
      // record the message and its answer.
      lock.unlock();
      c.call(host_op::sendToGui, 3, 99, nullptr);
      lock.lock();
      // Hold this process call until the GUI object's answer is in the host.
      answeredInProcess = s.changed.wait_for(lock, kWait, [&] { return s.guiAnswered == 1; });
      // Read with the lock held again after the wait: the answer is in the host by now, but
      // process has not returned, so the audio object must not have it.
      deliveredInProcess = !s.audioReceived.empty();
    };
    return 0;
  });
  instance.clearLog();
  instance.runBlock();
  EXPECT_TRUE(answeredInProcess);
  EXPECT_FALSE(deliveredInProcess);
  EXPECT_EQ(instance.pendingAudioMessages(), 1);
  instance.runBlock();
  const auto toAudio = probed([](probe::State& st) { return st.audioReceived; });
  ASSERT_EQ(toAudio.size(), 1u);
  EXPECT_FALSE(toAudio[0].duringProcess);

  const auto log = instance.log();
  const long first = findEntry(log, 0, Kind::process, Side::audio, 0);
  const long delivered = findEntry(log, 0, Kind::dispatch, Side::audio, module_op::guiMessage);
  // Starts just after the first process entry. The order required is process, delivery, process,
  // which puts the answer between the two blocks.
  const long second = findEntry(log, static_cast<size_t>(first + 1), Kind::process, Side::audio, 0);
  ASSERT_GE(first, 0);
  ASSERT_GE(delivered, 0);
  ASSERT_GE(second, 0);
  EXPECT_LT(first, delivered);
  EXPECT_LT(delivered, second);
  EXPECT_EQ(instance.deliveriesDuringProcess(), 0);
}

TEST_F(HostSim, WaitHelpersGiveUpAtTheirBound) {
  HostConfig config;
  config.guiMode = GuiMode::thread;
  Host& host = makeHost(config);
  Instance& instance = opened(host);
  EXPECT_FALSE(instance.waitAudioMessage(1ms));
  // -1 means that the condition did not come true within the bound; all three blocks were run
  // trying.
  EXPECT_EQ(instance.runBlocksUntil([] { return false; }, 3), -1);
  EXPECT_EQ(instance.processCalls(), 3);
  // The condition is tested before any block is run, so it can succeed with a bound of 0, and the
  // answer is then 0 blocks.
  EXPECT_EQ(instance.runBlocksUntil([] { return true; }, 0), 0);
  instance.postToAudio(0, 1, nullptr);
  // The message is already queued, so not even a zero wait fails.
  EXPECT_TRUE(instance.waitAudioMessage(0ms));
}

// ---------------------------------------------------------------------------
// Destruction

TEST_F(HostSim, ObjectsGoInEitherOrderAndLateMessagesAreDropped) {
  for (GuiMode mode : {GuiMode::manual, GuiMode::thread}) {
    for (bool guiFirst : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (mode == GuiMode::thread ? "GUI thread" : "manual") << ", "
                                        << (guiFirst ? "GUI object first" : "audio object first"));
      state().reset();
      HostConfig config;
      config.guiMode = mode;
      Host& host = makeHost(config);
      Instance& instance = opened(host);
      if (guiFirst) {
        instance.destroyGui();
        EXPECT_EQ(instance.guiRecord(), nullptr);
        EXPECT_EQ(probed([](probe::State& s) { return s.guiDestroyed; }), 1);
        call(instance, host_op::sendToGui, 0, 1, nullptr);  // to a GUI object that is gone
        // A message to an object that is gone is dropped at the moment of sending and never
        // queued.
        EXPECT_EQ(instance.messagesDropped(), 1);
        EXPECT_EQ(instance.pendingGuiMessages(), 0);
        instance.runBlock();
        instance.destroyAudio();
      } else {
        // Fetched before destroyAudio, because the GUI object outlives the audio object here and
        // goes on calling the host with its own record.
        GuiModuleRecord* gui = instance.guiRecord();
        instance.destroyAudio();
        EXPECT_EQ(instance.audioRecord(), nullptr);
        EXPECT_EQ(probed([](probe::State& s) { return s.destroyed; }), 1);
        Host::callback()(gui, gui_host_op::sendToAudio, 0, 1, nullptr, 0.0f);  // to an audio object that is gone
        EXPECT_EQ(instance.messagesDropped(), 1);
        EXPECT_EQ(instance.pendingAudioMessages(), 0);
        // Without an audio object there is nothing to process, so the block is not run.
        EXPECT_FALSE(instance.runBlock());
        instance.destroyGui();
      }
      EXPECT_FALSE(instance.audioAlive());
      EXPECT_FALSE(instance.guiAlive());
      EXPECT_EQ(probed([](probe::State& s) { return s.destroyed + s.guiDestroyed; }), 2);
      // Destroying again does nothing.
      instance.destroyAudio();
      instance.destroyGui();
      // The counts come from the probe, so a second close reaching the module would show up as 3
      // or more.
      EXPECT_EQ(probed([](probe::State& s) { return s.destroyed + s.guiDestroyed; }), 2);
      hosts_.clear();
    }
  }
}

TEST_F(HostSim, MessagesPendingForTheGuiAreDroppedWithTheAudioObject) {
  Host& host = makeHost();
  Instance& instance = opened(host);
  call(instance, host_op::sendToGui, 0, 1, nullptr);
  call(instance, host_op::sendToGui, 0, 2, nullptr);
  ASSERT_EQ(instance.pendingGuiMessages(), 2);
  instance.destroyAudio();
  EXPECT_EQ(instance.pendingGuiMessages(), 0);
  // Nothing is left to pump: once the audio object is gone, its queued messages must not reach the
  // GUI object any more.
  EXPECT_EQ(instance.pumpGui(), 0);
  EXPECT_TRUE(probed([](probe::State& s) { return s.guiReceived.empty(); }));
  EXPECT_EQ(instance.messagesDropped(), 2);
  // A dropped message is logged under the side and operation that sent it, not under its receiver.
  // The log can still be read after the object is gone.
  EXPECT_EQ(entriesOf(instance, Kind::dropped, Side::audio, host_op::sendToGui).size(), 2u);
}

TEST_F(HostSim, CloseThroughTheRawDispatcherCountsAsDestruction) {
  Host& host = makeHost();
  Instance& instance = opened(host);
  // Closing by hand goes through the same bookkeeping as destroyAudio: the first call is answered
  // 1, and the second finds no object and is answered 0.
  EXPECT_EQ(instance.dispatchAudio(module_op::close), 1);
  EXPECT_FALSE(instance.audioAlive());
  EXPECT_EQ(instance.dispatchAudio(module_op::close), 0);
  EXPECT_EQ(instance.dispatchGui(gui_op::destroy), 1);
  EXPECT_FALSE(instance.guiAlive());
  // The host must not close the objects again when it is destroyed itself, so the state of each
  // object has to be right already.
  EXPECT_EQ(probed([](probe::State& s) { return s.destroyed + s.guiDestroyed; }), 2);
}

TEST_F(HostSim, InstanceWithoutGuiObjectDropsItsMessages) {
  Host& host = makeHost();
  InstanceConfig config;
  config.createGui = false;
  Instance& instance = opened(host, config);
  EXPECT_EQ(instance.guiRecord(), nullptr);
  EXPECT_EQ(probed([](probe::State& s) { return s.guiCreated; }), 0);
  call(instance, host_op::sendToGui, 0, 1, nullptr);
  EXPECT_EQ(instance.pendingGuiMessages(), 0);
  // The message is dropped at once instead of waiting for a GUI object that will never come, so
  // the queue cannot grow.
  EXPECT_EQ(instance.messagesDropped(), 1);
}

TEST_F(HostSim, DestroyAudioWaitsForTheGuiDeliveryInHand) {
  HostConfig config;
  config.guiMode = GuiMode::thread;
  Host& host = makeHost(config);
  Instance& instance = opened(host);
  probe::State& s = state();
  // Guarded by the state's mutex: it is written inside probed() and read by the waiting GUI thread
  // with the lock held.
  bool release = false;
  bool released = false;
  probed([&](probe::State& st) {
    // The first message holds the GUI thread, as a long load does.
    st.onAudioMessage = [&](const probe::Context&, const probe::MessageSeen& seen) {
      if (seen.value != 1) return;
      std::unique_lock lock(s.mutex);
      // Wakes the test thread, which waits below for guiInDelivery.
      s.changed.notify_all();
      released = s.changed.wait_for(lock, kWait, [&] { return release; });
    };
    return 0;
  });
  call(instance, host_op::sendToGui, 0, 1, nullptr);
  {
    std::unique_lock lock(s.mutex);
    // The second message is sent only once the first is being delivered. Earlier, both could still
    // be queued and the pending count of 1 would depend on timing.
    ASSERT_TRUE(s.changed.wait_for(lock, kWait, [&] { return s.guiInDelivery; }));
  }
  call(instance, host_op::sendToGui, 0, 2, nullptr);  // queued behind it
  ASSERT_EQ(instance.pendingGuiMessages(), 1);

  // Runs on a thread of its own because it blocks until the delivery ends, and that delivery ends
  // only when this thread sets `release`.
  std::thread destroyer([&] { instance.destroyAudio(); });
  // destroyAudio empties the queue and then waits, without the queue's lock:
  // once the queue reads empty, it is waiting.
  while (instance.pendingGuiMessages() != 0) std::this_thread::yield();
  EXPECT_EQ(probed([](probe::State& st) { return st.destroyed; }), 0) << "closed under the GUI object's feet";
  probed([&](probe::State& st) {
    // Set under the lock together with the notification, so the GUI thread cannot miss it between
    // testing the condition and going to sleep.
    release = true;
    st.changed.notify_all();
    return 0;
  });
  // After the join both the delivery and the close are over, so `released` and the counters can be
  // read.
  destroyer.join();
  EXPECT_TRUE(released);
  EXPECT_EQ(probed([](probe::State& st) { return st.destroyed; }), 1);
  EXPECT_EQ(probed([](probe::State& st) { return st.destroyedDuringGuiDelivery; }), 0);
  EXPECT_EQ(probed([](probe::State& st) { return st.guiReceived.size(); }), 1u) << "the queued message went";
}

TEST_F(HostSim, DestroyAudioFromInsideAGuiDeliveryAbortsWithAMessage) {
  // The threadsafe style runs the death test in a freshly started process instead of a plain fork,
  // which suits tests in a program that uses threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Host& host = makeHost();
        Instance& instance = opened(host);
        probed([&](probe::State& st) {
          // destroyAudio waits for the delivery in hand, and here that delivery is its own caller.
          // It could never finish, so the host stops with a message instead of hanging.
          st.onAudioMessage = [&](const probe::Context&, const probe::MessageSeen&) { instance.destroyAudio(); };
          return 0;
        });
        call(instance, host_op::sendToGui, 0, 1, nullptr);
        instance.pumpGui();
      },
      "destroyAudio called during a GUI delivery");
}

// An answer the GUI object sends while the audio object is being destroyed is
// either queued before the queue is dropped or dropped at once: none stays
// queued. The sender runs on a thread of its own for the whole destruction;
// many rounds give the two threads many chances to meet.
TEST_F(HostSim, AnswersRacingTheAudioObjectsDestructionAreNeverLeftQueued) {
  constexpr int kRounds = 300;
  constexpr int kSenders = 3;
  HostConfig config;
  // The senders make an unpredictable, large number of calls in 300 rounds, so no log is kept; the
  // counters are enough for the checks.
  config.keepLog = false;
  config.deliverInitialValues = false;
  Host& host = makeHost(config);
  int stuck = 0;
  for (int round = 0; round < kRounds; ++round) {
    Instance* instance = host.addInstance();
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->open());
    // The GUI object stays alive for the whole race, so its record can be used by the senders
    // after the audio object is gone.
    GuiModuleRecord* gui = instance->guiRecord();
    std::atomic<int32_t> sent{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t) {
      senders.emplace_back([&] {
        while (!stop.load()) {
          Host::callback()(gui, gui_host_op::sendToAudio, 0, 1, nullptr, 0.0f);
          sent.fetch_add(1);
        }
      });
    }
    while (sent.load() < kSenders) std::this_thread::yield();
    // Called only after at least three sends are complete, so the queue already holds messages and
    // the senders are running when the destruction starts.
    instance->destroyAudio();
    const int32_t after = sent.load();
    while (sent.load() < after + kSenders) std::this_thread::yield();  // some land on a dead object
    stop.store(true);
    for (std::thread& t : senders) t.join();
    // Checked after the joins, when no more messages can be added. One still queued here would
    // have slipped in between the emptying of the queue and the marking of the object as gone.
    if (instance->pendingAudioMessages() != 0) ++stuck;
    // No block is ever run, so no message can be delivered. Each one sent must therefore be
    // counted as dropped exactly once, whether it was queued first or refused at once.
    EXPECT_EQ(instance->messagesDropped(), sent.load()) << "round " << round;
    // Only after the senders have ended, since they call the host with this object's record.
    instance->destroyGui();
  }
  EXPECT_EQ(stuck, 0);
  EXPECT_TRUE(probed([](probe::State& s) { return s.audioReceived.empty(); }));
}

// ---------------------------------------------------------------------------
// Several hosts

TEST_F(HostSim, SeveralHostsAndInstancesStayApart) {
  HostConfig older;
  older.hostVersion = 100300;
  older.blockSize = 128;
  HostConfig newer;
  newer.hostVersion = 150000;
  newer.blockSize = 256;
  Host& one = makeHost(older);
  Host& two = makeHost(newer);
  Instance& a = opened(one);
  Instance& b = opened(one);
  Instance& c = opened(two);
  EXPECT_EQ(probed([](probe::State& s) { return s.created; }), 3) << "one probe library for all";

  EXPECT_EQ(call(a, host_op::hostVersion), 100300);
  EXPECT_EQ(call(c, host_op::hostVersion), 150000);
  a.runBlock();
  a.runBlock();
  c.runBlock();
  // Two blocks of 128 for `a` and one of 256 for `c` both give 256, while `b` has run none, though
  // it shares its host with `a`.
  EXPECT_EQ(a.clock(), 256);
  EXPECT_EQ(b.clock(), 0);
  EXPECT_EQ(c.clock(), 256);

  ASSERT_TRUE(b.setList(probe::kChoicePin, 1));
  // The index follows the order of opening: a, b, c. The untouched ones still hold their default
  // of 2.
  EXPECT_EQ(vars(0).choice, 2);
  EXPECT_EQ(vars(1).choice, 1);
  EXPECT_EQ(vars(2).choice, 2);
  // One event for the initial value and one for setList; `a` has only had the first.
  EXPECT_EQ(b.eventsDelivered(probe::kChoicePin), 2);
  EXPECT_EQ(a.eventsDelivered(probe::kChoicePin), 1);

  // Messages reach only the instance's own GUI object.
  call(b, host_op::sendToGui, 0, 8, nullptr);
  EXPECT_EQ(a.pendingGuiMessages(), 0);
  EXPECT_EQ(b.pendingGuiMessages(), 1);
  EXPECT_EQ(c.pendingGuiMessages(), 0);
}

}  // namespace

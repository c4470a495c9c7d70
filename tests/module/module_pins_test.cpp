// The loader's pins as the host sees them: the declarations, the host-version
// gate, and opening under a host that declines the control pins.
#include <cstring>

#include "tests/module/loader_harness.h"

namespace loadertest {
namespace {

class ModulePins : public LoaderTest {};

// Asks describePin as the host does, into a record pre-filled with a pattern
// so that "nothing written" can be seen.
struct Answer {
  bool declared;
  bool written;
  SEPinProperties props;
};

Answer describe(Instance& loader, int32_t index) {
  Answer a{};
  std::memset(&a.props, 0xA5, sizeof a.props);
  SEPinProperties untouched;
  std::memset(&untouched, 0xA5, sizeof untouched);
  a.declared = loader.dispatchAudio(module_op::describePin, index, 0, &a.props) != 0;
  a.written = std::memcmp(&a.props, &untouched, sizeof untouched) != 0;
  return a;
}

TEST_F(ModulePins, HostVersionGate) {
  struct Case {
    int32_t version;
    int32_t pin;
    bool declared;
    bool written;
  };
  const Case cases[] = {
      {100225, 0, false, false}, {100225, 7, false, false}, {100225, 261, false, false},
      {100226, 0, true, true},   {100226, 6, true, true},   {100226, 7, true, true},
      {200071, 0, true, true},   {200071, 261, true, true},
      // Above the window the control pins are filled and still declined.
      {200072, 0, false, true},  {200072, 6, false, true},  {200072, 7, true, true},
      {999999, 261, true, true},
      // Indices that are no pin: declined, nothing written.
      {100300, 262, false, false}, {100300, -1, false, false}, {100300, 1023, false, false},
  };
  Host& host = makeHost();
  Instance* loader = host.addInstance();
  ASSERT_NE(loader, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << ", pin " << c.pin);
    host.setHostVersion(c.version);
    const Answer a = describe(*loader, c.pin);
    EXPECT_EQ(a.declared, c.declared);
    EXPECT_EQ(a.written, c.written);
  }
}

TEST_F(ModulePins, Declarations) {
  struct Case {
    int32_t pin;
    const char* name;
    int32_t direction;
    int32_t datatype;
    const char* defaultValue;  // null: not written
    const char* extra;         // null: not written
    int32_t flags;
  };
  const Case cases[] = {
      {0, "TQ_Sample Link >", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
      {1, "RAM Storage System", DR_IN, DT_ENUM, "2", "32bit,16bit,Mixed", 0},
      {2, "Reload Samples (Panic button)", DR_IN, DT_FSAMPLE, nullptr, nullptr, 0},
      {3, "Loading System", DR_IN, DT_ENUM, "0", "Immediate,Background", 0},
      {4, "Stereo Mode", DR_IN, DT_ENUM, "1", "Mono,Stereo", 0},
      {5, "Normalise (dBFS)", DR_IN, DT_ENUM, "0", "OFF,0 dB,-6 dB,-12 dB,-18 dB,-24 dB", 0},
      {6, "LoFi", DR_IN, DT_ENUM, "1", "OFF=1,1/2=2,1/4=4,1/8=8,1/16=16", 0},
      {7, "Sample   1", DR_IN, DT_TEXT, nullptr, "wav", IO_FILENAME},
      {8, "Sample   2", DR_IN, DT_TEXT, nullptr, "wav", IO_FILENAME},
      {16, "Sample  10", DR_IN, DT_TEXT, nullptr, "wav", IO_FILENAME},
      {106, "Sample 100", DR_IN, DT_TEXT, nullptr, "wav", IO_FILENAME},
      {261, "Sample 255", DR_IN, DT_TEXT, nullptr, "wav", IO_FILENAME},
  };
  Host& host = makeHost();
  Instance& loader = addLoader(host);
  ASSERT_EQ(loader.pinCount(), orlin::kPinCount);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pin " << c.pin);
    const hostsim::PinInfo& pin = loader.pins()[static_cast<size_t>(c.pin)];
    EXPECT_TRUE(pin.declared);
    EXPECT_NE(pin.variable, nullptr);
    EXPECT_EQ(pin.name, c.name);
    EXPECT_EQ(pin.direction, c.direction);
    EXPECT_EQ(pin.datatype, c.datatype);
    EXPECT_EQ(pin.hasDefault, c.defaultValue != nullptr);
    if (c.defaultValue != nullptr) {
      EXPECT_EQ(pin.defaultValue, c.defaultValue);
    }
    EXPECT_EQ(pin.hasExtra, c.extra != nullptr);
    if (c.extra != nullptr) {
      EXPECT_EQ(pin.extra, c.extra);
    }
    EXPECT_EQ(pin.flags, c.flags);
  }
  // Every pin has a variable of its own.
  for (int32_t i = 0; i < loader.pinCount(); ++i)
    for (int32_t j = i + 1; j < loader.pinCount(); ++j)
      ASSERT_NE(loader.pins()[static_cast<size_t>(i)].variable, loader.pins()[static_cast<size_t>(j)].variable)
          << "pins " << i << " and " << j;
}

// A host whose version declines pins 0..6 still gets a working object: it
// opens, attaches its store and takes file names, but has no link pin to
// write or to send a status on.
TEST_F(ModulePins, OpenWithoutControlPins) {
  HostConfig config;
  config.hostVersion = 200072;
  Host& host = makeHost(config);
  Instance& loader = addLoader(host);
  ASSERT_EQ(loader.pinCount(), orlin::kPinCount);
  EXPECT_FALSE(loader.pins()[0].declared);
  EXPECT_TRUE(loader.pins()[7].declared);

  const StoreView store(loader.instanceHandle());
  ASSERT_TRUE(store.complete());
  EXPECT_EQ(store.idBlock->magic, orlin::kStoreMagic);

  const auto file = rampFile(100);
  EXPECT_TRUE(loader.setText(filePin(0), file.path()));
  loader.runBlock();
  loader.runBlock();
  loader.dispatchAudio(module_op::guiMessage, 0, orlin::kAttachAnswer);
  EXPECT_EQ(loader.opCount(Side::audio, host_op::pinStatus), 0);
}

// Below the gate nothing is declared at all; the object still opens and runs.
TEST_F(ModulePins, OpenWithNoPins) {
  HostConfig config;
  config.hostVersion = 100225;
  Host& host = makeHost(config);
  Instance& loader = addLoader(host);
  EXPECT_EQ(loader.pinCount(), 0);
  loader.runBlock();
  loader.runProcess(0, 64);
  EXPECT_EQ(loader.opCount(Side::audio, host_op::pinStatus), 0);
  EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), 0);
}

// The panic input is read at the clock's offset in the host's buffer, and
// only inside the block the module knows: a host that never sends its block
// size runs blocks of 2048 frames while the module assumes 1024, so a clock
// 1500 frames into the block reads nothing (0.0), not a cell of the host's.
TEST_F(ModulePins, PanicInputReadInsideTheBlock) {
  constexpr int32_t kHostBlock = 2048;
  static_assert(kHostBlock > hostsim::kDefaultBlockSize);
  struct Step {
    int32_t framesBefore;  // process frames run in the block before the change
    float value;
    bool reset;
  };
  const Step steps[] = {
      {1500, 1.0f, false},  // beyond the module's block: read as 0.0
      {0, 0.0f, false},
      {0, 1.0f, true},      // at the block's start
      {0, 0.0f, false},
      {1000, 1.0f, true},   // the module's last frame
      {0, 0.0f, false},
      {1024, 1.0f, false},  // its first frame beyond
  };
  HostConfig config;
  config.blockSize = kHostBlock;
  config.sendBlockSize = false;
  Host& host = makeHost(config);
  Instance& loader = immediateLoader(host);
  ASSERT_EQ(loader.bufferFrames(), kHostBlock);
  const StoreView store(loader.instanceHandle());
  const auto file = rampFile(100);
  ASSERT_TRUE(loader.setText(filePin(0), file.path()));
  loader.runBlock();
  ASSERT_EQ(store.fileName(0), file.path());

  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.value << " after " << s.framesBefore << " frames");
    if (s.framesBefore > 0) loader.runProcess(0, s.framesBefore);
    ASSERT_EQ(loader.clock() - loader.blockStart(), s.framesBefore);
    ASSERT_TRUE(loader.setAudio(orlin::kReloadPin, s.value));
    EXPECT_EQ(store.fileName(0), s.reset ? orlin::kEmptyFileName : file.path());
    loader.runBlock();  // a reset reloads the slot
    ASSERT_EQ(store.fileName(0), file.path());
  }
}

}  // namespace
}  // namespace loadertest

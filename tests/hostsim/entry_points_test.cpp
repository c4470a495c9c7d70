// The product's two exports as a host reaches them: loaded by path, called
// with the host's records.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostsim/hostsim.h"

namespace {

// Filling a record with the byte 0xA5 makes each aligned 32-bit word equal this value, so a word
// that still holds it after a call was left alone by the module.
constexpr uint32_t kSentinel = 0xA5A5A5A5u;

// Opens the module before each test and hands it out as a reference. A failed ASSERT in SetUp
// keeps the test body from running, so product() never dereferences a null library there.
class EntryPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library_ = hostsim::Library::open(ORLIN_MODULE_PATH, &error);
    ASSERT_NE(library_, nullptr) << error;
  }
  hostsim::Library& product() { return *library_; }

 private:
  // Not released here: opening the same path again gives the same Library, so the tests share one
  // object.
  hostsim::Library* library_ = nullptr;
};

// Word i of a record, read as the host reads it.
template <typename Record>
uint32_t word(const Record* record, size_t i) {
  // Copied bytewise, because reading the record through a uint32_t pointer would break the
  // aliasing rules. The index counts 4-byte words: i = 5 reads bytes 20 to 23.
  uint32_t w = 0;
  std::memcpy(&w, reinterpret_cast<const unsigned char*>(record) + 4 * i, sizeof w);
  return w;
}

template <typename T>
uint32_t bits(T* pointer) {
  // Keeps the low 32 bits, which are the whole address only where pointers are 4 bytes wide. That
  // is why the tests use it only under SE_32BIT_LAYOUT.
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

TEST_F(EntryPoints, LibraryLoadsOnceByPathAndExportsBoth) {
  hostsim::Library& library = product();
  // Compares addresses: a second open must return the very same object, not an equal one.
  EXPECT_EQ(hostsim::Library::open(ORLIN_MODULE_PATH), &library);
  EXPECT_NE(library.symbol("getModuleProperties"), nullptr);
  EXPECT_NE(library.symbol("makeModule"), nullptr);
  // A name that is not exported has to give null, which also shows that the two lookups above do
  // not succeed for just any name.
  EXPECT_EQ(library.symbol("attachStore"), nullptr);
}

TEST_F(EntryPoints, PropertiesIndexZeroFillsWordsZeroOneTwoFiveOnly) {
  ModuleProperties props;
  // The fill must come before the call, or untouched fields could not be told from written ones.
  std::memset(&props, 0xA5, sizeof props);

  EXPECT_EQ(product().getModuleProperties(0, &props), 1);
  ASSERT_NE(props.name, nullptr);
  ASSERT_NE(props.id, nullptr);
  ASSERT_NE(props.about, nullptr);
  EXPECT_STREQ(props.name, "TQ_Orlin_VAV2_z255");
  EXPECT_STREQ(props.id, "Orlin_VAV2_z255_TQ2008");
  EXPECT_EQ(props.sdkVersion, 2240);
  EXPECT_EQ(static_cast<uint32_t>(props.hostWord3), kSentinel);
  EXPECT_EQ(static_cast<uint32_t>(props.hostWord4), kSentinel);
#if SE_32BIT_LAYOUT
  // The same facts by position instead of by field name, so that reordering the struct's fields
  // fails here even though the checks above would still pass.
  EXPECT_EQ(word(&props, 0), bits(props.name));
  EXPECT_EQ(word(&props, 3), kSentinel);
  EXPECT_EQ(word(&props, 4), kSentinel);
  EXPECT_EQ(word(&props, 5), 2240u);
#endif
}

TEST_F(EntryPoints, PropertiesOtherIndexAnswersZeroAndTouchesNothing) {
  for (int32_t index : {1, 2, -1, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(index);
    ModuleProperties props;
    std::memset(&props, 0xA5, sizeof props);
    ModuleProperties before;
    // memcpy rather than assignment, since the memcmp below also compares padding bytes, which an
    // assignment need not carry over.
    std::memcpy(&before, &props, sizeof props);
    EXPECT_EQ(product().getModuleProperties(index, &props), 0);
    EXPECT_EQ(std::memcmp(&props, &before, sizeof props), 0);
  }
}

TEST_F(EntryPoints, AboutTextLinesUseSingleLineFeeds) {
  ModuleProperties props{};
  ASSERT_EQ(product().getModuleProperties(0, &props), 1);
  const std::string about = props.about;
  EXPECT_EQ(about.find('\r'), std::string::npos);

  const std::vector<std::string> expected = {
      "Orlin SYSTEM_2 (WAV Loader)",
      "Ver:2.90",
      "",
      "Loads .Wav Samples into memory for use with TQ_Sample Players",
      "",
      "LOAD SYSTEM:-",
      "Immediate: All audio stops while samples are loaded & CPU Spikes",
      "Background: Audio plays while samples are loaded in the background",
      "",
  };
  // Start of the current line within the text. Each round takes the characters up to the next line
  // feed and then steps past it; for an empty line end equals start and the piece is "".
  size_t start = 0;
  for (size_t line = 0; line < expected.size(); ++line) {
    const size_t end = about.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "line " << line + 1 << " is not ended by a line feed";
    EXPECT_EQ(about.substr(start, end - start), expected[line]) << "line " << line + 1;
    start = end + 1;
  }
  // The terms of use follow the empty ninth line.
  EXPECT_LT(start, about.size());
  // Exactly one empty line stands before the terms. If the text ended here, this would read the
  // string's closing null character, which is still in bounds.
  EXPECT_NE(about[start], '\n');
}

// Runs of spaces and line ends as one space: the license wraps its lines.
std::string oneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\r';
    // A space is dropped at the very start or after another space, so " a \n b " becomes "a b"
    // once the trailing space is removed below. Tabs are kept as they are.
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The terms of use that close the about text are those of the LICENSE that
// the release package carries, word for word: one cannot change alone.
TEST_F(EntryPoints, AboutTextTermsOfUseAreTheLicensesTerms) {
  ModuleProperties props{};
  ASSERT_EQ(product().getModuleProperties(0, &props), 1);
  const std::string about = props.about;
  const std::string heading = "\n\nTerms of use: ";
  const size_t at = about.find(heading);
  ASSERT_NE(at, std::string::npos) << "the about text has no terms of use";
  // Skips the two line feeds but keeps the words "Terms of use:", so the license must contain that
  // heading too. Everything from there to the end of the about text is compared.
  const std::string terms = oneLine(about.substr(at + 2));

  std::ifstream in(ORLIN_LICENSE_PATH, std::ios::binary);
  ASSERT_TRUE(in) << ORLIN_LICENSE_PATH;
  std::stringstream license;
  license << in.rdbuf();
  // A substring search: the license may hold more text before and after the terms.
  EXPECT_NE(oneLine(license.str()).find(terms), std::string::npos)
      << "LICENSE does not hold the about text's terms:\n" << terms;
}

TEST_F(EntryPoints, MakeModuleAudioRecord) {
  int hostValueTarget = 0;
  // The address of a local serves as a recognisable value; the record must give back this exact
  // pointer.
  void* hostValue = &hostValueTarget;
  void* answer = product().makeModule(0, SE_KIND_AUDIO, hostsim::Host::callback(), hostValue);
  ASSERT_NE(answer, nullptr);
  auto* record = static_cast<ModuleRecord*>(answer);
  EXPECT_EQ(record->magic, SE_MODULE_MAGIC);
  EXPECT_EQ(record->version, 1);
  EXPECT_EQ(record->hostValue, hostValue);
  ASSERT_NE(record->object, nullptr);
  // The answer is the record inside the object, never the object itself.
  EXPECT_NE(record->object, answer);
  // The subtraction is unsigned, so a record lying before its object would wrap to a huge offset
  // and fail the limit of 64 as well.
  const auto offset = reinterpret_cast<uintptr_t>(answer) - reinterpret_cast<uintptr_t>(record->object);
  EXPECT_GT(reinterpret_cast<uintptr_t>(answer), reinterpret_cast<uintptr_t>(record->object));
  EXPECT_LT(offset, 64u);
  EXPECT_EQ(record->zero16, 0);
  EXPECT_NE(record->dispatcher, nullptr);
  EXPECT_NE(record->process, nullptr);
  EXPECT_NE(record->event, nullptr);
  for (int32_t w : record->zero32) EXPECT_EQ(w, 0);
#if SE_32BIT_LAYOUT
  // In this layout the host value is word 2 and the object word 3; the GUI record has each of them
  // one word later.
  EXPECT_EQ(word(record, 0), 0x5345507Bu);
  EXPECT_EQ(word(record, 2), bits(hostValue));
  EXPECT_EQ(word(record, 3), bits(record->object));
#endif
  // The process entry before open does nothing.
  record->process(record->object, 0, 16);
  EXPECT_EQ(record->dispatcher(record, module_op::close, 0, 0, nullptr, 0.0f), 1);
}

TEST_F(EntryPoints, MakeModuleGuiRecord) {
  int hostValueTarget = 0;
  void* hostValue = &hostValueTarget;
  void* answer = product().makeModule(0, SE_KIND_GUI, hostsim::Host::callback(), hostValue);
  ASSERT_NE(answer, nullptr);
  auto* record = static_cast<GuiModuleRecord*>(answer);
  EXPECT_EQ(record->magic, SE_GUI_MAGIC);
  EXPECT_EQ(record->version, 1);
  EXPECT_NE(record->dispatcher, nullptr);
  EXPECT_EQ(record->hostValue, hostValue);
  ASSERT_NE(record->object, nullptr);
  EXPECT_NE(record->object, answer);
  for (int32_t w : record->zero20) EXPECT_EQ(w, 0);
#if SE_32BIT_LAYOUT
  EXPECT_EQ(word(record, 0), 0x5345504Du);
  EXPECT_EQ(word(record, 3), bits(hostValue));
  EXPECT_EQ(word(record, 4), bits(record->object));
#endif
  EXPECT_EQ(record->dispatcher(record, gui_op::destroy, 0, 0, nullptr, 0.0f), 1);
}

TEST_F(EntryPoints, MakeModuleRefusesOtherIndexOrKind) {
  struct Case {
    int32_t index;
    int32_t kind;
  };
  // Each case spoils one argument and keeps the other valid, so a refusal can be traced to that
  // argument. Kinds 0 and 3 are the direct neighbours of the two valid kinds.
  const Case cases[] = {{0, 3}, {0, 0}, {0, -1}, {1, SE_KIND_AUDIO}, {1, SE_KIND_GUI}, {-1, SE_KIND_AUDIO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "index " << c.index << " kind " << c.kind);
    EXPECT_EQ(product().makeModule(c.index, c.kind, hostsim::Host::callback(), nullptr), nullptr);
  }
}

// The product in the simulated host: created in either order, opened, run and
// destroyed in either order, with only the host operations every module makes
// asserted.
TEST_F(EntryPoints, ProductRunsInTheHostAndGoesInEitherOrder) {
  for (int order = 0; order < 4; ++order) {
    // Bit 0 picks the creation order and bit 1 the destruction order, so 0 to 3 cover the four
    // combinations. Order 2, for example, creates the audio object first and destroys the GUI
    // object first.
    const bool createGuiFirst = (order & 1) != 0;
    const bool guiFirst = (order & 2) != 0;
    SCOPED_TRACE(::testing::Message() << (createGuiFirst ? "GUI object created first" : "audio object created first")
                                      << ", " << (guiFirst ? "GUI object destroyed first" : "audio object destroyed first"));
    {
      hostsim::Host host(product());
      hostsim::InstanceConfig config;
      config.createGuiFirst = createGuiFirst;
      hostsim::Instance* instance = host.addInstance(config);
      ASSERT_NE(instance, nullptr) << host.lastError();
      ASSERT_TRUE(instance->open());
      // At least one, not exactly one: how often the module repeats these requests is left open.
      EXPECT_GE(instance->opCount(hostsim::Side::audio, host_op::pinCount), 1);
      EXPECT_GE(instance->opCount(hostsim::Side::audio, host_op::processChanged), 1);
      instance->runBlock();
      EXPECT_EQ(instance->processCalls(), 1);
      if (guiFirst) {
        instance->destroyGui();
        // Checked between the two calls, to show that destroying one object leaves its partner
        // alive.
        EXPECT_TRUE(instance->audioAlive());
        instance->destroyAudio();
      } else {
        instance->destroyAudio();
        EXPECT_TRUE(instance->guiAlive());
        instance->destroyGui();
      }
      EXPECT_FALSE(instance->audioAlive());
      EXPECT_FALSE(instance->guiAlive());
    }
    // Runs after the inner scope has ended the host, so shared memory is freed only once nothing
    // in this round uses it, and the next order starts without leftovers.
    hostsim::shared::freeAll();
  }
}

}  // namespace

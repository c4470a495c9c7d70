// The guide's lists made again from the tables they come from: sehost's
// refusal reasons, warnings and notes (tools/sehost/words/reasons.cpp), its
// other messages (the rest of tools/sehost/words) and
// the module's own pin declarations. After a change to either, rewrite the lists with
//   ORLIN_WRITE_GUIDE=1 build/<dir>/tests/guide/guide_tests
// and read what changed in docs/user-guide.md before committing it.
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "hostsim/hostsim.h"
#include "sdk/se_sdk.h"
#include "tests/guide/guide_text.h"
#include "tools/sehost/words/command_words.h"
#include "tools/sehost/words/prepare_reasons.h"
#include "tools/sehost/words/reasons.h"
#include "tools/sehost/words/render_words.h"
#include "tools/sehost/words/write_reasons.h"

namespace {

using guidetest::expectGenerated;

constexpr size_t kWrapColumn = 104;

// Words wrapped at kWrapColumn, each line starting with `indent`.
std::string wrap(std::string_view text, std::string_view indent) {
  std::string out;
  std::string line(indent);
  std::istringstream words{std::string(text)};
  for (std::string w; words >> w;) {
    if (line.size() > indent.size() && line.size() + 1 + w.size() > kWrapColumn) {
      out += line + "\n";
      line = std::string(indent);
    }
    if (line.size() > indent.size()) line += ' ';
    line += w;
  }
  return out + line + "\n";
}

// One entry per row: the printed words, the JSON word (for the rows that
// appear in JSON), the explanation.
template <typename Key>
std::string listOf(size_t count, bool inJson = true) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    const sehost::NoteText& t = sehost::textOf(static_cast<Key>(i));
    if (i != 0) out += "\n";
    out += std::string("- `") + t.words + "`" + (inJson ? std::string(" (JSON: `") + t.code + "`)" : "") + "\n\n" +
           wrap(t.guide, "  ");
  }
  return out;
}

TEST(GuideLists, RefusalReasonsAreSehostsOwn) {
  expectGenerated("refusals", listOf<sehost::Reason>(sehost::kReasonCount));
}

TEST(GuideLists, WarningsAndNotesAreSehostsOwn) {
  expectGenerated("warnings", listOf<sehost::Warning>(sehost::kWarningCount));
  expectGenerated("notes", listOf<sehost::Remark>(sehost::kRemarkCount));
}

// The reasons of a file that cannot be written, what sehost says besides of
// its writes, what render says of a slot and what stops sehost before it
// loads a file appear in no JSON.
TEST(GuideLists, WriteFailuresRenderLinesAndCommandMessagesAreSehostsOwn) {
  expectGenerated("write failures", listOf<sehost::WriteFailure>(sehost::kWriteFailureCount, false));
  expectGenerated("write notes", listOf<sehost::WriteNote>(sehost::kWriteNoteCount, false));
  expectGenerated("render lines", listOf<sehost::RenderLine>(sehost::kRenderLineCount, false));
  expectGenerated("command messages", listOf<sehost::CommandMessage>(sehost::kCommandMessageCount, false));
}

// What prepare says, rows [first, last): the printed words, the explanation.
std::string prepareList(sehost::PrepareNote first, sehost::PrepareNote last) {
  std::string out;
  for (auto i = static_cast<size_t>(first); i < static_cast<size_t>(last); ++i) {
    const auto note = static_cast<sehost::PrepareNote>(i);
    if (!out.empty()) out += "\n";
    out += "- `" + sehost::wordsOf(note) + "`\n\n" + wrap(sehost::textOf(note).guide, "  ");
  }
  return out;
}

TEST(GuideLists, PrepareMessagesAreSehostsOwn) {
  using sehost::PrepareNote;
  expectGenerated("prepare refusals", prepareList(PrepareNote::cannotOpen, sehost::kFirstPrepareChange));
  expectGenerated("prepare changes", prepareList(sehost::kFirstPrepareChange, sehost::kFirstPrepareNote));
  expectGenerated("prepare notes",
                  prepareList(sehost::kFirstPrepareNote, static_cast<PrepareNote>(sehost::kPrepareNoteCount)));
}

// The module's pins as the host sees them, in a table: name, kind, choices
// and default, from the declarations themselves.
std::string codeList(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "`" : ", `") + item + "`";
  return out;
}

std::string kindOf(const hostsim::PinInfo& pin) {
  if (pin.datatype == DT_FSAMPLE) return pin.direction == DR_OUT ? "output" : "audio input";
  if (pin.datatype == DT_ENUM) return "list";
  if (pin.datatype == DT_TEXT && (pin.flags & IO_FILENAME) != 0) return "file name, `." + pin.extra + "`";
  ADD_FAILURE() << "pin \"" << pin.name << "\" is of a kind the guide does not describe yet";
  return "?";
}

// A list pin's items "label" or "label=value"; a label without a value has
// its place in the list as value. The default names a value.
void choicesOf(const hostsim::PinInfo& pin, std::string& choices, std::string& byDefault) {
  std::vector<std::string> labels;
  std::map<int, std::string> byValue;
  std::istringstream items(pin.extra);
  int place = 0;
  for (std::string item; std::getline(items, item, ','); ++place) {
    const size_t eq = item.find('=');
    const std::string label = item.substr(0, eq);
    labels.push_back(label);
    byValue[eq == std::string::npos ? place : std::stoi(item.substr(eq + 1))] = label;
  }
  choices = codeList(labels);
  byDefault = pin.hasDefault ? codeList({byValue.at(std::stoi(pin.defaultValue))}) : "";
}

TEST(GuideLists, PinsAreTheModulesOwn) {
  std::string why;
  std::unique_ptr<hostsim::Host> host = hostsim::Host::load(ORLIN_MODULE_PATH, &why);
  ASSERT_NE(host, nullptr) << why;
  hostsim::Instance* loader = host->addInstance();
  ASSERT_NE(loader, nullptr) << host->lastError();
  ASSERT_TRUE(loader->open());
  const std::vector<hostsim::PinInfo>& pins = loader->pins();

  std::string made = "| pin | kind | choices | default |\n| --- | --- | --- | --- |\n";
  size_t firstFile = pins.size();
  for (size_t i = 0; i < pins.size(); ++i) {
    const hostsim::PinInfo& pin = pins[i];
    ASSERT_TRUE(pin.declared) << i;
    if (pin.datatype == DT_TEXT) {
      firstFile = std::min(firstFile, i);
      // The file pins are alike: one row for all of them.
      ASSERT_EQ(kindOf(pin), kindOf(pins[firstFile])) << pin.name;
      continue;
    }
    ASSERT_EQ(firstFile, pins.size()) << "the file pins come last";
    std::string choices, byDefault;
    if (pin.datatype == DT_ENUM) choicesOf(pin, choices, byDefault);
    made += "| `" + pin.name + "` | " + kindOf(pin) + " | " + choices + " | " + byDefault + " |\n";
  }
  ASSERT_LT(firstFile, pins.size());
  made += "| `" + pins[firstFile].name + "` to `" + pins.back().name + "` | " + kindOf(pins[firstFile]) + " |  |  |\n";
  host.reset();
  hostsim::shared::freeAll();
  expectGenerated("pins", made);
}

}  // namespace

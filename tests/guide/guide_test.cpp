// The user guide (docs/user-guide.md) held to the code. Its lists of refusal
// reasons, warnings and pins are made again from the tables they come from;
// every figure it gives for memory and every cell type it names is measured
// on a load; the sehost runs it shows are run again and their output
// compared. After a change to sehost's reasons or the module's pins, rewrite
// the generated lists with
//   ORLIN_WRITE_GUIDE=1 build/<dir>/tests/guide/guide_tests
// and read what changed before committing it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "hostsim/hostsim.h"
#include "sdk/se_sdk.h"
#include "tests/wav/reader_harness.h"
#include "tools/sehost/options.h"
#include "tools/sehost/reasons.h"

namespace {

namespace fs = std::filesystem;
using readertest::ReaderTest;
using readertest::Slot;

constexpr size_t kWrapColumn = 104;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// ---------------------------------------------------------------------------
// The guide's sections: the lines between "<!-- BEGIN name..." and
// "<!-- END name -->".

struct Bounds {
  size_t bodyStart = std::string::npos;  // after the BEGIN line
  size_t bodyEnd = std::string::npos;    // where the END line starts
};

Bounds boundsOf(const std::string& guide, const std::string& name) {
  Bounds b;
  const size_t begin = guide.find("<!-- BEGIN " + name + ":");
  const size_t end = guide.find("<!-- END " + name + " -->");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return b;
  b.bodyStart = guide.find('\n', begin) + 1;
  b.bodyEnd = end;
  return b;
}

std::string section(const std::string& name) {
  const std::string guide = readAll(ORLIN_GUIDE_PATH);
  const Bounds b = boundsOf(guide, name);
  if (b.bodyStart == std::string::npos) {
    ADD_FAILURE() << "the guide has no section \"" << name << "\" between BEGIN and END markers";
    return {};
  }
  return guide.substr(b.bodyStart, b.bodyEnd - b.bodyStart);
}

// A generated section must be exactly what the code gives; with
// ORLIN_WRITE_GUIDE set it is written into the guide first.
void expectGenerated(const std::string& name, const std::string& made) {
  if (std::getenv("ORLIN_WRITE_GUIDE") != nullptr) {
    std::string guide = readAll(ORLIN_GUIDE_PATH);
    const Bounds b = boundsOf(guide, name);
    ASSERT_NE(b.bodyStart, std::string::npos) << "no markers for \"" << name << "\"";
    guide.replace(b.bodyStart, b.bodyEnd - b.bodyStart, made);
    std::ofstream(ORLIN_GUIDE_PATH, std::ios::binary | std::ios::trunc) << guide;
  }
  EXPECT_EQ(section(name), made) << "the guide's \"" << name
                                 << "\" list differs from the code; rewrite it with ORLIN_WRITE_GUIDE=1 (see the "
                                    "top of tests/guide/guide_test.cpp)";
}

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

// One entry per row: the printed words, the JSON word, the explanation.
template <typename Key>
std::string listOf(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    const sehost::NoteText& t = sehost::textOf(static_cast<Key>(i));
    if (i != 0) out += "\n";
    out += std::string("- `") + t.words + "` (JSON: `" + t.code + "`)\n\n" + wrap(t.guide, "  ");
  }
  return out;
}

// Cells of a Markdown table row, trimmed.
std::vector<std::string> cellsOf(const std::string& row) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(row);
  std::getline(in, cell, '|');  // before the first bar
  while (std::getline(in, cell, '|')) {
    const size_t a = cell.find_first_not_of(' ');
    const size_t b = cell.find_last_not_of(' ');
    out.push_back(a == std::string::npos ? std::string() : cell.substr(a, b - a + 1));
  }
  if (!out.empty() && out.back().empty()) out.pop_back();  // after the last bar
  return out;
}

// The table rows of a section: header first, the --- line dropped.
std::vector<std::vector<std::string>> tableOf(const std::string& body) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : linesOf(body)) {
    if (line.rfind("|", 0) != 0 || line.find("---") != std::string::npos) continue;
    rows.push_back(cellsOf(line));
  }
  return rows;
}

std::string withoutCommas(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  return s;
}

// ---------------------------------------------------------------------------
// Lists made from the code

TEST(GuideLists, RefusalReasonsAreSehostsOwn) {
  expectGenerated("refusals", listOf<sehost::Reason>(sehost::kReasonCount));
}

TEST(GuideLists, WarningsAreSehostsOwn) {
  expectGenerated("warnings", listOf<sehost::Warning>(sehost::kWarningCount));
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

// ---------------------------------------------------------------------------
// Figures measured on loads

// A column head of the memory tables names a cell type and mono or stereo.
struct Column {
  bool int16Cells;
  uint16_t channels;
};

Column columnOf(const std::string& head) {
  const bool int16 = head.find("int16") != std::string::npos;
  EXPECT_NE(int16, head.find("float32") != std::string::npos) << head;
  const bool stereo = head.find("stereo") != std::string::npos;
  EXPECT_NE(stereo, head.find("mono") != std::string::npos) << head;
  return {int16, static_cast<uint16_t>(stereo ? 2 : 1)};
}

class GuideFigures : public ReaderTest {
 protected:
  // The block a load of `seconds` of a 16-bit file takes, in the cell type
  // and channels of `c` ("Stereo" mode, so that two channels stay two).
  uint64_t blockBytes(uint32_t rate, const Column& c, uint32_t seconds) {
    Slot& s = newSlot();
    const std::vector<int16_t> samples(static_cast<size_t>(rate) * c.channels * seconds, 1000);
    const wavtest::WavFile file =
        wavtest::WavFile().fmt({.channels = c.channels, .sampleRate = rate}).data(wavtest::pcm16(samples));
    EXPECT_EQ(s.load(file, {.storageMode = c.int16Cells ? 1 : 0, .stereoMode = 1}), 0);
    EXPECT_EQ(orlin::loadDiagnostics.int16Cells, c.int16Cells);
    return orlin::platform::lastHeapAllocationBytes();
  }
  // What one more second takes.
  uint64_t perSecond(uint32_t rate, const Column& c) { return blockBytes(rate, c, 2) - blockBytes(rate, c, 1); }
};

uint32_t rateOf(const std::string& cell) {
  const std::string digits = withoutCommas(cell);
  EXPECT_NE(digits.find(" Hz"), std::string::npos) << cell;
  return static_cast<uint32_t>(std::stoul(digits));
}

TEST_F(GuideFigures, MemoryPerSecondIsWhatALoadTakes) {
  const auto rows = tableOf(section("memory per second"));
  ASSERT_GE(rows.size(), 3u);
  const std::vector<std::string>& head = rows.front();
  bool sawFixedRow = false;
  for (size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string>& row = rows[r];
    SCOPED_TRACE(row[0]);
    ASSERT_EQ(row.size(), head.size());
    const bool fixedRow = row[0].find("Hz") == std::string::npos;
    // The part that does not grow with the length, seen at 44,100 Hz.
    const uint32_t rate = fixedRow ? 44100 : rateOf(row[0]);
    sawFixedRow |= fixedRow;
    for (size_t c = 1; c < row.size(); ++c) {
      SCOPED_TRACE(head[c]);
      const Column column = columnOf(head[c]);
      const uint64_t second = perSecond(rate, column);
      const uint64_t figure = fixedRow ? blockBytes(rate, column, 1) - second : second;
      EXPECT_EQ(std::to_string(figure), withoutCommas(row[c]));
    }
  }
  EXPECT_TRUE(sawFixedRow);
}

TEST_F(GuideFigures, MinutesPerGigabyteFollowFromWhatALoadTakes) {
  constexpr double kGigabyte = 1073741824.0;
  const auto rows = tableOf(section("minutes per GB"));
  ASSERT_GE(rows.size(), 2u);
  const std::vector<std::string>& head = rows.front();
  for (size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string>& row = rows[r];
    SCOPED_TRACE(row[0]);
    ASSERT_EQ(row.size(), head.size());
    for (size_t c = 1; c < row.size(); ++c) {
      SCOPED_TRACE(head[c]);
      const double minutes = kGigabyte / static_cast<double>(perSecond(rateOf(row[0]), columnOf(head[c]))) / 60.0;
      char text[32];
      std::snprintf(text, sizeof text, "%.1f", minutes);
      EXPECT_EQ(row[c], text);
    }
  }
}

// Each entry of the cell-type table: a file of that kind loaded with that
// setting (the words as sehost takes them for the pin) gets those cells.
TEST_F(GuideFigures, CellTypesAreWhatALoadStores) {
  const auto rows = tableOf(section("cell types"));
  ASSERT_GE(rows.size(), 5u);
  const std::vector<std::string>& head = rows.front();
  const std::regex kind(R"((\d+)-bit (PCM|float))");
  for (size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string>& row = rows[r];
    SCOPED_TRACE(row[0]);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(row[0], m, kind));
    const auto bits = static_cast<uint16_t>(std::stoi(m[1]));
    const bool isFloat = m[2] == "float";
    for (size_t c = 1; c < row.size(); ++c) {
      SCOPED_TRACE(head[c]);
      const std::string setting = head[c].substr(1, head[c].size() - 2);  // inside the backquotes
      const char* argv[] = {"sehost", "load", "--storage", setting.c_str(), "x.wav"};
      const sehost::ParseResult parsed = sehost::parseArguments(5, argv);
      ASSERT_TRUE(parsed.ok) << parsed.error;
      Slot& s = newSlot();
      const wavtest::Bytes data(static_cast<size_t>(bits / 8) * 100, 0);
      ASSERT_EQ(s.load(wavtest::WavFile().fmt({.formatTag = static_cast<uint16_t>(isFloat ? 3 : 1), .bitsPerSample = bits}).data(data),
                       {.storageMode = parsed.options.settings.storage}),
                0);
      EXPECT_EQ(row[c], orlin::loadDiagnostics.int16Cells ? "int16" : "float32");
    }
  }
}

// ---------------------------------------------------------------------------
// The sehost runs the guide shows

struct Run {
  int status = -1;
  std::string out;
};

Run runSehost(const std::vector<std::string>& args) {
  const fs::path out = fs::temp_directory_path() / ("guide_sehost_" + std::to_string(::getpid()));
  std::string command = "cd '" ORLIN_EXAMPLES_DIR "' && '" SEHOST_PATH "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " >'" + out.string() + "'";
  const int raw = std::system(command.c_str());
  Run run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readAll(out)};
  fs::remove(out);
  return run;
}

// A section of one code block: "> sehost.exe ARGS..." and then the output.
void expectRealRun(const std::string& name) {
  const std::vector<std::string> lines = linesOf(section(name));
  ASSERT_GE(lines.size(), 4u);
  ASSERT_EQ(lines.front(), "```");
  ASSERT_EQ(lines.back(), "```");
  const std::string prompt = "> sehost.exe ";
  ASSERT_EQ(lines[1].rfind(prompt, 0), 0u) << lines[1];
  std::vector<std::string> args;
  std::istringstream words(lines[1].substr(prompt.size()));
  for (std::string w; words >> w;) args.push_back(w);
  std::string shown;
  for (size_t i = 2; i + 1 < lines.size(); ++i) shown += lines[i] + "\n";
  const Run run = runSehost(args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, shown) << "the guide shows other output than `sehost " << lines[1].substr(prompt.size())
                            << "` gives";
}

TEST(GuideRuns, TheTableShownIsWhatSehostPrints) { expectRealRun("sehost table"); }

TEST(GuideRuns, TheJsonShownIsWhatSehostPrints) { expectRealRun("sehost json"); }

// Every option the guide names is one that sehost takes.
TEST(GuideRuns, EveryOptionNamedIsSehosts) {
  const std::string guide = readAll(ORLIN_GUIDE_PATH);
  const std::regex option(R"(--[a-z]+)");
  std::set<std::string> named;
  for (auto it = std::sregex_iterator(guide.begin(), guide.end(), option); it != std::sregex_iterator(); ++it)
    named.insert(it->str());
  EXPECT_FALSE(named.empty());
  for (const std::string& o : named) {
    const char* argv[] = {"sehost", "load", o.c_str(), "x.wav"};
    const sehost::ParseResult parsed = sehost::parseArguments(4, argv);
    EXPECT_EQ(parsed.error.find("unknown option"), std::string::npos) << parsed.error;
  }
}

}  // namespace

// The guide's figures measured on loads: the cell type of each kind of file
// under each storage setting, the memory a second of sound takes, and the
// minutes of sound a gigabyte holds.
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/guide/guide_text.h"
#include "tests/wav/reader_harness.h"
#include "tools/sehost/common/options.h"

namespace {

using guidetest::section;
using guidetest::tableOf;
using guidetest::withoutCommas;
using readertest::ReaderTest;
using readertest::Slot;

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

}  // namespace

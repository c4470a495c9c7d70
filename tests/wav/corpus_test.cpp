// Every file of the real-file corpus, loaded at LoFi 1 "Stereo" into float
// cells, against the outcome its manifest row gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "module/load_state.h"
#include "tests/wav/reader_harness.h"

namespace {

using readertest::ReaderTest;
using readertest::Slot;

// Turns the corpus manifest into expected outcomes, then loads each listed file into a slot from
// newSlot and compares. readManifest splits the tab-separated rows and hands those that carry
// numbers to parseAccepted; the test then walks the resulting rows in order. A row left as either
// is still loaded, and its result must be 0 or -1 with a slot state that agrees.
enum class Outcome { accepted, refused, either };

struct Row {
  std::string file;
  Outcome outcome = Outcome::either;
  int32_t frames = 0;
  int64_t loopStart = 0;
  int64_t loopEnd = 0;
  uint32_t mode = 0;
};

// "F=2240 loop=0..2240 mode=0x3" at `at`.
bool parseAccepted(const std::string& text, size_t at, Row& row) {
  long long f = 0, a = 0, b = 0;
  unsigned mode = 0;
  // All four fields must convert before the row is touched, so a failed parse leaves its outcome
  // as it was. The sample text above gives 2240 frames, a loop from 0 to 2240 and mode 3.
  if (std::sscanf(text.c_str() + at, "F=%lld loop=%lld..%lld mode=0x%x", &f, &a, &b, &mode) != 4) return false;
  row.frames = static_cast<int32_t>(f);
  row.loopStart = a;
  row.loopEnd = b;
  row.mode = mode;
  row.outcome = Outcome::accepted;
  return true;
}

std::vector<Row> readManifest(const std::filesystem::path& path) {
  std::vector<Row> rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream fields(line);
    for (std::string col; std::getline(fields, col, '\t');) cols.push_back(col);
    // The verdict is read from the fifth column, so blank and shorter lines are dropped without a
    // failure.
    if (cols.size() < 5) continue;
    Row row;
    row.file = cols[0];
    const std::string& what = cols[4];
    const size_t arrow = what.find("=> ");
    if (arrow == std::string::npos) continue;
    const std::string verdict = what.substr(arrow + 3);
    const std::string stereo = "Stereo: ";
    // Searching back from position 0 matches only at the start, so the word "accepted" later in
    // the verdict does not count.
    if (verdict.rfind("accepted", 0) == 0) {
      const size_t at = verdict.find(stereo);
      // An accepted row without readable numbers fails the test here and is left out of the loads.
      if (at == std::string::npos || !parseAccepted(verdict, at + stereo.size(), row)) {
        ADD_FAILURE() << "unreadable row " << row.file;
        continue;
      }
    } else if (verdict.rfind("refused", 0) == 0) {
      row.outcome = Outcome::refused;
    } else {
      // Left open by the manifest. This reader reduces a "data" size to the
      // bytes present, so where the manifest gives the reduced outcome it is
      // checked; a reduction to nothing is a refusal.
      const std::string clamped = "(if clamped, LoFi 1, Stereo: ";
      const size_t at = verdict.find(clamped);
      if (at != std::string::npos) {
        parseAccepted(verdict, at + clamped.size(), row);
      } else if (verdict.find("leaves no sample") != std::string::npos) {
        row.outcome = Outcome::refused;
      }
    }
    rows.push_back(row);
  }
  return rows;
}

TEST_F(ReaderTest, CorpusFilesMeetTheManifest) {
  const std::filesystem::path corpus = ORLIN_CORPUS_DIR;
  if (!std::filesystem::exists(corpus / "MANIFEST.tsv")) GTEST_SKIP() << "no corpus at " << corpus;
  const std::vector<Row> rows = readManifest(corpus / "MANIFEST.tsv");
  // With no rows the loop below would pass having checked nothing.
  ASSERT_FALSE(rows.empty());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::filesystem::path file = corpus / "files" / row.file;
    // A missing file ends the whole test, so the rows after it are not loaded.
    ASSERT_TRUE(std::filesystem::exists(file));
    Slot& s = newSlot();
    const int32_t result = s.load(file.string(), {.storageMode = 0, .lofiFactor = 1, .stereoMode = 1});
    EXPECT_EQ(orlin::loadLock.load(), 0);
    ASSERT_TRUE(result == 0 || result == -1) << result;
    if (row.outcome == Outcome::refused) {
      EXPECT_EQ(result, -1);
    } else if (row.outcome == Outcome::accepted) {
      ASSERT_EQ(result, 0) << "refusal " << static_cast<int>(orlin::loadDiagnostics.refusal);
      EXPECT_EQ(s.record.frameCount, row.frames);
      // The record holds loop points as pointers, which become cell indices to compare with the
      // manifest's numbers.
      EXPECT_EQ(s.cellIndex(s.record.loopStartPtr, 4), row.loopStart);
      EXPECT_EQ(s.cellIndex(s.record.loopEndPtr, 4), row.loopEnd);
      EXPECT_EQ(s.record.loopMode, row.mode) << std::hex << s.record.loopMode;
    }
    if (result == -1) {
      EXPECT_TRUE(s.isEmpty());
    } else {
      EXPECT_EQ(s.buffer, s.record.samplePtr);
      EXPECT_STREQ(s.name, file.string().c_str());
    }
  }
}

}  // namespace

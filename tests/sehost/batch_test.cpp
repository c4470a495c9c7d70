// sehost on a whole sample folder: 1,000 generated files by folder, pattern
// and list in one command, loaded 255 at a time in loader instances of their
// own; --together; the summary; the names of pictures and dumps of several
// instances; and what a capped heap makes of large samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "tests/sehost/sehost_run.h"
#include "tests/support/wav_writer.h"

namespace {

namespace fs = std::filesystem;
using wavtest::Bytes;
using wavtest::WavFile;
using namespace sehosttest;

constexpr size_t kPerInstance = 255;
constexpr uint64_t kHeaderBytes = 1416;
constexpr uint64_t kExtraCells = 5;
constexpr uint64_t kMiB = uint64_t{1} << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// 16-bit mono of `frames` frames.
Bytes tiny(size_t frames) {
  std::vector<int16_t> v(frames);
  for (size_t i = 0; i < frames; ++i) v[i] = static_cast<int16_t>(i * 37);
  return WavFile().fmt({}).data(wavtest::pcm16(v)).bytes();
}

// The block of a 16-bit mono file of `frames` frames under Mixed: int16 cells.
uint64_t tinyBlock(size_t frames) { return kHeaderBytes + (frames + kExtraCells) * 2; }

std::string numbered(size_t i) {
  char name[16];
  std::snprintf(name, sizeof name, "f%04zu.wav", i);
  return name;
}

// A file of `dataBytes` of silent 16-bit samples that takes no room on disk:
// the header (with `before`, the chunks before "data"), then a hole.
std::string sparseFile(const TempDir& dir, const std::string& name, uint16_t channels, uint64_t dataBytes,
                       WavFile before = WavFile()) {
  const std::string path =
      dir.write(name, before.fmt({.channels = channels})
                          .chunk("data", {}, {.declaredSize = static_cast<uint32_t>(dataBytes)})
                          .bytes());
  fs::resize_file(path, fs::file_size(path) + dataBytes);
  return path;
}

// "ulimit -v" takes KiB.
std::string capAt(uint64_t mib) { return "ulimit -v " + std::to_string(mib * 1024) + " && "; }

// The files of the 1,000-file kit: 998 load, one of them with a warning; one
// is 8-bit, one no WAV file.
constexpr size_t kKitFiles = 1000;
constexpr size_t kEightBit = 100;
constexpr size_t kNotWave = 500;
constexpr size_t kWarned = 700;
size_t framesOf(size_t i) { return 40 + i % 7; }

struct Kit {
  TempDir dir;
  fs::path folder = dir.path() / "kit";
  uint64_t blocks = 0;                // of all loaded files
  std::vector<uint64_t> instanceBlocks;  // per run
  Kit() {
    fs::create_directories(folder);
    std::string list = "# every file of the kit, in the list's folder\n";
    for (size_t i = 0; i < kKitFiles; ++i) {
      Bytes bytes = tiny(framesOf(i));
      if (i == kEightBit) bytes = WavFile().fmt({.bitsPerSample = 8}).data(Bytes(64, 0x80)).bytes();
      if (i == kNotWave) bytes = Bytes{'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e', ' ', 'f', 'i', 'l', 'e'};
      if (i == kWarned) {
        std::vector<int16_t> v(framesOf(i), 100);
        bytes = WavFile().fmt({}).data(wavtest::pcm16(v)).tqlp({.playStart = 0, .playEnd = 5000}).bytes();
      }
      dir.write("kit/" + numbered(i), bytes);
      list += "kit/" + numbered(i) + "\n";
      if (i / kPerInstance >= instanceBlocks.size()) instanceBlocks.push_back(0);
      if (i != kEightBit && i != kNotWave) {
        blocks += tinyBlock(framesOf(i));
        instanceBlocks.back() += tinyBlock(framesOf(i));
      }
    }
    dir.write("kit.txt", Bytes(list.begin(), list.end()));
  }
};

TEST(SehostBatch, AThousandFilesByFolderPatternAndListInOneCommand) {
  const Kit kit;
  const std::string folder = kit.folder.string();
  const std::vector<std::vector<std::string>> forms = {
      {folder}, {folder + "/*.wav"}, {"@" + (kit.dir.path() / "kit.txt").string()}};
  for (const std::vector<std::string>& form : forms) {
    SCOPED_TRACE(form[0]);
    std::vector<std::string> args = {"load", "--json"};
    args.insert(args.end(), form.begin(), form.end());
    const Outcome run = sehost(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto objects = jsonLines(run.out);
    ASSERT_EQ(objects.size(), kKitFiles);
    for (size_t i = 0; i < kKitFiles; ++i) {
      SCOPED_TRACE(i);
      const JsonObject& o = objects[i];
      // File i went into slot i % 255 of instance i / 255 + 1.
      ASSERT_EQ(number(o, "fileNumber"), static_cast<int64_t>(i + 1));
      ASSERT_EQ(number(o, "instance"), static_cast<int64_t>(i / kPerInstance + 1));
      ASSERT_EQ(number(o, "slot"), static_cast<int64_t>(i % kPerInstance));
      ASSERT_EQ(text(o, "argument"), folder + "/" + numbered(i));
      const bool refused = i == kEightBit || i == kNotWave;
      ASSERT_EQ(number(o, "stamp") < 0, refused);
      if (!refused) {
        ASSERT_EQ(number(o, "frameCount"), static_cast<int64_t>(framesOf(i)));
      }
    }
    const Json summary = summaryOf(run.out);
    EXPECT_EQ(summary["files"].integer(), 1000);
    EXPECT_EQ(summary["loaded"].integer(), 998);
    EXPECT_EQ(summary["instances"].integer(), 4);
    EXPECT_FALSE(summary["together"].truth());
    const Json& refusedReasons = summary["refused"]["reasons"];
    EXPECT_EQ(summary["refused"]["files"].integer(), 2);
    ASSERT_EQ(refusedReasons.items.size(), 2u);
    std::set<std::string> codes;
    for (const Json& g : refusedReasons.items) {
      EXPECT_EQ(g["files"].integer(), 1);
      codes.insert(g["code"].text);
      ASSERT_EQ(g["names"].items.size(), 1u);
    }
    EXPECT_EQ(codes, (std::set<std::string>{text(objects[kEightBit], "refusal"), text(objects[kNotWave], "refusal")}));
    EXPECT_EQ(summary["warned"]["files"].integer(), 1);
    ASSERT_EQ(summary["warned"]["reasons"].items.size(), 1u);
    EXPECT_EQ(summary["warned"]["reasons"].items[0]["names"].items.at(0).text, folder + "/" + numbered(kWarned));
    EXPECT_EQ(static_cast<uint64_t>(summary["memoryBytes"].integer()), kit.blocks);
    // Runs one after another: no more held at once than the largest run.
    EXPECT_EQ(static_cast<uint64_t>(summary["mostHeldBytes"].integer()),
              *std::max_element(kit.instanceBlocks.begin(), kit.instanceBlocks.end()));
  }

  // The table ends with the same account.
  const Outcome table = sehost({"load", folder});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(tableRows(table.out).size(), 1 + kKitFiles + 1) << "a header, a row a file and one warning";
  const auto summary = summaryRows(table.out);
  ASSERT_GE(summary.size(), 6u) << table.out;
  EXPECT_EQ(summary[0], "loaded: 998 of 1000 files, 255 at a time in 4 loader instances, each one's samples freed "
                        "before the next was made (--together holds them all, as one patch does)");
  EXPECT_EQ(summary[1], "refused: 2 files");
  EXPECT_EQ(summary[4], "warnings: 1 file");
  EXPECT_NE(summary[5].find(folder + "/" + numbered(kWarned)), std::string::npos) << summary[5];
}

TEST(SehostBatch, TogetherHoldsEveryInstanceAsOnePatchDoes) {
  TempDir dir;
  constexpr size_t kFiles = 300;
  std::vector<uint64_t> runBlocks(2, 0);
  for (size_t i = 0; i < kFiles; ++i) {
    dir.write(numbered(i), tiny(framesOf(i)));
    runBlocks[i / kPerInstance] += tinyBlock(framesOf(i));
  }
  const std::string folder = dir.path().string();
  for (const bool together : {false, true}) {
    SCOPED_TRACE(together ? "--together" : "one after another");
    std::vector<std::string> args = {"load", "--json", folder};
    if (together) args.push_back("--together");
    const Outcome run = sehost(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const Json summary = summaryOf(run.out);
    EXPECT_EQ(summary["together"].truth(), together);
    EXPECT_EQ(summary["instances"].integer(), 2);
    EXPECT_EQ(static_cast<uint64_t>(summary["memoryBytes"].integer()), runBlocks[0] + runBlocks[1]);
    EXPECT_EQ(static_cast<uint64_t>(summary["mostHeldBytes"].integer()), together ? runBlocks[0] + runBlocks[1] : runBlocks[0]);
  }
  const Outcome table = sehost({"load", "--together", folder});
  EXPECT_EQ(summaryRows(table.out).at(0),
            "loaded: 300 of 300 files, in 2 loader instances held together, as one patch with that many loaders holds "
            "them");
}

// Under a heap too small for two large samples at once: one after another,
// each instance's samples are freed before the next, so both load; held
// together, as in one patch, the second finds no room.
TEST(SehostBatch, OnlyTogetherHoldsTheSamplesOfEarlierInstances) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than the cap allows";
  TempDir dir;
  constexpr uint64_t kLarge = 100 * kMiB;  // 16-bit mono: a block of 100 MiB under Mixed
  sparseFile(dir, numbered(0), 1, kLarge);
  for (size_t i = 1; i < kPerInstance; ++i) dir.write(numbered(i), tiny(40));
  sparseFile(dir, numbered(kPerInstance), 1, kLarge);
  const std::string cap = capAt(170);
  for (const bool together : {false, true}) {
    SCOPED_TRACE(together ? "--together" : "one after another");
    std::vector<std::string> args = {"load", "--json", dir.path().string()};
    if (together) args.push_back("--together");
    const Outcome run = sehost(args, "", cap);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto objects = jsonLines(run.out);
    ASSERT_EQ(objects.size(), kPerInstance + 1);
    EXPECT_GE(number(objects[0], "stamp"), 0);
    if (!together) {
      EXPECT_GE(number(objects[kPerInstance], "stamp"), 0);
    } else {
      EXPECT_EQ(number(objects[kPerInstance], "stamp"), -1);
      EXPECT_EQ(text(objects[kPerInstance], "refusal"), "out-of-memory");
    }
  }
}

// A sample that fits the memory once but not twice: the module loads it,
// and sehost's own reading of it, which comes before the module's, still
// finds its warning.
TEST(SehostBatch, ASampleThatFitsOnlyOnceLoadsWithItsWarnings) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than the cap allows";
  TempDir dir;
  constexpr uint64_t kLarge = 100 * kMiB;  // 16-bit mono: a block of 100 MiB under Mixed
  constexpr auto kFrames = static_cast<int32_t>(kLarge / 2);
  const std::string big =
      sparseFile(dir, "big.wav", 1, kLarge, WavFile().tqlp({.playStart = 0, .playEnd = 2 * kFrames}));
  const std::string small = sparseFile(dir, "small.wav", 1, 4096);
  const Outcome run = sehost({"load", "--json", small, big}, "", capAt(170));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto objects = jsonLines(run.out);
  ASSERT_EQ(objects.size(), 2u) << run.out;
  ASSERT_GE(number(objects[1], "stamp"), 0) << run.out;
  EXPECT_EQ(number(objects[1], "frameCount"), kFrames);
  EXPECT_EQ(warnings(objects[1]), std::vector<std::string>{"play-region-outside"}) << run.out;
  EXPECT_EQ(notes(objects[1]), std::vector<std::string>{}) << run.out;
  EXPECT_EQ(static_cast<uint64_t>(summaryOf(run.out)["largest"]["bytes"].integer()),
            kHeaderBytes + (kLarge / 2 + kExtraCells) * 2);
}

// A sample too large for the memory left: the note says what it needs under
// these settings and which setting fits; under that setting it loads.
TEST(SehostBatch, ARefusalForMemoryNamesASettingUnderWhichItLoads) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than the cap allows";
  TempDir dir;
  constexpr uint64_t kData = 64 * kMiB;  // 16-bit stereo: 32 Mi samples
  const std::string big = sparseFile(dir, "big.wav", 2, kData);
  const std::string cap = capAt(112);
  const Outcome refused = sehost({"load", "--storage", "32bit", big}, "", cap);
  ASSERT_EQ(refused.status, 0) << refused.err;
  const auto rows = tableRows(refused.out);
  ASSERT_EQ(rows.size(), 2u) << refused.out;
  const std::regex words(
      R"(not enough memory for the sample: it needs 128\.0 MiB \(float32 cells, stereo, LoFi 1\), more than the )"
      R"(([0-9.]+) MiB this process can get in one block now; with (.+) it needs ([0-9.]+) MiB$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(rows[1], m, words)) << rows[1];
  EXPECT_LT(std::stod(m[1]), 128.0);
  EXPECT_EQ(m[2], "--storage Mixed") << "a 16-bit file is exact in 16-bit cells";
  EXPECT_EQ(m[3], "64.0");
  EXPECT_NE(refused.out.find("memory: 0 MiB in 32bit storage, 0 MiB in 16-bit cells; 128.0 MiB more for the 1 "
                             "sample refused for memory"),
            std::string::npos)
      << refused.out;

  const Outcome json = sehost({"load", "--json", "--storage", "32bit", big}, "", cap);
  const Json summary = summaryOf(json.out);
  EXPECT_EQ(summary["refusedForMemory"].integer(), 1);
  EXPECT_EQ(static_cast<uint64_t>(summary["refusedNeedBytes"].integer()),
            kHeaderBytes + (kData / 2 + kExtraCells) * 4);

  // The setting it names, typed as it stands.
  std::vector<std::string> args = {"load", "--json"};
  std::istringstream change(m[2].str());
  for (std::string word; change >> word;) args.push_back(word);
  args.push_back(big);
  const Outcome loaded = sehost(args, "", cap);
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  const auto objects = jsonLines(loaded.out);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_GE(number(objects[0], "stamp"), 0) << loaded.out;
  EXPECT_EQ(number(objects[0], "frameCount"), static_cast<int64_t>(kData / 4));
}

// prepare's check load of a copy too large for the memory left says so with
// the figures, checks it under the settings that take the least, and keeps
// the copy, which loads where there is room.
TEST(SehostBatch, PrepareSaysItsCheckLoadRanOutOfMemory) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than the cap allows";
  TempDir dir;
  const std::string big = sparseFile(dir, "big.wav", 2, 64 * kMiB);
  const Outcome run = sehost({"prepare", "--loop", "100:2000", big}, "", capAt(60));
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string copy = (dir.path() / "big.prepared.wav").string();
  EXPECT_EQ(run.out.rfind(big + ": written " + copy + ": wrote a \"TQlp\" chunk", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("; note: the copy was checked under --storage 16bit --stereo Mono --lofi 16, as under the "
                         "loader's defaults there is not enough memory for the sample: it needs 64.0 MiB (int16 "
                         "cells, stereo, LoFi 1), more than the "),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("fault of sehost"), std::string::npos) << run.out;
  const auto objects = jsonLines(sehost({"load", "--json", copy}).out);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(number(objects[0], "loopStart"), 100);
  EXPECT_EQ(number(objects[0], "loopEnd"), 2000);

  // --snap compares seams at the file's own rate, which no smaller settings
  // keep: such a copy is not written, and the line says why.
  const Outcome snap = sehost({"prepare", "--force", "--loop", "100:2000", "--snap", big}, "", capAt(60));
  EXPECT_EQ(snap.status, 1) << snap.out;
  EXPECT_EQ(snap.out, big + ": cannot be prepared: --snap: the copy does not fit the memory sehost can get, even in "
                            "16-bit cells (64.0 MiB), and its seams are compared at the file's own rate; the copy was "
                            "removed\n");
  const auto kept = jsonLines(sehost({"load", "--json", copy}).out);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(number(kept[0], "loopEnd"), 2000) << "the earlier copy stays";
}

// Pictures and dumps of several instances carry the instance in their names;
// a picture an earlier run left, in either form, goes; a file of a dump's
// name that the run did not write is named and stays (dumps carry no mark).
TEST(SehostBatch, PicturesAndDumpsOfSeveralInstancesAreNamedByInstance) {
  TempDir dir;
  const fs::path kit = dir.path() / "kit";
  fs::create_directories(kit);
  for (size_t i = 0; i <= kPerInstance; ++i) dir.write("kit/" + numbered(i), tiny(40));
  const fs::path plots = dir.path() / "plots";
  const fs::path dumps = dir.path() / "dumps";
  fs::create_directories(plots);
  fs::create_directories(dumps);
  // What an earlier run wrote, as its marks show.
  const std::string svg = "<?xml version=\"1.0\"?>\n<!-- written by sehost plot -->\n";
  const std::string dumped = "x";
  for (const char* left : {"slot3.svg", "instance3-slot9.svg", "notes.txt", "slot3x.svg"})
    dir.write("plots/" + std::string(left), Bytes(svg.begin(), svg.end()));
  for (const char* left : {"slot7.header", "slot7.cells"}) dir.write("dumps/" + std::string(left), Bytes(dumped.begin(), dumped.end()));
  const auto names = [](const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  };

  const Outcome plot = sehost({"plot", "--out", plots.string(), kit.string()});
  ASSERT_EQ(plot.status, 0) << plot.err;
  const auto said = lines(plot.out);
  ASSERT_EQ(said.size(), kPerInstance + 1 + 2);  // and the two earlier pictures removed
  EXPECT_EQ(said[kPerInstance + 1], "removed " + (plots / "instance3-slot9.svg").string() +
                                        " (a picture of an earlier run)");
  EXPECT_EQ(said[0], "file 1, instance 1, slot 0: wrote " + (plots / "instance1-slot0.svg").string() + " (f0000.wav)");
  EXPECT_EQ(said[kPerInstance],
            "file 256, instance 2, slot 0: wrote " + (plots / "instance2-slot0.svg").string() + " (f0255.wav)");
  std::set<std::string> expected = {"notes.txt", "slot3x.svg"};
  for (size_t i = 0; i < kPerInstance; ++i) expected.insert("instance1-slot" + std::to_string(i) + ".svg");
  expected.insert("instance2-slot0.svg");
  EXPECT_EQ(names(plots), expected);

  const Outcome dump = sehost({"load", "--dump", dumps.string(), kit.string()});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_TRUE(fs::exists(dumps / "instance2-slot0.header"));
  EXPECT_TRUE(fs::exists(dumps / "instance2-slot0.cells"));
  EXPECT_EQ(readAll(dumps / "slot7.header"), dumped);
  EXPECT_EQ(readAll(dumps / "slot7.cells"), dumped);
  EXPECT_NE(dump.err.find("sehost: --dump: left " + (dumps / "slot7.cells").string() + ": not of this run's slots\n"),
            std::string::npos)
      << dump.err;
  EXPECT_EQ(names(dumps).size(), 2 * (kPerInstance + 1) + 2);

  // One instance again: the short names, and nothing of the long ones left.
  const std::string one = (kit / numbered(0)).string();
  ASSERT_EQ(sehost({"plot", "--out", plots.string(), one}).status, 0);
  EXPECT_EQ(names(plots), (std::set<std::string>{"notes.txt", "slot0.svg", "slot3x.svg"}));
  ASSERT_EQ(sehost({"load", "--dump", dumps.string(), one}).status, 0);
  EXPECT_EQ(names(dumps).size(), 2 * (kPerInstance + 1) + 2 + 2);  // slot0's pair beside all those left
}

// The summary's groups: by reason, the most files first, the first names and
// how many more.
TEST(SehostBatch, TheSummaryGroupsRefusalsAndWarningsByReason) {
  TempDir dir;
  std::vector<std::string> files;
  for (int i = 1; i <= 5; ++i) files.push_back((dir.path() / ("m" + std::to_string(i) + ".wav")).string());
  files.push_back(dir.write("eight.wav", WavFile().fmt({.bitsPerSample = 8}).data(Bytes(64, 0x80)).bytes()));
  for (const char* name : {"w1.wav", "w2.wav"}) {
    std::vector<int16_t> v(100, 7);
    files.push_back(dir.write(name, WavFile().fmt({}).data(wavtest::pcm16(v)).tqlp({.playStart = 0, .playEnd = 900}).bytes()));
  }
  files.push_back(dir.write("fine.wav", tiny(300)));
  std::vector<std::string> args = {"load", "--json"};
  args.insert(args.end(), files.begin(), files.end());
  const Outcome json = sehost(args);
  const auto objects = jsonLines(json.out);
  ASSERT_EQ(objects.size(), files.size());
  const std::string missing = text(objects[0], "refusal");
  const std::string eight = text(objects[5], "refusal");
  const std::string warning = warnings(objects[6]).at(0);

  args.erase(args.begin() + 1);
  const Outcome table = sehost(args);
  const auto summary = summaryRows(table.out);
  ASSERT_GE(summary.size(), 7u) << table.out;
  const size_t width = std::max(missing.size(), eight.size());
  const auto pad = [&](const std::string& code) { return code + std::string(width - code.size(), ' '); };
  EXPECT_EQ(summary[0], "loaded: 3 of 9 files");
  EXPECT_EQ(summary[1], "refused: 6 files");
  // The first three names, each shortened (folders first) so that the line
  // keeps to the table's width.
  const auto named = [](const std::string& line, const std::string& start, const std::vector<std::string>& names,
                        const std::string& end) {
    EXPECT_EQ(line.rfind(start, 0), 0u) << line;
    EXPECT_LE(line.size(), 120u) << line;
    size_t at = start.size();
    for (const std::string& name : names) {
      const std::string last = name.substr(name.find_last_of('/') + 1);
      at = line.find(last, at);
      EXPECT_NE(at, std::string::npos) << last << " in " << line;
      if (at == std::string::npos) return;
    }
    EXPECT_EQ(line.substr(line.size() - end.size()), end) << line;
  };
  named(summary[2], "  5  " + pad(missing) + "  ", {files[0], files[1], files[2]}, "m3.wav and 2 more");
  named(summary[3], "  1  " + pad(eight) + "  ", {files[5]}, "eight.wav");
  EXPECT_EQ(summary[4], "warnings: 2 files");
  named(summary[5], "  2  " + warning + "  ", {files[6], files[7]}, "w2.wav");
  const uint64_t blocks = tinyBlock(100) * 2 + tinyBlock(300);
  char mib[32];
  std::snprintf(mib, sizeof mib, "%.3f", static_cast<double>(blocks) / static_cast<double>(kMiB));
  EXPECT_EQ(summary[6], "memory: " + std::string(mib) + " MiB in Mixed storage, " + mib + " MiB in 16-bit cells");

  const Json s = summaryOf(json.out);
  EXPECT_EQ(static_cast<uint64_t>(s["memoryBytes"].integer()), blocks);
  EXPECT_EQ(s["largest"]["file"].text, files[8]);
  EXPECT_EQ(s["largest"]["fileNumber"].integer(), 9);
  EXPECT_TRUE(s["host32"]["windows"]["fits"].truth());
}

}  // namespace

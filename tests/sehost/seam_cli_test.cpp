// The seam of a loop, as a patch builder meets it at the command line: the
// warning of load and plot where a click is likely and none where the seam
// is clean, the seam views plot writes and removes, and prepare --snap,
// which moves the loop to a seam that needs no warning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/sehost/sehost_run.h"
#include "tests/support/wav_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace sehosttest;
using wavtest::Bytes;
using wavtest::WavFile;

constexpr int kFrames = 44100;
constexpr double kPeriod = 100.0;  // 441 Hz at 44.1 kHz
constexpr int kStart = 1000;
constexpr int kWhole = kStart + 40 * 100;  // the loop end on whole periods
constexpr int kQuarter = kWhole + 25;      // a quarter period further

// A sine of kPeriod frames, 16-bit, mono or stereo (the right channel half as
// loud, a third of a period later), with the loop chunks given.
WavFile sineFile(int channels = 1) {
  std::vector<int16_t> v;
  for (int i = 0; i < kFrames; ++i) {
    const double x = 2.0 * 3.14159265358979323846 * i / kPeriod;
    v.push_back(static_cast<int16_t>(std::lround(16000.0 * std::sin(x))));
    if (channels == 2) v.push_back(static_cast<int16_t>(std::lround(8000.0 * std::sin(x + 2.1))));
  }
  WavFile f;
  f.fmt({.channels = static_cast<uint16_t>(channels)}).data(wavtest::pcm16(v));
  return f;
}

Bytes looped(int start, int end, int channels = 1, bool alternating = false) {
  return sineFile(channels).smpl({{.type = alternating ? 1u : 0u, .start = static_cast<uint32_t>(start),
                                   .end = static_cast<uint32_t>(end - 1)}}).bytes();
}

std::vector<std::string> warningLines(const std::string& out) {
  std::vector<std::string> found;
  for (const std::string& l : lines(out))
    if (l.rfind("      warning: ", 0) == 0) found.push_back(l.substr(15));
  return found;
}

// The jump plot's seam-view line gives: "...: +1.4 dB, no click expected)".
double plottedDb(const std::string& out) {
  static const std::regex db(R"(slot0\.seam\.svg \(the seams? of [^:]*: ([-+][0-9.]+) dB)");
  std::smatch m;
  if (!std::regex_search(out, m, db)) return NAN;
  return std::stod(m[1]);
}

// A sine looped on whole periods: no word of the seam, a jump near 0 dB;
// the same loop a quarter period longer: the warning, with its figure and
// the command that mends it, in load's table, JSON and summary and in plot's
// lines; in stereo and at LoFi 1/4 too.
TEST(SehostSeam, AQuarterPeriodOffIsWarnedOfAndWholePeriodsAreNot) {
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::string> settings;
    bool click;
    const char* says;  // in the warning; FILE stands for the name
  };
  const Case cases[] = {
      {"whole periods", looped(kStart, kWhole), {}, false, nullptr},
      {"whole periods, stereo", looped(kStart, kWhole, 2), {}, false, nullptr},
      {"a quarter period off", looped(kStart, kQuarter), {}, true,
       "the seam of the loop 1000..5025 forward jumps by +2"},
      {"a quarter period off, stereo, float cells", looped(kStart, kQuarter, 2), {"--storage", "32bit"}, true,
       "against the sound around it (a step of "},
      {"a quarter period off at LoFi 1/4", looped(kStart, kQuarter), {"--lofi", "4"}, true,
       "the seam of the loop 1000..5025 forward at LoFi 1/4, where it is 250..1256, jumps by"},
      {"an alternating loop turning on a crest and on a zero crossing",
       looped(kStart + 25, kWhole + 1, 1, true), {}, true,
       "the turn at the end of the loop 1025..5001 alternating jumps by"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("sine.wav", c.file);
    std::vector<std::string> args = {"load"};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    args.push_back(path);
    const Outcome table = sehost(args);
    ASSERT_EQ(table.status, 0) << table.err;
    const std::vector<std::string> found = warningLines(table.out);
    args.insert(args.begin() + 1, "--json");
    const Outcome json = sehost(args);
    const auto objects = jsonLines(json.out);
    ASSERT_EQ(objects.size(), 1u);
    std::vector<std::string> plotArgs = {"plot", "--out", (dir.path() / "plots").string()};
    plotArgs.insert(plotArgs.end(), c.settings.begin(), c.settings.end());
    plotArgs.push_back(path);
    const Outcome plot = sehost(plotArgs);
    ASSERT_EQ(plot.status, 0) << plot.err;
    const double db = plottedDb(plot.out);
    if (!c.click) {
      EXPECT_TRUE(found.empty()) << table.out;
      EXPECT_TRUE(warnings(objects[0]).empty()) << json.out;
      EXPECT_NE(table.out.find("warnings: none"), std::string::npos) << table.out;
      EXPECT_LT(std::abs(db), 6.0) << plot.out;
      EXPECT_NE(plot.out.find("no click expected"), std::string::npos) << plot.out;
      EXPECT_TRUE(warningLines(plot.out).empty()) << plot.out;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << table.out;
    EXPECT_NE(found[0].find(c.says), std::string::npos) << found[0];
    EXPECT_NE(found[0].find("a click is likely; sehost prepare --loop "), std::string::npos) << found[0];
    EXPECT_NE(found[0].find(" --snap " + path + " writes a copy"), std::string::npos) << found[0];
    EXPECT_EQ(warnings(objects[0]), std::vector<std::string>{"seam-click"});
    EXPECT_NE(table.out.find("seam-click"), std::string::npos) << "counted in the summary: " << table.out;
    EXPECT_GE(db, 12.0) << plot.out;
    EXPECT_NE(plot.out.find("click likely"), std::string::npos) << plot.out;
    EXPECT_EQ(warningLines(plot.out), found) << "plot says what load says";
  }
}

// The command the warning shows, run: prepare --snap moves each end of the
// loop by at most the frames allowed to a seam that needs no warning, says
// the loop it chose and the jump before and after, and the copy loads with
// that loop and no warning. Without --snap the loop is written as given.
TEST(SehostSeam, SnapFindsASeamThatNeedsNoWarning) {
  struct Case {
    const char* name;
    std::vector<std::string> options;  // after --loop START:END
    int start, end;
    int reach;
    bool alternating;
  };
  const Case cases[] = {
      {"forward, the default reach", {"--snap"}, kStart, kQuarter, 256, false},
      {"forward, 40 frames", {"--snap", "40"}, kStart + 7, kQuarter, 40, false},
      {"alternating on zero crossings", {"--alternating", "--snap=64"}, kStart, kWhole + 1, 64, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("sine.wav", sineFile().bytes());
    const std::string loop = std::to_string(c.start) + ":" + std::to_string(c.end);
    std::vector<std::string> args = {"prepare", "--loop", loop};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(path);
    const Outcome run = sehost(args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    static const std::regex said(R"(--snap moved the loop (\d+)\.\.(\d+) to (\d+)\.\.(\d+), where its (seam jumps|turns jump) by ([-+][0-9.]+) dB instead of ([-+][0-9.]+) dB)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.out, m, said)) << run.out;
    EXPECT_EQ(std::stoi(m[1]), c.start);
    EXPECT_EQ(std::stoi(m[2]), c.end);
    const int start = std::stoi(m[3]);
    const int end = std::stoi(m[4]);
    EXPECT_LE(std::abs(start - c.start), c.reach);
    EXPECT_LE(std::abs(end - c.end), c.reach);
    EXPECT_LT(std::stod(m[6]), 12.0);
    EXPECT_GE(std::stod(m[7]), 12.0);
    const std::string kind = c.alternating ? " alternating" : " forward";
    EXPECT_NE(run.out.find("loop " + std::to_string(start) + ".." + std::to_string(end) + kind), std::string::npos)
        << "the copy's loop, in the words load uses: " << run.out;

    const Outcome load = sehost({"load", "--json", (dir.path() / "sine.prepared.wav").string()});
    const auto objects = jsonLines(load.out);
    ASSERT_EQ(objects.size(), 1u) << load.out;
    EXPECT_EQ(number(objects[0], "loopStart"), start);
    EXPECT_EQ(number(objects[0], "loopEnd"), end);
    EXPECT_TRUE(warnings(objects[0]).empty()) << load.out;
  }

  // A clean loop stays; without --snap the loop is what was given, click or not.
  TempDir dir;
  const std::string path = dir.write("sine.wav", sineFile().bytes());
  const std::string whole = std::to_string(kStart) + ":" + std::to_string(kWhole);
  const Outcome clean = sehost({"prepare", "--loop", whole, "--snap", path});
  EXPECT_NE(clean.out.find("--snap kept the loop 1000..5000: its seam jumps by "), std::string::npos) << clean.out;
  EXPECT_NE(clean.out.find("no click expected"), std::string::npos) << clean.out;
  const std::string off = std::to_string(kStart) + ":" + std::to_string(kQuarter);
  const Outcome plain = sehost({"prepare", "--force", "--loop", off, path});
  EXPECT_EQ(plain.out.find("; --snap "), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("; warning: the seam of the loop 1000..5025 forward jumps by"), std::string::npos)
      << "prepare warns of the click as load does: " << plain.out;
  const auto asGiven = jsonLines(sehost({"load", "--json", (dir.path() / "sine.prepared.wav").string()}).out);
  ASSERT_EQ(asGiven.size(), 1u);
  EXPECT_EQ(number(asGiven[0], "loopEnd"), kQuarter);
  EXPECT_EQ(warnings(asGiven[0]), std::vector<std::string>{"seam-click"});
}

// plot writes a seam view beside the picture of each looped slot, and
// removes the seam view an earlier run left for a slot that has no loop
// now (its picture stays) or is empty now (both go).
TEST(SehostSeam, PlotWritesSeamViewsOfLoopedSlotsOnly) {
  TempDir dir;
  const std::string out = (dir.path() / "plots").string();
  const std::string a = dir.write("a.wav", looped(kStart, kWhole));
  const std::string b = dir.write("b.wav", looped(kStart, kQuarter));
  const std::string unlooped = dir.write("c.wav", sineFile().bytes());
  const std::string bad = dir.write("d.wav", Bytes{'R', 'I', 'F', 'F'});
  const Outcome first = sehost({"plot", "--out", out, a, b});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(filesIn(out), (std::vector<std::string>{"slot0.seam.svg", "slot0.svg", "slot1.seam.svg", "slot1.svg"}));
  EXPECT_NE(first.out.find("slot 1: wrote " + out + "/slot1.seam.svg (the seam of 1000..5025 forward: +"),
            std::string::npos)
      << first.out;
  // The frames the view shows on each side: two periods of the sine, or
  // as many as --seam FRAMES gives.
  const auto eachSide = [&] {
    static const std::regex frames("data-frames-each-side=\"([0-9]+)\"");
    const std::string svg = readAll(fs::path(out) / "slot0.seam.svg");
    std::smatch m;
    return std::regex_search(svg, m, frames) ? std::stoi(m[1]) : -1;
  };
  EXPECT_NEAR(eachSide(), 2 * kPeriod, 0.05 * 2 * kPeriod);
  ASSERT_EQ(sehost({"plot", "--seam", "37", "--out", out, a}).status, 0);
  EXPECT_EQ(eachSide(), 37);

  const Outcome second = sehost({"plot", "--out", out, unlooped, bad});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(filesIn(out), (std::vector<std::string>{"slot0.svg"}));
  // No seam view now, and the earlier one removed, said so.
  const std::vector<std::string> said = lines(second.out);
  ASSERT_EQ(said.size(), 3u) << second.out;
  EXPECT_EQ(said[2], "removed " + out + "/slot0.seam.svg (a seam view of an earlier run)");
  EXPECT_EQ(said[0].find("seam"), std::string::npos) << said[0];
}

}  // namespace

// The `sehost prepare` commands that load and prepare suggest, run as they
// are printed: each must give the copy meant, keeping what the user set and
// what the file has (the play region, the loop's kind), and write where it
// says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/sehost/sehost_run.h"
#include "tests/support/wav_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace sehosttest;
using wavtest::Bytes;
using wavtest::WavFile;

constexpr double kPeriod = 100.0;
constexpr uint32_t kAlternatingBit = 0x80000000u;
constexpr uint32_t kLowByte = 0xFFu;

// A 16-bit mono sine of kPeriod frames.
WavFile sine(int frames) {
  std::vector<int16_t> v;
  for (int i = 0; i < frames; ++i)
    v.push_back(static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * 3.14159265358979323846 * i / kPeriod))));
  WavFile f;
  f.fmt({}).data(wavtest::pcm16(v));
  return f;
}

// Runs sehost in `dir`, the names relative to it.
Outcome runIn(const TempDir& dir, const std::vector<std::string>& args) {
  return sehost(args, "", "cd " + shellQuote(dir.path().string()) + " && ");
}

// The first `sehost prepare` command in `out`: its arguments after "sehost",
// and the words after them up to "with".
struct Suggestion {
  std::vector<std::string> args;
  std::string says;
};
Suggestion suggestionIn(const std::string& out) {
  Suggestion s;
  constexpr std::string_view kSehost = "sehost ";
  const size_t at = out.find("sehost prepare ");
  if (at == std::string::npos) return s;
  std::istringstream words(out.substr(at + kSehost.size()));
  for (std::string w; words >> w;) {
    if (w == "writes" || w == "rewrites") {
      s.says = w;
      for (std::string more; words >> more && more != "with";) s.says += " " + more;
      break;
    }
    s.args.push_back(w);
  }
  return s;
}

// The slot's JSON line of `name` loaded alone, and its warnings' codes.
JsonObject loaded(const TempDir& dir, const std::string& name, std::string* warnings) {
  const Outcome run = runIn(dir, {"load", "--json", name});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const auto objects = jsonLines(run.out);
  if (objects.empty() || objects.front().count("warnings") == 0) {
    ADD_FAILURE() << run.out;
    return {};
  }
  for (const std::string& w : objects.front().at("warnings").items) *warnings += w + " ";
  return objects.front();
}

TEST(SehostSuggestedCommands, RunAsPrintedTheyGiveTheCopyMeant) {
  // A sine looped a quarter period off whole periods clicks; alternating
  // turns at zero crossings (the steepest slope) click.
  const Bytes pastTheEnd = sine(4410).smpl({{.start = 2205, .end = 4410}}).bytes();  // one frame past
  const Bytes clicking = sine(8000).smpl({{.start = 1000, .end = 5024}}).bytes();
  const Bytes toTheEnd = sine(5025).smpl({{.start = 1000, .end = 5024}}).bytes();  // ends on the last frame
  const Bytes plain = sine(8000).bytes();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<std::vector<std::string>> before;  // run first
    std::vector<std::string> first;                // what prints the suggestion
    const char* says;                              // in its output
    const char* writes;                            // the suggestion's words after its arguments
    const char* output;                            // the file the suggestion writes
    int64_t playStart, playEnd;
    uint32_t kind;  // the low byte and the alternating bit of the result's loop mode
    bool clean = true;  // the result's seam needs no warning
  };
  const Case cases[] = {
      {"prepare --play on a loop past the end",
       {{"past.wav", pastTheEnd}},
       {},
       {"prepare", "--play", "10:4000", "past.wav"},
       "ends after the sample's 4410 frames",
       "writes a copy",
       "past.prepared.wav",
       10, 4000, 4},
      {"prepare's own copy clicks at both turns",
       {{"sine.wav", plain}},
       {},
       {"prepare", "--loop", "1000:5000", "--alternating", "--play", "500:6000", "sine.wav"},
       "warning: both turns of the loop 1000..5000 alternating jump by",
       "writes a copy",
       "sine.prepared.wav",
       500, 6000, kAlternatingBit | 4},
      {"a file prepare leaves alone clicks",
       {{"click.wav", clicking}},
       {},
       {"prepare", "click.wav"},
       "already fine, nothing written; warning: the seam of the loop 1000..5025 forward jumps by",
       "writes a copy",
       "click.prepared.wav",
       0, 8000, 4},
      {"a loop that runs to the end",
       {{"end.wav", toTheEnd}},
       {},
       {"load", "end.wav"},
       "the seam of the loop 1000..5025 forward to the end jumps by",
       "writes a copy",
       "end.prepared.wav",
       0, 5025, 5},
      {"a copy whose original stands beside it",
       {{"sine.wav", plain}},
       {{"prepare", "--loop", "1000:5000", "--alternating", "--play", "500:6000", "sine.wav"}},
       {"load", "sine.prepared.wav"},
       "--force sine.wav rewrites sine.prepared.wav",
       "rewrites sine.prepared.wav",
       "sine.prepared.wav",
       500, 6000, kAlternatingBit | 4},
      // Within the reach given the seam still clicks: the command keeps it.
      {"prepare --snap with a reach of its own",
       {{"sine.wav", plain}},
       {},
       {"prepare", "--loop", "1000:5025", "--snap", "2", "sine.wav"},
       "a click is still likely; warning: the seam of the loop 1002..5024 forward jumps by",
       "writes a copy",
       "sine.prepared.wav",
       0, 8000, 4, false},
      {"a copy without its original",
       {{"lone.prepared.wav", clicking}},
       {},
       {"load", "lone.prepared.wav"},
       "--snap lone.prepared.wav writes lone.prepared.prepared.wav",
       "writes lone.prepared.prepared.wav, a copy of this copy,",
       "lone.prepared.prepared.wav",
       0, 8000, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    for (const auto& args : c.before) ASSERT_EQ(runIn(dir, args).status, 0);
    const Outcome shown = runIn(dir, c.first);
    EXPECT_NE(shown.out.find(c.says), std::string::npos) << shown.out;
    const Suggestion s = suggestionIn(shown.out);
    ASSERT_FALSE(s.args.empty()) << shown.out;
    EXPECT_EQ(s.says, c.writes) << shown.out;
    // A reach the run gave stays the command's.
    if (!c.clean) {
      EXPECT_NE(shown.out.find(" --snap 2 --force sine.wav"), std::string::npos) << shown.out;
    }
    const Outcome again = runIn(dir, s.args);
    ASSERT_EQ(again.status, 0) << again.out;
    std::string warnings;
    const JsonObject copy = loaded(dir, c.output, &warnings);
    EXPECT_EQ(number(copy, "playStart"), c.playStart);
    EXPECT_EQ(number(copy, "playEnd"), c.playEnd);
    const auto mode = static_cast<uint32_t>(number(copy, "loopMode"));
    EXPECT_EQ(mode & (kAlternatingBit | kLowByte), c.kind) << copy.at("loop").text;
    // The loop moved to where it does not click, and nothing else was written.
    EXPECT_EQ(warnings, c.clean ? "" : "seam-click ") << copy.at("loop").text;
    for (const std::string& f : filesIn(dir.path()))
      EXPECT_EQ(f.find(".prepared.prepared.prepared"), std::string::npos) << f;
  }
}

}  // namespace

// sehost run as a user runs it: the real binary, real files, its output read
// back. Fixtures are written by the tests' WAV writer.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sehost/sehost_run.h"
#include "tests/support/wav_writer.h"

namespace {

namespace fs = std::filesystem;
using wavtest::Bytes;
using wavtest::WavFile;
using namespace sehosttest;

// Status 2 means that the command line was not understood; a run that was understood but failed,
// such as one whose module cannot be loaded, ends with 1.
constexpr int kUsageStatus = 2;
// The size is 384 single bytes followed by 258 float32 values: 384 + 258 x 4 = 1416.
// MonoCellsEndWithTheLoopStartGuard takes the header apart at that border.
constexpr size_t kHeaderBytes = 1416;

// ---------------------------------------------------------------------------
// Fixtures
// ---------------------------------------------------------------------------

// The length of the UTF-8 sequence that starts at text[i], 1 inside one;
// 0 for a byte that begins no valid sequence.
size_t utf8At(const std::string& text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  // A continuation byte (10xxxxxx) counts as valid so that a caller may test each index in turn,
  // without skipping ahead by the length of a sequence. A sequence cut at its end is still found,
  // at its lead byte.
  if (c < 0x80 || (c & 0xC0) == 0x80) return 1;
  // The leading bits give the length: 0xC3 & 0xE0 is 0xC0, so the sequence 0xC3 0xA9 has 2 bytes.
  // 0xF8 to 0xFF match no pattern and give 0.
  const size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  // This test must come before the loop, which reads text[i + 1] to text[i + n - 1]; a sequence
  // that the end of the text cuts off gives 0 here.
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// Rises from -14000 by `step` a sample and starts again every 4000 samples. With step 7 the top is
// 3999 x 7 - 14000 = 13993. A full ramp fits int16 up to step 11 (29989); at step 12 it would
// reach 33988 and the cast would change the value.
std::vector<int16_t> ramp16(size_t n, int step = 7) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(static_cast<int>(i % 4000) * step - 14000);
  return v;
}

Bytes mono16(size_t frames, uint32_t rate = 44100) {
  return WavFile().fmt({.channels = 1, .sampleRate = rate, .bitsPerSample = 16}).data(wavtest::pcm16(ramp16(frames))).bytes();
}

// Hands back the unfinished builder, unlike mono16, so that a test can add chunks after "data"
// (smpl, tqlp, tqch) before it calls bytes().
WavFile mono16File(size_t frames) {
  WavFile f;
  f.fmt({.channels = 1, .bitsPerSample = 16}).data(wavtest::pcm16(ramp16(frames)));
  return f;
}

// ---------------------------------------------------------------------------
// JSON fields: what the record says, read the way a player reads it
// ---------------------------------------------------------------------------

struct FieldCase {
  const char* name;
  Bytes file;
  std::vector<std::string> options;
  std::map<std::string, int64_t> numbers;  // expected integer fields
  const char* cellType;
  float rateRatio;
  std::vector<std::string> warnings = {};  // a loop on the ramp steps at its seam: "seam-click"
};

TEST(SehostJson, FieldsFollowTheSlotRecord) {
  std::vector<int16_t> stereo = ramp16(2000);
  // An smpl loop's end is the last frame of the loop, while the record's loopEnd is one past it:
  // 199 becomes 200. In stereo kept apart the right channel starts after 1000 left cells and one
  // guard, at 1001. LoFi 2 halves 1000 frames to 500 and makes the ratio 22050 / 44100 / 2 = 0.25.
  // Cells of 16 bits add 0x10000 to the mode, so the TQlp mode 0x200 comes out as 0x10204.
  const FieldCase cases[] = {
      {"mono 16-bit smpl loop, Mixed: int16 cells",
       mono16File(1000).smpl({{.type = 0, .start = 100, .end = 199, .fraction = 7}}).bytes(),
       {},
       {{"rightOffset", 0}, {"frameCount", 1000}, {"playStart", 0}, {"playEnd", 1000}, {"loopStart", 100},
        {"loopEnd", 200}, {"loopMode", 0x10004}, {"loopFraction", 7}},
       "int16",
       1.0f,
       {"seam-click"}},
      {"alternating smpl loop prints the mode word unsigned",
       mono16File(1000).smpl({{.type = 1, .start = 100, .end = 199}}).bytes(),
       {"--storage", "32bit"},
       {{"loopStart", 100}, {"loopEnd", 200}, {"loopMode", 0x80000004LL}},
       "float32",
       1.0f,
       {"seam-click"}},
      {"stereo kept apart: right channel after the channel guard",
       WavFile().fmt({.channels = 2, .bitsPerSample = 16}).data(wavtest::pcm16(stereo)).bytes(),
       {"--storage", "32bit"},
       {{"rightOffset", 1001}, {"frameCount", 1000}, {"playEnd", 1000}, {"loopEnd", 1000}, {"loopMode", 3}},
       "float32",
       1.0f},
      {"stereo mixed to one channel",
       WavFile().fmt({.channels = 2, .bitsPerSample = 16}).data(wavtest::pcm16(stereo)).bytes(),
       {"--stereo", "Mono"},
       {{"rightOffset", 0}, {"frameCount", 1000}, {"loopMode", 0x10003}},
       "int16",
       1.0f},
      {"22050 Hz at 44100 with LoFi 2",
       WavFile().fmt({.formatTag = 3, .sampleRate = 22050, .bitsPerSample = 32})
           .data(wavtest::float32(std::vector<float>(1000, 0.25f)))
           .bytes(),
       {"--rate", "44100", "--lofi", "2"},
       {{"frameCount", 500}, {"playEnd", 500}, {"loopEnd", 500}, {"loopMode", 3}},
       "float32",
       0.25f},
      {"24-bit at 48000 Hz, host at 44100: a ratio that is no short decimal",
       WavFile().fmt({.sampleRate = 48000, .bitsPerSample = 24}).data(wavtest::pcm24(std::vector<int32_t>(300, 1000))).bytes(),
       {},
       {{"frameCount", 300}},
       "float32",
       static_cast<float>(48000.0 / 44100.0)},
      {"TQlp region and mode word, 16-bit cells add 0x10000",
       mono16File(1000).tqlp({.playStart = 10, .playEnd = 900, .loopStart = 20, .loopEnd = 800,
                              .loopFraction = -5, .loopMode = 0x200}).bytes(),
       {"--storage", "16bit"},
       {{"playStart", 10}, {"playEnd", 900}, {"loopStart", 20}, {"loopEnd", 800}, {"loopFraction", -5},
        {"loopMode", 0x10204}},
       "int16",
       1.0f,
       {"seam-click"}},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> args = {"load", "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::string path = dir.write("f.wav", c.file);
    args.push_back(path);
    const Outcome run = sehost(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto objects = jsonLines(run.out);
    ASSERT_EQ(objects.size(), 1u);
    const JsonObject& o = objects[0];
    EXPECT_EQ(number(o, "slot"), 0);
    EXPECT_EQ(text(o, "file"), path);
    EXPECT_EQ(text(o, "argument"), path);
    EXPECT_GE(number(o, "stamp"), 0);
    EXPECT_EQ(text(o, "cellType"), c.cellType);
    EXPECT_EQ(warnings(o), c.warnings) << "written, and only these";
    ASSERT_TRUE(o.count("rateRatio"));
    // The printed ratio reads back as the very float32 in the record.
    EXPECT_EQ(std::strtof(o.at("rateRatio").text.c_str(), nullptr), c.rateRatio) << o.at("rateRatio").text;
    for (const auto& [key, value] : c.numbers) EXPECT_EQ(number(o, key), value) << key;
    EXPECT_FALSE(o.count("refusal"));
  }
}

TEST(SehostJson, FileNamesAreEscaped) {
  TempDir dir;
  // A quote, a backslash, a tab and a byte that is not UTF-8; and one that is.
  const std::string odd = dir.write("q\"b\\t\tl\xE9.wav", mono16(100));
  const std::string utf8 = dir.write("caf\xC3\xA9.wav", mono16(100));
  const Outcome run = sehost({"load", "--json", odd, utf8});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("q\\\"b\\\\t\\tl\\u00e9.wav\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("caf\xC3\xA9.wav\""), std::string::npos) << run.out;
  const auto objects = jsonLines(run.out);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(text(objects[0], "file"), odd);
  EXPECT_GE(number(objects[0], "stamp"), 0);
}

// ---------------------------------------------------------------------------
// Dump files
// ---------------------------------------------------------------------------

template <typename T>
std::vector<T> cellsOf(const std::string& bytes) {
  // Bytes that do not fill a last cell are dropped: 7 bytes give one float. That is why the tests
  // also check the cell count or the file size. memcpy is used because a string's buffer need not
  // be aligned for T.
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

TEST(SehostDump, MonoCellsEndWithTheLoopStartGuard) {
  TempDir dir;
  const std::vector<int16_t> samples = ramp16(1000, 9);
  const std::string path =
      dir.write("m.wav", WavFile().fmt({.bitsPerSample = 16}).data(wavtest::pcm16(samples)).smpl({{.start = 100, .end = 199}}).bytes());
  // The missing file comes first and takes slot 0, so the loaded one is slot 1: dump files are
  // numbered by slot, not by how many files loaded.
  const std::string missing = (dir.path() / "none.wav").string();
  const fs::path dump = dir.path() / "dump";
  const Outcome run = sehost({"load", "--dump", dump.string(), missing, path});
  ASSERT_EQ(run.status, 0) << run.err;

  // Only loaded slots are dumped.
  EXPECT_FALSE(fs::exists(dump / "slot0.header"));
  EXPECT_FALSE(fs::exists(dump / "slot0.cells"));

  const std::string header = readAll(dump / "slot1.header");
  ASSERT_EQ(header.size(), kHeaderBytes);
  // The first 384 bytes are three runs of 128 equal bytes. The cast matters: where char is signed,
  // 163 would compare as -93.
  for (size_t i = 0; i < 384; ++i) {
    const int expected = i < 128 ? 1 : i < 256 ? 163 : 97;
    ASSERT_EQ(static_cast<uint8_t>(header[i]), expected) << "header byte " << i;
  }
  const auto floats = cellsOf<float>(header.substr(384));
  // (1416 - 384) / 4 = 258 values; the assertion guards the reads up to index 257 below.
  ASSERT_EQ(floats.size(), 258u);
  EXPECT_EQ(floats[0], 0.0f);
  EXPECT_EQ(floats[1], 100.0f);
  EXPECT_EQ(floats[129], 0.0f);
  EXPECT_EQ(floats[257], 100.0f);

  // Mixed keeps 16-bit data in 16-bit cells: the cells are the samples,
  // then the guard cell, a copy of the loop start's cell.
  const auto cells = cellsOf<int16_t>(readAll(dump / "slot1.cells"));
  ASSERT_EQ(cells.size(), 1001u);
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(cells[i], samples[i]) << "cell " << i;
  EXPECT_EQ(cells[1000], samples[100]);
}

TEST(SehostDump, StereoCellsHoldBothChannelsAndTheirGuards) {
  TempDir dir;
  constexpr size_t kFrames = 500;
  std::vector<int32_t> interleaved;
  // The channels differ at each frame, 0 against -7 at the first, so swapped channels or a wrong
  // offset cannot pass. The largest magnitude, 499007, is well inside 24 bits.
  for (size_t i = 0; i < kFrames; ++i) {
    interleaved.push_back(static_cast<int32_t>(i) * 1000);           // left
    interleaved.push_back(-static_cast<int32_t>(i) * 1000 - 7);      // right
  }
  const std::string path = dir.write(
      "s.wav", WavFile().fmt({.channels = 2, .bitsPerSample = 24}).data(wavtest::pcm24(interleaved)).tqlp({.loopStart = 40, .loopEnd = 400}).bytes());
  const fs::path dump = dir.path() / "dump";
  const Outcome run = sehost({"load", "--json", "--dump", dump.string(), path});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto objects = jsonLines(run.out);
  ASSERT_EQ(objects.size(), 1u);
  const int64_t rightOffset = number(objects[0], "rightOffset");
  const int64_t frames = number(objects[0], "frameCount");
  // 500 left cells and their guard put the right channel at 501. These two values must hold before
  // they serve as indices below.
  ASSERT_EQ(rightOffset, 501);
  ASSERT_EQ(frames, 500);

  const auto cells = cellsOf<float>(readAll(dump / "slot0.cells"));
  // 501 + 500 + 1 = 1002 cells: left channel, its guard, right channel, its guard. The count also
  // makes back() the end guard.
  ASSERT_EQ(static_cast<int64_t>(cells.size()), rightOffset + frames + 1);
  // 24-bit samples into float cells: the value x 256 (as decoded) times
  // 0.99998 / 2^31, rounded once to float.
  const auto cell = [](int32_t v) { return static_cast<float>(static_cast<double>(v) * 256.0 * 0x1.fffd60e94ee39p-32); };
  for (size_t i = 0; i < kFrames; ++i) {
    ASSERT_EQ(cells[i], cell(interleaved[2 * i])) << "left " << i;
    ASSERT_EQ(cells[static_cast<size_t>(rightOffset) + i], cell(interleaved[2 * i + 1])) << "right " << i;
  }
  EXPECT_EQ(cells[kFrames], cells[40]);  // channel guard: the left loop start
  EXPECT_EQ(cells.back(), cells[static_cast<size_t>(rightOffset) + 40]);  // end guard: the right one
  EXPECT_EQ(readAll(dump / "slot0.header").size(), kHeaderBytes);
}

TEST(SehostDump, HeaderChunkAfterDataReplacesTheHeader) {
  TempDir dir;
  Bytes tqch(kHeaderBytes);
  // 31 is odd, so the bytes repeat only after 256 steps (5, 36, 67, ...): a header shifted by a
  // few bytes or replaced only in part would differ.
  for (size_t i = 0; i < tqch.size(); ++i) tqch[i] = static_cast<uint8_t>(i * 31 + 5);
  const std::string path = dir.write("h.wav", mono16File(50).tqch(tqch).bytes());
  const fs::path dump = dir.path() / "dump";
  const Outcome run = sehost({"load", "--dump", dump.string(), path});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readAll(dump / "slot0.header"), std::string(tqch.begin(), tqch.end()));
}

// Files whose "TQlp" chunk once made the record lie (a mode word with bit 16
// set, a play region outside the sample) dump what a player reads: cell 0
// through the guard, of the type bit 16 names. Under AddressSanitizer a read
// past the sample ends sehost with an error.
TEST(SehostDump, LoopChunksThatOnceMisledPlayersDumpInsideTheSample) {
  TempDir dir;
  const std::vector<Bytes> files = {
      mono16File(1000).tqlp({.loopStart = 10, .loopEnd = 500, .loopMode = -1}).bytes(),  // 0xFFFFFFFF
      mono16File(1000).tqlp({.loopStart = 10, .loopEnd = 500, .loopMode = 0x00010204}).bytes(),
      mono16File(1000).tqlp({.loopMode = static_cast<int32_t>(0xFFFFFF00u)}).bytes(),
      mono16File(1000).tqlp({.playStart = -8, .playEnd = 5000}).bytes(),
      mono16File(1000).tqlp({.playStart = 0x40000005, .playEnd = 0x7FFFFFFF, .loopMode = -1}).bytes(),
  };
  std::vector<std::string> paths;
  for (size_t i = 0; i < files.size(); ++i) paths.push_back(dir.write("f" + std::to_string(i) + ".wav", files[i]));
  for (const char* storage : {"32bit", "16bit", "Mixed"}) {
    SCOPED_TRACE(storage);
    // Each storage gets a folder of its own, so the sizes read below cannot come from an earlier
    // round's files.
    const fs::path dump = dir.path() / (std::string("dump_") + storage);
    std::vector<std::string> args = {"load", "--json", "--storage", storage, "--dump", dump.string()};
    args.insert(args.end(), paths.begin(), paths.end());
    const Outcome run = sehost(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto objects = jsonLines(run.out);
    ASSERT_EQ(objects.size(), files.size());
    // Mixed counts as 16-bit here because the files themselves hold 16-bit samples; of the three
    // settings only 32bit turns them into floats.
    const bool int16 = std::string(storage) != "32bit";
    for (size_t i = 0; i < objects.size(); ++i) {
      SCOPED_TRACE(i);
      const JsonObject& o = objects[i];
      EXPECT_EQ(text(o, "cellType"), int16 ? "int16" : "float32");
      // Bit 16 must follow the cells in use and not the chunk: the first file's mode, 0xFFFFFFFF,
      // has it set in the 32bit run as well, where the printed mode must have it clear.
      EXPECT_EQ((number(o, "loopMode") & 0x10000) != 0, int16);
      // Regions asked for outside the sample, such as -8..5000, must have been brought inside
      // 0..1000; 1000 itself is allowed because an end is one past the last frame.
      for (const char* end : {"playStart", "playEnd", "loopStart", "loopEnd"}) {
        EXPECT_GE(number(o, end), 0) << end;
        EXPECT_LE(number(o, end), 1000) << end;
      }
      // rfind with position 0 matches only at the start of the text, so this forbids warning codes
      // that begin with "record-"; others, such as the one for a corrected play region, may
      // appear.
      for (const std::string& w : warnings(o)) EXPECT_NE(w.rfind("record-", 0), 0u) << w;
      EXPECT_EQ(readAll(dump / ("slot" + std::to_string(i) + ".cells")).size(), 1001u * (int16 ? 2 : 4));
    }
  }
}

TEST(SehostDump, FilesOfSlotsNowEmptyAreLeftAndNamed) {
  TempDir dir;
  const std::string a = dir.write("a.wav", mono16(40));
  const std::string b = dir.write("b.wav", mono16(60));
  const std::string missing = (dir.path() / "missing.wav").string();
  const fs::path dump = dir.path() / "dump";
  // A slot's two files must be there together or not at all; a lone one fails inside the lambda,
  // which then answers for the header.
  const auto present = [&](int slot) {
    const std::string base = "slot" + std::to_string(slot);
    const bool header = fs::exists(dump / (base + ".header"));
    EXPECT_EQ(fs::exists(dump / (base + ".cells")), header) << base;
    return header;
  };
  ASSERT_EQ(sehost({"load", "--dump", dump.string(), a, b, a}).status, 0);
  ASSERT_TRUE(present(0) && present(1) && present(2));
  // Written only after the first run, whose dump has made the folder; it plays the part of a
  // user's own file there.
  const std::string other = dir.write("dump/notes.txt", Bytes{'k', 'e', 'e', 'p'});

  // Slot 0 is empty now and slot 2 is not given: their files stay (a dump
  // carries no mark that tells it from a user's file) and are named; slot 1
  // is rewritten.
  const std::string slot0 = readAll(dump / "slot0.cells");
  const Outcome run = sehost({"load", "--dump", dump.string(), missing, b});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(present(0));
  EXPECT_TRUE(present(1));
  EXPECT_TRUE(present(2));
  EXPECT_EQ(readAll(dump / "slot0.cells"), slot0);
  for (const char* name : {"slot0.header", "slot0.cells", "slot2.header", "slot2.cells"}) {
    EXPECT_NE(run.err.find("sehost: --dump: left " + (dump / name).string() + ": not of this run's slots\n"),
              std::string::npos)
        << name << "\n" << run.err;
  }
  EXPECT_EQ(run.err.find("slot1."), std::string::npos) << run.err;
  EXPECT_EQ(cellsOf<int16_t>(readAll(dump / "slot1.cells")).size(), 61u);
  EXPECT_EQ(readAll(other), "keep") << "only slot files are removed";

  // A folder that is not there is no error when nothing loads.
  const fs::path none = dir.path() / "none";
  EXPECT_EQ(sehost({"load", "--dump", none.string(), missing}).status, 0);
  EXPECT_FALSE(fs::exists(none));
}

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

TEST(SehostUsage, BadUsageExitsWithTwo) {
  TempDir dir;
  const std::string f = dir.write("a.wav", mono16(10));
  struct Case {
    std::vector<std::string> args;
    const char* mentions;  // in the message
  };
  // Values are refused as well as names: a wrong word (24bit), a number out of range (--lofi 3,
  // --rate 0), a number with letters (44k), a value missing at the end, and a value for an option
  // that takes none (--json=yes).
  std::vector<Case> cases = {
      {{}, "command"},
      {{"play", f}, "play"},
      {{"load"}, "no files"},
      {{"load", "--json"}, "no files"},
      {{"load", "--bogus", f}, "--bogus"},
      {{"load", "-x", f}, "-x"},
      {{"load", "--storage", "24bit", f}, "24bit"},
      {{"load", "--loading", "Later", f}, "Later"},
      {{"load", "--stereo", "Both", f}, "Both"},
      {{"load", "--normalise", "-3", f}, "-3"},
      {{"load", "--lofi", "3", f}, "--lofi"},
      {{"load", "--rate", "0", f}, "--rate"},
      {{"load", "--rate", "44k", f}, "44k"},
      {{"load", "--rate=-48000", f}, "--rate"},
      {{"load", "--json=yes", f}, "--json"},
      {{"load", f, "--storage"}, "needs a value"},
      {{"load", "--dump", "", f}, "--dump"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const Outcome run = sehost(c.args);
    EXPECT_EQ(run.status, kUsageStatus);
    EXPECT_TRUE(run.out.empty()) << run.out;
    // Its one line, and where to look; not the whole help.
    const auto said = lines(run.err);
    ASSERT_EQ(said.size(), 2u) << run.err;
    EXPECT_EQ(said[0].rfind("sehost: ", 0), 0u) << run.err;
    EXPECT_NE(said[0].find(c.mentions), std::string::npos) << run.err;
    EXPECT_EQ(said[1], "see sehost --help");
  }
}

// --version and --help answer at once, before any option or file is looked
// at, and exit 0.
TEST(SehostUsage, VersionAndHelpAnswerWithoutLoading) {
  // The whole output must equal this line, so a new version number has to be changed here too.
  const std::string version = "sehost (Orlin SYSTEM_2 (WAV Loader)) 2.90\n";
  struct Case {
    std::vector<std::string> args;
    bool showsVersion;  // otherwise the usage text
  };
  const std::vector<Case> cases = {
      {{"--version"}, true},
      {{"load", "--version"}, true},
      {{"load", "--version", "/nowhere/missing.wav"}, true},
      {{"--help"}, false},
      {{"load", "--storage", "32bit", "--help"}, false},
      // As a Windows user asks: "/?" anywhere, "help" in the command's place.
      {{"help"}, false},
      {{"/?"}, false},
      {{"plot", "/?", "/nowhere/missing.wav"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const Outcome run = sehost(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.err.empty()) << run.err;
    if (c.showsVersion) {
      EXPECT_EQ(run.out, version);
    } else {
      EXPECT_EQ(run.out.rfind("usage: sehost load ", 0), 0u) << run.out;
      EXPECT_NE(run.out.find("--version"), std::string::npos) << "the usage names --version";
    }
  }
}

TEST(SehostUsage, OptionValuesReachThePins) {
  TempDir dir;
  // 800 values in two channels are 400 frames. The expected numbers show the options at work:
  // int16 cells from 24-bit data need the storage option, offset 0 the mix to mono, and 100 frames
  // LoFi 4.
  const std::string f = dir.write("a.wav", WavFile().fmt({.channels = 2, .sampleRate = 32000, .bitsPerSample = 24})
                                               .data(wavtest::pcm24(std::vector<int32_t>(800, 4000)))
                                               .bytes());
  // Both spellings, and words in any case.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"load", "--json", "--storage", "16bit", "--stereo", "mono", "--lofi", "4", "--rate",
                                 "48000", f},
        std::vector<std::string>{"load", "--json", "--storage=16BIT", "--stereo=Mono", "--lofi=4", "--rate=48000", f}}) {
    const Outcome run = sehost(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto objects = jsonLines(run.out);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(text(objects[0], "cellType"), "int16");
    EXPECT_EQ(number(objects[0], "rightOffset"), 0);
    EXPECT_EQ(number(objects[0], "frameCount"), 100);  // 400 frames / 4
    // 32000 / 48000 / 4 is 0.1666..., which float32 cannot hold exactly; both sides are rounded to
    // float before they are compared.
    EXPECT_EQ(std::strtof(objects[0].at("rateRatio").text.c_str(), nullptr),
              static_cast<float>(32000.0 / 48000.0 / 4.0));
  }
}

// A module library that cannot be loaded is named once, with the reason in
// words and what to do; a failure, not bad usage. A name without a folder is
// the file in the current folder, not one of the system's libraries.
TEST(SehostUsage, AModuleThatCannotBeLoadedIsAFailureNotUsage) {
  TempDir dir;
  const std::string f = dir.write("a.wav", mono16(10));
  // The file exists and can be read but holds only the letter x, so the failure comes from the
  // system's library loader, whose wording may vary; hence the empty reason in its case.
  dir.write("text.so", Bytes(kHeaderBytes, 'x'));
  const std::string advice = "; put OrlinWavLoader.so beside sehost, or give --module PATH\n";
  struct Case {
    std::string module;
    std::string reason;  // empty: the system's words, which must not name the file again
  };
  const std::string missing = (dir.path() / "nowhere.so").string();
  for (const Case& c : {Case{missing, "there is no such file"}, Case{dir.path().string(), "it is a folder, not a library"},
                        Case{"/dev/null", "it is a device, not a library"}, Case{"text.so", ""}}) {
    SCOPED_TRACE(c.module);
    // The third argument goes before the command in the shell, so sehost starts inside the
    // temporary folder and the bare name "text.so" means the file written there.
    const Outcome run = sehost({"load", "--module", c.module, f}, "", "cd " + shellQuote(dir.path().string()) + " && ");
    EXPECT_EQ(run.status, 1);
    const std::string start = "sehost: cannot load the module library " + c.module + ": ";
    EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find(c.module, start.size()), std::string::npos) << run.err;
    // Opening and advice must both fit without sharing characters, or the checks on start and end
    // could be met by one shorter text.
    EXPECT_GE(run.err.size(), start.size() + advice.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - advice.size()), advice) << run.err;
    if (!c.reason.empty()) {
      EXPECT_EQ(run.err, start + c.reason + advice);
    }
    // "text.so" is the file here, not a name looked for among the system's libraries.
    EXPECT_EQ(run.err.find("cannot open shared object file"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
}

// Without --module, sehost takes the module library that lies beside it, as
// the Windows package has them: a copy of sehost with a broken library beside
// it fails on that one, and loads with the real one there.
TEST(SehostUsage, TheModuleBesideSehostIsTheOneItLoads) {
  TempDir dir;
  const std::string f = dir.write("a.wav", mono16(10));
  const fs::path sehostCopy = dir.path() / fs::path(SEHOST_PATH).filename();
  const fs::path besideIt = dir.path() / fs::path(ORLIN_MODULE_PATH).filename();
  fs::copy_file(SEHOST_PATH, sehostCopy);
  dir.write(besideIt.filename().string(), Bytes{'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 'b'});

  // Run through the shell directly, as the program here is the copy. Both outputs go to files
  // because std::system gives back only a status.
  const std::string run = shellQuote(sehostCopy.string()) + " load " + shellQuote(f) + " >" +
                          shellQuote((dir.path() / "out").string()) + " 2>" + shellQuote((dir.path() / "err").string());
  int raw = std::system(run.c_str());
  // std::system returns a wait status, not the exit code itself: on Linux exit 1 arrives as 256.
  // The macros take it apart, and -1 stands for a shell that did not end normally.
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
  EXPECT_NE(readAll(dir.path() / "err").find(besideIt.string()), std::string::npos) << readAll(dir.path() / "err");

  // copy_file reports an error when the target exists unless overwrite_existing is given, and the
  // broken library is still there. The same command then runs again, so the library is the one
  // thing that changed.
  fs::copy_file(ORLIN_MODULE_PATH, besideIt, fs::copy_options::overwrite_existing);
  raw = std::system(run.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << readAll(dir.path() / "err");
  EXPECT_NE(readAll(dir.path() / "out").find("loaded: 1 of 1 file\n"), std::string::npos);
}

// Output that cannot be written (here a full device) fails the run.
TEST(SehostUsage, OutputThatCannotBeWrittenIsAFailure) {
  // /dev/full is a Linux device on which writes fail for lack of space; systems without it skip
  // the test.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const std::string f = dir.write("a.wav", mono16(10));
  const std::vector<std::vector<std::string>> cases = {
      {"load", f}, {"load", "--json", f}, {"--help"}, {"--version"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    const Outcome run = sehost(args, "/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "sehost: cannot write output\n");
  }
}

// ---------------------------------------------------------------------------
// Slots
// ---------------------------------------------------------------------------

TEST(SehostSlots, AMissingFileLeavesOnlyItsSlotEmpty) {
  TempDir dir;
  const std::string a = dir.write("a.wav", mono16(100));
  const std::string missing = (dir.path() / "missing.wav").string();
  // The same file stands on both sides of the gap: slot 2 must load as slot 0 does, which shows
  // that a failed load neither stops the later ones nor moves them up.
  const Outcome json = sehost({"load", "--json", a, missing, a});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto objects = jsonLines(json.out);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_GE(number(objects[0], "stamp"), 0);
  EXPECT_EQ(number(objects[1], "stamp"), -1);
  EXPECT_EQ(text(objects[1], "file"), "C:\\<empty>.wav");
  EXPECT_EQ(text(objects[1], "argument"), missing) << "which file the empty slot was";
  EXPECT_EQ(text(objects[1], "refusal"), "not-found");
  // Fields of the sample are left out of an empty slot's object, not printed as zero; a reader
  // must look for them before use.
  EXPECT_FALSE(objects[1].count("frameCount"));
  EXPECT_FALSE(objects[1].count("warnings"));
  EXPECT_GE(number(objects[2], "stamp"), 0);
  EXPECT_EQ(text(objects[2], "argument"), a);

  const Outcome table = sehost({"load", a, missing, a});
  ASSERT_EQ(table.status, 0) << table.err;
  const auto rows = tableRows(table.out);
  ASSERT_EQ(rows.size(), 4u) << table.out;  // header, three slots
  EXPECT_NE(rows[2].find(missing), std::string::npos);
  EXPECT_NE(rows[2].find("empty"), std::string::npos);
  EXPECT_NE(rows[2].find("there is no file \"missing.wav\" in the folder \"" + dir.path().string() + "\""),
            std::string::npos)
      << rows[2];
  EXPECT_EQ(rows[1].find("empty"), std::string::npos);
  EXPECT_EQ(summaryRows(table.out).at(0), "loaded: 2 of 3 files");
}

TEST(SehostSlots, TwoHundredFiftyFiveFilesFillEverySlot) {
  TempDir dir;
  const std::string a = dir.write("a.wav", mono16(64));
  // 96 values in two channels are 48 frames against a's 64, so the frame count tells whether a
  // slot got its neighbour's file.
  const std::string b = dir.write("b.wav", WavFile().fmt({.channels = 2, .bitsPerSample = 16}).data(wavtest::pcm16(ramp16(96))).bytes());
  for (const char* mode : {"Immediate", "Background"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {"load", "--json", "--loading", mode};
    for (int i = 0; i < 255; ++i) args.push_back(i % 2 == 0 ? a : b);
    const Outcome run = sehost(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto objects = jsonLines(run.out);
    ASSERT_EQ(objects.size(), 255u);
    std::vector<int64_t> stamps;
    for (int i = 0; i < 255; ++i) {
      SCOPED_TRACE(i);
      const JsonObject& o = objects[static_cast<size_t>(i)];
      EXPECT_EQ(number(o, "slot"), i);
      EXPECT_EQ(text(o, "file"), i % 2 == 0 ? a : b);
      EXPECT_EQ(number(o, "frameCount"), i % 2 == 0 ? 64 : 48);
      stamps.push_back(number(o, "stamp"));
    }
    // Every slot was loaded by a load of its own.
    std::sort(stamps.begin(), stamps.end());
    // After the sort the lowest stamp is in front, so this one test rules out -1 for all 255
    // slots; equal stamps are now neighbours, which is what adjacent_find looks for.
    EXPECT_GE(stamps.front(), 0);
    EXPECT_EQ(std::adjacent_find(stamps.begin(), stamps.end()), stamps.end());
  }
}

// A set of files with something of everything: loops, two channels, a region,
// refusals.
struct Batch {
  // Holds the folder that the files lie in, so a Batch must live until the last run that reads
  // them. The constructor writes into it from its first line.
  TempDir dir;
  std::vector<std::string> files;
  Batch() {
    files.push_back(dir.write("loop.wav", mono16File(3000).smpl({{.type = 1, .start = 300, .end = 2999}}).bytes()));
    std::vector<int32_t> st(4000);
    // Steps of 2047 that wrap once, at i = 3909 (8001723 - 8000000 = 1723), and are then shifted
    // to begin at -4000000; all values fit 24 bits.
    for (size_t i = 0; i < st.size(); ++i) st[i] = static_cast<int32_t>(i * 2047) % 8000000 - 4000000;
    files.push_back(dir.write("st24.wav", WavFile().fmt({.channels = 2, .sampleRate = 48000, .bitsPerSample = 24}).data(wavtest::pcm24(st)).bytes()));
    std::vector<float> fl(2000);
    // Peaks near 0.3, which leaves --normalise a real change of level to make.
    for (size_t i = 0; i < fl.size(); ++i) fl[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.01)) * 0.3f;
    files.push_back(dir.write("region.wav", WavFile().fmt({.formatTag = 3, .bitsPerSample = 32}).data(wavtest::float32(fl))
                                                .tqlp({.playStart = 100, .playEnd = 1900, .loopStart = 500, .loopEnd = 1500}).bytes()));
    // The odd LIST chunk gets a pad byte before "data", which the loader refuses, so this slot
    // stays empty; absent.wav, which is not written, leaves the next one empty for another reason.
    // Only slots 0 to 2 load.
    files.push_back(dir.write("pad.wav", WavFile().fmt({}).chunk("LIST", Bytes(9, 'x')).data(wavtest::pcm16(ramp16(10))).bytes()));
    files.push_back((dir.path() / "absent.wav").string());
  }
};

std::string withoutStamps(const std::string& json) {
  std::string out;
  for (std::string line : lines(json)) {
    if (isSummaryLine(line)) {
      out += line + "\n";
      continue;
    }
    // Stamps may differ from run to run, so they are cut out with the comma before them:
    // {"slot":0,"stamp":12,"file":... becomes {"slot":0,"file":... The search for the end starts
    // at + 1 to pass that comma, and it accepts a brace in case the stamp is the last field.
    const size_t at = line.find(",\"stamp\":");
    EXPECT_NE(at, std::string::npos) << line;
    const size_t end = line.find_first_of(",}", at + 1);
    out += line.erase(at, end - at) + "\n";
  }
  return out;
}

TEST(SehostSlots, BackgroundAndImmediateShowTheSame) {
  Batch batch;
  const std::vector<std::vector<std::string>> settings = {
      {},
      {"--storage", "16bit", "--stereo", "Mono", "--normalise", "-6"},
      {"--storage", "32bit", "--lofi", "2", "--normalise", "0", "--rate", "96000"},
  };
  for (const auto& s : settings) {
    SCOPED_TRACE(s.empty() ? std::string("defaults") : s[1]);
    std::string outputs[2][2];  // [mode][json, table]
    std::string cells[2];
    const char* modes[] = {"Immediate", "Background"};
    for (int m = 0; m < 2; ++m) {
      const fs::path dump = batch.dir.path() / (std::string("dump_") + modes[m]);
      // The folders are used again for each setting, and a dump leaves files of slots it did not
      // write, so old ones must go first.
      fs::remove_all(dump);
      std::vector<std::string> args = {"load", "--loading", modes[m], "--dump", dump.string()};
      args.insert(args.end(), s.begin(), s.end());
      std::vector<std::string> jsonArgs = args;
      jsonArgs.push_back("--json");
      jsonArgs.insert(jsonArgs.end(), batch.files.begin(), batch.files.end());
      args.insert(args.end(), batch.files.begin(), batch.files.end());
      const Outcome json = sehost(jsonArgs);
      const Outcome table = sehost(args);
      ASSERT_EQ(json.status, 0) << json.err;
      ASSERT_EQ(table.status, 0) << table.err;
      outputs[m][0] = withoutStamps(json.out);
      outputs[m][1] = table.out;
      // Slots 3 and 4 of the batch stay empty and have no dump files.
      for (int slot = 0; slot < 3; ++slot)
        cells[m] += readAll(dump / ("slot" + std::to_string(slot) + ".cells")) +
                    readAll(dump / ("slot" + std::to_string(slot) + ".header"));
    }
    EXPECT_EQ(outputs[0][0], outputs[1][0]);
    // The whole table text must be equal, which also means that standard output must not name the
    // dump folder: besides the mode, that is the one argument that differs between the two runs.
    EXPECT_EQ(outputs[0][1], outputs[1][1]);
    EXPECT_EQ(cells[0], cells[1]);
    EXPECT_EQ(jsonLines(outputs[0][0]).size(), batch.files.size());
    // Two empty strings would be equal too; this makes sure that something was dumped and read.
    EXPECT_FALSE(cells[0].empty());
  }
}

// ---------------------------------------------------------------------------
// Why a slot is empty
// ---------------------------------------------------------------------------

TEST(SehostRefusals, EachRefusalIsExplained) {
  TempDir dir;
  const Bytes samples = wavtest::pcm16(ramp16(100));
  struct Case {
    const char* name;
    Bytes file;
    const char* code;
    const char* words;
  };
  // Several cases share a code and differ in words: "format-tag" covers the extensible format,
  // ADPCM and a tag without a name, each with its own explanation. The words are a fragment of the
  // table's text, so they need not give the whole sentence. chunk() adds the pad byte after an odd
  // size by itself, which is what the two pad-byte cases rest on.
  const Case cases[] = {
      {"not a WAVE form", WavFile().formType("AVI ").fmt({}).data(samples).bytes(), "not-wave", "not a RIFF WAVE file"},
      {"shorter than a RIFF header", Bytes{'R', 'I', 'F', 'F'}, "not-wave", "not a RIFF WAVE file"},
      {"no fmt", WavFile().data(samples).bytes(), "no-fmt", "no \"fmt \" chunk before the end of the file"},
      // A "data" chunk before "fmt " is walked past like any other chunk.
      {"data before fmt", WavFile().data(samples).fmt({}).bytes(), "data-before-fmt",
       "the \"data\" chunk stands before the \"fmt \" chunk, an order the loader does not read"},
      {"no data", WavFile().fmt({}).chunk("junk", Bytes(8)).bytes(), "no-data", "no \"data\" chunk"},
      {"a chunk cut short before data",
       WavFile().fmt({}).chunk("LIST", Bytes(10), {.declaredSize = 5000}).bytes(), "short-chunk",
       "the \"LIST\" chunk is cut short: it declares 5000 bytes"},
      {"extensible format",
       WavFile().fmt({.formatTag = 0xFFFE, .extra = Bytes(24)}).data(samples).bytes(), "format-tag",
       "format tag 0xFFFE: extensible format; save the file as plain PCM or float"},
      {"ADPCM", WavFile().fmt({.formatTag = 2, .bitsPerSample = 4}).data(samples).bytes(), "format-tag",
       "format tag 0x0002 (Microsoft ADPCM)"},
      {"a format tag without a name", WavFile().fmt({.formatTag = 0x0101}).data(samples).bytes(), "format-tag",
       "format tag 0x0101: only 1 (integer PCM) and 3 (float) are read; save the file as plain PCM or float"},
      {"fmt of 14 bytes", WavFile().fmt({.bodyBytes = 14}).data(samples).bytes(), "short-fmt",
       "the \"fmt \" chunk is too short: fewer than 16 bytes"},
      {"three channels", WavFile().fmt({.channels = 3}).data(samples).bytes(), "channel-count", "3 channels"},
      {"empty data", WavFile().fmt({}).data({}).bytes(), "empty-data", "the \"data\" chunk is empty"},
      {"8-bit PCM", WavFile().fmt({.bitsPerSample = 8}).data(samples).bytes(), "sample-size",
       "8-bit samples: integer PCM must have 16, 24 or 32 bits"},
      {"64-bit float", WavFile().fmt({.formatTag = 3, .bitsPerSample = 64}).data(samples).bytes(), "sample-size",
       "64-bit float samples"},
      {"odd chunk before fmt with its pad byte", WavFile().chunk("bext", Bytes(11)).fmt({}).data(samples).bytes(),
       "pad-byte", "the \"bext\" chunk before \"data\" has an odd size (11 bytes) and a pad byte after it"},
      {"odd chunk between fmt and data with its pad byte",
       WavFile().fmt({}).chunk("LIST", Bytes(27)).data(samples).bytes(), "pad-byte",
       "the \"LIST\" chunk before \"data\" has an odd size (27 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("r.wav", c.file);
    const Outcome json = sehost({"load", "--json", path});
    // A refused file is a result, not a failure of the run, so the status is 0 and the reason
    // stands with the slot.
    ASSERT_EQ(json.status, 0) << json.err;
    const auto objects = jsonLines(json.out);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(number(objects[0], "stamp"), -1);
    EXPECT_EQ(text(objects[0], "refusal"), c.code);
    const Outcome table = sehost({"load", path});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find(c.words), std::string::npos) << table.out;
  }
}

// The counterpart of the last pad-byte case: the same 27-byte LIST chunk, but with no byte after
// it. The loader goes on right after the chunk's own bytes and finds "data", so the slot loads and
// no word about padding may appear.
TEST(SehostRefusals, AnOddChunkWithoutPadByteLoadsAndIsNotBlamed) {
  TempDir dir;
  const std::string path =
      dir.write("n.wav", WavFile().fmt({}).chunk("LIST", Bytes(27), {.pad = false}).data(wavtest::pcm16(ramp16(100))).bytes());
  const Outcome run = sehost({"load", path});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("loaded"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("pad byte"), std::string::npos) << run.out;
}

TEST(SehostRefusals, AnEmptyNameIsAnEmptySlot) {
  TempDir dir;
  const std::string a = dir.write("a.wav", mono16(10));
  // An empty argument still counts as a file and takes slot 0; if it were dropped, a.wav would be
  // in slot 0 and only one object printed.
  const Outcome run = sehost({"load", "--json", "", a});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto objects = jsonLines(run.out);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(number(objects[0], "stamp"), -1);
  EXPECT_EQ(text(objects[0], "refusal"), "no-name");
  EXPECT_GE(number(objects[1], "stamp"), 0);
}

// The host passes at most 511 bytes of a name: a name of 511 bytes loads, a
// longer one reaches the module as a name no file system opens, and sehost
// says which of the two it was.
TEST(SehostRefusals, ANameLongerThanTheHostPassesIsSaidToBe) {
  constexpr size_t kLongestName = 511;
  TempDir dir;
  // Folders of at most 200 bytes a name, then the file: exactly `length` bytes.
  const auto pathOf = [&](size_t length) {
    // Folders of 200 letters are added while the path is still far too short, then the file name
    // takes up exactly the rest. If the path here is 20 bytes and length is 511, two folders bring
    // it to 422, and the name has 511 - 422 - 1 = 88 bytes: 84 letters and ".wav".
    fs::path p = dir.path() / std::to_string(length);
    while (p.string().size() + 1 + 200 + 1 + 16 < length) p /= std::string(200, 'd');
    // When a folder has been added at least 17 bytes remain, so rest - 4 does not go below zero;
    // once the loop ends at most 217 remain, under the 255 bytes that common file systems allow
    // for a name.
    const size_t rest = length - p.string().size() - 1;
    return (p / (std::string(rest - 4, 'f') + ".wav")).string();
  };
  const std::string fits = pathOf(kLongestName);
  const std::string tooLong = pathOf(kLongestName + 1);
  ASSERT_EQ(fits.size(), kLongestName);
  ASSERT_EQ(tooLong.size(), kLongestName + 1);
  const Bytes wav = mono16(10);
  // Both files are really there, so the refusal of the longer one must be due to its name and not
  // to a missing file.
  for (const std::string& p : {fits, tooLong}) {
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  }

  const Outcome json = sehost({"load", "--json", fits, tooLong});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto objects = jsonLines(json.out);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_GE(number(objects[0], "stamp"), 0);
  EXPECT_EQ(number(objects[1], "stamp"), -1);
  EXPECT_EQ(text(objects[1], "refusal"), "name-too-long");
  EXPECT_EQ(text(objects[1], "argument"), tooLong);

  const Outcome table = sehost({"load", tooLong});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("the name is 512 bytes long, longer than the 511 bytes the host passes"), std::string::npos)
      << table.out;
  EXPECT_EQ(table.out.find("cannot be opened"), std::string::npos) << table.out;
}

// ---------------------------------------------------------------------------
// Warnings a player would hit (those of the loop: sehost_loop_test.cpp)
// ---------------------------------------------------------------------------

TEST(SehostWarnings, EachProblemGetsOneLine) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::string> codes;
    const char* words;  // in the table, on a warning line
  };
  const Case cases[] = {
      {"no loop chunk", mono16File(1000).bytes(), {}, nullptr},
      // A "TQlp" chunk's mode 0 is a forward loop over the whole sample: the
      // ramp steps down at its seam.
      {"play region past the end", mono16File(1000).tqlp({.playStart = 0, .playEnd = 1200}).bytes(),
       {"play-region-outside", "seam-click"},
       "the play region 0..1200 reaches outside the sample's 1000 frames: it was held to the sample, 0..1000"},
      {"play region before the start", mono16File(1000).tqlp({.playStart = -4}).bytes(),
       {"play-region-outside", "seam-click"},
       "the play region -4..1000 reaches outside the sample's 1000 frames: it was held to the sample, 0..1000"},
      {"loop start after its end", mono16File(1000).tqlp({.loopStart = 600, .loopEnd = 400}).bytes(),
       {"loop-start-not-before-end"}, "the loop start 600 is not before the loop end 400"},
      {"data size beyond the file", mono16File(1000).bytes(), {"data-size-reduced"}, "declares"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = c.file;
    // Offset 40 is the size field of "data": 12 bytes of RIFF header, 8 + 16 of the "fmt " chunk
    // and 4 of the "data" id. The change is made in the finished bytes, so the samples behind it
    // stay whole while the size claims far more.
    if (std::string(c.name) == "data size beyond the file") wavtest::setU32(file, 40, 0xFFFFFFFFu);
    const std::string path = dir.write("w.wav", file);
    const Outcome json = sehost({"load", "--json", path});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto objects = jsonLines(json.out);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_GE(number(objects[0], "stamp"), 0);
    EXPECT_EQ(warnings(objects[0]), c.codes);
    const Outcome table = sehost({"load", path});
    const auto rows = tableRows(table.out);
    // The header, the slot's row and one line for each warning; with no warnings that is 2.
    ASSERT_EQ(rows.size(), 2u + c.codes.size()) << table.out;
    if (c.words != nullptr) {
      EXPECT_EQ(rows[2].rfind("      warning: ", 0), 0u) << rows[2];
      // Only the first warning line is searched, so `words` belongs to the first entry of `codes`.
      EXPECT_NE(rows[2].find(c.words), std::string::npos) << rows[2];
    }
  }
}

// The loader reads samples by their bits alone; a block align that gives
// them larger containers than that is warned of, and only such a one.
TEST(SehostWarnings, ABlockAlignOfLargerContainersIsNamed) {
  TempDir dir;
  struct Case {
    uint16_t formatTag;
    uint16_t channels;
    uint16_t bits;
    uint16_t blockAlign;
    const char* words;  // null: no warning
  };
  // The container size is block align / channels: 8 / 2 = 4 bytes for samples of 3, which is
  // warned of. 7 / 2 is not whole, and 12 / 2 = 6 and 8 / 1 = 8 are not sizes that count as
  // containers, so these stay silent.
  const Case cases[] = {
      {1, 2, 24, 8, "the block align (8 bytes) says the 24-bit samples sit in 4-byte containers, but the loader "
                    "reads them as packed 3-byte samples"},
      {1, 1, 24, 4, "the 24-bit samples sit in 4-byte containers"},
      {1, 2, 16, 6, "the block align (6 bytes) says the 16-bit samples sit in 3-byte containers, but the loader "
                    "reads them as packed 2-byte samples"},
      {1, 1, 16, 4, "the 16-bit samples sit in 4-byte containers"},
      {1, 2, 24, 6, nullptr},   // packed, as the loader reads them
      {1, 2, 24, 0, nullptr},   // a block align of 0 says nothing
      {1, 2, 16, 7, nullptr},   // nor one that is no whole number of containers
      {1, 2, 16, 12, nullptr},  // nor one that gives no container PCM has (6 bytes)
      {1, 1, 32, 8, nullptr},
      {3, 2, 32, 16, nullptr},  // float has no larger containers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tag " << c.formatTag << ", " << c.channels << " channels, " << c.bits
                                    << " bits, block align " << c.blockAlign);
    const wavtest::Fmt fmt = {.formatTag = c.formatTag, .channels = c.channels, .bitsPerSample = c.bits};
    Bytes body = wavtest::fmtBody(fmt);
    // The body is built first and then patched, because the block align has to contradict the
    // other fields. It is at bytes 12 and 13, low byte first: 8 is written as 08 00.
    body[12] = static_cast<uint8_t>(c.blockAlign);
    body[13] = static_cast<uint8_t>(c.blockAlign >> 8);
    // 960 bytes are a whole number of frames for each packed frame size used here (2, 3, 4, 6 and
    // 8 bytes), so no partial frame is left at the end.
    const std::string path = dir.write("c.wav", WavFile().chunk("fmt ", body).data(Bytes(960, 0x11)).bytes());
    const Outcome json = sehost({"load", "--json", path});
    const auto objects = jsonLines(json.out);
    ASSERT_EQ(objects.size(), 1u) << json.out;
    EXPECT_GE(number(objects[0], "stamp"), 0);
    EXPECT_EQ(warnings(objects[0]),
              c.words != nullptr ? std::vector<std::string>{"samples-in-containers"} : std::vector<std::string>{});
    if (c.words == nullptr) continue;
    const auto rows = tableRows(sehost({"load", path}).out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].rfind("      warning: ", 0), 0u) << rows[2];
    EXPECT_NE(rows[2].find(c.words), std::string::npos) << rows[2];
    EXPECT_NE(rows[2].find("; sehost prepare writes a copy that loads"), std::string::npos) << rows[2];
  }
}

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

// A row gives what the file is (rate, bits), what the slot holds (channels,
// cells, duration, the peak of the cells as stored, the block's memory) and
// the loop; a column is on its own line per file, its words split at spaces.
TEST(SehostTable, RowsShowWhatAPlayerSees) {
  TempDir dir;
  // 22050 frames of two channels at 22050 Hz, which makes the duration exactly 1.000 s.
  std::vector<int16_t> stereo = ramp16(2 * 22050);
  // No other sample may reach 16384, or the peak column would show that one and not stereo[77].
  // The ramp by itself runs from -14000 to 13993.
  for (int16_t& v : stereo) v = static_cast<int16_t>(std::clamp<int>(v, -16000, 16000));
  // Index 77 is the right channel of frame 38, well before frame 960, so the fill below does not
  // overwrite it.
  stereo[77] = -16384;  // the peak: half of full scale, -6.0 dBFS
  // Level round the loop's turns (frames 1000 and 1999), so that they make
  // no seam warning, a line of its own.
  std::fill(stereo.begin() + 2 * 960, stereo.begin() + 2 * 2040, int16_t{1000});
  const std::string a = dir.write(
      "alt.wav", WavFile().fmt({.channels = 2, .sampleRate = 22050, .bitsPerSample = 16}).data(wavtest::pcm16(stereo))
                     .smpl({{.type = 1, .start = 1000, .end = 1999}}).bytes());
  // 960 frames at 96000 Hz are 0.010 s, and 0.25 is 20 x log10(0.25) = -12.04 dB, shown as -12.0.
  // With this file in the set the table gains a "play" column; alt.wav alone has none.
  const std::string f = dir.write(
      "f.wav", WavFile().fmt({.formatTag = 3, .sampleRate = 96000, .bitsPerSample = 32})
                   .data(wavtest::float32(std::vector<float>(960, 0.25f))).tqlp({.playStart = 10, .playEnd = 900}).bytes());
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
  };
  // 44100 cells of 4 bytes before the channel guard: 1416 + 44105 x 4 bytes
  // = 0.17 MiB (0.09 in 16-bit cells); 960 float cells: 1416 + 965 x 4 bytes,
  // less than 0.01 MiB. A "TQlp" chunk without a loop sets the mode: its 0
  // becomes 4, a forward loop over the whole sample. FILE: the name, which
  // the table may shorten (another test).
  const Case cases[] = {
      {{"load", "--storage", "32bit", a},
       {"#", "slot", "file", "rate", "bits", "ch", "cells", "duration", "peak", "MiB", "loop"},
       {{"1", "0", "FILE", "22050", "16", "2", "float32", "1.000", "s", "-6.0", "0.17", "1000..2000", "alternating"}}},
      {{"load", a, f},
       {"#", "slot", "file", "rate", "bits", "ch", "cells", "duration", "peak", "MiB", "play", "loop"},
       {{"1", "0", "FILE", "22050", "16", "2", "int16", "1.000", "s", "-6.0", "0.09", "0..22050", "1000..2000", "alternating"},
        {"2", "1", "FILE", "96000", "float", "1", "float32", "0.010", "s", "-12.0", "<0.01", "10..900", "0..960", "forward"}}},
      {{"load", "--wide", f},
       {"#", "inst", "slot", "file", "state", "rate", "bits", "ch", "cells", "frames", "duration", "ratio", "peak", "MiB",
        "play", "loop", "loop", "mode", "from"},
       {{"1", "1", "0", f, "loaded", "96000", "float", "1", "float32", "960", "0.010", "s", "2.1768708", "-12.0", "<0.01",
         "10..900", "0..960", "forward", "0x00000004", "TQlp"}}},
  };
  // Splitting at white space makes the test independent of column widths. A value with its unit,
  // "1.000 s", thus counts as two words, and so does the heading "loop mode".
  const auto words = [](const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const Outcome run = sehost(c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = tableRows(run.out);
    ASSERT_EQ(rows.size(), c.rows.size() + 1) << run.out;
    EXPECT_EQ(words(rows[0]), c.header) << rows[0];
    for (size_t r = 0; r < c.rows.size(); ++r) {
      std::vector<std::string> shown = words(rows[r + 1]);
      // The table may shorten the path, so it is replaced before the comparison. This needs a path
      // without spaces, which would otherwise be more than one word. The --wide case has the slot
      // number in this place, and its path is compared in full.
      if (c.rows[r].size() > 2 && c.rows[r][2] == "FILE" && shown.size() > 2) shown[2] = "FILE";
      EXPECT_EQ(shown, c.rows[r]) << rows[r + 1];
    }
    const std::string n = std::to_string(c.rows.size());
    EXPECT_EQ(summaryRows(run.out).at(0), "loaded: " + n + " of " + n + (c.rows.size() == 1 ? " file" : " files"));
  }
}

// Names longer than the table has room for are shortened in the middle, at
// whole characters; --wide and --json give them whole.
TEST(SehostTable, LongNamesAreShortenedFoldersFirst) {
  TempDir dir;
  std::string longName;
  for (int i = 0; i < 30; ++i) longName += "caf\xC3\xA9_";  // 5 characters, 6 bytes
  // 157 characters but 187 bytes: too wide for the table, yet below the 255 bytes that common file
  // systems allow for a name.
  longName += "end.wav";
  const std::string path = dir.write(longName, mono16(100));
  const std::string shortPath = dir.write("s.wav", mono16(100));
  // A deep folder before a short name: the folders give way, the name stays.
  const std::string deepFolder = std::string(100, 'd');
  std::filesystem::create_directories(dir.path() / deepFolder);
  const std::string deepPath = dir.write(deepFolder + "/kick.wav", mono16(100));

  const auto rows = tableRows(sehost({"load", path, shortPath, deepPath}).out);
  ASSERT_EQ(rows.size(), 4u);
  for (const std::string& row : rows) {
    size_t characters = 0;
    // Counts the bytes that are not continuation bytes, one for each character: 0xC3 0xA9 is two
    // bytes but adds 1.
    for (size_t i = 0; i < row.size(); ++i) characters += (static_cast<unsigned char>(row[i]) & 0xC0) != 0x80;
    EXPECT_LE(characters, 120u) << row;
  }
  EXPECT_NE(rows[1].find(".../caf\xC3\xA9_caf"), std::string::npos) << "the last part's start stays: " << rows[1];
  // The two spaces after the name are the gap before the next column, so the match is at the end
  // of the cell.
  EXPECT_NE(rows[1].find("_end.wav  "), std::string::npos) << "the name's end stays: " << rows[1];
  EXPECT_EQ(rows[1].find(path), std::string::npos);
  EXPECT_NE(rows[2].find(shortPath), std::string::npos) << "names that fit stay whole: " << rows[2];
  EXPECT_NE(rows[3].find(".../kick.wav  "), std::string::npos) << "a short name stays whole: " << rows[3];
  // Each index is tested, also those inside a sequence. A cut at the end of the kept front part
  // leaves a lead byte without its followers, for which utf8At gives 0.
  for (const std::string& row : rows)
    for (size_t i = 0; i < row.size(); ++i) EXPECT_NE(utf8At(row, i), 0u) << "a character cut in two: " << row;

  EXPECT_NE(sehost({"load", "--wide", path}).out.find(path), std::string::npos);
  const auto objects = jsonLines(sehost({"load", "--json", path}).out);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(text(objects[0], "argument"), path);
}

}  // namespace

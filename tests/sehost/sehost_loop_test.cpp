// The loop of a loaded slot, told once: the table's loop column, the JSON
// line's "loop", the plot's label and the lines under the slot say the same
// thing, and what they say is what the record holds; where sehost prepare
// mends the loop, the command it shows does.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sehost/sehost_run.h"
#include "tests/support/wav_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace sehosttest;
using wavtest::Bytes;
using wavtest::SmplLoop;
using wavtest::WavFile;

constexpr size_t kFrames = 1000;
constexpr uint32_t kBackwards = 2;

// A steady level: no loop of these files has a seam a player would hear
// (the seam's warning is told by its own tests).
WavFile mono(size_t frames = kFrames) {
  const std::vector<int16_t> v(frames, 2500);
  WavFile f;
  f.fmt({}).data(wavtest::pcm16(v));
  return f;
}

Bytes firstBytes(Bytes bytes, size_t count) {
  bytes.resize(count);
  return bytes;
}

// A "cue " chunk of plain markers at `frames`.
Bytes cueBody(const std::vector<uint32_t>& frames) {
  Bytes out;
  wavtest::putU32(out, static_cast<uint32_t>(frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) {
    wavtest::putU32(out, static_cast<uint32_t>(i + 1));  // id
    wavtest::putU32(out, frames[i]);                     // position
    wavtest::putId(out, "data");
    wavtest::putU32(out, 0);
    wavtest::putU32(out, 0);
    wavtest::putU32(out, frames[i]);  // sample offset
  }
  return out;
}

// A "LIST" of form "adtl" giving cue point 1 the region length `length`.
Bytes regionList(uint32_t length) {
  Bytes out;
  wavtest::putId(out, "adtl");
  wavtest::putId(out, "ltxt");
  wavtest::putU32(out, 20);
  wavtest::putU32(out, 1);  // cue point id
  wavtest::putU32(out, length);
  wavtest::putId(out, "rgn ");
  for (int i = 0; i < 4; ++i) wavtest::putU16(out, 0);  // country, language, dialect, code page
  return out;
}

// `file` (a "fmt " of 16 bytes first) with an odd-sized "LIST" and its pad
// byte before "data": the loader misreads it, and sehost prepare writes a
// copy without them.
Bytes withPadByteBeforeData(Bytes file) {
  constexpr size_t kAfterFmt = 12 + 8 + 16;
  Bytes list;
  wavtest::putId(list, "LIST");
  wavtest::putU32(list, 27);
  list.insert(list.end(), 28, 'i');  // 27 bytes and the pad byte
  file.insert(file.begin() + kAfterFmt, list.begin(), list.end());
  wavtest::setU32(file, 4, static_cast<uint32_t>(file.size() - 8));
  return file;
}

// The findings under the table's only slot, as "warning: ..." and "note: ...".
std::vector<std::string> findingLines(const std::string& table) {
  std::vector<std::string> out;
  for (const std::string& row : lines(table)) {
    if (row.rfind("      warning: ", 0) == 0 || row.rfind("      note: ", 0) == 0) out.push_back(row.substr(6));
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, const std::string& before) {
  std::string out;
  for (const std::string& p : parts) out += before + p;
  return out;
}

// The words of the plot's loop label in a plot file.
std::string plotLabel(const fs::path& svg) {
  const std::string text = readAll(svg);
  const size_t at = text.find("id=\"loop-mode\"");
  if (at == std::string::npos) return "(no label)";
  const size_t open = text.find('>', at) + 1;
  return text.substr(open, text.find("</text>", open) - open);
}

// The loop column of the table's only slot: the text after the MiB column.
std::string loopColumn(const std::string& table) {
  const std::vector<std::string> rows = lines(table);
  if (rows.size() < 2) return "(no row)";
  const size_t header = rows[0].find("loop");
  return header == std::string::npos ? "(no column)" : rows[1].substr(std::min(header, rows[1].size()));
}

struct Told {
  std::string column;  // the table's loop column
  std::string json;    // the JSON line's "loop"
  std::string label;   // the plot's label
  std::vector<std::string> warnings;
  std::vector<std::string> notes;
  std::string table;   // with --notes
};

Told tell(const std::string& path, const std::vector<std::string>& settings, const fs::path& plots) {
  Told t;
  std::vector<std::string> args = {"load", "--notes"};
  args.insert(args.end(), settings.begin(), settings.end());
  args.push_back(path);
  const Outcome table = sehost(args);
  EXPECT_EQ(table.status, 0) << table.err;
  t.table = table.out;
  t.column = loopColumn(table.out);
  args[1] = "--json";
  const auto objects = jsonLines(sehost(args).out);
  if (objects.size() != 1) {
    ADD_FAILURE() << "not one JSON line";
    return t;
  }
  t.json = text(objects[0], "loop");
  t.warnings = warnings(objects[0]);
  t.notes = notes(objects[0]);
  args[0] = "plot";
  args[1] = "--out=" + plots.string();
  EXPECT_EQ(sehost(args).status, 0);
  t.label = plotLabel(plots / "slot0.svg");
  return t;
}

TEST(SehostLoops, EachLoopIsToldOnceAndAsItPlays) {
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::string> settings;
    const char* loop;                   // the words of the column, the JSON and the label
    std::vector<std::string> warnings;  // codes
    std::vector<std::string> notes;
    const char* says;                   // in a line under the slot ("" for none); FILE stands for the name
    const char* mended;                 // the loop of the copy the line's command writes (null: no command)
  };
  const Case cases[] = {
      {"no loop chunk", mono().bytes(), {}, "no loop", {}, {}, "", nullptr},
      {"a smpl loop", mono().smpl({{.start = 100, .end = 199}}).bytes(), {}, "100..200 forward", {}, {}, "", nullptr},
      {"an alternating smpl loop", mono().smpl({{.type = 1, .start = 100, .end = 199}}).bytes(), {},
       "100..200 alternating", {}, {}, "", nullptr},
      {"a backwards smpl loop plays forward", mono().smpl({{.type = kBackwards, .start = 100, .end = 199}}).bytes(), {},
       "100..200 forward", {"smpl-loop-backwards"}, {},
       "the \"smpl\" loop 100..200 is marked to play backwards (type 2), but the loader plays it forward", nullptr},
      {"a smpl loop type no standard names", mono().smpl({{.type = 7, .start = 100, .end = 199}}).bytes(), {},
       "100..200 alternating", {"smpl-loop-type"}, {}, "has the type 7, which no standard names: the loader plays it alternating",
       nullptr},
      {"a smpl loop one frame past the end: one account, no end rule", mono().smpl({{.start = 300, .end = 1000}}).bytes(),
       {}, "no loop", {"loop-past-the-end"}, {},
       "the \"smpl\" loop 300..1001 ends after the sample's 1000 frames, so no loop plays (mode 3); sehost prepare "
       "--loop 300:1000 --snap FILE writes a copy with the loop that fits",
       "300..1000 forward"},
      {"an alternating one past the end keeps its kind in the command",
       mono().smpl({{.type = 1, .start = 300, .end = 1000}}).bytes(), {}, "no loop", {"loop-past-the-end"}, {},
       "sehost prepare --loop 300:1000 --alternating --snap FILE", "300..1000 alternating"},
      {"past the end at LoFi 1/4", mono().smpl({{.start = 300, .end = 1003}}).bytes(), {"--lofi", "4"}, "no loop",
       {"loop-past-the-end"}, {},
       "the \"smpl\" loop 300..1004 ends after the sample's 250 frames at LoFi 1/4, where it is 75..251, so no loop "
       "plays (mode 3); sehost prepare --loop 300:1000 --snap FILE",
       nullptr},
      {"one frame past the end fits at LoFi 1/4", mono().smpl({{.start = 300, .end = 1000}}).bytes(), {"--lofi", "4"},
       "75..250 forward to the end", {}, {"smpl-end-rule"}, "", nullptr},
      {"a smpl loop on the last frame runs to the end", mono().smpl({{.start = 300, .end = 999}}).bytes(), {},
       "300..1000 forward to the end", {}, {"smpl-end-rule"},
       "the \"smpl\" loop 300..1000 ends on or next to the sample's last frame: the loader marks it to run to the end "
       "(mode 5)",
       nullptr},
      {"a smpl loop outside the sample", mono().smpl({{.start = 5000, .end = 6000}}).bytes(), {}, "no loop",
       {"loop-outside"}, {}, "the \"smpl\" loop 5000..6001 lies outside the sample's 1000 frames, so no loop plays",
       nullptr},
      {"a smpl loop that ends before it starts", mono().smpl({{.start = 500, .end = 100}}).bytes(), {}, "no loop",
       {"smpl-loop-ends-before-start"}, {}, "ends on frame 100, before its first frame 500", nullptr},
      {"a smpl loop of one frame", mono().smpl({{.start = 300, .end = 300}}).bytes(), {}, "no loop", {},
       {"smpl-loop-one-frame"}, "starts and ends on frame 300", nullptr},
      {"a TQlp loop past the end", mono().tqlp({.loopStart = 10, .loopEnd = 5000}).bytes(), {}, "no loop",
       {"loop-past-the-end"}, {}, "the \"TQlp\" loop 10..5000 ends after the sample's 1000 frames", "10..1000 forward"},
      {"a TQlp loop shuts out a later smpl", mono().tqlp({.loopStart = 20, .loopEnd = 800}).smpl({{.start = 100, .end = 199}}).bytes(),
       {}, "20..800 forward", {}, {}, "", nullptr},
      {"a TQlp mode word with the cell bit", mono().tqlp({.loopStart = 10, .loopEnd = 500, .loopMode = 0x00010204}).bytes(),
       {}, "10..500 forward (mode 0x00000204)", {}, {"loop-mode-cell-bit"},
       "the \"TQlp\" mode word 0x00010204 sets bit 16", nullptr},
      {"a TQlp of 12 bytes", mono().chunk("TQlp", Bytes(12, 0)).bytes(), {}, "no loop", {"loop-chunk-too-short"}, {},
       "the \"TQlp\" chunk holds 12 bytes, too few for its loop", nullptr},
      {"a smpl that counts a loop it does not hold",
       mono().chunk("smpl", firstBytes(wavtest::smplBody({{.start = 1, .end = 5}}), 40)).bytes(),
       {}, "no loop", {"loop-chunk-too-short"}, {}, "the \"smpl\" chunk holds 40 bytes", nullptr},
      {"an empty smpl", mono().chunk("smpl", {}).bytes(), {}, "no loop", {}, {"smpl-chunk-without-count"},
       "the \"smpl\" chunk holds 0 bytes, too few to count its loops", nullptr},
      {"two cue points and no loop", mono().chunk("cue ", cueBody({700, 100})).bytes(), {}, "no loop", {}, {"cue-points"},
       "the file marks 2 cue points (100, 700), which the loader does not read as a loop; to loop from the first to "
       "the second: sehost prepare --loop 100:700 FILE",
       "100..700 forward"},
      {"a cue region and no loop", mono().chunk("cue ", cueBody({200})).chunk("LIST", regionList(300)).bytes(), {},
       "no loop", {}, {"cue-region"}, "the file marks the region 200..500 (a cue point with a length)", "200..500 forward"},
      {"one cue point and no loop", mono().chunk("cue ", cueBody({250})).bytes(), {}, "no loop", {}, {"cue-point"},
       "to loop from there to the end: sehost prepare --loop 250:1000 FILE", "250..1000 forward"},
      {"cue points beside a smpl loop say nothing", mono().chunk("cue ", cueBody({100, 700})).smpl({{.start = 100, .end = 699}}).bytes(),
       {}, "100..700 forward", {}, {}, "", nullptr},
      {"a smpl behind an odd chunk after data", mono().chunk("ResU", Bytes(365, 'r')).smpl({{.start = 100, .end = 199}}).bytes(),
       {}, "no loop", {"chunks-not-read"}, {}, "did not read \"smpl\"; sehost prepare writes a copy that reads them",
       nullptr},
      {"a smpl cut off by the end of the file", mono().smpl({{.start = 100, .end = 199}}).truncated(44 + 2 * kFrames + 30),
       {}, "no loop", {"chunk-cut-off"}, {}, "the \"smpl\" chunk after \"data\" is cut off by the end of the file (22 of its 60 bytes)",
       nullptr},
      {"nothing used behind an odd chunk after data", mono().chunk("ResU", Bytes(365, 'r')).chunk("LIST", Bytes(20, 'x')).bytes(),
       {}, "no loop", {}, {"chunks-after-data-cut-short"}, "nothing it uses stood after it", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("loop file.wav", c.file);
    const Told t = tell(path, c.settings, dir.path() / "plots");
    EXPECT_EQ(t.column, c.loop) << t.table;
    EXPECT_EQ(t.json, c.loop);
    EXPECT_EQ(t.label, c.loop);
    EXPECT_EQ(t.warnings, c.warnings);
    EXPECT_EQ(t.notes, c.notes);
    const std::vector<std::string> rows = tableRows(t.table);
    ASSERT_EQ(rows.size(), 2 + c.warnings.size() + c.notes.size()) << t.table;
    const std::string quoted = "\"" + path + "\"";  // the name has a space
    std::string says = c.says;
    if (const size_t at = says.find("FILE"); at != std::string::npos) says.replace(at, 4, quoted);
    if (!says.empty()) {
      EXPECT_NE(t.table.find(says), std::string::npos) << t.table;
    }

    // sehost prepare says of the loop what load says, in the same words: of a
    // file it leaves alone, and of a copy it writes (its command then
    // replaces that copy).
    const std::vector<std::string> findings = findingLines(t.table);
    const Outcome alone = sehost({"prepare", path});
    if (c.settings.empty() && alone.out.find(": already fine, nothing written") != std::string::npos) {
      EXPECT_EQ(alone.out, path + ": already fine, nothing written" + joined(findings, "; ") + "\n");
      if (joined(findings, "").find("sehost prepare ") != std::string::npos) {
        fs::create_directories(dir.path() / "padded");
        const std::string padded = dir.write("padded/loop file.wav", withPadByteBeforeData(c.file));
        std::vector<std::string> expected;
        for (std::string f : findings) {
          const size_t at = f.find(" " + quoted);
          if (at != std::string::npos) f.replace(at, quoted.size() + 1, " --force \"" + padded + "\"");
          expected.push_back(f);
        }
        const Outcome written = sehost({"prepare", padded});
        ASSERT_EQ(written.status, 0) << written.out;
        const std::string line = lines(written.out).at(0);
        EXPECT_EQ(line.substr(line.size() - joined(expected, "; ").size()), joined(expected, "; ")) << line;
      }
    }
    if (c.mended == nullptr) continue;

    // The command shown, run as shown, gives the loop it promises.
    const size_t from = t.table.find("sehost prepare ");
    ASSERT_NE(from, std::string::npos);
    const std::string command = t.table.substr(from + 15, t.table.find(quoted, from) - from - 15);
    std::vector<std::string> args = {"prepare"};
    for (std::istringstream words(command); words;) {
      std::string w;
      if (words >> w) args.push_back(w);
    }
    args.push_back(path);
    const Outcome prepared = sehost(args);
    ASSERT_EQ(prepared.status, 0) << prepared.out;
    const std::string copy = (dir.path() / "loop file.prepared.wav").string();
    const Told mended = tell(copy, c.settings, dir.path() / "plots");
    EXPECT_EQ(mended.column, c.mended) << mended.table;
    EXPECT_EQ(mended.warnings, std::vector<std::string>{}) << mended.table;
  }
}

// Without --notes the table shows the warnings only, and the summary points
// to the notes; with it, the notes stand below their rows and the summary
// only counts them. --json lists both.
TEST(SehostLoops, NotesAreShownWhenAskedFor) {
  TempDir dir;
  std::vector<int16_t> samples(kFrames, 1000);
  Bytes file = WavFile().fmt({}).smpl({{.start = 300, .end = 999}}).data(wavtest::pcm16(samples)).bytes();
  constexpr size_t kDataSizeAt = 12 + 8 + 16 + 8 + 60 + 4;  // after the header, "fmt ", "smpl" and "data"'s id
  wavtest::setU32(file, kDataSizeAt, 0x7FFFFFF0u);  // more than the file holds
  const std::string path = dir.write("n.wav", file);
  const Outcome plain = sehost({"load", path});
  const Outcome all = sehost({"load", "--notes", path});
  const auto quiet = tableRows(plain.out);
  const auto full = tableRows(all.out);
  ASSERT_EQ(quiet.size(), 3u) << plain.out;
  EXPECT_EQ(quiet[2].rfind("      warning: the \"data\" chunk declares", 0), 0u) << quiet[2];
  ASSERT_EQ(full.size(), 4u) << all.out;
  EXPECT_EQ(full[2], quiet[2]);
  EXPECT_EQ(full[3].rfind("      note: the \"smpl\" loop 300..1000 ends on or next to", 0), 0u) << full[3];
  EXPECT_NE(plain.out.find("\nnotes: 1 file (--notes shows them below their rows)\n"), std::string::npos) << plain.out;
  EXPECT_NE(all.out.find("\nnotes: 1 file\n"), std::string::npos) << all.out;
  const auto objects = jsonLines(sehost({"load", "--json", path}).out);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(warnings(objects[0]), std::vector<std::string>{"data-size-reduced"});
  EXPECT_EQ(notes(objects[0]), std::vector<std::string>{"smpl-end-rule"});
}

// ---------------------------------------------------------------------------
// The real files
// ---------------------------------------------------------------------------

// The loop the corpus manifest expects of each file that loads (LoFi 1,
// Stereo): "F=2240 loop=0..2240 mode=0x3".
struct Expected {
  int64_t frames, start, end;
  uint32_t mode;
};

std::map<std::string, Expected> manifestLoops(const fs::path& manifest) {
  std::map<std::string, Expected> out;
  std::ifstream in(manifest);
  const std::regex loop(R"(F=(\d+) loop=(\d+)\.\.(\d+) mode=0x([0-9a-fA-F]+))");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, loop)) continue;
    out[line.substr(0, line.find('\t'))] = {std::stoll(m[1]), std::stoll(m[2]), std::stoll(m[3]),
                                            static_cast<uint32_t>(std::stoul(m[4], nullptr, 16))};
  }
  return out;
}

std::string wordsOf(const Expected& e) {
  const uint32_t low = e.mode & 0xFF;
  if (low == 3) return "no loop";
  std::string out = std::to_string(e.start) + ".." + std::to_string(e.end) +
                    ((e.mode & 0x80000000u) != 0 ? " alternating" : " forward");
  return low == 5 ? out + " to the end" : out;
}

TEST(SehostLoops, TheRealFilesAreToldAsTheyPlay) {
  const fs::path corpus = fs::path(ORLIN_CORPUS_DIR);
  if (!fs::is_directory(corpus / "files")) GTEST_SKIP() << "no corpus at " << corpus;
  const std::map<std::string, Expected> expected = manifestLoops(corpus / "MANIFEST.tsv");
  ASSERT_FALSE(expected.empty());
  // The findings that say no loop plays, and the one that says a loop runs to the end.
  const std::set<std::string> noLoop = {"loop-past-the-end", "loop-outside"};
  size_t loaded = 0;
  for (const auto& e : fs::directory_iterator(corpus / "files")) {
    const std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    const auto json = jsonLines(sehost({"load", "--json", e.path().string()}).out);
    ASSERT_EQ(json.size(), 1u);
    if (number(json[0], "stamp") < 0) continue;
    ++loaded;
    TempDir dir;
    const Told t = tell(e.path().string(), {}, dir.path() / "plots");
    EXPECT_EQ(t.column, t.json) << t.table;
    EXPECT_EQ(t.label, t.json);
    const auto it = expected.find(name);
    if (it != expected.end()) {
      EXPECT_EQ(number(json[0], "frameCount"), it->second.frames);
      EXPECT_EQ(t.json, wordsOf(it->second)) << "the manifest's loop";
    }
    std::vector<std::string> all = t.warnings;
    all.insert(all.end(), t.notes.begin(), t.notes.end());
    bool saysNoLoop = false;
    for (const std::string& code : all) saysNoLoop = saysNoLoop || noLoop.count(code) != 0;
    const bool endRule = std::find(all.begin(), all.end(), "smpl-end-rule") != all.end();
    if (saysNoLoop) {
      EXPECT_EQ(t.json, "no loop") << t.table;
    }
    EXPECT_EQ(endRule, t.json.size() > 10 && t.json.rfind(" to the end") == t.json.size() - 11) << t.table;
    EXPECT_FALSE(endRule && saysNoLoop) << t.table;
  }
  EXPECT_GT(loaded, 0u);
}

// The table of every real file at once fits in about 120 characters: its
// header, the rows of the loaded slots and the summary (an empty slot's
// reason, and the lines below a slot, are sentences that run on).
TEST(SehostLoops, TheTableOfTheRealFilesFitsTheWidth) {
  const fs::path files = fs::path(ORLIN_CORPUS_DIR) / "files";
  if (!fs::is_directory(files)) GTEST_SKIP() << "no corpus at " << files;
  std::vector<std::string> args = {"load", "--notes"};
  for (const auto& e : fs::directory_iterator(files)) args.push_back(e.path().string());
  const Outcome run = sehost(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto rows = lines(run.out);
  ASSERT_EQ(rows.size() > args.size(), true);
  size_t checked = 0;
  for (const std::string& row : rows) {
    if (row.rfind("      ", 0) == 0 || row.find("  empty: ") != std::string::npos) continue;
    EXPECT_LE(row.size(), 120u) << row;
    ++checked;
  }
  EXPECT_GT(checked, 1u);
}

}  // namespace

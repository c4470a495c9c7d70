// `sehost prepare` as a user runs it: what it leaves alone, what it cannot
// prepare, the play region and loop it writes, and the files it never
// replaces.
#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>

#include "tests/sehost/prepare_fixtures.h"

namespace {

using namespace preparetest;
using sehosttest::filesIn;
using sehosttest::Outcome;
using sehosttest::readAll;
using sehosttest::sehost;
using wavtest::WavFile;

// Runs the prepare command on WAV files built in memory, each case in a temporary folder of its
// own, and checks the exit status, the printed lines and which files are in the folder afterwards.
// Where a copy is written, most tests load it again with the load command and compare the loader's
// record, so a copy is judged by what the loader makes of it. The cases go from files left alone,
// through files that cannot be prepared, to loops, play regions and the rules on replacing files.
constexpr int kFailedStatus = 1;
// For a command line that is refused as a whole, before any file is handled. A file that fails by
// itself gives status 1.
constexpr int kUsageStatus = 2;
// Many expected texts and bounds below are written for this length, such as 2000 data bytes, "1000
// frames" and "--loop 0:1001", so they change with it.
constexpr size_t kFrames = 1000;

// Rises by 31 per frame, from -15000 to 15969 at 1000 frames. Frame 1541 would be the first to
// pass 32767 and wrap. The even step makes the size of a loop's seam easy to work out.
std::vector<int16_t> ramp(size_t n) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(static_cast<int>(i) * 31 - 15000);
  return v;
}

// Returned by value, so a test can append chunks to the result without affecting another case.
WavFile mono16() {
  WavFile f;
  f.fmt({}).data(wavtest::pcm16(ramp(kFrames)));
  return f;
}

// A file the loader refuses that prepare converts.
WavFile mono8() {
  WavFile f;
  f.fmt({.bitsPerSample = 8}).data(Bytes(kFrames, 0x40));
  return f;
}

TEST(SehostPrepare, FilesTheLoaderReadsAsTheyAreAreLeftAlone) {
  struct Case {
    const char* name;
    Bytes file;
    const char* note;  // after "already fine, nothing written", FILE for its name; null: none
  };
  Bytes cut = mono16().bytes();
  // Offset 40 is the size field of "data": 12 bytes of RIFF header, 8 + 16 of "fmt ", then the
  // 4-byte chunk name. This holds only while nothing else stands before "data". The value is the
  // 2147483632 the expected note gives.
  wavtest::setU32(cut, 40, 0x7FFFFFF0u);  // "data" declares far more than the file holds
  // The "smpl" end is the last frame of the loop, while the messages give the frame after it, so
  // 500 shows as 501. At the seam, frame 500 (value 500) is followed by frame 10 (value -14690), a
  // step of -15190. Against the ramp's 31 that is a ratio of 490, or 20 * log10(490) = 53.8 dB.
  const Case cases[] = {
      {"plain 16-bit", mono16().bytes(), nullptr},
      {"odd chunk without its pad byte before data",
       WavFile().fmt({}).chunk("LIST", Bytes(27, 'i'), {.pad = false}).data(wavtest::pcm16(ramp(kFrames))).bytes(), nullptr},
      {"odd chunk with its pad byte after data, nothing needed after it",
       mono16().chunk("ResU", Bytes(365, 'r')).chunk("LIST", Bytes(28)).bytes(),
       "; note: a chunk after \"data\" is cut short (often a missing or extra pad byte): the loader read no further, "
       "and nothing it uses stood after it"},
      // A loop the file leaves to click is warned of, as load does.
      {"smpl loop before data and TQch after it", mono16().smpl({{.start = 10, .end = 500}}).tqch(Bytes(1416, 3)).bytes(),
       "; warning: the seam of the loop 10..501 forward jumps by +53.8 dB against the sound around it (a step of "
       "-15190 in cell values, where the sound steps by 31 from frame to frame): a click is likely; sehost prepare "
       "--loop 10:501 --snap FILE writes a copy with the loop's ends moved to where the seam is smoothest"},
      // What it says of a loop is the loop's account, as sehost load gives
      // it (the loop tests hold the two to each other).
      {"smpl loop whose end is its start", mono16().smpl({{.start = 300, .end = 300}}).bytes(),
       "; note: the \"smpl\" loop starts and ends on frame 300: the loader ignores such a loop"},
      {"data cut short by the end of the file", cut,
       "; note: the \"data\" chunk declares 2147483632 bytes, the file holds 2000: the loader loads the 1000 frames "
       "present"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string in = dir.write("in.wav", c.file);
    const Outcome run = sehost({"prepare", in});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string note = c.note != nullptr ? c.note : "";
    // Replaces the first "FILE" only, so a note can name the input once.
    if (const size_t at = note.find("FILE"); at != std::string::npos) note.replace(at, 4, in);
    // The whole output is compared, so a note or warning the row does not list fails too.
    EXPECT_EQ(run.out, in + ": already fine, nothing written" + note + "\n");
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"in.wav"}) << "only the input is there";
  }
}

TEST(SehostPrepare, FilesThatCannotBePreparedWriteNothingAndSayWhy) {
  const Bytes samples = wavtest::pcm16(ramp(100));
  struct Case {
    const char* name;
    Bytes file;
    const char* why;
  };
  // The reason is searched for within the line, so a row may give just the part that matters. Some
  // rows differ from a convertible file in a single field: 8-bit PCM is converted when each sample
  // fills its container, but not with a block align of 2.
  const Case cases[] = {
      {"three channels", WavFile().fmt({.channels = 3}).data(samples).bytes(),
       "3 channels: the loader reads only mono and stereo files"},
      {"IMA ADPCM", WavFile().fmt({.formatTag = 0x11, .bitsPerSample = 4}).data(samples).bytes(),
       "compressed format 0x0011 (IMA ADPCM): only PCM, float, mu-law and A-law can be converted"},
      {"extensible ADPCM", WavFile().fmt(extensibleFmt(1, 4, 4, 2)).data(samples).bytes(),
       "compressed format 0x0002 (Microsoft ADPCM) in the extensible format"},
      {"extensible without its extension", WavFile().fmt({.formatTag = kExtensibleTag, .extra = Bytes(2)}).data(samples).bytes(),
       "extensible format without its 22-byte extension"},
      {"extensible with another GUID",
       [] {
         wavtest::Fmt f = extensibleFmt(1, 16, 16, 1);
         // The sub-format GUID ends the extension, and its first bytes carry the format tag.
         // Flipping its last byte leaves the tag at PCM, so this is refused only if the rest of
         // the GUID is compared as well.
         f.extra.back() ^= 0xFF;
         return WavFile().fmt(f).data(wavtest::pcm16(ramp(100))).bytes();
       }(),
       "extensible format with a sub-format that is not a standard one"},
      {"16-bit float", WavFile().fmt({.formatTag = kFloatTag, .bitsPerSample = 16}).data(samples).bytes(),
       "16-bit float samples"},
      {"mu-law of 16 bits", WavFile().fmt({.formatTag = kMuLawTag, .bitsPerSample = 16}).data(samples).bytes(),
       "mu-law with 16 bits per sample"},
      {"40-bit PCM", WavFile().fmt({.bitsPerSample = 40}).data(samples).bytes(), "40-bit PCM samples"},
      {"8-bit samples in 2-byte containers", WavFile().fmt({.blockAlign = 2, .bitsPerSample = 8}).data(samples).bytes(),
       "8-bit samples in 2-byte containers (block align 2): no telling whether they are signed"},
      // A ramp's bytes taken for containers: neither its low byte is zero nor
      // its top byte the sign or zero in every one.
      {"24-bit samples in 4-byte containers at neither end",
       WavFile().fmt({.channels = 2, .blockAlign = 8, .bitsPerSample = 24}).data(samples).bytes(),
       "24-bit samples in 4-byte containers (block align 8): the samples sit at neither end of their containers"},
      {"0-bit PCM", WavFile().fmt({.bitsPerSample = 0}).data(samples).bytes(), "0-bit PCM samples"},
      {"fmt of 14 bytes", WavFile().fmt({.bodyBytes = 14}).data(samples).bytes(),
       "the \"fmt \" chunk holds 14 bytes, fewer than its 16 fields"},
      {"no fmt", WavFile().data(samples).bytes(), "no \"fmt \" chunk"},
      {"no data", WavFile().fmt({}).chunk("LIST", Bytes(20)).bytes(), "no \"data\" chunk: the file holds no audio"},
      {"empty data", WavFile().fmt({}).data({}).bytes(), "the \"data\" chunk is empty"},
      {"one byte of 16-bit data", WavFile().fmt({}).data(Bytes{1}).bytes(), "no complete frame"},
      {"not WAVE", WavFile().formType("AVI ").fmt({}).data(samples).bytes(), "not a RIFF WAVE file"},
      {"four bytes", Bytes{'R', 'I', 'F', 'F'}, "not a RIFF WAVE file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string in = dir.write("in.wav", c.file);
    const Outcome run = sehost({"prepare", "--out", (dir.path() / "out").string(), in});
    EXPECT_EQ(run.status, kFailedStatus);
    // rfind with position 0 can match at the start only, so this checks that the line begins with
    // the file name and the refusal.
    EXPECT_EQ(run.out.rfind(in + ": cannot be prepared: ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find(c.why), std::string::npos) << run.out;
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"in.wav"});
  }

  TempDir dir;
  const std::string missing = (dir.path() / "missing.wav").string();
  const Outcome absent = sehost({"prepare", missing});
  EXPECT_EQ(absent.status, kFailedStatus);
  // A missing file is a failure of that one file: it gets its line on standard output, like any
  // other file that cannot be prepared.
  EXPECT_EQ(absent.out, missing + ": cannot be prepared: the file cannot be read: there is no file \"missing.wav\" in "
                            "the folder \"" + dir.path().string() + "\"\n");
  // A folder stands for its .wav files: one without any is said, and
  // nothing is prepared.
  const Outcome empty = sehost({"prepare", missing, dir.path().string()});
  // The folder stops the run while the arguments are expanded, so not even the missing file gets a
  // line. The status is still 1 and not the usage status, although the message goes to standard
  // error.
  EXPECT_EQ(empty.status, kFailedStatus);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "sehost: the folder " + dir.path().string() + " holds no .wav file\n");
}

// `sehost load` points to prepare for exactly the refused files that prepare
// turns into copies that load, and its JSON word names the kind of refusal.
TEST(SehostPrepare, LoadPointsToItWhereItWritesACopyThatLoads) {
  const Bytes samples = wavtest::pcm16(ramp(100));
  struct Case {
    const char* name;
    Bytes file;
    const char* refusal;  // the JSON word of load
    bool prepares;
  };
  // The loader steps over a chunk by its declared size without the pad byte, so an odd chunk is
  // refused here with its pad byte, whereas the first test has one without it that loads. The word
  // also depends on whether prepare can help: data before "fmt " is "data-before-fmt" for 16-bit
  // samples, but "no-data" for 40-bit ones, which cannot be converted.
  const Case cases[] = {
      {"an odd LIST chunk with its pad byte", WavFile().fmt({}).chunk("LIST", Bytes(27)).data(samples).bytes(),
       "pad-byte", true},
      {"big-endian RIFX", RifxFile().chunk("fmt ", bigEndianFmt({})).chunk("data", swapped(samples, 2)).bytes(),
       "big-endian", true},
      {"data before fmt", WavFile().data(samples).fmt({}).bytes(), "data-before-fmt", true},
      {"40-bit PCM, data before fmt", WavFile().data(samples).fmt({.bitsPerSample = 40}).bytes(), "no-data", false},
      {"extensible PCM", WavFile().fmt(extensibleFmt(1, 16, 16, 1)).data(samples).bytes(), "format-tag", true},
      {"extensible, six channels", WavFile().fmt(extensibleFmt(6, 16, 16, 1)).data(Bytes(120)).bytes(), "format-tag",
       false},
      {"extensible ADPCM", WavFile().fmt(extensibleFmt(1, 4, 4, 2)).data(samples).bytes(), "format-tag", false},
      {"mu-law", WavFile().fmt({.formatTag = kMuLawTag, .bitsPerSample = 8}).data(samples).bytes(), "format-tag", true},
      {"A-law, stereo", WavFile().fmt({.formatTag = kALawTag, .channels = 2, .bitsPerSample = 8}).data(samples).bytes(),
       "format-tag", true},
      {"mu-law, three channels", WavFile().fmt({.formatTag = kMuLawTag, .channels = 3, .bitsPerSample = 8}).data(Bytes(99)).bytes(),
       "format-tag", false},
      {"IMA ADPCM", WavFile().fmt({.formatTag = 0x11, .bitsPerSample = 4}).data(samples).bytes(), "format-tag", false},
      {"8-bit PCM", WavFile().fmt({.bitsPerSample = 8}).data(samples).bytes(), "sample-size", true},
      {"12-bit PCM", WavFile().fmt({.bitsPerSample = 12}).data(samples).bytes(), "sample-size", true},
      {"40-bit PCM", WavFile().fmt({.bitsPerSample = 40}).data(samples).bytes(), "sample-size", false},
      {"64-bit float", WavFile().fmt({.formatTag = kFloatTag, .bitsPerSample = 64}).data(samples).bytes(), "sample-size",
       true},
      {"16-bit float", WavFile().fmt({.formatTag = kFloatTag, .bitsPerSample = 16}).data(samples).bytes(), "sample-size",
       false},
      {"three channels", WavFile().fmt({.channels = 3}).data(samples).bytes(), "channel-count", false},
  };
  // Part of the sentence load prints for a file that prepare can turn into a copy. The wording is
  // compared literally.
  const std::string advice = "sehost prepare writes a copy that loads";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string in = dir.write("in.wav", c.file);
    const Outcome json = sehost({"load", "--json", in});
    const auto objects = sehosttest::jsonLines(json.out);
    ASSERT_EQ(objects.size(), 1u) << json.out;
    EXPECT_EQ(sehosttest::text(objects[0], "refusal"), c.refusal);
    const Outcome table = sehost({"load", in});
    // Checked both ways: the advice must be there when a copy can be made and must be absent when
    // it cannot, so that nobody is sent to a command that will refuse the file.
    EXPECT_EQ(table.out.find(advice) != std::string::npos, c.prepares) << table.out;

    const Outcome run = sehost({"prepare", in});
    const std::string prepared = (dir.path() / "in.prepared.wav").string();
    // A refused file leaves no copy to load, so the rest of the round trip is skipped.
    if (!c.prepares) {
      EXPECT_EQ(run.status, kFailedStatus) << run.out;
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.out;
    const Outcome again = sehost({"load", prepared});
    EXPECT_NE(again.out.find("loaded: 1 of 1 file\n"), std::string::npos) << again.out;
    // The copy must also give no cause to mention prepare again, or the advice would lead in a
    // circle.
    EXPECT_EQ(again.out.find("sehost prepare"), std::string::npos) << again.out;
  }
}

TEST(SehostPrepare, ExitStatusIsOneOnlyWhenSomeFileWasNotHandled) {
  TempDir dir;
  const std::string fine = dir.write("fine.wav", mono16().bytes());
  const std::string eight = dir.write("eight.wav", mono8().bytes());
  const std::string three = dir.write("three.wav", WavFile().fmt({.channels = 3}).data(Bytes(60)).bytes());
  // A file left alone and a file converted both count as handled.
  const Outcome handled = sehost({"prepare", fine, eight});
  EXPECT_EQ(handled.status, 0) << handled.out;
  EXPECT_EQ(sehosttest::lines(handled.out).size(), 2u);
  // --force is needed because the run before already wrote the copy of eight.wav, and without it
  // that file would fail too. The file that cannot be prepared comes first, to show that the run
  // goes on after it.
  const Outcome some = sehost({"prepare", "--force", three, fine, eight});
  EXPECT_EQ(some.status, kFailedStatus);
  const auto rows = sehosttest::lines(some.out);
  ASSERT_EQ(rows.size(), 3u) << some.out;
  EXPECT_NE(rows[0].find("cannot be prepared"), std::string::npos);
  EXPECT_NE(rows[1].find("already fine"), std::string::npos);
  EXPECT_NE(rows[2].find("written"), std::string::npos) << "the files after a failed one are still prepared";

  const Outcome help = sehost({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("[--loop START:END [--alternating] [--snap [FRAMES]]]"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status: 0 when every FILE was handled"), std::string::npos) << help.out;
}

// ---------------------------------------------------------------------------
// --loop and --play
// ---------------------------------------------------------------------------

TEST(SehostPrepare, LoopAndPlayRegionAreWhatLoadShows) {
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::string> options;
    // Only the keys a row lists are compared, so a row names just the fields it is about.
    std::map<std::string, int64_t> record;  // loaded with float cells
    const char* says;
  };
  // Every field differs from what the loader would give by default, so a value that is lost rather
  // than kept shows up in the record. The mode 0x200 is an extra bit that must survive: the loader
  // shows it as 0x204.
  const wavtest::Tqlp old = {.playStart = 5, .playEnd = 995, .loopStart = 20, .loopEnd = 800, .loopFraction = 9,
                             .loopMode = 0x200};
  // Ends are exclusive, so 400:401 is a loop of one frame and 0:1000 covers the file. With float
  // cells the mode is 4 for a forward loop, 0x80000004 for an alternating one, and 1 more when the
  // loop runs on to the end. The file's own loop decides that last part: "smpl" ends of 999 and
  // 998, the last two frames, both give it. A loop from the command line has fraction 0, while one
  // kept from the file keeps its own.
  const Case cases[] = {
      {"a forward loop", mono16().bytes(), {"--loop", "100:900"},
       {{"playStart", 0}, {"playEnd", 1000}, {"loopStart", 100}, {"loopEnd", 900}, {"loopMode", 4}, {"loopFraction", 0}},
       "wrote a \"TQlp\" chunk: play 0..1000, loop 100..900 forward"},
      {"an alternating loop over the whole file", mono16().bytes(), {"--loop=0:1000", "--alternating"},
       {{"loopStart", 0}, {"loopEnd", 1000}, {"loopMode", 0x80000004LL}}, "loop 0..1000 alternating"},
      {"play region and loop", mono8().bytes(), {"--play", "10:990", "--loop", "400:401"},
       {{"playStart", 10}, {"playEnd", 990}, {"loopStart", 400}, {"loopEnd", 401}, {"loopMode", 4}},
       "8-bit unsigned PCM to 16-bit PCM; wrote a \"TQlp\" chunk: play 10..990, loop 400..401 forward"},
      {"a play region keeps the smpl loop", mono16().smpl({{.type = 1, .start = 300, .end = 699, .fraction = 3}}).bytes(),
       {"--play", "10:990"},
       {{"playStart", 10}, {"playEnd", 990}, {"loopStart", 300}, {"loopEnd", 700}, {"loopMode", 0x80000004LL},
        {"loopFraction", 3}},
       "wrote a \"TQlp\" chunk: play 10..990, loop 300..700 alternating"},
      {"a play region keeps the loop of the TQlp it replaces", mono16().tqlp(old).bytes(), {"--play", "50:60"},
       {{"playStart", 50}, {"playEnd", 60}, {"loopStart", 20}, {"loopEnd", 800}, {"loopMode", 0x204}, {"loopFraction", 9}},
       "replaced the \"TQlp\" chunk: the file gives play 5..995, loop 20..800 forward (mode 0x00000204), the copy "
       "play 50..60, loop 20..800 forward (mode 0x00000204)"},
      // ... and the kind of its loop, the direction --alternating gives.
      {"a loop keeps the play region and the loop kind of the TQlp it replaces", mono16().tqlp(old).tqlp(old).bytes(),
       {"--loop", "1:2"},
       {{"playStart", 5}, {"playEnd", 995}, {"loopStart", 1}, {"loopEnd", 2}, {"loopMode", 0x204}, {"loopFraction", 0}},
       "the copy play 5..995, loop 1..2 forward (mode 0x00000204)"},
      {"a loop keeps the smpl loop's run to the end", mono16().smpl({{.start = 100, .end = 999}}).bytes(),
       {"--loop", "200:300"}, {{"loopStart", 200}, {"loopEnd", 300}, {"loopMode", 5}},
       "wrote a \"TQlp\" chunk: play 0..1000, loop 200..300 forward to the end"},
      {"an alternating loop that runs to the end", mono16().smpl({{.start = 100, .end = 998}}).bytes(),
       {"--loop", "200:300", "--alternating"}, {{"loopStart", 200}, {"loopEnd", 300}, {"loopMode", 0x80000005LL}},
       "loop 200..300 alternating to the end"},
      // The copy gives an odd-sized chunk its zero byte inside it: a "smpl"
      // one byte short of its loop's fraction holds the loop in the copy.
      {"an odd smpl chunk whole in the copy",
       WavFile()
           .fmt({})
           .chunk("LIST", Bytes(27, 'i'))
           .data(wavtest::pcm16(ramp(kFrames)))
           .chunk("smpl", [] {
             // The fixed part is 36 bytes, and the loop's identifier, type, start, end and
             // fraction take 4 bytes each: 36 + 20 = 56.
             constexpr size_t kFirstLoopEnd = 56;  // the fixed part, the count and the first loop up to its fraction
             Bytes body = wavtest::smplBody({{.start = 100, .end = 199}});
             // At 55 bytes the chunk is odd and its loop lacks the last byte of the fraction. The
             // zero byte added in the copy completes it, giving a loop of 100..200. The odd "LIST"
             // chunk earlier in the file is what makes prepare write a copy without any option.
             body.resize(kFirstLoopEnd - 1);
             return body;
           }())
           .bytes(),
       {}, {{"loopStart", 100}, {"loopEnd", 200}, {"loopMode", 4}}, "left out chunks the loader ignores: \"LIST\""},
      {"a loop shuts out the smpl loop of an extensible file",
       WavFile().fmt(extensibleFmt(1, 16, 16, 1)).data(wavtest::pcm16(ramp(kFrames))).smpl({{.start = 7, .end = 70}}).bytes(),
       {"--loop", "200:300"}, {{"loopStart", 200}, {"loopEnd", 300}, {"loopMode", 4}},
       "extensible 16-bit PCM to plain 16-bit PCM; wrote a \"TQlp\" chunk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string in = dir.write("in.wav", c.file);
    std::vector<std::string> args = {"prepare"};
    // The options go before the file name, in the order of the row.
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(in);
    const Outcome run = sehost(args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(": written "), std::string::npos) << run.out;
    // A part of the line is enough, since each row quotes only what its options should bring
    // about.
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    const std::string prepared = (dir.path() / "in.prepared.wav").string();
    const Load load = loadOne(prepared, {"--storage", "32bit"});
    // The mode of an alternating loop has its top bit set and is compared as a positive 64-bit
    // number, 2147483652 for 0x80000004.
    for (const auto& [key, value] : c.record) EXPECT_EQ(sehosttest::number(load.record, key), value) << key;
    // 16-bit cells add 0x10000 to the mode word.
    const Load int16 = loadOne(prepared, {"--storage", "16bit"});
    EXPECT_EQ(sehosttest::number(int16.record, "loopMode"), sehosttest::number(load.record, "loopMode") + 0x10000);
  }
}

TEST(SehostPrepare, BadLoopOrPlayValuesAreRefused) {
  TempDir dir;
  const std::string in = dir.write("in.wav", mono16().bytes());
  struct Usage {
    std::vector<std::string> args;
    const char* mentions;
  };
  // All of these can be refused without opening the file. 2147483648 is one more than a signed
  // 32-bit number holds, so it fails as a malformed value and not as a frame past the end. After a
  // lone --snap comes the file name, which is no number, so the option stands alone and the lack
  // of --loop is what is reported.
  const Usage usage[] = {
      {{"--loop", "5:5"}, "its start must be before its end"},
      {{"--play", "9:3"}, "its start must be before its end"},
      {{"--loop", "a:b"}, "START:END"},
      {{"--loop", "1:"}, "START:END"},
      {{"--loop", "-1:5"}, "START:END"},
      {{"--loop", "12"}, "START:END"},
      {{"--loop", "0:2147483648"}, "START:END"},
      {{"--play="}, "bad value \"\" for --play"},
      {{"--alternating"}, "--alternating needs --loop"},
      {{"--snap"}, "--snap needs --loop"},
      {{"--loop", "1:5", "--snap=0"}, "bad value \"0\" for --snap"},
      {{"--force=yes"}, "--force takes no value"},
      {{"--out", ""}, "--out"},
      {{"--bogus"}, "unknown option \"--bogus\""},
  };
  for (const Usage& u : usage) {
    SCOPED_TRACE(u.args[0] + (u.args.size() > 1 ? " " + u.args[1] : ""));
    std::vector<std::string> args = {"prepare"};
    args.insert(args.end(), u.args.begin(), u.args.end());
    args.push_back(in);
    const Outcome run = sehost(args);
    EXPECT_EQ(run.status, kUsageStatus);
    // No line for the input may appear, as the command line is refused before any file is looked
    // at.
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find(u.mentions), std::string::npos) << run.err;
  }
  EXPECT_EQ(sehost({"prepare"}).status, kUsageStatus);

  // Frames the file does not have: refused for this file, nothing written.
  struct Beyond {
    std::vector<std::string> args;
    const char* why;
  };
  // These values are well formed, and only the file's length rules them out, so the status is that
  // of a failed file. An end of 1000 would be accepted, being the frame after the last. The second
  // row has a good loop beside a bad play region, and the message must name the bad one.
  const Beyond beyond[] = {
      {{"--loop", "0:1001"}, "--loop 0:1001 reaches past the file's 1000 frames"},
      {{"--play", "999:1001", "--loop", "0:10"}, "--play 999:1001 reaches past the file's 1000 frames"},
  };
  // An 8-bit file, which is converted in any case, beside a 16-bit one, which gets a copy only
  // because of the options. The bounds must be checked on both ways through.
  const std::string eight = dir.write("eight.wav", mono8().bytes());
  for (const Beyond& b : beyond) {
    for (const std::string& file : {in, eight}) {
      SCOPED_TRACE(b.args[1] + " " + file);
      std::vector<std::string> args = {"prepare"};
      args.insert(args.end(), b.args.begin(), b.args.end());
      args.push_back(file);
      const Outcome run = sehost(args);
      EXPECT_EQ(run.status, kFailedStatus);
      EXPECT_EQ(run.out, file + ": cannot be prepared: " + b.why + "\n");
      EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"eight.wav", "in.wav"}));
    }
  }
}

// ---------------------------------------------------------------------------
// Which files are written
// ---------------------------------------------------------------------------

TEST(SehostPrepare, NeverReplacesAnInputOrAnOutputWithoutForce) {
  TempDir dir;
  // The extension is in upper case, yet the copy is expected as "a.prepared.wav" in lower case.
  const std::string a = dir.write("a.WAV", mono8().bytes());
  const std::string prepared = (dir.path() / "a.prepared.wav").string();
  const Outcome first = sehost({"prepare", a});
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.out.rfind(a + ": written " + prepared + ": ", 0), 0u) << "beside the input, named after it";
  // Kept to compare with later runs: the same input must give the same bytes.
  const std::string copy = readAll(prepared);

  // Puts four known bytes in place of the copy, so that a refused run that wrote anyway would be
  // noticed, and so that --force has something to replace.
  dir.write("a.prepared.wav", Bytes{'k', 'e', 'e', 'p'});
  const Outcome again = sehost({"prepare", a});
  EXPECT_EQ(again.status, kFailedStatus);
  EXPECT_EQ(again.out, a + ": cannot be prepared: " + prepared + " exists (--force replaces it)\n");
  EXPECT_EQ(readAll(prepared), "keep");
  const Outcome forced = sehost({"prepare", "--force", a});
  EXPECT_EQ(forced.status, 0) << forced.out;
  EXPECT_EQ(readAll(prepared), copy);

  // a.prepared.wav as an input too: a's copy would replace it.
  const Outcome input = sehost({"prepare", "--force", a, prepared});
  EXPECT_EQ(input.status, kFailedStatus);
  const auto rows = sehosttest::lines(input.out);
  ASSERT_EQ(rows.size(), 2u) << input.out;
  // --force covers files left from before, not the inputs of this run. The second input is still
  // handled, and here it needs no copy.
  EXPECT_EQ(rows[0], a + ": cannot be prepared: " + prepared + " is one of the input files");
  EXPECT_EQ(rows[1], prepared + ": already fine, nothing written");
  EXPECT_EQ(readAll(prepared), copy);

  // Two inputs of one name into one folder: the second copy would replace the first.
  fs::create_directories(dir.path() / "sub");
  // Same stem as the first input but other contents, so the bytes of the copy tell which of the
  // two was written.
  const std::string other = dir.write("sub/a.wav", mono8().data(Bytes(8, 0)).bytes());
  const fs::path out = dir.path() / "out";
  // Both copies would be "out/a.prepared.wav". --force does not help here either, since the file
  // in the way comes from this same run.
  const Outcome twice = sehost({"prepare", "--force", "--out", out.string(), a, other});
  EXPECT_EQ(twice.status, kFailedStatus);
  EXPECT_EQ(sehosttest::lines(twice.out).back(),
            other + ": cannot be prepared: " + (out / "a.prepared.wav").string() + " was written for an earlier file of this run");
  // The first copy stands, with the same bytes as the one written beside the input earlier.
  EXPECT_EQ(readAll(out / "a.prepared.wav"), copy);
  EXPECT_EQ(filesIn(out), std::vector<std::string>{"a.prepared.wav"}) << "no partial file is left";
}

// The copy is written to a temporary file of a fresh name and moved into
// place: whatever stands at the name the temporary file once had (a hard or
// symbolic link to the input, another input of the run) is never opened for
// writing, and nothing is left beside the copy.
TEST(SehostPrepare, TheTemporaryFileNeverTouchesAFileThatIsThere) {
  const Bytes input = mono8().bytes();
  // Other bytes than the first input, so that a mix-up between the two files shows in the
  // comparisons below.
  const Bytes second = mono8().data(Bytes(kFrames, 0x70)).bytes();
  struct Case {
    const char* name;
    // Sets up the folder around dir/a.wav; answers the extra arguments.
    std::function<std::vector<std::string>(const fs::path& dir)> arrange;
  };
  const Case cases[] = {
      {"a hard link to the input at the old temporary name",
       [](const fs::path& dir) {
         // Both names are then one file, so writing through the link would change a.wav itself.
         fs::create_hard_link(dir / "a.wav", dir / "a.prepared.wav.partial");
         return std::vector<std::string>{};
       }},
      {"a symbolic link to the input at the old temporary name",
       [](const fs::path& dir) {
         // Opening a symbolic link for writing follows it, so this too would end in a.wav.
         fs::create_symlink(dir / "a.wav", dir / "a.prepared.wav.partial");
         return std::vector<std::string>{};
       }},
      {"a second input of the run at the old temporary name",
       [&second](const fs::path& dir) {
         std::ofstream(dir / "a.prepared.wav.partial", std::ios::binary)
             .write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(second.size()));
         return std::vector<std::string>{(dir / "a.prepared.wav.partial").string()};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string a = dir.write("a.wav", input);
    std::vector<std::string> args = {"prepare", a};
    const std::vector<std::string> more = c.arrange(dir.path());
    args.insert(args.end(), more.begin(), more.end());
    // Taken after the folder is arranged, so that the link or second input does not count as
    // something the run added.
    const std::vector<std::string> before = filesIn(dir.path());
    const Outcome run = sehost(args);
    const auto rows = sehosttest::lines(run.out);
    // The rows are indexed next, so an empty output has to stop the test here.
    ASSERT_FALSE(rows.empty()) << run.err;
    EXPECT_EQ(rows[0].rfind(a + ": written ", 0), 0u) << run.out;
    EXPECT_EQ(readAll(a), std::string(input.begin(), input.end())) << "the input is unchanged";
    if (!more.empty()) {
      // Stands for the case where the name in question belongs to a file the run has yet to read.
      EXPECT_EQ(readAll(more[0]), std::string(second.begin(), second.end())) << "the second input is unchanged";
    }
    // Only the copies are new: no temporary file is left.
    std::vector<std::string> after = filesIn(dir.path());
    std::vector<std::string> added;
    // set_difference needs both lists sorted in the same order and gives the names that are new
    // since the run.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    for (const std::string& f : added) EXPECT_NE(f.find(".prepared.wav"), std::string::npos) << f;
    EXPECT_TRUE(std::find(added.begin(), added.end(), "a.prepared.wav") != added.end()) << run.out;
  }
}

// A copy whose name fits the longest name the file system takes is written:
// the temporary file's name is never longer than the copy's.
TEST(SehostPrepare, ACopyWhoseNameFitsIsWritten) {
  constexpr size_t kLongestName = 255;  // NAME_MAX
  const std::string suffix = ".prepared.wav";
  TempDir dir;
  // The suffix has 13 characters, so the stem has 242 and the copy's name exactly 255. The input,
  // with ".wav", has 246. A temporary name made by adding even one character to the copy's name
  // would be 256 long and could not be created.
  const std::string stem(kLongestName - suffix.size(), 'n');
  const std::string a = dir.write(stem + ".wav", mono8().bytes());
  const Outcome run = sehost({"prepare", a});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const fs::path copy = dir.path() / (stem + suffix);
  // Confirms the arithmetic above, since a shorter name would let the test pass without trying the
  // limit.
  ASSERT_EQ(copy.filename().string().size(), kLongestName);
  EXPECT_TRUE(fs::is_regular_file(copy)) << run.out;
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{stem + suffix, stem + ".wav"}));
}

// With --play alone the copy loops exactly where the original does: the new
// "TQlp" takes the old one's place among the loop chunks, so a "smpl" loop
// that the old one shut out stays shut out, and one that came after it still
// comes after it.
TEST(SehostPrepare, APlayRegionAloneKeepsTheOriginalsLoop) {
  // Loop bounds of -1 mean that this chunk gives no loop. The play region differs from the one
  // asked for below, so a copy that kept the old region would be caught.
  const wavtest::Tqlp noLoop = {.playStart = 5, .playEnd = 900, .loopStart = -1, .loopEnd = -1, .loopMode = 3};
  // A loop of its own, at other frames than the "smpl" loops in the cases, so the record shows
  // which of the two the loader took.
  const wavtest::Tqlp loop = {.playStart = 5, .playEnd = 900, .loopStart = 40, .loopEnd = 400, .loopMode = 0};
  struct Case {
    const char* name;
    Bytes file;
  };
  // What the loader ends up with depends on the order of these chunks. A new "TQlp" written at a
  // fixed place, say after all the others, could clear or shut out a loop that the original plays.
  const Case cases[] = {
      // The loader takes the "smpl" loop, then the "TQlp" clears it.
      {"a smpl loop cleared by a later TQlp",
       mono16().smpl({{.start = 100, .end = 199}}).tqlp(noLoop).bytes()},
      // The "TQlp" gives no loop start, so the later "smpl" loop is taken.
      {"a TQlp without loop, then a smpl loop", mono16().tqlp(noLoop).smpl({{.type = 1, .start = 300, .end = 599}}).bytes()},
      {"a TQlp loop that shuts out a later smpl loop", mono16().tqlp(loop).smpl({{.start = 300, .end = 599}}).bytes()},
      {"two TQlp chunks, a smpl loop between them",
       mono16().tqlp(loop).smpl({{.start = 300, .end = 599}}).tqlp(noLoop).bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string in = dir.write("in.wav", c.file);
    // The expected loop is read from the original by the loader itself, so no row has to state it.
    // Both files are loaded with the same cells, because 16-bit cells change the mode word.
    const Load original = loadOne(in, {"--storage", "32bit"});
    const Outcome run = sehost({"prepare", "--play", "10:800", in});
    ASSERT_EQ(run.status, 0) << run.out;
    const Load copy = loadOne((dir.path() / "in.prepared.wav").string(), {"--storage", "32bit"});
    EXPECT_EQ(sehosttest::number(copy.record, "playStart"), 10);
    EXPECT_EQ(sehosttest::number(copy.record, "playEnd"), 800);
    // The mode is compared whole, so the direction and the run to the end must match, not just the
    // bounds.
    for (const char* key : {"loopStart", "loopEnd", "loopMode", "loopFraction"})
      EXPECT_EQ(sehosttest::number(copy.record, key), sehosttest::number(original.record, key)) << key;
    // The line says the loop the copy has.
    const std::string said = "loop " + std::to_string(sehosttest::number(copy.record, "loopStart")) + ".." +
                             std::to_string(sehosttest::number(copy.record, "loopEnd"));
    // Mode 3 is how a file without a loop shows with float cells. With 16-bit cells the word would
    // be 0x10003 and this comparison would miss it.
    const bool wholeSample = sehosttest::number(copy.record, "loopMode") == 3;
    // For a file without a loop the line must say so. For the others it must give the bounds found
    // in the copy, so that what is printed and what is written cannot drift apart.
    EXPECT_NE(run.out.find(wholeSample ? std::string("the copy play 10..800, no loop") : said), std::string::npos)
        << run.out;
  }
}

}  // namespace


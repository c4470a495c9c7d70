// Big-endian ("RIFX") files in the extensible format, as sox writes them for
// 24-bit or multichannel sound: `load` names what they are, never a format
// tag read byte-swapped, and `prepare` writes a little-endian copy whose
// samples libsndfile reads as it reads the input's.
#include <cstdlib>

#include "tests/sehost/prepare_fixtures.h"

namespace {

using namespace preparetest;
using sehosttest::Outcome;
using sehosttest::sehost;
using sehosttest::shellQuote;

// Where the extensible "fmt " of a file whose first chunk it is keeps its
// format tag and its sub-format GUID.
constexpr size_t kFormatTagAt = 20;
constexpr size_t kGuidAt = 44;
constexpr size_t kGuidFieldsBytes = 8;  // Data1, Data2, Data3

// The words that would mean a byte-swapped field was read as a format.
const char* const kMisreadWords[] = {"0xFEFF", "format tag", "not a standard one", "0x0100"};

// Makes `path` with sox: `seconds` of two different sines, one a channel.
bool soxWrites(const std::string& path, const std::string& encoding) {
  const std::string command = "sox -n -r 48000 " + encoding + " -c 2 -B " + shellQuote(path) +
                              " synth 0.05 sine 440 sine 997 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// A copy of `input` with its GUID's first fields written all big-endian, the
// layout libsndfile reads in a "RIFX" file (sox writes only the 16-bit code
// big-endian); nothing else changes, the samples least of all.
std::string withGuidForSndfile(const TempDir& dir, const std::string& input, uint32_t code) {
  std::string bytes = sehosttest::readAll(input);
  const uint8_t fields[kGuidFieldsBytes] = {0, 0, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0, 0, 0, 0x10};
  bytes.replace(kGuidAt, kGuidFieldsBytes, reinterpret_cast<const char*>(fields), kGuidFieldsBytes);
  return dir.write("for_sndfile.wav", Bytes(bytes.begin(), bytes.end()));
}

TEST(SehostRifx, SoxExtensibleFilesAreNamedAndPreparedWithTheSameSamples) {
  if (std::system("sox --version >/dev/null 2>&1") != 0) FAIL() << "sox is missing (scripts/setup.sh installs it)";
  struct Case {
    const char* encoding;  // sox's options
    uint32_t code;         // the sub-format
    const char* named;     // what load calls it
    const char* change;    // what prepare says it did
  };
  const Case cases[] = {
      {"-b 24 -e signed-integer", 1, "a big-endian (\"RIFX\") file of extensible 24-bit PCM",
       "big-endian extensible 24-bit PCM to little-endian plain 24-bit PCM"},
      {"-b 32 -e signed-integer", 1, "a big-endian (\"RIFX\") file of extensible 32-bit PCM",
       "big-endian extensible 32-bit PCM to little-endian plain 32-bit PCM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    TempDir dir;
    const std::string input = (dir.path() / "sox.wav").string();
    ASSERT_TRUE(soxWrites(input, c.encoding));
    const std::string raw = sehosttest::readAll(input);
    ASSERT_EQ(raw.substr(0, 4), "RIFX");
    ASSERT_EQ(raw.substr(kFormatTagAt, 2), std::string("\xFF\xFE")) << "sox wrote no extensible format";

    const Outcome json = sehost({"load", "--json", input});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto objects = sehosttest::jsonLines(json.out);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(sehosttest::text(objects[0], "refusal"), "big-endian");
    const Outcome table = sehost({"load", input});
    EXPECT_NE(table.out.find(c.named), std::string::npos) << table.out;
    const fs::path outDir = dir.path() / "out";
    const Outcome prepared = sehost({"prepare", "--out", outDir.string(), input});
    ASSERT_EQ(prepared.status, 0) << prepared.out;
    EXPECT_NE(prepared.out.find(c.change), std::string::npos) << prepared.out;
    for (const char* words : kMisreadWords) {
      EXPECT_EQ(table.out.find(words), std::string::npos) << table.out;
      EXPECT_EQ(prepared.out.find(words), std::string::npos) << prepared.out;
    }

    const std::string copy = (outDir / "sox.prepared.wav").string();
    const SfReading out = readWithSndfile(copy);
    const SfReading in = readWithSndfile(withGuidForSndfile(dir, input, c.code));
    ASSERT_TRUE(out.opened && in.opened);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.frames, in.frames);
    EXPECT_GT(out.frames, 0);
    EXPECT_TRUE(out.ints == in.ints) << "libsndfile reads other samples from the copy than from the input";
    bool channelsDiffer = false;
    for (size_t i = 0; i + 1 < in.ints.size(); i += 2) channelsDiffer = channelsDiffer || in.ints[i] != in.ints[i + 1];
    EXPECT_TRUE(channelsDiffer) << "a copy with its channels swapped or mixed would pass unseen";
    loadOne(copy);
  }
}

// The three layouts of the GUID met in big-endian files give one and the
// same copy; a GUID of no standard sub-format is said to be one, in words
// that read no field byte-swapped.
TEST(SehostRifx, EveryLayoutOfTheSubFormatIsRead) {
  const std::vector<int16_t> samples = {1000, -1000, 32767, -32768, 5, -5};
  Bytes data;
  for (int16_t s : samples) {
    const auto u = static_cast<uint16_t>(s);
    data.insert(data.end(), {static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)});
  }
  const auto fileWith = [&](std::initializer_list<uint8_t> guidFields) {
    Bytes fmt = bigEndianFmt({.formatTag = kExtensibleTag, .channels = 2, .bitsPerSample = 16});
    const Bytes extension = {0, 22, 0, 16, 0, 0, 0, 3};  // cbSize, valid bits, channel mask
    const Bytes data4 = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    fmt.insert(fmt.end(), extension.begin(), extension.end());
    fmt.insert(fmt.end(), guidFields);
    fmt.insert(fmt.end(), data4.begin(), data4.end());
    return RifxFile().chunk("fmt ", fmt).chunk("data", data).bytes();
  };
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"every field big-endian (libsndfile)", fileWith({0, 0, 0, 1, 0, 0, 0, 0x10})},
      {"the code big-endian, the rest as Microsoft lays it out (sox)", fileWith({0, 1, 0, 0, 0, 0, 0x10, 0})},
      {"Microsoft's bytes as they are", fileWith({1, 0, 0, 0, 0, 0, 0x10, 0})},
  };
  const Bytes twin = wavtest::WavFile().fmt({.channels = 2}).data(wavtest::pcm16(samples)).bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string in = dir.write("in.wav", c.file);
    const Outcome run = sehost({"prepare", "--out", (dir.path() / "out").string(), in});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("big-endian extensible 16-bit PCM to little-endian plain 16-bit PCM"), std::string::npos)
        << run.out;
    expectLoadsLike((dir.path() / "out" / "in.prepared.wav").string(), dir.write("twin.wav", twin));
  }

  TempDir dir;
  const std::string odd = dir.write("odd.wav", fileWith({0, 0, 0x12, 0x34, 0x56, 0x78, 0, 0x10}));
  const Outcome run = sehost({"load", odd});
  EXPECT_NE(run.out.find("a big-endian (\"RIFX\") file, which the loader misreads and sehost prepare does not "
                         "convert: extensible format with a sub-format that is not a standard one"),
            std::string::npos)
      << run.out;
  for (const char* words : {"0xFEFF", "format tag"}) EXPECT_EQ(run.out.find(words), std::string::npos) << run.out;
}

}  // namespace

// `sehost prepare` on plain PCM whose block align gives the samples larger
// containers than their bits need, which the loader reads as packed samples:
// the copy holds the same values, each in the top bits of a PCM sample of the
// container's size, whichever end of its container the input holds it at. It
// loads like a plain file of those values, and libsndfile reads them from it.
#include <cmath>

#include "tests/sehost/prepare_fixtures.h"

namespace {

using namespace preparetest;
using sehosttest::Outcome;
using sehosttest::sehost;
using wavtest::WavFile;

constexpr size_t kFrames = 1001;

// Where a value lies in its container: at the top with zeros below, or at
// the bottom with its sign or zeros above.
enum class Where { top, lowSigned, lowZeros };

// `n` values of `bits` bits: a sine, both extremes, -1 (every bit set) and 0.
std::vector<int32_t> values(size_t n, unsigned bits) {
  const double full = std::ldexp(1.0, static_cast<int>(bits) - 1);
  std::vector<int32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>(std::lround(0.6 * full * std::sin(static_cast<double>(i) * 0.037)));
  v[1] = static_cast<int32_t>(full - 1);
  v[2] = static_cast<int32_t>(-full);
  v[3] = -1;
  v[4] = 0;
  return v;
}

// `v` with the low byte of each value cleared: values that fit both ends of
// a container (their low bits zero, their top bits the sign).
std::vector<int32_t> lowByteClear(std::vector<int32_t> v) {
  for (int32_t& x : v) x = static_cast<int32_t>(static_cast<uint32_t>(x) & ~0xFFu);
  return v;
}

// Each value in a container of `bytes` bytes where `where` says, little-endian.
Bytes containers(const std::vector<int32_t>& v, unsigned bits, unsigned bytes, Where where) {
  const unsigned spare = 8 * bytes - bits;
  Bytes out;
  for (int32_t x : v) {
    auto u = static_cast<uint32_t>(x);
    if (where == Where::top) u <<= spare;
    if (where == Where::lowZeros) u &= (1u << bits) - 1;
    for (unsigned b = 0; b < bytes; ++b) out.push_back(static_cast<uint8_t>(u >> (8 * b)));
  }
  return out;
}

// A plain PCM "fmt " of `bits` bits whose block align gives `bytes` per sample.
wavtest::Fmt containerFmt(uint16_t channels, uint16_t bits, unsigned bytes) {
  return {.channels = channels, .blockAlign = static_cast<uint16_t>(bytes * channels), .bitsPerSample = bits};
}

// The values as libsndfile's integer reading gives them: left-justified in 32 bits.
std::vector<int> leftJustified(const std::vector<int32_t>& v, unsigned bits) {
  std::vector<int> out;
  for (int32_t x : v) out.push_back(static_cast<int>(static_cast<uint32_t>(x) << (32 - bits)));
  return out;
}

// Prepares `input` (holding `v`, `bits` bits in `bytes`-byte containers) and
// checks its line, that the copy loads like a plain PCM file of the container's
// size holding `v` in its top bits, and that libsndfile reads `v` from it.
void expectPreparedValues(const std::string& input, const std::vector<int32_t>& v, unsigned bits, unsigned bytes,
                          uint16_t channels, const std::string& says, uint32_t sampleRate = 44100) {
  TempDir dir;
  const fs::path outDir = dir.path() / "out";
  const Outcome run = sehost({"prepare", "--out", outDir.string(), input});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(": written "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(says), std::string::npos) << run.out;
  const std::string prepared = onlyFileIn(outDir);
  ASSERT_FALSE(prepared.empty());

  const Bytes twin = WavFile().fmt({.channels = channels, .sampleRate = sampleRate,
                                    .bitsPerSample = static_cast<uint16_t>(8 * bytes)})
                         .data(containers(v, bits, bytes, Where::top)).bytes();
  expectLoadsLike(prepared, dir.write("twin.wav", twin));  // warnings included: the copy has none

  const SfReading copy = readWithSndfile(prepared);
  ASSERT_TRUE(copy.opened);
  EXPECT_EQ(copy.channels, channels);
  EXPECT_TRUE(copy.ints == leftJustified(v, bits)) << "libsndfile reads other values from the copy";
}

TEST(SehostPrepareContainers, ValuesAreKeptAtWhicheverEndOfTheContainerTheyLie) {
  struct Case {
    const char* name;
    uint16_t bits;
    unsigned bytes;
    uint16_t channels;
    Where where;
    bool lowByteClear;
    const char* says;
  };
  const Case cases[] = {
      {"24 bits in 4 bytes, the sign above, stereo", 24, 4, 2, Where::lowSigned, false,
       "24-bit PCM in the low bits of 32-bit containers to 32-bit PCM (values kept exact)"},
      {"24 bits in 4 bytes, zeros above, mono", 24, 4, 1, Where::lowZeros, false,
       "24-bit PCM in the low bits of 32-bit containers to 32-bit PCM (values kept exact)"},
      {"24 bits in 4 bytes, at the top, stereo", 24, 4, 2, Where::top, false,
       "24-bit PCM in 32-bit containers to 32-bit PCM (values kept exact)"},
      // Values that fit both ends are taken from the bottom, as plain PCM in
      // larger containers has them.
      {"24 bits in 4 bytes, low bytes zero, mono", 24, 4, 1, Where::lowSigned, true,
       "24-bit PCM in the low bits of 32-bit containers"},
      {"16 bits in 3 bytes, stereo", 16, 3, 2, Where::lowSigned, false,
       "16-bit PCM in the low bits of 24-bit containers to 24-bit PCM (values kept exact)"},
      {"16 bits in 4 bytes, zeros above, mono", 16, 4, 1, Where::lowZeros, false,
       "16-bit PCM in the low bits of 32-bit containers to 32-bit PCM (values kept exact)"},
      {"20 bits in 4 bytes, stereo", 20, 4, 2, Where::lowSigned, false,
       "20-bit PCM in the low bits of 32-bit containers to 32-bit PCM (values kept exact)"},
      {"12 bits in 3 bytes, at the top, mono", 12, 3, 1, Where::top, false,
       "12-bit PCM in 24-bit containers to 24-bit PCM (values kept exact)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> v = values(kFrames * c.channels, c.bits);
    if (c.lowByteClear) v = lowByteClear(v);
    TempDir dir;
    const std::string in = dir.write("in.wav", WavFile().fmt(containerFmt(c.channels, c.bits, c.bytes))
                                                   .data(containers(v, c.bits, c.bytes, c.where)).bytes());
    expectPreparedValues(in, v, c.bits, c.bytes, c.channels, c.says);
  }
}

// A recorder's file at 48 kHz of two stereo frames of 24-bit values in 4-byte
// containers, at their bottom with zeros above: -96 and 23052, then 8388607
// and -8360672.
TEST(SehostPrepareContainers, TheRealFileKeepsItsValues) {
  const fs::path file = fs::path(ORLIN_CORPUS_DIR) / "files" / "hound_pcmwaveformat-24bit-4byte-48kHz-stereo.wav";
  if (!fs::exists(file)) GTEST_SKIP() << "no corpus file " << file;
  const Outcome load = sehost({"load", "--json", file.string()});
  const auto objects = sehosttest::jsonLines(load.out);
  ASSERT_EQ(objects.size(), 1u) << load.out;
  EXPECT_EQ(sehosttest::warnings(objects[0]), std::vector<std::string>{"samples-in-containers"});
  expectPreparedValues(file.string(), {-96, 23052, 8388607, -8360672}, 24, 4, 2,
                       "24-bit PCM in the low bits of 32-bit containers to 32-bit PCM (values kept exact)", 48000);
}

}  // namespace

// `sehost prepare` on every kind of file the loader refuses or misreads and
// that can be prepared: the copy loads exactly like a plain PCM or float
// file of the same samples (its twin), with the loop of the input's "smpl"
// chunk, and libsndfile reads the same samples from it as from the input.
#include <cmath>
#include <optional>

#include "tests/sehost/prepare_fixtures.h"

namespace {

using namespace preparetest;
using sehosttest::Outcome;
using sehosttest::sehost;
using wavtest::SmplLoop;
using wavtest::WavFile;

// Being odd it also gives odd chunk sizes: 1001 bytes for 8-bit mono and 3003 for 24-bit mono,
// which is where pad bytes come into play.
constexpr size_t kFrames = 1001;  // odd, and no multiple of a LoFi factor
constexpr size_t kHeaderBytes = 1416;
constexpr uint32_t kPcmCode = 1;
constexpr uint32_t kFloatCode = 3;

// A sine with both 16-bit extremes put in at samples 1 and 2, so a clipped or wrapped conversion
// shows. n must be at least 3, as in wave24 and waveFloat.
std::vector<int16_t> wave16(size_t n) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(std::lround(20000.0 * std::sin(static_cast<double>(i) * 0.05)));
  v[1] = 32767;
  v[2] = -32768;
  return v;
}

// 24-bit values, times `scale` (16 for 20-bit values left-justified in three bytes).
std::vector<int32_t> wave24(size_t n, int32_t scale = 1) {
  std::vector<int32_t> v(n);
  // Dividing and multiplying back drops the low bits towards zero: at scale 16, 100 becomes 96 and
  // -100 becomes -96. Scale 1 changes nothing.
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<int32_t>(std::lround(5000000.0 * std::sin(static_cast<double>(i) * 0.031))) / scale * scale;
  // At scale 16 this is 8388592, the largest 24-bit value with four clear low bits. The negative
  // extreme below is a multiple of 16 already and needs no such step.
  v[1] = 8388607 / scale * scale;
  v[2] = -8388608;
  return v;
}

// The peak of 0.7 stays inside full scale. The exact 1.0 and -1.0 put in afterwards test the
// limits themselves.
std::vector<float> waveFloat(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(0.7 * std::sin(static_cast<double>(i) * 0.021));
  v[1] = 1.0f;
  v[2] = -1.0f;
  return v;
}

// Holds values a float cannot represent, so a copy in 32-bit float has to round. 1e-41 becomes a
// subnormal float, and a conversion that flushes those to zero would differ from the twin. n must
// be at least 4.
std::vector<double> waveDouble(size_t n) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = 0.7 * std::sin(static_cast<double>(i) * 0.021) + 1e-12;
  v[1] = 0.1;
  v[2] = 1.0 / 3.0;
  v[3] = 1e-41;  // below the smallest normal float
  return v;
}

// 37 is odd, so any 256 consecutive steps run through all byte values (sample 7 is 259, stored as
// 3). Lowest, highest and middle code are then set at known places.
std::vector<uint8_t> bytes8(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 37);
  v[1] = 0;
  v[2] = 255;
  v[3] = 128;
  return v;
}

// What 8-bit unsigned samples become at 16 bits: 128 is silence and gives 0, 0 gives -32768, 255
// gives 32512. The subtraction is done in int, so it can go below zero.
std::vector<int16_t> centred16(const std::vector<uint8_t>& u) {
  std::vector<int16_t> v;
  for (uint8_t b : u) v.push_back(static_cast<int16_t>((b - 128) * 256));
  return v;
}

// The cast rounds to the nearest float under the default rounding mode, the rounding that the
// "rounded to nearest" rows expect of the copy.
std::vector<float> roundedToFloat(const std::vector<double>& d) {
  std::vector<float> v;
  for (double x : d) v.push_back(static_cast<float>(x));
  return v;
}

// T is deduced from both arguments, so the factor must have the element type. The product must fit
// T: 24-bit values times 256 just do, from -2147483648 to 2147483392.
template <typename T>
std::vector<T> times(std::vector<T> v, T factor) {
  for (T& x : v) x = static_cast<T>(x * factor);
  return v;
}

// Different seeds keep two chunks apart at each position: with seeds 1 and 77 the bytes differ by
// 76 modulo 256, so a merge that takes a byte from the wrong "TQch" chunk changes the header the
// loader dumps.
Bytes headerPattern(size_t n, uint8_t seed) {
  Bytes h(n);
  for (size_t i = 0; i < n; ++i) h[i] = static_cast<uint8_t>(i * 13 + seed);
  return h;
}

// Swapping the body four bytes at a time is right because "smpl" consists of 32-bit fields here.
// Trailing bytes of another width would need their own treatment.
Bytes smplBigEndian(const std::vector<SmplLoop>& loops) { return swapped(wavtest::smplBody(loops), 4); }

// The end in a "smpl" loop is the last sample played, while the loader's record holds the position
// after it. So 100 to 199 is expected as 100 and 200, and 300 to 699 below as 300 and 700.
const std::vector<SmplLoop> kLoop = {{.type = 0, .start = 100, .end = 199, .fraction = 5}};
const std::vector<SmplLoop> kAltLoop = {{.type = 1, .start = 300, .end = 699}};

using Loop = std::optional<std::pair<int64_t, int64_t>>;

// One row of the table: the file given to prepare, the plain file its copy has to load like, and
// words that must occur in the output. A row without a loop skips the check of explicit loop
// numbers, but its loader record is still compared with the twin's.
struct Kind {
  Kind(const char* n, Bytes in, Bytes tw, const char* s, Loop l = {}, bool r = false)
      : name(n), input(std::move(in)), twin(std::move(tw)), says(s), loop(l), rounded(r) {}
  const char* name;
  Bytes input;
  Bytes twin;        // empty: a 16-bit file of libsndfile's reading of the input
  const char* says;  // in the line
  Loop loop;         // the copy's loop at the default settings
  bool rounded;      // the copy holds the input's samples rounded to float
};

// Input and twin of a row are built from the same sample vectors, so the expected result does not
// come from prepare itself. A new row needs a twin that the loader reads correctly, or an empty
// one if libsndfile can read the input.
std::vector<Kind> kinds() {
  const auto s16 = wave16(kFrames);
  auto s12 = s16;  // 12-bit values, left-justified in their 16-bit containers
  // Clears the low four bits: 32767 becomes 32752, and -32768 stays.
  for (int16_t& x : s12) x = static_cast<int16_t>(x & ~0xF);
  const auto st16 = wave16(2 * kFrames);
  // A sample depends on its index and not on the length asked for, so wave24(2 * 700) in the
  // cut-short row equals the first 1400 values here.
  const auto s24 = wave24(2 * kFrames);
  const auto fl = waveFloat(kFrames);
  const auto dbl = waveDouble(2 * kFrames);
  // The stereo row uses all 2002 bytes. The mono rows take the first 1001, an odd "data" size,
  // with a "TQch" chunk behind it in one of them.
  const auto u8 = bytes8(2 * kFrames);
  std::vector<uint8_t> codes(512);
  // The index wraps at 256, so the 512 bytes hold each code twice. Read as stereo they are 256
  // frames, with even codes on the left and odd codes on the right.
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>(i);
  const Bytes law(codes.begin(), codes.end());
  // In the 20-bit row this chunk follows 3003 bytes of data. The twin leaves out the pad byte
  // there, since the loader does not skip one and would miss a chunk standing behind it.
  const Bytes full = headerPattern(kHeaderBytes, 1);
  const Bytes part = headerPattern(100, 77);
  const wavtest::Fmt plain24st = {.channels = 2, .bitsPerSample = 24};
  const wavtest::Fmt plainFloat = {.formatTag = kFloatTag, .bitsPerSample = 32};

  // In the cut-short row the file ends after 44 header bytes and 6 * 700 + 4 = 4204 bytes of data.
  // At 6 bytes a frame that is 700 whole frames and 4 bytes over, so the twin has 700 frames. The
  // lone-sample row works alike: 2003 samples in two channels leave 1001 frames and one sample,
  // which the twin lacks.
  return {
      {"extensible 24-bit PCM, stereo, its smpl after data",
       WavFile().fmt(extensibleFmt(2, 24, 24, kPcmCode)).chunk("fact", Bytes(4)).data(wavtest::pcm24(s24)).smpl(kLoop).bytes(),
       WavFile().fmt(plain24st).smpl(kLoop).data(wavtest::pcm24(s24)).bytes(),
       "extensible 24-bit PCM to plain 24-bit PCM; left out chunks the loader ignores: \"fact\"",
       std::pair{100, 200}},
      {"extensible: 24-bit values in 32-bit containers",
       WavFile().fmt(extensibleFmt(2, 32, 24, kPcmCode)).data(wavtest::pcm32(times(s24, 256))).bytes(),
       WavFile().fmt({.channels = 2, .bitsPerSample = 32}).data(wavtest::pcm32(times(s24, 256))).bytes(),
       "extensible 24-bit PCM in 32-bit containers to plain 32-bit PCM (values kept exact)"},
      {"extensible float",
       WavFile().fmt(extensibleFmt(1, 32, 32, kFloatCode)).data(wavtest::float32(fl)).bytes(),
       WavFile().fmt(plainFloat).data(wavtest::float32(fl)).bytes(), "extensible 32-bit float to plain 32-bit float"},
      {"extensible 64-bit float",
       WavFile().fmt(extensibleFmt(2, 64, 64, kFloatCode)).data(float64(dbl)).bytes(),
       WavFile().fmt({.formatTag = kFloatTag, .channels = 2, .bitsPerSample = 32}).data(wavtest::float32(roundedToFloat(dbl))).bytes(),
       "extensible 64-bit float to plain 32-bit float (rounded to nearest)", std::nullopt, true},
      {"8-bit unsigned PCM, stereo, with a smpl loop",
       WavFile().fmt({.channels = 2, .bitsPerSample = 8}).smpl(kAltLoop).data(Bytes(u8.begin(), u8.end())).bytes(),
       WavFile().fmt({.channels = 2, .bitsPerSample = 16}).smpl(kAltLoop).data(wavtest::pcm16(centred16(u8))).bytes(),
       "8-bit unsigned PCM to 16-bit PCM", std::pair{300, 700}},
      {"64-bit float, mono",
       WavFile().fmt({.formatTag = kFloatTag, .bitsPerSample = 64}).data(float64(waveDouble(kFrames))).bytes(),
       WavFile().fmt(plainFloat).data(wavtest::float32(roundedToFloat(waveDouble(kFrames)))).bytes(),
       "64-bit float to 32-bit float (rounded to nearest)", std::nullopt, true},
      {"mu-law, every code twice", WavFile().fmt({.formatTag = kMuLawTag, .bitsPerSample = 8}).data(law).bytes(), {},
       "mu-law to 16-bit PCM"},
      {"A-law, every code twice, stereo",
       WavFile().fmt({.formatTag = kALawTag, .channels = 2, .bitsPerSample = 8}).data(law).bytes(), {},
       "A-law to 16-bit PCM"},
      {"big-endian RIFX, 16-bit stereo, big-endian smpl",
       RifxFile().chunk("fmt ", bigEndianFmt({.channels = 2, .bitsPerSample = 16}))
           .chunk("smpl", smplBigEndian(kLoop)).chunk("data", swapped(wavtest::pcm16(st16), 2)).bytes(),
       WavFile().fmt({.channels = 2, .bitsPerSample = 16}).smpl(kLoop).data(wavtest::pcm16(st16)).bytes(),
       "big-endian 16-bit PCM to little-endian 16-bit PCM", std::pair{100, 200}},
      {"big-endian RIFX, float, smpl after data",
       RifxFile().chunk("fmt ", bigEndianFmt(plainFloat)).chunk("data", swapped(wavtest::float32(fl), 4))
           .chunk("smpl", smplBigEndian(kAltLoop)).bytes(),
       WavFile().fmt(plainFloat).data(wavtest::float32(fl)).smpl(kAltLoop).bytes(),
       "big-endian 32-bit float to little-endian 32-bit float", std::pair{300, 700}},
      {"12-bit PCM in 16-bit containers", WavFile().fmt({.bitsPerSample = 12}).data(wavtest::pcm16(s12)).bytes(),
       WavFile().fmt({.bitsPerSample = 16}).data(wavtest::pcm16(s12)).bytes(),
       "12-bit PCM in 16-bit containers to 16-bit PCM (values kept exact)"},
      {"20-bit PCM, odd frame count, TQch after data",
       WavFile().fmt({.bitsPerSample = 20}).data(wavtest::pcm24(wave24(kFrames, 16))).tqch(full).bytes(),
       WavFile().fmt({.bitsPerSample = 24}).data(wavtest::pcm24(wave24(kFrames, 16)), {.pad = false}).tqch(full).bytes(),
       "20-bit PCM in 24-bit containers to 24-bit PCM (values kept exact)"},
      {"odd LIST chunk with its pad byte before data",
       WavFile().fmt({}).chunk("LIST", Bytes(27, 'x')).data(wavtest::pcm16(s16)).smpl(kLoop).bytes(),
       WavFile().fmt({}).data(wavtest::pcm16(s16)).smpl(kLoop).bytes(),
       "no pad byte left for the loader to trip over (it misread the file after the odd-sized \"LIST\" chunk of 27 "
       "bytes); left out chunks the loader ignores: \"LIST\"",
       std::pair{100, 200}},
      {"odd chunk after data hides the smpl chunk from the loader",
       WavFile().fmt({}).data(wavtest::pcm16(s16)).chunk("ResU", Bytes(365, 'r')).smpl(kAltLoop).bytes(),
       WavFile().fmt({}).smpl(kAltLoop).data(wavtest::pcm16(s16)).bytes(),
       "odd-sized \"ResU\" chunk of 365 bytes", std::pair{300, 700}},
      {"fmt of 17 bytes with its pad byte",
       WavFile().fmt({.formatTag = kFloatTag, .bitsPerSample = 32, .bodyBytes = 17}).chunk("fact", Bytes(4))
           .data(wavtest::float32(fl)).bytes(),
       WavFile().fmt(plainFloat).data(wavtest::float32(fl)).bytes(), "odd-sized \"fmt \" chunk of 17 bytes"},
      {"data before fmt", WavFile().data(wavtest::pcm16(st16)).fmt({.channels = 2}).smpl(kLoop).bytes(),
       WavFile().fmt({.channels = 2}).data(wavtest::pcm16(st16)).smpl(kLoop).bytes(), "put the \"data\" chunk after \"fmt \"",
       std::pair{100, 200}},
      {"stereo data ending in a lone sample",
       WavFile().fmt({.channels = 2}).data(wavtest::pcm16(wave16(2 * kFrames + 1))).bytes(),
       WavFile().fmt({.channels = 2}).data(wavtest::pcm16(wave16(2 * kFrames))).bytes(),
       "left out the incomplete frame at the end of \"data\""},
      {"data cut short by the end of the file, inside a frame",
       WavFile().fmt(plain24st).data(wavtest::pcm24(s24), {.declaredSize = 1u << 30}).truncated(44 + 6 * 700 + 4),
       WavFile().fmt(plain24st).data(wavtest::pcm24(wave24(2 * 700))).bytes(),
       "declares 1073741824 bytes, the file holds 4204: kept the 700 whole frames present"},
      {"8-bit with two TQch chunks after data, the second shorter",
       WavFile().fmt({.bitsPerSample = 8}).data(Bytes(u8.begin(), u8.begin() + kFrames)).tqch(full).tqch(part).bytes(),
       WavFile().fmt({}).data(wavtest::pcm16(centred16({u8.begin(), u8.begin() + kFrames}))).tqch(full).tqch(part).bytes(),
       "merged the 2 \"TQch\" chunks into one, as the loader applies them"},
      {"8-bit with an odd-sized smpl chunk before data",
       WavFile().fmt({.bitsPerSample = 8}).chunk("smpl", wavtest::smplBody(kAltLoop, {}, Bytes{9}))
           .data(Bytes(u8.begin(), u8.begin() + kFrames)).bytes(),
       WavFile().fmt({}).chunk("smpl", wavtest::smplBody(kAltLoop, {}, Bytes{9}), {.pad = false})
           .data(wavtest::pcm16(centred16({u8.begin(), u8.begin() + kFrames}))).bytes(),
       "8-bit unsigned PCM to 16-bit PCM", std::pair{300, 700}},
  };
}

// A 16-bit file of libsndfile's reading of `path`.
Bytes sndfileTwin(const std::string& path) {
  // A failed open is recorded without stopping: the reading is then empty and the twin has no
  // samples, so the comparisons that follow fail as well.
  const SfReading r = readWithSndfile(path);
  EXPECT_TRUE(r.opened) << "libsndfile cannot read " << path;
  std::vector<int16_t> v;
  // libsndfile hands out integers justified to the top of 32 bits, so the upper half is the 16-bit
  // sample: 0x12340000 gives 0x1234. Decoded G.711 values fit in 16 bits, so nothing is lost.
  for (int x : r.ints) v.push_back(static_cast<int16_t>(x >> 16));
  // The sample rate is left at WavFile's default, as it is in the mu-law and A-law inputs that get
  // their twin here.
  return WavFile().fmt({.channels = static_cast<uint16_t>(r.channels)}).data(wavtest::pcm16(v)).bytes();
}

// The same samples from libsndfile: the copy against the twin always, and
// against the input where libsndfile reads that.
void expectSameSamples(const std::string& input, const std::string& prepared, const std::string& twin, bool rounded) {
  // The ASSERTs in this helper end the helper alone; the calling test goes on with its next file.
  const SfReading out = readWithSndfile(prepared);
  ASSERT_TRUE(out.opened) << "libsndfile cannot read the prepared copy";
  // A twin the loader reads but that is no valid RIFF file (an odd chunk
  // without its pad byte) is not for libsndfile. (Nor is an input with an
  // odd "smpl" chunk: libsndfile does not skip the pad byte after it.)
  const SfReading tw = readWithSndfile(twin);
  if (tw.opened) {
    EXPECT_EQ(out.frames, tw.frames);
    EXPECT_TRUE(out.samples == tw.samples) << "libsndfile reads other samples from the copy than from its twin";
  }
  // When libsndfile cannot read the input, the comparison with the twin above is all there is.
  const SfReading in = readWithSndfile(input);
  if (!in.opened) return;
  ASSERT_EQ(in.frames, out.frames);
  // Equal sizes are required before the loop, which indexes both vectors with one counter.
  ASSERT_EQ(in.samples.size(), out.samples.size());
  for (size_t i = 0; i < in.samples.size(); ++i) {
    // A rounded copy is compared with the input's value taken through float and back: 0.1 is then
    // expected as about 0.1000000015. Otherwise the values must match bit for bit in effect, with
    // no tolerance.
    const double expected = rounded ? static_cast<double>(static_cast<float>(in.samples[i])) : in.samples[i];
    ASSERT_EQ(out.samples[i], expected) << "sample " << i;
  }
}

// Each row runs in a directory of its own, so the fixed names in.wav and twin.wav cannot meet
// those of another row. A failed ASSERT in this body ends the whole test, and the rows after it
// are not run.
TEST(SehostPrepare, EveryKindLoadsLikeAPlainFileOfTheSameSamples) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    const std::string in = dir.write("in.wav", k.input);
    const fs::path outDir = dir.path() / "out";
    const Outcome run = sehost({"prepare", "--out", outDir.string(), in});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string prepared = (outDir / "in.prepared.wav").string();
    // rfind with position 0 can match at the start alone, so this tests that the output begins
    // with the input's path, the verdict and the copy's path.
    EXPECT_EQ(run.out.rfind(in + ": written " + prepared + ": ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find(k.says), std::string::npos) << run.out;
    ASSERT_TRUE(fs::exists(prepared));

    // The twin stays outside the output directory. An empty one is made from the input and not
    // from the copy, so an error of prepare cannot find its way into both sides.
    const std::string twin = dir.write("twin.wav", k.twin.empty() ? sndfileTwin(in) : k.twin);
    expectLoadsLike(prepared, twin);
    // Comparing with the twin shows that both loops are the same, not that they are right: a loop
    // missing from both records would pass. The numbers here settle that.
    if (k.loop) {
      const Load load = loadOne(prepared);
      EXPECT_EQ(sehosttest::number(load.record, "loopStart"), k.loop->first);
      EXPECT_EQ(sehosttest::number(load.record, "loopEnd"), k.loop->second);
    }
    expectSameSamples(in, prepared, twin, k.rounded);
  }
}

// ---------------------------------------------------------------------------
// The real files
// ---------------------------------------------------------------------------

enum class Verdict { written, cannot };

// What is expected of one corpus file, found by its exact name. `says` may stand anywhere in that
// file's line of output. `rounded` and `ownTest` decide how the samples of a written copy are
// compared.
struct CorpusRow {
  const char* file;
  Verdict verdict;
  const char* says;
  bool rounded = false;  // 64-bit float: the copy holds the samples rounded to float
  // libsndfile misreads the input; its values are checked by a test of its
  // own (prepare_containers_test.cpp).
  bool ownTest = false;
};

// The corpus files prepare writes or cannot prepare; every other one is
// already fine. The written ones are those the loader refuses or misreads.
const CorpusRow kCorpus[] = {
    {"cpython_mangled_pluck-pcm24.wav", Verdict::written, "kept the 6220 whole frames present"},
    {"cpython_pluck-pcm24-ext.wav", Verdict::written, "extensible 24-bit PCM to plain 24-bit PCM"},
    {"hound_pcmwaveformat-24bit-4byte-48kHz-stereo.wav", Verdict::written,
     "24-bit PCM in the low bits of 32-bit containers to 32-bit PCM", false, true},
    {"jstrait_float_fmt_17_with_pad.wav", Verdict::written, "odd-sized \"fmt \" chunk of 17 bytes"},
    {"jstrait_format_chunk_after_data_chunk.wav", Verdict::written, "put the \"data\" chunk after \"fmt \""},
    {"jstrait_mono_float_64_44100.wav", Verdict::written, "64-bit float to 32-bit float", true},
    {"jstrait_mono_pcm_16_44100_junk_chunk_with_padding_byte.wav", Verdict::written, "odd-sized \"JUNK\" chunk of 9"},
    {"jstrait_stereo_pcm_8_44100.wav", Verdict::written, "8-bit unsigned PCM to 16-bit PCM"},
    {"libsndfile_seed-02.wav", Verdict::written, "kept the 650 whole frames present"},
    {"rochars_M1F1-int12WE-AFsp.wav", Verdict::written, "extensible 12-bit PCM in 16-bit containers"},
    {"scipy_test-1234Hz-le-1ch-10S-20bit-extra.wav", Verdict::written, "20-bit PCM in 24-bit containers"},
    {"scipy_test-44100Hz-2ch-32bit-float-be.wav", Verdict::written, "big-endian 32-bit float"},
    {"scipy_test-48000Hz-2ch-64bit-float-le-wavex.wav", Verdict::written, "extensible 64-bit float", true},
    {"scipy_test-8000Hz-le-1ch-1byte-ulaw.wav", Verdict::written, "mu-law to 16-bit PCM"},
    {"scxt_WavExtensibleFloat.wav", Verdict::written, "extensible 32-bit float to plain 32-bit float"},
    {"hound_fuzz_crash-24728523.wav", Verdict::cannot, "no \"data\" chunk"},
    {"hound_fuzz_crash-b8447179.wav", Verdict::cannot, "no \"data\" chunk"},
    {"hound_fuzz_oom-48ae4cd0.wav", Verdict::cannot, "no \"fmt \" chunk"},
    {"jstrait_bad_channel_count.wav", Verdict::cannot, "0 channels"},
    {"jstrait_empty_format_chunk.wav", Verdict::cannot, "no \"data\" chunk"},
    {"jstrait_no_samples.wav", Verdict::cannot, "the \"data\" chunk is empty"},
    {"jstrait_tri_pcm_16_44100.wav", Verdict::cannot, "3 channels"},
    {"nimedia_fuzz_31.wav", Verdict::cannot, "no complete frame"},
    {"nimedia_fuzz_4.wav", Verdict::cannot, "no complete frame"},
    {"rochars_4bit-imaadpcm-8kHz-noBext-mono.wav", Verdict::cannot, "compressed format 0x0011 (IMA ADPCM)"},
};

// A file of the prepared copy's format holding libsndfile's reading of `input`.
Bytes sndfileTwinLike(const std::string& input, const std::string& prepared) {
  const SfReading in = readWithSndfile(input);
  // The offsets hold when "fmt " is the first chunk: 12 bytes of RIFF header and 8 of chunk header
  // put the format tag at 20, channels at 22, rate at 24 and bits at 34. The copy must have at
  // least 36 bytes, and memcpy into these variables takes a little-endian host.
  const std::string copy = sehosttest::readAll(prepared);
  uint16_t tag, channels, bits;
  uint32_t rate;
  std::memcpy(&tag, copy.data() + 20, 2);
  std::memcpy(&channels, copy.data() + 22, 2);
  std::memcpy(&rate, copy.data() + 24, 4);
  std::memcpy(&bits, copy.data() + 34, 2);
  Bytes data;
  if (tag == kFloatTag) {
    // libsndfile converts to float itself here, so a 64-bit input gives the twin rounded samples
    // like those of the copy.
    data = wavtest::float32(in.floats);
  } else {
    std::vector<int32_t> v;
    // Brings the top-justified integers down to the copy's width: a shift of 16 for 16 bits, 8 for
    // 24 and none for 32. The sign is kept, and `bits` has to lie between 1 and 32.
    for (int x : in.ints) v.push_back(x >> (32 - bits));
    if (bits == 16) {
      // Narrowing to int16_t loses nothing, as the shift above has already brought the values into
      // range.
      std::vector<int16_t> s(v.begin(), v.end());
      data = wavtest::pcm16(s);
    } else {
      data = bits == 24 ? wavtest::pcm24(v) : wavtest::pcm32(v);
    }
  }
  // The rate is taken from the copy because corpus files differ in theirs, and a twin at the
  // default rate could differ from the copy for that reason alone.
  return WavFile().fmt({.formatTag = tag, .channels = channels, .sampleRate = rate, .bitsPerSample = bits}).data(data).bytes();
}

TEST(SehostPrepare, RealFilesTheLoaderRefusesOrMisreads) {
  const fs::path corpus = fs::path(ORLIN_CORPUS_DIR) / "files";
  // A checkout without the corpus skips this test and does not fail it.
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  TempDir dir;
  const fs::path outDir = dir.path() / "out";
  std::vector<std::string> args = {"prepare", "--out", outDir.string()};
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(corpus)) names.push_back(e.path().filename().string());
  // Directory order is unspecified. Sorting fixes the order of the arguments, and since the output
  // has one line per argument, line i belongs to names[i].
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) args.push_back((corpus / n).string());
  const Outcome run = sehost(args);
  // All files go through a single run, so the ones that cannot be prepared set its status even
  // though others are written.
  EXPECT_EQ(run.status, 1) << "some files cannot be prepared";
  const auto out = sehosttest::lines(run.out);
  // The loop below indexes the lines by file number, so a missing or extra line has to stop the
  // test here.
  ASSERT_EQ(out.size(), names.size()) << run.out;

  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string input = (corpus / names[i]).string();
    const std::string& line = out[i];
    // Stays null for a file with no row, which is then expected to be already fine. A file added
    // to the corpus that prepare changes or refuses therefore needs a row in kCorpus.
    const CorpusRow* row = nullptr;
    for (const CorpusRow& r : kCorpus) {
      if (names[i] == r.file) row = &r;
    }
    // stem() takes off the last extension alone, so "a.b.wav" is expected as "a.b.prepared.wav".
    const std::string prepared = (outDir / (fs::path(names[i]).stem().string() + ".prepared.wav")).string();
    if (row == nullptr) {
      EXPECT_EQ(line.rfind(input + ": already fine, nothing written", 0), 0u) << line;
      EXPECT_FALSE(fs::exists(prepared));
      continue;
    }
    EXPECT_NE(line.find(row->says), std::string::npos) << line;
    if (row->verdict == Verdict::cannot) {
      EXPECT_EQ(line.rfind(input + ": cannot be prepared: ", 0), 0u) << line;
      EXPECT_FALSE(fs::exists(prepared));
      continue;
    }
    EXPECT_EQ(line.rfind(input + ": written " + prepared + ": ", 0), 0u) << line;
    ASSERT_TRUE(fs::exists(prepared));
    // There is no reading of the input to build a twin from in these cases. loadOne brings its own
    // expectations, so its result can be dropped.
    if (row->ownTest || !readWithSndfile(input).opened) {
      loadOne(prepared);  // libsndfile cannot read this input (or misreads it): the copy loads
      continue;
    }
    // The twin takes its format from the copy and its samples from the input. A copy in an
    // unexpected format would get a twin to match, so the format itself is checked through `says`
    // above.
    const std::string twin = dir.write("twin.wav", sndfileTwinLike(input, prepared));
    expectLoadsLike(prepared, twin);
    expectSameSamples(input, prepared, twin, row->rounded);
  }
}

}  // namespace

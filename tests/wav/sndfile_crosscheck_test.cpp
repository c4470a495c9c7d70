// Differential check against libsndfile: files of every encoding, written by
// libsndfile itself or by sox, decoded by libsndfile into doubles, must give
// the cells the reader stores, for every cell type, LoFi factor and stereo
// mode. At LoFi 1 a float cell is float32(libsndfile's double x 0.99998) for
// integer sources and the value itself for float sources.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/wav/reader_harness.h"

namespace {

using readertest::ReaderTest;
using readertest::Settings;
using readertest::Slot;

constexpr int32_t kFrames = 20011;  // more than one read block, not a multiple of any LoFi factor
constexpr double kIntFullScale = 0.99998;

struct Source {
  const char* name;
  int subtype;       // libsndfile
  const char* sox;   // sox encoding options
  bool isFloat;
  bool is16;
};
const Source kSources[] = {
    {"pcm16", SF_FORMAT_PCM_16, "-e signed-integer -b 16", false, true},
    {"pcm24", SF_FORMAT_PCM_24, "-e signed-integer -b 24", false, false},
    {"pcm32", SF_FORMAT_PCM_32, "-e signed-integer -b 32", false, false},
    {"float", SF_FORMAT_FLOAT, "-e floating-point -b 32", true, false},
};

// Writes a file with libsndfile: a sweep with full-scale extremes mixed in.
bool writeWithSndfile(const std::string& path, const Source& src, int channels) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | src.subtype;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return false;
  const size_t n = static_cast<size_t>(kFrames) * static_cast<size_t>(channels);
  sf_count_t written = 0;
  if (src.isFloat) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i);
      v[i] = static_cast<float>(0.9 * std::sin(t * 0.01 + t * t * 1e-7));
      if (std::fabs(v[i]) < 1e-3f) v[i] = 0.0f;  // keeps group sums exact in double
    }
    v[5] = 1.0f;
    v[6] = -1.0f;
    v[7] = 1.5f;  // beyond full scale: 16-bit cells saturate
    v[8] = -2.0f;
    written = sf_write_float(f, v.data(), static_cast<sf_count_t>(n));
  } else {
    std::vector<int> v(n);
    for (size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i);
      v[i] = static_cast<int>(2147483000.0 * std::sin(t * 0.013 + t * t * 3e-8));
    }
    v[3] = INT32_MIN;
    v[4] = INT32_MAX;
    v[5] = 0;
    v[6] = -1;
    written = sf_write_int(f, v.data(), static_cast<sf_count_t>(n));
  }
  sf_close(f);
  return written == static_cast<sf_count_t>(n);
}

bool haveSox() { return std::system("sox --version > /dev/null 2>&1") == 0; }

bool writeWithSox(const std::string& path, const Source& src, int channels) {
  // "wavpcm": plain PCM/float format tags rather than the extensible format.
  const std::string cmd = std::string("sox -V0 -n -r 44100 -c ") + std::to_string(channels) + " " + src.sox +
                          " -t wavpcm '" + path + "' synth " + std::to_string(kFrames) +
                          "s sine 200-5000 sine 517 vol 0.98 2> /dev/null";
  return std::system(cmd.c_str()) == 0;
}

// libsndfile's reading of the file: frames x channels doubles, normalised to
// +-1 (1/2^15, 1/2^31, or the float value).
std::vector<double> readWithSndfile(const std::string& path, int& channels) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  channels = info.channels;
  std::vector<double> v(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t got = sf_readf_double(f, v.data(), info.frames);
  sf_close(f);
  v.resize(static_cast<size_t>(got) * static_cast<size_t>(channels));
  return v;
}

int16_t int16Cell(double value) {
  const double r = std::nearbyint(value);
  if (r > 32767.0) return 32767;
  if (r < -32768.0) return -32768;
  return static_cast<int16_t>(r);
}

// The expected cell of one group: the mean of L frames of a channel (of both
// channels when mixing), scaled to cell units. A partial last group counts
// its missing frames as zero.
double groupSum(const std::vector<double>& d, int channels, int32_t frames, int32_t group, int32_t lofi, int channel,
                bool mix) {
  double sum = 0;
  for (int32_t j = group * lofi; j < std::min(frames, (group + 1) * lofi); ++j) {
    const size_t at = static_cast<size_t>(j) * static_cast<size_t>(channels);
    sum += mix ? d[at] + d[at + 1] : d[at + static_cast<size_t>(channel)];
  }
  return sum;
}

void checkCells(const Slot& s, const Source& src, const std::vector<double>& d, int channels, const Settings& st) {
  const int32_t frames = static_cast<int32_t>(d.size() / static_cast<size_t>(channels));
  const bool mix = channels == 2 && st.stereoMode == 0;
  const bool int16Cells = st.storageMode == 1 || (src.is16 && st.storageMode == 2);
  const double perGroup = 1.0 / st.lofiFactor * (mix ? 0.5 : 1.0);
  const int32_t groups = (frames + st.lofiFactor - 1) / st.lofiFactor;
  const int32_t count = s.record.frameCount;
  const int32_t right = s.record.rightOffset;
  auto expected = [&](int32_t group, int channel) {
    const double sum = groupSum(d, channels, frames, group, st.lofiFactor, channel, mix) * perGroup;
    if (!int16Cells) return static_cast<double>(static_cast<float>(src.isFloat ? sum : sum * kIntFullScale));
    const double scale = src.isFloat ? 32767.0 : src.is16 ? 32768.0 : 32767.0;
    return static_cast<double>(int16Cell(sum * scale));
  };
  auto cell = [&](int32_t index) {
    return int16Cells ? static_cast<double>(s.intCell(index)) : static_cast<double>(s.floatCell(index));
  };
  int mismatches = 0;
  for (int channel = 0; channel < (right != 0 ? 2 : 1); ++channel) {
    // In a "Stereo" load with an odd cell count the channel guard takes the
    // left channel's last cell.
    const int32_t last = channel == 0 && right != 0 ? std::min(count, right - 1) : count;
    for (int32_t k = 0; k < std::min(last, groups); ++k) {
      const double want = expected(k, channel);
      const double got = cell(channel == 0 ? k : right + k);
      if (got != want && ++mismatches <= 5) {
        ADD_FAILURE() << "channel " << channel << " group " << k << ": cell " << got << ", libsndfile gives " << want;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

void crossCheck(const std::string& path, const Source& src) {
  int channels = 0;
  const std::vector<double> d = readWithSndfile(path, channels);
  ASSERT_FALSE(d.empty()) << "libsndfile cannot read " << path;
  for (int32_t storage : {0, 1, 2}) {
    for (int32_t lofi : {1, 2, 4, 8, 16}) {
      for (int32_t stereo : {1, 0}) {
        if (channels == 1 && stereo == 0) continue;
        SCOPED_TRACE(::testing::Message() << "storage " << storage << " LoFi " << lofi << " stereo " << stereo);
        const Settings st{.storageMode = storage, .lofiFactor = lofi, .stereoMode = stereo};
        Slot s;
        ASSERT_EQ(s.load(path, st), 0) << static_cast<int>(orlin::loadDiagnostics.refusal);
        checkCells(s, src, d, channels, st);
      }
    }
  }
}

TEST_F(ReaderTest, CellsMatchLibsndfileForFilesItWrote) {
  for (const Source& src : kSources) {
    for (int channels : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << src.name << " " << channels << " channel(s)");
      const wavtest::TempFile file(wavtest::Bytes{});
      ASSERT_TRUE(writeWithSndfile(file.path(), src, channels));
      crossCheck(file.path(), src);
    }
  }
}

TEST_F(ReaderTest, CellsMatchLibsndfileForFilesSoxWrote) {
  if (!haveSox()) GTEST_SKIP() << "sox is not installed";
  for (const Source& src : kSources) {
    for (int channels : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << src.name << " " << channels << " channel(s)");
      const wavtest::TempFile file(wavtest::Bytes{});
      ASSERT_TRUE(writeWithSox(file.path(), src, channels));
      crossCheck(file.path(), src);
    }
  }
}

// The rule as stated, on its own: float cells at LoFi 1 "Stereo".
TEST_F(ReaderTest, FloatCellsAtLofiOneAreTheScaledLibsndfileValues) {
  for (const Source& src : kSources) {
    SCOPED_TRACE(src.name);
    const wavtest::TempFile file(wavtest::Bytes{});
    ASSERT_TRUE(writeWithSndfile(file.path(), src, 2));
    int channels = 0;
    const std::vector<double> d = readWithSndfile(file.path(), channels);
    Slot s;
    ASSERT_EQ(s.load(file.path(), {.storageMode = 0}), 0);
    ASSERT_EQ(s.record.frameCount, kFrames);
    for (int32_t k = 0; k < kFrames; ++k) {
      for (int c = 0; c < 2; ++c) {
        const double v = d[static_cast<size_t>(2 * k + c)];
        const float want = src.isFloat ? static_cast<float>(v) : static_cast<float>(v * kIntFullScale);
        ASSERT_EQ(s.floatCell(c == 0 ? k : s.record.rightOffset + k), want) << k << " " << c;
      }
    }
  }
}

}  // namespace

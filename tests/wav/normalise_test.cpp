// Normalisation in one store against the two-pass way (the conversion with
// the peak, then the gain pass), through the whole reader: the same cells a
// player can reach, header, record words and refusals, for every encoding,
// cell type and channel case, LoFi, levels and the gains a request can carry,
// a loop chunk after the data (the walk after "data" starts where a single
// conversion leaves the file), a "data" size beyond the file, and the real
// corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "module/load_state.h"
#include "platform/file_faults.h"
#include "tests/wav/reader_harness.h"
#include "wav/normalise.h"

namespace {

using orlin::NormaliseWay;
using readertest::ReaderTest;
using readertest::Settings;
using readertest::Slot;
using wavtest::Bytes;

// What a player can read of a loaded slot: the header, the cells from 0
// through the last guard cell, and the record's words (addresses as cell
// offsets).
struct Seen {
  int32_t result = 0;
  Bytes header, cells;
  std::vector<int64_t> words;
  bool emptied = false;  // the slot's name is the empty name
};

// Equal, or where they first differ.
void expectSame(const Seen& got, const Seen& want) {
  EXPECT_EQ(got.result, want.result);
  EXPECT_EQ(got.emptied, want.emptied);
  EXPECT_TRUE(got.header == want.header) << "the headers differ";
  ASSERT_EQ(got.cells.size(), want.cells.size());
  const auto [g, w] = std::mismatch(got.cells.begin(), got.cells.end(), want.cells.begin());
  EXPECT_TRUE(g == got.cells.end()) << "the cells differ from byte " << (g - got.cells.begin());
  EXPECT_EQ(got.words, want.words);
}

Seen load(Slot& s, const std::string& path, const Settings& settings, NormaliseWay way) {
  orlin::setNormaliseWay(way);
  Seen seen;
  seen.result = s.load(path, settings);
  orlin::setNormaliseWay(NormaliseWay::twoPasses);
  seen.emptied = std::strcmp(s.name, orlin::kEmptyFileName) == 0;
  if (seen.result != 0) return seen;
  const orlin::SampleInfo& r = s.record;
  const uint32_t cell = orlin::loadDiagnostics.int16Cells ? 2 : 4;
  const auto* data = static_cast<const uint8_t*>(r.samplePtr);
  seen.header.assign(data - orlin::kHeaderBytes, data);
  const int64_t lastGuard = r.rightOffset != 0 ? int64_t{r.rightOffset} + r.frameCount : r.frameCount;
  seen.cells.assign(data, data + (lastGuard + 1) * cell);
  seen.words = {s.cellIndex(r.playStartPtr, cell), s.cellIndex(r.playEndPtr, cell),
                s.cellIndex(r.loopStartPtr, cell), s.cellIndex(r.loopEndPtr, cell),
                r.frameCount, r.rightOffset, r.loopFraction, static_cast<int64_t>(r.loopMode),
                static_cast<int64_t>(std::bit_cast<uint32_t>(r.rateRatio))};
  return seen;
}

// Samples of an encoding from values (1 = full scale).
Bytes encoded(orlin::Encoding e, const std::vector<double>& v) {
  switch (e) {
    case orlin::Encoding::pcm16: {
      std::vector<int16_t> out;
      for (double x : v) out.push_back(static_cast<int16_t>(std::lround(x * 32767)));
      return wavtest::pcm16(out);
    }
    case orlin::Encoding::pcm24: {
      std::vector<int32_t> out;
      for (double x : v) out.push_back(static_cast<int32_t>(std::lround(x * 8388607)));
      return wavtest::pcm24(out);
    }
    case orlin::Encoding::pcm32: {
      std::vector<int32_t> out;
      for (double x : v) out.push_back(static_cast<int32_t>(std::llround(x * 2147483647.0)));
      return wavtest::pcm32(out);
    }
    case orlin::Encoding::float32: {
      std::vector<float> out;
      for (double x : v) out.push_back(static_cast<float>(x));
      return wavtest::float32(out);
    }
  }
  return {};
}

// Random samples at a level, with the peak of one channel somewhere in the
// middle.
Bytes samples(orlin::Encoding e, size_t count, double level, std::mt19937& rng) {
  std::uniform_real_distribution<double> d(-level, level);
  std::vector<double> v(count);
  for (double& x : v) x = d(rng);
  if (count > 2) v[count / 2 + 1] = -level;
  return encoded(e, v);
}

// The two ways compared over the same reads: the suite's runs under read
// caps and interruptions (tests/wav/CMakeLists.txt) change no count that
// platform::read delivers, so these run once, without them (under a cap of
// one byte they would take minutes).
#define SKIP_UNDER_FILE_FAULTS()                                                                 \
  if (orlin::platform::fileFaultsOn()) GTEST_SKIP() << "compared without the suite's file faults"

const float kGains[] = {1.0f, 0.0625f, -0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity()};

TEST_F(ReaderTest, NormalisingInOneStoreGivesTheTwoPassLoad) {
  SKIP_UNDER_FILE_FAULTS();
  std::mt19937 rng(21);
  using E = orlin::Encoding;
  for (E e : {E::pcm16, E::pcm24, E::pcm32, E::float32}) {
    const uint16_t bits = static_cast<uint16_t>(orlin::bytesPerSample(e) * 8);
    const uint16_t tag = e == E::float32 ? 3 : 1;
    for (uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
      // Two blocks and a partial group; a level of 1/1000 (gains far above
      // 1); silence; a "data" size beyond the end of the file.
      const size_t n = 2 * orlin::kReadBlockBytes / orlin::bytesPerSample(e) + 7 * channels + 1;
      // Three samples: a "Stereo" load whose loop starts on its last frame,
      // where the channel guard is the loop's first cell.
      struct Data {
        std::string name;
        Bytes bytes;
        std::optional<uint32_t> declared = {};
        uint32_t loopStart = 10;
        uint32_t loopLast = 400;  // the loop's last frame
      };
      const std::vector<Data> data = {
          {"full scale", samples(e, n, 1.0, rng)},
          {"quiet", samples(e, n, 0.001, rng)},
          {"silent", Bytes(n * orlin::bytesPerSample(e), 0)},
          {"declaring more than the file holds", samples(e, 999, 0.5, rng), 100000},
          {"three samples", samples(e, 3, 0.5, rng), {}, 1, 1},
      };
      for (const Data& d : data) {
        wavtest::WavFile file = wavtest::WavFile().fmt({.formatTag = tag, .channels = channels, .bitsPerSample = bits});
        file.data(d.bytes, {.declaredSize = d.declared}).smpl({{.start = d.loopStart, .end = d.loopLast}});
        const wavtest::TempFile temp = file.write();
        size_t gainIndex = 0;
        for (int32_t storage : {0, 1}) {
          for (int32_t stereo : {0, 1}) {
            if (channels == 1 && stereo == 0) continue;
            for (int32_t lofi : {1, 4}) {
              const float gain = kGains[gainIndex++ % std::size(kGains)];
              SCOPED_TRACE(std::to_string(bits) + "-bit " + (tag == 3 ? "float " : "") + std::to_string(channels) +
                           " channels, " + d.name + ", storage " + std::to_string(storage) + ", stereo " +
                           std::to_string(stereo) + ", LoFi " + std::to_string(lofi) + ", gain " +
                           std::to_string(gain));
              const Settings settings{.storageMode = storage, .lofiFactor = lofi, .stereoMode = stereo,
                                      .normaliseGain = gain};
              const Seen want = load(newSlot(), temp.path(), settings, NormaliseWay::twoPasses);
              const Seen got = load(newSlot(), temp.path(), settings, NormaliseWay::inOneStore);
              ASSERT_EQ(want.result, 0);
              expectSame(got, want);
              EXPECT_EQ(orlin::loadLock.load(), 0);
              if (HasFatalFailure()) return;
            }
          }
        }
      }
    }
  }
}

// ---- A file that changes between the reads ----

// Changes the file as the reads of its data begin again: before the
// `visit`-th system read at the start of the data, the bytes from `at` are
// overwritten with `bytes`, or the file is cut to `cutTo` bytes.
struct Change {
  size_t visit;
  std::optional<Bytes> bytes = {};
  uint64_t at = 0;
  std::optional<uint64_t> cutTo = {};
};
struct Changer {
  std::string path;
  int64_t dataStart;
  std::vector<Change> changes;
  size_t visits = 0;  // times the reads came to the start of the data
  int64_t last = -1;  // the position of the system read before
};
void changeAtDataStart(void* context, const orlin::platform::SystemRead& read) {
  auto& c = *static_cast<Changer*>(context);
  // A system read made again at the same place (after an interruption) is
  // the same visit.
  const bool again = read.position == c.last;
  c.last = read.position;
  if (read.position != c.dataStart || again) return;
  ++c.visits;
  for (const Change& change : c.changes) {
    if (change.visit != c.visits) continue;
    if (change.cutTo) std::filesystem::resize_file(c.path, *change.cutTo);
    if (change.bytes) {
      std::fstream out(c.path, std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(static_cast<std::streamoff>(change.at));
      out.write(reinterpret_cast<const char*>(change.bytes->data()), static_cast<std::streamsize>(change.bytes->size()));
    }
  }
}

// Loads `file` with its data changed as `changes` say; answers what the
// slot holds and how often the reads began at the data again.
Seen loadChanging(Slot& s, const Bytes& file, int64_t dataStart, const std::vector<Change>& changes,
                  const Settings& settings, NormaliseWay way, size_t& visits) {
  const wavtest::TempFile temp(file);
  Changer changer{temp.path(), dataStart, changes};
  // With the faults the suite runs under, if any, and those put back after.
  const orlin::platform::FileFaults before = orlin::platform::fileFaults();
  orlin::platform::FileFaults faults = before;
  faults.beforeSystemRead = &changeAtDataStart;
  faults.hookContext = &changer;
  orlin::platform::setFileFaults(faults);
  const Seen seen = load(s, temp.path(), settings, way);
  orlin::platform::setFileFaults(before);
  visits = changer.visits;
  return seen;
}

// The peak pass read one content, the pass that stores another: the load
// holds the normalised conversion of what the last read delivered, as a
// single read of the changing file (the two-pass way) gives it. A peak
// that differs sends the load to a third read; one that stays needs none.
TEST_F(ReaderTest, AFileThatChangesBetweenTheReadsLoadsWhatTheLastReadDelivered) {
  std::mt19937 rng(22);
  struct Form {
    std::string name;
    orlin::Encoding encoding;
    uint16_t channels;
    Settings settings;
  };
  const std::vector<Form> forms = {
      {"16-bit stereo, float cells", orlin::Encoding::pcm16, 2, {.stereoMode = 1, .normaliseGain = 1.0f}},
      {"16-bit mono, 16-bit cells", orlin::Encoding::pcm16, 1, {.storageMode = 1, .normaliseGain = 0.5f}},
      {"float mono, float cells", orlin::Encoding::float32, 1, {.normaliseGain = 1.0f}},
      {"24-bit stereo, 16-bit cells, LoFi 2", orlin::Encoding::pcm24, 2,
       {.storageMode = 1, .lofiFactor = 2, .stereoMode = 1, .normaliseGain = 0.25f}},
  };
  for (const Form& form : forms) {
    const uint32_t b = orlin::bytesPerSample(form.encoding);
    const size_t count = (orlin::kReadBlockBytes / b + 64) / 2 * 2;  // samples: past the first block
    const Bytes quiet = samples(form.encoding, count, 0.25, rng);
    wavtest::Fmt fmt{.formatTag = static_cast<uint16_t>(form.encoding == orlin::Encoding::float32 ? 3 : 1),
                     .channels = form.channels,
                     .bitsPerSample = static_cast<uint16_t>(b * 8)};
    const Bytes file = wavtest::WavFile().fmt(fmt).data(quiet).smpl({{.start = 5, .end = 50}}).bytes();
    const auto dataStart = static_cast<int64_t>(std::search(file.begin(), file.end(), quiet.begin(), quiet.end()) -
                                                file.begin());
    const auto at = [&](size_t sample) { return static_cast<uint64_t>(dataStart) + sample * b; };
    // Louder samples late in the data (a new peak in every channel and at
    // every LoFi), and quiet ones early (the peak stays).
    const Bytes louder = encoded(form.encoding, std::vector<double>(32, -0.9));
    const Bytes other = encoded(form.encoding, std::vector<double>(2, 0.01));
    struct Case {
      std::string name;
      std::vector<Change> changes;  // as the reads of the load in one store meet them
      size_t visits;                // reads from the start of the data it makes
    };
    const std::vector<Case> cases = {
        {"a new peak", {{.visit = 2, .bytes = louder, .at = at(count - 40)}}, 3},
        {"the same peak", {{.visit = 2, .bytes = other, .at = at(6)}}, 2},
        {"a new peak, then another", {{.visit = 2, .bytes = louder, .at = at(count - 40)},
                                      {.visit = 3, .bytes = louder, .at = at(100)}}, 3},
        {"cut inside the data", {{.visit = 2, .cutTo = at(count / 3) + 1}}, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(form.name + ", " + c.name);
      // The two-pass way reads the data once: it meets the last change.
      Change last = c.changes.back();
      last.visit = 1;
      std::vector<Change> once = {last};
      for (const Change& change : c.changes) {
        if (change.bytes && change.visit < c.changes.back().visit) once.insert(once.begin(), {1, change.bytes, change.at});
      }
      size_t visits = 0;
      const Seen want = loadChanging(newSlot(), file, dataStart, once, form.settings, NormaliseWay::twoPasses, visits);
      ASSERT_EQ(visits, 1u);
      const Seen got = loadChanging(newSlot(), file, dataStart, c.changes, form.settings, NormaliseWay::inOneStore,
                                    visits);
      ASSERT_EQ(want.result, 0);
      expectSame(got, want);
      if (c.visits != 0) {
        EXPECT_EQ(visits, c.visits);
      }
      EXPECT_EQ(orlin::loadLock.load(), 0);
      if (HasFatalFailure()) return;
    }
  }
}

// The real corpus, normalised at two levels into both cell types: the same
// loads, and the same refusals.
TEST_F(ReaderTest, CorpusLoadsTheSameNormalisedInOneStore) {
  SKIP_UNDER_FILE_FAULTS();
  const std::filesystem::path corpus = std::filesystem::path(ORLIN_CORPUS_DIR) / "files";
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.path().extension() != ".wav") continue;
    ++files;
    for (int32_t storage : {0, 1}) {
      for (float gain : {1.0f, 0.25f}) {
        SCOPED_TRACE(entry.path().filename().string() + ", storage " + std::to_string(storage) + ", gain " +
                     std::to_string(gain));
        const Settings settings{.storageMode = storage, .stereoMode = 1, .normaliseGain = gain};
        const Seen want = load(newSlot(), entry.path().string(), settings, NormaliseWay::twoPasses);
        const Seen got = load(newSlot(), entry.path().string(), settings, NormaliseWay::inOneStore);
        expectSame(got, want);
        if (HasFatalFailure()) return;
      }
    }
  }
  EXPECT_GT(files, 0u);
}

}  // namespace

// Fixtures of the `sehost prepare` tests: the formats the loader refuses
// (extensible, big-endian, 8-bit, 64-bit float, G.711), what the loader makes
// of a file (its record and cells, through `sehost load --dump`), and what
// libsndfile reads from it.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/sehost/sehost_run.h"
#include "tests/support/wav_writer.h"

namespace preparetest {

namespace fs = std::filesystem;
using sehosttest::JsonObject;
using sehosttest::TempDir;
using wavtest::Bytes;

inline constexpr uint16_t kPcmTag = 1;
inline constexpr uint16_t kFloatTag = 3;
inline constexpr uint16_t kALawTag = 6;
inline constexpr uint16_t kMuLawTag = 7;
inline constexpr uint16_t kExtensibleTag = 0xFFFE;

// The extension of a WAVE_FORMAT_EXTENSIBLE "fmt ": cbSize 22, the valid
// bits, the channel mask and the sub-format GUID {code-0000-0010-8000-00AA00389B71}.
inline Bytes extension(uint16_t validBits, uint32_t mask, uint32_t code) {
  Bytes out;
  wavtest::putU16(out, 22);
  wavtest::putU16(out, validBits);
  wavtest::putU32(out, mask);
  wavtest::putU32(out, code);
  for (int b : {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
    out.push_back(static_cast<uint8_t>(b));
  return out;
}

inline wavtest::Fmt extensibleFmt(uint16_t channels, uint16_t container, uint16_t validBits, uint32_t code) {
  return {.formatTag = kExtensibleTag,
          .channels = channels,
          .bitsPerSample = container,
          .extra = extension(validBits, channels == 2 ? 3u : 4u, code)};
}

inline Bytes float64(const std::vector<double>& samples) {
  Bytes out;
  for (double d : samples) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    wavtest::putU32(out, static_cast<uint32_t>(u));
    wavtest::putU32(out, static_cast<uint32_t>(u >> 32));
  }
  return out;
}

// Every `width`-byte group of `bytes` reversed: little-endian words turned
// big-endian.
inline Bytes swapped(Bytes bytes, size_t width) {
  for (size_t i = 0; i + width <= bytes.size(); i += width)
    std::reverse(bytes.begin() + static_cast<ptrdiff_t>(i), bytes.begin() + static_cast<ptrdiff_t>(i + width));
  return bytes;
}

// A big-endian "RIFX" file: sizes big-endian; bodies as given (the test
// turns their fields and samples big-endian).
class RifxFile {
 public:
  RifxFile& chunk(std::string_view id, const Bytes& body) {
    wavtest::putId(body_, id);
    putBig(body_, static_cast<uint32_t>(body.size()));
    body_.insert(body_.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) body_.push_back(0);
    return *this;
  }
  Bytes bytes() const {
    Bytes out;
    wavtest::putId(out, "RIFX");
    putBig(out, static_cast<uint32_t>(body_.size() + 4));
    wavtest::putId(out, "WAVE");
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
  }

 private:
  static void putBig(Bytes& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  Bytes body_;
};

// A "fmt " body with its fields big-endian.
inline Bytes bigEndianFmt(const wavtest::Fmt& f) {
  Bytes le = wavtest::fmtBody(f);
  Bytes out;
  for (size_t at : {0, 2}) out.insert(out.end(), {le[at + 1], le[at]});
  for (size_t at : {4, 8}) out.insert(out.end(), {le[at + 3], le[at + 2], le[at + 1], le[at]});
  for (size_t at : {12, 14}) out.insert(out.end(), {le[at + 1], le[at]});
  return out;
}

// ---------------------------------------------------------------------------
// What libsndfile reads
// ---------------------------------------------------------------------------

struct SfReading {
  bool opened = false;
  int channels = 0;
  int format = 0;
  int64_t frames = 0;
  std::vector<double> samples;  // normalised as libsndfile does (+-1 full scale)
  std::vector<int> ints;        // the same samples as left-justified 32-bit integers
  std::vector<float> floats;
};

inline SfReading readWithSndfile(const std::string& path) {
  SfReading r;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return r;
  r.opened = true;
  r.channels = info.channels;
  r.format = info.format;
  r.frames = info.frames;
  const auto n = static_cast<size_t>(info.frames * info.channels);
  r.samples.resize(n);
  r.samples.resize(static_cast<size_t>(sf_read_double(f, r.samples.data(), static_cast<sf_count_t>(n))));
  sf_seek(f, 0, SEEK_SET);
  r.ints.resize(n);
  r.ints.resize(static_cast<size_t>(sf_read_int(f, r.ints.data(), static_cast<sf_count_t>(n))));
  sf_seek(f, 0, SEEK_SET);
  r.floats.resize(n);
  r.floats.resize(static_cast<size_t>(sf_read_float(f, r.floats.data(), static_cast<sf_count_t>(n))));
  sf_close(f);
  return r;
}

// ---------------------------------------------------------------------------
// What the loader makes of a file
// ---------------------------------------------------------------------------

struct Load {
  JsonObject record;   // the slot's JSON line less "file", "argument" and "stamp"
  std::string cells;   // slot0.cells
  std::string header;  // slot0.header
};

// Loads `path` alone with `settings`; fails the test unless it loads.
inline Load loadOne(const std::string& path, const std::vector<std::string>& settings = {}) {
  TempDir dump;
  std::vector<std::string> args = {"load", "--json", "--dump", dump.path().string()};
  args.insert(args.end(), settings.begin(), settings.end());
  args.push_back(path);
  const sehosttest::Outcome run = sehosttest::sehost(args);
  Load out;
  EXPECT_EQ(run.status, 0) << run.err;
  const auto objects = sehosttest::jsonLines(run.out);
  if (objects.size() != 1) {
    ADD_FAILURE() << "not one slot: " << run.out;
    return out;
  }
  out.record = objects[0];
  EXPECT_GE(sehosttest::number(out.record, "stamp"), 0) << path << " did not load: " << run.out;
  for (const char* key : {"file", "argument", "stamp"}) out.record.erase(key);
  out.cells = sehosttest::readAll(dump.path() / "slot0.cells");
  out.header = sehosttest::readAll(dump.path() / "slot0.header");
  return out;
}

// The settings both a prepared copy and its plain twin are loaded with: the
// defaults, and float cells mixed to one channel at LoFi 4 and normalised.
inline const std::vector<std::vector<std::string>> kLoadSettings = {
    {},
    {"--storage", "32bit", "--stereo", "Mono", "--lofi", "4", "--normalise", "0"},
};

inline std::string recordText(const JsonObject& o) {
  std::string out;
  for (const auto& [key, value] : o) out += key + "=" + value.text + " ";
  return out;
}

// The loader gives `prepared` the record and cells it gives `twin`, under
// every setting of kLoadSettings.
inline void expectLoadsLike(const std::string& prepared, const std::string& twin) {
  for (const auto& settings : kLoadSettings) {
    SCOPED_TRACE(settings.empty() ? std::string("default settings") : "--storage 32bit --stereo Mono --lofi 4");
    const Load a = loadOne(prepared, settings);
    const Load b = loadOne(twin, settings);
    EXPECT_EQ(recordText(a.record), recordText(b.record));
    EXPECT_TRUE(a.cells == b.cells) << "the cells differ (" << a.cells.size() << " and " << b.cells.size()
                                    << " bytes)";
    EXPECT_TRUE(a.header == b.header) << "the headers differ";
  }
}

// The one output file of a run of prepare into `dir`; empty when none.
inline std::string onlyFileIn(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) found.push_back(e.path().string());
  if (found.size() != 1) return {};
  return found[0];
}

}  // namespace preparetest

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
inline constexpr uint16_t kExtensibleTag = wavtest::kExtensibleFormatTag;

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

using wavtest::bigEndianFmt;
using wavtest::extensibleFmt;
using wavtest::extension;
using wavtest::RifxFile;
using wavtest::swapped;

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

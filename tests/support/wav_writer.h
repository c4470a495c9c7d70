// A small RIFF/WAVE writer for tests: builds files in memory, chunk by chunk,
// with any "fmt " fields, any chunk order, odd sizes with or without the pad
// byte, declared sizes that differ from the bytes written, and the loader's own
// "TQlp" and "TQch" chunks; also the extensible "fmt " and big-endian "RIFX"
// files. Header-only; writes the result to a temporary file that is removed
// when its TempFile goes out of scope.
//
//   auto file = WavFile()
//                   .fmt({.channels = 2, .bitsPerSample = 16})
//                   .data(pcm16({1, -1, 2, -2}))
//                   .smpl({{.type = 0, .start = 100, .end = 199}})
//                   .write();
//   load(file.path());
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace wavtest {

using Bytes = std::vector<uint8_t>;

inline void putU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void putU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void putI32(Bytes& out, int32_t v) { putU32(out, static_cast<uint32_t>(v)); }
inline void putId(Bytes& out, std::string_view id) {
  for (size_t i = 0; i < 4; ++i) out.push_back(i < id.size() ? static_cast<uint8_t>(id[i]) : ' ');
}
inline void setU32(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Sample encoders: little-endian bodies for a "data" chunk. Two-channel data
// is given interleaved (left, right, left, right, ...).
inline Bytes pcm16(const std::vector<int16_t>& samples) {
  Bytes out;
  for (int16_t s : samples) putU16(out, static_cast<uint16_t>(s));
  return out;
}
// 24-bit values in -8388608..8388607, written as three bytes.
inline Bytes pcm24(const std::vector<int32_t>& samples) {
  Bytes out;
  for (int32_t s : samples) {
    const auto u = static_cast<uint32_t>(s);
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
    out.push_back(static_cast<uint8_t>(u >> 16));
  }
  return out;
}
inline Bytes pcm32(const std::vector<int32_t>& samples) {
  Bytes out;
  for (int32_t s : samples) putI32(out, s);
  return out;
}
inline Bytes float32(const std::vector<float>& samples) {
  Bytes out;
  for (float s : samples) {
    uint32_t u;
    std::memcpy(&u, &s, sizeof u);
    putU32(out, u);
  }
  return out;
}

// The fields of a "fmt " chunk. byteRate and blockAlign are derived when left
// at 0. `extra` follows the 16 standard bytes (e.g. cbSize and an extension);
// `bodyBytes`, when set, cuts the body short or zero-extends it.
struct Fmt {
  uint16_t formatTag = 1;
  uint16_t channels = 1;
  uint32_t sampleRate = 44100;
  uint32_t byteRate = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 16;
  Bytes extra = {};
  std::optional<uint32_t> bodyBytes = {};
};

// One loop record of a "smpl" chunk. `end` is the loop's last frame.
struct SmplLoop {
  uint32_t cuePointId = 0;
  uint32_t type = 0;  // bit 0: alternating
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t fraction = 0;
  uint32_t playCount = 0;
};

// The six words of a "TQlp" chunk.
struct Tqlp {
  int32_t playStart = -1;
  int32_t playEnd = -1;
  int32_t loopStart = -1;
  int32_t loopEnd = -1;
  int32_t loopFraction = 0;
  int32_t loopMode = 0;
};

// How one chunk is written. `declaredSize` replaces the size field (a size
// that lies); `pad` adds the RIFF pad byte after an odd-sized body (the RIFF
// rule; set it to false for the common writer bug of a missing pad byte).
struct ChunkOptions {
  std::optional<uint32_t> declaredSize = {};
  bool pad = true;
};

inline constexpr size_t kSmplFixedBytes = 36;
inline constexpr size_t kSmplLoopBytes = 24;
inline constexpr size_t kTqchBytes = 1416;

inline Bytes smplBody(const std::vector<SmplLoop>& loops, std::optional<uint32_t> loopCount = {},
                      const Bytes& samplerData = {}) {
  Bytes out;
  for (int i = 0; i < 7; ++i) putU32(out, 0);  // manufacturer .. SMPTE offset
  putU32(out, loopCount.value_or(static_cast<uint32_t>(loops.size())));
  putU32(out, static_cast<uint32_t>(samplerData.size()));
  for (const SmplLoop& l : loops) {
    putU32(out, l.cuePointId);
    putU32(out, l.type);
    putU32(out, l.start);
    putU32(out, l.end);
    putU32(out, l.fraction);
    putU32(out, l.playCount);
  }
  out.insert(out.end(), samplerData.begin(), samplerData.end());
  return out;
}

inline Bytes tqlpBody(const Tqlp& t) {
  Bytes out;
  for (int32_t w : {t.playStart, t.playEnd, t.loopStart, t.loopEnd, t.loopFraction, t.loopMode})
    putI32(out, w);
  return out;
}

inline Bytes fmtBody(const Fmt& f) {
  Bytes out;
  const uint16_t align = f.blockAlign != 0
                             ? f.blockAlign
                             : static_cast<uint16_t>(f.channels * ((f.bitsPerSample + 7) / 8));
  putU16(out, f.formatTag);
  putU16(out, f.channels);
  putU32(out, f.sampleRate);
  putU32(out, f.byteRate != 0 ? f.byteRate : f.sampleRate * align);
  putU16(out, align);
  putU16(out, f.bitsPerSample);
  out.insert(out.end(), f.extra.begin(), f.extra.end());
  if (f.bodyBytes) out.resize(*f.bodyBytes, 0);
  return out;
}

inline constexpr uint16_t kExtensibleFormatTag = 0xFFFE;

// The extension of a WAVE_FORMAT_EXTENSIBLE "fmt ": cbSize 22, the valid
// bits, the channel mask and the sub-format GUID {code-0000-0010-8000-00AA00389B71}.
inline Bytes extension(uint16_t validBits, uint32_t mask, uint32_t code) {
  Bytes out;
  putU16(out, 22);
  putU16(out, validBits);
  putU32(out, mask);
  putU32(out, code);
  for (int b : {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
    out.push_back(static_cast<uint8_t>(b));
  return out;
}

inline Fmt extensibleFmt(uint16_t channels, uint16_t container, uint16_t validBits, uint32_t code) {
  return {.formatTag = kExtensibleFormatTag,
          .channels = channels,
          .bitsPerSample = container,
          .extra = extension(validBits, channels == 2 ? 3u : 4u, code)};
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
    putId(body_, id);
    putBig(body_, static_cast<uint32_t>(body.size()));
    body_.insert(body_.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) body_.push_back(0);
    return *this;
  }
  Bytes bytes() const {
    Bytes out;
    putId(out, "RIFX");
    putBig(out, static_cast<uint32_t>(body_.size() + 4));
    putId(out, "WAVE");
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
inline Bytes bigEndianFmt(const Fmt& f) {
  Bytes le = fmtBody(f);
  Bytes out;
  for (const size_t at : {size_t{0}, size_t{2}}) out.insert(out.end(), {le[at + 1], le[at]});
  for (const size_t at : {size_t{4}, size_t{8}}) out.insert(out.end(), {le[at + 3], le[at + 2], le[at + 1], le[at]});
  for (const size_t at : {size_t{12}, size_t{14}}) out.insert(out.end(), {le[at + 1], le[at]});
  return out;
}

// A file on disk, removed on destruction.
class TempFile {
 public:
  explicit TempFile(const Bytes& bytes) {
    static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
    const int pid = _getpid();
#else
    const int pid = static_cast<int>(::getpid());
#endif
    path_ = (std::filesystem::temp_directory_path() /
             ("orlin_wav_" + std::to_string(pid) + "_" + std::to_string(counter++) + ".wav"))
                .string();
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFile& operator=(TempFile&& other) noexcept {
    if (this != &other) {
      remove();
      path_ = std::exchange(other.path_, {});
    }
    return *this;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { remove(); }
  const std::string& path() const { return path_; }

 private:
  void remove() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  std::string path_;
};

// Builds a RIFF file. The 12-byte header comes first ("RIFF", size, "WAVE"
// unless changed); its size field is the total minus 8 unless riffSize() sets
// it. Chunks follow in the order they are added.
class WavFile {
 public:
  WavFile& riffTag(std::string_view tag) {
    riffTag_ = std::string(tag);
    return *this;
  }
  WavFile& formType(std::string_view form) {
    formType_ = std::string(form);
    return *this;
  }
  WavFile& riffSize(uint32_t size) {
    riffSize_ = size;
    return *this;
  }

  // Any chunk: id, body, and how its size and pad byte are written.
  WavFile& chunk(std::string_view id, const Bytes& body, ChunkOptions options = {}) {
    putId(body_, id);
    putU32(body_, options.declaredSize.value_or(static_cast<uint32_t>(body.size())));
    body_.insert(body_.end(), body.begin(), body.end());
    if (options.pad && (body.size() % 2) != 0) body_.push_back(0);
    return *this;
  }
  WavFile& fmt(const Fmt& f, ChunkOptions options = {}) { return chunk("fmt ", fmtBody(f), options); }
  WavFile& data(const Bytes& body, ChunkOptions options = {}) { return chunk("data", body, options); }
  WavFile& smpl(const std::vector<SmplLoop>& loops, ChunkOptions options = {}) {
    return chunk("smpl", smplBody(loops), options);
  }
  WavFile& tqlp(const Tqlp& t, ChunkOptions options = {}) { return chunk("TQlp", tqlpBody(t), options); }
  WavFile& tqch(const Bytes& header, ChunkOptions options = {}) { return chunk("TQch", header, options); }
  // Bytes written as they are (a stray pad byte, a broken header, ...).
  WavFile& raw(const Bytes& bytes) {
    body_.insert(body_.end(), bytes.begin(), bytes.end());
    return *this;
  }

  Bytes bytes() const {
    Bytes out;
    putId(out, riffTag_);
    putU32(out, riffSize_.value_or(static_cast<uint32_t>(body_.size() + 4)));
    putId(out, formType_);
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
  }
  // The file's first `count` bytes (a file cut short).
  Bytes truncated(size_t count) const {
    Bytes out = bytes();
    out.resize(std::min(count, out.size()));
    return out;
  }
  TempFile write() const { return TempFile(bytes()); }

 private:
  std::string riffTag_ = "RIFF";
  std::string formType_ = "WAVE";
  std::optional<uint32_t> riffSize_;
  Bytes body_;
};

}  // namespace wavtest

// A large 16-bit WAV file in the temporary folder (mono unless asked for two
// channels), written in pieces so that tens of megabytes never sit in memory
// twice. Removed on destruction. Used by the concurrency tests and the
// background-loading, plot and render benchmarks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/wav_writer.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace loadertest {

class LargeWavFile {
 public:
  // Sample i of the file (of its interleaved samples, with two channels).
  static int16_t sampleAt(uint32_t i) { return static_cast<int16_t>(static_cast<int32_t>((i * 37u) % 60001u) - 30000); }

  // `loop`: a forward "smpl" loop after the data (its last frame is loop->end).
  explicit LargeWavFile(uint32_t frames, const std::string& tag = "large", uint16_t channels = 1,
                        std::optional<wavtest::SmplLoop> loop = std::nullopt)
      : frames_(frames) {
#if defined(_WIN32)
    const int pid = _getpid();
#else
    const int pid = static_cast<int>(::getpid());
#endif
    static uint32_t counter = 0;
    path_ = (std::filesystem::temp_directory_path() /
             ("orlin_" + tag + "_" + std::to_string(pid) + "_" + std::to_string(counter++) + ".wav"))
                .string();
    constexpr uint32_t kBytesPerSample = 2;
    const uint32_t samples = frames * channels;
    const uint32_t dataBytes = samples * kBytesPerSample;
    const wavtest::Bytes fmt = wavtest::fmtBody({.channels = channels, .sampleRate = 44100});
    wavtest::Bytes tail;
    if (loop) {
      const wavtest::Bytes smpl = wavtest::smplBody({*loop});
      wavtest::putId(tail, "smpl");
      wavtest::putU32(tail, static_cast<uint32_t>(smpl.size()));
      tail.insert(tail.end(), smpl.begin(), smpl.end());
    }
    wavtest::Bytes head;
    wavtest::putId(head, "RIFF");
    wavtest::putU32(head, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + dataBytes + tail.size()));
    wavtest::putId(head, "WAVE");
    wavtest::putId(head, "fmt ");
    wavtest::putU32(head, static_cast<uint32_t>(fmt.size()));
    head.insert(head.end(), fmt.begin(), fmt.end());
    wavtest::putId(head, "data");
    wavtest::putU32(head, dataBytes);

    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    constexpr uint32_t kPieceSamples = 1u << 16;
    std::vector<uint8_t> piece;
    for (uint32_t first = 0; first < samples; first += kPieceSamples) {
      piece.clear();
      for (uint32_t i = first; i < samples && i < first + kPieceSamples; ++i)
        wavtest::putU16(piece, static_cast<uint16_t>(sampleAt(i)));
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    }
    out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    ok_ = static_cast<bool>(out);
  }
  LargeWavFile(const LargeWavFile&) = delete;
  LargeWavFile& operator=(const LargeWavFile&) = delete;
  ~LargeWavFile() { std::remove(path_.c_str()); }

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  uint32_t frames() const { return frames_; }

 private:
  uint32_t frames_;
  std::string path_;
  bool ok_ = false;
};

}  // namespace loadertest

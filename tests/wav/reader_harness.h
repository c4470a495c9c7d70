// One slot of a store, as the reader sees it, and a fixture that proves every
// test leaves no heap block behind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/sample_buffer.h"
#include "store/sample_store.h"
#include "tests/support/wav_writer.h"
#include "wav/wav_reader.h"

namespace readertest {

struct Settings {
  int32_t storageMode = 0;  // 0 "32bit", 1 "16bit", 2 "Mixed"
  int32_t lofiFactor = 1;
  int32_t stereoMode = 1;   // 0 "Mono", 1 "Stereo"
  float normaliseGain = 0.0f;
  float hostSampleRate = 44100.0f;
};

// Marks words of the record that the reader must never write.
inline void* const kUntouched = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5A5A5A5Au));

class Slot {
 public:
  Slot() {
    std::memset(&record, 0xFF, sizeof record);  // every word -1, as after initialisation
    record.fileTableAddr = kUntouched;
    setName(orlin::kEmptyFileName);
  }
  ~Slot() { orlin::releaseSampleBuffer(buffer); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  void setName(const std::string& path) {
    std::memset(name, 0, sizeof name);
    std::memcpy(name, path.data(), std::min(path.size(), sizeof name - 1));
  }

  int32_t load(const std::string& path, const Settings& s = {}) {
    setName(path);
    orlin::LoadRequest request{};
    request.path = name;
    request.infoRecord = &record;
    request.bufferSlot = &buffer;
    request.normaliseGain = s.normaliseGain;
    request.hostSampleRate = s.hostSampleRate;
    request.lofiFactor = s.lofiFactor;
    request.stereoMode = s.stereoMode;
    request.normaliseIndex = 0;
    request.slotIndex = 0;
    request.storageMode = s.storageMode;
    return orlin::readWavFile(&request);
  }
  int32_t load(const wavtest::WavFile& file, const Settings& s = {}) {
    const wavtest::TempFile temp = file.write();
    return load(temp.path(), s);
  }
  int32_t loadBytes(const wavtest::Bytes& bytes, const Settings& s = {}) {
    const wavtest::TempFile temp(bytes);
    return load(temp.path(), s);
  }

  bool isEmpty() const { return buffer == nullptr && std::strcmp(name, orlin::kEmptyFileName) == 0; }

  float floatCell(int64_t i) const { return static_cast<const float*>(record.samplePtr)[i]; }
  int16_t intCell(int64_t i) const { return static_cast<const int16_t*>(record.samplePtr)[i]; }

  // Cell index of a region address (it may lie outside the sample).
  int64_t cellIndex(void* address, uint32_t cellBytes) const {
    const auto delta = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(address) -
                                             reinterpret_cast<uintptr_t>(record.samplePtr));
    return static_cast<int64_t>(delta) / static_cast<int64_t>(cellBytes);
  }

  orlin::FileName name;
  orlin::SampleInfo record;
  void* buffer = nullptr;
};

// Every test ends with as many heap blocks as it started with, and with the
// lock free and the failure hook off.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { liveAtStart_ = orlin::platform::liveHeapBlocks(); }
  void TearDown() override {
    orlin::platform::failHeapAllocation(0);
    slots_.clear();
    EXPECT_EQ(orlin::platform::liveHeapBlocks(), liveAtStart_) << "a heap block leaked or was freed twice";
  }
  Slot& slot() { return newSlot(); }
  Slot& newSlot() {
    slots_.push_back(std::make_unique<Slot>());
    return *slots_.back();
  }

 private:
  int32_t liveAtStart_ = 0;
  std::vector<std::unique_ptr<Slot>> slots_;
};

// Value of a 16-bit sample in a float cell at LoFi 1.
inline float floatCellOf16(int32_t sample) {
  return static_cast<float>(static_cast<double>(sample) * (0.99998 / 32768.0));
}

// n frames of a 16-bit pattern, interleaved when two channels: left k*7-500,
// right 300-k*5 (kept within range for n up to a few thousand).
inline std::vector<int16_t> pattern16(int32_t frames, int32_t channels) {
  std::vector<int16_t> out;
  for (int32_t k = 0; k < frames; ++k) {
    out.push_back(static_cast<int16_t>((k * 7) % 20000 - 500));
    if (channels == 2) out.push_back(static_cast<int16_t>(300 - (k * 5) % 20000));
  }
  return out;
}

inline wavtest::WavFile mono16(int32_t frames) {
  return wavtest::WavFile().fmt({.channels = 1}).data(wavtest::pcm16(pattern16(frames, 1)));
}

}  // namespace readertest

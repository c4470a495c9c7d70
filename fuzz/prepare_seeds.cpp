// `sehost prepare`'s seeds for the replay driver: small files of what it
// leaves alone, mends and refuses: plain 16- and 24-bit files with loop
// chunks, a pad byte after "LIST", "data" before "fmt ", 8-bit, 64-bit float,
// mu-law, extensible, big-endian, 24-bit samples in 4-byte containers, a
// "data" chunk cut short, a lone sample ending stereo data, cue points, and
// a file of three channels.
#include "fuzz/prepare_fuzz.h"
#include "fuzz/replay.h"

namespace orlinfuzz {

namespace {

constexpr uint16_t kFloatTag = 3;
constexpr uint16_t kMuLawTag = 7;
constexpr uint32_t kPcmCode = 1;
constexpr int kFrames = 96;

}  // namespace

ReplayTarget replayTarget() {
  using namespace wavtest;
  std::vector<int16_t> wave;
  for (int i = 0; i < 2 * kFrames; ++i) wave.push_back(static_cast<int16_t>((i % 24) * 1200 - 14000));
  std::vector<int32_t> wide;
  for (int i = 0; i < 2 * kFrames; ++i) wide.push_back((i % 32) * 250000 - 4000000);
  Bytes bytes8;
  for (int i = 0; i < kFrames; ++i) bytes8.push_back(static_cast<uint8_t>(i * 5));
  Bytes doubles;
  for (int i = 0; i < kFrames; ++i) {
    const double d = i / 48.0 - 1.0;
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    putU32(doubles, static_cast<uint32_t>(u));
    putU32(doubles, static_cast<uint32_t>(u >> 32));
  }
  Bytes in4;  // 24-bit samples in the top bytes of 4-byte containers
  for (int i = 0; i < kFrames; ++i) putI32(in4, wide[static_cast<size_t>(i)] * 256);
  Bytes cue;
  putU32(cue, 1);
  for (uint32_t w : {1u, 20u, 0x61746164u, 0u, 0u, 20u}) putU32(cue, w);
  Bytes bigEndian16;
  for (int i = 0; i < kFrames; ++i) putU16(bigEndian16, static_cast<uint16_t>(wave[static_cast<size_t>(i)]));
  const Bytes header(kTqchBytes, 0x42);
  return {
      "prepare_fuzz_replay",
      {
          WavFile().fmt({}).data(pcm16(wave)).smpl({{.start = 10, .end = 80}}).bytes(),
          WavFile().fmt({.channels = 2, .bitsPerSample = 24}).chunk("LIST", Bytes(9, 'l')).data(pcm24(wide))
              .tqlp({.playStart = 2, .playEnd = 90, .loopStart = 5, .loopEnd = 60}).bytes(),
          WavFile().data(pcm16(wave)).fmt({}).tqch(header).bytes(),
          WavFile().fmt({.bitsPerSample = 8}).data(bytes8).smpl({{.type = 1, .start = 4, .end = 40}}).bytes(),
          WavFile().fmt({.formatTag = kFloatTag, .bitsPerSample = 64}).data(doubles).bytes(),
          WavFile().fmt({.formatTag = kMuLawTag, .bitsPerSample = 8}).data(bytes8).bytes(),
          WavFile().fmt(extensibleFmt(2, 24, 24, kPcmCode)).data(pcm24(wide)).smpl({{.start = 3, .end = 70}}).bytes(),
          RifxFile().chunk("fmt ", bigEndianFmt({})).chunk("data", swapped(bigEndian16, 2)).bytes(),
          WavFile().fmt({.channels = 1, .blockAlign = 4, .bitsPerSample = 24}).data(in4).bytes(),
          WavFile().fmt({}).data(pcm16(wave), {.declaredSize = 4096}).bytes(),
          WavFile().fmt({.channels = 2}).data(pcm16({1, 2, 3, 4, 5})).bytes(),
          WavFile().fmt({}).data(pcm16(wave)).chunk("cue ", cue).bytes(),
          WavFile().fmt({.channels = 3}).data(pcm16(wave)).bytes(),
      },
      kPrepareSelectorCount,
      2,  // a large file: none and --loop on the whole file (each copy is written and loaded)
  };
}

}  // namespace orlinfuzz

// The WAV reader's seeds for the replay driver: small files of every
// encoding, both channel counts, loop chunks before and after "data", and a
// "data" chunk that declares more than it holds.
#include "fuzz/replay.h"
#include "fuzz/wav_reader_fuzz.h"

namespace orlinfuzz {

ReplayTarget replayTarget() {
  using namespace wavtest;
  std::vector<int16_t> ramp;
  for (int i = 0; i < 300; ++i) ramp.push_back(static_cast<int16_t>(i * 97 - 12000));
  std::vector<int32_t> wide;
  for (int i = 0; i < 300; ++i) wide.push_back(i * 27961 - 4000000);
  std::vector<float> floats;
  for (int i = 0; i < 300; ++i) floats.push_back(static_cast<float>(i) / 150.0f - 1.0f);
  Bytes header(kTqchBytes, 0x42);
  return {
      "wav_fuzz_replay",
      {
          WavFile().fmt({}).data(pcm16(ramp)).smpl({{.start = 10, .end = 200}}).bytes(),
          WavFile().fmt({.channels = 2}).data(pcm16(ramp)).tqch(header).tqlp({.loopStart = 5, .loopEnd = 100}).bytes(),
          WavFile().fmt({.channels = 2, .bitsPerSample = 24}).chunk("LIST", Bytes(9, 'l'), {.pad = false}).data(pcm24(wide)).bytes(),
          WavFile().tqlp({.playStart = 3, .playEnd = 90}).fmt({.bitsPerSample = 32}).data(pcm32(wide)).bytes(),
          WavFile().fmt({.formatTag = 3, .channels = 2, .bitsPerSample = 32, .extra = {0, 0}}).chunk("fact", Bytes(4, 0))
              .data(float32(floats)).smpl({{.type = 1, .start = 0, .end = 148}}).bytes(),
          WavFile().fmt({}).data(pcm16(ramp), {.declaredSize = 0xFFFFFFFFu}).bytes(),
      },
      kSelectorCount,
      kConverterSelectorCount,
  };
}

}  // namespace orlinfuzz

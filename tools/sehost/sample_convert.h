// The sample encodings `sehost prepare` reads, the plain ones it writes for
// the loader, and the conversion of one into the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sehost::convert {

// What one sample of the input is. Each has one plain encoding the loader
// reads (targetOf); the conversion into it is exact except float64, which
// rounds to the nearest float32.
enum class Source : uint8_t {
  pcmU8,    // 8-bit unsigned PCM (bits 1..8 in one byte)
  pcm16,    // signed PCM in a 2-byte container (bits 9..16)
  pcm24,    // signed PCM in a 3-byte container (bits 17..24)
  pcm32,    // signed PCM in a 4-byte container (bits 25..32)
  float32,
  float64,
  muLaw,    // G.711, one byte
  aLaw,     // G.711, one byte
};
inline constexpr int kSourceCount = 8;

// The encodings the loader reads.
enum class Target : uint8_t { pcm16, pcm24, pcm32, float32 };

// The input's format, as its "fmt " chunk gives it.
struct Format {
  Source source = Source::pcm16;
  bool bigEndian = false;       // a "RIFX" file: every word and sample big-endian
  uint16_t formatTag = 0;       // as in the file (0xFFFE: extensible)
  uint16_t subFormat = 0;       // the extensible format's sub-format code, else the tag
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t bitsPerSample = 0;   // as in the file (the container for extensible)
  uint16_t validBits = 0;       // extensible: the valid bits; else bitsPerSample
};

struct FormatResult {
  bool ok = false;
  Format format;
  std::string why;  // when !ok: why the samples cannot be converted, in words
};

// Reads the "fmt " body (`bytes` of it present; nothing past them is read).
// Refuses compressed formats other than mu-law and A-law, extensible formats
// without their extension or with a sub-format of that kind, sample sizes
// with no container, and channel counts other than 1 and 2.
FormatResult readFormat(const uint8_t* body, size_t bytes, bool bigEndian);

uint32_t sourceBytes(Source source);
Target targetOf(Source source);
uint32_t targetBytes(Target target);
uint16_t targetFormatTag(Target target);  // 1 integer PCM, 3 float
uint16_t targetBits(Target target);

// The loader reads the file's samples as they are: plain tag 1 with 16, 24
// or 32 bits, or tag 3 with 32, little-endian, one or two channels.
bool loaderReadsAsIs(const Format& format);

// What the conversion does, for the report line: from "extensible 24-bit
// PCM" to "plain 24-bit PCM", and the like; both empty when the loader reads
// the samples as they are.
struct Change {
  std::string from;
  std::string to;
};
Change describeChange(const Format& format);

// Converts `count` samples of `source` (big-endian when `bigEndian`) at `in`
// into their target encoding, little-endian, at `out`.
using Converter = void (*)(const uint8_t* in, size_t count, uint8_t* out);
Converter converterFor(Source source, bool bigEndian);

// The G.711 expansions to 16-bit linear values.
int16_t muLawToLinear(uint8_t code);
int16_t aLawToLinear(uint8_t code);

}  // namespace sehost::convert

// The sample encodings `sehost prepare` reads, the plain ones it writes for
// the loader, and the conversion of one into the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sehost::convert {

// The format tags of a "fmt " chunk that sehost reads or writes.
inline constexpr uint16_t kPcmTag = 1;
inline constexpr uint16_t kFloatTag = 3;
inline constexpr uint16_t kALawTag = 6;
inline constexpr uint16_t kMuLawTag = 7;
inline constexpr uint16_t kExtensibleTag = 0xFFFE;
// The fields of a "fmt " body without an extension.
inline constexpr uint32_t kPlainFmtBytes = 16;
inline constexpr uint16_t kBitsPerByte = 8;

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

// Where a value sits in a container larger than its bits, in plain PCM whose
// block align gives it one: in the top bits with zeros below (as the
// extensible format has it), or in the low bits with zeros or its sign above
// (as ALSA's arecord writes 24-bit samples in 4 bytes). No field says which;
// the samples show it (PlacementScan).
enum class Placement : uint8_t { top, low, unknown };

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
  uint16_t blockAlign = 0;      // as in the file
  // Plain PCM whose block align gives each sample a container larger than
  // its bits need (containerBytesOf): the container's bytes, whose source
  // `source` is, and where the values sit in it (unknown until scanned);
  // 0 for every other format.
  uint16_t containerBytes = 0;
  Placement placement = Placement::top;
};

struct FormatResult {
  bool ok = false;
  Format format;
  std::string why;  // when !ok: why the samples cannot be converted, in words
};

// The most of a "fmt " body readFormat reads: the fields of the extensible
// format.
inline constexpr size_t kFormatReadBytes = 40;

// Reads the "fmt " body (`bytes` of it present; nothing past them is read).
// Refuses compressed formats other than mu-law and A-law, extensible formats
// without their extension or with a sub-format of that kind, sample sizes
// with no container, samples of 8 bits or fewer in larger containers (signed
// or not, nothing says), and channel counts other than 1 and 2. On a refusal
// the fields read before it stay in `format`.
FormatResult readFormat(const uint8_t* body, size_t bytes, bool bigEndian);

// The container, in bytes, that a plain PCM (tag 1) "fmt " gives each sample
// through its block align, when that is larger than the whole bytes its bits
// need: 16 bits in 3 or 4 bytes, 24 bits in 4, and the like (block align =
// channels x container, a container of 2, 3 or 4 bytes). 0 for other tags,
// for a block align of 0 or one that matches no container, and where the
// container is what the bits need. The loader goes by the bits alone, so it
// reads such samples as packed ones.
uint16_t containerBytesOf(uint16_t formatTag, uint16_t channels, uint16_t bitsPerSample, uint16_t blockAlign);

// Where the values of a format with containerBytes sit, from its samples.
class PlacementScan {
 public:
  explicit PlacementScan(const Format& format);
  // `count` samples as the file holds them.
  void add(const uint8_t* samples, size_t count);
  // low when every sample fits it, else top when every sample fits that,
  // else unknown. Where both fit (the samples' low bits are zero and their
  // top bits zero or the sign), low is taken: the convention of plain PCM in
  // larger containers.
  Placement placement() const;

 private:
  Format format_;
  bool lowFits_ = true;
  bool topFits_ = true;
};

// Moves each value of a low-placed format to the top bits of its container,
// in `count` samples already converted (little-endian); changes nothing for
// any other format.
void moveToTop(const Format& format, uint8_t* samples, size_t count);

uint32_t sourceBytes(Source source);
Target targetOf(Source source);
uint32_t targetBytes(Target target);
uint16_t targetFormatTag(Target target);  // 1 integer PCM, 3 float
uint16_t targetBits(Target target);

// The loader reads the file's samples as they are: plain tag 1 with 16, 24
// or 32 bits, or tag 3 with 32, little-endian, one or two channels, in no
// larger containers.
bool loaderReadsAsIs(const Format& format);

// The kind of samples, for messages: "extensible 24-bit PCM", "32-bit
// float", "8-bit unsigned PCM", ...; the byte order is not named.
std::string describeFormat(const Format& format);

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

}  // namespace sehost::convert

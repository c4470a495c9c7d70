#include "tools/sehost/wavfile/sample_convert.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "tools/sehost/words/prepare_reasons.h"
#include "tools/sehost/wavfile/riff_file.h"
#include "tools/sehost/words/text_format.h"

namespace sehost::convert {

namespace {

using riff::field16;
using riff::field32;

// Offsets into the "fmt " body.
constexpr size_t kTagAt = 0;
constexpr size_t kChannelsAt = 2;
constexpr size_t kRateAt = 4;
constexpr size_t kAlignAt = 12;
constexpr size_t kBitsAt = 14;
constexpr size_t kExtensionSizeAt = 16;
constexpr size_t kValidBitsAt = 18;
constexpr size_t kSubFormatAt = 24;       // the GUID: Data1 (4), Data2 (2), Data3 (2), Data4 (8)
constexpr size_t kExtensibleFmtBytes = kFormatReadBytes;
constexpr uint16_t kExtensionBytes = 22;  // cbSize of the extensible format
// The sub-format GUIDs are {code-0000-0010-8000-00AA00389B71}.
constexpr size_t kGuidData2At = 4;
constexpr size_t kGuidData3At = 6;
constexpr size_t kGuidData4At = 8;
constexpr uint16_t kGuidData2 = 0x0000;
constexpr uint16_t kGuidData3 = 0x0010;
constexpr uint8_t kGuidData4[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint32_t kLargestCode = 0xFFFF;

constexpr uint16_t kMaxChannels = 2;
// The containers of integer PCM that a block align can give a sample.
constexpr unsigned kSmallestContainer = 2;
constexpr unsigned kLargestContainer = 4;

// ---- G.711 expansion (ITU-T G.711, the tables every decoder uses) ----

constexpr int16_t expandMuLaw(uint8_t code) {
  const int u = ~code & 0xFF;
  const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
  return static_cast<int16_t>((u & 0x80) != 0 ? 0x84 - t : t - 0x84);
}

constexpr int16_t expandALaw(uint8_t code) {
  const int a = code ^ 0x55;
  int t = (a & 0x0F) << 4;
  const int segment = (a & 0x70) >> 4;
  if (segment == 0) {
    t += 8;
  } else {
    t = (t + 0x108) << (segment - 1);
  }
  return static_cast<int16_t>((a & 0x80) != 0 ? t : -t);
}

template <int16_t (*Expand)(uint8_t)>
constexpr std::array<int16_t, 256> expansionTable() {
  std::array<int16_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = Expand(static_cast<uint8_t>(i));
  return table;
}
constexpr auto kMuLaw = expansionTable<expandMuLaw>();
constexpr auto kALaw = expansionTable<expandALaw>();
static_assert(kMuLaw[0x00] == -32124 && kMuLaw[0x80] == 32124 && kMuLaw[0xFF] == 0, "mu-law extremes");
static_assert(kALaw[0x55] == -8 && kALaw[0xD5] == 8 && kALaw[0x2A] == -32256, "A-law extremes");

// ---- One conversion loop, one traits type per source ----

// The container of `N` bytes at `p` as an unsigned number, in the file's
// byte order.
template <size_t N, bool BigEndian>
uint64_t loadContainer(const uint8_t* p) {
  uint64_t v = 0;
  for (size_t i = 0; i < N; ++i) v = v << 8 | p[BigEndian ? i : N - 1 - i];
  return v;
}

template <size_t N>
void storeLittle(uint64_t v, uint8_t* out) {
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Each source: bytes in, bytes out, and one sample from its container value.
// Integer PCM and float32 keep their bits; only the byte order changes.
template <Source S, size_t In>
struct SameBits {
  static constexpr Source source = S;
  static constexpr size_t inBytes = In;
  static constexpr size_t outBytes = In;
  static void one(uint64_t v, uint8_t* out) { storeLittle<In>(v, out); }
};

struct U8To16 {
  static constexpr Source source = Source::pcmU8;
  static constexpr size_t inBytes = 1;
  static constexpr size_t outBytes = 2;
  static void one(uint64_t v, uint8_t* out) {
    const int32_t centred = static_cast<int32_t>(v) - 128;
    storeLittle<2>(static_cast<uint16_t>(centred * 256), out);
  }
};

struct Float64To32 {
  static constexpr Source source = Source::float64;
  static constexpr size_t inBytes = 8;
  static constexpr size_t outBytes = 4;
  static void one(uint64_t v, uint8_t* out) {
    double d;
    std::memcpy(&d, &v, sizeof d);
    const auto f = static_cast<float>(d);  // round to nearest
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    storeLittle<4>(bits, out);
  }
};

template <Source S, const std::array<int16_t, 256>& Table>
struct LawTo16 {
  static constexpr Source source = S;
  static constexpr size_t inBytes = 1;
  static constexpr size_t outBytes = 2;
  static void one(uint64_t v, uint8_t* out) { storeLittle<2>(static_cast<uint16_t>(Table[v & 0xFF]), out); }
};

template <class T, bool BigEndian>
void convertRun(const uint8_t* in, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i, in += T::inBytes, out += T::outBytes)
    T::one(loadContainer<T::inBytes, BigEndian>(in), out);
}

struct Entry {
  Source source;
  Target target;
  uint32_t inBytes;
  Converter little;
  Converter big;
};

template <class T, Target To>
constexpr Entry E = {T::source, To, T::inBytes, &convertRun<T, false>, &convertRun<T, true>};

// One row per source, in the order of the enumeration.
constexpr Entry kEntries[] = {
    E<U8To16, Target::pcm16>,
    E<SameBits<Source::pcm16, 2>, Target::pcm16>,
    E<SameBits<Source::pcm24, 3>, Target::pcm24>,
    E<SameBits<Source::pcm32, 4>, Target::pcm32>,
    E<SameBits<Source::float32, 4>, Target::float32>,
    E<Float64To32, Target::float32>,
    E<LawTo16<Source::muLaw, kMuLaw>, Target::pcm16>,
    E<LawTo16<Source::aLaw, kALaw>, Target::pcm16>,
};
static_assert(std::size(kEntries) == kSourceCount, "one row per source");

constexpr bool rowsInOrder() {
  for (int i = 0; i < kSourceCount; ++i) {
    if (static_cast<int>(kEntries[i].source) != i) return false;
  }
  return true;
}
static_assert(rowsInOrder(), "row i converts source i");

const Entry& entryOf(Source source) { return kEntries[static_cast<size_t>(source)]; }

// ---- Words for the report ----

std::string sourceName(const Format& f) {
  const uint32_t containerBits = sourceBytes(f.source) * kBitsPerByte;
  switch (f.source) {
    case Source::muLaw: return "mu-law";
    case Source::aLaw: return "A-law";
    case Source::float32:
    case Source::float64: return textOf("%u-bit float", static_cast<unsigned>(containerBits));
    case Source::pcmU8:
    case Source::pcm16:
    case Source::pcm24:
    case Source::pcm32: break;
  }
  const char* kind = f.source == Source::pcmU8 ? " unsigned" : "";
  if (f.containerBytes != 0 && f.placement == Placement::low)
    return textOf("%u-bit PCM in the low bits of %u-bit containers", static_cast<unsigned>(f.validBits),
                  static_cast<unsigned>(containerBits));
  if (f.validBits != 0 && f.validBits != containerBits)
    return textOf("%u-bit%s PCM in %u-bit containers", static_cast<unsigned>(f.validBits), kind,
                  static_cast<unsigned>(containerBits));
  return textOf("%u-bit%s PCM", static_cast<unsigned>(containerBits), kind);
}

std::string targetName(Target t) {
  return t == Target::float32 ? "32-bit float" : textOf("%u-bit PCM", static_cast<unsigned>(targetBits(t)));
}

std::string decimal(unsigned v) { return std::to_string(v); }

// Whether the GUID's Data1..Data3 hold `code` with Data2 and Data3 standard,
// each field read in the byte order `bigEndian` gives.
bool guidFieldsAre(const uint8_t* guid, bool bigEndian, uint32_t& code) {
  code = field32(guid, bigEndian);
  return field16(guid + kGuidData2At, bigEndian) == kGuidData2 && field16(guid + kGuidData3At, bigEndian) == kGuidData3 &&
         code <= kLargestCode;
}

// The sub-format code of an extensible "fmt ", from its GUID; nothing when
// the GUID is not one of the standard {code-0000-0010-8000-00AA00389B71}.
// Microsoft's layout stores Data1..Data3 little-endian, as every RIFF file
// has it. Writers of big-endian "RIFX" files differ: every field big-endian
// (as libsndfile reads them), the 16-bit code big-endian and the rest in
// Microsoft's layout (as sox writes them), or Microsoft's bytes as they are.
// The last two cannot be told apart by their bytes: of the readings that
// fit, the first of a code that is converted counts, else the first.
std::optional<uint16_t> subFormatCode(const uint8_t* guid, bool bigEndian) {
  if (std::memcmp(guid + kGuidData4At, kGuidData4, sizeof kGuidData4) != 0) return std::nullopt;
  uint8_t sox[kGuidData4At];  // the code's two bytes swapped back: Microsoft's layout
  std::memcpy(sox, guid, sizeof sox);
  std::swap(sox[0], sox[1]);
  struct Reading {
    const uint8_t* fields;
    bool bigEndian;
  };
  const Reading readings[] = {{guid, false}, {guid, true}, {sox, false}};
  std::optional<uint16_t> first;
  for (const Reading& r : readings) {
    uint32_t code = 0;
    if ((r.bigEndian || r.fields == sox) && !bigEndian) continue;
    if (!guidFieldsAre(r.fields, r.bigEndian, code)) continue;
    const auto c = static_cast<uint16_t>(code);
    if (c == kPcmTag || c == kFloatTag || c == kMuLawTag || c == kALawTag) return c;
    if (!first) first = c;
  }
  return first;
}

// The source of a sub-format or plain tag with `bits` per container.
bool sourceOf(uint16_t code, uint16_t bits, bool extensible, Source& source, std::string& why) {
  switch (code) {
    case kPcmTag:
      if (bits == 0 || bits > 32) {
        why = wordsOf(PrepareNote::pcmSampleSize, {{"bits", decimal(bits)}});
        return false;
      }
      if (bits <= 8) {
        source = Source::pcmU8;
      } else if (bits <= 16) {
        source = Source::pcm16;
      } else if (bits <= 24) {
        source = Source::pcm24;
      } else {
        source = Source::pcm32;
      }
      return true;
    case kFloatTag:
      if (bits == 32 || bits == 64) {
        source = bits == 32 ? Source::float32 : Source::float64;
        return true;
      }
      why = wordsOf(PrepareNote::floatSampleSize, {{"bits", decimal(bits)}});
      return false;
    case kMuLawTag:
    case kALawTag:
      if (bits == kBitsPerByte) {
        source = code == kMuLawTag ? Source::muLaw : Source::aLaw;
        return true;
      }
      why = wordsOf(PrepareNote::lawSampleSize,
                    {{"law", code == kMuLawTag ? "mu-law" : "A-law"}, {"bits", decimal(bits)}});
      return false;
    default: {
      std::string format = textOf("0x%04X", static_cast<unsigned>(code));
      if (const char* name = formatTagName(code)) format += std::string(" (") + name + ")";
      if (extensible) format += " in the extensible format";
      why = wordsOf(PrepareNote::compressedFormat, {{"format", format}});
      return false;
    }
  }
}

}  // namespace

uint32_t sourceBytes(Source source) { return entryOf(source).inBytes; }
Target targetOf(Source source) { return entryOf(source).target; }

uint32_t targetBytes(Target target) {
  switch (target) {
    case Target::pcm16: return 2;
    case Target::pcm24: return 3;
    case Target::pcm32:
    case Target::float32: return 4;
  }
  return 0;
}
uint16_t targetFormatTag(Target target) { return target == Target::float32 ? kFloatTag : kPcmTag; }
uint16_t targetBits(Target target) { return static_cast<uint16_t>(targetBytes(target) * kBitsPerByte); }

Converter converterFor(Source source, bool bigEndian) {
  return bigEndian ? entryOf(source).big : entryOf(source).little;
}

FormatResult readFormat(const uint8_t* body, size_t bytes, bool bigEndian) {
  FormatResult r;
  if (bytes < kPlainFmtBytes) {
    r.why = wordsOf(PrepareNote::shortFmt, {{"bytes", decimal(static_cast<unsigned>(bytes))}});
    return r;
  }
  Format& f = r.format;
  f.bigEndian = bigEndian;
  f.formatTag = field16(body + kTagAt, bigEndian);
  f.channels = field16(body + kChannelsAt, bigEndian);
  f.sampleRate = field32(body + kRateAt, bigEndian);
  f.blockAlign = field16(body + kAlignAt, bigEndian);
  f.bitsPerSample = field16(body + kBitsAt, bigEndian);
  f.subFormat = f.formatTag;
  f.validBits = f.bitsPerSample;

  if (f.formatTag == kExtensibleTag) {
    if (bytes < kExtensibleFmtBytes || field16(body + kExtensionSizeAt, bigEndian) < kExtensionBytes) {
      r.why = wordsOf(PrepareNote::noExtension);
      return r;
    }
    const std::optional<uint16_t> code = subFormatCode(body + kSubFormatAt, bigEndian);
    if (!code) {
      r.why = wordsOf(PrepareNote::unknownSubFormat);
      return r;
    }
    f.subFormat = *code;
    f.validBits = field16(body + kValidBitsAt, bigEndian);
  }
  if (!sourceOf(f.subFormat, f.bitsPerSample, f.formatTag == kExtensibleTag, f.source, r.why)) return r;
  if (f.channels < 1 || f.channels > kMaxChannels) {
    r.why = wordsOf(PrepareNote::channelCount, {{"channels", decimal(f.channels)}});
    return r;
  }
  f.containerBytes = containerBytesOf(f.formatTag, f.channels, f.bitsPerSample, f.blockAlign);
  if (f.containerBytes != 0) {
    if (f.bitsPerSample <= kBitsPerByte) {
      r.why = wordsOf(PrepareNote::byteSamplesInContainers, {{"bits", decimal(f.bitsPerSample)},
                                                             {"container", decimal(f.containerBytes)},
                                                             {"align", decimal(f.blockAlign)}});
      return r;
    }
    // More than 8 bits need at least 2 bytes: the container has 3 or 4.
    f.source = f.containerBytes == 3 ? Source::pcm24 : Source::pcm32;
    f.placement = Placement::unknown;
  }
  r.ok = true;
  return r;
}

uint16_t containerBytesOf(uint16_t formatTag, uint16_t channels, uint16_t bitsPerSample, uint16_t blockAlign) {
  if (formatTag != kPcmTag || channels == 0 || bitsPerSample == 0 || blockAlign % channels != 0) return 0;
  const unsigned container = blockAlign / channels;
  const unsigned needed = (bitsPerSample + kBitsPerByte - 1u) / kBitsPerByte;
  if (container < kSmallestContainer || container > kLargestContainer || container <= needed) return 0;
  return static_cast<uint16_t>(container);
}

PlacementScan::PlacementScan(const Format& format) : format_(format) {}

void PlacementScan::add(const uint8_t* samples, size_t count) {
  const unsigned bytes = format_.containerBytes;
  const unsigned bits = format_.bitsPerSample;
  const unsigned spare = bytes * kBitsPerByte - bits;     // the bits the value leaves free
  const uint64_t below = (uint64_t{1} << spare) - 1;      // under a value at the top
  const uint64_t signRun = (uint64_t{1} << (spare + 1)) - 1;  // a low value's sign bit and copies of it
  for (size_t i = 0; i < count; ++i, samples += bytes) {
    uint64_t v = 0;
    for (unsigned b = 0; b < bytes; ++b) v = v << 8 | samples[format_.bigEndian ? b : bytes - 1 - b];
    topFits_ = topFits_ && (v & below) == 0;
    lowFits_ = lowFits_ && ((v >> bits) == 0 || (v >> (bits - 1)) == signRun);
  }
}

Placement PlacementScan::placement() const {
  if (lowFits_) return Placement::low;
  return topFits_ ? Placement::top : Placement::unknown;
}

void moveToTop(const Format& format, uint8_t* samples, size_t count) {
  if (format.containerBytes == 0 || format.placement != Placement::low) return;
  const unsigned bytes = format.containerBytes;
  const unsigned shift = bytes * kBitsPerByte - format.bitsPerSample;
  for (size_t i = 0; i < count; ++i, samples += bytes) {
    uint64_t v = 0;
    for (unsigned b = 0; b < bytes; ++b) v |= uint64_t{samples[b]} << (8 * b);
    v <<= shift;  // the bits above the value go out past the container's bytes
    for (unsigned b = 0; b < bytes; ++b) samples[b] = static_cast<uint8_t>(v >> (8 * b));
  }
}

bool loaderReadsAsIs(const Format& f) {
  if (f.bigEndian || f.channels < 1 || f.channels > kMaxChannels || f.containerBytes != 0) return false;
  if (f.formatTag == kPcmTag) return f.bitsPerSample == 16 || f.bitsPerSample == 24 || f.bitsPerSample == 32;
  return f.formatTag == kFloatTag && f.bitsPerSample == 32;
}

std::string describeFormat(const Format& f) {
  return f.formatTag == kExtensibleTag ? "extensible " + sourceName(f) : sourceName(f);
}

Change describeChange(const Format& f) {
  if (loaderReadsAsIs(f)) return {};
  Change c{describeFormat(f), targetName(targetOf(f.source))};
  if (f.formatTag == kExtensibleTag) c.to = "plain " + c.to;
  if (f.bigEndian) {
    c.from = "big-endian " + c.from;
    c.to = "little-endian " + c.to;
  }
  if (f.source == Source::float64) {
    c.to += " (rounded to nearest)";
  } else if (f.validBits != 0 && f.validBits != sourceBytes(f.source) * kBitsPerByte) {
    c.to += " (values kept exact)";
  }
  return c;
}

}  // namespace sehost::convert

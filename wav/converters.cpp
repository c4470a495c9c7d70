#include "wav/converters.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "platform/platform.h"

namespace orlin {

namespace {

static_assert(std::endian::native == std::endian::little,
              "samples are decoded by copying little-endian bytes");
// The 16-bit store rounds by adding and taking away 1.5 x 2^52, which needs
// every double operation rounded to double. x87 arithmetic keeps excess
// precision and breaks it: the 32-bit x86 builds use -msse2 -mfpmath=sse.
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must not carry excess precision");

// ---- Source encodings: bytes per sample, decoding, scale to cell units ----
// Sum is the type a group is summed in. Integer sums are exact: 32 values of
// 16 bits fit in int32; 32 values below 2^31 (24- and 32-bit data) stay below
// 2^36 and are exact in a double.

// 24-bit data is decoded into the upper bytes of an int32, so both wide
// encodings share one scale.
constexpr double kFloatScale32 = 0x1.fffd60e94ee39p-32;  // 0.99998 / 2^31
constexpr double kInt16Scale32 = 0x1.fffcp-17;           // 32767 / 2^31

struct Pcm16Source {
  static constexpr Encoding encoding = Encoding::pcm16;
  using Sum = int32_t;
  static Sum decode(const uint8_t* p) {
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static constexpr double floatScale = 0x1.fffd60e94ee39p-16;  // 0.99998 / 2^15
  static constexpr double int16Scale = 1.0;
};

struct Pcm24Source {
  static constexpr Encoding encoding = Encoding::pcm24;
  using Sum = double;
  // The three bytes in the upper three bytes of an int32: the value x 256.
  static Sum decode(const uint8_t* p) {
    const uint32_t bits = uint32_t{p[0]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 24;
    return static_cast<int32_t>(bits);
  }
  static constexpr double floatScale = kFloatScale32;
  static constexpr double int16Scale = kInt16Scale32;
};

struct Pcm32Source {
  static constexpr Encoding encoding = Encoding::pcm32;
  using Sum = double;
  static Sum decode(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static constexpr double floatScale = kFloatScale32;
  static constexpr double int16Scale = kInt16Scale32;
};

struct Float32Source {
  static constexpr Encoding encoding = Encoding::float32;
  using Sum = double;
  static Sum decode(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static constexpr double floatScale = 1.0;
  static constexpr double int16Scale = 32767.0;
};

// ---- Cell types: how a computed value is stored ----

struct FloatCells {
  static constexpr CellType type = CellType::float32;
  using Cell = float;
  template <class Src>
  static constexpr double scale = Src::floatScale;
  // Nearest single-precision value.
  static Cell store(double v) { return static_cast<float>(v); }
};

struct Int16Cells {
  static constexpr CellType type = CellType::int16;
  using Cell = int16_t;
  template <class Src>
  static constexpr double scale = Src::int16Scale;
  // Adding and taking away 1.5 x 2^52 rounds a value below 2^51 to the
  // nearest integer, ties to even, without a library call.
  static constexpr double kRoundingBias = 0x1.8p52;
  // Nearest integer, ties to even, saturating to -32768..32767 (only float
  // sources can leave the range); NaN stores 0.
  static Cell store(double v) {
    double c = 0.0;
    if (v >= -32768.0) {
      c = v <= 32767.0 ? v : 32767.0;
    } else if (v < -32768.0) {
      c = -32768.0;
    }
    c = (c + kRoundingBias) - kRoundingBias;
    return static_cast<int16_t>(static_cast<int32_t>(c));
  }
};

// ---- The algorithm ----

enum class Layout { oneChannel, stereo, mix };

// Single-precision averaging factor 1/L and mix factor 0.5. Both are powers
// of two, so m = scale x 1/L (x 0.5) is exact in double.
template <int32_t L>
constexpr float kAveragingFactor = 1.0f / static_cast<float>(L);
constexpr float kMixFactor = 0.5f;

template <class Src, class Cells, int32_t L, Layout layout, bool trackPeak>
void convertLoad() {
  using Cell = typename Cells::Cell;
  constexpr uint32_t kChannels = layout == Layout::oneChannel ? 1 : 2;
  constexpr uint32_t kSampleBytes = bytesPerSample(Src::encoding);
  constexpr uint32_t kFrameBytes = kSampleBytes * kChannels;
  constexpr uint32_t kGroupBytes = kFrameBytes * static_cast<uint32_t>(L);
  constexpr uint32_t kBlockBytes = blockBytes(Src::encoding);
  static_assert(kBlockBytes % kGroupBytes == 0, "only the last block may end in a partial group");
  static_assert(kBlockBytes + kGroupBytes - 1 <= kReadBufferBytes,
                "the zero completion of a partial group fits the read buffer");
  // 16-bit data kept at full rate in 16-bit cells is copied unchanged.
  constexpr bool kCopy = std::is_same_v<Src, Pcm16Source> && std::is_same_v<Cells, Int16Cells> &&
                         L == 1 && layout != Layout::mix;

  LoaderState& st = loaderState;
  uint8_t* const buffer = st.readBuffer;
  Cell* const left = static_cast<Cell*>(st.sampleData);

  // Cells per channel that may be written: one channel uses cells 0..n (n is
  // the guard cell); "Stereo" keeps the left channel below rightOffset and the
  // right channel at or below n + 1 (the end guard). Values that disagree
  // with dataBytes can only shorten the conversion, never move it outside the
  // n + 5 cells of the data area.
  const uint64_t n = st.sampleCount;
  uint64_t capacity = n + 1;
  // Cells per channel that a complete file fills with data: the ones a
  // truncated file leaves zero.
  uint64_t leftFrames = n;
  uint64_t rightFrames = 0;
  Cell* right = left;
  if constexpr (layout == Layout::stereo) {
    const uint64_t offset = st.rightOffset;
    capacity = std::min(offset, offset <= n + 2 ? n + 2 - offset : 0);
    if (capacity > 0) right = left + offset;
    leftFrames = offset > 0 ? offset - 1 : 0;
    rightFrames = offset <= n + 1 ? n + 1 - offset : 0;
  }

  // m = scale x 1/L, x 0.5 for a mix, formed in double.
  double m = Cells::template scale<Src> * static_cast<double>(kAveragingFactor<L>);
  if constexpr (layout == Layout::mix) m *= static_cast<double>(kMixFactor);

  double peak = 0.0;
  using Sum = typename Src::Sum;
  // The sum of `count` samples, `stride` bytes apart: one addition each.
  const auto sumOf = [](const uint8_t* first, uint32_t count, uint32_t stride) {
    Sum s = Src::decode(first);
    for (uint32_t k = 1; k < count; ++k) s += Src::decode(first + k * stride);
    return s;
  };
  // One cell from a group's sum: scaled once, measured for the peak, stored.
  const auto emit = [&](Sum s) -> Cell {
    if constexpr (kCopy) {
      if constexpr (trackPeak) peak = std::max(peak, std::fabs(static_cast<double>(s)));
      return static_cast<Cell>(s);
    } else {
      const double v = static_cast<double>(s) * m;
      if constexpr (trackPeak) peak = std::max(peak, std::fabs(v));
      return Cells::store(v);
    }
  };

  size_t pos = 0;  // output position: groups written so far
  uint32_t remaining = st.dataBytes;
  while (remaining > 0) {
    const uint32_t want = std::min(remaining, kBlockBytes);
    const int32_t got = platform::read(st.fileHandle, buffer, want);
    if (got <= 0) break;  // end of file or read error: no further data
    const uint32_t delivered = std::min(static_cast<uint32_t>(got), want);
    remaining -= delivered;

    // Complete a trailing partial group with zero samples.
    const uint32_t groupsInBlock = (delivered + kGroupBytes - 1) / kGroupBytes;
    std::memset(buffer + delivered, 0, groupsInBlock * kGroupBytes - delivered);
    const size_t groups =
        static_cast<size_t>(std::min<uint64_t>(groupsInBlock, capacity - pos));

    const uint8_t* in = buffer;
    Cell* const outL = left + pos;
    Cell* const outR = right + pos;
    for (size_t g = 0; g < groups; ++g, in += kGroupBytes) {
      if constexpr (layout == Layout::oneChannel) {
        outL[g] = emit(sumOf(in, static_cast<uint32_t>(L), kFrameBytes));
      } else if constexpr (layout == Layout::stereo) {
        outL[g] = emit(sumOf(in, static_cast<uint32_t>(L), kFrameBytes));
        outR[g] = emit(sumOf(in + kSampleBytes, static_cast<uint32_t>(L), kFrameBytes));
      } else {
        // Both channels' samples of the group, in file order.
        outL[g] = emit(sumOf(in, 2 * static_cast<uint32_t>(L), kSampleBytes));
      }
    }
    pos += groups;
    if (delivered < want) break;  // the file ended inside the data
  }

  if (remaining > 0) {
    // The file ended early: the cells that received no data read as silence.
    const size_t leftEnd = static_cast<size_t>(std::min(leftFrames, capacity));
    if (pos < leftEnd) std::fill(left + pos, left + leftEnd, Cell{0});
    if constexpr (layout == Layout::stereo) {
      const size_t rightEnd = static_cast<size_t>(std::min(rightFrames, capacity));
      if (pos < rightEnd) std::fill(right + pos, right + rightEnd, Cell{0});
    }
  }

  if constexpr (trackPeak) st.peak = static_cast<double>(static_cast<float>(peak));
}

// One converter: picks one of the six loops from the file's channels, the
// stereo mode and whether the peak is tracked.
template <class Src, class Cells, int32_t L>
void convert() {
  const LoaderState& st = loaderState;
  const bool trackPeak = std::bit_cast<uint32_t>(st.normaliseGain) != 0;
  if (st.channelCount == 2 && st.stereoMode != 0) {
    trackPeak ? convertLoad<Src, Cells, L, Layout::stereo, true>()
              : convertLoad<Src, Cells, L, Layout::stereo, false>();
  } else if (st.channelCount == 2) {
    trackPeak ? convertLoad<Src, Cells, L, Layout::mix, true>()
              : convertLoad<Src, Cells, L, Layout::mix, false>();
  } else {
    trackPeak ? convertLoad<Src, Cells, L, Layout::oneChannel, true>()
              : convertLoad<Src, Cells, L, Layout::oneChannel, false>();
  }
}

// The table entry of one combination.
template <class Src, class Cells, int32_t L>
constexpr ConverterEntry E = {Src::encoding, Cells::type, L, &convert<Src, Cells, L>};

using P16 = Pcm16Source;
using P24 = Pcm24Source;
using P32 = Pcm32Source;
using F32 = Float32Source;
using FC = FloatCells;
using IC = Int16Cells;

}  // namespace

// One row per encoding and cell type; columns LoFi 1, 2, 4, 8, 16.
constexpr ConverterEntry kConverters[kConverterCount] = {
    E<P16, FC, 1>, E<P16, FC, 2>, E<P16, FC, 4>, E<P16, FC, 8>, E<P16, FC, 16>,
    E<P24, FC, 1>, E<P24, FC, 2>, E<P24, FC, 4>, E<P24, FC, 8>, E<P24, FC, 16>,
    E<P32, FC, 1>, E<P32, FC, 2>, E<P32, FC, 4>, E<P32, FC, 8>, E<P32, FC, 16>,
    E<F32, FC, 1>, E<F32, FC, 2>, E<F32, FC, 4>, E<F32, FC, 8>, E<F32, FC, 16>,
    E<P16, IC, 1>, E<P16, IC, 2>, E<P16, IC, 4>, E<P16, IC, 8>, E<P16, IC, 16>,
    E<P24, IC, 1>, E<P24, IC, 2>, E<P24, IC, 4>, E<P24, IC, 8>, E<P24, IC, 16>,
    E<P32, IC, 1>, E<P32, IC, 2>, E<P32, IC, 4>, E<P32, IC, 8>, E<P32, IC, 16>,
    E<F32, IC, 1>, E<F32, IC, 2>, E<F32, IC, 4>, E<F32, IC, 8>, E<F32, IC, 16>,
};

namespace {
// Every combination present once, at the position findConverter computes. A
// missing initialiser leaves LoFi factor 0, which fails the check.
constexpr bool tableIsComplete() {
  for (int32_t i = 0; i < kConverterCount; ++i) {
    const ConverterEntry& e = kConverters[i];
    if (lofiIndex(e.lofiFactor) < 0) return false;
    if (converterIndex(e.encoding, e.cells, e.lofiFactor) != i) return false;
  }
  return true;
}
}  // namespace
static_assert(std::size(kConverters) == 40, "forty converters");
static_assert(tableIsComplete(), "one entry per combination, in index order");

Converter findConverter(Encoding encoding, CellType cells, int32_t lofiFactor) {
  const auto e = static_cast<int32_t>(encoding);
  const auto c = static_cast<int32_t>(cells);
  if (e < 0 || e >= kEncodingCount || c < 0 || c >= kCellTypeCount || lofiIndex(lofiFactor) < 0) {
    return nullptr;
  }
  return kConverters[converterIndex(encoding, cells, lofiFactor)].run;
}

}  // namespace orlin

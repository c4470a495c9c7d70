// The parameters of the converter family, shared by the block loop and its
// scalar group loop (converter_loop.h) and the vector group loops
// (converter_kernels.h): source
// encodings (bytes per sample, decoding, scale to cell units), cell types
// (storing a computed value) and the factors. Internal to the converters.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "wav/converters.h"

namespace orlin::conv {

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
inline constexpr double kFloatScale32 = 0x1.fffd60e94ee39p-32;  // 0.99998 / 2^31
inline constexpr double kInt16Scale32 = 0x1.fffcp-17;           // 32767 / 2^31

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
  // A stored cell times the normalising factor, in double, stored again.
  static Cell gained(Cell c, double factor) { return static_cast<float>(static_cast<double>(c) * factor); }
};

// Adding and taking away 1.5 x 2^52 rounds a value below 2^51 to the nearest
// integer, ties to even, without a library call.
inline constexpr double kRoundingBias = 0x1.8p52;
inline constexpr double kInt16Low = -32768.0;
inline constexpr double kInt16High = 32767.0;

struct Int16Cells {
  static constexpr CellType type = CellType::int16;
  using Cell = int16_t;
  template <class Src>
  static constexpr double scale = Src::int16Scale;
  // Nearest integer, ties to even, saturating to -32768..32767 (only float
  // sources can leave the range); NaN stores 0.
  static Cell store(double v) {
    double c = 0.0;
    if (v >= kInt16Low) {
      c = v <= kInt16High ? v : kInt16High;
    } else if (v < kInt16Low) {
      c = kInt16Low;
    }
    c = (c + kRoundingBias) - kRoundingBias;
    return static_cast<int16_t>(static_cast<int32_t>(c));
  }
  // A stored cell times the normalising factor, in double: the nearest
  // integer, ties to even, saturated to -32768..32767; NaN stores 0.
  static Cell gained(Cell c, double factor) {
    const double rounded = std::nearbyint(static_cast<double>(c) * factor);
    if (rounded >= kInt16High) return static_cast<Cell>(kInt16High);
    if (rounded <= kInt16Low) return static_cast<Cell>(kInt16Low);
    if (rounded != rounded) return 0;
    return static_cast<Cell>(rounded);
  }
};

// ---- The algorithm's parameters ----

// What one pass over the data makes of each value it computes: the cells
// (store); only the peak (measure: nothing is written); or the cells with
// the normalising factor applied to each stored value before it is stored
// (gained: the cells of a conversion followed by the gain pass, written
// once). gained keeps every product of a stored value and the factor below
// 2^31, which a factor below 2^15 in magnitude ensures for 16-bit cells;
// gainedClamped takes any factor.
enum class Pass { store, measure, gained, gainedClamped };

enum class Layout { oneChannel, stereo, mix };

// Single-precision averaging factor 1/L and mix factor 0.5. Both are powers
// of two, so m = scale x 1/L (x 0.5) is exact in double.
template <int32_t L>
inline constexpr float kAveragingFactor = 1.0f / static_cast<float>(L);
inline constexpr float kMixFactor = 0.5f;

// Bytes of one sample, one frame and one group of a converter.
template <class Src, int32_t L, Layout layout>
struct Geometry {
  static constexpr uint32_t kChannels = layout == Layout::oneChannel ? 1 : 2;
  static constexpr uint32_t kSampleBytes = bytesPerSample(Src::encoding);
  static constexpr uint32_t kFrameBytes = kSampleBytes * kChannels;
  static constexpr uint32_t kGroupBytes = kFrameBytes * static_cast<uint32_t>(L);
  // Samples that add up to one cell: L of one channel, 2L for a mix.
  static constexpr uint32_t kSamplesPerCell = static_cast<uint32_t>(L) * (layout == Layout::mix ? 2 : 1);
};

// Where a cell holds its sample's own value (16-bit data in 16-bit cells,
// float data in float cells, at full rate and not mixed) the sample is
// copied unchanged. For float data that is the value the round trip through
// double gives; the copy also keeps the bits of a NaN and of a denormal
// under flush-to-zero, as the optimised builds of that round trip always did
// (the compiler drops it).
template <class Src, class Cells, int32_t L, Layout layout>
inline constexpr bool kCopies =
    L == 1 && layout != Layout::mix &&
    ((Src::encoding == Encoding::pcm16 && Cells::type == CellType::int16) ||
     (Src::encoding == Encoding::float32 && Cells::type == CellType::float32));

}  // namespace orlin::conv

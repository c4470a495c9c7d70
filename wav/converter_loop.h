// The block loop of the converter family and its scalar group loop: one
// algorithm for all forty converters, its parameters from
// converter_formats.h. convert<Src, Cells, L, kVector> is one converter;
// with kVector it hands most groups to the vector loop of
// converter_kernels.h (and one-channel copies read straight into the cells),
// without it every group goes through the scalar loop, the reference.
//
// Like converter_kernels.h it lands in the namespace of the instruction set
// it is compiled for, so that converters.cpp and converters_avx2.cpp each
// have their own copy.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/platform.h"
#include "wav/converter_formats.h"
#include "wav/converter_kernels.h"
#include "wav/converters.h"
#include "wav/wav_reader.h"

#if !defined(ORLIN_CONV_ISA)
#define ORLIN_CONV_ISA isa_scalar
#endif

namespace orlin::conv::ORLIN_CONV_ISA {

// Straight reads into the cells: 256 KiB at a time (the pages just mapped
// are still in cache when the copy reaches them), ending on page boundaries.
constexpr uint32_t kStraightReadBytes = 256u << 10;
constexpr uint32_t kPageBytes = 4096;

// Maps the fresh pages of `bytes` bytes at `at` before a read fills them: a
// page faulted in here costs less than one the system's copy meets. An
// atomic OR with 0 writes each page without changing a byte.
inline void touchPages(uint8_t* at, uint32_t bytes) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(at);
  for (uintptr_t page = first; page < first + bytes; page = (page | (kPageBytes - 1)) + 1) {
    std::atomic_ref<uint8_t>(*reinterpret_cast<uint8_t*>(page)).fetch_or(0, std::memory_order_relaxed);
  }
}

// One group at a time.
template <class Src, class Cells, int32_t L, Layout layout, bool trackPeak, Pass pass = Pass::store>
struct ScalarGroups {
  using Geo = Geometry<Src, L, layout>;
  using Cell = typename Cells::Cell;
  using Sum = typename Src::Sum;
  static constexpr bool kMeasure = pass == Pass::measure;
  static constexpr bool kGained = pass == Pass::gained || pass == Pass::gainedClamped;

  // The sum of `count` samples, `stride` bytes apart: one addition each.
  static Sum sumOf(const uint8_t* first, uint32_t count, uint32_t stride) {
    Sum s = Src::decode(first);
    for (uint32_t k = 1; k < count; ++k) s += Src::decode(first + k * stride);
    return s;
  }
  // A cell as a pass leaves it: stored, or stored and then gained.
  static void put(Cell* cell, Cell stored, double factor) {
    if constexpr (kGained) {
      *cell = Cells::gained(stored, factor);
    } else if constexpr (!kMeasure) {
      *cell = stored;
    }
  }
  // One cell from a group's sum: scaled once, measured for the peak, stored.
  static void emit(Sum s, double m, double& peak, Cell* cell, double factor) {
    const double v = static_cast<double>(s) * m;
    if constexpr (trackPeak) peak = std::max(peak, std::fabs(v));
    if constexpr (!kMeasure) put(cell, Cells::store(v), factor);
  }
  // A cell that is its sample's own value, copied as bytes: a float passed
  // by value may go through an x87 register, which changes a signalling NaN.
  static void copy(const uint8_t* sample, Cell* cell, double& peak, double factor) {
    if constexpr (trackPeak) peak = std::max(peak, std::fabs(static_cast<double>(Src::decode(sample))));
    if constexpr (kGained) {
      Cell stored;
      std::memcpy(&stored, sample, sizeof stored);
      put(cell, stored, factor);
    } else if constexpr (!kMeasure) {
      std::memcpy(cell, sample, sizeof *cell);
    }
  }
  static void run(const uint8_t* in, size_t groups, Cell* outL, Cell* outR, double m, double& peak,
                  double factor = 0.0) {
    constexpr auto kL = static_cast<uint32_t>(L);
    for (size_t g = 0; g < groups; ++g, in += Geo::kGroupBytes) {
      if constexpr (kCopies<Src, Cells, L, layout>) {
        copy(in, outL + g, peak, factor);
        if constexpr (layout == Layout::stereo) copy(in + Geo::kSampleBytes, outR + g, peak, factor);
      } else if constexpr (layout == Layout::oneChannel) {
        emit(sumOf(in, kL, Geo::kFrameBytes), m, peak, outL + g, factor);
      } else if constexpr (layout == Layout::stereo) {
        emit(sumOf(in, kL, Geo::kFrameBytes), m, peak, outL + g, factor);
        emit(sumOf(in + Geo::kSampleBytes, kL, Geo::kFrameBytes), m, peak, outR + g, factor);
      } else {
        // Both channels' samples of the group, in file order.
        emit(sumOf(in, 2 * kL, Geo::kSampleBytes), m, peak, outL + g, factor);
      }
    }
  }
};

// One pass over the data (see Pass): the cells, the peak alone, or the
// cells gained by `factor`.
template <class Src, class Cells, int32_t L, Layout layout, bool trackPeak, bool kVector, Pass pass = Pass::store>
void convertLoad(double factor = 0.0) {
  using Geo = Geometry<Src, L, layout>;
  using Cell = typename Cells::Cell;
  constexpr uint32_t kSampleBytes = Geo::kSampleBytes;
  constexpr uint32_t kGroupBytes = Geo::kGroupBytes;
  constexpr uint32_t kBlockBytes = blockBytes(Src::encoding);
  static_assert(kBlockBytes % kGroupBytes == 0, "only the last block may end in a partial group");
  static_assert(kBlockBytes + kGroupBytes - 1 <= kReadBufferBytes,
                "the zero completion of a partial group fits the read buffer");
  constexpr bool kCopy = kCopies<Src, Cells, L, layout>;
  constexpr bool kMeasure = pass == Pass::measure;
  constexpr bool kGained = pass == Pass::gained || pass == Pass::gainedClamped;
  // Where the cells of one channel are the file's own bytes, the blocks are
  // read straight into the cells; only the peak, if tracked, needs a pass.
  constexpr bool kStraight = kVector && kCopy && layout == Layout::oneChannel && pass == Pass::store;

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

  // Groups whose cells the gain pass after a conversion reaches: it gains
  // the first n cells of one channel, the first n + 1 of "Stereo" (both
  // channels and the channel guard between them).
  const uint64_t gainEnd = layout == Layout::stereo ? rightFrames : n;

  // m = scale x 1/L, x 0.5 for a mix, formed in double.
  double m = Cells::template scale<Src> * static_cast<double>(kAveragingFactor<L>);
  if constexpr (layout == Layout::mix) m *= static_cast<double>(kMixFactor);

  double peak = 0.0;
  // The groups of one block, from `in` into the cells from `pos` on.
  const auto convertGroups = [&](const uint8_t* in, size_t groups, size_t pos) {
    size_t done = 0;
#if defined(__SSE2__)
    if constexpr (kVector) {
      done = Groups<Src, Cells, L, layout, trackPeak, pass>::run(in, groups, left + pos, right + pos, m, peak,
                                                                  factor);
    }
#endif
    ScalarGroups<Src, Cells, L, layout, trackPeak, pass>::run(in + done * kGroupBytes, groups - done,
                                                              left + pos + done, right + pos + done, m, peak,
                                                              factor);
  };

  size_t pos = 0;  // output position: groups written so far
  uint32_t remaining = st.dataBytes;
  // Straight reads need every byte of the data to have its cell. They are
  // large, each ending on a page boundary of the cells; every one but the
  // last delivers whole samples, as a cell is aligned to its size.
  bool straight = false;
  if constexpr (kStraight) straight = (uint64_t{st.dataBytes} + kSampleBytes - 1) / kSampleBytes <= capacity;
  while (remaining > 0) {
    uint8_t* block = buffer;
    uint32_t want = std::min(remaining, kBlockBytes);
    if (straight) {
      block = reinterpret_cast<uint8_t*>(left + pos);
      const auto offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block) % kPageBytes);
      want = std::min(remaining, kStraightReadBytes - offset);
      touchPages(block, want);
    }
    const int32_t got = platform::read(st.fileHandle, block, want);
    if (got <= 0) break;  // end of file or read error: no further data
    const uint32_t delivered = std::min(static_cast<uint32_t>(got), want);
    remaining -= delivered;

    // Complete a trailing partial group with zero samples.
    const uint32_t groupsInBlock = (delivered + kGroupBytes - 1) / kGroupBytes;
    std::memset(block + delivered, 0, groupsInBlock * kGroupBytes - delivered);
    const size_t groups =
        static_cast<size_t>(std::min<uint64_t>(groupsInBlock, capacity - pos));
    if constexpr (kGained) {
      // The gain pass reaches the groups below gainEnd; past it, at most a
      // last group, whose cells land on guard cells (the left one on the
      // channel guard, which the finishing step sets): stored plain.
      const size_t gained = static_cast<size_t>(std::min<uint64_t>(groups, gainEnd > pos ? gainEnd - pos : 0));
      convertGroups(block, gained, pos);
      using Plain = ScalarGroups<Src, Cells, L, layout, trackPeak, Pass::store>;
      Plain::run(block + gained * kGroupBytes, groups - gained, left + pos + gained, right + pos + gained, m, peak);
    } else if (!straight) {
      convertGroups(block, groups, pos);
    } else if constexpr (kStraight && trackPeak) {
      // The cells hold their samples: only the peak.
#if defined(__SSE2__)
      Groups<Src, Cells, L, layout, trackPeak, Pass::measure>::extremes(block, groups, m, peak);
#endif
    }
    pos += groups;
    if (delivered < want) break;  // the file ended inside the data
  }

  if (!kMeasure && remaining > 0) {
    // The file ended early: the cells that received no data read as silence
    // (gained as every other cell).
    Cell silence{0};
    if constexpr (pass != Pass::store) ScalarGroups<Src, Cells, L, layout, trackPeak, pass>::put(&silence, silence, factor);
    const size_t leftEnd = static_cast<size_t>(std::min(leftFrames, capacity));
    if (pos < leftEnd) std::fill(left + pos, left + leftEnd, silence);
    if constexpr (layout == Layout::stereo) {
      const size_t rightEnd = static_cast<size_t>(std::min(rightFrames, capacity));
      if (pos < rightEnd) std::fill(right + pos, right + rightEnd, silence);
    }
  }

  if constexpr (trackPeak) st.peak = static_cast<double>(static_cast<float>(peak));
}

// One converter: picks one of the six loops from the file's channels, the
// stereo mode and whether the peak is tracked.
template <class Src, class Cells, int32_t L, bool kVector>
void convert() {
  const LoaderState& st = loaderState;
  const bool trackPeak = std::bit_cast<uint32_t>(st.normaliseGain) != 0;
  if (st.channelCount == 2 && st.stereoMode != 0) {
    trackPeak ? convertLoad<Src, Cells, L, Layout::stereo, true, kVector>()
              : convertLoad<Src, Cells, L, Layout::stereo, false, kVector>();
  } else if (st.channelCount == 2) {
    trackPeak ? convertLoad<Src, Cells, L, Layout::mix, true, kVector>()
              : convertLoad<Src, Cells, L, Layout::mix, false, kVector>();
  } else {
    trackPeak ? convertLoad<Src, Cells, L, Layout::oneChannel, true, kVector>()
              : convertLoad<Src, Cells, L, Layout::oneChannel, false, kVector>();
  }
}

// The peak of one converter's cells, without the cells: a measuring pass
// over the data that leaves peak as the converter with normalisation on
// would.
template <class Src, class Cells, int32_t L, bool kVector>
void measure() {
  const LoaderState& st = loaderState;
  if (st.channelCount == 2 && st.stereoMode != 0) {
    convertLoad<Src, Cells, L, Layout::stereo, true, kVector, Pass::measure>();
  } else if (st.channelCount == 2) {
    convertLoad<Src, Cells, L, Layout::mix, true, kVector, Pass::measure>();
  } else {
    convertLoad<Src, Cells, L, Layout::oneChannel, true, kVector, Pass::measure>();
  }
}

// One converter with normalisation in the same store: each cell is the
// converter's cell gained by `factor` (the gain pass's product and
// rounding); peak is measured as the converter measures it.
template <class Src, class Cells, int32_t L, Layout layout, bool kVector>
void convertGainedAs(double factor) {
  // A factor below 2^15 keeps every 16-bit product in the pack's range.
  constexpr double kPackedFactorLimit = 32768.0;
  if constexpr (Cells::type == CellType::int16) {
    if (std::fabs(factor) >= kPackedFactorLimit) {
      convertLoad<Src, Cells, L, layout, true, kVector, Pass::gainedClamped>(factor);
      return;
    }
  }
  convertLoad<Src, Cells, L, layout, true, kVector, Pass::gained>(factor);
}
template <class Src, class Cells, int32_t L, bool kVector>
void convertGained(double factor) {
  const LoaderState& st = loaderState;
  if (st.channelCount == 2 && st.stereoMode != 0) {
    convertGainedAs<Src, Cells, L, Layout::stereo, kVector>(factor);
  } else if (st.channelCount == 2) {
    convertGainedAs<Src, Cells, L, Layout::mix, kVector>(factor);
  } else {
    convertGainedAs<Src, Cells, L, Layout::oneChannel, kVector>(factor);
  }
}

// The converter of table position I through the vector loop (kVector) or
// the scalar one: its three passes.
template <Encoding e> struct SourceOf;
template <> struct SourceOf<Encoding::pcm16> { using type = Pcm16Source; };
template <> struct SourceOf<Encoding::pcm24> { using type = Pcm24Source; };
template <> struct SourceOf<Encoding::pcm32> { using type = Pcm32Source; };
template <> struct SourceOf<Encoding::float32> { using type = Float32Source; };

template <int32_t I>
struct CombinationAt {
  static constexpr auto cells = static_cast<CellType>(I / (kEncodingCount * kLofiFactorCount));
  static constexpr auto encoding = static_cast<Encoding>(I / kLofiFactorCount % kEncodingCount);
  static constexpr int32_t lofi = 1 << (I % kLofiFactorCount);
  static_assert(converterIndex(encoding, cells, lofi) == I);
  using Src = typename SourceOf<encoding>::type;
  using Cells = std::conditional_t<cells == CellType::int16, Int16Cells, FloatCells>;
};

template <int32_t I, bool kVector>
constexpr ConverterPasses passesAt() {
  using C = CombinationAt<I>;
  return {&convert<typename C::Src, typename C::Cells, C::lofi, kVector>,
          &measure<typename C::Src, typename C::Cells, C::lofi, kVector>,
          &convertGained<typename C::Src, typename C::Cells, C::lofi, kVector>};
}
// The store pass alone.
template <int32_t I, bool kVector>
constexpr Converter runAt() {
  using C = CombinationAt<I>;
  return &convert<typename C::Src, typename C::Cells, C::lofi, kVector>;
}

}  // namespace orlin::conv::ORLIN_CONV_ISA

// The vector group loop of the converter family: the values of the scalar
// loop (converter_loop.h), bit for bit, four groups per step (a vector of
// cells for a copy; sixteen 16-bit cells, one 32-byte store, with AVX2).
//
// Why the values are the same:
//  - integer groups are summed exactly, in int32 lanes where the sum fits
//    (16- and 24-bit data; 24-bit lanes hold the value / 256 and the
//    multiplier x 256, a power of two, so every product is the same);
//    otherwise in double, where a lane holds one group and adds its samples
//    in the scalar loop's order (float sums depend on it);
//  - the multiply, the float store (cvtpd2ps), the clamp (maxpd/minpd with
//    NaN sent to 0) and the 1.5 x 2^52 rounding are the scalar operations,
//    two or four lanes at a time;
//  - the peak is a maximum of absolute values, which does not depend on the
//    order; maxpd keeps the running value when the new one is NaN, as
//    std::max does.
//
// One source, three instruction sets. Included as it is, it is the SSE2 loop
// (namespace isa_sse2), which both 32-bit builds target and x86-64 has.
// converters_avx2.cpp includes it with ORLIN_CONV_WIDE set: namespace
// isa_avx2, every function compiled for AVX2 (target attribute; the rest of
// that file is plain code), four doubles per operation, pshufb for 24-bit
// data. The reader runs that one only where the processor has AVX2.
// converters_avx512.cpp includes it with ORLIN_CONV_512 set as well:
// namespace isa_avx512, the AVX2 loop compiled for AVX-512 too, with sixteen
// groups a step in 512-bit vectors where each cell is one sample's value
// (full rate, not mixed, not a copy); only where the processor has AVX-512.
#pragma once

#if defined(__SSE2__)

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wav/converter_formats.h"

#if !defined(ORLIN_CONV_WIDE)
#define ORLIN_CONV_WIDE 0
#endif
#if !defined(ORLIN_CONV_512)
#define ORLIN_CONV_512 0
#endif
#if ORLIN_CONV_512
#define ORLIN_CONV_ISA isa_avx512
#define ORLIN_CONV_TARGET __attribute__((target("avx2,avx512f,avx512bw,avx512dq,avx512vl")))
#elif ORLIN_CONV_WIDE
#define ORLIN_CONV_ISA isa_avx2
#define ORLIN_CONV_TARGET __attribute__((target("avx2")))
#else
#define ORLIN_CONV_ISA isa_sse2
#define ORLIN_CONV_TARGET
#endif

namespace orlin::conv::ORLIN_CONV_ISA {

// ---- Sources: four consecutive samples as vector lanes ----

template <class Src>
struct Lanes;

// Integer sources: ints() decodes four consecutive samples into int32 lanes.
// Where a source has faster ways, kOwnFrames says that frames() splits four
// two-channel frames into their left and right samples itself, and kPairs
// that pairs() sums eight samples in adjacent pairs.
template <>
struct Lanes<Pcm16Source> {
  static constexpr uint32_t kIntSums = 32;  // samples whose sum fits an int32 lane
  static constexpr double kLaneScale = 1.0;  // decoded value = lane x kLaneScale
  static constexpr bool kOwnFrames = true;
  static constexpr bool kPairs = true;
  ORLIN_CONV_TARGET static __m128i ints(const uint8_t* p) {
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
#if ORLIN_CONV_WIDE
    return _mm_cvtepi16_epi32(x);
#else
    return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
#endif
  }
  // A frame is one 32-bit word: left in its low half, right in its high half.
  ORLIN_CONV_TARGET static void frames(const uint8_t* p, __m128i& left, __m128i& right) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    left = _mm_srai_epi32(_mm_slli_epi32(x, 16), 16);
    right = _mm_srai_epi32(x, 16);
  }
  ORLIN_CONV_TARGET static __m128i pairs(const uint8_t* p) {
    return _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi16(1));
  }
};

template <>
struct Lanes<Pcm24Source> {
  static constexpr uint32_t kIntSums = 32;     // 32 x 2^23 fits
  static constexpr double kLaneScale = 256.0;  // lanes hold the 24-bit value
  static constexpr bool kOwnFrames = false;
  static constexpr bool kPairs = false;
  ORLIN_CONV_TARGET static __m128i ints(const uint8_t* p) {
#if ORLIN_CONV_WIDE
    // Each sample's three bytes to the top of its lane (reads four bytes
    // past the fourth sample).
    const __m128i toTop = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    const __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), toTop);
#else
    // One 32-bit load per sample, 3 bytes apart (reads one byte past the
    // fourth sample); the top byte belongs to the next sample and goes.
    int32_t w[4];
    std::memcpy(w, p, sizeof w[0]);
    std::memcpy(w + 1, p + 3, sizeof w[0]);
    std::memcpy(w + 2, p + 6, sizeof w[0]);
    std::memcpy(w + 3, p + 9, sizeof w[0]);
    const __m128i x = _mm_slli_epi32(
        _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_cvtsi32_si128(w[0]), _mm_cvtsi32_si128(w[1])),
                           _mm_unpacklo_epi32(_mm_cvtsi32_si128(w[2]), _mm_cvtsi32_si128(w[3]))),
        8);
#endif
    return _mm_srai_epi32(x, 8);
  }
};

// 32-bit and float samples in double lanes. Raw is four samples as loaded;
// interleaving two of them pairs a sample of one group with the same sample
// of the next group.
template <>
struct Lanes<Pcm32Source> {
  static constexpr uint32_t kIntSums = 1;
  static constexpr double kLaneScale = 1.0;
  static constexpr bool kOwnFrames = false;
  static constexpr bool kPairs = false;
  using Raw = __m128i;
  ORLIN_CONV_TARGET static __m128i ints(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  ORLIN_CONV_TARGET static Raw raw(const uint8_t* p) { return ints(p); }
  ORLIN_CONV_TARGET static __m128 bits(Raw x) { return _mm_castsi128_ps(x); }
  ORLIN_CONV_TARGET static Raw fromBits(__m128 x) { return _mm_castps_si128(x); }
  ORLIN_CONV_TARGET static __m128d low(Raw x) { return _mm_cvtepi32_pd(x); }
  ORLIN_CONV_TARGET static __m128d high(Raw x) { return _mm_cvtepi32_pd(_mm_unpackhi_epi64(x, x)); }
#if ORLIN_CONV_WIDE
  ORLIN_CONV_TARGET static __m256d all(Raw x) { return _mm256_cvtepi32_pd(x); }
#endif
};

template <>
struct Lanes<Float32Source> {
  static constexpr uint32_t kIntSums = 0;
  static constexpr double kLaneScale = 1.0;
  using Raw = __m128;
  ORLIN_CONV_TARGET static Raw raw(const uint8_t* p) { return _mm_loadu_ps(reinterpret_cast<const float*>(p)); }
  ORLIN_CONV_TARGET static __m128 bits(Raw x) { return x; }
  ORLIN_CONV_TARGET static Raw fromBits(__m128 x) { return x; }
  ORLIN_CONV_TARGET static __m128d low(Raw x) { return _mm_cvtps_pd(x); }
  ORLIN_CONV_TARGET static __m128d high(Raw x) { return _mm_cvtps_pd(_mm_movehl_ps(x, x)); }
#if ORLIN_CONV_WIDE
  ORLIN_CONV_TARGET static __m256d all(Raw x) { return _mm256_cvtps_pd(x); }
#endif
};

// ---- Lane shuffles ----

ORLIN_CONV_TARGET inline __m128 evens(__m128 a, __m128 b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)); }
ORLIN_CONV_TARGET inline __m128 odds(__m128 a, __m128 b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)); }
ORLIN_CONV_TARGET inline __m128i evens(__m128i a, __m128i b) {  // a0 a2 b0 b2
  return _mm_castps_si128(evens(_mm_castsi128_ps(a), _mm_castsi128_ps(b)));
}
ORLIN_CONV_TARGET inline __m128i odds(__m128i a, __m128i b) {  // a1 a3 b1 b3
  return _mm_castps_si128(odds(_mm_castsi128_ps(a), _mm_castsi128_ps(b)));
}
// The four lanes of a, b, c, d, each summed: (sum a, sum b, sum c, sum d).
ORLIN_CONV_TARGET inline __m128i sumsOfFour(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// ---- Cells: four computed values stored ----

template <class Cells, bool kClamp>
struct Store;

template <bool kClamp>
struct Store<FloatCells, kClamp> {
  ORLIN_CONV_TARGET static void four(float* out, __m128d lo, __m128d hi) {
    _mm_storeu_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  }
#if ORLIN_CONV_WIDE
  ORLIN_CONV_TARGET static void four(float* out, __m256d v) { _mm_storeu_ps(out, _mm256_cvtpd_ps(v)); }
#endif
};

// kClamp: the source can leave the 16-bit range (float data); for integer
// data the scalar clamp never changes a value and is left out. Without it
// every value, rounded, must fit in int32: the saturating pack then
// gives the clamped cell, which held float samples and the gain pass at
// small factors rely on. The rounding
// is the scalar one, adding 1.5 x 2^52: the sum's low 32 bits are then the
// rounded value, which the scalar loop gets by taking the bias away again.
template <bool kClamp>
struct Store<Int16Cells, kClamp> {
  ORLIN_CONV_TARGET static __m128i biased(__m128d v) {
    if constexpr (kClamp) {
      const __m128d inRange = _mm_min_pd(_mm_max_pd(v, _mm_set1_pd(kInt16Low)), _mm_set1_pd(kInt16High));
      v = _mm_and_pd(inRange, _mm_cmpord_pd(v, v));  // NaN stores 0
    }
    return _mm_castpd_si128(_mm_add_pd(v, _mm_set1_pd(kRoundingBias)));
  }
  ORLIN_CONV_TARGET static void four(int16_t* out, __m128d lo, __m128d hi) {
    const __m128i v = evens(biased(lo), biased(hi));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(v, v));
  }
#if ORLIN_CONV_WIDE
  ORLIN_CONV_TARGET static void four(int16_t* out, __m256d v) {
    if constexpr (kClamp) {
      const __m256d inRange =
          _mm256_min_pd(_mm256_max_pd(v, _mm256_set1_pd(kInt16Low)), _mm256_set1_pd(kInt16High));
      v = _mm256_and_pd(inRange, _mm256_cmp_pd(v, v, _CMP_ORD_Q));  // NaN stores 0
    }
    const __m256i biased = _mm256_castpd_si256(_mm256_add_pd(v, _mm256_set1_pd(kRoundingBias)));
    const __m128i low = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(biased, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(low, low));
  }
  // Sixteen values, four per vector, into one 32-byte store: the low halves
  // of the biased values paired up within each 128-bit lane, packed, and the
  // pairs put back in order.
  // kNaN: a value may be NaN (in the gain pass only with a NaN or infinite
  // factor); without it the clamp alone does.
  template <bool kNaN>
  ORLIN_CONV_TARGET static __m256 biased(__m256d v) {
    if constexpr (kClamp) {
      const __m256d inRange =
          _mm256_min_pd(_mm256_max_pd(v, _mm256_set1_pd(kInt16Low)), _mm256_set1_pd(kInt16High));
      v = kNaN ? _mm256_and_pd(inRange, _mm256_cmp_pd(v, v, _CMP_ORD_Q)) : inRange;  // NaN stores 0
    }
    return _mm256_castpd_ps(_mm256_add_pd(v, _mm256_set1_pd(kRoundingBias)));
  }
  template <bool kNaN = true>
  ORLIN_CONV_TARGET static void sixteen(int16_t* out, const __m256d (&v)[4]) {
    // Lanes as 32-bit words: (a0 a1 b0 b1 | a2 a3 b2 b3), (c0 c1 d0 d1 | c2 c3 d2 d3).
    const __m256i ab = _mm256_castps_si256(
        _mm256_shuffle_ps(biased<kNaN>(v[0]), biased<kNaN>(v[1]), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i cd = _mm256_castps_si256(
        _mm256_shuffle_ps(biased<kNaN>(v[2]), biased<kNaN>(v[3]), _MM_SHUFFLE(2, 0, 2, 0)));
    // 16-bit cells in pairs: (a01 b01 c01 d01 | a23 b23 c23 d23).
    const __m256i packed = _mm256_packs_epi32(ab, cd);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  }
#endif
};

// ---- The peak ----

// The running maximum after one more value: |v| unless it is NaN or not
// larger. maxpd answers its second operand when either is NaN, so the
// running value must be the second.
ORLIN_CONV_TARGET inline __m128d larger(__m128d v, __m128d top) {
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  return _mm_max_pd(_mm_and_pd(v, magnitude), top);
}

// The largest lane of four running maxima (none of them NaN).
ORLIN_CONV_TARGET inline double largestLane(const __m128d (&top)[4]) {
  const __m128d both = _mm_max_pd(_mm_max_pd(top[0], top[1]), _mm_max_pd(top[2], top[3]));
  return std::max(_mm_cvtsd_f64(both), _mm_cvtsd_f64(_mm_unpackhi_pd(both, both)));
}

#if ORLIN_CONV_WIDE
// A vector of four doubles: four cells' values.
using Quad = __m256d;
ORLIN_CONV_TARGET inline Quad larger(Quad v, Quad top) {
  const Quad magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  return _mm256_max_pd(_mm256_and_pd(v, magnitude), top);
}
ORLIN_CONV_TARGET inline Quad zeroQuad() { return _mm256_setzero_pd(); }
ORLIN_CONV_TARGET inline Quad quadOf(__m128i ints) { return _mm256_cvtepi32_pd(ints); }
ORLIN_CONV_TARGET inline Quad quadOf(__m128d lo, __m128d hi) { return _mm256_set_m128d(hi, lo); }
ORLIN_CONV_TARGET inline Quad broadcast(double m) { return _mm256_set1_pd(m); }
ORLIN_CONV_TARGET inline Quad times(Quad v, Quad m) { return _mm256_mul_pd(v, m); }
ORLIN_CONV_TARGET inline Quad plus(Quad a, Quad b) { return _mm256_add_pd(a, b); }
ORLIN_CONV_TARGET inline double largestLane(const Quad (&top)[2]) {
  const Quad both = _mm256_max_pd(top[0], top[1]);
  const __m128d half = _mm_max_pd(_mm256_castpd256_pd128(both), _mm256_extractf128_pd(both, 1));
  return std::max(_mm_cvtsd_f64(half), _mm_cvtsd_f64(_mm_unpackhi_pd(half, half)));
}
#else
// A pair of two-double vectors: four cells' values.
struct Quad {
  __m128d lo, hi;
};
inline Quad larger(Quad v, Quad top) { return {larger(v.lo, top.lo), larger(v.hi, top.hi)}; }
inline Quad zeroQuad() { return {_mm_setzero_pd(), _mm_setzero_pd()}; }
inline Quad quadOf(__m128i ints) { return {_mm_cvtepi32_pd(ints), _mm_cvtepi32_pd(_mm_unpackhi_epi64(ints, ints))}; }
inline Quad quadOf(__m128d lo, __m128d hi) { return {lo, hi}; }
inline Quad broadcast(double m) { return {_mm_set1_pd(m), _mm_set1_pd(m)}; }
inline Quad times(Quad v, Quad m) { return {_mm_mul_pd(v.lo, m.lo), _mm_mul_pd(v.hi, m.hi)}; }
inline Quad plus(Quad a, Quad b) { return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)}; }
inline double largestLane(const Quad (&top)[2]) {
  const __m128d all[4] = {top[0].lo, top[0].hi, top[1].lo, top[1].hi};
  return largestLane(all);
}
#endif

// ---- The group loop ----

struct Gain;  // gain_kernels.h: the gain pass, which borrows the lane conversions

template <class Src, class Cells, int32_t L, Layout layout, bool trackPeak, Pass pass = Pass::store>
struct Groups {
  using Geo = Geometry<Src, L, layout>;
  using Cell = typename Cells::Cell;
  static constexpr bool kMeasure = pass == Pass::measure;
  static constexpr bool kGained = pass == Pass::gained || pass == Pass::gainedClamped;
  static_assert(trackPeak || pass == Pass::store, "measuring and gained passes track the peak");
  // A cell that holds its sample's own value. Stored, it is copied by the
  // copy loops; gained, the sample itself is the stored value the factor
  // multiplies (its bits as a copy keeps them, even a denormal under
  // flush-to-zero).
  static constexpr bool kSameValue = kCopies<Src, Cells, L, layout>;
  static constexpr bool kCopy = kSameValue && pass == Pass::store;
  // At full rate and not mixed, every value is a sample times m > 0, which
  // keeps the samples' order: the peak is the larger magnitude of the values
  // of the two extreme samples, found on the samples (the copy loops find
  // them their own way). Elsewhere each computed value is measured.
  static constexpr bool kPeakFromExtremes = trackPeak && L == 1 && layout != Layout::mix && !kCopy;
  static constexpr bool kTracksEach = trackPeak && !kPeakFromExtremes;
  // Sixteen groups a step in 512-bit vectors (ORLIN_CONV_512): one sample a
  // cell, stored, the peak (if tracked) from the extremes.
  static constexpr bool kWide512 =
      ORLIN_CONV_512 && L == 1 && layout != Layout::mix && !kCopy && pass == Pass::store && !kTracksEach;
  static constexpr bool kIntLanes = Geo::kSamplesPerCell <= Lanes<Src>::kIntSums;
  static constexpr uint32_t kSamplesPerGroup = static_cast<uint32_t>(L) * Geo::kChannels;
  static constexpr uint32_t kB = Geo::kSampleBytes;
  static constexpr uint32_t kG = Geo::kGroupBytes;
  static constexpr bool kStereo = layout == Layout::stereo;
  // Groups per step.
  static constexpr size_t kStep = kCopy ? 16 / sizeof(Cell) : 4;
  // With four doubles a vector, 16-bit cells are computed four steps at a
  // time and stored in one 32-byte vector per channel.
  static constexpr bool kWideSteps = ORLIN_CONV_WIDE && !kCopy && Cells::type == CellType::int16;
  // Float samples into 16-bit cells, one sample a cell, without the peak:
  // each sample is held to +-2^16 (NaN to 0) in single precision before it
  // is widened, which leaves every product with 32767 below 2^31 and lets
  // the saturating pack do the clamp. A sample beyond the hold gives the
  // full-scale cell either way. With the peak, the unheld value is measured.
  static constexpr bool kHeldFloats = Src::encoding == Encoding::float32 && Cells::type == CellType::int16 &&
                                      L == 1 && layout != Layout::mix && !trackPeak;
  static_assert(!kHeldFloats || Int16Cells::scale<Float32Source> == 32767.0, "the hold assumes this scale");
  static constexpr bool kClampsFirst = Src::encoding == Encoding::float32 && !kHeldFloats;
  using Put = Store<Cells, kClampsFirst>;
  // The store of a gained value: for 16-bit cells, clamped only where the
  // factor may take a product past the pack's range.
  using PutGained = Store<Cells, pass == Pass::gainedClamped>;
  friend struct Gain;

  // Converts the first count - count % kStep groups at `in` into outL (and
  // outR), gained by `factor` in a gained pass, nothing written in a
  // measuring one; answers how many. The running peak goes into peak.
  ORLIN_CONV_TARGET static size_t run(const uint8_t* in, size_t count, Cell* outL, Cell* outR, double m,
                                      double& peak, double factor = 0.0) {
    if constexpr (kMeasure && kPeakFromExtremes) {
      extremes(in, count, m, peak);
      return count;
    }
    const size_t done = count - count % kStep;
    if constexpr (kCopy) {
      copy(in, done, outL, outR, peak);
    } else {
      if constexpr (kPeakFromExtremes) extremes(in, done, m, peak);
      const Quad mul = broadcast(m * Lanes<Src>::kLaneScale);
      const Quad gain = broadcast(factor);
      // Running maxima: one per channel, so that the channels do not wait on
      // each other; one channel alternates two between steps.
      Quad top[2] = {zeroQuad(), zeroQuad()};
      size_t g = 0;
#if ORLIN_CONV_512
      if constexpr (kWide512) g = wide512(in, done, outL, outR, m * Lanes<Src>::kLaneScale);
#endif
#if ORLIN_CONV_WIDE
      if constexpr (kWideSteps) {
        for (; g + 4 * kStep <= done; g += 4 * kStep) {
          wideStep(in + g * kG, outL + g, outR + g, mul, gain, top[0], top[1]);
        }
      }
#endif
      if constexpr (!kStereo) {
        for (; g + 2 * kStep <= done; g += 2 * kStep) {
          step(in + g * kG, outL + g, outR + g, mul, gain, top[0], top[1]);
          step(in + (g + kStep) * kG, outL + g + kStep, outR + g + kStep, mul, gain, top[1], top[0]);
        }
      }
      for (; g < done; g += kStep) step(in + g * kG, outL + g, outR + g, mul, gain, top[0], top[1]);
      if constexpr (kTracksEach) peak = std::max(peak, largestLane(top));
    }
    return done;
  }

  // The peak of the first `count` groups at `in` from their extreme samples
  // (kPeakFromExtremes; also of cells that hold their own samples, read
  // straight into them).
  ORLIN_CONV_TARGET static void extremes(const uint8_t* in, size_t count, double m, double& peak) {
    static_assert(kPeakFromExtremes, "only where the values keep the samples' order");
    using S = Lanes<Src>;
    // Samples per vector step, and the bytes they take.
    constexpr size_t kSamples = Src::encoding == Encoding::pcm16 ? (ORLIN_CONV_WIDE ? 16 : 8) : 4;
    constexpr size_t kSpan = kSamples * kB;
    const size_t samples = count * Geo::kChannels;
    // The extremes as decoded values; 0 takes no part in the peak.
    double high = 0.0, low = 0.0;
    size_t first = 0;  // samples the 512-bit steps took
#if ORLIN_CONV_512
    first = extremes512(in, samples, high, low);
#endif
    const size_t steps = (samples - first) / kSamples;
    in += first * kB;
    if constexpr (Src::encoding == Encoding::pcm16) {
#if ORLIN_CONV_WIDE
      // Two vectors a turn, into two pairs of extremes.
      __m256i top0 = _mm256_setzero_si256(), top1 = top0, bottom0 = top0, bottom1 = top0;
      size_t k = 0;
      for (; k + 2 <= steps; k += 2) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k * kSpan));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + (k + 1) * kSpan));
        top0 = _mm256_max_epi16(top0, v0);
        bottom0 = _mm256_min_epi16(bottom0, v0);
        top1 = _mm256_max_epi16(top1, v1);
        bottom1 = _mm256_min_epi16(bottom1, v1);
      }
      if (k < steps) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k * kSpan));
        top0 = _mm256_max_epi16(top0, v);
        bottom0 = _mm256_min_epi16(bottom0, v);
      }
      const __m256i t = _mm256_max_epi16(top0, top1), b = _mm256_min_epi16(bottom0, bottom1);
      const __m128i hi = _mm_max_epi16(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
      const __m128i lo = _mm_min_epi16(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
#else
      __m128i hi = _mm_setzero_si128(), lo = _mm_setzero_si128();
      for (size_t k = 0; k < steps; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k * kSpan));
        hi = _mm_max_epi16(hi, v);
        lo = _mm_min_epi16(lo, v);
      }
#endif
      int16_t h[8], l[8];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(h), hi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(l), lo);
      high = std::max<double>(high, *std::max_element(h, h + 8));
      low = std::min<double>(low, *std::min_element(l, l + 8));
    } else if constexpr (Src::encoding == Encoding::float32) {
      // NaN samples are passed over (maxps and minps answer their second
      // operand, the running value, when one is NaN), as the scalar loop's
      // std::max passes over a NaN value.
      __m128 top = _mm_setzero_ps(), bottom = _mm_setzero_ps();
      size_t k = 0;
#if ORLIN_CONV_WIDE
      __m256 wideTop = _mm256_setzero_ps(), wideBottom = _mm256_setzero_ps();
      for (; k + 2 <= steps; k += 2) {
        const __m256 v = _mm256_loadu_ps(reinterpret_cast<const float*>(in + k * kSpan));
        wideTop = _mm256_max_ps(v, wideTop);
        wideBottom = _mm256_min_ps(v, wideBottom);
      }
      top = _mm_max_ps(_mm256_castps256_ps128(wideTop), _mm256_extractf128_ps(wideTop, 1));
      bottom = _mm_min_ps(_mm256_castps256_ps128(wideBottom), _mm256_extractf128_ps(wideBottom, 1));
#endif
      for (; k < steps; ++k) {
        const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(in + k * kSpan));
        top = _mm_max_ps(v, top);
        bottom = _mm_min_ps(v, bottom);
      }
      float h[4], l[4];
      _mm_storeu_ps(h, top);
      _mm_storeu_ps(l, bottom);
      high = std::max<double>(high, *std::max_element(h, h + 4));
      low = std::min<double>(low, *std::min_element(l, l + 4));
    } else {
      // 24- and 32-bit samples in int32 lanes (24-bit ones as the value / 256).
      __m128i top = _mm_setzero_si128(), bottom = _mm_setzero_si128();
      for (size_t k = 0; k < steps; ++k) {
        const __m128i v = S::ints(in + k * kSpan);
#if ORLIN_CONV_WIDE
        top = _mm_max_epi32(top, v);
        bottom = _mm_min_epi32(bottom, v);
#else
        const __m128i above = _mm_cmpgt_epi32(v, top), below = _mm_cmpgt_epi32(bottom, v);
        top = _mm_or_si128(_mm_and_si128(above, v), _mm_andnot_si128(above, top));
        bottom = _mm_or_si128(_mm_and_si128(below, v), _mm_andnot_si128(below, bottom));
#endif
      }
      int32_t h[4], l[4];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(h), top);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(l), bottom);
      high = std::max(high, *std::max_element(h, h + 4) * S::kLaneScale);
      low = std::min(low, *std::min_element(l, l + 4) * S::kLaneScale);
    }
    // The samples after the last whole step (a NaN compares false).
    for (size_t k = steps * kSamples; k < samples - first; ++k) {
      const double v = static_cast<double>(Src::decode(in + k * kB));
      if (v > high) high = v;
      if (v < low) low = v;
    }
    // The values the conversion computes for the two extremes: the same
    // products, so the same bits, as for every other sample.
    peak = std::max(peak, std::max(std::fabs(high * m), std::fabs(low * m)));
  }

 private:
  // One step: four groups into four cells of each channel.
  ORLIN_CONV_TARGET static void step(const uint8_t* at, Cell* outL, Cell* outR, Quad mul, Quad gain, Quad& topL,
                                     Quad& topR) {
    Quad left, right;
    sums(at, left, right);
    emit(outL, left, mul, gain, topL);
    if constexpr (kStereo) emit(outR, right, mul, gain, topR);
  }

  // The sums of four groups, one vector per output channel.
  ORLIN_CONV_TARGET static void sums(const uint8_t* at, Quad& left, Quad& right) {
    if constexpr (kIntLanes) {
      __m128i l, r;
      intSums(at, l, r);
      left = quadOf(l);
      if constexpr (kStereo) right = quadOf(r);
    } else {
      doubleSums(at, left, right);
    }
  }

#if ORLIN_CONV_WIDE
  // Four steps: sixteen groups into sixteen 16-bit cells of each channel.
  ORLIN_CONV_TARGET static void wideStep(const uint8_t* at, Cell* outL, Cell* outR, Quad mul, Quad gain,
                                         Quad& topL, Quad& topR) {
    Quad left[4], right[4];
    for (uint32_t k = 0; k < 4; ++k) sums(at + k * kStep * kG, left[k], right[k]);
    emitSixteen(outL, left, mul, gain, topL);
    if constexpr (kStereo) emitSixteen(outR, right, mul, gain, topR);
  }
  ORLIN_CONV_TARGET static void emitSixteen(Cell* out, Quad (&v)[4], Quad mul, Quad gain, Quad& top) {
    for (uint32_t k = 0; k < 4; ++k) {
      v[k] = scaled(v[k], mul);
      if constexpr (kTracksEach) top = larger(v[k], top);
      if constexpr (kGained) v[k] = times(storedValue(v[k]), gain);
    }
    if constexpr (kGained) {
      PutGained::template sixteen<pass == Pass::gainedClamped>(out, v);
    } else if constexpr (!kMeasure) {
      Put::sixteen(out, v);
    }
  }
#endif

  // Four cells from four group sums: scaled, measured, stored (gained:
  // rounded to the cell, times the factor, stored).
  ORLIN_CONV_TARGET static void emit(Cell* out, Quad v, Quad mul, Quad gain, Quad& top) {
    v = scaled(v, mul);
    if constexpr (kTracksEach) top = larger(v, top);
    if constexpr (kMeasure) return;
    if constexpr (kGained) {
      v = times(storedValue(v), gain);
#if ORLIN_CONV_WIDE
      PutGained::four(out, v);
#else
      PutGained::four(out, v.lo, v.hi);
#endif
    } else {
#if ORLIN_CONV_WIDE
      Put::four(out, v);
#else
      Put::four(out, v.lo, v.hi);
#endif
    }
  }

  // Four group sums in cell units: times m. A sample that is its cell's own
  // value is taken as it is (m is 1 there).
  ORLIN_CONV_TARGET static Quad scaled(Quad v, Quad mul) {
    if constexpr (kSameValue) {
      return v;
    } else {
      return times(v, mul);
    }
  }

  // Four values as the cells hold them once stored, as doubles: the value
  // rounded to single precision, or clamped (where Put clamps) and rounded
  // to an integer by the same 1.5 x 2^52 bias. A sample that is its cell's
  // own value is stored unchanged.
  ORLIN_CONV_TARGET static Quad storedValue(Quad v) {
    if constexpr (kSameValue) {
      return v;
    } else if constexpr (Cells::type == CellType::float32) {
#if ORLIN_CONV_WIDE
      return _mm256_cvtps_pd(_mm256_cvtpd_ps(v));
#else
      return {_mm_cvtps_pd(_mm_cvtpd_ps(v.lo)), _mm_cvtps_pd(_mm_cvtpd_ps(v.hi))};
#endif
    } else {
#if ORLIN_CONV_WIDE
      if constexpr (kClampsFirst) {
        const __m256d inRange =
            _mm256_min_pd(_mm256_max_pd(v, _mm256_set1_pd(kInt16Low)), _mm256_set1_pd(kInt16High));
        v = _mm256_and_pd(inRange, _mm256_cmp_pd(v, v, _CMP_ORD_Q));  // NaN stores 0
      }
      const __m256d bias = _mm256_set1_pd(kRoundingBias);
      return _mm256_sub_pd(_mm256_add_pd(v, bias), bias);
#else
      return {roundedCell(v.lo), roundedCell(v.hi)};
#endif
    }
  }
#if !ORLIN_CONV_WIDE
  static __m128d roundedCell(__m128d v) {
    if constexpr (kClampsFirst) {
      const __m128d inRange = _mm_min_pd(_mm_max_pd(v, _mm_set1_pd(kInt16Low)), _mm_set1_pd(kInt16High));
      v = _mm_and_pd(inRange, _mm_cmpord_pd(v, v));  // NaN stores 0
    }
    const __m128d bias = _mm_set1_pd(kRoundingBias);
    return _mm_sub_pd(_mm_add_pd(v, bias), bias);
  }
#endif

#if ORLIN_CONV_512
  // The extremes of the first samples at `in` in 512-bit vectors, into high
  // and low (decoded values); answers how many samples it took.
  ORLIN_CONV_TARGET static size_t extremes512(const uint8_t* in, size_t samples, double& high, double& low) {
    constexpr size_t kSamples = Src::encoding == Encoding::pcm16 ? 32 : 16;
    const size_t done = samples - samples % kSamples;
    if constexpr (Src::encoding == Encoding::pcm16) {
      __m512i top = _mm512_setzero_si512(), bottom = top;
      for (size_t k = 0; k < done; k += kSamples) {
        const __m512i v = _mm512_loadu_si512(in + k * kB);
        top = _mm512_max_epi16(top, v);
        bottom = _mm512_min_epi16(bottom, v);
      }
      // The 16-bit extremes of each 32-bit lane, sign-extended.
      const __m512i hi = _mm512_max_epi32(_mm512_srai_epi32(_mm512_slli_epi32(top, 16), 16), _mm512_srai_epi32(top, 16));
      const __m512i lo =
          _mm512_min_epi32(_mm512_srai_epi32(_mm512_slli_epi32(bottom, 16), 16), _mm512_srai_epi32(bottom, 16));
      high = std::max<double>(high, _mm512_reduce_max_epi32(hi));
      low = std::min<double>(low, _mm512_reduce_min_epi32(lo));
    } else if constexpr (Src::encoding == Encoding::float32) {
      // maxps and minps pass over a NaN sample, as in the steps below.
      __m512 top = _mm512_setzero_ps(), bottom = top;
      for (size_t k = 0; k < done; k += kSamples) {
        const __m512 v = _mm512_loadu_ps(in + k * kB);
        top = _mm512_max_ps(v, top);
        bottom = _mm512_min_ps(v, bottom);
      }
      high = std::max<double>(high, _mm512_reduce_max_ps(top));
      low = std::min<double>(low, _mm512_reduce_min_ps(bottom));
    } else {
      __m512i top = _mm512_setzero_si512(), bottom = top;
      for (size_t k = 0; k < done; k += kSamples) {
        const __m512i v = sixteenOf(in + k * kB);
        top = _mm512_max_epi32(top, v);
        bottom = _mm512_min_epi32(bottom, v);
      }
      high = std::max(high, _mm512_reduce_max_epi32(top) * Lanes<Src>::kLaneScale);
      low = std::min(low, _mm512_reduce_min_epi32(bottom) * Lanes<Src>::kLaneScale);
    }
    return done;
  }

  // Sixteen groups a step: each channel's sixteen samples in one vector,
  // times the multiplier in two vectors of eight doubles, stored as the
  // four-group steps store (cvtpd2dq rounds in the current mode as the
  // 1.5 x 2^52 bias does; vpmovsdw saturates as packssdw). Answers how many
  // groups it did, a multiple of 16.
  ORLIN_CONV_TARGET static size_t wide512(const uint8_t* in, size_t count, Cell* outL, Cell* outR, double mul) {
    const size_t done = count - count % 16;
    const __m512d m = _mm512_set1_pd(mul);
    for (size_t g = 0; g < done; g += 16) {
      const uint8_t* const at = in + g * kG;
      if constexpr (Src::encoding == Encoding::float32) {
        __m512 left = _mm512_loadu_ps(at), right = left;
        if constexpr (kStereo) split(left, right, _mm512_loadu_ps(at + 64));
        put16(outL + g, widened(held16(left)), m);
        if constexpr (kStereo) put16(outR + g, widened(held16(right)), m);
      } else {
        __m512i left, right;
        ints16(at, left, right);
        put16(outL + g, widened(left), m);
        if constexpr (kStereo) put16(outR + g, widened(right), m);
      }
    }
    return done;
  }

  // Sixteen integer samples of each channel from `at`, in int32 lanes (24-bit
  // ones as the value / 256).
  ORLIN_CONV_TARGET static void ints16(const uint8_t* at, __m512i& left, __m512i& right) {
    if constexpr (Src::encoding == Encoding::pcm16) {
      if constexpr (kStereo) {
        // Sixteen frames, each a 32-bit word: left low, right high.
        const __m512i x = _mm512_loadu_si512(at);
        left = _mm512_srai_epi32(_mm512_slli_epi32(x, 16), 16);
        right = _mm512_srai_epi32(x, 16);
      } else {
        left = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
      }
    } else {
      const __m512i a = sixteenOf(at);
      if constexpr (kStereo) {
        const __m512i b = sixteenOf(at + 16 * kB);
        left = _mm512_permutex2var_epi32(a, evens16(), b);
        right = _mm512_permutex2var_epi32(a, odds16(), b);
      } else {
        left = a;
      }
    }
  }
  // Sixteen consecutive 24- or 32-bit samples in int32 lanes.
  ORLIN_CONV_TARGET static __m512i sixteenOf(const uint8_t* p) {
    if constexpr (Src::encoding == Encoding::pcm24) {
      // Bytes 12k..12k+15 into each 128-bit lane k (reads 16 bytes past the
      // sixteenth sample), then each sample's three bytes to the top of its
      // lane, as the four-sample step does.
      const __m512i spread = _mm512_permutexvar_epi32(
          _mm512_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12), _mm512_loadu_si512(p));
      const __m512i toTop = _mm512_broadcast_i32x4(_mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11));
      return _mm512_srai_epi32(_mm512_shuffle_epi8(spread, toTop), 8);
    } else {
      return _mm512_loadu_si512(p);
    }
  }
  ORLIN_CONV_TARGET static __m512i evens16() {
    return _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  }
  ORLIN_CONV_TARGET static __m512i odds16() {
    return _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  }
  // Sixteen frames of float samples in two vectors into the left and the
  // right channel's sixteen.
  ORLIN_CONV_TARGET static void split(__m512& left, __m512& right, __m512 second) {
    const __m512 first = left;
    left = _mm512_permutex2var_ps(first, evens16(), second);
    right = _mm512_permutex2var_ps(first, odds16(), second);
  }
  // Sixteen samples as kHeldFloats holds them (unchanged without it).
  ORLIN_CONV_TARGET static __m512 held16(__m512 x) {
    if constexpr (kHeldFloats) {
      const __m512 inRange = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(-65536.0f)), _mm512_set1_ps(65536.0f));
      return _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(x, x, _CMP_ORD_Q), inRange);
    } else {
      return x;
    }
  }
  // Sixteen values in two vectors of eight doubles.
  struct Sixteen {
    __m512d lo, hi;
  };
  ORLIN_CONV_TARGET static Sixteen widened(__m512i x) {
    return {_mm512_cvtepi32_pd(_mm512_castsi512_si256(x)), _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(x, 1))};
  }
  ORLIN_CONV_TARGET static Sixteen widened(__m512 x) {
    return {_mm512_cvtps_pd(_mm512_castps512_ps256(x)),
            _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(x), 1)))};
  }
  // Sixteen cells from sixteen sample values: times m, stored.
  ORLIN_CONV_TARGET static void put16(Cell* out, Sixteen v, __m512d m) {
    v.lo = _mm512_mul_pd(v.lo, m);
    v.hi = _mm512_mul_pd(v.hi, m);
    if constexpr (Cells::type == CellType::float32) {
      _mm512_storeu_ps(out, _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(v.lo)), _mm512_cvtpd_ps(v.hi), 1));
    } else {
      if constexpr (kClampsFirst) {
        for (__m512d* x : {&v.lo, &v.hi}) {
          const __m512d inRange =
              _mm512_min_pd(_mm512_max_pd(*x, _mm512_set1_pd(kInt16Low)), _mm512_set1_pd(kInt16High));
          *x = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(*x, *x, _CMP_ORD_Q), inRange);  // NaN stores 0
        }
      }
      const __m512i rounded =
          _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtpd_epi32(v.lo)), _mm512_cvtpd_epi32(v.hi), 1);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtsepi32_epi16(rounded));
    }
  }
#endif

  // The sums of four groups in int32 lanes, one vector per output channel.
  // Each channel is a stream of vectors of four consecutive values, K of them
  // to a cell; "Stereo" splits runs of four frames into two such streams.
  ORLIN_CONV_TARGET static void intSums(const uint8_t* in, __m128i& left, __m128i& right) {
    using S = Lanes<Src>;
    constexpr uint32_t kPerCell = Geo::kSamplesPerCell;
#if ORLIN_CONV_WIDE
    if constexpr (kStereoPairs) {
      stereoPairSums(in, left, right);
      return;
    }
#endif
    if constexpr (kStereo) {
      __m128i l[L], r[L];
      for (uint32_t j = 0; j < static_cast<uint32_t>(L); ++j) {
        const uint8_t* const p = in + j * 4 * Geo::kFrameBytes;
        if constexpr (S::kOwnFrames) {
          S::frames(p, l[j], r[j]);
        } else {
          const __m128i a = S::ints(p), b = S::ints(p + 4 * kB);
          l[j] = evens(a, b);
          r[j] = odds(a, b);
        }
      }
      left = reduce(l);
      right = reduce(r);
    } else if constexpr (S::kPairs && kPerCell >= 2) {
      __m128i v[kPerCell / 2];  // pair sums: two samples per lane
      for (uint32_t j = 0; j < kPerCell / 2; ++j) v[j] = S::pairs(in + j * 8 * kB);
      left = reduce(v);
    } else {
      __m128i v[kPerCell];
      for (uint32_t j = 0; j < kPerCell; ++j) v[j] = S::ints(in + j * 4 * kB);
      left = reduce(v);
    }
  }

#if ORLIN_CONV_WIDE
  // 16-bit "Stereo" at LoFi 2 and 4 in 32-byte vectors: a byte shuffle within
  // each 128-bit lane puts four frames' left words before their right words,
  // pmaddwd adds them in adjacent pairs, and at LoFi 4 the pairs of adjacent
  // pair sums are added once more. The sums are exact in int32, so their
  // order does not matter.
  static constexpr bool kStereoPairs = Src::encoding == Encoding::pcm16 && kStereo && (L == 2 || L == 4);
  ORLIN_CONV_TARGET static __m256i pairSumsOf(const uint8_t* p) {
    const __m256i byChannel = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,
                                               0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    const __m256i x = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), byChannel);
    // (left 0+1, left 2+3, right 0+1, right 2+3 | the same for frames 4-7)
    return _mm256_madd_epi16(x, _mm256_set1_epi16(1));
  }
  ORLIN_CONV_TARGET static void stereoPairSums(const uint8_t* in, __m128i& left, __m128i& right) {
    __m256i sums;
    if constexpr (L == 2) {
      // (left 0, 1, right 0, 1 | left 2, 3, right 2, 3): the groups' sums.
      sums = _mm256_permutevar8x32_epi32(pairSumsOf(in), _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    } else {
      const __m256 a = _mm256_castsi256_ps(pairSumsOf(in)), b = _mm256_castsi256_ps(pairSumsOf(in + 32));
      // (left 0, right 0, left 2, right 2 | left 1, right 1, left 3, right 3)
      const __m256i g = _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                         _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
      sums = _mm256_permutevar8x32_epi32(g, _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7));
    }
    left = _mm256_castsi256_si128(sums);
    right = _mm256_extracti128_si256(sums, 1);
  }
#else
  static constexpr bool kStereoPairs = false;
#endif

  // Four cells' sums from a stream of K vectors: K consecutive values each.
  template <size_t K>
  ORLIN_CONV_TARGET static __m128i reduce(const __m128i (&v)[K]) {
    if constexpr (K == 1) {
      return v[0];
    } else if constexpr (K == 2) {
      return _mm_add_epi32(evens(v[0], v[1]), odds(v[0], v[1]));
    } else {
      // A cell's K values fill K / 4 whole vectors: add them lane by lane.
      __m128i w[4];
      for (size_t g = 0; g < 4; ++g) {
        w[g] = v[g * K / 4];
        for (size_t i = 1; i < K / 4; ++i) w[g] = _mm_add_epi32(w[g], v[g * K / 4 + i]);
      }
      return sumsOfFour(w[0], w[1], w[2], w[3]);
    }
  }

  // The sums of four groups in double lanes, one group a lane, each adding
  // its samples in file order as the scalar loop does.
  ORLIN_CONV_TARGET static void doubleSums(const uint8_t* in, Quad& left, Quad& right) {
    using S = Lanes<Src>;
    if constexpr (kSamplesPerGroup == 1) {
      left = lanesOf(held(S::raw(in)));
    } else if constexpr (kSamplesPerGroup == 2) {
      // Two groups per load: their first samples, then their second ones.
      const __m128 a = held(S::bits(S::raw(in))), b = held(S::bits(S::raw(in + 2 * kG)));
      const Quad first = lanesOf(S::fromBits(evens(a, b))), second = lanesOf(S::fromBits(odds(a, b)));
      if constexpr (kStereo) {
        left = first;
        right = second;
      } else {
        left = plus(first, second);
      }
    } else {
      // Four samples of each of the four groups, turned so that a vector
      // holds one sample of every group.
      for (uint32_t k = 0; k < kSamplesPerGroup; k += 4) {
        __m128 r0 = S::bits(S::raw(in + k * kB)), r1 = S::bits(S::raw(in + kG + k * kB));
        __m128 r2 = S::bits(S::raw(in + 2 * kG + k * kB)), r3 = S::bits(S::raw(in + 3 * kG + k * kB));
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        const Quad s[4] = {lanesOf(S::fromBits(r0)), lanesOf(S::fromBits(r1)), lanesOf(S::fromBits(r2)),
                           lanesOf(S::fromBits(r3))};
        for (uint32_t j = 0; j < 4; ++j) {
          if constexpr (kStereo) {
            Quad& acc = j % 2 == 0 ? left : right;
            acc = k + j < 2 ? s[j] : plus(acc, s[j]);
          } else {
            left = k + j == 0 ? s[j] : plus(left, s[j]);
          }
        }
      }
    }
  }

  // Four samples as kHeldFloats holds them (unchanged without it).
  template <class Raw>
  ORLIN_CONV_TARGET static Raw held(Raw x) {
    if constexpr (kHeldFloats) {
      const __m128 inRange = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-65536.0f)), _mm_set1_ps(65536.0f));
      return _mm_and_ps(inRange, _mm_cmpord_ps(x, x));
    } else {
      return x;
    }
  }

  // Four samples in double lanes.
  template <class Raw>
  ORLIN_CONV_TARGET static Quad lanesOf(Raw x) {
#if ORLIN_CONV_WIDE
    return Lanes<Src>::all(x);
#else
    return quadOf(Lanes<Src>::low(x), Lanes<Src>::high(x));
#endif
  }

  // Samples into cells unchanged: a vector of cells per step and channel.
  ORLIN_CONV_TARGET static void copy(const uint8_t* in, size_t groups, Cell* outL, Cell* outR, double& peak) {
    __m128i hi = _mm_setzero_si128(), lo = _mm_setzero_si128();  // 16-bit extremes
    __m128d top[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
    size_t g = 0;
#if ORLIN_CONV_WIDE
    if constexpr (Cells::type == CellType::int16) g = wideCopy(in, groups, outL, outR, hi, lo);
#endif
    for (; g < groups; g += kStep) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + g * kG));
      __m128i b = a;
      if constexpr (kStereo) {
        b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + g * kG + 16));
        __m128i left, right;
        if constexpr (Cells::type == CellType::int16) {
          left = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                                 _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
          right = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
        } else {
          left = evens(a, b);
          right = odds(a, b);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outL + g), left);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outR + g), right);
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outL + g), a);
      }
      if constexpr (trackPeak && Cells::type == CellType::int16) {
        hi = _mm_max_epi16(hi, _mm_max_epi16(a, b));
        lo = _mm_min_epi16(lo, _mm_min_epi16(a, b));
      } else if constexpr (trackPeak) {
        measureFloats(a, top[0], top[1]);
        if constexpr (kStereo) measureFloats(b, top[2], top[3]);
      }
    }
    if constexpr (trackPeak && Cells::type == CellType::int16) {
      int16_t h[8], l[8];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(h), hi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(l), lo);
      const int32_t largest = *std::max_element(h, h + 8);
      const int32_t smallest = *std::min_element(l, l + 8);
      peak = std::max(peak, static_cast<double>(std::max(largest, -smallest)));
    } else if constexpr (trackPeak) {
      peak = std::max(peak, largestLane(top));
    }
  }

#if ORLIN_CONV_WIDE
  // 16-bit cells, 32-byte vectors: sixteen frames a step, "Stereo" split by
  // a byte shuffle within each 128-bit lane (left words low, right words
  // high) and 64- and 128-bit moves across them. Answers how many groups it
  // did, a multiple of 16; hi and lo take its extremes.
  ORLIN_CONV_TARGET static size_t wideCopy(const uint8_t* in, size_t groups, Cell* outL, Cell* outR, __m128i& hi,
                                           __m128i& lo) {
    __m256i top = _mm256_setzero_si256(), bottom = _mm256_setzero_si256();
    const size_t done = groups - groups % 16;
    for (size_t g = 0; g < done; g += 16) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + g * kG));
      __m256i b = a;
      if constexpr (kStereo) {
        b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + g * kG + 32));
        const __m256i byChannel =
            _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,
                             0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
        // (left 0-3, left 4-7 | right 0-3, right 4-7), then frames 8-15.
        const __m256i first = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(a, byChannel), _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i second = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(b, byChannel), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(outL + g), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(outR + g), _mm256_permute2x128_si256(first, second, 0x31));
      } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(outL + g), a);
      }
      if constexpr (trackPeak) {
        top = _mm256_max_epi16(top, _mm256_max_epi16(a, b));
        bottom = _mm256_min_epi16(bottom, _mm256_min_epi16(a, b));
      }
    }
    hi = _mm_max_epi16(hi, _mm_max_epi16(_mm256_castsi256_si128(top), _mm256_extracti128_si256(top, 1)));
    lo = _mm_min_epi16(lo, _mm_min_epi16(_mm256_castsi256_si128(bottom), _mm256_extracti128_si256(bottom, 1)));
    return done;
  }
#endif

  // Four float samples into two running maxima.
  ORLIN_CONV_TARGET static void measureFloats(__m128i v, __m128d& topLo, __m128d& topHi) {
    const __m128 f = _mm_castsi128_ps(v);
    topLo = larger(_mm_cvtps_pd(f), topLo);
    topHi = larger(_mm_cvtps_pd(_mm_movehl_ps(f, f)), topHi);
  }
};

}  // namespace orlin::conv::ORLIN_CONV_ISA

#undef ORLIN_CONV_TARGET

#endif  // __SSE2__

// The SSE2 group loop of the converter family: the values of the scalar loop
// in converters.cpp, bit for bit, four groups per step (eight for a copy).
//
// Why the values are the same:
//  - integer groups are summed exactly, in int32 lanes where the sum fits
//    (16- and 24-bit data; 24-bit lanes hold the value / 256 and the
//    multiplier x 256, a power of two, so every product is the same);
//    otherwise in double, where a lane holds one group and adds its samples
//    in the scalar loop's order (float sums depend on it);
//  - the multiply, the float store (cvtpd2ps), the clamp (maxpd/minpd with
//    NaN sent to 0) and the 1.5 x 2^52 rounding are the scalar operations,
//    two lanes at a time;
//  - the peak is a maximum of absolute values, which does not depend on the
//    order; maxpd keeps the running value when the new one is NaN, as
//    std::max does.
// Only SSE2 is used: both 32-bit builds target it, and it is the baseline of
// x86-64.
#pragma once

#if defined(__SSE2__)

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wav/converter_formats.h"

namespace orlin::conv::sse2 {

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
  static __m128i ints(const uint8_t* p) {
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
  }
  // A frame is one 32-bit word: left in its low half, right in its high half.
  static void frames(const uint8_t* p, __m128i& left, __m128i& right) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    left = _mm_srai_epi32(_mm_slli_epi32(x, 16), 16);
    right = _mm_srai_epi32(x, 16);
  }
  static __m128i pairs(const uint8_t* p) {
    return _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi16(1));
  }
};

template <>
struct Lanes<Pcm24Source> {
  static constexpr uint32_t kIntSums = 32;     // 32 x 2^23 fits
  static constexpr double kLaneScale = 256.0;  // lanes hold the 24-bit value
  static constexpr bool kOwnFrames = false;
  static constexpr bool kPairs = false;
  // One 32-bit load per sample, 3 bytes apart (reads one byte past the
  // fourth sample); the top byte belongs to the next sample and is shifted out.
  static __m128i ints(const uint8_t* p) {
    const auto word = [p](int i) {
      int32_t w;
      std::memcpy(&w, p + 3 * i, sizeof w);
      return _mm_cvtsi32_si128(w);
    };
    const __m128i x = _mm_unpacklo_epi64(_mm_unpacklo_epi32(word(0), word(1)),
                                         _mm_unpacklo_epi32(word(2), word(3)));
    return _mm_srai_epi32(_mm_slli_epi32(x, 8), 8);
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
  static __m128i ints(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static Raw raw(const uint8_t* p) { return ints(p); }
  static Raw interleaveLow(Raw a, Raw b) { return _mm_unpacklo_epi32(a, b); }
  static Raw interleaveHigh(Raw a, Raw b) { return _mm_unpackhi_epi32(a, b); }
  static Raw evensThenOdds(Raw x) { return _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 1, 2, 0)); }
  static __m128d low(Raw x) { return _mm_cvtepi32_pd(x); }
  static __m128d high(Raw x) { return _mm_cvtepi32_pd(_mm_unpackhi_epi64(x, x)); }
};

template <>
struct Lanes<Float32Source> {
  static constexpr uint32_t kIntSums = 0;
  static constexpr double kLaneScale = 1.0;
  using Raw = __m128;
  static Raw raw(const uint8_t* p) { return _mm_loadu_ps(reinterpret_cast<const float*>(p)); }
  static Raw interleaveLow(Raw a, Raw b) { return _mm_unpacklo_ps(a, b); }
  static Raw interleaveHigh(Raw a, Raw b) { return _mm_unpackhi_ps(a, b); }
  static Raw evensThenOdds(Raw x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 1, 2, 0)); }
  static __m128d low(Raw x) { return _mm_cvtps_pd(x); }
  static __m128d high(Raw x) { return _mm_cvtps_pd(_mm_movehl_ps(x, x)); }
};

// ---- Lane shuffles of int32 vectors ----

inline __m128i evens(__m128i a, __m128i b) {  // a0 a2 b0 b2
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}
inline __m128i odds(__m128i a, __m128i b) {  // a1 a3 b1 b3
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
}
// The four lanes of a, b, c, d, each summed: (sum a, sum b, sum c, sum d).
inline __m128i sumsOfFour(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// ---- Cells: four computed values stored ----

template <class Cells, bool kClamp>
struct Store;

template <bool kClamp>
struct Store<FloatCells, kClamp> {
  static void four(float* out, __m128d lo, __m128d hi) {
    _mm_storeu_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  }
};

// kClamp: the source can leave the 16-bit range (float data); for integer
// data the scalar clamp never changes a value and is left out. The rounding
// is the scalar one, adding 1.5 x 2^52: the sum's low 32 bits are then the
// rounded value, which the scalar loop gets by taking the bias away again.
template <bool kClamp>
struct Store<Int16Cells, kClamp> {
  static __m128i biased(__m128d v) {
    if constexpr (kClamp) {
      const __m128d inRange = _mm_min_pd(_mm_max_pd(v, _mm_set1_pd(kInt16Low)), _mm_set1_pd(kInt16High));
      v = _mm_and_pd(inRange, _mm_cmpord_pd(v, v));  // NaN stores 0
    }
    return _mm_castpd_si128(_mm_add_pd(v, _mm_set1_pd(kRoundingBias)));
  }
  static void four(int16_t* out, __m128d lo, __m128d hi) {
    const __m128i v = evens(biased(lo), biased(hi));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(v, v));
  }
};

// ---- The peak ----

// The running maximum after one more value: |v| unless it is NaN or not
// larger. maxpd answers its second operand when either is NaN, so the
// running value must be the second.
inline __m128d larger(__m128d v, __m128d top) {
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  return _mm_max_pd(_mm_and_pd(v, magnitude), top);
}

// The largest lane of four running maxima (none of them NaN).
inline double largestLane(const __m128d (&top)[4]) {
  const __m128d both = _mm_max_pd(_mm_max_pd(top[0], top[1]), _mm_max_pd(top[2], top[3]));
  return std::max(_mm_cvtsd_f64(both), _mm_cvtsd_f64(_mm_unpackhi_pd(both, both)));
}

// ---- The group loop ----

template <class Src, class Cells, int32_t L, Layout layout, bool trackPeak>
struct Groups {
  using Geo = Geometry<Src, L, layout>;
  using Cell = typename Cells::Cell;
  static constexpr bool kCopy = kCopies<Src, Cells, L, layout>;
  static constexpr bool kIntLanes = Geo::kSamplesPerCell <= Lanes<Src>::kIntSums;
  static constexpr uint32_t kSamplesPerGroup = static_cast<uint32_t>(L) * Geo::kChannels;
  static constexpr uint32_t kB = Geo::kSampleBytes;
  static constexpr uint32_t kG = Geo::kGroupBytes;
  static constexpr bool kStereo = layout == Layout::stereo;
  // Groups per step.
  static constexpr size_t kStep = kCopy ? 16 / sizeof(Cell) : 4;
  using Put = Store<Cells, Src::encoding == Encoding::float32>;

  // Converts the first count - count % kStep groups at `in` into outL (and
  // outR); answers how many. The running peak goes into peak.
  static size_t run(const uint8_t* in, size_t count, Cell* outL, Cell* outR, double m, double& peak) {
    const size_t done = count - count % kStep;
    if constexpr (kCopy) {
      copy<true>(in, done, outL, outR, peak);
    } else {
      const __m128d mul = _mm_set1_pd(m * Lanes<Src>::kLaneScale);
      // Running maxima: one per vector of each step, so that no step waits
      // on the one before; one channel alternates two sets between steps.
      __m128d top[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
      const auto step = [&](size_t g, __m128d& left0, __m128d& left1, __m128d& right0, __m128d& right1) {
        const uint8_t* const at = in + g * kG;
        if constexpr (kIntLanes) {
          __m128i left, right;
          intSums(at, left, right);
          emit(outL + g, ints2lo(left), ints2hi(left), mul, left0, left1);
          if constexpr (kStereo) emit(outR + g, ints2lo(right), ints2hi(right), mul, right0, right1);
        } else {
          __m128d l0, r0, l1, r1;
          doubleSums(at, l0, r0);
          doubleSums(at + 2 * kG, l1, r1);
          emit(outL + g, l0, l1, mul, left0, left1);
          if constexpr (kStereo) emit(outR + g, r0, r1, mul, right0, right1);
        }
      };
      size_t g = 0;
      if constexpr (!kStereo) {
        for (; g + 2 * kStep <= done; g += 2 * kStep) {
          step(g, top[0], top[1], top[2], top[3]);
          step(g + kStep, top[2], top[3], top[0], top[1]);
        }
      }
      for (; g < done; g += kStep) step(g, top[0], top[1], top[2], top[3]);
      if constexpr (trackPeak) peak = std::max(peak, largestLane(top));
    }
    return done;
  }

  // For cells that already hold their samples (read straight into them):
  // the peak of the first count - count % kStep; answers how many.
  static size_t measure(const uint8_t* cells, size_t count, double& peak) {
    static_assert(kCopy && !kStereo, "only a one-channel copy is read straight into its cells");
    const size_t done = count - count % kStep;
    copy<false>(cells, done, nullptr, nullptr, peak);
    return done;
  }

 private:
  static __m128d ints2lo(__m128i s) { return _mm_cvtepi32_pd(s); }
  static __m128d ints2hi(__m128i s) { return _mm_cvtepi32_pd(_mm_unpackhi_epi64(s, s)); }

  // Four cells from four group sums: scaled, measured, stored.
  static void emit(Cell* out, __m128d lo, __m128d hi, __m128d mul, __m128d& topLo, __m128d& topHi) {
    lo = _mm_mul_pd(lo, mul);
    hi = _mm_mul_pd(hi, mul);
    if constexpr (trackPeak) {
      topLo = larger(lo, topLo);
      topHi = larger(hi, topHi);
    }
    Put::four(out, lo, hi);
  }

  // The sums of four groups in int32 lanes, one vector per output channel.
  // Each channel is a stream of vectors of four consecutive values, K of them
  // to a cell; "Stereo" splits runs of four frames into two such streams.
  static void intSums(const uint8_t* in, __m128i& left, __m128i& right) {
    using S = Lanes<Src>;
    constexpr uint32_t kPerCell = Geo::kSamplesPerCell;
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

  // Four cells' sums from a stream of K vectors: K consecutive values each.
  template <size_t K>
  static __m128i reduce(const __m128i (&v)[K]) {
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

  // The sums of two groups in double lanes (lane 0 the group at `in`, lane 1
  // the next), each adding its samples in file order as the scalar loop does.
  static void doubleSums(const uint8_t* in, __m128d& left, __m128d& right) {
    using S = Lanes<Src>;
    if constexpr (kSamplesPerGroup == 1) {
      left = S::low(S::raw(in));  // lanes: this group and the next
    } else if constexpr (kSamplesPerGroup == 2) {
      const typename S::Raw x = S::evensThenOdds(S::raw(in));
      const __m128d first = S::low(x), second = S::high(x);
      if constexpr (kStereo) {
        left = first;
        right = second;
      } else {
        left = _mm_add_pd(first, second);
      }
    } else {
      for (uint32_t k = 0; k < kSamplesPerGroup; k += 4) {
        const typename S::Raw a = S::raw(in + k * kB), b = S::raw(in + kG + k * kB);
        const typename S::Raw lo = S::interleaveLow(a, b), hi = S::interleaveHigh(a, b);
        const __m128d s[4] = {S::low(lo), S::high(lo), S::low(hi), S::high(hi)};
        for (uint32_t j = 0; j < 4; ++j) {
          if constexpr (kStereo) {
            __m128d& acc = j % 2 == 0 ? left : right;
            acc = k + j < 2 ? s[j] : _mm_add_pd(acc, s[j]);
          } else {
            left = k + j == 0 ? s[j] : _mm_add_pd(left, s[j]);
          }
        }
      }
    }
  }

  // Samples into cells unchanged: a vector of cells per step and channel.
  template <bool kStore>
  static void copy(const uint8_t* in, size_t groups, Cell* outL, Cell* outR, double& peak) {
    __m128i hi = _mm_setzero_si128(), lo = _mm_setzero_si128();  // 16-bit extremes
    __m128d top[2] = {_mm_setzero_pd(), _mm_setzero_pd()};        // float magnitudes
    for (size_t g = 0; g < groups; g += kStep) {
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
        if constexpr (kStore) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(outL + g), left);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(outR + g), right);
        }
      } else if constexpr (kStore) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outL + g), a);
      }
      if constexpr (trackPeak && Cells::type == CellType::int16) {
        hi = _mm_max_epi16(hi, _mm_max_epi16(a, b));
        lo = _mm_min_epi16(lo, _mm_min_epi16(a, b));
      } else if constexpr (trackPeak) {
        const auto measure = [&](__m128i v) {
          const __m128 f = _mm_castsi128_ps(v);
          top[0] = larger(_mm_cvtps_pd(f), top[0]);
          top[1] = larger(_mm_cvtps_pd(_mm_movehl_ps(f, f)), top[1]);
        };
        measure(a);
        if constexpr (kStereo) measure(b);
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
      const __m128d both[4] = {top[0], top[1], top[0], top[1]};
      peak = std::max(peak, largestLane(both));
    }
  }
};

}  // namespace orlin::conv::sse2

#endif  // __SSE2__

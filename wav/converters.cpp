/*
 * Builds the table of forty converters and decides at run time which instruction set's loop does
 * the work. Each table entry holds small forwarding functions that test the processor flags when
 * called, so a converter looked up once still takes the widest loop available. A second way in
 * bypasses that choice and returns the passes of one named loop, from tables filled at compile
 * time. All the tables share one index, so a combination of encoding, cell type and LoFi factor
 * has the same position in each.
 */
#include "wav/converters.h"

#include <array>
#include <iterator>
#include <utility>

#include "wav/converter_loop.h"
#include "wav/converters_avx2.h"
#include "wav/converters_avx512.h"

namespace orlin {

namespace {

using namespace conv;
using namespace conv::ORLIN_CONV_ISA;

#if defined(__SSE2__)
constexpr bool kHaveVectorLoop = true;
#else
constexpr bool kHaveVectorLoop = false;
#endif

// The passes the table dispatches: the widest loop this processor has.
template <class Src, class Cells, int32_t L>
const ConverterPasses& widest() {
  static constexpr int32_t kIndex = converterIndex(Src::encoding, Cells::type, L);
  // Static, because the function returns a reference to it that must outlive the call.
  static constexpr ConverterPasses kHere = passesAt<kIndex, kHaveVectorLoop>();
  return kAvx2LoopUsable ? kAvx2Converters[kIndex] : kHere;
}
template <class Src, class Cells, int32_t L>
void fastest() {
  const Converter wide = kAvx512Converters[converterIndex(Src::encoding, Cells::type, L)];
  // A null entry means the AVX-512 loop has no store pass for this combination, which then runs
  // through the widest of the others. The measuring and gained passes go straight to widest().
  if (kAvx512LoopUsable && wide != nullptr) {
    wide();
  } else {
    widest<Src, Cells, L>().run();
  }
}
template <class Src, class Cells, int32_t L>
void fastestMeasure() {
  widest<Src, Cells, L>().measure();
}
template <class Src, class Cells, int32_t L>
void fastestGained(double factor) {
  widest<Src, Cells, L>().runGained(factor);
}

// The table entry of one combination.
template <class Src, class Cells, int32_t L>
constexpr ConverterEntry E = {Src::encoding,           Cells::type, L, &fastest<Src, Cells, L>,
                              &fastestMeasure<Src, Cells, L>, &fastestGained<Src, Cells, L>};

// Every converter through one loop, in table order.
template <bool kVector, int32_t... I>
constexpr std::array<ConverterPasses, kConverterCount> loopTable(std::integer_sequence<int32_t, I...>) {
  return {passesAt<I, kVector>()...};
}
constexpr auto kScalarConverters = loopTable<false>(std::make_integer_sequence<int32_t, kConverterCount>{});
constexpr auto kSse2Converters = loopTable<true>(std::make_integer_sequence<int32_t, kConverterCount>{});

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
    // Forty entries that each compute their own position leave no room for a duplicate. For
    // example, 24-bit PCM into int16 cells at LoFi 4 is 1 * 20 + 1 * 5 + 2 = 27, the third entry
    // of the sixth row.
    if (converterIndex(e.encoding, e.cells, e.lofiFactor) != i) return false;
  }
  return true;
}
}  // namespace
static_assert(std::size(kConverters) == 40, "forty converters");
static_assert(tableIsComplete(), "one entry per combination, in index order");

// The enums are checked as integers, so a value cast from outside their range gives null instead
// of an index beyond the table.
Converter findConverter(Encoding encoding, CellType cells, int32_t lofiFactor) {
  const auto e = static_cast<int32_t>(encoding);
  const auto c = static_cast<int32_t>(cells);
  if (e < 0 || e >= kEncodingCount || c < 0 || c >= kCellTypeCount || lofiIndex(lofiFactor) < 0) {
    return nullptr;
  }
  return kConverters[converterIndex(encoding, cells, lofiFactor)].run;
}

ConverterPasses passesThrough(Encoding encoding, CellType cells, int32_t lofiFactor, ConverterLoop loop) {
  // The lookup serves as the range check; past it, i is a valid index into every table below.
  if (findConverter(encoding, cells, lofiFactor) == nullptr) return {};
  const int32_t i = converterIndex(encoding, cells, lofiFactor);
  switch (loop) {
    case ConverterLoop::scalar: return kScalarConverters[i];
    // Without SSE2 the vector branch is compiled out and this table would run the scalar loop, so
    // the answer is empty passes instead.
    case ConverterLoop::sse2: return kHaveVectorLoop ? kSse2Converters[i] : ConverterPasses{};
    case ConverterLoop::avx2: return kAvx2LoopUsable ? kAvx2Converters[i] : ConverterPasses{};
    case ConverterLoop::avx512:
      // The store pass where the AVX-512 loop has one; the AVX2 loop's others.
      if (!kAvx512LoopUsable || kAvx512Converters[i] == nullptr) return {};
      // kAvx2LoopUsable is not tested here: this relies on kAvx512LoopUsable implying it.
      return {kAvx512Converters[i], kAvx2Converters[i].measure, kAvx2Converters[i].runGained};
  }
  // Reached only by a loop value that matches none of the cases.
  return {};
}

Converter converterThrough(Encoding encoding, CellType cells, int32_t lofiFactor, ConverterLoop loop) {
  return passesThrough(encoding, cells, lofiFactor, loop).run;
}

}  // namespace orlin

// The AVX-512 instance of the converter family: converter_loop.h and
// converter_kernels.h again, in namespace isa_avx512, their vector loops
// compiled for AVX2 and AVX-512 by their target attribute; everything else
// in this file is plain code for the build's target. Only the store pass of
// the LoFi 1 converters is instantiated: the rest gains nothing from it.
#if defined(__SSE2__) && (defined(__i386__) || defined(__x86_64__))
#define ORLIN_CONV_WIDE 1
#define ORLIN_CONV_512 1
// GCC 12's AVX-512 intrinsics pass an undefined vector as the unused merge
// operand of their unmasked forms, which its optimiser then reports as
// (maybe) uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include "wav/converters_avx512.h"

#include <array>
#include <utility>

#include "wav/converter_loop.h"

namespace orlin {

#if ORLIN_CONV_512

bool processorRunsAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
}

const bool kAvx512LoopUsable = processorRunsAvx512();

namespace {
// LoFi 1 only: the loop's wide steps are for one sample a cell.
template <int32_t I>
constexpr Converter fullRateAt() {
  if constexpr (conv::isa_avx512::CombinationAt<I>::lofi != 1) {
    return nullptr;
  } else {
    return conv::isa_avx512::runAt<I, true>();
  }
}
template <int32_t... I>
constexpr std::array<Converter, kConverterCount> runTable(std::integer_sequence<int32_t, I...>) {
  return {fullRateAt<I>()...};
}
constexpr auto kTable = runTable(std::make_integer_sequence<int32_t, kConverterCount>{});
}  // namespace

const std::array<Converter, kConverterCount> kAvx512Converters = kTable;

#else

bool processorRunsAvx512() { return false; }
const bool kAvx512LoopUsable = false;
const std::array<Converter, kConverterCount> kAvx512Converters = {};

#endif

}  // namespace orlin

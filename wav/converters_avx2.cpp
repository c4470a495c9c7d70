// The AVX2 instance of the converter family: converter_loop.h,
// converter_kernels.h and gain_kernels.h again, in namespace isa_avx2, with
// the vector loops' functions compiled for AVX2 by their target attribute. Everything else in
// this file is plain code for the build's target, like the rest of the
// library, so that a processor without AVX2 never meets an AVX2 instruction
// outside these functions.
#if defined(__SSE2__) && (defined(__i386__) || defined(__x86_64__))
#define ORLIN_CONV_WIDE 1
#endif
#include "wav/converters_avx2.h"

#include <array>
#include <utility>

#include "wav/converter_loop.h"
#include "wav/gain_kernels.h"

namespace orlin {

#if ORLIN_CONV_WIDE

namespace {
template <int32_t... I>
constexpr std::array<ConverterPasses, kConverterCount> wideTable(std::integer_sequence<int32_t, I...>) {
  return {conv::isa_avx2::passesAt<I, true>()...};
}
constexpr auto kTable = wideTable(std::make_integer_sequence<int32_t, kConverterCount>{});
}  // namespace

namespace {
bool processorHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
}  // namespace

const bool kAvx2LoopUsable = processorHasAvx2();

uint32_t applyGainAvx2(float* cells, uint32_t count, double factor) {
  return conv::isa_avx2::Gain::apply(cells, count, factor);
}
uint32_t applyGainAvx2(int16_t* cells, uint32_t count, double factor) {
  return conv::isa_avx2::Gain::apply(cells, count, factor);
}

const std::array<ConverterPasses, kConverterCount> kAvx2Converters = kTable;

#else

const bool kAvx2LoopUsable = false;
const std::array<ConverterPasses, kConverterCount> kAvx2Converters = {};
uint32_t applyGainAvx2(float*, uint32_t, double) { return 0; }
uint32_t applyGainAvx2(int16_t*, uint32_t, double) { return 0; }

#endif

}  // namespace orlin

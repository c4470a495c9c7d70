#include "wav/converters.h"

namespace orlin {

namespace {
void notYet() {}
}  // namespace

constexpr ConverterEntry kConverters[kConverterCount] = {};

Converter findConverter(Encoding encoding, CellType cells, int32_t lofiFactor) {
  (void)encoding;
  (void)cells;
  (void)lofiFactor;
  return notYet;
}

}  // namespace orlin

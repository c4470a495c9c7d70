#include "wav/normalise.h"

#include <bit>

#include "platform/platform.h"
#include "wav/wav_reader.h"

namespace orlin {

namespace {

NormaliseWay normaliseWay = NormaliseWay::twoPasses;

// The data from `start` again. Where the file cannot go back there, the pass
// converts no data at all, as after a read that fails: the cells are silence,
// the peak 0, and the file stays where the last pass left it (the end of the
// data), where the walk after "data" goes on.
void runFrom(int64_t start, Converter run) {
  LoaderState& st = loaderState;
  if (platform::seekTo(st.fileHandle, start)) {
    run();
    return;
  }
  const platform::FileHandle file = st.fileHandle;
  st.fileHandle = platform::kInvalidFile;
  run();
  st.fileHandle = file;
}

}  // namespace

double normaliseFactor(double peak, float gain, bool int16Cells) {
  const double target = int16Cells ? kInt16NormaliseTarget : static_cast<double>(kFloatNormaliseTarget);
  return target / peak * static_cast<double>(gain);
}

void setNormaliseWay(NormaliseWay way) { normaliseWay = way; }

bool convertNormalised(const ConverterEntry& converter, bool int16Cells) {
  LoaderState& st = loaderState;
  const int64_t start = platform::position(st.fileHandle);
  // A gain of -0 tracks the peak (its bit pattern is not 0) but normalises
  // nothing: the finishing step compares the gain with 0.
  if (normaliseWay == NormaliseWay::twoPasses || start < 0 || st.normaliseGain == 0.0f) {
    converter.run();
    return false;
  }
  converter.measure();
  const double peak = st.peak;
  // Silence needs no gain: it takes the plain conversion below, whose peak
  // the finishing step looks at again.
  if (peak != 0.0 && platform::seekTo(st.fileHandle, start)) {
    converter.runGained(normaliseFactor(peak, st.normaliseGain, int16Cells));
    if (std::bit_cast<uint64_t>(st.peak) == std::bit_cast<uint64_t>(peak)) return true;
    // The data changed between the reads: the two-pass way, on a third read.
  }
  runFrom(start, converter.run);
  return false;
}

}  // namespace orlin

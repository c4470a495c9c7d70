// Normalisation of a load's cells, two ways with the same bits.
//
// Two passes (the way loads take): the conversion measures the peak as it
// stores the cells, and the finishing step's gain pass multiplies every cell
// by the factor. One read of the data; the cells are written twice.
//
// In one store: a first pass reads the data for the peak alone (no cell
// written), a second one stores each cell gained: the same rounding to the
// cell, then the same product and rounding as the gain pass. Each cell is
// written once, but the data is read twice, and on the processors measured
// (load_bench) that second read through the file cache costs more than the
// gain pass over the cells in memory; a file that is not cached is read
// twice from the disk. A file that changes between the reads is caught by
// the peak: the second pass measures the peak of what it converted, and
// when that differs from the first pass's, the load is converted once more
// the two-pass way, on a third read. Either way the cells are the
// normalised conversion of the bytes the last read delivered, as with one
// read of a changing file. Only the read buffer is used: no memory beyond
// it and the sample buffer. [the reader's thread, loadLock -2]
#pragma once

#include <cstdint>

#include "wav/converters.h"

namespace orlin {

// Normalisation targets: the largest magnitude after normalising at gain 1.
inline constexpr double kInt16NormaliseTarget = 32766.0;
inline constexpr float kFloatNormaliseTarget = 0.99998f;  // bit pattern 0x3F7FFEB0

// target / peak x gain, in double: the factor of every cell of a load.
double normaliseFactor(double peak, float gain, bool int16Cells);

// Converts the data of a load with normalisation on, from fileHandle at the
// start of the "data" body; leaves peak as the conversion measured it and
// fileHandle where a single conversion would. Answers whether the cells were
// stored gained (then the finishing step gains only the channel guard); if
// not, they are the plain conversion and the finishing step's gain pass
// normalises them.
bool convertNormalised(const ConverterEntry& converter, bool int16Cells);

// The ways a normalised load can take.
enum class NormaliseWay : int32_t {
  twoPasses,   // the conversion with the peak, then the gain pass over the cells
  inOneStore,  // peak pass, then the cells stored gained (three reads if the file changed)
};
// The way convertNormalised takes, for tests and benchmarks: twoPasses
// unless set. [no load running]
void setNormaliseWay(NormaliseWay way);

}  // namespace orlin

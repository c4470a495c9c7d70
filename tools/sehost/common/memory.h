// What a sample takes in memory, what a 32-bit process was measured to get
// from the heap, and the smallest change of settings that makes a sample fit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/sehost/common/options.h"
#include "wav/wav_reader.h"

namespace sehost {

inline constexpr uint64_t kMiB = uint64_t{1} << 20;

// What the heap gave a 32-bit process through the loader's own heap calls:
// the largest single block, and all blocks of 1 MiB together (what many
// samples take). Measured with bench/heap_ceiling on 2027-01-02 (Debian 12,
// x86-64 kernel 7.3, 24 GiB); a small program with nothing else loaded, so
// a host with its modules and patch gets less.
struct HeapFigures {
  uint64_t oneBlock;
  uint64_t allBlocks;
};
// HeapAlloc on GetProcessHeap, wine 8.0, a program without the large-address
// flag: the figures that sehost holds samples to, a 32-bit Windows host's.
inline constexpr HeapFigures kWindowsHeap{598 * kMiB, 1818 * kMiB};
// The same program marked large-address aware.
inline constexpr HeapFigures kWindowsLargeAddressHeap{1884 * kMiB, 3666 * kMiB};
// malloc in the 32-bit Linux build (-m32), glibc 2.36.
inline constexpr HeapFigures kLinuxHeap{2047 * kMiB, 4071 * kMiB};

// The block the loader allocates for the file that `d` describes under
// `settings`: 1416 header bytes and the cells; 0 when the loader reads no
// such samples. Only the "fmt " fields and the data size of `d` are used, so
// it holds for a refusal for memory too.
uint64_t sampleBlockBytes(const orlin::LoadDiagnostics& d, const LoadSettings& settings);

// The largest block (to the MiB) the heap gives this process now; none
// where the heap cannot be asked (under AddressSanitizer a refused size ends
// the program instead of answering null).
std::optional<uint64_t> largestBlockFreeNow();

// Why a sample did not fit, with figures, and the smallest change of
// settings that would make it fit.
struct MemoryAdvice {
  uint64_t needBytes = 0;   // the block under the settings of the load
  bool int16Cells = false;  // its cells are 16-bit (else float32)
  uint64_t roomBytes = 0;   // what it had to fit: the smaller of the two below
  bool roomIsFreeNow = false;  // the room is what this process has now, less than the measured block
  bool changeFits = false;     // `change` makes the block fit the room
  std::string change;          // options, "--storage 16bit --lofi 2"; the smallest setting when none fits
  uint64_t changeBytes = 0;    // the block under that change
};

// For a refusal for memory of the file `d` describes: the smallest change
// of storage, stereo mode and LoFi factor whose block fits under
// kWindowsHeap.oneBlock, or under what is free now when that is less.
// Smallest is what loses least: 16-bit cells first (nothing for a 16-bit
// file), then Mono, then each halving of the rate by LoFi; among equals the
// larger block, then the fewer options.
MemoryAdvice adviseMemory(const orlin::LoadDiagnostics& d, const LoadSettings& settings);

// Bytes as MiB with one decimal, "812.3"; below 1 MiB with three, "0.043";
// none, "0".
std::string mibText(uint64_t bytes);

}  // namespace sehost

// The snap search: each end of a loop moved by at most a given number of
// frames to where the seam is smoothest.
//
// Smooth means that the sound arriving at the loop end and the sound leaving
// the loop start agree in value and in slope. Each is taken from a short
// window of the sample (kSnapWindow frames before a candidate end, from a
// candidate start), fitted with a parabola by least squares and read at the
// seam, half a frame past the end and half a frame before the start; a
// mismatch of slope counts as the value it makes over half the window.
// Summed over the channels. For an alternating loop a turn is smooth where
// the sound is flat: the slope at each turn frame counts alone.
//
// Among candidates whose mismatch no 16-bit step tells apart from the
// smallest, the one that moves the ends least is taken, so that a loop that
// is already smooth stays as it is.
#pragma once

#include <cstdint>

#include "hostsim/player.h"
#include "tools/sehost/seam/seam.h"

namespace sehost::seam {

inline constexpr int64_t kSnapWindow = 16;
inline constexpr int64_t kDefaultSnapFrames = 256;
// The shortest loop a snap gives.
inline constexpr int64_t kMinSnapLoop = 2;

struct Snap {
  bool found = false;  // false: no candidate loop fits the sample
  Loop chosen;
  double dbBefore = kFloorDb;  // the largest jump of the given loop's seams
  double dbAfter = kFloorDb;   // ... and of the chosen loop's
  bool clickBefore = false;
  bool clickAfter = false;
};

// Searches loops whose start lies within `reach` frames of loop.start and
// whose end within `reach` of loop.end, inside the sample's frames.
Snap snapLoop(const hostsim::player::SlotRead& read, const Loop& loop, int64_t reach = kDefaultSnapFrames);

}  // namespace sehost::seam

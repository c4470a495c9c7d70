// The snap search: each end of a loop moved by at most a given number of
// frames to where the seam is smoothest.
//
// Smooth means that what the player plays after the seam is what the sound
// itself would have done there: across a forward loop's seam the frames
// around the candidate end, had the sample gone on, match the frames around
// the candidate start (in value and so in slope), frame for frame over
// kSnapWindow frames on each side; at an alternating loop's turn the sound
// on one side of the turn frame mirrors the sound on the other (a crest or
// a trough, flat at the turn). The mismatch is the mean square difference
// of those frames, summed over the channels. Frames outside the sample do
// not count; a candidate with fewer than kMinMatchFrames to compare is not
// taken.
//
// A loop whose seams already need no warning stays as it is. Otherwise,
// among candidates whose mismatch no 16-bit step, nor a tenth of it, tells
// apart from the smallest, the one that moves the ends least is taken.
#pragma once

#include <cstdint>
#include <vector>

#include "hostsim/player.h"
#include "tools/sehost/seam/seam.h"

namespace sehost::seam {

inline constexpr int64_t kSnapWindow = 16;
inline constexpr int64_t kMinMatchFrames = 8;
// The shortest loop a snap gives.
inline constexpr int64_t kMinSnapLoop = 2;

struct Snap {
  bool found = false;  // false: no candidate loop has frames enough to compare
  Loop chosen;         // the loop given, when it needs no warning
  double dbBefore = kFloorDb;  // the largest jump of the given loop's seams
  double dbAfter = kFloorDb;   // ... and of the chosen loop's
  bool clickBefore = false;
  bool clickAfter = false;
};

// Searches loops whose start lies within `reach` frames of loop.start and
// whose end within `reach` of loop.end, inside the sample's frames. `loop`
// lies in the sample, its start before its end.
Snap snapLoop(const hostsim::player::SlotRead& read, const Loop& loop, int64_t reach);

// The frames snapLoop reads of a sample of `frames` frames: those around the
// candidate starts and ends. A read that keeps only these
// (Options::framesToKeep) is enough for it.
std::vector<hostsim::player::FrameSpan> snapFrames(int64_t frames, const Loop& loop, int64_t reach);

}  // namespace sehost::seam

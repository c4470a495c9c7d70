// prepare --snap: the copy loaded as the loader loads it at LoFi 1, only the
// cells around its loop's ends kept, and its loop's ends moved to where the
// seam is smoothest (the seam room's snap search).
#pragma once

#include <cstdint>
#include <string>

#include "tools/sehost/seam/snap.h"

namespace sehost::prepare {

struct SnapOutcome {
  bool loaded = false;  // the loader loaded the copy; else it did not fit the memory
  uint64_t needBytes = 0;  // not loaded: the block the copy needs in 16-bit cells
  seam::Snap snap;
};

// Loads the file `path` (UTF-8) at the loader's defaults, or in 16-bit cells
// when those do not fit the memory (the frames stay those of the file), and
// searches loops within `reach` frames of each end of `loop`, which lies in
// its frames. Any other refusal leaves `loaded` false with no figure: the
// check load that follows says why.
SnapOutcome snapCopy(const std::string& path, const seam::Loop& loop, int64_t reach);

}  // namespace sehost::prepare

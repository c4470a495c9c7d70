// The seam view of a looped slot: each seam as a player crosses it (both
// turns of an alternating loop), each channel at sample resolution, a point
// per cell, the frames before the seam joined to those after it; the jump
// in dB and in cell values, the verdict, the nearest zero crossings marked;
// and for a short loop the loop itself, zoomed to a point per frame. Every
// label stays inside the picture.
#pragma once

#include <cstdint>
#include <string>

#include "hostsim/player.h"
#include "tools/sehost/seam/seam.h"

namespace sehost {

// A loop of at most this many frames also gets the zoomed view of itself.
inline constexpr int64_t kZoomLoopFrames = 1024;

// A seam view's name: the slot's picture's (slotFileBase) with this in place
// of ".svg": "slot0.seam.svg".
inline constexpr char kSeamViewExtension[] = ".seam.svg";

// The SVG picture of the seams of a read made with keepCells; `title` heads
// it (the file's name); `seamFrames`: frames on each side of the seam (0: as
// seam::viewFramesOf finds). Empty when the slot has no loop a player goes
// round (seam::recordLoop).
std::string seamViewSvg(const hostsim::player::SlotRead& read, const std::string& title, int64_t seamFrames = 0);

// The same for a given loop, measured already (seam::seamsOf).
std::string seamViewSvg(const hostsim::player::SlotRead& read, const std::string& title,
                        const seam::LoopSeams& seams);

}  // namespace sehost

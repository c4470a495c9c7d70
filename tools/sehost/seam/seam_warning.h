// The warning for a loop whose seam is likely to click, in the words of its
// row (Warning::seamClick): the figures of the worst seam, and the `sehost
// prepare --snap` command that mends it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hostsim/player.h"
#include "tools/sehost/common/loop_account.h"
#include "tools/sehost/seam/seam.h"
#include "tools/sehost/words/reasons.h"

namespace sehost {

// The warning for `view`'s loop from its seams as measured (seam::jumpsOf
// or seam::seamsOf of the record's loop); none when a player does not go
// round a loop or no seam is likely to click. `loop` is the record's loop in
// frames of the file, `lofi` the factor that divided it, `target` where the
// command goes.
std::optional<Note> seamWarning(const hostsim::player::SlotRead& view, const seam::LoopSeams& seams,
                                const FileLoop& loop, int32_t lofi, const PrepareTarget& target);

// The same, measured here from the view's cells (a read made with keepCells,
// or one that kept seam::recordJumpFrames).
std::optional<Note> seamWarning(const hostsim::player::SlotRead& view, const FileLoop& loop, int32_t lofi,
                                const PrepareTarget& target);

}  // namespace sehost

// `sehost render`: the command, from its options to its lines.
#pragma once

#include "tools/sehost/common/options.h"

namespace sehost {

// Loads the files, writes DIR/slotN.render.wav for every loaded slot,
// removes those an earlier run left for slots now empty, and prints one
// line per slot. Answers the exit status.
int runRenderCommand(const Options& options);

}  // namespace sehost

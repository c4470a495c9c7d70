// `sehost render`: the command, from its options to its lines.
#pragma once

#include "tools/sehost/common/options.h"

namespace sehost {

// How every render's name ends; folders and patterns given to render and
// plot leave such files out.
inline constexpr char kRenderSuffix[] = ".render.wav";

// Loads the files, writes DIR/slotN.render.wav for every loaded slot,
// removes those an earlier run wrote for slots now empty (never a file this
// run reads, nor one sehost did not write), and prints one line per slot. Answers the exit status.
int runRenderCommand(const Options& options);

}  // namespace sehost

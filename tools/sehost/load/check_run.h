// One check of the command line's files: the module loads them in the
// simulated host, the reference player reads every slot, and each file is
// read again here for its reasons and warnings. `load` prints the result,
// `plot` draws it.
#pragma once

#include <string>
#include <vector>

#include "tools/sehost/common/console.h"
#include "tools/sehost/common/options.h"
#include "tools/sehost/load/report.h"

namespace sehost {

// Loads options.files through the module and fills `slots`, one per file, in
// order. `keepCells`: keep each loaded slot's cells (dumps, plots). False with
// *error when the module cannot be used or loading does not complete.
bool checkFiles(const Options& options, bool keepCells, Progress& progress, std::vector<SlotReport>& slots,
                std::string* error);

}  // namespace sehost

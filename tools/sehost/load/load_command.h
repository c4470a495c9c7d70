// `sehost load`: the check of the files, the dumps, then the table or the
// JSON lines.
#pragma once

#include "tools/sehost/common/options.h"

namespace sehost {

int runLoadCommand(const Options& options);

}  // namespace sehost

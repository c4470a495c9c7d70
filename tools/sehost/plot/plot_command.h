// `sehost plot`: the check of `load`, then a picture of every loaded slot.
#pragma once

#include "tools/sehost/common/options.h"

namespace sehost {

int runPlotCommand(const Options& options);

}  // namespace sehost

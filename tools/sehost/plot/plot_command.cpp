#include "tools/sehost/plot/plot_command.h"

#include <string>
#include <vector>

#include "tools/sehost/load/check_run.h"
#include "tools/sehost/plot/plot.h"

namespace sehost {

int runPlotCommand(const Options& options) {
  std::vector<SlotReport> slots;
  std::string error;
  {
    Progress progress(stderrIsTerminal() && longBatch(options.files));
    if (!checkFiles(options, true, progress, slots, &error)) {
      progress.clear();
      return failure(error);
    }
  }
  std::vector<std::string> lines;
  const bool written = writePlots(options.plotDir, slots, options.settings.sampleRate, lines);
  for (const std::string& line : lines) writeOut(line + "\n");
  const int output = finishOutput();
  return output != kExitCompleted ? output : written ? kExitCompleted : kExitFailed;
}

}  // namespace sehost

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
  if (!writePlots(options.plotDir, slots, options.settings.sampleRate, lines, &error)) return failure(error);
  for (const std::string& line : lines) writeOut(line + "\n");
  return finishOutput();
}

}  // namespace sehost

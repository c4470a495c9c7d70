#include "tools/sehost/plot/plot_command.h"

#include <set>
#include <string>
#include <vector>

#include "tools/sehost/load/check_run.h"
#include "tools/sehost/plot/plot.h"

namespace sehost {

int runPlotCommand(const Options& options) {
  const bool severalInstances = options.files.size() > static_cast<size_t>(kMaxFiles);
  std::set<std::string> written;
  std::vector<std::string> lines;
  // Each run's pictures are drawn while its instance lives.
  const RunDone draw = [&](std::vector<SlotReport>& runSlots, std::string* error) {
    return writePlots(options.plotDir, runSlots, options.settings.sampleRate, severalInstances, written, lines, error);
  };
  std::vector<SlotReport> slots;
  CheckRuns runs;
  std::string error;
  {
    Progress progress(stderrIsTerminal() && longBatch(options.files));
    if (!checkFiles(options, true, progress, draw, slots, runs, &error)) {
      progress.clear();
      return failure(error);
    }
  }
  if (!removeStalePlots(options.plotDir, written, &error)) return failure(error);
  for (const std::string& line : lines) writeOut(line + "\n");
  return finishOutput();
}

}  // namespace sehost

#include "tools/sehost/plot/plot_command.h"

#include <set>
#include <string>
#include <vector>

#include "tools/sehost/load/check_run.h"
#include "tools/sehost/plot/plot.h"

namespace sehost {

int runPlotCommand(const Options& options) {
  const bool severalInstances = options.files.size() > static_cast<size_t>(kMaxFiles);
  PlotsWritten written;
  std::vector<std::string> lines;
  bool drawn = true;
  // Each run's pictures are drawn while its instance lives; a picture that
  // cannot be written is said on its line, and the others are still drawn.
  const RunDone draw = [&](std::vector<SlotReport>& runSlots, std::string*) {
    drawn = writePlots(options.plotDir, runSlots, options.settings.sampleRate, options.seamFrames, severalInstances,
                       written, lines) &&
            drawn;
    return true;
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
  const bool removed = removeStalePlots(options.plotDir, written, lines);
  for (const std::string& line : lines) writeOut(line + "\n");
  const int output = finishOutput();
  return output != kExitCompleted ? output : drawn && removed ? kExitCompleted : kExitFailed;
}

}  // namespace sehost

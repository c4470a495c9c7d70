#include "tools/sehost/render/render_command.h"

#include <set>
#include <string>
#include <vector>

#include "tools/sehost/common/loop_account.h"
#include "tools/sehost/common/output_file.h"
#include "tools/sehost/common/own_files.h"
#include "tools/sehost/load/check_run.h"
#include "tools/sehost/render/render.h"
#include "tools/sehost/words/render_words.h"
#include "tools/sehost/words/text_format.h"
#include "wav/play_region.h"

namespace sehost {

namespace {

using hostsim::player::Road;
using hostsim::player::SlotRead;

constexpr const char* kRenderExtension = kRenderSuffix;

// Why a slot plays once through its play region instead of looping.
std::string onceBecause(const SlotRead& v) {
  if (!loopPlays(v.record.loopMode)) return wordsOf(RenderLine::noLoop);
  if (v.loopStart >= v.loopEnd)
    return wordsOf(RenderLine::loopStartNotBeforeEnd,
                   {{"start", std::to_string(v.loopStart)}, {"end", std::to_string(v.loopEnd)}});
  return wordsOf(RenderLine::playStartNotBeforeLoopEnd,
                 {{"start", std::to_string(v.playStart)}, {"end", std::to_string(v.loopEnd)}});
}

// The road a render takes through the slot, and how often it crosses the
// seam or turns.
std::string roadWords(const SlotRead& v, const RenderPlan& plan) {
  if (plan.road == Road::once)
    return wordsOf(RenderLine::once,
                   {{"start", std::to_string(v.playStart)}, {"end", std::to_string(v.playEnd)}, {"why", onceBecause(v)}});
  const auto n = static_cast<unsigned long long>(plan.crossings);
  return wordsOf(plan.road == Road::forward ? RenderLine::forwardLoop : RenderLine::alternatingLoop,
                 {{"start", std::to_string(v.playStart)},
                  {"loopStart", std::to_string(v.loopStart)},
                  {"loopEnd", std::to_string(v.loopEnd)},
                  {"count", std::to_string(n)},
                  {"times", n == 1 ? "time" : "times"}});
}

// The render written: its length and kind, and the road it takes.
std::string wroteWords(const SlotRead& v, const RenderPlan& plan, const std::string& path, const std::string& file) {
  return wordsOf(RenderLine::wrote,
                 {{"path", path},
                  {"file", file},
                  {"seconds", textOf("%.3f", static_cast<double>(plan.samples) / plan.rate)},
                  {"cells", plan.int16 ? "16-bit" : "float"},
                  {"channels", plan.channels == 2 ? "stereo" : "mono"},
                  {"rate", std::to_string(plan.rate)},
                  {"road", roadWords(v, plan)},
                  {"held", plan.held ? wordsOf(RenderLine::held, {{"seconds", textOf("%.0f", kMaxRenderSeconds)}})
                                     : std::string()}});
}

}  // namespace

int runRenderCommand(const Options& options) {
  const std::string& dir = options.render.outDir;
  const bool severalInstances = options.files.size() > static_cast<size_t>(kMaxFiles);
  const RenderLength length{options.render.seconds, options.render.loops};
  std::set<std::string> written;
  std::vector<std::string> lines;
  bool allWritten = true;
  // Each run's slots are rendered while its instance lives, then their cells
  // dropped; a render that cannot be written is said on its line, and the
  // others are still rendered.
  const RunDone render = [&](std::vector<SlotReport>& runSlots, std::string*) {
    // The folder is made for the first render: none when nothing is rendered.
    WriteError folderFailed;
    bool folder = false;
    bool folderTried = false;
    for (SlotReport& slot : runSlots) {
      const std::string where = slotLinePrefix(slot, severalInstances);
      if (!slot.view.loaded()) {
        lines.push_back(where + wordsOf(RenderLine::empty, {{"cause", emptySlotCause(slot)}}));
        continue;
      }
      const RenderPlan plan = planRender(slot.view, length, options.settings.sampleRate);
      if (!plan.moves) {
        lines.push_back(where + wordsOf(RenderLine::doesNotMove,
                                        {{"file", slotFileName(slot)},
                                         {"ratio", textOf("%g", static_cast<double>(slot.view.record.rateRatio))}}));
        continue;
      }
      const std::string base = slotFileBase(slot, severalInstances);
      const std::string path = pathText(dir, base + kRenderExtension);
      // Written whole to a temporary file and moved over the earlier render;
      // one that cannot be written keeps the earlier one of its name.
      written.insert(base);
      if (!folderTried) {
        folder = makeFolder(dir, &folderFailed);
        folderTried = true;
      }
      WriteError failed = folderFailed;
      failed.path = path;
      OutputFile file;
      bool done = folder && file.open(path, &failed);
      if (done) {
        renderWav(slot.view, plan, [&file](const void* bytes, size_t count) { file.write(bytes, count); });
        done = file.commit(Replace::always, &failed);
      }
      if (done) {
        lines.push_back(where + wroteWords(slot.view, plan, path, slotFileName(slot)));
      } else {
        allWritten = false;
        lines.push_back(where + failed.text());
      }
      slot.view.header.clear();
      slot.view.data.clear();
    }
    return true;
  };
  std::vector<SlotReport> slots;
  CheckRuns runs;
  std::string error;
  {
    Progress progress(stderrIsTerminal() && longBatch(options.files));
    if (!checkFiles(options, true, progress, render, slots, runs, &error)) {
      progress.clear();
      return failure(error);
    }
  }
  // The folder keeps the renders of exactly the slots rendered.
  bool allRemoved = true;
  for (const std::string& base : staleSlotFiles(dir, {kRenderExtension}, written)) {
    const std::string path = pathText(dir, base + kRenderExtension);
    WriteError failed;
    switch (removeEarlierOutput(path, kRenderMark, &failed)) {
      case Cleared::nothing: break;
      case Cleared::removed: lines.push_back(removedText(path, "a render")); break;
      case Cleared::failed:
        allRemoved = false;
        lines.push_back(wordsOf(RenderLine::staleLeft, {{"failure", failed.text()}}));
        break;
    }
  }
  for (const std::string& line : lines) writeOut(line + "\n");
  const int output = finishOutput();
  return output != kExitCompleted ? output : allWritten && allRemoved ? kExitCompleted : kExitFailed;
}

}  // namespace sehost

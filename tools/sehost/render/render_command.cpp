#include "tools/sehost/render/render_command.h"

#include <set>
#include <string>
#include <vector>

#include "tools/sehost/common/loop_account.h"
#include "tools/sehost/common/output_file.h"
#include "tools/sehost/common/own_files.h"
#include "tools/sehost/load/check_run.h"
#include "tools/sehost/render/render.h"
#include "tools/sehost/words/text_format.h"
#include "wav/play_region.h"

namespace sehost {

namespace {

using hostsim::player::Road;
using hostsim::player::SlotRead;

constexpr const char* kRenderExtension = kRenderSuffix;

std::string baseName(const std::string& path) {
  const size_t cut = path.find_last_of(kPathSeparators);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The file's name without its folders, as the plots give it.
std::string nameOf(const SlotReport& slot) {
  return baseName(slot.view.file.empty() ? slot.argument : slot.view.file);
}

// Why a slot plays once through its play region instead of looping.
std::string onceBecause(const SlotRead& v) {
  if (!loopPlays(v.record.loopMode)) return "no loop: the whole sample, mode 3";
  if (v.loopStart >= v.loopEnd)
    return textOf("the loop start %lld is not before its end %lld", static_cast<long long>(v.loopStart),
                  static_cast<long long>(v.loopEnd));
  return textOf("the play start %lld is not before the loop end %lld", static_cast<long long>(v.playStart),
                static_cast<long long>(v.loopEnd));
}

// What the render holds: its length and kind, and the road it takes.
std::string whatRendered(const SlotRead& v, const RenderPlan& plan) {
  std::string line = textOf("%.3f s, %s %s at %u Hz, ", static_cast<double>(plan.samples) / plan.rate,
                            plan.int16 ? "16-bit" : "float", plan.channels == 2 ? "stereo" : "mono",
                            static_cast<unsigned>(plan.rate));
  const auto n = static_cast<unsigned long long>(plan.crossings);
  const auto lld = [](int64_t x) { return static_cast<long long>(x); };
  switch (plan.road) {
    case Road::once:
      line += textOf("once from frame %lld to %lld (%s)", lld(v.playStart), lld(v.playEnd), onceBecause(v).c_str());
      break;
    case Road::forward:
      line += textOf("from frame %lld into the forward loop %lld..%lld, across its seam %llu %s", lld(v.playStart),
                     lld(v.loopStart), lld(v.loopEnd), n, n == 1 ? "time" : "times");
      break;
    case Road::alternating:
      line += textOf("from frame %lld into the alternating loop %lld..%lld, turning %llu %s", lld(v.playStart),
                     lld(v.loopStart), lld(v.loopEnd), n, n == 1 ? "time" : "times");
      break;
  }
  if (plan.held) line += textOf("; held to the longest render, %.0f s", kMaxRenderSeconds);
  return line;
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
      const std::string where =
          severalInstances ? textOf("file %zu, instance %d, slot %d: ", slot.fileNumber, slot.instance, slot.view.slot)
                           : textOf("slot %d: ", slot.view.slot);
      if (!slot.view.loaded()) {
        lines.push_back(where + "empty, not rendered: " + slot.argument +
                        (slot.notes.empty() ? std::string() : ": " + slot.notes.front().text));
        continue;
      }
      const RenderPlan plan = planRender(slot.view, length, options.settings.sampleRate);
      if (!plan.moves) {
        lines.push_back(where + "not rendered (" + nameOf(slot) +
                        textOf("): its rate ratio is %g, so a player does not move through it",
                               static_cast<double>(slot.view.record.rateRatio)));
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
        lines.push_back(where + "wrote " + path + " (" + nameOf(slot) + "): " + whatRendered(slot.view, plan));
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
        lines.push_back(failed.text() + " (a render of an earlier run)");
        break;
    }
  }
  for (const std::string& line : lines) writeOut(line + "\n");
  const int output = finishOutput();
  return output != kExitCompleted ? output : allWritten && allRemoved ? kExitCompleted : kExitFailed;
}

}  // namespace sehost

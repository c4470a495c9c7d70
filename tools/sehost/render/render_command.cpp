#include "tools/sehost/render/render_command.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/sehost/load/check_run.h"
#include "tools/sehost/render/render.h"
#include "tools/sehost/render/render_file.h"
#include "tools/sehost/words/text_format.h"
#include "wav/play_region.h"

namespace sehost {

namespace {

namespace fs = std::filesystem;
using hostsim::player::Road;
using hostsim::player::SlotRead;

constexpr char kRenderExtension[] = ".render.wav";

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
  if ((v.record.loopMode & orlin::kLoopModeLowByte) == orlin::kLoopModeNone) return "no loop given";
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
  std::vector<SlotReport> slots;
  std::string error;
  {
    Progress progress(stderrIsTerminal() && longBatch(options.files));
    if (!checkFiles(options, true, progress, slots, &error)) {
      progress.clear();
      return failure(error);
    }
  }
  const std::string& dir = options.render.outDir;
  std::error_code ec;
  fs::create_directories(nativePath(dir), ec);
  if (ec) return failure("cannot create the folder " + dir + ": " + ec.message());

  const RenderLength length{options.render.seconds, options.render.loops};
  for (int32_t s = 0; s < orlin::kSlotCount; ++s) {
    const std::string path = pathText(dir, "slot" + std::to_string(s) + kRenderExtension);
    const SlotReport* slot = static_cast<size_t>(s) < slots.size() ? &slots[static_cast<size_t>(s)] : nullptr;
    const RenderPlan plan = slot != nullptr && slot->view.loaded()
                                ? planRender(slot->view, length, options.settings.sampleRate)
                                : RenderPlan{};
    if (slot == nullptr || !slot->view.loaded() || !plan.moves) {
      // The folder keeps the renders of exactly the slots rendered.
      fs::remove(nativePath(path), ec);
      if (ec) return failure("cannot remove " + path + " of an earlier run: " + ec.message());
      if (slot == nullptr) continue;
      if (!slot->view.loaded()) {
        writeOut(textOf("slot %d: empty, not rendered: ", s) + slot->argument +
                 (slot->notes.empty() ? std::string() : ": " + slot->notes.front().text) + "\n");
      } else {
        writeOut(textOf("slot %d: not rendered (", s) + nameOf(*slot) +
                 textOf("): its rate ratio is %g, so a player does not move through it\n",
                        static_cast<double>(slot->view.record.rateRatio)));
      }
      continue;
    }
    RenderFile file;
    if (!file.open(path, &error)) return failure(error);
    renderWav(slot->view, plan, [&file](const void* bytes, size_t count) { file.write(bytes, count); });
    if (!file.commit(&error)) return failure(error);
    writeOut(textOf("slot %d: wrote ", s) + path + " (" + nameOf(*slot) + "): " +
             whatRendered(slot->view, plan) + "\n");
  }
  return finishOutput();
}

}  // namespace sehost

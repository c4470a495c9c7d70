// Writes the seam view of every looped slot, as plot will: loads the files
// as `sehost plot` does and writes OUT/slotN.seam.svg, then prints one JSON
// line per loaded slot with the seams measured (for seam_view_test.py).
//   seam_views OUT [plot's options] FILE...
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/sehost/load/check_run.h"
#include "tools/sehost/plot/seam_view.h"
#include "tools/sehost/seam/seam.h"
#include "tools/sehost/words/text_format.h"

namespace {

// The seam view of one loaded slot, written to OUT, and its JSON line.
void writeSlot(const std::string& out, const sehost::SlotReport& slot, int64_t seamFrames) {
  // The seams are measured once, and the same result goes into the SVG and the JSON line, so the
  // test compares the numbers that the picture was drawn from.
  const sehost::seam::LoopSeams seams = sehost::seam::recordSeams(slot.view, seamFrames);
  // The object stays open here; its closing brace comes with the final printf. A slot without a
  // loop thus gives just {"slot":0,"looped":false} and no SVG.
  std::string line = sehost::textOf("{\"slot\":%d,\"looped\":%s", slot.view.slot, seams.looped ? "true" : "false");
  if (seams.looped) {
    const std::string svg = sehost::seamViewSvg(slot.view, slot.argument, seams);
    // The stream is a temporary that closes at the semicolon, before the JSON line goes out. An
    // ofstream makes the file but no folder: OUT must exist.
    std::ofstream(out + "/slot" + std::to_string(slot.view.slot) + sehost::kSeamViewExtension, std::ios::binary) << svg;
    line += sehost::textOf(",\"viewFrames\":%lld,\"db\":%.6f,\"click\":%s,\"seams\":[",
                           static_cast<long long>(seams.viewFrames), seams.db, seams.clickLikely ? "true" : "false");
    for (size_t i = 0; i < seams.seams.size(); ++i) {
      const sehost::seam::Seam& s = seams.seams[i];
      line += sehost::textOf("%s{\"turn\":%d,\"db\":%.6f,\"channels\":[", i == 0 ? "" : ",",
                             static_cast<int>(s.turn), s.db);
      for (size_t c = 0; c < s.channels.size(); ++c) {
        const sehost::seam::ChannelSeam& cs = s.channels[c];
        // A position of 1e9 means that no zero was found on that side; a reader must test for it
        // before using the number.
        line += sehost::textOf(
            "%s{\"step\":%.9g,\"stepLevel\":%.9g,\"bend\":%.9g,\"bendLevel\":%.9g,\"db\":%.6f,"
            "\"before\":%.6f,\"after\":%.6f}",
            c == 0 ? "" : ",", cs.jump.step, cs.jump.stepLevel, cs.jump.bend, cs.jump.bendLevel, cs.jump.db,
            cs.zeros.before.found ? cs.zeros.before.at : 1e9, cs.zeros.after.found ? cs.zeros.after.at : 1e9);
      }
      line += "]}";
    }
    line += "]";
  }
  std::printf("%s}\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: seam_views OUT [plot's options] FILE...\n");
    return 2;
  }
  const std::string out = argv[1];
  // The parser gets a command line of sehost itself: OUT is taken out and two words are put in
  // front, so "seam_views out a.wav" becomes "sehost plot a.wav". The pointers stay valid because
  // argv lives as long as main.
  std::vector<const char*> args = {"sehost", "plot"};
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  const sehost::ParseResult parsed = sehost::parseArguments(static_cast<int>(args.size()), args.data());
  if (!parsed.ok) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    return 2;
  }
  sehost::Progress progress(false);
  std::vector<sehost::SlotReport> slots;
  sehost::CheckRuns runs;
  std::string error;
  const sehost::RunDone write = [&](std::vector<sehost::SlotReport>& runSlots, std::string*) {
    for (const sehost::SlotReport& slot : runSlots) {
      if (slot.view.loaded()) writeSlot(out, slot, parsed.options.seamFrames);
    }
    return true;
  };
  if (!sehost::checkFiles(parsed.options, true, progress, write, slots, runs, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}

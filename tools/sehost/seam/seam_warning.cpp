/*
 * Turns the measured jumps of a loop's seams into one warning note, or into nothing when no seam
 * is likely to click. The shorter overload measures the record's loop first and passes the result
 * to the longer one, which words the jumps and the worst seam's figure. Two loops meet here:
 * seams.loop is the one measured in the view, while `loop` supplies the frames for the suggested
 * options.
 */
#include "tools/sehost/seam/seam_warning.h"

#include <algorithm>
#include <vector>

#include "tools/sehost/words/text_format.h"

namespace sehost {

namespace {

using hostsim::player::SlotRead;
using seam::Turn;

std::string cellText(const SlotRead& view, double v) {
  return view.int16Cells ? textOf("%.0f", v) : textOf("%.4g", v);
}

// The worst channel's jump at one seam, in cell values against the
// ordinary movement it is measured against.
std::string figureOf(const SlotRead& view, const seam::Seam& s) {
  const seam::ChannelSeam* worst = &s.channels.front();
  for (const seam::ChannelSeam& c : s.channels)
    if (c.jump.db > worst->jump.db) worst = &c;
  const seam::Jump& j = worst->jump;
  // The larger ratio set the seam's dB, so that measure is the one explained: with 23.5 dB for the
  // step and 15 dB for the bend, the step is named. A tie goes to the step.
  if (j.stepDb >= j.bendDb)
    return "a step of " + cellText(view, j.step) + " in cell values, where the sound steps by " +
           cellText(view, j.stepLevel) + " from frame to frame";
  return "the slope turns by " + cellText(view, j.bend) + " in cell values, where it turns by " +
         cellText(view, j.bendLevel) + " from frame to frame";
}

// Meant for alternating loops only, as loopEnd would also come out as "the start".
const char* turnName(Turn turn) { return turn == Turn::endTurn ? "the end" : "the start"; }

}  // namespace

std::optional<Note> seamWarning(const SlotRead& view, const seam::LoopSeams& seams, const FileLoop& loop,
                                int32_t lofi, const PrepareTarget& target) {
  if (!seams.looped || !seams.clickLikely) return std::nullopt;
  std::vector<const seam::Seam*> clicks;
  for (const seam::Seam& s : seams.seams)
    if (s.clickLikely) clicks.push_back(&s);
  // clicks cannot be empty here, since jumpsOf sets the overall clickLikely only from a seam that
  // has it. On equal dB the earlier seam is kept.
  const seam::Seam& worst = **std::max_element(clicks.begin(), clicks.end(),
                                               [](const seam::Seam* a, const seam::Seam* b) { return a->db < b->db; });
  std::string where;
  std::string jump;
  std::string figure = figureOf(view, worst);
  if (!seams.loop.alternating) {
    where = "the seam";
    jump = "jumps by " + seam::dbText(worst.db);
  } else if (clicks.size() == 1) {
    where = std::string("the turn at ") + turnName(worst.turn);
    jump = "jumps by " + seam::dbText(worst.db);
  } else {
    where = "both turns";
    // An alternating loop has two seams, the end turn first, so clicks[0] is the end and clicks[1]
    // the start.
    jump = "jump by " + seam::dbText(clicks[0]->db) + " (at " + turnName(clicks[0]->turn) + ") and " +
           seam::dbText(clicks[1]->db) + " (at " + turnName(clicks[1]->turn) + ")";
    // The figure covers the worst turn alone, so it must say which: with +14 dB at the end and +20
    // dB at the start, it begins "at the start".
    figure = std::string("at ") + turnName(worst.turn) + " " + figure;
  }
  const std::string lofiText =
      lofi > 1 ? textOf(" at LoFi 1/%d, where it is %lld..%lld,", lofi, static_cast<long long>(seams.loop.start),
                        static_cast<long long>(seams.loop.end))
               : "";
  return noteOf(Warning::seamClick, {{"seam", where},
                                     {"loop", loopWords(loop, view.record.loopMode)},
                                     {"lofi", lofiText},
                                     {"jump", jump},
                                     {"figure", figure},
                                     {"options", loopOptions(loop.start, loop.end, seams.loop.alternating, snapOptions(target))},
                                     {"file", commandArgument(target.file)},
                                     {"writes", target.writes}});
}

std::optional<Note> seamWarning(const SlotRead& view, const FileLoop& loop, int32_t lofi,
                                const PrepareTarget& target) {
  return seamWarning(view, seam::recordJumps(view), loop, lofi, target);
}

}  // namespace sehost

/*
 * Builds the SVG page that shows a slot's loop seams, and for a short loop the loop itself, as one
 * string. seamViewSvg sums the page height from the layout constants first; then drawSeam for each
 * seam, and drawZoom at the end, take the top of their block and answer its bottom. Both gather
 * cell values and hand them to drawLane, which scales a lane to its own peak. In a seam block,
 * places are steps counted from the seam: step -1 is the last frame played before it, step 0 the
 * first after it, and seam::frameAt turns a step into a frame. The vertical advances in the two
 * drawing functions and the height sums in seamViewSvg have to change together, or blocks run off
 * the page or leave a gap.
 */
#include "tools/sehost/plot/seam_view.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tools/sehost/load/report.h"
#include "tools/sehost/plot/plot.h"
#include "tools/sehost/plot/plot_style.h"
#include "tools/sehost/plot/svg_writer.h"
#include "tools/sehost/words/text_format.h"

namespace sehost {

namespace {

using hostsim::player::SlotRead;
using seam::LoopSeams;
using seam::Turn;
using svg::number;

// The page: the plot's columns, a block per seam (heading, a lane per
// channel with two lines of words above it, the frame axis), then the zoom.
constexpr double kRightMargin = 40;
// 80 + 1100 + 40 = 1220 pixels; the lanes end at kRight = 1180.
constexpr double kWidth = kPlotLeft + kPlotColumns + kRightMargin;
constexpr double kRight = kPlotLeft + kPlotColumns;
constexpr double kEdge = 6;  // no label comes closer to the page's edge
constexpr double kTitleY = 26;
constexpr double kSubtitleY = 46;
constexpr double kBlocksTop = 62;
constexpr double kHeadingGap = 20;   // from a block's top to its heading's baseline
constexpr double kWordsGap = 16;     // between the lines of words above a lane
constexpr double kLaneTopGap = 8;    // from the last line of words to the lane
constexpr double kLaneHeight = 140;
constexpr double kLaneInset = 4;
constexpr double kAxisGap = 16;      // from the lane's bottom to the tick labels' baseline
constexpr double kLegendGap = 32;    // ... to the legend's baseline
constexpr double kBlockGap = 22;
constexpr double kTickLength = 5;
constexpr double kLabelGap = 4;
constexpr double kMarkGap = 6;       // between the zero line and a zero crossing's mark
constexpr double kBottomMargin = 16;
// Generous widths of one character, by font size (DejaVu Sans digits are 0.64 em).
constexpr double kCharWidth12 = 7.7;
constexpr double kCharWidth14Bold = 10.0;
constexpr double kCharWidth18Bold = 13.0;
// The lane's scale: the window's peak with this headroom, at least this many least steps.
constexpr double kHeadroom = 1.1;
// Keeps a very quiet window from being blown up to full height: its least steps stay small on the
// lane.
constexpr double kLeastScaleSteps = 4.0;
// Dots: radius a third of the spacing, within these bounds.
constexpr double kDotShare = 1.0 / 3.0;
// With these bounds a third of the spacing applies for points about 2.1 to 7.5 pixels apart;
// closer points get the least radius, wider ones the greatest.
constexpr double kDotMin = 0.7;
constexpr double kDotMax = 2.5;
// The zoom shows this share of the loop before and after it (at least kZoomContext frames).
constexpr int64_t kZoomContextShare = 8;
// In frames on each side, for loops so short that an eighth of their length rounds down to less
// than this.
constexpr int64_t kZoomContext = 2;

constexpr char kZeroColour[] = "#cccccc";
constexpr char kBeforeColour[] = "#eef4fb";
constexpr char kAfterColour[] = "#fbf3e8";
constexpr char kSeamColour[] = "#c0392b";
constexpr char kCrossingColour[] = "#1e8449";
constexpr char kCleanColour[] = "#1e8449";
constexpr char kLoopShade[] = "#dcebf9";

// The name is shown beside the lane and also ends the ids of the SVG elements (seam-0-lane-left),
// so changing a word here changes those ids. With more than one channel, every index but 0 reads
// "right".
const char* channelName(const SlotRead& read, int32_t c) {
  return read.channels == 1 ? "mono" : c == 0 ? "left" : "right";
}

// 16-bit cells are worded as whole numbers, and so are values derived from them: a lane scale of
// 1.1 x 1001 = 1101.1 reads 1101. Float cells get four significant digits.
std::string cellText(const SlotRead& read, double v) {
  if (read.int16Cells) return textOf("%.0f", v);
  return textOf("%.4g", v);
}


// Text cut in the middle (at a character's boundary) to fit `width` pixels.
std::string fitted(const std::string& text, double width, double charWidth) {
  // How many characters fit, at least one: a title in 1100 pixels at 13 each may have 84.
  const auto most = static_cast<size_t>(std::max(1.0, std::floor(width / charWidth)));
  std::vector<size_t> starts;  // where each character begins
  for (size_t i = 0; i < text.size();) {
    starts.push_back(i);
    const size_t n = utf8Length(text, i);
    // A length of 0 still moves on by one byte, so the loop ends whatever bytes the text holds.
    i += n == 0 ? 1 : n;
  }
  if (starts.size() <= most) return text;
  const size_t keep = most > 1 ? most - 1 : 0;  // one for the ellipsis
  // The head takes the odd character. For 84 places, 83 are kept: 42 at the front, the ellipsis,
  // 41 at the back. Both cuts go through `starts`, so they fall between characters and not inside
  // a multi-byte one.
  const size_t head = keep - keep / 2;
  const size_t tail = keep / 2;
  return text.substr(0, starts[head]) + "\u2026" + text.substr(starts[starts.size() - tail]);
}

// A label of `size` pixels anchored at x, moved so that it stays on the page.
void label(svg::Document& doc, const std::string& text, double x, double y, const char* anchor, double charWidth,
           std::initializer_list<svg::Attribute> extra = {}) {
  // Counts bytes, not characters, so text with multi-byte characters (the ellipsis, the arrows) is
  // taken as wider than it is; the error is towards keeping it further inside the page.
  const double width = charWidth * static_cast<double>(text.size());
  const std::string_view a = anchor;
  double left = a == "end" ? x - width : a == "middle" ? x - width / 2 : x;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires; a label wider than the page then starts at the left edge margin.
  left = std::clamp(left, kEdge, std::max(kEdge, kWidth - kEdge - width));
  // Back from the left edge to the anchor's own position. An "end" label of 20 characters at 7.7
  // is 154 wide; anchored at x = 100 it would start at -54, so it is moved to start at 6 and its
  // anchor becomes 160.
  const double at = a == "end" ? left + width : a == "middle" ? left + width / 2 : left;
  // `extra` goes on a group around the text, which inherits font and colour from it; a caller that
  // passes only an id gets the font of the group it has open.
  doc.open("g", extra);
  doc.text("text", text, {{"x", number(at)}, {"y", number(y)}, {"text-anchor", anchor}});
  doc.close();
}

// One lane: values at x positions, a point per cell, scaled to their peak.
struct Lane {
  // `top` is the lane's upper edge on the page; `scale` is the cell value drawn at full
  // deflection, in the units of the cells.
  double top = 0;
  double scale = 1;
  double mid() const { return top + kLaneHeight / 2; }
  double y(double v) const {
    // A NaN or infinite cell is drawn on the zero line, since it has no place on the scale and
    // would put an invalid number into the path. Full deflection is 140 / 2 - 4 = 66 pixels from
    // the middle, so the wave stays clear of the frame.
    const double unit = std::isfinite(v) ? std::clamp(v / scale, -1.0, 1.0) : 0.0;
    return mid() - unit * (kLaneHeight / 2 - kLaneInset);
  }
};

// `xs` and `values` run in parallel and need the same length: the loops go over `xs` and index
// `values` with it. The returned lane lets the caller place marks against the same zero line.
Lane drawLane(svg::Document& doc, const SlotRead& read, const std::string& id, double top,
              const std::vector<double>& xs, const std::vector<double>& values, int32_t channel) {
  Lane lane{top, 1.0};
  double peak = 0;
  // Cells that are not finite are left out of the peak; one infinity would otherwise flatten the
  // whole lane.
  for (double v : values) peak = std::max(peak, std::isfinite(v) ? std::abs(v) : 0.0);
  // With the headroom the peak stands 66 / 1.1 = 60 pixels from the middle. Each lane has its own
  // scale, so heights in two lanes compare only through the values written at their left.
  lane.scale = std::max(peak * kHeadroom, kLeastScaleSteps * seam::leastStep(read));
  doc.empty("rect", {{"x", number(kPlotLeft)}, {"y", number(top)}, {"width", number(kPlotColumns)},
                     {"height", number(kLaneHeight)}, {"fill", "none"}, {"stroke", kLaneColour}});
  doc.empty("line", {{"x1", number(kPlotLeft)}, {"y1", number(lane.mid())}, {"x2", number(kRight)},
                     {"y2", number(lane.mid())}, {"stroke", kZeroColour}});
  doc.open("g", {{"font-family", kFont}, {"font-size", "11"}, {"fill", kTextColour}, {"text-anchor", "end"}});
  const double x = kPlotLeft - kLabelGap;
  doc.text("text", channelName(read, channel), {{"x", number(x)}, {"y", number(lane.mid() + kLabelGap)}});
  // The scale is symmetric about zero, so one text serves both ends and only the sign differs.
  std::string high = cellText(read, lane.scale);
  std::string low = high;
  high.insert(high.begin(), '+');
  low.insert(low.begin(), '-');
  doc.text("text", high, {{"x", number(x)}, {"y", number(top + 2 * kLabelGap + 4)}});
  doc.text("text", low, {{"x", number(x)}, {"y", number(top + kLaneHeight - kLabelGap)}});
  doc.close();
  std::string d;
  for (size_t i = 0; i < xs.size(); ++i)
    d += (i == 0 ? "M" : " L") + number(xs[i], 2) + "," + number(lane.y(values[i]), 2);
  // The mean distance between neighbours; a single point has none, and the full width stands in to
  // avoid dividing by zero.
  const double spacing = xs.size() > 1 ? (xs.back() - xs.front()) / static_cast<double>(xs.size() - 1) : kPlotColumns;
  const double r = std::clamp(spacing * kDotShare, kDotMin, kDotMax);
  // The data attributes let a reader of the SVG turn a height back into a cell value: (data-mid -
  // y) / data-half x data-scale.
  doc.open("g", {{"id", id},
                 {"data-mid", number(lane.mid(), 3)},
                 {"data-half", number(kLaneHeight / 2 - kLaneInset, 3)},
                 {"data-scale", textOf("%.9g", lane.scale)}});
  doc.empty("path", {{"d", d}, {"fill", "none"}, {"stroke", kWaveColour}, {"stroke-width", "1"}});
  doc.open("g", {{"fill", kWaveColour}});
  for (size_t i = 0; i < xs.size(); ++i)
    doc.empty("circle", {{"cx", number(xs[i], 2)}, {"cy", number(lane.y(values[i]), 2)}, {"r", number(r, 2)}});
  doc.close();
  doc.close();
  return lane;
}

// `dash` is an SVG dash pattern; "none" gives a solid line.
void verticalLine(svg::Document& doc, double x, double top, double bottom, const char* colour, const char* dash) {
  doc.empty("line", {{"x1", number(x, 2)}, {"y1", number(top)}, {"x2", number(x, 2)}, {"y2", number(bottom)},
                     {"stroke", colour}, {"stroke-width", "1.5"}, {"stroke-dasharray", dash}});
}

// loop.end is the frame after the loop's last, so the last frame played is loop.end - 1: a loop
// 100..900 goes from frame 899 to frame 100.
std::string headingOf(const seam::Loop& loop, Turn turn) {
  const auto lld = [](int64_t v) { return static_cast<long long>(v); };
  switch (turn) {
    case Turn::loopEnd:
      return textOf("from the loop end to the loop start: frame %lld, then frame %lld", lld(loop.end - 1),
                    lld(loop.start));
    case Turn::endTurn: return textOf("the turn at the loop end: frame %lld, played once", lld(loop.end - 1));
    case Turn::startTurn: return textOf("the turn at the loop start: frame %lld, played once", lld(loop.start));
  }
  return {};
}

// Words the larger of the two measures, the step in value or the bend in slope, with a tie going
// to the step. The ordinary level beside it is that of the same measure.
std::string jumpWords(const SlotRead& read, const seam::Jump& j) {
  if (j.stepDb >= j.bendDb)
    return "jump " + seam::dbText(j.db) + ": a step of " + cellText(read, j.step) + " across the seam, against ordinary steps of " +
           cellText(read, j.stepLevel);
  return "jump " + seam::dbText(j.db) + ": the slope turns by " + cellText(read, j.bend) +
         " across the seam, against ordinary turns of " + cellText(read, j.bendLevel);
}

std::string crossingWords(const seam::ZeroCrossing& z, bool before) {
  if (!z.found) return std::string("none ") + (before ? "before" : "after") + " the seam within a round of the loop";
  // The seam lies between steps -1 and 0: distances count from there.
  const double distance = before ? -0.5 - z.at : z.at + 0.5;
  // Less than one frame away would round down to "0 frames", so it is worded as at the seam. A
  // crossing at step 0.2 is 0.7 from the seam and lands here; one at -3.2 is 2.7 away and reads "2
  // frames before".
  if (distance < 1.0) return textOf("at the seam (frame %lld)", static_cast<long long>(z.frame));
  return textOf("%.0f frames %s the seam (frame %lld, %s)", std::floor(distance), before ? "before" : "after",
                static_cast<long long>(z.frame), z.rising ? "rising" : "falling");
}

// One seam: heading, per channel its words and lane, the seam line, the
// zero crossings, the frame axis. Answers the block's bottom.
double drawSeam(svg::Document& doc, const SlotRead& read, const LoopSeams& seams, size_t index, double top) {
  const seam::Seam& s = seams.seams[index];
  const int64_t n = seams.viewFrames;
  // The window's 2n steps fill the lane's width. With n = 50 a step is 11 pixels: step -1 stands
  // at 624.5, step 0 at 635.5, and the seam between them at 630, the middle of the lane.
  const double step = kPlotColumns / static_cast<double>(2 * n);
  const auto xOf = [&](double k) { return kPlotLeft + (k + static_cast<double>(n) + kPixelCentre) * step; };
  const double seamX = xOf(-kPixelCentre);
  const std::string prefix = "seam-" + std::to_string(index);
  // This group stays open until the end of the function and holds the whole block; its data
  // attributes repeat the findings in a form that can be read without parsing the words.
  doc.open("g", {{"id", prefix},
                 {"data-turn", std::to_string(static_cast<int>(s.turn))},
                 {"data-frames-each-side", std::to_string(n)},
                 {"data-jump-db", textOf("%.2f", s.db)},
                 {"data-click", s.clickLikely ? "1" : "0"}});
  const double headingY = top + kHeadingGap;
  // The heading gets 62 percent of the width, 68 characters at most, because the verdict stands at
  // the right end of the same line.
  label(doc, fitted(headingOf(seams.loop, s.turn), kPlotColumns * 0.62, kCharWidth14Bold), kPlotLeft, headingY,
        "start", kCharWidth14Bold,
        {{"font-family", kFont}, {"font-size", "14"}, {"font-weight", "bold"}, {"fill", kTextColour}});
  const std::string verdict = seam::dbText(s.db) + (s.clickLikely ? ": click likely" : ": no click expected");
  label(doc, verdict, kRight, headingY, "end", kCharWidth14Bold,
        {{"id", prefix + "-verdict"}, {"font-family", kFont}, {"font-size", "14"}, {"font-weight", "bold"},
         {"fill", s.clickLikely ? kSeamColour : kCleanColour}});

  // One set of positions serves every channel, which keeps the lanes aligned frame for frame.
  std::vector<double> xs;
  for (int64_t k = -n; k < n; ++k) xs.push_back(xOf(static_cast<double>(k)));
  double y = headingY;
  for (int32_t c = 0; c < read.channels; ++c) {
    const seam::ChannelSeam& cs = s.channels[static_cast<size_t>(c)];
    const std::string name = channelName(read, c);
    // Gives the two lines of words their font; it is closed before the lane, which sets its own.
    doc.open("g", {{"font-family", kFont}, {"font-size", "12"}, {"fill", kTextColour}});
    y += kWordsGap;
    label(doc, fitted(name + ": " + jumpWords(read, cs.jump), kPlotColumns, kCharWidth12), kPlotLeft, y, "start",
          kCharWidth12, {{"id", prefix + "-jump-" + name}});
    y += kWordsGap;
    label(doc,
          fitted("nearest zero crossings: " + crossingWords(cs.zeros.before, true) + "; " +
                     crossingWords(cs.zeros.after, false),
                 kPlotColumns, kCharWidth12),
          kPlotLeft, y, "start", kCharWidth12, {{"id", prefix + "-zeros-" + name}});
    doc.close();
    const double laneTop = y + kLaneTopGap;
    // The two sides shaded apart, then the sound over them.
    doc.empty("rect", {{"x", number(kPlotLeft)}, {"y", number(laneTop)}, {"width", number(seamX - kPlotLeft, 2)},
                       {"height", number(kLaneHeight)}, {"fill", kBeforeColour}});
    doc.empty("rect", {{"x", number(seamX, 2)}, {"y", number(laneTop)}, {"width", number(kRight - seamX, 2)},
                       {"height", number(kLaneHeight)}, {"fill", kAfterColour}});
    std::vector<double> values;
    // frameAt follows the order of playing, so the frames joined here need not be neighbours in
    // the sample: that is what makes the jump visible.
    for (int64_t k = -n; k < n; ++k) values.push_back(read.cell(c, seam::frameAt(seams.loop, s.turn, k)));
    const Lane lane = drawLane(doc, read, prefix + "-lane-" + name, laneTop, xs, values, c);
    // Drawn after the lane so that the wave and its dots do not cover it.
    verticalLine(doc, seamX, laneTop, laneTop + kLaneHeight, kSeamColour, "4,3");
    for (const seam::ZeroCrossing* z : {&cs.zeros.before, &cs.zeros.after}) {
      // Only crossings between the first and the last point are marked; one further off would fall
      // outside the lane. The words above the lane still give its distance.
      if (!z->found || z->at < static_cast<double>(-n) || z->at > static_cast<double>(n - 1)) continue;
      // Two small triangles pointing at the zero line, one from above, one from below.
      const std::string x = number(xOf(z->at), 2);
      std::string d;
      d.append("M").append(x).append(",").append(number(lane.mid() - kMarkGap)).append(" l-4,-7 h8 z");
      d.append(" M").append(x).append(",").append(number(lane.mid() + kMarkGap)).append(" l-4,7 h8 z");
      std::string id = prefix;
      id.append(z == &cs.zeros.before ? "-zero-before-" : "-zero-after-").append(name);
      doc.empty("path", {{"id", id}, {"d", d}, {"fill", kCrossingColour}, {"data-at", textOf("%.3f", z->at)}});
    }
    // The lane's bottom is where the next channel's words start, or the axis after the last
    // channel.
    y = laneTop + kLaneHeight;
  }

  // The frame axis: the ends of the view and the frames on each side of the seam.
  const double axisTop = y;
  doc.open("g", {{"font-family", kFont}, {"font-size", "12"}, {"fill", kTextColour}});
  // A tick at step k, its frame's label beside it on the side away from the seam's other label.
  const auto tick = [&](double k, double labelX, const char* anchor) {
    const double x = xOf(k);
    doc.empty("line", {{"x1", number(x, 2)}, {"y1", number(axisTop)}, {"x2", number(x, 2)},
                       {"y2", number(axisTop + kTickLength)}, {"stroke", kTextColour}});
    const int64_t frame = seam::frameAt(seams.loop, s.turn, static_cast<int64_t>(k));
    label(doc, std::to_string(frame), labelX, axisTop + kAxisGap, anchor, kCharWidth12);
  };
  tick(static_cast<double>(-n), kPlotLeft, "start");
  // The labels of steps -1 and 0 go to opposite sides of the seam line, since their ticks may be
  // only a pixel or so apart.
  tick(-1, seamX - kLabelGap, "end");
  tick(0, seamX + kLabelGap, "start");
  tick(static_cast<double>(n - 1), kRight, "end");
  label(doc, textOf("\u2190 the last %lld frames played before the seam", static_cast<long long>(n)),
        seamX - kLabelGap, axisTop + kLegendGap, "end", kCharWidth12);
  label(doc, textOf("the first %lld frames played after it \u2192", static_cast<long long>(n)), seamX + kLabelGap,
        axisTop + kLegendGap, "start", kCharWidth12);
  doc.close();
  doc.close();
  return axisTop + kLegendGap;
}

// The loop itself at a point per frame, with a little of the sound around it.
double drawZoom(svg::Document& doc, const SlotRead& read, const seam::Loop& loop, double top) {
  const int64_t frames = read.record.frameCount;
  const int64_t length = loop.end - loop.start;
  // A loop 100..900 has 800 frames and gets 100 on each side: frames 0 to 999 are drawn, if the
  // sample has that many, 1.1 pixels apart.
  const int64_t context = std::max(kZoomContext, length / kZoomContextShare);
  // Cut to the sample at both ends, as cells are read for every frame from `from` up to, not
  // including, `to`; a loop at the sample's start or end has less context there, or none.
  const int64_t from = std::max<int64_t>(0, loop.start - context);
  const int64_t to = std::min(frames, loop.end + context);
  const double step = kPlotColumns / static_cast<double>(to - from);
  const auto xOf = [&](double f) { return kPlotLeft + (f - static_cast<double>(from) + kPixelCentre) * step; };
  doc.open("g", {{"id", "zoom"}, {"data-from", std::to_string(from)}, {"data-to", std::to_string(to)}});
  const double headingY = top + kHeadingGap;
  label(doc,
        textOf("the loop itself: frames %lld..%lld, %lld frames, a point per frame", static_cast<long long>(loop.start),
               static_cast<long long>(loop.end), static_cast<long long>(length)),
        kPlotLeft, headingY, "start", kCharWidth14Bold,
        {{"font-family", kFont}, {"font-size", "14"}, {"font-weight", "bold"}, {"fill", kTextColour}});
  std::vector<double> xs;
  for (int64_t f = from; f < to; ++f) xs.push_back(xOf(static_cast<double>(f)));
  // Half a frame back from the centre is the frame's left edge, so the lines stand between frames:
  // before the first frame of the loop, and after its last, as loop.end is not part of it.
  const double startX = xOf(static_cast<double>(loop.start) - kPixelCentre);
  const double endX = xOf(static_cast<double>(loop.end) - kPixelCentre);
  double y = headingY + kLaneTopGap;
  for (int32_t c = 0; c < read.channels; ++c) {
    doc.empty("rect", {{"x", number(startX, 2)}, {"y", number(y)}, {"width", number(endX - startX, 2)},
                       {"height", number(kLaneHeight)}, {"fill", kLoopShade}});
    std::vector<double> values;
    for (int64_t f = from; f < to; ++f) values.push_back(read.cell(c, f));
    // The shade is already down and the lane's own rectangle has no fill, so the shade shows
    // through behind the wave.
    drawLane(doc, read, std::string("zoom-lane-") + channelName(read, c), y, xs, values, c);
    verticalLine(doc, startX, y, y + kLaneHeight, kSeamColour, "none");
    verticalLine(doc, endX, y, y + kLaneHeight, kSeamColour, "none");
    y += kLaneHeight + kLabelGap;
  }
  doc.open("g", {{"font-family", kFont}, {"font-size", "12"}, {"fill", kSeamColour}});
  label(doc, textOf("loop start %lld", static_cast<long long>(loop.start)), startX + kLabelGap, y + kAxisGap - kLabelGap,
        "start", kCharWidth12, {{"id", "zoom-loop-start"}});
  // One line lower than the loop start's label, so that the two do not overlap when the loop is
  // narrow on the page.
  label(doc, textOf("loop end %lld", static_cast<long long>(loop.end)), endX - kLabelGap, y + kLegendGap - kLabelGap,
        "end", kCharWidth12, {{"id", "zoom-loop-end"}});
  doc.close();
  doc.close();
  return y + kLegendGap;
}

}  // namespace

// Measures the seams and passes them on; an empty string tells the caller that there is no picture
// to write.
std::string seamViewSvg(const SlotRead& read, const std::string& title, int64_t seamFrames) {
  const LoopSeams seams = seam::recordSeams(read, seamFrames);
  if (!seams.looped) return {};
  return seamViewSvg(read, title, seams);
}

std::string seamViewSvg(const SlotRead& read, const std::string& title, const LoopSeams& seams) {
  // viewFrames has to be positive because drawSeam divides the width by twice its value.
  if (!seams.looped || seams.seams.empty() || seams.viewFrames <= 0) return {};
  // At the limit of 1024 frames the context is 128 on each side, so up to 1280 points share 1100
  // columns, about 0.86 pixels each.
  const bool zoom = seams.loop.end - seams.loop.start <= kZoomLoopFrames;
  // Heights: each block a heading, per channel two lines and a lane, the axis.
  const double block = kHeadingGap + read.channels * (2 * kWordsGap + kLaneTopGap + kLaneHeight) + kLegendGap;
  const double zoomBlock = kHeadingGap + kLaneTopGap + read.channels * (kLaneHeight + kLabelGap) + kLegendGap;
  // The document takes its size before anything is drawn, so the height is worked out ahead. One
  // seam in stereo: a block of 20 + 2 x 180 + 32 = 412, and a page of 62 + 412 + 22 + 16 = 512
  // without the zoom.
  const double height = kBlocksTop + static_cast<double>(seams.seams.size()) * (block + kBlockGap) +
                        (zoom ? zoomBlock + kBlockGap : 0.0) + kBottomMargin;
  svg::Document doc(kWidth, height);
  doc.text("title", title + " (seam)");
  // An SVG has no background of its own; without this the viewer's colour would show behind the
  // dark text.
  doc.empty("rect", {{"width", "100%"}, {"height", "100%"}, {"fill", "white"}});
  label(doc, fitted(title, kPlotColumns, kCharWidth18Bold), kPlotLeft, kTitleY, "start", kCharWidth18Bold,
        {{"id", "title"}, {"font-family", kFont}, {"font-size", "18"}, {"font-weight", "bold"}, {"fill", kTextColour}});
  const std::string kind = seams.loop.alternating ? "alternating" : "forward";
  label(doc,
        textOf("slot %d, %s, %s cells: the seam%s of the %s loop %lld..%lld as a player crosses it, %lld frames on "
               "each side",
               read.slot, read.channels == 2 ? "stereo" : "mono", read.int16Cells ? "16-bit" : "float",
               seams.seams.size() > 1 ? "s" : "", kind.c_str(), static_cast<long long>(seams.loop.start),
               static_cast<long long>(seams.loop.end), static_cast<long long>(seams.viewFrames)),
        kPlotLeft, kSubtitleY, "start", kCharWidth12,
        {{"id", "subtitle"}, {"font-family", kFont}, {"font-size", "12"}, {"fill", kTextColour}});
  double top = kBlocksTop;
  // Each block starts a gap below the bottom that drawSeam answers, the same gap the height counts
  // once per seam.
  for (size_t i = 0; i < seams.seams.size(); ++i) top = drawSeam(doc, read, seams, i, top) + kBlockGap;
  // The zoom comes last, so the bottom it answers is not needed.
  if (zoom) drawZoom(doc, read, seams.loop, top);
  return doc.finish();
}

}  // namespace sehost

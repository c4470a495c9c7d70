#include "tools/sehost/plot/plot.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "tools/sehost/common/output_file.h"
#include "tools/sehost/common/own_files.h"
#include "tools/sehost/load/check_run.h"
#include "tools/sehost/common/loop_account.h"
#include "tools/sehost/plot/plot_style.h"
#include "tools/sehost/plot/seam_view.h"
#include "tools/sehost/plot/svg_writer.h"
#include "tools/sehost/seam/seam.h"
#include "tools/sehost/words/text_format.h"
#include "wav/play_region.h"

namespace sehost {

namespace {

using hostsim::player::SlotRead;
using svg::number;

// The page, top to bottom: title, subtitle, the band of loop labels, one lane
// per channel, the time axis.
constexpr double kRightMargin = 40;
constexpr double kWidth = kPlotLeft + kPlotColumns + kRightMargin;
constexpr double kTitleY = 26;
constexpr double kSubtitleY = 46;
constexpr double kModeY = 62;
constexpr double kLoopStartLabelY = 78;  // the two labels on rows of their own
constexpr double kLoopEndLabelY = 91;
constexpr double kLanesTop = 96;
constexpr double kLaneHeight = 200;
constexpr double kLaneGap = 16;
constexpr double kLaneInset = 2;  // between a full-scale value and the lane's edge
constexpr double kTickLength = 6;
constexpr double kTickLabelGap = 20;
constexpr double kAxisTextGap = 42;
constexpr double kAxisHeight = 56;
constexpr double kLabelGap = 4;      // between a loop line and its label
constexpr double kCharWidth = 7;     // a generous width of one character of a 12-pixel label
constexpr double kRegionLabelGap = 6;  // above the region's bottom edge
constexpr double kTicksWanted = 8;   // about this many ticks on the time axis
constexpr double kInt16FullScale = 32768.0;
constexpr double kFloatFullScale = 1.0;

constexpr char kZeroColour[] = "#dddddd";
constexpr char kRegionColour[] = "#dcebf9";
constexpr char kLoopColour[] = "#c0392b";
constexpr char kSvgExtension[] = ".svg";

double fullScale(const SlotRead& read) { return read.int16Cells ? kInt16FullScale : kFloatFullScale; }

// A step of 1, 2 or 5 times a power of ten that gives about kTicksWanted ticks.
double tickStep(double seconds) {
  const double raw = seconds / kTicksWanted;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10.0 * power;
}

void drawTimeAxis(svg::Document& doc, const SlotRead& read, float hostSampleRate, double top) {
  const int64_t frames = read.record.frameCount;
  doc.open("g", {{"id", "time-axis"}, {"font-family", kFont}, {"font-size", "12"}, {"fill", kTextColour}});
  doc.empty("line", {{"x1", number(kPlotLeft)}, {"y1", number(top)}, {"x2", number(kPlotLeft + kPlotColumns)},
                     {"y2", number(top)}, {"stroke", kTextColour}});
  // Seconds of playback at the host's rate: a player steps rateRatio frames per host sample.
  const double framesPerSecond = static_cast<double>(read.record.rateRatio) * static_cast<double>(hostSampleRate);
  const double seconds = static_cast<double>(frames) / framesPerSecond;
  if (frames > 0 && std::isfinite(seconds) && seconds > 0) {
    const double step = tickStep(seconds);
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step))));
    for (int64_t k = 0; static_cast<double>(k) * step <= seconds; ++k) {
      const double t = static_cast<double>(k) * step;
      const std::string x = number(kPlotLeft + t / seconds * kPlotColumns);
      doc.empty("line", {{"x1", x}, {"y1", number(top)}, {"x2", x}, {"y2", number(top + kTickLength)},
                         {"stroke", kTextColour}});
      doc.text("text", number(t, decimals) + " s",
               {{"x", x}, {"y", number(top + kTickLabelGap)}, {"text-anchor", "middle"}});
    }
  }
  doc.text("text", std::to_string(frames) + " frames, " + durationText(read, hostSampleRate),
           {{"id", "frames-duration"}, {"x", number(kPlotLeft + kPlotColumns)}, {"y", number(top + kAxisTextGap)},
            {"text-anchor", "end"}});
  doc.close();
}

// One channel's lane: its frame, the zero line, the envelope as one closed
// shape (the highs left to right, the lows back).
void drawLane(svg::Document& doc, const SlotRead& read, int32_t channel, double top) {
  const double mid = top + kLaneHeight / 2;
  const double half = kLaneHeight / 2 - kLaneInset;
  const double scale = fullScale(read);
  const auto y = [&](double v) {
    const double unit = std::isfinite(v) ? std::clamp(v / scale, -1.0, 1.0) : 0.0;
    return number(mid - unit * half);
  };
  const char* name = read.channels == 1 ? "mono" : channel == 0 ? "left" : "right";
  doc.empty("rect", {{"x", number(kPlotLeft)}, {"y", number(top)}, {"width", number(kPlotColumns)},
                     {"height", number(kLaneHeight)}, {"fill", "none"}, {"stroke", kLaneColour}});
  doc.empty("line", {{"x1", number(kPlotLeft)}, {"y1", number(mid)}, {"x2", number(kPlotLeft + kPlotColumns)},
                     {"y2", number(mid)}, {"stroke", kZeroColour}});
  doc.text("text", name,
           {{"x", number(kPlotLeft - kLabelGap * 2)}, {"y", number(mid)}, {"text-anchor", "end"},
            {"font-family", kFont}, {"font-size", "12"}, {"fill", kTextColour}});
  const Envelope e = envelopeOf(read, channel);
  if (e.high.empty()) return;
  std::string d;
  for (size_t c = 0; c < e.high.size(); ++c)
    d += (c == 0 ? "M" : " L") + number(kPlotLeft + static_cast<double>(c) + kPixelCentre) + "," + y(e.high[c]);
  for (size_t c = e.low.size(); c-- > 0;)
    d += " L" + number(kPlotLeft + static_cast<double>(c) + kPixelCentre) + "," + y(e.low[c]);
  d += " Z";
  doc.empty("path", {{"id", std::string("wave-") + name}, {"d", d}, {"fill", kWaveColour}, {"stroke", kWaveColour},
                     {"stroke-width", "1"}, {"stroke-linejoin", "round"}});
}

// The play region's words, drawn over the waves with a white edge so that
// a wave that reaches down to them does not hide them.
void drawRegionLabel(svg::Document& doc, const SlotRead& read, double lanesBottom) {
  const int64_t regionLeft = plotColumn(std::min(read.playStart, read.playEnd), read.record.frameCount);
  doc.text("text", "play " + std::to_string(read.playStart) + ".." + std::to_string(read.playEnd),
           {{"id", "play-region-label"}, {"x", number(static_cast<double>(kPlotLeft + regionLeft) + kLabelGap)},
            {"y", number(lanesBottom - kRegionLabelGap)}, {"font-family", kFont}, {"font-size", "11"},
            {"fill", kTextColour}, {"stroke", "white"}, {"stroke-width", "3"}, {"stroke-linejoin", "round"},
            {"paint-order", "stroke"}});
}

void drawRegionAndLoop(svg::Document& doc, const SlotRead& read, double lanesBottom) {
  const int64_t frames = read.record.frameCount;
  const int64_t playFrom = std::min(read.playStart, read.playEnd);
  const int64_t playTo = std::max(read.playStart, read.playEnd);
  const int64_t regionLeft = plotColumn(playFrom, frames);
  const int64_t regionRight = plotColumn(playTo, frames);
  doc.empty("rect", {{"id", "play-region"},
                     {"x", number(static_cast<double>(kPlotLeft + regionLeft))},
                     {"y", number(kLanesTop)},
                     {"width", number(static_cast<double>(regionRight - regionLeft))},
                     {"height", number(lanesBottom - kLanesTop)},
                     {"fill", kRegionColour},
                     {"data-start-frame", std::to_string(read.playStart)},
                     {"data-end-frame", std::to_string(read.playEnd)}});

  // A slot without a loop (mode 3) gets no loop lines: only the words of the
  // table's loop column, "no loop", over the whole sample.
  if (!loopPlays(read.record.loopMode)) {
    doc.open("g", {{"font-family", kFont}, {"font-size", "12"}, {"fill", kLoopColour}});
    doc.text("text", loopWords(read),
             {{"id", "loop-mode"}, {"x", number(kPlotLeft + kPlotColumns / 2.0)}, {"y", number(kModeY)},
              {"text-anchor", "middle"}});
    doc.close();
    return;
  }
  const auto lineAt = [&](const char* id, int64_t frame) {
    const double x = static_cast<double>(kPlotLeft + plotColumn(frame, frames)) + kPixelCentre;
    doc.empty("line", {{"id", id}, {"x1", number(x)}, {"y1", number(kModeY + kLabelGap)}, {"x2", number(x)},
                       {"y2", number(lanesBottom)}, {"stroke", kLoopColour}, {"stroke-width", "1"},
                       {"data-frame", std::to_string(frame)}});
    return x;
  };
  const double startX = lineAt("loop-start", read.loopStart);
  const double endX = lineAt("loop-end", read.loopEnd);
  // A label stands left of its line (the start's) or right of it (the
  // end's), unless the page ends there.
  const auto label = [&](const char* id, const std::string& text, double x, double y, bool left) {
    const double width = kCharWidth * static_cast<double>(text.size());
    if (left && x - kLabelGap - width < 0) left = false;
    if (!left && x + kLabelGap + width > kWidth) left = true;
    doc.text("text", text,
             {{"id", id}, {"x", number(left ? x - kLabelGap : x + kLabelGap)}, {"y", number(y)},
              {"text-anchor", left ? "end" : "start"}});
  };
  doc.open("g", {{"font-family", kFont}, {"font-size", "12"}, {"fill", kLoopColour}});
  label("loop-start-label", "loop start " + std::to_string(read.loopStart), startX, kLoopStartLabelY, true);
  label("loop-end-label", "loop end " + std::to_string(read.loopEnd), endX, kLoopEndLabelY, false);
  // The loop in the words of the table's loop column, over the loop, kept
  // on the page for a loop near an end of the sample.
  const std::string words = loopWords(read);
  const double half = kCharWidth * static_cast<double>(words.size()) / 2 + kLabelGap;
  const double middle = std::clamp((startX + endX) / 2, half, std::max(half, kWidth - half));
  doc.text("text", words, {{"id", "loop-mode"}, {"x", number(middle)}, {"y", number(kModeY)}, {"text-anchor", "middle"}});
  doc.close();
}

}  // namespace

int64_t plotColumn(int64_t frame, int64_t frames) {
  if (frames <= 0 || frame <= 0) return 0;
  if (frame >= frames) return kPlotColumns;
  // frame < frames <= INT32_MAX: the product fits in 64 bits.
  return frame * kPlotColumns / frames;
}

Envelope envelopeOf(const SlotRead& read, int32_t channel, int32_t columns) {
  Envelope e;
  const int64_t frames = read.record.frameCount;
  const int64_t first = channel == 0 ? 0 : read.record.rightOffset;
  if (frames <= 0 || columns <= 0 || read.cellBytes == 0 || first < 0 ||
      read.data.size() / read.cellBytes < static_cast<uint64_t>(first + frames))
    return e;
  const uint8_t* cells = read.data.data() + static_cast<size_t>(first) * read.cellBytes;
  const auto value = [&](int64_t i) {
    return hostsim::player::cellValue(cells + static_cast<size_t>(i) * read.cellBytes, read.int16Cells);
  };
  e.low.resize(static_cast<size_t>(columns));
  e.high.resize(static_cast<size_t>(columns));
  for (int32_t c = 0; c < columns; ++c) {
    // Frames [from, to) of column c; at least one, so that a short sample fills every column.
    const int64_t from = std::min(frames - 1, c * frames / columns);
    const int64_t to = std::max(from + 1, (c + 1) * frames / columns);
    double low = value(from);
    double high = low;
    for (int64_t i = from + 1; i < to; ++i) {
      const double v = value(i);
      low = std::min(low, v);
      high = std::max(high, v);
    }
    e.low[static_cast<size_t>(c)] = low;
    e.high[static_cast<size_t>(c)] = high;
  }
  return e;
}

std::string plotSvg(const SlotRead& read, const std::string& title, float hostSampleRate) {
  const int32_t lanes = read.channels == 2 ? 2 : 1;
  const double lanesBottom = kLanesTop + lanes * kLaneHeight + (lanes - 1) * kLaneGap;
  svg::Document doc(kWidth, lanesBottom + kAxisHeight);
  doc.text("title", title);
  doc.empty("rect", {{"width", "100%"}, {"height", "100%"}, {"fill", "white"}});
  doc.text("text", title,
           {{"id", "title"}, {"x", number(kPlotLeft)}, {"y", number(kTitleY)}, {"font-family", kFont},
            {"font-size", "18"}, {"font-weight", "bold"}, {"fill", kTextColour}});
  doc.text("text",
           textOf("slot %d, %s, %s cells, rate ratio %s", read.slot, lanes == 2 ? "stereo" : "mono",
                  read.int16Cells ? "16-bit" : "float", floatText(read.record.rateRatio).c_str()),
           {{"id", "subtitle"}, {"x", number(kPlotLeft)}, {"y", number(kSubtitleY)}, {"font-family", kFont},
            {"font-size", "12"}, {"fill", kTextColour}});
  drawRegionAndLoop(doc, read, lanesBottom);
  doc.open("g", {{"id", "lanes"},
                 {"data-left", std::to_string(kPlotLeft)},
                 {"data-columns", std::to_string(kPlotColumns)},
                 {"data-frames", std::to_string(read.record.frameCount)}});
  for (int32_t ch = 0; ch < lanes; ++ch) drawLane(doc, read, ch, kLanesTop + ch * (kLaneHeight + kLaneGap));
  doc.close();
  drawRegionLabel(doc, read, lanesBottom);
  drawTimeAxis(doc, read, hostSampleRate, lanesBottom + kLabelGap * 2);
  return doc.finish();
}

namespace {

// Writes `svg` to `path`, or says why not on `lines`; false then.
bool writePicture(bool folder, const WriteError& folderFailed, const std::string& path, const std::string& svg,
                  const std::string& where, const std::string& what, std::vector<std::string>& lines) {
  WriteError failed;
  if (!folder) {
    failed = folderFailed;
    failed.path = path;
  }
  // Written whole to a temporary file and moved over the earlier picture:
  // a failed write leaves that one, and a link at the name is replaced.
  if (!folder || !writeFile(path, svg, &failed)) {
    lines.push_back(where + failed.text());
    return false;
  }
  lines.push_back(where + "wrote " + path + " (" + what + ")");
  return true;
}

// The seam view's line: the loop and the verdict of its worst seam.
std::string seamsWords(const SlotRead& read, const seam::LoopSeams& seams) {
  return std::string(seams.seams.size() > 1 ? "the seams of " : "the seam of ") + loopWords(read) + ": " +
         seam::dbText(seams.db) + ", " + (seams.clickLikely ? "click likely" : "no click expected");
}

}  // namespace

bool writePlots(const std::string& dir, std::vector<SlotReport>& slots, float hostSampleRate, int64_t seamFrames,
                bool severalInstances, PlotsWritten& written, std::vector<std::string>& lines) {
  // The folder is made for the first picture: none when no slot is loaded.
  WriteError folderFailed;
  bool folder = false;
  bool folderTried = false;
  bool allWritten = true;
  for (SlotReport& slot : slots) {
    const std::string where = slotLinePrefix(slot, severalInstances);
    if (!slot.view.loaded()) {
      lines.push_back(where + "empty, no plot: " + emptySlotCause(slot));
      continue;
    }
    const std::string base = slotFileBase(slot, severalInstances);
    const std::string name = slotFileName(slot);
    // A picture that could not be written keeps the earlier one of its
    // name: neither is an earlier run's to remove.
    written.pictures.insert(base);
    if (!folderTried) {
      folder = makeFolder(dir, &folderFailed);
      folderTried = true;
    }
    const bool pictured = writePicture(folder, folderFailed, pathText(dir, base + kSvgExtension),
                                       plotSvg(slot.view, name, hostSampleRate), where, name, lines);
    allWritten = pictured && allWritten;
    const seam::LoopSeams seams = seam::recordSeams(slot.view, seamFrames);
    if (seams.looped) {
      written.seams.insert(base);
      const std::string seamPath = pathText(dir, base + kSeamViewExtension);
      // The seam view stays beside its picture: of the earlier run, when the
      // new picture could not take its place.
      if (pictured) {
        allWritten = writePicture(folder, folderFailed, seamPath, seamViewSvg(slot.view, name, seams), where,
                                  seamsWords(slot.view, seams), lines) &&
                     allWritten;
      } else {
        lines.push_back(where + fillIn(textOf(WriteNote::seamViewSkipped).words, {{"path", seamPath}}));
      }
      // The seam's warning, as load gives it.
      for (const Note& n : slot.notes)
        if (n.code == textOf(Warning::seamClick).code) lines.push_back(std::string(kNoteIndent) + "warning: " + n.text);
    }
    // Drawn: the cells are not needed any more.
    slot.view.header.clear();
    slot.view.data.clear();
  }
  return allWritten;
}

bool removeStalePlots(const std::string& dir, const PlotsWritten& written, std::vector<std::string>& lines) {
  bool allRemoved = true;
  struct Kind {
    const char* extension;
    const std::set<std::string>& kept;
    const char* what;
  };
  for (const auto& [extension, kept, what] : {Kind{kSvgExtension, written.pictures, "a picture"},
                                              Kind{kSeamViewExtension, written.seams, "a seam view"}}) {
    for (const std::string& base : staleSlotFiles(dir, {extension}, kept)) {
      // The folder keeps the pictures of exactly the loaded slots, and the
      // seam views of exactly the looped ones.
      const std::string path = pathText(dir, base + extension);
      WriteError failed;
      switch (removeEarlierOutput(path, kSvgMark, &failed)) {
        case Cleared::nothing: break;
        case Cleared::removed: lines.push_back(removedText(path, what)); break;
        case Cleared::failed:
          allRemoved = false;
          lines.push_back(failed.text() + " (" + what + " of an earlier run)");
          break;
      }
    }
  }
  return allRemoved;
}

}  // namespace sehost

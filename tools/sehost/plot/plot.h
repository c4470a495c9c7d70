// `sehost plot`: a picture of each loaded slot as the reference player reads
// it: the waveform of each channel, the play region shaded, the loop in the
// words of the table and, where one plays, its ends marked with their frames,
// frames and duration on the time axis; and beside it, for a looped slot,
// the seam view (plot/seam_view.h).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "hostsim/player.h"
#include "tools/sehost/load/report.h"

namespace sehost {

// The waveform area: its left edge and its width in pixel columns. Frame f of
// F stands in column floor(f x kPlotColumns / F); each column shows the
// lowest and highest cell of its frames.
inline constexpr int32_t kPlotLeft = 80;
inline constexpr int32_t kPlotColumns = 1100;

// The lowest and highest value of each column's cells, for one channel.
struct Envelope {
  std::vector<double> low;
  std::vector<double> high;
};

// Column of frame `frame` of `frames` (0 when there are none; kPlotColumns
// for the end of the sample).
int64_t plotColumn(int64_t frame, int64_t frames);

// The envelope of channel `channel` of a read made with keepCells, in cell
// units (float values, or 16-bit integers).
Envelope envelopeOf(const hostsim::player::SlotRead& read, int32_t channel, int32_t columns = kPlotColumns);

// The SVG picture of a loaded slot; `title` heads it (the file's name).
std::string plotSvg(const hostsim::player::SlotRead& read, const std::string& title, float hostSampleRate);

// The names, without extension, of the pictures of one command: the slots'
// pictures (NAME.svg) and seam views (NAME.seam.svg), each also when it
// could not be written (the earlier one of that name stays then).
struct PlotsWritten {
  std::set<std::string> pictures;
  std::set<std::string> seams;
};

// Writes DIR/NAME.svg for every loaded slot of `slots` (one run's), NAME
// being slotFileBase's, and DIR/NAME.seam.svg for every one with a loop a
// player goes round (the seam view, `seamFrames` on each side of the seam,
// 0: as the sound asks); adds the names to `written` and drops the slot's
// cells. `lines`: per slot, what was written, why the slot is empty, or why
// a picture could not be written (then the other pictures are still
// written), and a seam's warning. False when a picture could not be written.
bool writePlots(const std::string& dir, std::vector<SlotReport>& slots, float hostSampleRate, int64_t seamFrames,
                bool severalInstances, PlotsWritten& written, std::vector<std::string>& lines);

// Removes the pictures an earlier run left in DIR for slots that are empty
// or not given now, and the seam views of slots that have no loop now:
// every slotFileBase-named .svg and .seam.svg not in `written`; a line in
// `lines` for each that cannot be removed, and false then.
bool removeStalePlots(const std::string& dir, const PlotsWritten& written, std::vector<std::string>& lines);

}  // namespace sehost

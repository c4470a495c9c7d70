#include "tools/sehost/seam/seam.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "hostsim/player_voice.h"
#include "wav/play_region.h"

namespace sehost::seam {

namespace {

using hostsim::player::Road;
using hostsim::player::roadOf;
using hostsim::player::SlotRead;

constexpr double kInt16LeastStep = 1.0;
constexpr double kFloatLeastStep = 1.0 / 32768.0;
// Frames on each side of a seam whose zero crossings give the period.
constexpr int64_t kPeriodStretch = 4096;
// A crossing counts for the period when the sound goes from below -h to
// above +h or back, h this share of the stretch's RMS.
constexpr double kHysteresis = 0.1;

int64_t floorMod(int64_t a, int64_t m) {
  const int64_t r = a % m;
  return r < 0 ? r + m : r;
}

// The distance from m to the nearest multiple of 2·half: 0, 1, ..., half, half-1, ...
int64_t triangle(int64_t m, int64_t half) {
  const int64_t u = floorMod(m, 2 * half);
  return u <= half ? u : 2 * half - u;
}

// One round of the path: after this many steps it repeats.
int64_t roundOf(const Loop& loop) {
  const int64_t length = loop.end - loop.start;
  return loop.alternating ? std::max<int64_t>(1, 2 * (length - 1)) : length;
}

double toDb(double ratio) {
  if (!(ratio > 0.0)) return kFloorDb;
  return std::max(kFloorDb, 20.0 * std::log10(ratio));
}

double rms(const std::vector<double>& values, double floor) {
  double sum = 0.0;
  for (double v : values) sum += v * v;
  const double level = values.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(values.size()));
  return std::max(level, floor);
}

struct Path {
  const SlotRead& read;
  int32_t channel;
  const Loop& loop;
  Turn turn;
  double operator()(int64_t k) const { return read.cell(channel, frameAt(loop, turn, k)); }
};

// The crossing between path steps k and k+1, if the sign changes there.
ZeroCrossing crossingBetween(const Path& y, int64_t k) {
  const double a = y(k);
  const double b = y(k + 1);
  ZeroCrossing z;
  if ((a < 0.0) == (b < 0.0)) return z;
  z.found = true;
  z.at = static_cast<double>(k) + a / (a - b);
  z.frame = frameAt(y.loop, y.turn, k + 1);
  z.rising = a < 0.0;
  return z;
}

}  // namespace

std::string dbText(double db) {
  char text[32];
  if (db <= kFloorDb) {
    std::snprintf(text, sizeof text, "below %.0f dB", kFloorDb);
  } else {
    std::snprintf(text, sizeof text, "%+.1f dB", db);
  }
  return text;
}

bool recordLoop(const SlotRead& read, Loop* loop) {
  if (!read.loaded()) return false;
  const Road road = roadOf(read);
  if (road == Road::once) return false;
  *loop = Loop{read.loopStart, read.loopEnd, road == Road::alternating};
  return true;
}

std::vector<Turn> turnsOf(const Loop& loop) {
  if (loop.alternating) return {Turn::endTurn, Turn::startTurn};
  return {Turn::loopEnd};
}

int64_t frameAt(const Loop& loop, Turn turn, int64_t k) {
  const int64_t length = loop.end - loop.start;
  if (length <= 0) return loop.start;
  if (!loop.alternating || turn == Turn::loopEnd) return loop.start + floorMod(k, length);
  const int64_t half = length - 1;
  if (half == 0) return loop.start;  // one frame, played again and again
  return turn == Turn::endTurn ? loop.end - 1 - triangle(k + 1, half) : loop.start + triangle(k + 1, half);
}

double leastStep(const SlotRead& read) { return read.int16Cells ? kInt16LeastStep : kFloatLeastStep; }

Jump jumpAt(const SlotRead& read, int32_t channel, const Loop& loop, Turn turn) {
  const Path y{read, channel, loop, turn};
  const int64_t w = kJumpWindow;
  std::vector<double> window;
  window.reserve(static_cast<size_t>(2 * w));
  for (int64_t k = -w; k < w; ++k) window.push_back(y(k));
  const auto at = [&](int64_t k) { return window[static_cast<size_t>(k + w)]; };
  const auto stepTo = [&](int64_t k) { return at(k) - at(k - 1); };
  const auto bendAt = [&](int64_t k) { return stepTo(k + 1) - stepTo(k - 1); };  // spans k-2..k+1

  Jump j;
  const double floor = leastStep(read);
  std::vector<double> steps;
  for (int64_t k = -w + 1; k < w; ++k)
    if (k != 0) steps.push_back(stepTo(k));
  std::vector<double> bends;
  for (int64_t k = -w + 2; k <= w - 2; ++k)
    if (k <= -2 || k >= 2) bends.push_back(bendAt(k));  // wholly on one side of the seam
  j.step = stepTo(0);
  j.stepLevel = rms(steps, floor);
  j.bend = bendAt(0);
  j.bendLevel = rms(bends, floor);
  j.stepDb = toDb(std::abs(j.step) / j.stepLevel);
  j.bendDb = toDb(std::abs(j.bend) / j.bendLevel);
  j.db = std::max(j.stepDb, j.bendDb);
  return j;
}

ZeroCrossings zeroCrossingsAt(const SlotRead& read, int32_t channel, const Loop& loop, Turn turn) {
  const Path y{read, channel, loop, turn};
  const int64_t reach = std::min(kZeroSearchFrames, roundOf(loop));
  ZeroCrossings z;
  // Before: the pairs (k-1, k) for k = 0, -1, ...; after: (k, k+1) for k = -1, 0, ...
  for (int64_t k = 0; k > -reach && !z.before.found; --k) z.before = crossingBetween(y, k - 1);
  for (int64_t k = -1; k < reach - 1 && !z.after.found; ++k) z.after = crossingBetween(y, k);
  return z;
}

int64_t viewFramesOf(const SlotRead& read, const Loop& loop) {
  double longest = 0.0;  // the longest period found, in frames
  for (const Turn turn : turnsOf(loop)) {
    for (int32_t c = 0; c < read.channels; ++c) {
      const Path y{read, c, loop, turn};
      std::vector<double> values;
      for (int64_t k = -kPeriodStretch; k < kPeriodStretch; ++k) values.push_back(y(k));
      const double h = kHysteresis * rms(values, 0.0);
      if (!(h > 0.0)) continue;
      int64_t crossings = 0;
      int side = 0;  // -1 below -h, +1 above +h, 0 not yet either
      for (double v : values) {
        const int now = v > h ? 1 : v < -h ? -1 : side;
        if (side != 0 && now != side) ++crossings;
        side = now;
      }
      // Two crossings a period; fewer than two in the stretch: longer than it.
      const double period = crossings >= 2 ? 2.0 * static_cast<double>(values.size()) / static_cast<double>(crossings)
                                           : static_cast<double>(2 * kMaxViewFrames);
      longest = std::max(longest, period);
    }
  }
  // Round the loop the sound repeats itself: no period is longer than a round.
  const auto round = static_cast<double>(roundOf(loop));
  longest = longest > 0.0 ? std::min(longest, round) : round;
  const auto frames = static_cast<int64_t>(std::ceil(kPeriodsShown * longest));
  return std::clamp(frames, kMinViewFrames, kMaxViewFrames);
}

LoopSeams seamsOf(const SlotRead& read, const Loop& loop, int64_t viewFrames) {
  LoopSeams out = jumpsOf(read, loop);
  out.viewFrames = viewFrames > 0 ? viewFrames : viewFramesOf(read, loop);
  for (Seam& s : out.seams) {
    for (int32_t c = 0; c < read.channels; ++c)
      s.channels[static_cast<size_t>(c)].zeros = zeroCrossingsAt(read, c, loop, s.turn);
  }
  return out;
}

LoopSeams recordSeams(const SlotRead& read, int64_t viewFrames) {
  Loop loop;
  if (!recordLoop(read, &loop)) return {};
  return seamsOf(read, loop, viewFrames);
}

LoopSeams jumpsOf(const SlotRead& read, const Loop& loop) {
  LoopSeams out;
  out.looped = true;
  out.loop = loop;
  for (const Turn turn : turnsOf(loop)) {
    Seam s;
    s.turn = turn;
    for (int32_t c = 0; c < read.channels; ++c) {
      ChannelSeam cs{jumpAt(read, c, loop, turn), {}};
      s.db = std::max(s.db, cs.jump.db);
      s.channels.push_back(cs);
    }
    s.clickLikely = s.db >= kClickDb;
    out.db = std::max(out.db, s.db);
    out.clickLikely = out.clickLikely || s.clickLikely;
    out.seams.push_back(std::move(s));
  }
  return out;
}

LoopSeams recordJumps(const SlotRead& read) {
  Loop loop;
  if (!recordLoop(read, &loop)) return {};
  return jumpsOf(read, loop);
}

std::vector<hostsim::player::FrameSpan> jumpFrames(const Loop& loop) {
  // The path within kJumpWindow steps of a seam plays frames start..start+w
  // and end-1-w..end-1 (a turn reaches one frame further than a crossing).
  const int64_t length = loop.end - loop.start;
  if (length <= 0) return {};
  const int64_t each = std::min(kJumpWindow + 1, length);
  return {{loop.start, each}, {loop.end - each, each}};
}

std::vector<hostsim::player::FrameSpan> recordJumpFrames(const SlotRead& read) {
  Loop loop;
  if (!recordLoop(read, &loop)) return {};
  return jumpFrames(loop);
}

}  // namespace sehost::seam

#include "tools/sehost/seam/snap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace sehost::seam {

namespace {

using hostsim::player::SlotRead;

// Mismatches closer than this many squared least steps a channel, or than
// this share of the smallest, are alike: a sound that changes slowly (a
// decay) makes each period's seam a little smoother than the last, which no
// ear tells apart, and the nearest of them is taken.
constexpr double kTieSteps = 4.0;
constexpr double kTieShare = 0.1;
constexpr double kNone = std::numeric_limits<double>::infinity();

// The cells of one channel from frame `first`, for the frames a search reads.
struct Stretch {
  int64_t first = 0;
  std::vector<double> values;
  double at(int64_t frame) const { return values[static_cast<size_t>(frame - first)]; }
};

Stretch stretchOf(const SlotRead& read, int32_t channel, int64_t from, int64_t to) {
  Stretch s;
  s.first = from;
  for (int64_t f = from; f < to; ++f) s.values.push_back(read.cell(channel, f));
  return s;
}

// Forward: the frames around end e against those around start s, k in
// [-window, window), both inside the sample. kNone with too few.
double forwardMismatch(const std::vector<Stretch>& ends, const std::vector<Stretch>& starts, int64_t s, int64_t e,
                       int64_t frames) {
  const int64_t from = std::max(-kSnapWindow, -s);
  const int64_t to = std::min(kSnapWindow, frames - e);
  if (to - from < kMinMatchFrames) return kNone;
  double sum = 0;
  for (size_t c = 0; c < ends.size(); ++c) {
    const double* a = &ends[c].values[static_cast<size_t>(e + from - ends[c].first)];
    const double* b = &starts[c].values[static_cast<size_t>(s + from - starts[c].first)];
    for (int64_t k = 0; k < to - from; ++k) {
      const double d = a[k] - b[k];
      sum += d * d;
    }
  }
  return sum / static_cast<double>(to - from);
}

// Alternating: the frames after turn frame t against those before it.
double turnMismatch(const std::vector<Stretch>& around, int64_t t, int64_t frames) {
  const int64_t most = std::min({kSnapWindow, t, frames - 1 - t});
  if (most < kMinMatchFrames) return kNone;
  double sum = 0;
  for (const Stretch& c : around) {
    for (int64_t k = 1; k <= most; ++k) {
      const double d = c.at(t + k) - c.at(t - k);
      sum += d * d;
    }
  }
  return sum / static_cast<double>(most);
}

// The candidates: starts startFrom..startTo, ends endFrom..endTo; and the
// frames compared around them, [endsFrom, endsTo) and [startsFrom, startsTo).
struct Search {
  bool any = false;
  int64_t startFrom = 0, startTo = 0, endFrom = 0, endTo = 0;
  int64_t endsFrom = 0, endsTo = 0, startsFrom = 0, startsTo = 0;
};

Search searchOf(int64_t frames, const Loop& loop, int64_t reach) {
  Search s;
  reach = std::max<int64_t>(0, reach);
  s.startFrom = std::max<int64_t>(0, loop.start - reach);
  s.startTo = std::min<int64_t>(frames - 1, loop.start + reach);
  s.endFrom = std::max<int64_t>(1, loop.end - reach);
  s.endTo = std::min<int64_t>(frames, loop.end + reach);
  s.any = frames > 0 && s.startFrom <= s.startTo && s.endFrom <= s.endTo;
  // Each also holds the frames the jumps of the given loop and of any
  // candidate are measured from (jumpFrames).
  s.endsFrom = std::max<int64_t>(0, s.endFrom - 1 - kSnapWindow);
  s.endsTo = std::min(frames, s.endTo + kSnapWindow);
  s.startsFrom = std::max<int64_t>(0, s.startFrom - kSnapWindow);
  s.startsTo = std::min(frames, s.startTo + kSnapWindow + 1);
  return s;
}

}  // namespace

std::vector<hostsim::player::FrameSpan> snapFrames(int64_t frames, const Loop& loop, int64_t reach) {
  const Search s = searchOf(frames, loop, reach);
  if (!s.any) return {};
  return {{s.startsFrom, s.startsTo - s.startsFrom}, {s.endsFrom, s.endsTo - s.endsFrom}};
}

Snap snapLoop(const SlotRead& read, const Loop& loop, int64_t reach) {
  Snap out;
  const int64_t frames = read.record.frameCount;
  const Search search = searchOf(frames, loop, reach);
  if (!search.any) return out;
  const int64_t startFrom = search.startFrom;
  const int64_t startTo = search.startTo;
  const int64_t endFrom = search.endFrom;
  const int64_t endTo = search.endTo;

  const LoopSeams before = jumpsOf(read, loop);
  out.dbBefore = before.db;
  out.clickBefore = before.clickLikely;

  // The cells the search compares, around the candidate ends and starts.
  std::vector<Stretch> ends, starts;
  for (int32_t c = 0; c < read.channels; ++c) {
    ends.push_back(stretchOf(read, c, search.endsFrom, search.endsTo));
    starts.push_back(stretchOf(read, c, search.startsFrom, search.startsTo));
  }
  // Alternating, each end on its own: the turn at the start frame, at the end's last frame.
  std::vector<double> startTurns, endTurns;
  if (loop.alternating) {
    for (int64_t s = startFrom; s <= startTo; ++s) startTurns.push_back(turnMismatch(starts, s, frames));
    for (int64_t e = endFrom; e <= endTo; ++e) endTurns.push_back(turnMismatch(ends, e - 1, frames));
  }
  const auto mismatch = [&](int64_t s, int64_t e) {
    if (!loop.alternating) return forwardMismatch(ends, starts, s, e, frames);
    return startTurns[static_cast<size_t>(s - startFrom)] + endTurns[static_cast<size_t>(e - endFrom)];
  };
  if (!before.clickLikely) {
    // Already smooth: it stays, if it can be compared at all.
    out.found = std::isfinite(mismatch(loop.start, loop.end));
    out.chosen = loop;
    out.dbAfter = out.dbBefore;
    return out;
  }
  // Every candidate's mismatch, then the least move among those alike to the smallest.
  struct Candidate {
    int64_t start;
    int64_t end;
    double cost;
  };
  std::vector<Candidate> candidates;
  double best = kNone;
  for (int64_t s = startFrom; s <= startTo; ++s) {
    for (int64_t e = std::max(endFrom, s + kMinSnapLoop); e <= endTo; ++e) {
      const double cost = mismatch(s, e);
      if (!std::isfinite(cost)) continue;
      candidates.push_back({s, e, cost});
      best = std::min(best, cost);
    }
  }
  if (candidates.empty()) return out;
  out.found = true;
  const double tie = best + std::max(kTieSteps * read.channels * leastStep(read) * leastStep(read), kTieShare * best);
  const auto move = [&](const Candidate& c) { return std::llabs(c.start - loop.start) + std::llabs(c.end - loop.end); };
  const Candidate* chosen = &candidates.front();
  for (const Candidate& c : candidates) {
    if (c.cost > tie) continue;
    if (chosen->cost > tie || move(c) < move(*chosen) || (move(c) == move(*chosen) && c.cost < chosen->cost))
      chosen = &c;
  }
  out.chosen = Loop{chosen->start, chosen->end, loop.alternating};
  const LoopSeams after = jumpsOf(read, out.chosen);
  out.dbAfter = after.db;
  out.clickAfter = after.clickLikely;
  return out;
}

}  // namespace sehost::seam

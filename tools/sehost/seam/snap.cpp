#include "tools/sehost/seam/snap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace sehost::seam {

namespace {

using hostsim::player::SlotRead;

constexpr double kHalfFrame = 0.5;
// Mismatches closer than this many squared least steps a channel are alike.
constexpr double kTieSteps = 4.0;

// Value and slope of a least-squares parabola (a line for two points, a
// constant for one) through (t[i], y[i]), at `at`.
struct Fit {
  double value = 0;
  double slope = 0;
};

Fit fitAt(const std::vector<double>& t, const std::vector<double>& y, double at) {
  const size_t n = t.size();
  Fit f;
  if (n == 0) return f;
  double mean = 0;
  for (double v : t) mean += v;
  mean /= static_cast<double>(n);
  if (n == 1) {
    f.value = y[0];
    return f;
  }
  const int degree = n == 2 ? 1 : 2;
  const int size = degree + 1;
  // Normal equations in u = t - mean: sum u^(i+j) c_j = sum u^i y.
  std::array<std::array<double, 4>, 3> m{};
  for (size_t p = 0; p < n; ++p) {
    const double u = t[p] - mean;
    const std::array<double, 5> powers = {1.0, u, u * u, u * u * u, u * u * u * u};
    for (int i = 0; i < size; ++i) {
      for (int j = 0; j < size; ++j) m[static_cast<size_t>(i)][static_cast<size_t>(j)] += powers[static_cast<size_t>(i + j)];
      m[static_cast<size_t>(i)][3] += powers[static_cast<size_t>(i)] * y[p];
    }
  }
  // Gaussian elimination; the matrix is positive definite for distinct t.
  for (int i = 0; i < size; ++i) {
    const auto ii = static_cast<size_t>(i);
    for (int r = i + 1; r < size; ++r) {
      const auto rr = static_cast<size_t>(r);
      const double factor = m[rr][ii] / m[ii][ii];
      for (size_t c = ii; c < 4; ++c) m[rr][c] -= factor * m[ii][c];
    }
  }
  std::array<double, 3> c{};
  for (int i = size - 1; i >= 0; --i) {
    const auto ii = static_cast<size_t>(i);
    double sum = m[ii][3];
    for (int j = i + 1; j < size; ++j) sum -= m[ii][static_cast<size_t>(j)] * c[static_cast<size_t>(j)];
    c[ii] = sum / m[ii][ii];
  }
  const double u = at - mean;
  f.value = c[0] + c[1] * u + c[2] * u * u;
  f.slope = c[1] + 2 * c[2] * u;
  return f;
}

// The fit of `channel` over frames [from, to) with t = frame - origin, at `at`.
Fit fitFrames(const SlotRead& read, int32_t channel, int64_t from, int64_t to, int64_t origin, double at) {
  std::vector<double> t;
  std::vector<double> y;
  for (int64_t f = from; f < to; ++f) {
    t.push_back(static_cast<double>(f - origin));
    y.push_back(read.cell(channel, f));
  }
  return fitAt(t, y, at);
}

}  // namespace

Snap snapLoop(const SlotRead& read, const Loop& loop, int64_t reach) {
  Snap out;
  const int64_t frames = read.record.frameCount;
  const int32_t channels = read.channels;
  const int64_t w = kSnapWindow;
  const double halfWindow = static_cast<double>(w) / 2;
  reach = std::max<int64_t>(0, reach);
  const int64_t startFrom = std::max<int64_t>(0, loop.start - reach);
  const int64_t startTo = std::min<int64_t>(frames - 1, loop.start + reach);
  const int64_t endFrom = std::max<int64_t>(1, loop.end - reach);
  const int64_t endTo = std::min<int64_t>(frames, loop.end + reach);
  if (frames <= 0 || startFrom > startTo || endFrom > endTo) return out;

  // Per candidate end and start, per channel: the sound arriving and leaving.
  const auto count = [](int64_t from, int64_t to) { return static_cast<size_t>(to - from + 1); };
  std::vector<Fit> arriving(count(endFrom, endTo) * static_cast<size_t>(channels));
  std::vector<Fit> leaving(count(startFrom, startTo) * static_cast<size_t>(channels));
  // Forward: both read at the seam; alternating: each at its turn frame.
  const double arriveAt = loop.alternating ? -1.0 : -kHalfFrame;
  const double leaveAt = loop.alternating ? 0.0 : -kHalfFrame;
  for (int64_t e = endFrom; e <= endTo; ++e)
    for (int32_t c = 0; c < channels; ++c)
      arriving[static_cast<size_t>(e - endFrom) * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
          fitFrames(read, c, std::max<int64_t>(0, e - w), e, e, arriveAt);
  for (int64_t s = startFrom; s <= startTo; ++s)
    for (int32_t c = 0; c < channels; ++c)
      leaving[static_cast<size_t>(s - startFrom) * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
          fitFrames(read, c, s, std::min<int64_t>(frames, s + w), s, leaveAt);

  const auto mismatch = [&](int64_t s, int64_t e) {
    double sum = 0;
    for (int32_t c = 0; c < channels; ++c) {
      const Fit& a = arriving[static_cast<size_t>(e - endFrom) * static_cast<size_t>(channels) + static_cast<size_t>(c)];
      const Fit& l = leaving[static_cast<size_t>(s - startFrom) * static_cast<size_t>(channels) + static_cast<size_t>(c)];
      if (loop.alternating) {
        sum += std::pow(halfWindow * a.slope, 2) + std::pow(halfWindow * l.slope, 2);
      } else {
        sum += std::pow(a.value - l.value, 2) + std::pow(halfWindow * (a.slope - l.slope), 2);
      }
    }
    return sum;
  };

  // Two passes over the candidates: the smallest mismatch, then the least
  // move among those alike to it.
  const auto each = [&](const auto& visit) {
    for (int64_t s = startFrom; s <= startTo; ++s)
      for (int64_t e = std::max(endFrom, s + kMinSnapLoop); e <= endTo; ++e) visit(s, e, mismatch(s, e));
  };
  double best = std::numeric_limits<double>::infinity();
  each([&](int64_t, int64_t, double cost) { best = std::min(best, cost); });
  if (!std::isfinite(best)) return out;
  const double tie = best + kTieSteps * channels * std::pow(leastStep(read), 2);
  int64_t chosenMove = std::numeric_limits<int64_t>::max();
  double chosenCost = 0;
  each([&](int64_t s, int64_t e, double cost) {
    if (cost > tie) return;
    const int64_t move = std::llabs(s - loop.start) + std::llabs(e - loop.end);
    if (move < chosenMove || (move == chosenMove && cost < chosenCost)) {
      chosenMove = move;
      chosenCost = cost;
      out.chosen = Loop{s, e, loop.alternating};
    }
  });
  out.found = true;
  const LoopSeams before = seamsOf(read, loop, kMinViewFrames);
  const LoopSeams after = seamsOf(read, out.chosen, kMinViewFrames);
  out.dbBefore = before.db;
  out.dbAfter = after.db;
  out.clickBefore = before.clickLikely;
  out.clickAfter = after.clickLikely;
  return out;
}

}  // namespace sehost::seam

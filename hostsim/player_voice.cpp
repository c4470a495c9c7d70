/*
 * Turns one slot read into the path and sound of a held note. The constructor picks the road once
 * and derives the loop's round, the lead and the sample count from it. After that each query
 * computes its answer from k alone, so samples can be asked for in any order. A position goes from
 * position() into value(), which interpolates between the read's kept cells.
 */
#include "hostsim/player_voice.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "wav/play_region.h"

namespace hostsim::player {

namespace {

constexpr uint64_t kEndless = std::numeric_limits<uint64_t>::max();

// The smallest n with start + n x ratio at or past `limit` (ratio > 0), as
// the positions are computed: a first guess by division, then corrected.
uint64_t samplesBefore(double start, double limit, double ratio) {
  // Written negated so that a NaN operand also gives 0.
  if (!(limit > start)) return 0;
  const double guess = std::ceil((limit - start) / ratio);
  // Checked before the cast, since converting a double too large for uint64_t is undefined.
  if (!(guess < static_cast<double>(kEndless / 2))) return kEndless;
  // From 0 to 10 at ratio 3 the guess is 4: samples 0..3 stand at 0, 3, 6, 9. The two loops then
  // undo any rounding of the division.
  auto n = static_cast<uint64_t>(guess);
  while (n > 0 && start + static_cast<double>(n - 1) * ratio >= limit) --n;
  while (start + static_cast<double>(n) * ratio < limit) ++n;
  return n;
}

}  // namespace

Road roadOf(const SlotRead& read) {
  const int64_t frames = read.record.frameCount;
  const bool given = (read.record.loopMode & orlin::kLoopModeLowByte) != orlin::kLoopModeNone;
  // An empty loop is refused here, so a forward round is at least 1 and fmod never divides by
  // zero.
  const bool fits = read.loopStart >= 0 && read.loopStart < read.loopEnd && read.loopEnd <= frames;
  if (!given || !fits || read.playStart >= read.loopEnd) return Road::once;
  return (read.record.loopMode & orlin::kLoopModeAlternating) != 0 ? Road::alternating : Road::forward;
}

// Keeps a reference to the read, not a copy: the read must outlive the voice.
Voice::Voice(const SlotRead& read) : read_(read) {
  ratio_ = static_cast<double>(read.record.rateRatio);
  moves_ = std::isfinite(ratio_) && ratio_ > 0.0;
  playStart_ = read.playStart;
  playEnd_ = read.playEnd;
  loopStart_ = read.loopStart;
  loopEnd_ = read.loopEnd;
  road_ = roadOf(read);
  if (road_ != Road::once) {
    const bool alternating = road_ == Road::alternating;
    // Loop 10..14 gives 4 forward, and 6 alternating (10, 11, 12, 13, 12, 11).
    round_ = alternating ? 2 * (loopEnd_ - 1 - loopStart_) : loopEnd_ - loopStart_;
    lead_ = std::max<int64_t>(0, loopStart_ - playStart_);
    samples_ = moves_ ? kEndless : 0;
  } else {
    samples_ = moves_ ? samplesBefore(static_cast<double>(playStart_), static_cast<double>(playEnd_), ratio_) : 0;
  }
}

uint64_t Voice::samplesForRounds(uint64_t rounds) const {
  if (road_ == Road::once || !moves_) return samples_;
  const double distance = static_cast<double>(lead_) + static_cast<double>(rounds) * static_cast<double>(round_);
  // Those before the distance, and the first at or past it.
  const uint64_t before = samplesBefore(0.0, distance, ratio_);
  // kEndless is passed on as it is, because adding 1 would wrap it to 0.
  return before == kEndless ? kEndless : before + 1;
}

double Voice::travel(uint64_t k) const { return static_cast<double>(k) * ratio_; }

double Voice::position(uint64_t k) const {
  const double x = static_cast<double>(playStart_) + travel(k);
  const auto start = static_cast<double>(loopStart_);
  switch (road_) {
    case Road::once: return x;
    case Road::forward:
      if (x < static_cast<double>(loopEnd_)) return x;
      // With loop 10..14, x = 14 lands on 10 and 15.5 on 11.5.
      return start + std::fmod(x - start, static_cast<double>(round_));
    case Road::alternating: {
      if (x < start) return x;
      if (round_ == 0) return start;  // a loop of one frame
      const double half = static_cast<double>(round_ / 2);
      const double w = std::fmod(x - start, static_cast<double>(round_));
      // With loop 10..14, x = 14 gives w = 4, past the half of 3, so the position is 10 + 6 - 4 =
      // 12.
      return start + (w <= half ? w : static_cast<double>(round_) - w);
    }
  }
  return x;
}

uint64_t Voice::crossings(uint64_t k) const {
  const double x = static_cast<double>(playStart_) + travel(k);
  const auto start = static_cast<double>(loopStart_);
  switch (road_) {
    case Road::once: return 0;
    case Road::forward: {
      if (x < static_cast<double>(loopEnd_)) return 0;
      const double into = x - start;
      // Taking the remainder off first leaves a whole multiple of the round; llround then keeps a
      // quotient just under an integer from losing a crossing.
      return static_cast<uint64_t>(std::llround((into - std::fmod(into, static_cast<double>(round_))) /
                                                static_cast<double>(round_)));
    }
    case Road::alternating: {
      if (x < start || round_ == 0) return 0;
      // A turn comes at the end of each leg, half a round: with loop 10..14, at x = 13 and x = 16.
      const double leg = static_cast<double>(round_ / 2);
      const double into = x - start;
      return static_cast<uint64_t>(std::llround((into - std::fmod(into, leg)) / leg));
    }
  }
  return 0;
}

double Voice::value(int32_t channel, double position) const {
  const int64_t frames = read_.record.frameCount;
  // A NaN position also ends here, before the cast to an index.
  if (!(position >= 0.0) || frames < 0) return read_.cell(channel, 0);
  const double whole = std::floor(position);
  // Within the channel's cells 0..frameCount (the last is the guard).
  if (whole >= static_cast<double>(frames)) return read_.cell(channel, frames);
  const auto i = static_cast<int64_t>(whole);
  const double fraction = position - whole;
  const double here = read_.cell(channel, i);
  // On a whole frame the next cell stays out of the result, even if it is infinite or NaN.
  if (fraction == 0.0) return here;
  return here + fraction * (read_.cell(channel, i + 1) - here);
}

}  // namespace hostsim::player

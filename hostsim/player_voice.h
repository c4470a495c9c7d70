// A voice of the reference player: the road a player takes through a slot's
// cells when a note starts and is held, and the sound it makes there, read
// with linear interpolation between one cell and the next as they are
// stored (after a channel's last frame the guard cell, a copy of the loop
// start, so a loop that ends at the sample's end joins up).
//
// The road: from the play start forwards. A slot whose loop was given (the
// low byte of loopMode is not 3) and whose play start lies before the loop
// end goes into the loop and round it for ever: forward, a position that
// reaches the loop end goes on from the loop start (one wrap is loopEnd -
// loopStart frames back); alternating (bit 31), it turns at the loop's last
// frame (loopEnd - 1) and at its first, each played once, as a reflection
// of the position. Every other slot plays once, from the play start to the
// play end. The loop fraction is not applied: its meaning is the players'.
//
// Host sample k stands at the frame position playStart + k x rateRatio on
// that road, computed afresh for each k (no sum that drifts): for k below
// 2^29 the product of the float ratio and k is exact in double precision;
// the play start is added and the loop folded in (fmod, exact) in double
// precision, so a computation that takes the same steps finds the same bits.
#pragma once

#include <cstdint>

#include "hostsim/player.h"

namespace hostsim::player {

enum class Road : int32_t {
  once,         // no loop, or a play start at or after the loop end: play start to play end
  forward,      // into the loop and round it, jumping from the loop end to the loop start
  alternating,  // into the loop and round it, forwards and backwards
};
// The road a held note takes through a loaded read.
Road roadOf(const SlotRead& read);

class Voice {
 public:
  // A loaded read made with keepCells.
  explicit Voice(const SlotRead& read);

  Road road() const { return road_; }
  // False when the rate ratio is not a positive finite number: the voice
  // does not move (then nothing is to be heard).
  bool moves() const { return moves_; }
  // The frames one round of the loop travels: loopEnd - loopStart forward,
  // twice (loopEnd - 1 - loopStart) alternating; 0 for once.
  int64_t roundFrames() const { return round_; }
  // The frames travelled from the play start before the road enters the
  // loop (0 when it starts inside it).
  int64_t leadFrames() const { return lead_; }

  // Host samples the voice plays: once, up to the play end (0 when the play
  // end is not after the play start); looped, without end (UINT64_MAX).
  uint64_t samples() const { return samples_; }
  // Host samples that take the voice through its lead and `rounds` times
  // round the loop: up to the first whose travel reaches that far, so that
  // the last crossing is heard.
  uint64_t samplesForRounds(uint64_t rounds) const;

  // The frame position of host sample k.
  double position(uint64_t k) const;
  // Times the road has crossed the seam by host sample k: loop-end jumps
  // (forward) or turns (alternating).
  uint64_t crossings(uint64_t k) const;
  // Channel `channel` at a frame position: cell i + fraction x (cell i+1 -
  // cell i), with i the whole frames; cell values (floats, or 16-bit
  // integers as doubles).
  double value(int32_t channel, double position) const;

 private:
  // Travel in frames from the play start by host sample k.
  double travel(uint64_t k) const;
  const SlotRead& read_;
  Road road_ = Road::once;
  bool moves_ = false;
  double ratio_ = 0.0;
  int64_t playStart_ = 0;
  int64_t playEnd_ = 0;
  int64_t loopStart_ = 0;
  int64_t loopEnd_ = 0;
  int64_t round_ = 0;
  int64_t lead_ = 0;
  uint64_t samples_ = 0;
};

}  // namespace hostsim::player

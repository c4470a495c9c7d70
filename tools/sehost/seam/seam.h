// The seam of a loop, as a player crosses it: the last frames before the
// loop end joined to the first frames after the loop start (an alternating
// loop: the frames up to each turn joined to those after it, both turns),
// per channel, and how large the jump there is against the ordinary
// movement of the sound around it. Pure functions of a read made with
// keepCells; the loop is passed in, so that a loop other than the record's
// (a snapped one) is measured alike.
//
// The path. Round a loop the player plays the same frames again and again;
// frameAt gives the frame it plays at step k of that path, counted from the
// seam: k = -1 the last frame before it, k = 0 the first after it.
//   forward, the loop end: ..., end-2, end-1 | start, start+1, ...
//   alternating, the end turn: ..., end-2, end-1 | end-2, end-3, ...
//   alternating, the start turn: ..., start+1, start | start+1, start+2, ...
// (each turn frame played once). A loop shorter than the frames asked for
// comes round again on the path, as it does for the player.
//
// The jump, per channel, from the path's values y(k) within kJumpWindow
// frames on each side of the seam:
//   the step across the seam, y(0) - y(-1), against the RMS of the ordinary
//   steps y(k) - y(k-1) on either side (those not across the seam);
//   the bend across the seam, (y(1) - y(0)) - (y(-1) - y(-2)): how much the
//   slope after the seam differs from the slope before it, against the RMS
//   of the same measure on either side (spans not across the seam).
// Each is a ratio in dB; the jump is the larger. 0 dB: the seam moves the
// sound no more than it moves from one frame to the next anyway; a seam
// that is in step with the sound (a sine looped on whole periods) comes out
// near 0 dB or below, a step (the same loop moved by a quarter period) far
// above, and so does a corner (a rising end joined to a falling start, or a
// turn on a steep slope). Levels below a least 16-bit step (1 in 16-bit
// cells, 1/32768 in float cells) count as that step, so silence and sound
// too quiet to hear never make a jump.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/player.h"

namespace sehost::seam {

// Frames on each side of the seam whose movement is the ordinary level.
inline constexpr int64_t kJumpWindow = 16;
// A jump of this many dB or more: a click is likely. Measured on generated
// sines and the corpus's looped files: seams in step with the sound stay
// below +6 dB, a quarter period off gives +20 dB and more.
inline constexpr double kClickDb = 12.0;
// Jumps below this show as this figure.
inline constexpr double kFloorDb = -60.0;
// A view shows this many periods of the lowest frequency found on each side
// of the seam, within these bounds (frames on each side).
inline constexpr double kPeriodsShown = 2.0;
inline constexpr int64_t kMinViewFrames = 24;
inline constexpr int64_t kMaxViewFrames = 512;
// How far along the path a zero crossing is looked for, on each side.
inline constexpr int64_t kZeroSearchFrames = 65536;

enum class Turn : int32_t {
  loopEnd,    // forward: from the loop end to the loop start
  endTurn,    // alternating: the turn at the loop's last frame
  startTurn,  // alternating: the turn at the loop's first frame
};

// The loop as a player goes round it: frames start..end-1.
struct Loop {
  int64_t start = 0;
  int64_t end = 0;
  bool alternating = false;
};

// The loop of the record when a player goes round it (hostsim::player::
// roadOf): a loop was given (the low byte of loopMode is not 3), it lies in
// the sample, start before end, and the play start lies before its end.
bool recordLoop(const hostsim::player::SlotRead& read, Loop* loop);

// The crossings of a loop: one forward, the two turns alternating.
std::vector<Turn> turnsOf(const Loop& loop);

// The frame of the sample played at step k of the path (see above).
int64_t frameAt(const Loop& loop, Turn turn, int64_t k);

// The least step of the cells' sound: 1 for 16-bit cells, 1/32768 for float.
double leastStep(const hostsim::player::SlotRead& read);

struct Jump {
  double step = 0;       // y(0) - y(-1), cell values
  double stepLevel = 0;  // RMS of the ordinary steps (at least the least step)
  double bend = 0;       // the change of slope across the seam, cell values per frame
  double bendLevel = 0;  // RMS of the ordinary bends (at least the least step)
  double stepDb = kFloorDb;
  double bendDb = kFloorDb;
  double db = kFloorDb;  // the larger of the two
};
Jump jumpAt(const hostsim::player::SlotRead& read, int32_t channel, const Loop& loop, Turn turn);

// A change of sign between two frames next to each other on the path
// (negative on one side, zero or above on the other).
struct ZeroCrossing {
  bool found = false;
  double at = 0;        // where on the path, in steps: between k and k+1 at k + a, a by linear
                        // interpolation of the two values (-1 + a: across the seam itself)
  int64_t frame = 0;    // the frame of the sample after the change, in the path's direction
  bool rising = false;  // from negative to zero or above
};

// The nearest zero crossing before the seam (among the pairs of frames
// k-1, k with k <= 0) and after it (k, k+1 with k >= -1), within
// kZeroSearchFrames and one round of the loop. A seam that crosses zero
// itself is the nearest on both sides.
struct ZeroCrossings {
  ZeroCrossing before;
  ZeroCrossing after;
};
ZeroCrossings zeroCrossingsAt(const hostsim::player::SlotRead& read, int32_t channel, const Loop& loop, Turn turn);

struct ChannelSeam {
  Jump jump;
  ZeroCrossings zeros;
};

struct Seam {
  Turn turn = Turn::loopEnd;
  std::vector<ChannelSeam> channels;  // left (or only), right
  double db = kFloorDb;               // the largest jump of its channels
  bool clickLikely = false;           // db >= kClickDb
};

struct LoopSeams {
  bool looped = false;  // the record's loop is one a player goes round
  Loop loop;
  std::vector<Seam> seams;
  int64_t viewFrames = 0;  // frames on each side of the seam that a view shows
  double db = kFloorDb;    // the largest jump of all seams
  bool clickLikely = false;
};

// Every seam of `loop`, measured; viewFrames as given, or (0) estimated.
LoopSeams seamsOf(const hostsim::player::SlotRead& read, const Loop& loop, int64_t viewFrames = 0);
// Every seam of `loop` with its jump only: no zero crossings, no view
// frames. What a verdict needs, from the cells jumpFrames names alone.
LoopSeams jumpsOf(const hostsim::player::SlotRead& read, const Loop& loop);
// The same for the record's loop; looped false when a player does not go
// round it.
LoopSeams recordJumps(const hostsim::player::SlotRead& read);

// The frames the jumps of `loop` are measured from: kJumpWindow + 1 frames
// after its start and before its end (the whole loop when it is shorter).
// A read that keeps only these (Options::framesToKeep) is enough for jumpsOf.
std::vector<hostsim::player::FrameSpan> jumpFrames(const Loop& loop);
// The same for the record's loop (none when a player does not go round it),
// as Options::framesToKeep asks.
std::vector<hostsim::player::FrameSpan> recordJumpFrames(const hostsim::player::SlotRead& read);
// The same for the record's own loop; looped false (and nothing measured)
// when a player does not go round it.
LoopSeams recordSeams(const hostsim::player::SlotRead& read, int64_t viewFrames = 0);

// A jump in words: "+23.5 dB", or "below -60 dB" at the floor.
std::string dbText(double db);

// Frames on each side of the seam that show kPeriodsShown periods of the
// lowest frequency present: the period estimated from zero crossings (with
// a little hysteresis, so that noise around zero does not count) along the
// path on both sides of each seam, the longest of all channels, and never
// longer than one round of the loop (after which the sound repeats); within
// kMinViewFrames..kMaxViewFrames.
int64_t viewFramesOf(const hostsim::player::SlotRead& read, const Loop& loop);

}  // namespace sehost::seam

// The reference player's voice: which road a held note takes through a slot,
// the frame position of each host sample on it, how often it crosses the
// seam, and the sound between two cells.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hostsim/player_voice.h"
#include "tests/support/made_read.h"

namespace {

using hostsim::player::Road;
using hostsim::player::SlotRead;
using hostsim::player::Voice;
using readtest::Made;
using readtest::makeRead;

// Frame k holds k x 10: the position of a sample shows in its value.
std::vector<double> ramp(int64_t frames) {
  std::vector<double> v;
  for (int64_t k = 0; k < frames; ++k) v.push_back(10.0 * static_cast<double>(k));
  return v;
}

TEST(PlayerVoice, TheRoadFollowsTheLoopModeAndThePlayStart) {
  struct Case {
    const char* name;
    Made made;
    Road road;
  };
  const Case cases[] = {
      {"no loop given (mode 3)", {.channels = {ramp(20)}, .loopGiven = false}, Road::once},
      {"forward loop", {.channels = {ramp(20)}, .loopStart = 5, .loopEnd = 15}, Road::forward},
      {"alternating loop", {.channels = {ramp(20)}, .loopStart = 5, .loopEnd = 15, .alternating = true},
       Road::alternating},
      {"play start at the loop end", {.channels = {ramp(20)}, .loopStart = 5, .loopEnd = 15, .playStart = 15},
       Road::once},
      {"loop start after its end", {.channels = {ramp(20)}, .loopStart = 15, .loopEnd = 5}, Road::once},
      {"loop end past the sample", {.channels = {ramp(20)}, .loopStart = 5, .loopEnd = 21}, Road::once},
  };
  for (const Case& c : cases) {
    const SlotRead read = makeRead(c.made);
    EXPECT_EQ(Voice(read).road(), c.road) << c.name;
  }
}

TEST(PlayerVoice, PositionsRoundAForwardLoop) {
  // Play start 2, loop 5..9 (4 frames), half a frame a host sample.
  const SlotRead read = makeRead({.channels = {ramp(12)}, .loopStart = 5, .loopEnd = 9, .playStart = 2,
                                  .rateRatio = 0.5f});
  const Voice v(read);
  EXPECT_EQ(v.leadFrames(), 3);
  EXPECT_EQ(v.roundFrames(), 4);
  const double expected[] = {2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6, 6.5, 7, 7.5, 8, 8.5, 5, 5.5, 6};
  for (uint64_t k = 0; k < std::size(expected); ++k) EXPECT_EQ(v.position(k), expected[k]) << k;
  EXPECT_EQ(v.crossings(13), 0u);  // at 8.5, not yet across
  EXPECT_EQ(v.crossings(14), 1u);  // back at 5
  EXPECT_EQ(v.crossings(14 + 8 * 3), 4u);
  EXPECT_EQ(v.samples(), UINT64_MAX);
}

TEST(PlayerVoice, PositionsRoundAnAlternatingLoopTurnOnEachEndFrame) {
  // Loop 4..8: frames 4..7, turning at 7 and at 4, at 1.5 frames a sample.
  const SlotRead read = makeRead({.channels = {ramp(12)}, .loopStart = 4, .loopEnd = 8, .alternating = true,
                                  .playStart = 1, .rateRatio = 1.5f});
  const Voice v(read);
  EXPECT_EQ(v.roundFrames(), 6);
  // Travel 0, 1.5, 3, ...: 1, 2.5, 4, 5.5, 7 (the end frame), 8.5 -> 5.5, 10 -> 4, ...
  const double expected[] = {1, 2.5, 4, 5.5, 7, 5.5, 4, 5.5, 7, 5.5};
  for (uint64_t k = 0; k < std::size(expected); ++k) EXPECT_EQ(v.position(k), expected[k]) << k;
  EXPECT_EQ(v.crossings(3), 0u);
  EXPECT_EQ(v.crossings(4), 1u);  // exactly at the end frame: turned
  EXPECT_EQ(v.crossings(6), 2u);  // back at the start frame
}

TEST(PlayerVoice, ALoopOfOneFrame) {
  // Alternating, the voice stands on the frame; forward, it runs from the
  // frame towards the next cell and back, again and again.
  const SlotRead alternating = makeRead({.channels = {ramp(10)}, .loopStart = 6, .loopEnd = 7, .alternating = true,
                                         .rateRatio = 0.75f});
  const SlotRead forward = makeRead({.channels = {ramp(10)}, .loopStart = 6, .loopEnd = 7, .rateRatio = 0.75f});
  for (uint64_t k = 8; k < 40; ++k) {
    EXPECT_EQ(Voice(alternating).position(k), 6.0) << k;
    const double p = Voice(forward).position(k);
    EXPECT_EQ(p, 6.0 + std::fmod(0.75 * static_cast<double>(k), 1.0)) << k;
  }
}

TEST(PlayerVoice, PlayingOnceEndsBeforeThePlayEnd) {
  struct Case {
    int64_t playStart, playEnd;
    float ratio;
    uint64_t samples;
  };
  // Positions start + k x ratio below the end count.
  const Case cases[] = {{0, 10, 1.0f, 10}, {2, 10, 0.5f, 16}, {0, 10, 3.0f, 4}, {3, 3, 1.0f, 0}, {7, 3, 1.0f, 0}};
  for (const Case& c : cases) {
    const SlotRead read = makeRead({.channels = {ramp(12)}, .loopGiven = false, .playStart = c.playStart,
                                    .playEnd = c.playEnd, .rateRatio = c.ratio});
    const Voice v(read);
    EXPECT_EQ(v.samples(), c.samples) << c.playStart << ".." << c.playEnd << " at " << c.ratio;
    if (c.samples > 0) {
      EXPECT_LT(v.position(c.samples - 1), static_cast<double>(c.playEnd));
    }
  }
}

TEST(PlayerVoice, RoundsCountFromTheLoopAfterTheLead) {
  const SlotRead forward = makeRead({.channels = {ramp(30)}, .loopStart = 10, .loopEnd = 20, .playStart = 4});
  // Lead 6, rounds of 10: the last sample stands at travel 6 + 3 x 10, back at the loop start.
  const Voice v(forward);
  EXPECT_EQ(v.samplesForRounds(3), 37u);
  EXPECT_EQ(v.position(36), 10.0);
  EXPECT_EQ(v.crossings(36), 3u);
  const SlotRead alternating = makeRead({.channels = {ramp(30)}, .loopStart = 10, .loopEnd = 20, .alternating = true,
                                         .playStart = 12, .rateRatio = 0.5f});
  // No lead (the start lies inside), rounds of 2 x 9 frames; two turns each.
  const Voice a(alternating);
  EXPECT_EQ(a.samplesForRounds(2), 73u);
  EXPECT_EQ(a.crossings(72), 4u);
}

TEST(PlayerVoice, TheSoundLiesOnTheLineBetweenTwoCells) {
  // Stereo, 16-bit: left 0, 100, 200 ...; right 1000, 900, ...; the guard
  // after frame 5 repeats the loop start (frame 2).
  std::vector<double> left, right;
  for (int k = 0; k < 6; ++k) {
    left.push_back(100.0 * k);
    right.push_back(1000.0 - 100.0 * k);
  }
  const SlotRead read = makeRead({.channels = {left, right}, .loopStart = 2});
  const Voice v(read);
  EXPECT_EQ(v.value(0, 1.25), 125.0);
  EXPECT_EQ(v.value(1, 1.25), 875.0);
  EXPECT_EQ(v.value(0, 3.0), 300.0);
  // Between the last frame and the guard: toward the loop start's cell.
  EXPECT_EQ(v.value(0, 5.5), 500.0 + 0.5 * (200.0 - 500.0));
  EXPECT_EQ(v.value(1, 5.5), 500.0 + 0.5 * (800.0 - 500.0));
}

TEST(PlayerVoice, ARatioThatDoesNotMoveGivesNothing) {
  for (const float ratio : {0.0f, -1.0f, std::nanf(""), INFINITY}) {
    const SlotRead looped = makeRead({.channels = {ramp(10)}, .loopStart = 2, .loopEnd = 8, .rateRatio = ratio});
    const SlotRead once = makeRead({.channels = {ramp(10)}, .loopGiven = false, .rateRatio = ratio});
    EXPECT_FALSE(Voice(looped).moves()) << ratio;
    EXPECT_EQ(Voice(looped).samples(), 0u) << ratio;
    EXPECT_EQ(Voice(once).samples(), 0u) << ratio;
  }
}

}  // namespace

// The seam of a loop measured on generated sounds: the path a player takes
// across it, the jump against the ordinary movement, the nearest zero
// crossings, the frames a view shows, and the snap search.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "hostsim/player_voice.h"
#include "tests/support/made_read.h"
#include "tools/sehost/common/options.h"
#include "tools/sehost/seam/seam.h"
#include "tools/sehost/seam/snap.h"

namespace {

using hostsim::player::SlotRead;
using readtest::Made;
using readtest::makeRead;
using readtest::sine;
using namespace sehost::seam;
using sehost::kDefaultSnapReach;

constexpr int64_t kFrames = 20000;
constexpr double kInt16Amplitude = 20000.0;
constexpr double kFloatAmplitude = 0.6;

double amplitude(bool int16) { return int16 ? kInt16Amplitude : kFloatAmplitude; }

// A loop of `periods` whole periods from `start`, moved at its end by `offFrames`.
Loop loopOf(int64_t start, double period, int periods, int64_t offFrames, bool alternating = false) {
  return Loop{start, start + static_cast<int64_t>(std::llround(period * periods)) + offFrames, alternating};
}

TEST(SeamPath, TheFramesAPlayerPlaysAcrossEachSeam) {
  struct Case {
    const char* name;
    Loop loop;
    Turn turn;
    std::vector<int64_t> frames;  // steps -3 .. 2
  };
  const Case cases[] = {
      {"forward", {10, 20, false}, Turn::loopEnd, {17, 18, 19, 10, 11, 12}},
      {"forward, three frames: round again", {10, 13, false}, Turn::loopEnd, {10, 11, 12, 10, 11, 12}},
      {"alternating, the end turn", {10, 20, true}, Turn::endTurn, {17, 18, 19, 18, 17, 16}},
      {"alternating, the start turn", {10, 20, true}, Turn::startTurn, {12, 11, 10, 11, 12, 13}},
      {"alternating, three frames", {10, 13, true}, Turn::endTurn, {10, 11, 12, 11, 10, 11}},
      {"alternating, one frame", {10, 11, true}, Turn::startTurn, {10, 10, 10, 10, 10, 10}},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> got;
    for (int64_t k = -3; k < 3; ++k) got.push_back(frameAt(c.loop, c.turn, k));
    EXPECT_EQ(got, c.frames) << c.name;
  }
}

// A sine looped on whole periods is in step with itself: near 0 dB, no
// click; the same loop a quarter period longer jumps: a click. For 16-bit
// and float cells, mono and stereo, at three frequencies and two phases of
// the seam.
TEST(SeamJump, WholePeriodsAreCleanAQuarterPeriodOffClicks) {
  for (const bool int16 : {true, false}) {
    for (const int channels : {1, 2}) {
      for (const double period : {50.0, 100.0, 441.0}) {
        for (const double phase : {0.0, 1.2}) {
          const std::string name = std::string(int16 ? "int16" : "float") + (channels == 2 ? " stereo" : " mono") +
                                   " period " + std::to_string(period) + " phase " + std::to_string(phase);
          Made m{.channels = {}, .int16 = int16};
          m.channels.push_back(sine(kFrames, period, amplitude(int16), phase));
          if (channels == 2) m.channels.push_back(sine(kFrames, period, amplitude(int16) / 2, phase + 2.0));
          const SlotRead read = makeRead(m);
          const LoopSeams clean = seamsOf(read, loopOf(1000, period, 40, 0));
          EXPECT_FALSE(clean.clickLikely) << name;
          EXPECT_LT(clean.db, 6.0) << name;
          EXPECT_EQ(clean.seams.size(), 1u);
          EXPECT_EQ(clean.seams[0].channels.size(), static_cast<size_t>(channels));
          const auto quarter = static_cast<int64_t>(std::llround(period / 4));
          const LoopSeams off = seamsOf(read, loopOf(1000, period, 40, quarter));
          EXPECT_TRUE(off.clickLikely) << name << ": " << off.db << " dB";
          EXPECT_GE(off.db, kClickDb + 3.0) << name;
        }
      }
    }
  }
}

TEST(SeamJump, TheStepInCellValuesAndItsLevel) {
  // A constant 1000 then, from the loop start, -1000: the seam steps by
  // 2000 cells where nothing else moves (the level is the least step).
  std::vector<double> v(200, 1000.0);
  for (size_t i = 0; i < 50; ++i) v[i] = -1000.0;
  const SlotRead read = makeRead({.channels = {v}, .loopStart = 0, .loopEnd = 200});
  const Jump j = jumpAt(read, 0, Loop{0, 200, false}, Turn::loopEnd);
  EXPECT_EQ(j.step, -2000.0);
  EXPECT_EQ(j.stepLevel, 1.0);
  EXPECT_NEAR(j.db, 20 * std::log10(2000.0), 1e-9);
  // Silence jumps nowhere.
  const SlotRead quiet = makeRead({.channels = {std::vector<double>(100, 0.0)}, .int16 = false});
  EXPECT_EQ(jumpAt(quiet, 0, Loop{10, 90, false}, Turn::loopEnd).db, kFloorDb);
}

TEST(SeamJump, ACornerCountsAsAJump) {
  // Both ends on a zero crossing, the end falling into it and the start
  // rising from it: the values meet, the slopes do not.
  const double period = 200;
  const std::vector<double> s = sine(kFrames, period, kInt16Amplitude);
  const SlotRead read = makeRead({.channels = {s}});
  const Loop corner{1000, 1000 + 40 * 200 + 100, false};  // ends half a period on: falling through zero
  const Jump j = jumpAt(read, 0, corner, Turn::loopEnd);
  EXPECT_LT(j.stepDb, kClickDb) << "the values meet";
  EXPECT_GE(j.bendDb, kClickDb + 3.0) << "the slope turns round";
  EXPECT_TRUE(seamsOf(read, corner).clickLikely);
}

TEST(SeamJump, AnAlternatingLoopTurnsCleanlyOnItsPeaks) {
  const double period = 100;
  const std::vector<double> s = sine(kFrames, period, kInt16Amplitude);
  const SlotRead read = makeRead({.channels = {s}, .alternating = true});
  // Frames 25 + 100 n are crests, 75 + 100 n troughs; 0 + 100 n zero crossings.
  const LoopSeams peaks = seamsOf(read, Loop{1025, 5076, true});  // turns on frames 1025 and 5075
  ASSERT_EQ(peaks.seams.size(), 2u);
  EXPECT_EQ(peaks.seams[0].turn, Turn::endTurn);
  EXPECT_EQ(peaks.seams[1].turn, Turn::startTurn);
  EXPECT_FALSE(peaks.clickLikely) << peaks.db;
  const LoopSeams steep = seamsOf(read, Loop{1025, 5001, true});  // the end turn on a zero crossing
  EXPECT_TRUE(steep.seams[0].clickLikely) << steep.seams[0].db;
  EXPECT_FALSE(steep.seams[1].clickLikely) << steep.seams[1].db;
}

TEST(SeamJump, NoiseHasNoSeamBetterThanAnother) {
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 3000.0);
  std::vector<double> v(kFrames);
  for (double& x : v) x = noise(random);
  const SlotRead read = makeRead({.channels = {v}});
  int clicks = 0;
  for (int64_t end = 2000; end < kFrames; end += 97) clicks += seamsOf(read, Loop{500, end, false}, 24).clickLikely;
  EXPECT_EQ(clicks, 0);
}

TEST(SeamJump, ShortLoopsAndLoopsAtTheSamplesEnds) {
  // Each must give finite figures and the verdict its sound asks for.
  struct Case {
    const char* name;
    double period;
    Loop loop;
    bool click;
  };
  const Case cases[] = {
      {"four frames, one period of four", 4, {400, 404, false}, false},
      {"eight frames, two periods of four", 4, {400, 408, false}, false},
      {"the whole sample, whole periods", 100, {0, kFrames, false}, false},
      {"from the first frame, a quarter off", 100, {0, 4025, false}, true},
      {"to the last frame, a quarter off", 100, {kFrames - 4025, kFrames, false}, true},
      {"alternating, two frames", 100, {1025, 1027, true}, false},
  };
  for (const Case& c : cases) {
    const SlotRead read = makeRead({.channels = {sine(kFrames, c.period, kInt16Amplitude)}, .loopStart = c.loop.start});
    const LoopSeams s = seamsOf(read, c.loop);
    EXPECT_TRUE(std::isfinite(s.db)) << c.name;
    EXPECT_EQ(s.clickLikely, c.click) << c.name << ": " << s.db << " dB";
  }
}

// The jumps, and the snap search, need only the frames jumpFrames and
// snapFrames name: from a read that kept only those they give exactly what
// they give from all the cells (a frame missing would read as 0).
TEST(SeamJump, TheFramesNamedAreAllThatIsRead) {
  struct Case {
    const char* name;
    bool int16;
    int channels;
    double period;
    Loop loop;
  };
  const Case cases[] = {
      {"int16 mono, a quarter off", true, 1, 100, {1000, 5025, false}},
      {"float stereo, whole periods", false, 2, 100, {1000, 5000, false}},
      {"alternating, steep turns", true, 2, 100, {1000, 5001, true}},
      {"from the first frame", true, 1, 100, {0, 4025, false}},
      {"to the last frame", false, 1, 100, {kFrames - 4025, kFrames, false}},
      {"a loop of 20 frames", true, 1, 30, {400, 420, false}},
      {"alternating, 5 frames", true, 1, 30, {400, 405, true}},
  };
  for (const Case& c : cases) {
    Made m{.channels = {}, .int16 = c.int16, .loopStart = c.loop.start, .loopEnd = c.loop.end,
           .alternating = c.loop.alternating};
    for (int ch = 0; ch < c.channels; ++ch) m.channels.push_back(sine(kFrames, c.period, amplitude(c.int16), 0.4 + ch));
    const SlotRead all = makeRead(m);
    const LoopSeams want = seamsOf(all, c.loop);
    const LoopSeams got = jumpsOf(readtest::keepOnly(all, jumpFrames(c.loop)), c.loop);
    EXPECT_EQ(recordJumpFrames(all).size(), jumpFrames(c.loop).size()) << c.name;
    ASSERT_EQ(got.seams.size(), want.seams.size()) << c.name;
    EXPECT_EQ(got.db, want.db) << c.name;
    EXPECT_EQ(got.clickLikely, want.clickLikely) << c.name;
    for (size_t i = 0; i < want.seams.size(); ++i) {
      for (size_t ch = 0; ch < want.seams[i].channels.size(); ++ch) {
        EXPECT_EQ(got.seams[i].channels[ch].jump.step, want.seams[i].channels[ch].jump.step) << c.name;
        EXPECT_EQ(got.seams[i].channels[ch].jump.bend, want.seams[i].channels[ch].jump.bend) << c.name;
      }
    }
    EXPECT_EQ(recordJumps(all).db, want.db) << c.name;
    for (const int64_t reach : {int64_t{0}, int64_t{40}, int64_t{kDefaultSnapReach}}) {
      const Snap whole = snapLoop(all, c.loop, reach);
      const Snap part = snapLoop(readtest::keepOnly(all, snapFrames(kFrames, c.loop, reach)), c.loop, reach);
      EXPECT_EQ(part.found, whole.found) << c.name << ", reach " << reach;
      EXPECT_EQ(part.chosen.start, whole.chosen.start) << c.name << ", reach " << reach;
      EXPECT_EQ(part.chosen.end, whole.chosen.end) << c.name << ", reach " << reach;
      EXPECT_EQ(part.dbBefore, whole.dbBefore) << c.name << ", reach " << reach;
      EXPECT_EQ(part.dbAfter, whole.dbAfter) << c.name << ", reach " << reach;
    }
  }
  // No loop a player goes round: nothing to keep, nothing measured.
  const SlotRead unlooped = makeRead({.channels = {sine(1000, 100, kInt16Amplitude)}, .loopGiven = false});
  EXPECT_TRUE(recordJumpFrames(unlooped).empty());
  EXPECT_FALSE(recordJumps(unlooped).looped);
}

TEST(SeamZeros, TheNearestCrossingsOnEachSide) {
  // A sine of 100 frames crosses zero rising at 0, 100, ... and falling at 50, 150, ...
  const SlotRead read = makeRead({.channels = {sine(kFrames, 100, kInt16Amplitude)}});
  // The loop end after frame 3029, its start at frame 2010.
  const ZeroCrossings z = zeroCrossingsAt(read, 0, Loop{2010, 1030 + 2000, false}, Turn::loopEnd);
  ASSERT_TRUE(z.before.found);
  ASSERT_TRUE(z.after.found);
  // Before the seam: frame 3000 is where the sine rises through zero (the path's steps end at 3029).
  EXPECT_EQ(z.before.frame, 3000);
  EXPECT_TRUE(z.before.rising);
  EXPECT_NEAR(z.before.at, -30.0, 0.5);  // step -1 is frame 3029
  // 2050 holds sin(41 pi), 0 in 16 bits: the sound goes below zero after it.
  EXPECT_EQ(z.after.frame, 2051);
  EXPECT_FALSE(z.after.rising);
  EXPECT_EQ(z.after.at, 40.0);  // step 40 is frame 2050
  // A seam that crosses zero itself: the nearest on both sides.
  const ZeroCrossings at = zeroCrossingsAt(read, 0, Loop{1000, 5000, false}, Turn::loopEnd);
  EXPECT_EQ(at.before.frame, 1000);
  EXPECT_EQ(at.after.frame, 1000);
  EXPECT_EQ(at.before.at, 0.0);  // frame 1000 holds 0 itself
  // Silence crosses nothing.
  const SlotRead quiet = makeRead({.channels = {std::vector<double>(300, 5.0)}});
  const ZeroCrossings none = zeroCrossingsAt(quiet, 0, Loop{10, 290, false}, Turn::loopEnd);
  EXPECT_FALSE(none.before.found);
  EXPECT_FALSE(none.after.found);
}

TEST(SeamView, FramesShowAFewPeriodsOfTheLowestFrequency) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> channels;
    int64_t frames;
  };
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0.0, 3000.0);
  std::vector<double> hiss(kFrames);
  for (double& x : hiss) x = noise(random);
  const Case cases[] = {
      {"a period of 100 frames", {sine(kFrames, 100, kInt16Amplitude)}, 200},
      {"left 40 frames, right 150: the longer", {sine(kFrames, 40, 9000), sine(kFrames, 150, 9000)}, 300},
      {"a period too long to show twice", {sine(kFrames, 5000, kInt16Amplitude)}, kMaxViewFrames},
      {"silence", {std::vector<double>(kFrames, 0.0)}, kMaxViewFrames},
      {"noise", {hiss}, kMinViewFrames},
  };
  for (const Case& c : cases) {
    const SlotRead read = makeRead({.channels = c.channels});
    const int64_t got = viewFramesOf(read, Loop{2000, 12000, false});
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(c.frames), 0.03 * static_cast<double>(c.frames))
        << c.name;
  }
  // Asked for, the view shows what was asked.
  const SlotRead read = makeRead({.channels = {sine(kFrames, 100, kInt16Amplitude)}});
  EXPECT_EQ(seamsOf(read, Loop{2000, 12000, false}, 77).viewFrames, 77);
}

TEST(SeamRecord, OnlyALoopAPlayerGoesRoundHasSeams) {
  const std::vector<double> s = sine(1000, 100, kInt16Amplitude);
  Loop loop;
  // Exactly the loops the reference player's voice goes round.
  struct Case {
    const char* name;
    Made made;
    bool looped;
  };
  const Case cases[] = {
      {"no loop given", {.channels = {s}, .loopGiven = false}, false},
      {"start after end", {.channels = {s}, .loopStart = 600, .loopEnd = 500}, false},
      {"end past the sample", {.channels = {s}, .loopStart = 100, .loopEnd = 1001}, false},
      {"play start at the loop end", {.channels = {s}, .loopStart = 100, .loopEnd = 500, .playStart = 500}, false},
      {"play start past the loop end", {.channels = {s}, .loopStart = 100, .loopEnd = 500, .playStart = 900}, false},
      {"play start inside the loop", {.channels = {s}, .loopStart = 100, .loopEnd = 500, .playStart = 499}, true},
      {"play start before the loop", {.channels = {s}, .loopStart = 100, .loopEnd = 500}, true},
  };
  for (const Case& c : cases) {
    const SlotRead read = makeRead(c.made);
    EXPECT_EQ(recordLoop(read, &loop), c.looped) << c.name;
    EXPECT_EQ(hostsim::player::Voice(read).road() != hostsim::player::Road::once, c.looped) << c.name;
    EXPECT_EQ(recordSeams(read).looped, c.looped) << c.name;
  }
  ASSERT_TRUE(recordLoop(makeRead({.channels = {s}, .loopStart = 100, .loopEnd = 500, .alternating = true}), &loop));
  EXPECT_EQ(loop.start, 100);
  EXPECT_EQ(loop.end, 500);
  EXPECT_TRUE(loop.alternating);
  EXPECT_FALSE(recordSeams(makeRead({.channels = {s}, .loopGiven = false})).looped);
}

// The snap search, on the loops of the jump tests. In stereo both channels
// must be whole: left periods of 100 frames, right of 120, so only loops of
// 600 frames and its multiples suit both; the left's own nearest (4300)
// would click on the right.
TEST(SeamSnap, ALoopOffItsPeriodsSnapsToWholePeriods) {
  struct Case {
    const char* name;
    bool int16;
    std::vector<double> periods;
    int64_t length;  // of the loop given, from frame 1000
    int64_t whole;   // the chosen loop's length is a multiple of this
  };
  const Case cases[] = {
      {"int16 mono, a quarter off", true, {100}, 4025, 100},
      {"float mono, a quarter off", false, {100}, 4025, 100},
      {"int16 stereo, both whole", true, {100, 120}, 4325, 600},
      {"float stereo, both whole", false, {100, 120}, 4325, 600},
  };
  for (const Case& c : cases) {
    Made m{.channels = {}, .int16 = c.int16};
    for (double p : c.periods) m.channels.push_back(sine(kFrames, p, amplitude(c.int16) / 2, 0.3));
    const SlotRead read = makeRead(m);
    const Loop given{1000, 1000 + c.length, false};
    const Snap snap = snapLoop(read, given, kDefaultSnapReach);
    ASSERT_TRUE(snap.found) << c.name;
    EXPECT_TRUE(snap.clickBefore) << c.name;
    EXPECT_FALSE(snap.clickAfter) << c.name << ": " << snap.dbAfter << " dB";
    EXPECT_LT(snap.dbAfter, snap.dbBefore) << c.name;
    EXPECT_LE(std::llabs(snap.chosen.start - given.start), kDefaultSnapReach) << c.name;
    EXPECT_LE(std::llabs(snap.chosen.end - given.end), kDefaultSnapReach) << c.name;
    EXPECT_EQ((snap.chosen.end - snap.chosen.start) % c.whole, 0)
        << c.name << ": " << snap.chosen.start << ".." << snap.chosen.end;
    // The nearest such loop: the ends moved no more than the length differs.
    const int64_t shortest = std::min(c.length % c.whole, c.whole - c.length % c.whole);
    EXPECT_EQ(std::llabs(snap.chosen.end - given.end) + std::llabs(snap.chosen.start - given.start), shortest)
        << c.name;
  }
}

TEST(SeamSnap, ACleanLoopStaysAndTheReachIsKept) {
  const SlotRead read = makeRead({.channels = {sine(kFrames, 100, kInt16Amplitude)}});
  const Loop clean = loopOf(1000, 100, 40, 0);
  const Snap stays = snapLoop(read, clean, kDefaultSnapReach);
  EXPECT_EQ(stays.chosen.start, clean.start);
  EXPECT_EQ(stays.chosen.end, clean.end);
  EXPECT_FALSE(stays.clickAfter);
  // A reach of 5 frames cannot find the whole period 25 frames away: it
  // moves at most 5 frames at each end.
  const Loop off = loopOf(1000, 100, 40, 25);
  const Snap near = snapLoop(read, off, 5);
  EXPECT_LE(std::llabs(near.chosen.start - off.start), 5);
  EXPECT_LE(std::llabs(near.chosen.end - off.end), 5);
  // No reach: the loop as given.
  const Snap none = snapLoop(read, off, 0);
  EXPECT_EQ(none.chosen.start, off.start);
  EXPECT_EQ(none.chosen.end, off.end);
}

TEST(SeamSnap, LoopsAtTheSamplesEndsStayInside) {
  const SlotRead read = makeRead({.channels = {sine(kFrames, 100, kInt16Amplitude)}});
  for (const Loop given : {Loop{0, 4025, false}, Loop{kFrames - 4025, kFrames, false}, Loop{3, 10, false}}) {
    const Snap s = snapLoop(read, given, kDefaultSnapReach);
    ASSERT_TRUE(s.found);
    EXPECT_GE(s.chosen.start, 0);
    EXPECT_LE(s.chosen.end, kFrames);
    EXPECT_GE(s.chosen.end - s.chosen.start, kMinSnapLoop);
  }
}

TEST(SeamSnap, AnAlternatingLoopTurnsOnFlatSound) {
  const SlotRead read = makeRead({.channels = {sine(kFrames, 100, kInt16Amplitude)}, .alternating = true});
  // Turns on zero crossings (frames 1000 and 4999 ~ 5000): steep.
  const Snap s = snapLoop(read, Loop{1000, 5001, true}, kDefaultSnapReach);
  EXPECT_TRUE(s.clickBefore);
  EXPECT_FALSE(s.clickAfter) << s.dbAfter;
  // The turns land on crests or troughs: frames 25 or 75 past a hundred.
  EXPECT_EQ(s.chosen.start % 50, 25) << s.chosen.start;
  EXPECT_EQ((s.chosen.end - 1) % 50, 25) << s.chosen.end;
  // A decaying sine turns a little more smoothly on each later crest, which
  // no ear tells apart: the nearest crest or trough is taken, at each end.
  std::vector<double> decay = sine(kFrames, 100, kInt16Amplitude);
  for (size_t i = 0; i < decay.size(); ++i) decay[i] *= std::exp(-2.0 * static_cast<double>(i) / 44100.0);
  for (const bool int16 : {true, false}) {
    std::vector<double> v = decay;
    if (!int16) for (double& x : v) x /= 32768.0;
    const Snap d = snapLoop(makeRead({.channels = {v}, .int16 = int16, .alternating = true}), Loop{1010, 5011, true},
                            kDefaultSnapReach);
    EXPECT_TRUE(d.clickBefore);
    EXPECT_FALSE(d.clickAfter) << d.dbAfter;
    EXPECT_EQ(d.chosen.start, 1025) << (int16 ? "int16" : "float");
    EXPECT_EQ(d.chosen.end - 1, 5025) << (int16 ? "int16" : "float");
  }
}

}  // namespace

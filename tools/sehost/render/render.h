// `sehost render`: what a player plays from a slot when a note is held, as
// a WAV file at the host's rate: from the play start into the loop and
// round it, forward or alternating as the loop mode says (a slot without a
// loop: once through its play region), stepping rateRatio frames a host
// sample, from the cells the player reads, with linear interpolation (the
// reference player's Voice). 16-bit cells give a 16-bit PCM file, float
// cells a 32-bit float one; one channel or two, as the slot.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "hostsim/player.h"
#include "hostsim/player_voice.h"
#include "tools/sehost/common/options.h"

namespace sehost {

// How long a render plays: `rounds` times round the loop after the lead
// from the play start (--loops), or else `seconds` (--seconds); never
// longer than kMaxRenderSeconds (options.h) or a WAV file's 32-bit sizes hold.
struct RenderLength {
  double seconds = 0;
  uint32_t rounds = 0;
};

struct RenderPlan {
  hostsim::player::Road road = hostsim::player::Road::once;
  bool moves = false;      // the rate ratio moves the voice
  uint64_t samples = 0;    // host samples, each of every channel
  bool held = false;       // the length asked for was held to the longest render
  uint64_t crossings = 0;  // seam crossings heard: loop-end jumps or turns
  uint32_t rate = 0;       // the file's sample rate: the host's, in whole Hz
  int32_t channels = 1;
  bool int16 = false;      // 16-bit PCM, else 32-bit float
};

RenderPlan planRender(const hostsim::player::SlotRead& read, const RenderLength& length, float hostSampleRate);

// The whole WAV file of `plan`, handed on in pieces: "RIFF", "fmt " (a
// float file with a "fact" chunk after it), "data".
using ByteSink = std::function<void(const void* bytes, size_t count)>;
void renderWav(const hostsim::player::SlotRead& read, const RenderPlan& plan, const ByteSink& sink);

// The bytes of the file's header, for a plan.
std::string renderHeader(const RenderPlan& plan);

}  // namespace sehost

// A read of a slot made by hand, laid out as the loader lays out a store
// (each channel's frames, then its guard cell, a copy of the loop-start
// cell), for tests of what is computed from a read made with keepCells.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hostsim/player.h"
#include "wav/play_region.h"

namespace readtest {

struct Made {
  std::vector<std::vector<double>> channels;  // one or two, of equal length
  bool int16 = true;
  int64_t loopStart = 0;
  int64_t loopEnd = -1;  // -1: the frame count
  bool alternating = false;
  bool loopGiven = true;  // false: loop mode 3
  int64_t playStart = 0;
  int64_t playEnd = -1;   // -1: the frame count
  float rateRatio = 1.0f;
};

inline hostsim::player::SlotRead makeRead(const Made& m) {
  hostsim::player::SlotRead r;
  const auto frames = static_cast<int64_t>(m.channels.front().size());
  r.slot = 0;
  r.trusted = true;
  r.int16Cells = m.int16;
  r.cellBytes = m.int16 ? 2 : 4;
  r.channels = static_cast<int32_t>(m.channels.size());
  r.record.frameCount = static_cast<int32_t>(frames);
  r.record.rightOffset = m.channels.size() == 2 ? static_cast<int32_t>(frames + 1) : 0;
  r.record.rateRatio = m.rateRatio;
  uint32_t mode = m.loopGiven ? orlin::kLoopModeSmpl : orlin::kLoopModeNone;
  if (m.loopGiven && m.alternating) mode |= orlin::kLoopModeAlternating;
  if (m.int16) mode += orlin::kLoopModeInt16Cells;
  r.record.loopMode = mode;
  r.loopStart = m.loopStart;
  r.loopEnd = m.loopEnd < 0 ? frames : m.loopEnd;
  r.playStart = m.playStart;
  r.playEnd = m.playEnd < 0 ? frames : m.playEnd;
  const auto put = [&](double v) {
    if (m.int16) {
      const auto s = static_cast<int16_t>(std::lrint(v));
      uint8_t b[sizeof s];
      std::memcpy(b, &s, sizeof s);
      r.data.insert(r.data.end(), b, b + sizeof s);
    } else {
      const auto f = static_cast<float>(v);
      uint8_t b[sizeof f];
      std::memcpy(b, &f, sizeof f);
      r.data.insert(r.data.end(), b, b + sizeof f);
    }
  };
  for (const std::vector<double>& c : m.channels) {
    for (double v : c) put(v);
    const int64_t guardFrom = r.loopStart >= 0 && r.loopStart < frames ? r.loopStart : 0;
    put(c[static_cast<size_t>(guardFrom)]);
  }
  return r;
}

// The read `r` as a read with framesToKeep would have it: only the cells of
// `spans` kept (in keptFrames, held to each channel's frames and guard),
// none in `data`.
inline hostsim::player::SlotRead keepOnly(hostsim::player::SlotRead r,
                                          const std::vector<hostsim::player::FrameSpan>& spans) {
  const int64_t cells = r.record.frameCount + 1;  // a channel's frames and its guard
  std::vector<hostsim::player::SlotRead::KeptFrames> kept;
  for (const hostsim::player::FrameSpan& span : spans) {
    hostsim::player::SlotRead::KeptFrames k;
    k.first = std::max<int64_t>(0, span.first);
    k.count = std::min(cells, span.first + span.count) - k.first;
    if (k.count <= 0) continue;
    for (int32_t c = 0; c < r.channels; ++c) {
      const size_t at = static_cast<size_t>((c == 0 ? 0 : r.record.rightOffset) + k.first) * r.cellBytes;
      k.cells.insert(k.cells.end(), r.data.begin() + static_cast<ptrdiff_t>(at),
                     r.data.begin() + static_cast<ptrdiff_t>(at + static_cast<size_t>(k.count) * r.cellBytes));
    }
    kept.push_back(std::move(k));
  }
  r.data.clear();
  r.keptFrames = std::move(kept);
  return r;
}

// `frames` values of a sine of `period` frames and amplitude `amplitude`, from `phase` radians.
inline std::vector<double> sine(int64_t frames, double period, double amplitude, double phase = 0.0) {
  std::vector<double> v(static_cast<size_t>(frames));
  const double turn = 2.0 * 3.14159265358979323846;
  for (int64_t i = 0; i < frames; ++i)
    v[static_cast<size_t>(i)] = amplitude * std::sin(turn * static_cast<double>(i) / period + phase);
  return v;
}

}  // namespace readtest

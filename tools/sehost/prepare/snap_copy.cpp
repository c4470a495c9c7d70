#include "tools/sehost/prepare/snap_copy.h"

#include <cstring>

#include "hostsim/file_names.h"
#include "module/load_state.h"
#include "module/module.h"
#include "store/sample_buffer.h"
#include "tools/sehost/common/memory.h"
#include "tools/sehost/common/options.h"
#include "tools/sehost/common/pin_text.h"
#include "wav/wav_reader.h"

namespace sehost::prepare {

namespace {

constexpr int16_t kStorage16bit = 1;

// One load of `path` by the reader linked here, into a record of its own,
// read as a player reads it with only the frames the search compares kept.
bool loadAndSnap(const std::string& path, const LoadSettings& settings, const seam::Loop& loop, int64_t reach,
                 SnapOutcome& out) {
  const PinText pin = pinTextOf(path);
  orlin::FileName name = {};
  const std::string resolved = hostsim::resolveFileName(pin.text, "", orlin::kFileNameBytes);
  std::memcpy(name, resolved.data(), std::min(resolved.size(), sizeof name - 1));
  orlin::SampleInfo record{};
  void* buffer = nullptr;
  orlin::LoadRequest request{};
  request.path = name;
  request.infoRecord = &record;
  request.bufferSlot = &buffer;
  request.normaliseGain = orlin::gainTable[settings.normalise];
  request.hostSampleRate = settings.sampleRate;
  request.lofiFactor = settings.lofi;
  request.stereoMode = settings.stereo;
  request.normaliseIndex = settings.normalise;
  request.storageMode = settings.storage;
  if (orlin::readWavFile(&request) != 0) return false;
  hostsim::player::Options read{.checks = hostsim::player::Checks::record, .hashCells = false};
  read.framesToKeep = [&](const hostsim::player::SlotRead& r) {
    return seam::snapFrames(r.record.frameCount, loop, reach);
  };
  const hostsim::player::SlotRead view = hostsim::player::readRecord(record, buffer, read);
  orlin::releaseSampleBuffer(buffer);
  out.loaded = true;
  out.snap = seam::snapLoop(view, loop, reach);
  return true;
}

}  // namespace

SnapOutcome snapCopy(const std::string& path, const seam::Loop& loop, int64_t reach) {
  SnapOutcome out;
  const LoadSettings defaults;
  if (loadAndSnap(path, defaults, loop, reach, out)) return out;
  if (orlin::loadDiagnostics.refusal != orlin::Refusal::outOfMemory) return out;
  LoadSettings smaller = defaults;
  smaller.storage = kStorage16bit;
  if (loadAndSnap(path, smaller, loop, reach, out)) return out;
  if (orlin::loadDiagnostics.refusal == orlin::Refusal::outOfMemory)
    out.needBytes = sampleBlockBytes(orlin::loadDiagnostics, smaller);
  return out;
}

}  // namespace sehost::prepare

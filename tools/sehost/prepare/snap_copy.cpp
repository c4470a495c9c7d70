/*
 * Loads a copy through the reader linked here and runs the snap search inside the load's callback,
 * while the record and its cells are at hand. A first try uses the default settings, and only an
 * out-of-memory refusal leads to a second in 16-bit cells. Both tries fill the same outcome and
 * leave their refusal in orlin::loadDiagnostics, which is read before another load starts.
 */
#include "tools/sehost/prepare/snap_copy.h"

#include "tools/sehost/common/diagnose.h"
#include "tools/sehost/common/memory.h"
#include "tools/sehost/common/options.h"
#include "tools/sehost/common/pin_text.h"
#include "wav/wav_reader.h"

namespace sehost::prepare {

namespace {

constexpr int16_t kStorage16bit = 1;

// One load of `path` by the reader linked here, read as a player reads it
// with only the frames the search compares kept, and the search.
bool loadAndSnap(const std::string& path, const LoadSettings& settings, const seam::Loop& loop, int64_t reach,
                 SnapOutcome& out) {
  hostsim::player::Options read{.checks = hostsim::player::Checks::record, .hashCells = false};
  read.framesToKeep = [&](const hostsim::player::SlotRead& r) {
    return seam::snapFrames(r.record.frameCount, loop, reach);
  };
  const int32_t result = loadHere(pinTextOf(path).text, settings, [&](const orlin::SampleInfo& record, const void* entry) {
    out.loaded = true;
    out.snap = seam::snapLoop(hostsim::player::readRecord(record, entry, read), loop, reach);
  });
  return result == 0;
}

}  // namespace

SnapOutcome snapCopy(const std::string& path, const seam::Loop& loop, int64_t reach) {
  SnapOutcome out;
  const LoadSettings defaults;
  if (loadAndSnap(path, defaults, loop, reach, out)) return out;
  // Any refusal other than lack of memory ends here, with needBytes still 0.
  if (orlin::loadDiagnostics.refusal != orlin::Refusal::outOfMemory) return out;
  LoadSettings smaller = defaults;
  smaller.storage = kStorage16bit;
  if (loadAndSnap(path, smaller, loop, reach, out)) return out;
  // The diagnostics now describe the second try, so the size is worked out with `smaller`, not
  // with the defaults.
  if (orlin::loadDiagnostics.refusal == orlin::Refusal::outOfMemory)
    out.needBytes = sampleBlockBytes(orlin::loadDiagnostics, smaller);
  return out;
}

}  // namespace sehost::prepare

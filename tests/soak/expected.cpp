#include "tests/soak/expected.h"

#include <cstring>
#include <fstream>

#include "hostsim/config.h"
#include "module/load_state.h"
#include "module/module.h"
#include "platform/file_faults.h"
#include "store/sample_buffer.h"
#include "store/sample_store.h"
#include "wav/wav_reader.h"

namespace soak {

namespace {

// Each solo load reads its file under the next of these faults of the file
// layer, which a load must not notice: every slot compared with its solo
// load also holds the reader to them.
const orlin::platform::FileFaults kSoloReadFaults[] = {
    {.readCap = 7},
    {.readCap = 4093},
    {.interrupt = true},
};

}  // namespace

std::string Settings::text() const {
  static const char* const storageNames[] = {"32bit", "16bit", "Mixed"};
  return std::string("storage ") + (storage >= 0 && storage < 3 ? storageNames[storage] : "?") + ", LoFi " +
         std::to_string(lofi) + ", " + (stereo != 0 ? "Stereo" : "Mono") + ", normalise " +
         std::to_string(normalise);
}

// A hit touches neither the lock nor the heap faults. The pointer stays good as the cache grows,
// since std::map does not move its nodes and no entry is erased.
const Expected* ExpectedCache::find(ContentId content, const Settings& settings) {
  const auto key = std::tuple_cat(std::tuple(content), settings.key());
  const auto it = cache_.find(key);
  if (it != cache_.end()) return &it->second;
  // Free -> a scan's value, as a loader's scan takes it: no reader runs and
  // no load message is out until the reader below releases it.
  int32_t expected = orlin::kLockFree;
  if (!orlin::loadLock.compare_exchange_strong(expected, orlin::kLockScan, std::memory_order_acq_rel,
                                               std::memory_order_relaxed))
    return nullptr;
  // Suspended after the lock is taken and resumed before it is given back, so the armed failure is
  // put aside and re-armed while no other load counts against it.
  faults_.suspend();
  Expected result = load(content, settings);
  faults_.resume();
  // The reader leaves the lock free on both outcomes; a copy of the file
  // that could not be written leaves it held.
  int32_t held = orlin::kLockScan;
  // An exchange and not a plain store: where the reader has already freed the lock it fails and
  // changes nothing.
  orlin::loadLock.compare_exchange_strong(held, orlin::kLockFree, std::memory_order_acq_rel);
  return &cache_.emplace(key, std::move(result)).first->second;
}

Expected ExpectedCache::load(ContentId content, const Settings& settings) {
  Expected result;
  auto copy = written_.find(content);
  if (copy == written_.end()) {
    const std::string path = files_.folder() + "/reference" + std::to_string(content) + ".wav";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const wavtest::Bytes& b = files_.bytes(content);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    copy = written_.emplace(content, path).first;
  }
  static orlin::FileName name;
  std::memset(name, 0, sizeof name);
  std::memcpy(name, copy->second.data(), std::min(copy->second.size(), sizeof name - 1));
  orlin::SampleInfo record;
  std::memset(&record, 0xFF, sizeof record);
  void* buffer = nullptr;

  orlin::LoadRequest request{};
  request.path = name;
  request.infoRecord = &record;
  request.bufferSlot = &buffer;
  const int32_t gainIndex = settings.normalise < 0 ? 0 : settings.normalise >= orlin::kNormaliseSettingCount
                                                             ? orlin::kNormaliseSettingCount - 1
                                                             : settings.normalise;
  request.normaliseGain = orlin::gainTable[gainIndex];
  request.hostSampleRate = hostsim::kDefaultSampleRate;
  request.lofiFactor = settings.lofi;
  request.stereoMode = settings.stereo;
  request.normaliseIndex = settings.normalise;
  request.storageMode = settings.storage;
  orlin::platform::setFileFaults(kSoloReadFaults[static_cast<size_t>(referenceLoads_) % std::size(kSoloReadFaults)]);
  ++referenceLoads_;
  result.loaded = orlin::readWavFile(&request) == 0;
  orlin::platform::clearFileFaults();
  if (result.loaded) {
    result.read = hostsim::player::readRecord(record, buffer, {.checks = hostsim::player::Checks::heap});
    for (const hostsim::player::Violation& v : result.read.violations) result.violations.push_back(v.text());
  }
  orlin::releaseSampleBuffer(buffer);
  return result;
}

}  // namespace soak

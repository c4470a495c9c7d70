// One loader instance's eight tables, found by the names the module asks the
// host for: the test's view of a store, for the module and GUI tests and the
// soak. Reads only; the rules of who may read what when are those of
// module/load_state.h (a slot's entry and settings bytes from the audio
// thread of its instance, its stamp from any thread).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hostsim/shared_blocks.h"
#include "store/sample_store.h"

namespace loadertest {

inline constexpr int32_t kNoStamp = -1;

// The eight tables of one instance, found by the names the module asks for.
struct StoreView {
  explicit StoreView(int32_t instanceHandle) {
    idBlock = static_cast<orlin::IdBlock*>(find("TQsmID %x", instanceHandle));
    infoTable = static_cast<orlin::SampleInfo*>(find("TQsmINFO %x", instanceHandle));
    storageModeTable = static_cast<uint8_t*>(find("TQsmMem %x", instanceHandle));
    lofiTable = static_cast<uint8_t*>(find("TQsmCmpt %x", instanceHandle));
    stereoModeTable = static_cast<uint8_t*>(find("TQsmSTmd %x", instanceHandle));
    normaliseTable = static_cast<uint8_t*>(find("TQsmNorm %x", instanceHandle));
    bufferTable = static_cast<void**>(find("TQsmBUFF %x", instanceHandle));
    fileTable = static_cast<char*>(find("TQsmFILE %x", instanceHandle));
  }

  static void* find(const char* pattern, int32_t handle) {
    char name[32];
    std::snprintf(name, sizeof name, pattern, static_cast<unsigned>(handle));
    return hostsim::shared::find(name);
  }

  bool complete() const {
    return idBlock != nullptr && infoTable != nullptr && storageModeTable != nullptr && lofiTable != nullptr &&
           stereoModeTable != nullptr && normaliseTable != nullptr && bufferTable != nullptr &&
           fileTable != nullptr;
  }
  int32_t stamp(int32_t slot) const { return orlin::readStamp(infoTable[slot]); }
  void* buffer(int32_t slot) const { return bufferTable[slot]; }
  std::string fileName(int32_t slot) const { return orlin::fileEntry(fileTable, slot); }
  const orlin::SampleInfo& record(int32_t slot) const { return infoTable[slot]; }
  bool empty(int32_t slot) const {
    return stamp(slot) == kNoStamp && buffer(slot) == nullptr && fileName(slot) == orlin::kEmptyFileName;
  }
  // Settings bytes as recorded: storage, LoFi, stereo, normalise.
  std::vector<int32_t> settings(int32_t slot) const {
    return {storageModeTable[slot], lofiTable[slot], stereoModeTable[slot], normaliseTable[slot]};
  }

  orlin::IdBlock* idBlock = nullptr;
  orlin::SampleInfo* infoTable = nullptr;
  uint8_t* storageModeTable = nullptr;
  uint8_t* lofiTable = nullptr;
  uint8_t* stereoModeTable = nullptr;
  uint8_t* normaliseTable = nullptr;
  void** bufferTable = nullptr;
  char* fileTable = nullptr;
};

}  // namespace loadertest

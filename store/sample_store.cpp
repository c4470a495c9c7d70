// Attaching to, and letting go of, the eight shared tables of one instance.
#include "store/sample_store.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "store/sample_buffer.h"

namespace orlin {

namespace {

inline constexpr float kSharedMemoryOption = -1.0f;
inline constexpr size_t kTableNameBytes = 32;  // longest: "TQsmINFO " + 8 hex digits + NUL

// The user-flag word is shared by the audio and GUI sides, which may run (and
// be destroyed) on different threads.
std::atomic_ref<uint32_t> userFlagsOf(IdBlock* idBlock) {
  return std::atomic_ref<uint32_t>(idBlock->userFlags);
}

// Asks the host (op 20) for the table named "<tag> <handle in lower-case hex>"
// and stores its address into `*member`. The host writes the address through
// the pointer it receives. Answers the host's result.
template <typename T>
intptr_t requestTable(SEModule_base& module, T** member, const char* tag, uint32_t handle,
                      int32_t words) {
  char name[kTableNameBytes];
  std::snprintf(name, sizeof name, "%s %x", tag, static_cast<unsigned>(handle));
  *member = nullptr;  // stays null when the host supplies nothing
  return module.callHost(host_op::sharedMemory, reinterpret_cast<intptr_t>(member), words, name,
                         kSharedMemoryOption);
}

bool allTablesPresent(const StoreTables& t) {
  return t.idBlock != nullptr && t.infoTable != nullptr && t.storageModeTable != nullptr &&
         t.lofiTable != nullptr && t.stereoModeTable != nullptr && t.normaliseTable != nullptr &&
         t.bufferTable != nullptr && t.fileTable != nullptr;
}

void initialiseStore(const StoreTables& t) {
  t.idBlock->magic = kStoreMagic;
  userFlagsOf(t.idBlock).store(kAudioUserBits, std::memory_order_release);
  // Every word -1: every stamp, every fileTableAddr and all of record 255.
  std::memset(t.infoTable, 0xFF, kInfoRecordCount * sizeof(SampleInfo));
  for (int slot = 0; slot < kSlotCount; ++slot) {
    t.storageModeTable[slot] = kSettingUnrecorded;
    t.lofiTable[slot] = kSettingUnrecorded;
    t.stereoModeTable[slot] = kSettingUnrecorded;
    t.normaliseTable[slot] = kSettingUnrecorded;
    t.bufferTable[slot] = nullptr;
    writeEmptyFileName(fileEntry(t.fileTable, slot));
  }
}

// The last user's teardown: every slot ends empty. The stamp goes to -1 before
// the buffer is freed, so that a player testing the stamp stops using the slot
// as early as possible.
void emptyEverySlot(const StoreTables& t) {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (t.infoTable != nullptr) publishStamp(t.infoTable[slot], -1);
    if (t.bufferTable != nullptr) {
      releaseSampleBuffer(t.bufferTable[slot]);
      t.bufferTable[slot] = nullptr;
    }
    if (t.fileTable != nullptr) writeEmptyFileName(fileEntry(t.fileTable, slot));
  }
}

// The players' invariant: a record a player trusts whose addresses lead
// into `block`. The stamp is read first, as a player reads it.
bool trustsBlock(const void* table, const platform::HeapBlock& block, char* why, size_t whyBytes) {
  const auto* records = static_cast<const SampleInfo*>(table);
  const auto start = reinterpret_cast<uintptr_t>(block.start);
  const auto inside = [&](const void* address) {
    const auto a = reinterpret_cast<uintptr_t>(address);
    return a >= start && a - start < block.bytes;
  };
  for (int i = 0; i < kInfoRecordCount; ++i) {
    const SampleInfo& r = records[i];
    const int32_t stamp = readStamp(r);
    if (stamp == -1) continue;
    const void* const addresses[] = {r.samplePtr, r.playStartPtr, r.playEndPtr, r.loopStartPtr, r.loopEndPtr};
    for (const void* a : addresses) {
      if (!inside(a)) continue;
      std::snprintf(why, whyBytes, "record %d of the InfoTable at %p, stamp %d, leads into the block of %zu bytes at %p",
                    i, table, static_cast<int>(stamp), block.bytes, block.start);
      return true;
    }
  }
  return false;
}

}  // namespace

void watchInfoTable(const SampleInfo* infoTable) { platform::watchTable(infoTable, &trustsBlock); }
void unwatchInfoTable(const SampleInfo* infoTable) { platform::unwatchTable(infoTable); }

AttachResult attachStore(SEModule_base& module, StoreTables& tables) {
  const auto handle = static_cast<uint32_t>(module.callHost(host_op::instanceHandle));

  // A freshly created IdBlock holds no valid magic, whatever its bytes say:
  // clearing it forces the initialisation below.
  if (requestTable(module, &tables.idBlock, "TQsmID", handle, kIdBlockWords) != 0 &&
      tables.idBlock != nullptr) {
    tables.idBlock->magic = 0;
  }
  requestTable(module, &tables.infoTable, "TQsmINFO", handle, kInfoTableWords);
  requestTable(module, &tables.storageModeTable, "TQsmMem", handle, kSettingsTableWords);
  requestTable(module, &tables.lofiTable, "TQsmCmpt", handle, kSettingsTableWords);
  requestTable(module, &tables.stereoModeTable, "TQsmSTmd", handle, kSettingsTableWords);
  requestTable(module, &tables.normaliseTable, "TQsmNorm", handle, kSettingsTableWords);
  requestTable(module, &tables.bufferTable, "TQsmBUFF", handle, kBufferTableWords);
  requestTable(module, &tables.fileTable, "TQsmFILE", handle, kFileTableWords);

  // Without every table this side keeps no store and writes nothing more.
  if (!allTablesPresent(tables)) {
    tables = StoreTables{};
    return AttachResult::noStore;
  }

  userFlagsOf(tables.idBlock).fetch_or(kAudioUserBits, std::memory_order_acq_rel);
  tables.idBlock->spare = 0;

  AttachResult result = AttachResult::takenOver;
  if (tables.idBlock->magic != kStoreMagic) {
    initialiseStore(tables);
    result = AttachResult::initialised;
  }
  tables.infoTable[0].fileTableAddr = tables.fileTable;
  watchInfoTable(tables.infoTable);
  return result;
}

void registerGuiUser(IdBlock* idBlock) {
  if (idBlock == nullptr) return;
  userFlagsOf(idBlock).fetch_or(kGuiUserBits, std::memory_order_acq_rel);
}

void releaseStore(const StoreTables& tables, StoreSide side) {
  if (tables.idBlock == nullptr) return;
  // Keep the other side's half. The value this side wrote decides who is last,
  // so exactly one of two concurrent releases tears the store down.
  const uint32_t keep = side == StoreSide::audio ? kGuiUserBits : kAudioUserBits;
  const uint32_t before = userFlagsOf(tables.idBlock).fetch_and(keep, std::memory_order_acq_rel);
  if ((before & keep) != 0) return;
  emptyEverySlot(tables);
  unwatchInfoTable(tables.infoTable);
}

}  // namespace orlin

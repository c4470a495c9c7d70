// The sample store: eight named tables that the host keeps per loader instance
// and through which the players find every loaded sample. The players read
// them in place, with no call into the loader.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sdk/se_sdk.h"

namespace orlin {

inline constexpr int kSlotCount = 255;         // sample slots 0..254
inline constexpr int kInfoRecordCount = 256;   // record 255 belongs to no slot
inline constexpr int kFileNameBytes = 512;     // one FileTable entry
inline constexpr int kSettingsTableBytes = 256;
inline constexpr uint32_t kStoreMagic = 0x87654321u;
inline constexpr uint32_t kAudioUserBits = 0xFFFF0000u;
inline constexpr uint32_t kGuiUserBits = 0x0000FFFFu;
inline constexpr char kEmptyFileName[] = "C:\\<empty>.wav";

// Settings bytes: 255 = nothing recorded since initialisation.
inline constexpr uint8_t kSettingUnrecorded = 255;

// Word 0..2 of the "TQsmID" table.
struct IdBlock {
  uint32_t magic;      // kStoreMagic once initialised
  uint32_t userFlags;  // high half: audio side attached; low half: GUI side attached
  uint32_t spare;      // 0 on every attach, read by nobody
};
static_assert(sizeof(IdBlock) == 12);

// One record per slot in the InfoTable. A player trusts words 0..3 and 5..10
// only while `stamp` is not -1; `stamp` is stored last with release order and
// read first with acquire order.
struct SampleInfo {
  void* samplePtr;         // 0: first cell of the slot's data area
  float rateRatio;         // 4: file rate / host rate / LoFi factor
  int32_t rightOffset;     // 8: cell index of the first right-channel cell, 0 = one channel
  int32_t frameCount;      // 12: frames per channel
  int32_t stamp;           // 16: -1 = not usable; else loadGeneration of the last load
  void* playStartPtr;      // 20
  void* playEndPtr;        // 24
  void* loopStartPtr;      // 28
  void* loopEndPtr;        // 32: one past the loop's last cell
  uint32_t loopMode;       // 36
  int32_t loopFraction;    // 40
  void* fileTableAddr;     // 44: record 0: the FileTable; (void*)-1 elsewhere
};
#if SE_32BIT_LAYOUT
static_assert(sizeof(SampleInfo) == 48);
static_assert(offsetof(SampleInfo, stamp) == 16);
static_assert(offsetof(SampleInfo, loopMode) == 36);
static_assert(offsetof(SampleInfo, fileTableAddr) == 44);
#endif

using FileName = char[kFileNameBytes];

// Sizes, in 4-byte words, requested from the host for each table.
inline constexpr int32_t kIdBlockWords = sizeof(IdBlock) / 4;
inline constexpr int32_t kInfoTableWords = kInfoRecordCount * sizeof(SampleInfo) / 4;
inline constexpr int32_t kSettingsTableWords = kSettingsTableBytes / 4;
inline constexpr int32_t kBufferTableWords = kSlotCount * sizeof(void*) / 4;
inline constexpr int32_t kFileTableWords = kSlotCount * kFileNameBytes / 4;
#if SE_32BIT_LAYOUT
static_assert(kInfoTableWords == 3072 && kBufferTableWords == 255 && kFileTableWords == 32640);
#endif

// The store's table addresses as one side holds them. The Module holds all
// eight; the GuiModule holds idBlock, infoTable, bufferTable and fileTable.
// The tables belong to the host and are never released by the module.
struct StoreTables {
  IdBlock* idBlock = nullptr;
  SampleInfo* infoTable = nullptr;       // kInfoRecordCount records
  uint8_t* storageModeTable = nullptr;   // kSettingsTableBytes
  uint8_t* lofiTable = nullptr;
  uint8_t* stereoModeTable = nullptr;
  uint8_t* normaliseTable = nullptr;
  void** bufferTable = nullptr;          // kSlotCount entries: data address or null
  char* fileTable = nullptr;             // kSlotCount entries of kFileNameBytes
};

// The players' stamp protocol.
inline void publishStamp(SampleInfo& record, int32_t stamp) {
  std::atomic_ref<int32_t>(record.stamp).store(stamp, std::memory_order_release);
}
inline int32_t readStamp(const SampleInfo& record) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(record.stamp)).load(std::memory_order_acquire);
}

inline char* fileEntry(char* fileTable, int slot) { return fileTable + slot * kFileNameBytes; }

// Marks a FileTable entry as holding no file: "C:\<empty>.wav" and its NUL.
inline void writeEmptyFileName(char* entry) {
  for (size_t i = 0; i < sizeof kEmptyFileName; ++i) entry[i] = kEmptyFileName[i];
}

}  // namespace orlin

namespace orlin {

// What attachStore found.
enum class AttachResult : int32_t {
  noStore,      // the host supplied no table: this side keeps no store and touches nothing
  takenOver,    // an initialised store: its samples are taken over as they are
  initialised,  // the store was initialised for the first time (every slot must be checked)
};

// The audio side's attach: asks the host for the instanceHandle (op 18) and the
// eight tables (op 20) through `module`, registers the audio side in the
// IdBlock, initialises the store when its magic word is missing, and points
// record 0's fileTableAddr at the FileTable. [audio thread]
AttachResult attachStore(SEModule_base& module, StoreTables& tables);

// The GUI side's registration, done for every message it receives.
void registerGuiUser(IdBlock* idBlock);

enum class StoreSide : int32_t { audio, gui };

// Clears this side's half of userFlags; the last user frees every buffer, nulls
// every BufferTable entry, sets every stamp to -1 and every FileTable entry to
// the empty name. Nothing happens when this side holds no IdBlock.
void releaseStore(const StoreTables& tables, StoreSide side);

// The players' invariant (platform/platform.h): while heap tracking is on,
// the heap layer asks the kInfoRecordCount records of a watched InfoTable at
// every free whether one whose stamp is not -1 has samplePtr or a region
// address inside the block. attachStore watches the store's table and the
// last user's release stops watching it; a program that fills records of
// its own (the fuzzer) watches them itself. No-ops while tracking is off.
void watchInfoTable(const SampleInfo* infoTable);
void unwatchInfoTable(const SampleInfo* infoTable);

}  // namespace orlin

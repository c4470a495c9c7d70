// Attach, take-over and release of the shared tables, against a small fake
// host that answers op 18 and op 20 from named blocks and records the calls.
#include "store/sample_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "sdk/se_sdk.h"
#include "store/sample_buffer.h"

namespace orlin {
namespace {

constexpr uint8_t kHostFill = 0xA5;  // what a host block holds before the module writes it

// ---------------------------------------------------------------------------
// Fake host

struct HostCall {
  int32_t op;
  intptr_t index;
  intptr_t value;
  std::string name;
  float option;
};

struct FakeHost {
  uint32_t handle = 0x1a2b;
  uint8_t fill = 0;                     // content of a newly created block
  bool reportCreation = true;           // op 20 answers 1 for a block it creates
  std::set<std::string> forceCreated;   // names answered 1 even when the block exists
  std::set<std::string> refused;        // names for which no address is supplied
  std::map<std::string, std::vector<uint8_t>> blocks;
  std::vector<HostCall> calls;

  static intptr_t SE_CDECL callback(void* record, int32_t op, intptr_t index, intptr_t value,
                                    void* pointer, float option) {
    auto* host = static_cast<FakeHost*>(static_cast<ModuleRecord*>(record)->hostValue);
    return host->answer(op, index, value, static_cast<const char*>(pointer), option);
  }

  intptr_t answer(int32_t op, intptr_t index, intptr_t value, const char* name, float option) {
    calls.push_back({op, index, value, name != nullptr ? name : "", option});
    if (op == host_op::instanceHandle) return static_cast<intptr_t>(handle);
    if (op != host_op::sharedMemory) return 0;
    if (refused.count(name) != 0) return 0;
    auto [it, created] = blocks.try_emplace(name);
    if (created) it->second.assign(static_cast<size_t>(value) * 4, fill);
    *reinterpret_cast<void**>(index) = it->second.data();
    return (created && reportCreation) || forceCreated.count(name) != 0 ? 1 : 0;
  }

  std::map<std::string, std::vector<uint8_t>> snapshot() const { return blocks; }
};

// One side of an instance: an SEModule_base talking to the fake host and the
// table addresses it holds.
struct AudioSide {
  explicit AudioSide(FakeHost& host) : module(&FakeHost::callback, &host) {}
  AttachResult attach() { return attachStore(module, tables); }
  SEModule_base module;
  StoreTables tables;
};

// The four addresses a GuiModule holds.
StoreTables guiTablesOf(const StoreTables& t) {
  StoreTables gui;
  gui.idBlock = t.idBlock;
  gui.infoTable = t.infoTable;
  gui.bufferTable = t.bufferTable;
  gui.fileTable = t.fileTable;
  return gui;
}

uint32_t userFlags(const StoreTables& t) { return t.idBlock->userFlags; }

std::string slotName(int slot) {
  char name[64];
  std::snprintf(name, sizeof name, "C:\\samples\\slot%03d.wav", slot);
  return name;
}

// Loads every slot as a finished load would leave it: a real heap buffer,
// a record pointing into it, a stamp, a name and settings bytes.
void loadEverySlot(const StoreTables& t) {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const auto cells = static_cast<uint64_t>(100 + slot);
    void* data = allocateSampleBuffer(sampleBufferBytes(cells, kFloatCellBytes));
    ASSERT_NE(data, nullptr);
    t.bufferTable[slot] = data;
    SampleInfo& r = t.infoTable[slot];
    r.samplePtr = data;
    r.rateRatio = 1.0f;
    r.rightOffset = 0;
    r.frameCount = static_cast<int32_t>(cells);
    r.playStartPtr = data;
    r.playEndPtr = static_cast<float*>(data) + cells;
    r.loopStartPtr = data;
    r.loopEndPtr = static_cast<float*>(data) + cells;
    r.loopMode = 3;
    r.loopFraction = -1;
    publishStamp(r, 1000 + slot);
    std::strcpy(fileEntry(t.fileTable, slot), slotName(slot).c_str());
    t.storageModeTable[slot] = 0;
    t.lofiTable[slot] = 1;
    t.stereoModeTable[slot] = 1;
    t.normaliseTable[slot] = 2;
  }
}

// Gives record 255 a pattern of its own, so that any write to it shows.
void markRecord255(const StoreTables& t) { std::memset(&t.infoTable[255], 0x3C, sizeof(SampleInfo)); }

std::vector<uint8_t> bytesOf(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return {b, b + n};
}

// The contents of a store right after its first-time initialisation by the
// audio side.
void expectInitialContents(const StoreTables& t) {
  EXPECT_EQ(t.idBlock->magic, kStoreMagic);
  EXPECT_EQ(t.idBlock->userFlags, kAudioUserBits);
  EXPECT_EQ(t.idBlock->spare, 0u);

  // Every InfoTable word is -1 (all bytes 0xFF) except record 0's fileTableAddr.
  const auto* info = reinterpret_cast<const uint8_t*>(t.infoTable);
  constexpr size_t kAddrFirst = offsetof(SampleInfo, fileTableAddr);
  constexpr size_t kAddrEnd = kAddrFirst + sizeof(void*);
  for (size_t b = 0; b < size_t{kInfoTableWords} * 4; ++b) {
    if (b >= kAddrFirst && b < kAddrEnd) continue;
    ASSERT_EQ(info[b], 0xFF) << "InfoTable word " << b / 4;
  }
  EXPECT_EQ(t.infoTable[0].fileTableAddr, static_cast<void*>(t.fileTable));

  for (const uint8_t* table : {t.storageModeTable, t.lofiTable, t.stereoModeTable, t.normaliseTable}) {
    for (int slot = 0; slot < kSlotCount; ++slot) ASSERT_EQ(table[slot], kSettingUnrecorded) << slot;
  }
  for (int slot = 0; slot < kSlotCount; ++slot) {
    ASSERT_EQ(t.bufferTable[slot], nullptr) << slot;
    ASSERT_STREQ(fileEntry(t.fileTable, slot), "C:\\<empty>.wav") << slot;
  }
}

// ---------------------------------------------------------------------------
// Attach

TEST(AttachStore, FirstAttachInitialisesEveryTable) {
  struct Case {
    const char* what;
    uint8_t fill;
    bool reportCreation;
  };
  const Case cases[] = {
      {"zeroed blocks, creation reported", 0, true},
      {"uncleared blocks, creation reported", kHostFill, true},
      {"zeroed blocks, creation not reported", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    host.fill = c.fill;
    host.reportCreation = c.reportCreation;
    AudioSide audio(host);
    ASSERT_EQ(audio.attach(), AttachResult::initialised);
    expectInitialContents(audio.tables);
    // Byte 255 of a settings table belongs to no slot and stays the host's.
    for (const uint8_t* table : {audio.tables.storageModeTable, audio.tables.lofiTable,
                                 audio.tables.stereoModeTable, audio.tables.normaliseTable}) {
      EXPECT_EQ(table[kSettingsTableBytes - 1], c.fill);
    }
  }
}

TEST(AttachStore, AsksForTheInstanceHandleThenEightNamedTablesInOrder) {
  struct Case {
    uint32_t handle;
    const char* suffix;
  };
  const Case cases[] = {{0x1a2b, "1a2b"}, {0, "0"}, {0xABCDEF01u, "abcdef01"}, {0xFFFFFFFFu, "ffffffff"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    FakeHost host;
    host.handle = c.handle;
    AudioSide audio(host);
    audio.attach();

    StoreTables& t = audio.tables;
    const struct {
      const char* tag;
      const void* member;
      int32_t words;
    } expected[] = {
        {"TQsmID", &t.idBlock, kIdBlockWords},
        {"TQsmINFO", &t.infoTable, kInfoTableWords},
        {"TQsmMem", &t.storageModeTable, kSettingsTableWords},
        {"TQsmCmpt", &t.lofiTable, kSettingsTableWords},
        {"TQsmSTmd", &t.stereoModeTable, kSettingsTableWords},
        {"TQsmNorm", &t.normaliseTable, kSettingsTableWords},
        {"TQsmBUFF", &t.bufferTable, kBufferTableWords},
        {"TQsmFILE", &t.fileTable, kFileTableWords},
    };
    ASSERT_EQ(host.calls.size(), 1 + std::size(expected));
    EXPECT_EQ(host.calls[0].op, host_op::instanceHandle);
    for (size_t i = 0; i < std::size(expected); ++i) {
      const HostCall& call = host.calls[i + 1];
      EXPECT_EQ(call.op, host_op::sharedMemory);
      EXPECT_EQ(call.name, std::string(expected[i].tag) + " " + c.suffix);
      EXPECT_EQ(call.index, reinterpret_cast<intptr_t>(expected[i].member)) << call.name;
      EXPECT_EQ(call.value, expected[i].words) << call.name;
      EXPECT_EQ(call.option, -1.0f) << call.name;
    }
#if SE_32BIT_LAYOUT
    const intptr_t words32[] = {3, 3072, 64, 64, 64, 64, 255, 32640};
    for (size_t i = 0; i < std::size(words32); ++i) EXPECT_EQ(host.calls[i + 1].value, words32[i]);
#endif
  }
}

// A second Module of the same instance finds the store initialised: it changes
// only bits 16..31 of userFlags, spare and record 0's fileTableAddr.
TEST(AttachStore, TakeOverChangesOnlyWhatItMay) {
  struct Case {
    const char* what;
    bool guiAttached;  // else the store is idle: both sides have let go
  };
  for (const Case& c : {Case{"GUI still attached", true}, Case{"idle store", false}}) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    host.fill = kHostFill;
    AudioSide first(host);
    ASSERT_EQ(first.attach(), AttachResult::initialised);
    registerGuiUser(first.tables.idBlock);
    loadEverySlot(first.tables);
    first.tables.storageModeTable[kSettingsTableBytes - 1] = 7;
    markRecord255(first.tables);
    releaseStore(first.tables, StoreSide::audio);
    if (!c.guiAttached) releaseStore(guiTablesOf(first.tables), StoreSide::gui);

    const int32_t liveBefore = platform::liveHeapBlocks();
    first.tables.idBlock->spare = 0x12345678;
    first.tables.infoTable[0].fileTableAddr = reinterpret_cast<void*>(uintptr_t{0x42});
    auto expected = host.snapshot();

    AudioSide second(host);
    ASSERT_EQ(second.attach(), AttachResult::takenOver);
    EXPECT_EQ(second.tables.idBlock, first.tables.idBlock);
    EXPECT_EQ(platform::liveHeapBlocks(), liveBefore) << "take-over allocates and frees nothing";

    // Apply the three permitted changes to the snapshot, then compare every byte.
    auto put = [&](const std::string& tag, size_t offset, const void* value, size_t n) {
      std::memcpy(expected.at(tag + " 1a2b").data() + offset, value, n);
    };
    const uint32_t flags = c.guiAttached ? 0xFFFFFFFFu : kAudioUserBits;
    const uint32_t zero = 0;
    void* fileTable = second.tables.fileTable;
    put("TQsmID", offsetof(IdBlock, userFlags), &flags, 4);
    put("TQsmID", offsetof(IdBlock, spare), &zero, 4);
    put("TQsmINFO", offsetof(SampleInfo, fileTableAddr), &fileTable, sizeof fileTable);
    for (const auto& [name, bytes] : host.blocks) EXPECT_EQ(bytes, expected.at(name)) << name;

    releaseStore(second.tables, StoreSide::audio);
    if (c.guiAttached) releaseStore(guiTablesOf(second.tables), StoreSide::gui);
  }
}

// When the host reports that it has just created the IdBlock, the store is
// initialised even though its memory already holds the magic word.
TEST(AttachStore, CreatedIdBlockForcesInitialisation) {
  FakeHost host;
  AudioSide first(host);
  ASSERT_EQ(first.attach(), AttachResult::initialised);
  registerGuiUser(first.tables.idBlock);
  // Slot contents without heap buffers: a re-initialisation drops them without freeing.
  static float dummyCells[8];
  for (int slot = 0; slot < kSlotCount; ++slot) {
    first.tables.bufferTable[slot] = dummyCells;
    publishStamp(first.tables.infoTable[slot], slot);
    std::strcpy(fileEntry(first.tables.fileTable, slot), slotName(slot).c_str());
    first.tables.lofiTable[slot] = 4;
  }
  ASSERT_EQ(first.tables.idBlock->magic, kStoreMagic);

  host.forceCreated = {"TQsmID 1a2b"};
  AudioSide second(host);
  ASSERT_EQ(second.attach(), AttachResult::initialised);
  expectInitialContents(second.tables);  // the GUI half is cleared as well
}

// A host that supplies no address for a table leaves this side without a
// store: nothing is written, allocated or freed, and release is harmless.
TEST(AttachStore, MissingTableLeavesTheSideWithoutAStore) {
  const char* tags[] = {"TQsmID", "TQsmINFO", "TQsmMem", "TQsmCmpt",
                        "TQsmSTmd", "TQsmNorm", "TQsmBUFF", "TQsmFILE"};
  std::vector<std::set<std::string>> refusals;
  std::set<std::string> all;
  for (const char* tag : tags) {
    refusals.push_back({std::string(tag) + " 1a2b"});
    all.insert(std::string(tag) + " 1a2b");
  }
  refusals.push_back(all);

  for (const auto& refused : refusals) {
    SCOPED_TRACE(refused.size() == 1 ? *refused.begin() : "every table");
    FakeHost host;
    host.fill = kHostFill;
    host.reportCreation = false;  // existing memory: an attach has no reason to write it
    host.refused = refused;
    const int32_t liveBefore = platform::liveHeapBlocks();

    AudioSide audio(host);
    // Addresses left from an earlier attach must not survive.
    static uint32_t stale[kFileTableWords];
    audio.tables.idBlock = reinterpret_cast<IdBlock*>(stale);
    audio.tables.infoTable = reinterpret_cast<SampleInfo*>(stale);
    audio.tables.bufferTable = reinterpret_cast<void**>(stale);
    audio.tables.fileTable = reinterpret_cast<char*>(stale);

    // Fake host blocks are created on request; snapshot right after attach
    // and compare with the host's untouched fill.
    EXPECT_EQ(audio.attach(), AttachResult::noStore);
    const StoreTables& t = audio.tables;
    EXPECT_EQ(t.idBlock, nullptr);
    EXPECT_EQ(t.infoTable, nullptr);
    EXPECT_EQ(t.storageModeTable, nullptr);
    EXPECT_EQ(t.lofiTable, nullptr);
    EXPECT_EQ(t.stereoModeTable, nullptr);
    EXPECT_EQ(t.normaliseTable, nullptr);
    EXPECT_EQ(t.bufferTable, nullptr);
    EXPECT_EQ(t.fileTable, nullptr);
    for (const auto& [name, bytes] : host.blocks) {
      EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), kHostFill)) << name << " was written";
    }
    for (uint32_t w : stale) ASSERT_EQ(w, 0u);

    releaseStore(t, StoreSide::audio);
    registerGuiUser(t.idBlock);
    releaseStore(guiTablesOf(t), StoreSide::gui);
    EXPECT_EQ(platform::liveHeapBlocks(), liveBefore);
  }
}

// ---------------------------------------------------------------------------
// Users and release

TEST(ReleaseStore, LastUserFreesEveryBufferOnce) {
  for (bool audioFirst : {true, false}) {
    SCOPED_TRACE(audioFirst ? "audio side first" : "GUI side first");
    FakeHost host;
    AudioSide audio(host);
    ASSERT_EQ(audio.attach(), AttachResult::initialised);
    const StoreTables gui = guiTablesOf(audio.tables);
    registerGuiUser(gui.idBlock);
    EXPECT_EQ(userFlags(audio.tables), 0xFFFFFFFFu);

    const int32_t liveBefore = platform::liveHeapBlocks();
    loadEverySlot(audio.tables);
    markRecord255(audio.tables);
    ASSERT_EQ(platform::liveHeapBlocks(), liveBefore + kSlotCount);
    const auto loaded = host.snapshot();

    // The first side to go frees nothing and changes only its own half.
    releaseStore(audioFirst ? audio.tables : gui, audioFirst ? StoreSide::audio : StoreSide::gui);
    EXPECT_EQ(userFlags(audio.tables), audioFirst ? kGuiUserBits : kAudioUserBits);
    EXPECT_EQ(platform::liveHeapBlocks(), liveBefore + kSlotCount);
    for (const auto& [name, bytes] : host.blocks) {
      if (name.rfind("TQsmID", 0) == 0) continue;
      EXPECT_EQ(bytes, loaded.at(name)) << name;
    }

    // The last one empties every slot.
    releaseStore(audioFirst ? gui : audio.tables, audioFirst ? StoreSide::gui : StoreSide::audio);
    EXPECT_EQ(userFlags(audio.tables), 0u);
    EXPECT_EQ(platform::liveHeapBlocks(), liveBefore);
    EXPECT_EQ(audio.tables.idBlock->magic, kStoreMagic);

    const StoreTables& t = audio.tables;
    for (int slot = 0; slot < kSlotCount; ++slot) {
      SCOPED_TRACE(slot);
      EXPECT_EQ(t.bufferTable[slot], nullptr);
      EXPECT_EQ(readStamp(t.infoTable[slot]), -1);
      EXPECT_STREQ(fileEntry(t.fileTable, slot), kEmptyFileName);
      // Other record words and the settings bytes stay as they were.
      SampleInfo before;
      std::memcpy(&before, loaded.at("TQsmINFO 1a2b").data() + slot * sizeof(SampleInfo), sizeof before);
      EXPECT_EQ(t.infoTable[slot].frameCount, before.frameCount);
      EXPECT_EQ(t.infoTable[slot].loopMode, before.loopMode);
      EXPECT_EQ(t.infoTable[slot].samplePtr, before.samplePtr);
      EXPECT_EQ(t.lofiTable[slot], 1);
      EXPECT_EQ(t.normaliseTable[slot], 2);
    }
    EXPECT_EQ(bytesOf(&t.infoTable[255], sizeof(SampleInfo)),
              std::vector<uint8_t>(sizeof(SampleInfo), 0x3C))
        << "record 255 belongs to no slot";
    EXPECT_EQ(t.infoTable[0].fileTableAddr, static_cast<void*>(t.fileTable));
  }
}

TEST(ReleaseStore, GuiSideThatNeverAttachedDoesNothing) {
  FakeHost host;
  AudioSide audio(host);
  audio.attach();
  loadEverySlot(audio.tables);
  const auto loaded = host.snapshot();
  const int32_t live = platform::liveHeapBlocks();

  releaseStore(StoreTables{}, StoreSide::gui);  // a GuiModule without a message
  registerGuiUser(nullptr);
  EXPECT_EQ(host.blocks, loaded);
  EXPECT_EQ(platform::liveHeapBlocks(), live);

  releaseStore(audio.tables, StoreSide::audio);  // now the last user
  EXPECT_EQ(platform::liveHeapBlocks(), live - kSlotCount);
}

// Both sides destroyed at the same moment on two threads: exactly one of them
// is the last user, so every buffer is freed exactly once (ASan reports a
// double free, the block counter a leak).
TEST(ReleaseStore, ConcurrentReleaseFreesExactlyOnce) {
  FakeHost host;
  AudioSide audio(host);
  ASSERT_EQ(audio.attach(), AttachResult::initialised);
  const StoreTables gui = guiTablesOf(audio.tables);
  const int32_t liveBefore = platform::liveHeapBlocks();
  for (int round = 0; round < 300; ++round) {
    // Both sides attached, as after an attach and a GUI message.
    std::atomic_ref<uint32_t>(audio.tables.idBlock->userFlags).fetch_or(kAudioUserBits);
    registerGuiUser(gui.idBlock);
    ASSERT_EQ(userFlags(audio.tables), 0xFFFFFFFFu);
    loadEverySlot(audio.tables);

    std::atomic<int> ready{0};
    auto release = [&](const StoreTables& t, StoreSide side) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      releaseStore(t, side);
    };
    std::thread a(release, std::cref(audio.tables), StoreSide::audio);
    std::thread g(release, std::cref(gui), StoreSide::gui);
    a.join();
    g.join();
    ASSERT_EQ(userFlags(audio.tables), 0u) << "round " << round;
    ASSERT_EQ(platform::liveHeapBlocks(), liveBefore) << "round " << round;
  }
}

}  // namespace
}  // namespace orlin

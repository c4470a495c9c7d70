// The two objects' shared ownership of the store: whichever goes last frees
// every sample, once. The exports are linked in, so the test sees the
// module's heap count and its process-wide values.
#include <new>

#include "module/gui_module.h"
#include "platform/platform.h"
#include "tests/module/loader_harness.h"
#include "wav/wav_reader.h"

namespace loadertest {
namespace {

class SharedOwnership : public LoaderTest {
 protected:
  static bool allEmpty(const StoreView& store) {
    for (int32_t slot = 0; slot < orlin::kSlotCount; ++slot)
      if (!store.empty(slot)) return false;
    return true;
  }
};

TEST_F(SharedOwnership, DestroyOrders) {
  struct Case {
    const char* name;
    bool guiFirst;
    uint32_t flagsBetween;  // userFlags after the first object is gone
  };
  const Case cases[] = {
      {"GuiModule first", true, orlin::kAudioUserBits},
      {"Module first", false, orlin::kGuiUserBits},
  };
  const auto file = rampFile(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t before = orlin::platform::liveHeapBlocks();
    Host& host = makeHost();
    Instance& loader = backgroundLoader(host);
    const StoreView store(loader.instanceHandle());
    for (const int32_t slot : {0, 77, 254}) ASSERT_TRUE(loader.setText(filePin(slot), file.path()));
    settleBackground(loader);
    ASSERT_EQ(orlin::platform::liveHeapBlocks(), before + 3);
    ASSERT_GE(store.stamp(254), 0);

    if (c.guiFirst) {
      loader.destroyGui();
    } else {
      loader.destroyAudio();
    }
    EXPECT_EQ(store.idBlock->userFlags, c.flagsBetween);
    EXPECT_EQ(orlin::platform::liveHeapBlocks(), before + 3);
    EXPECT_GE(store.stamp(77), 0);

    if (c.guiFirst) {
      loader.destroyAudio();
    } else {
      loader.destroyGui();
    }
    EXPECT_EQ(store.idBlock->userFlags, 0u);
    EXPECT_EQ(orlin::platform::liveHeapBlocks(), before);
    EXPECT_TRUE(allEmpty(store));
  }
}

// A GuiModule that never received a message leaves the store alone; the
// Module is then the last user.
TEST_F(SharedOwnership, GuiModuleNeverMessaged) {
  const auto file = rampFile(100);
  const int32_t before = orlin::platform::liveHeapBlocks();
  Host& host = makeHost();
  Instance& loader = immediateLoader(host);  // its attach message stays queued
  const StoreView store(loader.instanceHandle());
  ASSERT_TRUE(loader.setText(filePin(9), file.path()));
  loader.runBlock();
  ASSERT_EQ(loader.guiMessagesDelivered(), 0);
  ASSERT_EQ(orlin::platform::liveHeapBlocks(), before + 1);

  loader.destroyGui();
  EXPECT_EQ(store.idBlock->userFlags, orlin::kAudioUserBits);
  EXPECT_EQ(orlin::platform::liveHeapBlocks(), before + 1);
  EXPECT_GE(store.stamp(9), 0);

  loader.destroyAudio();
  EXPECT_EQ(orlin::platform::liveHeapBlocks(), before);
  EXPECT_TRUE(allEmpty(store));
}

// A failed background load frees the slot's old sample on the GUI side.
TEST_F(SharedOwnership, FailedBackgroundLoadFreesTheOldSample) {
  const auto file = rampFile(100);
  const int32_t before = orlin::platform::liveHeapBlocks();
  Host& host = makeHost();
  Instance& loader = backgroundLoader(host);
  const StoreView store(loader.instanceHandle());
  ASSERT_TRUE(loader.setText(filePin(6), file.path()));
  settleBackground(loader);
  ASSERT_EQ(orlin::platform::liveHeapBlocks(), before + 1);
  ASSERT_TRUE(loader.setText(filePin(6), file.path() + ".missing.wav"));
  settleBackground(loader);
  EXPECT_EQ(orlin::platform::liveHeapBlocks(), before);
  EXPECT_TRUE(store.empty(6));
}

// After close, an answer that arrives late is dropped whole: no status
// change, no table written, backgroundJob left as it was.
TEST_F(SharedOwnership, LateAnswerAfterClose) {
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& loader = backgroundLoader(host);
  const StoreView store(loader.instanceHandle());
  ASSERT_TRUE(loader.setText(filePin(1), file.path()));
  loader.runBlock();  // dispatched
  loader.pumpGui();   // loaded; the answer waits in the host

  // The SDK's dispatcher closes and destroys in one step; close alone is
  // reached through the object.
  auto* module = static_cast<SEModule_base*>(loader.audioRecord()->object);
  module->close();
  loader.resetCounters();
  store.infoTable[0].fileTableAddr = nullptr;
  const int32_t job = orlin::backgroundJob.load();
  ASSERT_NE(job, orlin::kJobNone);
  EXPECT_EQ(loader.deliverAudioMessages(), 1);  // the load's answer, 0
  loader.dispatchAudio(module_op::guiMessage, 0, orlin::kAttachAnswer);
  EXPECT_EQ(loader.statusChanges(orlin::kLinkPin), 0);
  EXPECT_EQ(store.stamp(1), kNoStamp);
  EXPECT_EQ(store.infoTable[0].fileTableAddr, nullptr);
  EXPECT_EQ(orlin::backgroundJob.load(), job);
  // Let the process-wide wait end for the tests that follow.
  orlin::backgroundJob.store(orlin::kJobNone);
}

// A message whose request has no store (its Module got no tables) leaves the
// tables the GuiModule holds: destroyed last, it still frees the samples.
TEST_F(SharedOwnership, RequestWithoutStoreKeepsTheTables) {
  const auto file = rampFile(100);
  const int32_t before = orlin::platform::liveHeapBlocks();
  Host& host = makeHost();
  Instance& loader = backgroundLoader(host);
  const StoreView store(loader.instanceHandle());
  ASSERT_TRUE(loader.setText(filePin(4), file.path()));
  settleBackground(loader);
  ASSERT_EQ(orlin::platform::liveHeapBlocks(), before + 1);

  const orlin::LoadRequest storeless{};
  loader.clearLog();
  loader.postToGui(orlin::kAttachMessage, reinterpret_cast<intptr_t>(&storeless),
                   const_cast<orlin::LoadRequest*>(&storeless));
  ASSERT_EQ(loader.pumpGui(), 1);
  EXPECT_EQ(guiAnswers(loader), (std::vector<intptr_t>{orlin::kAttachAnswer}));
  loader.runBlock();

  loader.destroyAudio();
  EXPECT_EQ(store.idBlock->userFlags, orlin::kGuiUserBits);
  loader.destroyGui();
  EXPECT_EQ(store.idBlock->userFlags, 0u);
  EXPECT_EQ(orlin::platform::liveHeapBlocks(), before);
  EXPECT_TRUE(allEmpty(store));
}

// Attach messages run no load: no file is opened, nothing is allocated or
// freed, neither the lock nor any table changes, though the request still
// describes the last load (here a file that loads).
TEST_F(SharedOwnership, AttachMessageTouchesNoFile) {
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& loader = immediateLoader(host);  // its first attach message stays queued
  const StoreView store(loader.instanceHandle());
  ASSERT_TRUE(loader.setText(filePin(2), file.path()));
  loader.runBlock();
  ASSERT_GE(store.stamp(2), 0);
  ASSERT_TRUE(loader.setList(orlin::kLoadingPin, kImmediate));
  ASSERT_EQ(loader.pendingGuiMessages(), 2);

  const int32_t heap = orlin::platform::liveHeapBlocks();
  const std::vector<char> files(store.fileTable, store.fileTable + orlin::kSlotCount * orlin::kFileNameBytes);
  const std::vector<void*> buffers(store.bufferTable, store.bufferTable + orlin::kSlotCount);
  const auto* infoWords = reinterpret_cast<const uint32_t*>(store.infoTable);
  const std::vector<uint32_t> info(infoWords, infoWords + orlin::kInfoTableWords);
  // Every load starts by clearing the diagnostics.
  orlin::loadDiagnostics.refusal = orlin::Refusal::shortFmt;
  orlin::loadDiagnostics.dataBytes = 12345;
  const int32_t lock = orlin::loadLock.load();

  loader.clearLog();
  EXPECT_EQ(loader.pumpGui(), 2);
  EXPECT_EQ(guiAnswers(loader), std::vector<intptr_t>(2, orlin::kAttachAnswer));
  EXPECT_EQ(orlin::loadDiagnostics.refusal, orlin::Refusal::shortFmt);
  EXPECT_EQ(orlin::loadDiagnostics.dataBytes, 12345u);
  EXPECT_EQ(orlin::platform::liveHeapBlocks(), heap);
  EXPECT_EQ(orlin::loadLock.load(), lock);
  EXPECT_EQ(std::vector<char>(store.fileTable, store.fileTable + files.size()), files);
  EXPECT_EQ(std::vector<void*>(store.bufferTable, store.bufferTable + orlin::kSlotCount), buffers);
  EXPECT_EQ(std::vector<uint32_t>(infoWords, infoWords + info.size()), info);
  EXPECT_EQ(store.idBlock->userFlags, orlin::kAudioUserBits | orlin::kGuiUserBits);
}

// A load message without a ticket, the form of every load message before
// tickets (a null pointer), is refused even while the lock is free: read, it
// would replace the buffer of a slot that players read under a valid stamp.
// Here the request is the Module's own, which still describes the load of
// the slot.
TEST_F(SharedOwnership, LoadMessageWithoutATicketIsRefused) {
  constexpr int32_t kSlot = 3;
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& loader = backgroundLoader(host);
  const StoreView store(loader.instanceHandle());
  loader.clearLog();
  ASSERT_TRUE(loader.setText(filePin(kSlot), file.path()));
  settleBackground(loader);
  intptr_t request = 0;
  for (const hostsim::LogEntry& e : loader.log())
    if (e.kind == hostsim::Kind::hostOp && e.side == Side::audio && e.op == host_op::sendToGui &&
        e.index == orlin::kLoadMessage)
      request = e.value;
  ASSERT_NE(request, 0);
  ASSERT_EQ(reinterpret_cast<const orlin::LoadRequest*>(request)->infoRecord, &store.infoTable[kSlot]);
  ASSERT_EQ(orlin::loadLock.load(), orlin::kLockFree);
  const int32_t stamp = store.stamp(kSlot);
  ASSERT_GE(stamp, 0);
  void* const buffer = store.buffer(kSlot);
  const std::string name = store.fileName(kSlot);
  const orlin::platform::HeapCounts heap = orlin::platform::heapCounts();

  loader.clearLog();
  loader.postToGui(orlin::kLoadMessage, request, nullptr);
  ASSERT_EQ(loader.pumpGui(), 1);
  EXPECT_EQ(guiAnswers(loader), (std::vector<intptr_t>{orlin::kLoadRefused}));
  EXPECT_EQ(orlin::loadLock.load(), orlin::kLockFree);
  loader.deliverAudioMessages();  // names no load the Module waits for
  loader.runBlock();
  EXPECT_EQ(store.stamp(kSlot), stamp);
  EXPECT_EQ(store.buffer(kSlot), buffer);
  EXPECT_EQ(store.fileName(kSlot), name);
  const orlin::platform::HeapCounts after = orlin::platform::heapCounts();
  EXPECT_EQ(after.allocations, heap.allocations);
  EXPECT_EQ(after.frees, heap.frees);
}

// loadGeneration at 0x7FFFFFFF: the next completed load of either mode is
// stamped 0, the one after it 1.
TEST_F(SharedOwnership, LoadGenerationWrapsToZero) {
  struct Case {
    const char* name;
    bool background;
  };
  const Case cases[] = {{"Immediate", false}, {"Background", true}};
  const auto file = rampFile(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host& host = makeHost();
    Instance& loader = c.background ? backgroundLoader(host) : immediateLoader(host);
    const StoreView store(loader.instanceHandle());
    orlin::loadGeneration.store(0x7FFFFFFF);
    ASSERT_TRUE(loader.setText(filePin(0), file.path()));
    settleBackground(loader);
    EXPECT_EQ(store.stamp(0), 0);
    EXPECT_EQ(orlin::loadGeneration.load(), 0);
    ASSERT_TRUE(loader.setText(filePin(1), file.path()));
    settleBackground(loader);
    EXPECT_EQ(store.stamp(1), 1);
  }
}

// The ticket sequence at its two wraps, the mask's and the counter's own: the
// load messages on either side still carry tickets (a pointer that is no
// ticket reads as 0), the two differ, and both loads are stamped.
TEST_F(SharedOwnership, LoadTicketsAcrossTheirWrap) {
  const uint32_t starts[] = {orlin::kLoadTicketMask, 0xFFFFFFFFu};
  const auto file = rampFile(100);
  for (const uint32_t start : starts) {
    SCOPED_TRACE(testing::Message() << "sequence at " << start);
    Host& host = makeHost();
    Instance& loader = backgroundLoader(host);
    const StoreView store(loader.instanceHandle());
    orlin::loadTicketSequence.store(start);
    loader.clearLog();
    ASSERT_TRUE(loader.setText(filePin(0), file.path()));
    ASSERT_TRUE(loader.setText(filePin(1), file.path()));
    settleBackground(loader);
    std::vector<int32_t> tickets;
    for (const hostsim::LogEntry& e : loader.log())
      if (e.kind == hostsim::Kind::hostOp && e.side == Side::audio && e.op == host_op::sendToGui &&
          e.index == orlin::kLoadMessage)
        tickets.push_back(orlin::loadTicketOf(e.pointer));
    ASSERT_EQ(tickets.size(), 2u);
    EXPECT_NE(tickets[0], 0);
    EXPECT_NE(tickets[1], 0);
    EXPECT_NE(tickets[0], tickets[1]);
    EXPECT_GE(store.stamp(0), 0);
    EXPECT_GE(store.stamp(1), 0);
    EXPECT_EQ(orlin::loadLock.load(), orlin::kLockFree);
  }
}

// The reader takes every field of the request when it starts and reads the
// request no more: here the request lies in the reader's chunk buffer, which
// the file's first chunk overwrites with a request naming a decoy. The load
// then fails (no "fmt "), and the empty name goes to the name the load began
// with.
TEST_F(SharedOwnership, ReaderTakesTheRequestWhenItStarts) {
  constexpr int32_t kSlot = 5;
  Host& host = makeHost();
  Instance& loader = backgroundLoader(host);
  const StoreView store(loader.instanceHandle());
  char* const entry = orlin::fileEntry(store.fileTable, kSlot);
  std::vector<char> decoy(orlin::kFileNameBytes, 'x');

  orlin::LoadRequest request{};
  request.infoRecord = &store.infoTable[kSlot];
  request.bufferSlot = &store.bufferTable[kSlot];
  request.lofiFactor = 1;
  request.stereoMode = 1;
  request.slotIndex = kSlot;
  request.idBlock = store.idBlock;
  request.bufferTable = store.bufferTable;
  request.infoTable = store.infoTable;
  request.fileTable = store.fileTable;
  orlin::LoadRequest overwrite = request;
  overwrite.path = decoy.data();
  request.path = entry;

  // Where the request sits in the chunk buffer, aligned for its pointers.
  auto* const chunkBytes = reinterpret_cast<uint8_t*>(orlin::loaderState.chunkBuffer);
  const size_t at = (alignof(orlin::LoadRequest) -
                     reinterpret_cast<uintptr_t>(chunkBytes) % alignof(orlin::LoadRequest)) %
                    alignof(orlin::LoadRequest);
  wavtest::Bytes body(at + sizeof overwrite, 0);
  std::memcpy(body.data() + at, &overwrite, sizeof overwrite);
  const auto file = wavtest::WavFile().chunk("junk", body).write();
  std::memcpy(entry, file.path().c_str(), file.path().size() + 1);
  auto* const placed = new (chunkBytes + at) orlin::LoadRequest(request);

  const int32_t ticket = orlin::nextLoadTicket();
  orlin::loadLock.store(ticket);
  loader.clearLog();
  loader.postToGui(orlin::kLoadMessage, reinterpret_cast<intptr_t>(placed), orlin::loadTicketPointer(ticket));
  ASSERT_EQ(loader.pumpGui(), 1);
  EXPECT_EQ(guiAnswers(loader), (std::vector<intptr_t>{-1}));
  ASSERT_EQ(placed->path, decoy.data());  // the file did overwrite the request
  EXPECT_STREQ(entry, orlin::kEmptyFileName);
  EXPECT_EQ(decoy, std::vector<char>(orlin::kFileNameBytes, 'x'));
  EXPECT_EQ(orlin::loadLock.load(), orlin::kLockFree);
  loader.runBlock();
}

}  // namespace
}  // namespace loadertest

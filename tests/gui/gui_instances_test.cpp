// "Background" loading with several loaders in one process, GUI messages
// pumped by hand and answers held back or reordered where the case needs it:
// every answer counts only for the load it names, a panic input cancels no
// other loader's load and always ends its own loader's wait, and a loader
// that goes at any moment leaves the others loading.
#include <algorithm>

#include "tests/module/loader_harness.h"

namespace loadertest {
namespace {

// Blocks within which a loader must get going again once whatever held it
// is gone: a few, not "eventually".
constexpr int32_t kFewBlocks = 4;

// The ticket of the last load message the loader sent (the message's
// pointer); 0 when it sent none.
int32_t lastLoadTicket(const Instance& loader) {
  int32_t ticket = 0;
  for (const hostsim::LogEntry& e : loader.log())
    if (e.kind == hostsim::Kind::hostOp && e.side == Side::audio && e.op == host_op::sendToGui &&
        e.index == orlin::kLoadMessage)
      ticket = orlin::loadTicketOf(e.pointer);
  return ticket;
}

// Every byte of one instance's store, to show that a step wrote nothing.
struct StoreBytes {
  explicit StoreBytes(const StoreView& s)
      : info(reinterpret_cast<const uint8_t*>(s.infoTable),
             reinterpret_cast<const uint8_t*>(s.infoTable) + orlin::kInfoTableWords * 4),
        buffers(s.bufferTable, s.bufferTable + orlin::kSlotCount),
        files(s.fileTable, s.fileTable + orlin::kSlotCount * orlin::kFileNameBytes) {
    for (const uint8_t* table : {s.storageModeTable, s.lofiTable, s.stereoModeTable, s.normaliseTable})
      settings.insert(settings.end(), table, table + orlin::kSlotCount);
  }
  bool operator==(const StoreBytes&) const = default;

  std::vector<uint8_t> info;
  std::vector<void*> buffers;
  std::vector<char> files;
  std::vector<uint8_t> settings;
};

class LoadsAcrossInstances : public LoaderTest {};

// Loader A's panic input frees the ticket of its queued message M1; A then
// sends M2 for the same slot. The GuiModule refuses M1 and loads M2, and the
// two answers reach A one by one, M1's first, with a block between them. M1's
// answer is stale: it changes nothing, and M2's answer stamps M2's slot, not
// the slot of the load A sends next (M3, slot 1, whose file is gone, so its
// reader frees the slot's old sample). Each answer names its load.
TEST_F(LoadsAcrossInstances, AnswerCountsOnlyForTheLoadItNames) {
  const auto file100 = rampFile(100);
  const auto file200 = rampFile(200);
  const auto file300 = rampFile(300);
  const std::string missing = file100.path() + ".missing.wav";
  Host& host = makeHost();
  Instance& a = backgroundLoader(host);
  Instance& c = backgroundLoader(host);
  const StoreView store(a.instanceHandle());
  const TestPlayer player(store.infoTable);
  ASSERT_TRUE(a.setText(filePin(0), file100.path()));
  ASSERT_TRUE(a.setText(filePin(1), file100.path()));
  ASSERT_TRUE(a.setText(filePin(2), file300.path()));
  settleBackground(a);
  ASSERT_GE(store.stamp(1), 0);

  ASSERT_TRUE(a.setText(filePin(0), file200.path()));
  a.clearLog();
  a.runBlock();
  const int32_t m1 = lastLoadTicket(a);
  ASSERT_NE(m1, 0);
  ASSERT_TRUE(a.setText(filePin(1), missing));
  ASSERT_TRUE(a.setAudio(orlin::kReloadPin, 1.0f));
  // Another GuiModule's answer ends any process-wide wait.
  ASSERT_TRUE(c.setList(orlin::kLoadingPin, kBackground));
  c.pumpGui();
  c.runBlock();
  a.runBlock();
  const int32_t m2 = lastLoadTicket(a);
  ASSERT_NE(m2, m1);
  ASSERT_EQ(a.pumpGui(), 2);  // M1 refused, M2 loaded
  const std::vector<hostsim::Message> answers = a.takeAudioMessages();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(orlin::loadTicketOf(answers[0].pointer), m1);
  EXPECT_EQ(orlin::loadTicketOf(answers[1].pointer), m2);
  EXPECT_EQ(answers[0].value, orlin::kLoadRefused);
  EXPECT_EQ(answers[1].value, 0);

  // An answer is stale unless it names the load the loader sent last.
  int32_t staleAnswers = 0;
  for (const hostsim::Message& answer : answers) {
    const bool stale = orlin::loadTicketOf(answer.pointer) != lastLoadTicket(a);
    const StoreBytes before(store);
    a.resetCounters();
    a.postToAudio(answer);
    a.runBlock();
    if (!stale) continue;
    ++staleAnswers;
    EXPECT_TRUE(StoreBytes(store) == before) << "a stale answer wrote to the store";
    EXPECT_EQ(a.statusChanges(orlin::kLinkPin), 0);
    EXPECT_EQ(lastLoadTicket(a), m2) << "a stale answer ended the wait for M2";
  }
  EXPECT_EQ(staleAnswers, 1);
  EXPECT_GE(store.stamp(0), 0);
  EXPECT_EQ(store.record(0).frameCount, 200);
  EXPECT_EQ(store.fileName(0), file200.path());

  // M3 is out for slot 1; its reader fails and frees the old sample. The
  // slot's stamp says so: no player reads the freed memory.
  ASSERT_NE(lastLoadTicket(a), m2);
  EXPECT_EQ(store.stamp(1), kNoStamp);
  ASSERT_EQ(a.pumpGui(), 1);
  EXPECT_EQ(store.buffer(1), nullptr);
  EXPECT_EQ(store.stamp(1), kNoStamp);
  EXPECT_FALSE(player.region16(1).has_value());

  // The panic input's reload of slot 2 follows.
  settleBackground(a);
  EXPECT_TRUE(store.empty(1));
  EXPECT_GE(store.stamp(2), 0);
  EXPECT_EQ(store.record(2).frameCount, 300);
  const auto cells = player.region16(0);
  ASSERT_TRUE(cells.has_value());
  EXPECT_EQ(*cells, ramp(200));
}

// Loader A has no GuiModule, so its load message is lost, and another
// loader's panic input frees its ticket: a third loader, held back by A's
// load, goes on. A's own panic input still ends A's wait: switched to
// "Immediate", A loads the slot.
TEST_F(LoadsAcrossInstances, OwnPanicEndsTheWaitWhateverBecameOfTheTicket) {
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& other = backgroundLoader(host);
  Instance& waiting = backgroundLoader(host);
  Instance& a = loaderWithoutGui(host, other);
  const StoreView store(a.instanceHandle());
  ASSERT_TRUE(a.setText(filePin(0), file.path()));
  a.runBlock();
  ASSERT_EQ(messagesToGui(a, orlin::kLoadMessage), 1);
  ASSERT_EQ(a.messagesDropped(), 3);  // two attach messages and the load
  ASSERT_TRUE(waiting.setText(filePin(5), file.path()));
  waiting.runBlock();
  ASSERT_EQ(messagesToGui(waiting, orlin::kLoadMessage), 0);

  ASSERT_TRUE(other.setAudio(orlin::kReloadPin, 1.0f));
  for (int32_t n = 0; n < kFewBlocks && messagesToGui(waiting, orlin::kLoadMessage) == 0; ++n) waiting.runBlock();
  EXPECT_EQ(messagesToGui(waiting, orlin::kLoadMessage), 1);
  settleBackground(waiting);
  EXPECT_GE(StoreView(waiting.instanceHandle()).stamp(5), 0);

  ASSERT_TRUE(a.setList(orlin::kLoadingPin, kImmediate));
  ASSERT_TRUE(a.setAudio(orlin::kReloadPin, 1.0f));
  ASSERT_TRUE(a.setText(filePin(0), file.path()));
  a.runBlock();
  EXPECT_GE(store.stamp(0), 0);
  EXPECT_EQ(store.record(0).frameCount, 100);
  EXPECT_EQ(store.fileName(0), file.path());
}

// Loader B's load message is queued when another loader's panic input frees
// the lock. B's message is then refused, but B loads the slot by itself on a
// later scan: no slot stays empty while its pin names a readable file.
TEST_F(LoadsAcrossInstances, PanicOfAnotherLoaderCancelsNoLoad) {
  struct Case {
    const char* name;
    bool panickingLoaderInBackground;
  };
  const Case cases[] = {{"an Immediate loader's panic input", false}, {"a Background loader's panic input", true}};
  const auto file = rampFile(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host& host = makeHost();
    Instance& panicking = c.panickingLoaderInBackground ? backgroundLoader(host) : immediateLoader(host);
    Instance& b = backgroundLoader(host);
    const StoreView store(b.instanceHandle());
    ASSERT_TRUE(b.setText(filePin(4), file.path()));
    b.runBlock();
    ASSERT_EQ(messagesToGui(b, orlin::kLoadMessage), 1);

    ASSERT_TRUE(panicking.setAudio(orlin::kReloadPin, 1.0f));
    panicking.runBlock();
    b.clearLog();
    settleBackground(b);
    EXPECT_EQ(guiAnswers(b), (std::vector<intptr_t>{orlin::kLoadRefused, 0}));
    EXPECT_GE(store.stamp(4), 0);
    EXPECT_EQ(store.record(4).frameCount, 100);
    EXPECT_EQ(store.fileName(4), file.path());
  }
}

// A Background loader goes (both objects) at a moment of a load or of an
// attach exchange. The loaders that remain, in either mode, load within a
// few blocks: the lock and the process-wide wait are free.
TEST_F(LoadsAcrossInstances, ClosingALoaderStopsNoOther) {
  enum class Moment { loadQueued, loadQueuedGuiModuleGoesFirst, answerInFlight, attachUnanswered };
  struct Case {
    const char* name;
    Moment moment;
  };
  const Case cases[] = {
      {"its load message queued", Moment::loadQueued},
      {"its load message queued, its GuiModule going first", Moment::loadQueuedGuiModuleGoesFirst},
      {"its load done, the answer not yet delivered", Moment::answerInFlight},
      {"its attach message unanswered", Moment::attachUnanswered},
  };
  const auto file = rampFile(100);
  // One case; an assertion ends only this case.
  const auto run = [&](const Case& c) {
    Host& host = makeHost();
    Instance& immediate = immediateLoader(host);
    Instance& other = backgroundLoader(host);
    Instance& leaving = backgroundLoader(host);
    if (c.moment == Moment::attachUnanswered) {
      ASSERT_TRUE(leaving.setList(orlin::kLoadingPin, kBackground));
    } else {
      ASSERT_TRUE(leaving.setText(filePin(1), file.path()));
      leaving.runBlock();
      ASSERT_EQ(messagesToGui(leaving, orlin::kLoadMessage), 1);
    }
    if (c.moment == Moment::loadQueuedGuiModuleGoesFirst) leaving.destroyGui();
    if (c.moment == Moment::answerInFlight) {
      ASSERT_EQ(leaving.pumpGui(), 1);
      ASSERT_EQ(leaving.pendingAudioMessages(), 1);
    }
    leaving.destroyAudio();
    leaving.destroyGui();

    ASSERT_TRUE(immediate.setText(filePin(0), file.path()));
    immediate.runBlock();
    EXPECT_GE(StoreView(immediate.instanceHandle()).stamp(0), 0);

    ASSERT_TRUE(other.setText(filePin(0), file.path()));
    other.clearLog();
    for (int32_t n = 0; n < kFewBlocks && messagesToGui(other, orlin::kLoadMessage) == 0; ++n) other.runBlock();
    ASSERT_EQ(messagesToGui(other, orlin::kLoadMessage), 1);
    other.pumpGui();
    other.runBlock();
    EXPECT_GE(StoreView(other.instanceHandle()).stamp(0), 0);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// Loader X has no GuiModule: the attach message of its open is lost, so no
// answer ends the process-wide wait that open began, and a Background loader
// with a file to load is held back. A panic input frees it, its own or
// another loader's: it loads within a few blocks.
TEST_F(LoadsAcrossInstances, PanicFreesALoaderHeldByALostAttachMessage) {
  struct Case {
    const char* name;
    bool ownPanic;
  };
  const Case cases[] = {{"its own panic input", true}, {"another loader's panic input", false}};
  constexpr int32_t kSlot = 5;
  const auto file = rampFile(100);
  const auto run = [&](const Case& c) {
    Host& host = makeHost();
    Instance& held = backgroundLoader(host);
    Instance& other = immediateLoader(host);
    InstanceConfig withoutGui;
    withoutGui.createGui = false;
    Instance& x = addLoader(host, withoutGui);
    ASSERT_EQ(x.messagesDropped(), 1);  // the attach message
    const StoreView store(held.instanceHandle());
    ASSERT_TRUE(held.setText(filePin(kSlot), file.path()));
    held.clearLog();
    for (int32_t n = 0; n < kFewBlocks; ++n) held.runBlock();
    ASSERT_EQ(messagesToGui(held, orlin::kLoadMessage), 0);

    ASSERT_TRUE((c.ownPanic ? held : other).setAudio(orlin::kReloadPin, 1.0f));
    other.runBlock();
    for (int32_t n = 0; n < kFewBlocks && messagesToGui(held, orlin::kLoadMessage) == 0; ++n) held.runBlock();
    ASSERT_EQ(messagesToGui(held, orlin::kLoadMessage), 1);
    settleBackground(held);
    EXPECT_GE(store.stamp(kSlot), 0);
    EXPECT_EQ(store.record(kSlot).frameCount, 100);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// A loader goes while its Background load is out; its GuiModule stays, and
// with it the store. The slot of that load has no stamp, perhaps a sample,
// and names no file, as after any load given up. The Module that takes the
// store over, its file pin naming the same file, must load the slot again:
// nothing the closed loader left may make the slot look loaded to the scan.
TEST_F(LoadsAcrossInstances, ModuleTakingTheStoreOverLoadsTheSlotOfALoadLeftOut) {
  enum class Moment { messageQueued, answerInFlight, refusalInFlight };
  struct Case {
    const char* name;
    Moment moment;
  };
  const Case cases[] = {
      {"its load message queued", Moment::messageQueued},
      {"its load done, the answer not yet delivered", Moment::answerInFlight},
      {"its message refused after another loader's panic input, the answer not yet delivered",
       Moment::refusalInFlight},
  };
  constexpr int32_t kSlot = 2;
  const auto file = rampFile(100);
  const auto run = [&](const Case& c) {
    Host& host = makeHost();
    Instance& panicking = immediateLoader(host);
    Instance& first = backgroundLoader(host);
    const StoreView store(first.instanceHandle());
    ASSERT_TRUE(first.setText(filePin(kSlot), file.path()));
    first.runBlock();
    ASSERT_EQ(messagesToGui(first, orlin::kLoadMessage), 1);
    if (c.moment == Moment::refusalInFlight) {
      ASSERT_TRUE(panicking.setAudio(orlin::kReloadPin, 1.0f));
    }
    if (c.moment != Moment::messageQueued) {
      ASSERT_EQ(first.pumpGui(), 1);
      ASSERT_EQ(first.pendingAudioMessages(), 1);
    }
    first.destroyAudio();
    ASSERT_EQ(store.idBlock->userFlags, orlin::kGuiUserBits);
    // Like any load given up, the slot names no file: it holds none usable.
    EXPECT_EQ(store.stamp(kSlot), kNoStamp);
    EXPECT_EQ(store.fileName(kSlot), orlin::kEmptyFileName);

    // The new Module gets the settings of the first, then the file name.
    Instance& second = takeOverLoader(first, kStorageMixed, kImmediate);
    ASSERT_TRUE(second.setText(filePin(kSlot), file.path()));
    second.runBlock();
    EXPECT_GE(store.stamp(kSlot), 0);
    EXPECT_EQ(store.record(kSlot).frameCount, 100);
    EXPECT_EQ(store.fileName(kSlot), file.path());
    const auto cells = TestPlayer(store.infoTable).region16(kSlot);
    ASSERT_TRUE(cells.has_value());
    EXPECT_EQ(*cells, ramp(100));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

}  // namespace
}  // namespace loadertest

// "Background" loading, with the GuiModule's messages pumped by hand: the load
// messages and their answers, the attach exchange, failures, and what a
// message that is never answered does to every loader in the process.
#include <set>

#include "tests/module/loader_harness.h"

namespace loadertest {
namespace {

inline int32_t nextStamp(int32_t stamp) {
  return static_cast<int32_t>((static_cast<uint32_t>(stamp) + 1u) & 0x7FFFFFFFu);
}

// The host operation 17 calls logged so far, in order.
std::vector<hostsim::LogEntry> messagesSent(const Instance& loader) {
  std::vector<hostsim::LogEntry> out;
  for (const hostsim::LogEntry& e : loader.log())
    if (e.kind == hostsim::Kind::hostOp && e.side == Side::audio && e.op == host_op::sendToGui) out.push_back(e);
  return out;
}

class BackgroundLoading : public LoaderTest {};

// Three marked slots: one load message per slot, each answered; every call
// that dispatches leaves the lock held (by the load's ticket, which the
// message carries as its pointer), so an Immediate loader in the same process
// cannot scan until the last answer is in.
TEST_F(BackgroundLoading, OneMessagePerSlot) {
  const auto file = rampFile(100);
  const int32_t slots[] = {3, 10, 200};
  Host& host = makeHost();
  Instance& probe = immediateLoader(host);  // built first: its constructor resets backgroundSlot
  Instance& loader = backgroundLoader(host);
  const StoreView store(loader.instanceHandle());
  const StoreView probeStore(probe.instanceHandle());
  ASSERT_TRUE(probe.setText(filePin(0), file.path()));
  for (const int32_t slot : slots) ASSERT_TRUE(loader.setText(filePin(slot), file.path()));
  loader.clearLog();
  loader.resetCounters();

  for (size_t round = 0; round < std::size(slots); ++round) {
    SCOPED_TRACE(testing::Message() << "slot " << slots[round]);
    loader.runBlock();  // delivers the previous answer, then dispatches
    const std::vector<hostsim::LogEntry> sent = messagesSent(loader);
    ASSERT_EQ(sent.size(), round + 1);
    EXPECT_EQ(sent.back().index, orlin::kLoadMessage);
    EXPECT_NE(sent.back().value, 0);
    EXPECT_TRUE(orlin::isLoadTicket(orlin::loadTicketOf(sent.back().pointer)));
    EXPECT_EQ(store.stamp(slots[round]), kNoStamp);
    EXPECT_EQ(loader.statusChanges(orlin::kLinkPin), static_cast<int32_t>(2 * round + 1));

    // The lock is held: the probe's call returns without a scan and without idling.
    probe.resetCounters();
    probe.runBlock();
    EXPECT_EQ(probe.opCount(Side::audio, host_op::resolveFileName), 0);
    EXPECT_EQ(probe.idleRequests(), 0);
    EXPECT_EQ(probeStore.stamp(0), kNoStamp);
    // The loader itself waits for its answer.
    loader.runBlock();
    EXPECT_EQ(messagesSent(loader).size(), round + 1);
    EXPECT_EQ(loader.idleRequests(), 0);

    EXPECT_EQ(loader.pumpGui(), 1);
  }
  loader.runBlock();  // the last answer; the scan passes slot 254
  EXPECT_EQ(guiAnswers(loader), std::vector<intptr_t>(3, 0));
  EXPECT_EQ(loader.statusChanges(orlin::kLinkPin), 6);
  EXPECT_EQ(store.stamp(10), nextStamp(store.stamp(3)));
  EXPECT_EQ(store.stamp(200), nextStamp(store.stamp(10)));
  for (const int32_t slot : slots) {
    EXPECT_EQ(store.fileName(slot), file.path());
    EXPECT_EQ(store.record(slot).frameCount, 100);
  }
  // Every message carried the same request, each its own ticket.
  std::set<void*> tickets;
  for (const hostsim::LogEntry& e : messagesSent(loader)) {
    EXPECT_EQ(e.value, messagesSent(loader)[0].value);
    tickets.insert(e.pointer);
  }
  EXPECT_EQ(tickets.size(), std::size(slots));

  // No scan pending, and the lock is free for the probe.
  loader.runBlock();
  EXPECT_EQ(loader.idleRequests(), 1);
  probe.runBlock();
  EXPECT_EQ(probeStore.stamp(0), nextStamp(store.stamp(200)));
}

// The attach message carries the request in value and pointer; its answer
// republishes the FileTable address and sends a status change. Until it is
// answered a Background loader neither scans nor idles.
TEST_F(BackgroundLoading, AttachExchange) {
  Host& host = makeHost();
  Instance& loader = backgroundLoader(host);
  const StoreView store(loader.instanceHandle());
  loader.clearLog();
  loader.resetCounters();
  store.infoTable[0].fileTableAddr = nullptr;

  ASSERT_TRUE(loader.setList(orlin::kLoadingPin, kBackground));
  const std::vector<hostsim::LogEntry> sent = messagesSent(loader);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].index, orlin::kAttachMessage);
  EXPECT_NE(sent[0].value, 0);
  EXPECT_EQ(reinterpret_cast<void*>(sent[0].value), sent[0].pointer);
  loader.runBlock();
  loader.runBlock();
  EXPECT_EQ(loader.idleRequests(), 0);

  EXPECT_EQ(loader.pumpGui(), 1);
  EXPECT_EQ(guiAnswers(loader), (std::vector<intptr_t>{orlin::kAttachAnswer}));
  loader.runBlock();
  EXPECT_EQ(store.infoTable[0].fileTableAddr, store.fileTable);
  EXPECT_EQ(loader.statusChanges(orlin::kLinkPin), 1);
  loader.runBlock();
  EXPECT_EQ(loader.idleRequests(), 1);
}

// A message of value -2 is answered with -2 and changes nothing: the
// GuiModule does not even register in the store.
TEST_F(BackgroundLoading, MessageOfMinusTwo) {
  HostConfig config;
  config.deliverInitialValues = false;  // no attach message
  Host& host = makeHost(config);
  Instance& loader = addLoader(host);
  const StoreView store(loader.instanceHandle());
  loader.postToGui(orlin::kAttachMessage, orlin::kAttachAnswer, nullptr);
  loader.postToGui(orlin::kLoadMessage, orlin::kAttachAnswer, nullptr);
  EXPECT_EQ(loader.pumpGui(), 2);
  EXPECT_EQ(guiAnswers(loader), std::vector<intptr_t>(2, orlin::kAttachAnswer));
  EXPECT_EQ(store.idBlock->userFlags, orlin::kAudioUserBits);
}

// A background load that fails is answered -1: the slot stays empty, no
// second status change follows, and the scan goes on.
TEST_F(BackgroundLoading, FailedLoad) {
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& loader = backgroundLoader(host);
  const StoreView store(loader.instanceHandle());
  ASSERT_TRUE(loader.setText(filePin(4), file.path() + ".missing.wav"));
  ASSERT_TRUE(loader.setText(filePin(5), file.path()));
  loader.clearLog();
  loader.resetCounters();

  loader.runBlock();
  loader.pumpGui();
  EXPECT_EQ(guiAnswers(loader), (std::vector<intptr_t>{-1}));
  loader.runBlock();  // the answer, then slot 5 goes out
  EXPECT_TRUE(store.empty(4));
  EXPECT_EQ(loader.statusChanges(orlin::kLinkPin), 2);  // slot 4's and slot 5's first
  loader.pumpGui();
  loader.runBlock();
  EXPECT_GE(store.stamp(5), 0);
  EXPECT_TRUE(store.empty(4));
  EXPECT_EQ(guiAnswers(loader), (std::vector<intptr_t>{-1, 0}));
}

// A load message nobody answers holds loadLock: no loader of the process
// loads, until the panic input of an Immediate loader frees the lock. Any
// answer of any GuiModule ends the process-wide wait, but the Background
// loader waits for the answer to its own message: delivered late, that
// message finds its ticket gone and is refused, and the loader loads the
// slot again.
TEST_F(BackgroundLoading, UnansweredLoadMessage) {
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& immediate = immediateLoader(host);
  Instance& background = backgroundLoader(host);
  const StoreView immediateStore(immediate.instanceHandle());
  const StoreView backgroundStore(background.instanceHandle());
  ASSERT_TRUE(background.setText(filePin(1), file.path()));
  ASSERT_TRUE(background.setText(filePin(2), file.path()));
  background.runBlock();
  ASSERT_EQ(messagesToGui(background, orlin::kLoadMessage), 1);  // never pumped

  ASSERT_TRUE(immediate.setText(filePin(0), file.path()));
  for (int32_t i = 0; i < 3; ++i) {
    immediate.runBlock();
    background.runBlock();
  }
  EXPECT_EQ(immediateStore.stamp(0), kNoStamp);
  EXPECT_EQ(messagesToGui(background, orlin::kLoadMessage), 1);

  ASSERT_TRUE(immediate.setAudio(orlin::kReloadPin, 1.0f));
  immediate.runBlock();
  EXPECT_GE(immediateStore.stamp(0), 0);
  background.runBlock();
  EXPECT_EQ(messagesToGui(background, orlin::kLoadMessage), 1);

  // The Immediate loader's GuiModule answers an attach message: the
  // process-wide wait ends, the Background loader's own does not.
  ASSERT_TRUE(immediate.setList(orlin::kLoadingPin, kImmediate));
  immediate.pumpGui();
  immediate.runBlock();
  background.runBlock();
  EXPECT_EQ(messagesToGui(background, orlin::kLoadMessage), 1);

  background.clearLog();
  EXPECT_EQ(background.pumpGui(), 1);
  EXPECT_EQ(guiAnswers(background), (std::vector<intptr_t>{orlin::kLoadRefused}));
  EXPECT_EQ(backgroundStore.buffer(1), nullptr);
  background.runBlock();
  EXPECT_EQ(messagesToGui(background, orlin::kLoadMessage), 1);  // slot 1 again
  EXPECT_EQ(backgroundStore.stamp(1), kNoStamp);

  // Answer what is out, so that the lock is free for the tests that follow
  // in this process.
  settleBackground(background);
  EXPECT_GE(backgroundStore.stamp(1), 0);
  EXPECT_GE(backgroundStore.stamp(2), 0);
}

// The open of any Module holds back the scans of every Background loader in
// the process until some GuiModule answers: the table addresses may not have
// reached it yet.
TEST_F(BackgroundLoading, OpenHoldsBackgroundScans) {
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& loader = backgroundLoader(host);
  const StoreView store(loader.instanceHandle());
  HostConfig quiet;
  quiet.deliverInitialValues = false;  // its open sends no attach message
  Host& other = makeHost(quiet);
  addLoader(other);

  ASSERT_TRUE(loader.setText(filePin(8), file.path()));
  loader.clearLog();
  loader.resetCounters();
  loader.runBlock();
  loader.runBlock();
  EXPECT_EQ(messagesToGui(loader, orlin::kLoadMessage), 0);
  EXPECT_EQ(loader.idleRequests(), 0);

  ASSERT_TRUE(loader.setList(orlin::kLoadingPin, kBackground));
  loader.pumpGui();
  settleBackground(loader);
  EXPECT_EQ(messagesToGui(loader, orlin::kLoadMessage), 1);
  EXPECT_GE(store.stamp(8), 0);
}

// A Module built while another's load is out changes nothing for that load:
// its answer names it, and stamps its slot.
TEST_F(BackgroundLoading, ModuleBuiltWhileLoadIsOut) {
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& loader = backgroundLoader(host);
  const StoreView store(loader.instanceHandle());
  ASSERT_TRUE(loader.setText(filePin(2), file.path()));
  loader.runBlock();
  ASSERT_EQ(messagesToGui(loader, orlin::kLoadMessage), 1);
  ASSERT_NE(host.addInstance(), nullptr);
  loader.pumpGui();
  loader.resetCounters();
  loader.runBlock();
  EXPECT_EQ(loader.statusChanges(orlin::kLinkPin), 1);
  EXPECT_GE(store.stamp(2), 0);
  EXPECT_NE(store.buffer(2), nullptr);
  EXPECT_EQ(store.fileName(2), file.path());
}

// Module A's answer is still in the host when another Module's dispatch
// (slot 7) has replaced the process-wide slot: A's answer stamps A's own slot
// 3, and A's slot 7, empty, stays unusable.
TEST_F(BackgroundLoading, AnswerStampsItsOwnSlot) {
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& first = backgroundLoader(host);
  Instance& second = backgroundLoader(host);
  const StoreView firstStore(first.instanceHandle());
  const StoreView secondStore(second.instanceHandle());
  ASSERT_TRUE(first.setText(filePin(3), file.path()));
  ASSERT_TRUE(second.setText(filePin(7), file.path()));
  first.runBlock();
  ASSERT_EQ(messagesToGui(first, orlin::kLoadMessage), 1);
  ASSERT_EQ(first.pumpGui(), 1);  // loaded; the answer waits in the host

  // The second loader's attach answer ends the process-wide wait; the lock is
  // free, so it dispatches slot 7.
  ASSERT_TRUE(second.setList(orlin::kLoadingPin, kBackground));
  second.pumpGui();
  second.runBlock();
  ASSERT_EQ(messagesToGui(second, orlin::kLoadMessage), 1);

  first.runBlock();
  EXPECT_GE(firstStore.stamp(3), 0);
  EXPECT_NE(firstStore.buffer(3), nullptr);
  EXPECT_EQ(firstStore.stamp(7), kNoStamp);
  EXPECT_EQ(firstStore.buffer(7), nullptr);

  second.pumpGui();
  second.runBlock();
  EXPECT_EQ(secondStore.stamp(7), nextStamp(firstStore.stamp(3)));
  EXPECT_EQ(secondStore.stamp(3), kNoStamp);
  settleBackground(first);
  settleBackground(second);
}

// Switched to "Immediate" while its load message is out, the loader scans
// only after the answer: an earlier scan could unload the slot (here its
// file pin is cleared) that the answer then stamps.
TEST_F(BackgroundLoading, SwitchToImmediateWhileTheAnswerIsOut) {
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& loader = backgroundLoader(host);
  const StoreView store(loader.instanceHandle());
  ASSERT_TRUE(loader.setText(filePin(3), file.path()));
  loader.runBlock();
  ASSERT_EQ(messagesToGui(loader, orlin::kLoadMessage), 1);
  ASSERT_TRUE(loader.setList(orlin::kLoadingPin, kImmediate));
  ASSERT_EQ(loader.pumpGui(1), 1);  // the load; lock free, answer in the host
  ASSERT_TRUE(loader.setText(filePin(3), ""));

  loader.runProcess(0, loader.bufferFrames());  // no answer delivered: no scan
  EXPECT_NE(store.buffer(3), nullptr);
  EXPECT_EQ(store.stamp(3), kNoStamp);

  loader.pumpGui();
  EXPECT_EQ(loader.deliverAudioMessages(), 2);
  // A stamp that says usable always comes with the sample.
  EXPECT_GE(store.stamp(3), 0);
  EXPECT_NE(store.buffer(3), nullptr);
  loader.runBlock();  // the Immediate scan unloads the cleared slot
  EXPECT_TRUE(store.empty(3));
}

// A load message delivered after a panic input freed its ticket is answered
// -1 and touches nothing: no reader runs, the slot keeps its old sample. The
// ticket is freed by another loader's panic input or by the loader's own.
TEST_F(BackgroundLoading, LateLoadMessageAfterPanicIsRefused) {
  struct Case {
    const char* name;
    bool ownPanic;
  };
  const Case cases[] = {{"another loader's panic", false}, {"its own panic", true}};
  const auto first = rampFile(100);
  const auto second = rampFile(200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host& host = makeHost();
    Instance& immediate = immediateLoader(host);
    Instance& background = backgroundLoader(host);
    const StoreView store(background.instanceHandle());
    ASSERT_TRUE(background.setText(filePin(1), first.path()));
    settleBackground(background);
    void* const oldSample = store.buffer(1);
    ASSERT_NE(oldSample, nullptr);

    ASSERT_TRUE(background.setText(filePin(1), second.path()));
    background.runBlock();
    ASSERT_EQ(messagesToGui(background, orlin::kLoadMessage), 2);  // left queued
    Instance& panicking = c.ownPanic ? background : immediate;
    ASSERT_TRUE(panicking.setAudio(orlin::kReloadPin, 1.0f));
    ASSERT_TRUE(immediate.setText(filePin(0), first.path()));
    immediate.runBlock();  // the lock is free again
    EXPECT_GE(StoreView(immediate.instanceHandle()).stamp(0), 0);

    background.clearLog();
    EXPECT_EQ(background.pumpGui(), 1);
    EXPECT_EQ(guiAnswers(background), (std::vector<intptr_t>{orlin::kLoadRefused}));
    EXPECT_EQ(store.buffer(1), oldSample);
    EXPECT_EQ(store.stamp(1), kNoStamp);
    // The slot did not load, so its name is not kept once the answer is in
    // (stale after the loader's own panic input, which emptied every name).
    background.deliverAudioMessages();
    EXPECT_EQ(store.fileName(1), orlin::kEmptyFileName);

    // The answer ends the wait; the loader scans and loads again.
    ASSERT_TRUE(background.setText(filePin(2), first.path()));
    settleBackground(background);
    EXPECT_GE(store.stamp(2), 0);
    if (c.ownPanic) {
      // Its own panic input reset every name: slot 1 is loaded again. (After
      // another loader's panic input the refusal marked it: loaded again too.)
      EXPECT_GE(store.stamp(1), 0);
      EXPECT_EQ(store.record(1).frameCount, 200);
    } else {
      ASSERT_TRUE(background.setText(filePin(1), second.path()));
      settleBackground(background);
      EXPECT_GE(store.stamp(1), 0);
      EXPECT_EQ(store.record(1).frameCount, 200);
    }
  }
}

// A Module destroyed while its load message is still queued (the host drops
// the message) frees the lock and the wait it held: the other loaders of the
// process, in either mode, load again.
TEST_F(BackgroundLoading, DestroyedWithItsLoadMessageQueued) {
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& immediate = immediateLoader(host);
  Instance& other = backgroundLoader(host);
  Instance& leaving = backgroundLoader(host);
  ASSERT_TRUE(leaving.setText(filePin(1), file.path()));
  leaving.runBlock();
  ASSERT_EQ(messagesToGui(leaving, orlin::kLoadMessage), 1);
  leaving.destroyAudio();
  EXPECT_EQ(leaving.messagesDropped(), 1);

  ASSERT_TRUE(immediate.setText(filePin(0), file.path()));
  immediate.runBlock();
  EXPECT_GE(StoreView(immediate.instanceHandle()).stamp(0), 0);
  ASSERT_TRUE(other.setText(filePin(0), file.path()));
  other.runBlock();
  EXPECT_EQ(messagesToGui(other, orlin::kLoadMessage), 1);
  settleBackground(other);
  EXPECT_GE(StoreView(other.instanceHandle()).stamp(0), 0);
}

// A load message the host loses (this loader has no GuiModule) holds the
// loader's own wait, whatever its mode: its own panic input frees the ticket
// and ends that wait, and an Immediate scan loads again.
TEST_F(BackgroundLoading, OwnPanicEndsTheWaitForALostMessage) {
  const auto file = rampFile(100);
  Host& host = makeHost();
  Instance& other = backgroundLoader(host);
  InstanceConfig withoutGui;
  withoutGui.createGui = false;
  Instance& lost = addLoader(host, withoutGui);
  const StoreView store(lost.instanceHandle());
  ASSERT_TRUE(lost.setList(orlin::kLoadingPin, kBackground));
  ASSERT_TRUE(other.setList(orlin::kLoadingPin, kBackground));
  other.pumpGui();
  other.runBlock();  // the attach answer ends the process-wide wait
  ASSERT_TRUE(lost.setText(filePin(0), file.path()));
  lost.runBlock();
  ASSERT_EQ(messagesToGui(lost, orlin::kLoadMessage), 1);
  ASSERT_TRUE(lost.setList(orlin::kLoadingPin, kImmediate));
  lost.runBlock();
  lost.runBlock();
  EXPECT_EQ(store.stamp(0), kNoStamp);
  EXPECT_EQ(lost.idleRequests(), 0);

  ASSERT_TRUE(lost.setAudio(orlin::kReloadPin, 1.0f));
  lost.runBlock();
  EXPECT_GE(store.stamp(0), 0);
  EXPECT_EQ(store.record(0).frameCount, 100);
}

// A file pin change of the slot whose load is out asks for no name and
// compares nothing (a failing reader may be writing the slot's entry); the
// scan after the answer loads the new name.
TEST_F(BackgroundLoading, FilePinOfTheSlotBeingLoaded) {
  const auto first = rampFile(100);
  const auto second = rampFile(200);
  Host& host = makeHost();
  Instance& loader = backgroundLoader(host);
  const StoreView store(loader.instanceHandle());
  ASSERT_TRUE(loader.setText(filePin(3), first.path()));
  loader.runBlock();
  ASSERT_EQ(messagesToGui(loader, orlin::kLoadMessage), 1);

  loader.resetCounters();
  ASSERT_TRUE(loader.setText(filePin(3), second.path()));
  EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), 0);
  EXPECT_EQ(store.stamp(3), kNoStamp);
  ASSERT_TRUE(loader.setText(filePin(4), second.path()));  // any other slot: as always
  EXPECT_EQ(loader.opCount(Side::audio, host_op::resolveFileName), 1);

  settleBackground(loader);
  EXPECT_GE(store.stamp(3), 0);
  EXPECT_EQ(store.fileName(3), second.path());
  EXPECT_EQ(store.record(3).frameCount, 200);
  EXPECT_EQ(store.record(4).frameCount, 200);
}

// A loaded slot's file pin names another file, which makes the slot unusable
// at once, and then its own file again before the scan reaches the slot. The
// scan must not take the slot as unchanged: it ends usable, with its file. In
// Background mode the scan waits meanwhile for another slot's load, a window
// of many blocks; in Immediate mode both changes come within one block.
TEST_F(BackgroundLoading, FilePinChangedAndBackBeforeTheScan) {
  struct Case {
    const char* name;
    bool background;
  };
  const Case cases[] = {{"Immediate", false}, {"Background, another slot's load out", true}};
  const auto own = rampFile(100);
  const auto other = rampFile(200);
  // One case; an assertion ends only this case.
  const auto run = [&](const Case& c) {
    Host& host = makeHost();
    Instance& loader = c.background ? backgroundLoader(host) : immediateLoader(host);
    const StoreView store(loader.instanceHandle());
    ASSERT_TRUE(loader.setText(filePin(3), own.path()));
    settleBackground(loader);
    const int32_t loaded = store.stamp(3);
    ASSERT_GE(loaded, 0);
    if (c.background) {
      ASSERT_TRUE(loader.setText(filePin(4), other.path()));
      loader.clearLog();
      loader.runBlock();
      ASSERT_EQ(messagesToGui(loader, orlin::kLoadMessage), 1);
    }

    ASSERT_TRUE(loader.setText(filePin(3), other.path()));
    ASSERT_EQ(store.stamp(3), kNoStamp);
    ASSERT_TRUE(loader.setText(filePin(3), own.path()));
    settleBackground(loader);
    EXPECT_GE(store.stamp(3), 0);
    EXPECT_EQ(store.fileName(3), own.path());
    const auto cells = TestPlayer(store.infoTable).region16(3);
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

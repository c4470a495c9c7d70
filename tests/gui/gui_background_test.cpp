// "Background" loading, with the GuiModule's messages pumped by hand: the load
// messages and their answers, the attach exchange, failures, and what a
// message that is never answered does to every loader in the process.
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
// that dispatches leaves the lock held, so an Immediate loader in the same
// process cannot scan until the last answer is in.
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
    EXPECT_EQ(sent.back().pointer, nullptr);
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
  // Every message carried the same request.
  for (const hostsim::LogEntry& e : messagesSent(loader)) EXPECT_EQ(e.value, messagesSent(loader)[0].value);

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
// loads, until the panic input of an Immediate loader frees the lock. The
// Background loader waits until some GuiModule answers anything.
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

  // Any answer ends the wait: here the Immediate loader's GuiModule answers
  // an attach message.
  ASSERT_TRUE(immediate.setList(orlin::kLoadingPin, kImmediate));
  immediate.pumpGui();
  immediate.runBlock();
  background.runBlock();
  EXPECT_EQ(messagesToGui(background, orlin::kLoadMessage), 2);  // slot 2
  EXPECT_EQ(backgroundStore.stamp(1), kNoStamp);

  // Answer what is out, so that the lock is free for the tests that follow
  // in this process.
  settleBackground(background);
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

// A Module built while another's load is out: that load's answer stamps
// nothing, though the sample is in the store.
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
  EXPECT_EQ(loader.statusChanges(orlin::kLinkPin), 0);
  EXPECT_EQ(store.stamp(2), kNoStamp);
  EXPECT_NE(store.buffer(2), nullptr);
  EXPECT_EQ(store.fileName(2), file.path());
}

}  // namespace
}  // namespace loadertest

// The message queues between the two objects of an instance, the GUI thread
// (GuiMode::thread) or the GUI pump (GuiMode::manual), and the destruction of
// both objects, which must drop or wait for the messages in flight.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "hostsim/instance_impl.h"

namespace hostsim {

// ---------------------------------------------------------------------------
// The host's side

void Instance::Impl::queueToGui(const Message& message) {
  {
    std::lock_guard lock(queueMutex);
    // Tested under the lock that destroyGui holds to set stopGui, so no message enters the queue
    // after its last emptying.
    if (wantGui && guiAlive.load() && !stopGui) {
      toGui.push_back(message);
      // notify_all, because the GUI thread, the wait functions and destroyAudio sleep on the same
      // condition with different predicates.
      queueChanged.notify_all();
      return;
    }
  }
  noteDropped(Side::audio, host_op::sendToGui, message);
}

void Instance::Impl::queueToAudio(const Message& message) {
  {
    std::lock_guard lock(queueMutex);
    if (audioAlive.load()) {
      toAudio.push_back(message);
      queueChanged.notify_all();
      return;
    }
  }
  noteDropped(Side::gui, gui_host_op::sendToAudio, message);
}

// Delivers what is queued at the start. The swap leaves messages posted by the module's handlers
// for the next call, so replies cannot keep this loop going, and the dispatch runs without a lock
// so that handlers may post.
int32_t Instance::Impl::deliverAudioMessages() {
  if (inProcess.load() || !audioAlive.load()) return 0;
  std::deque<Message> batch;
  {
    std::lock_guard lock(queueMutex);
    batch.swap(toAudio);
  }
  int32_t delivered = 0;
  for (const Message& message : batch) {
    // A handler may have led to destroyAudio; the rest of the batch is then logged as dropped.
    if (!audioAlive.load()) {
      noteDropped(Side::gui, gui_host_op::sendToAudio, message);
      continue;
    }
    // The test at the top was passed, so this counts a delivery during a process call that has
    // begun since.
    if (inProcess.load()) {
      std::lock_guard lock(logMutex);
      ++deliveriesDuringProcess;
    }
    rawDispatchAudio(module_op::guiMessage, message.index, message.value, message.pointer, 0.0f);
    {
      std::lock_guard lock(logMutex);
      ++audioDelivered;
    }
    ++delivered;
  }
  return delivered;
}

void Instance::Impl::deliverToGui(const Message& message) {
  if (!guiAlive.load()) {
    noteDropped(Side::audio, host_op::sendToGui, message);
    return;
  }
  rawDispatchGui(gui_op::audioMessage, message.index, message.value, message.pointer, 0.0f);
  std::lock_guard lock(logMutex);
  ++guiDelivered;
}

// Runs on the GUI thread. A stop goes before waiting messages: they are logged as dropped, not
// delivered, and then the object is destroyed on this same thread.
void Instance::Impl::guiLoop() {
  std::unique_lock lock(queueMutex);
  for (;;) {
    queueChanged.wait(lock, [&] { return stopGui || !toGui.empty(); });
    if (stopGui) break;
    const Message message = toGui.front();
    toGui.pop_front();
    // Set under the same lock as the pop, so destroyAudio finds a message either in the queue or
    // marked busy, never in between.
    guiBusy = true;
    guiDeliveryThread = std::this_thread::get_id();
    lock.unlock();
    deliverToGui(message);
    lock.lock();
    guiBusy = false;
    queueChanged.notify_all();
  }
  std::deque<Message> left;
  left.swap(toGui);
  lock.unlock();
  for (const Message& message : left) noteDropped(Side::audio, host_op::sendToGui, message);
  destroyGuiObject();
}

// guiAlive stays true and the context registered during the destroy call; a second call finds
// guiAlive false and does nothing.
void Instance::Impl::destroyGuiObject() {
  if (!guiAlive.load()) return;
  rawDispatchGui(gui_op::destroy, 0, 0, nullptr, 0.0f);
  guiAlive.store(false);
  unregister(gui, &guiContext);
}

// ---------------------------------------------------------------------------
// Instance

int32_t Instance::deliverAudioMessages() { return impl_->deliverAudioMessages(); }

// Messages queued during a delivery are taken in the same call while maxMessages allows: with a
// limit of 3 and one message whose handling queues another, the answer is 2. The count includes
// messages that deliverToGui could only log as dropped.
int32_t Instance::pumpGui(int32_t maxMessages) {
  Impl& d = *impl_;
  if (d.guiMode != GuiMode::manual) return 0;
  int32_t delivered = 0;
  while (delivered < maxMessages) {
    Message message;
    {
      std::lock_guard lock(d.queueMutex);
      if (d.toGui.empty()) break;
      message = d.toGui.front();
      d.toGui.pop_front();
      d.guiBusy = true;
      d.guiDeliveryThread = std::this_thread::get_id();
    }
    d.deliverToGui(message);
    {
      std::lock_guard lock(d.queueMutex);
      d.guiBusy = false;
      d.queueChanged.notify_all();
    }
    ++delivered;
  }
  return delivered;
}

// An empty queue is not enough: the last message leaves it before its delivery ends, hence
// guiBusy. Without a GUI thread it answers at once, since no thread is there to empty the queue
// during the wait.
bool Instance::waitGuiIdle(std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  std::unique_lock lock(d.queueMutex);
  if (d.guiMode == GuiMode::manual || !d.guiThread.joinable()) return d.toGui.empty() && !d.guiBusy;
  return d.queueChanged.wait_for(lock, timeout, [&] { return d.toGui.empty() && !d.guiBusy; });
}

bool Instance::waitAudioMessage(std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  std::unique_lock lock(d.queueMutex);
  return d.queueChanged.wait_for(lock, timeout, [&] { return !d.toAudio.empty(); });
}

int32_t Instance::pendingGuiMessages() const {
  std::lock_guard lock(impl_->queueMutex);
  return static_cast<int32_t>(impl_->toGui.size());
}

int32_t Instance::pendingAudioMessages() const {
  std::lock_guard lock(impl_->queueMutex);
  return static_cast<int32_t>(impl_->toAudio.size());
}

void Instance::postToGui(intptr_t index, intptr_t value, void* pointer) {
  impl_->queueToGui(Message{index, value, pointer});
}

void Instance::postToAudio(intptr_t index, intptr_t value, void* pointer) {
  impl_->queueToAudio(Message{index, value, pointer});
}

// Takes the messages out undelivered, without a log entry or a drop count. The notify lets
// waitGuiIdle see the empty queue.
std::vector<Message> Instance::takeGuiMessages() {
  std::lock_guard lock(impl_->queueMutex);
  std::vector<Message> taken(impl_->toGui.begin(), impl_->toGui.end());
  impl_->toGui.clear();
  impl_->queueChanged.notify_all();
  return taken;
}

std::vector<Message> Instance::takeAudioMessages() {
  std::lock_guard lock(impl_->queueMutex);
  std::vector<Message> taken(impl_->toAudio.begin(), impl_->toAudio.end());
  impl_->toAudio.clear();
  impl_->queueChanged.notify_all();
  return taken;
}

void Instance::destroyAudio() {
  Impl& d = *impl_;
  if (!d.audioAlive.load()) return;
  std::deque<Message> unsent;
  {
    // Messages for the GUI object carry addresses inside the audio object:
    // none may be delivered once it is gone, and none may be in delivery.
    // The GUI object reads the audio object's request in place while it
    // loads, so the wait has no bound: a slow load is waited for, never cut
    // short by closing the object under it.
    std::unique_lock lock(d.queueMutex);
    unsent.swap(d.toGui);
    if (d.guiBusy && d.guiDeliveryThread == std::this_thread::get_id()) {
      // Called from inside the GUI object's own message: it can never end.
      std::fprintf(stderr, "hostsim: destroyAudio called during a GUI delivery on the same thread\n");
      std::abort();
    }
    d.queueChanged.wait(lock, [&] { return !d.guiBusy; });
  }
  for (const Message& message : unsent) d.noteDropped(Side::audio, host_op::sendToGui, message);
  // The object still counts as alive during close, so what is posted to it meanwhile is queued,
  // then taken below and logged as dropped.
  d.rawDispatchAudio(module_op::close, 0, 0, nullptr, 0.0f);
  std::deque<Message> answers;
  {
    // Both steps under one lock: queueToAudio either gets its message into this swap or sees the
    // object gone.
    std::lock_guard lock(d.queueMutex);
    d.audioAlive.store(false);
    answers.swap(d.toAudio);
  }
  d.opened = false;
  Impl::unregister(d.audio, &d.audioContext);
  for (const Message& message : answers) d.noteDropped(Side::gui, gui_host_op::sendToAudio, message);
}

void Instance::destroyGui() {
  Impl& d = *impl_;
  // With a GUI thread the caller just asks and waits, so it must not be that thread. After the
  // join a second call falls through to the guiAlive test and returns.
  if (d.guiThread.joinable()) {
    {
      std::lock_guard lock(d.queueMutex);
      d.stopGui = true;
      d.queueChanged.notify_all();
    }
    d.guiThread.join();  // the thread destroys the object on its way out
    return;
  }
  if (!d.guiAlive.load()) return;
  std::deque<Message> unsent;
  {
    std::lock_guard lock(d.queueMutex);
    d.stopGui = true;
    unsent.swap(d.toGui);
  }
  for (const Message& message : unsent) d.noteDropped(Side::audio, host_op::sendToGui, message);
  d.destroyGuiObject();
}

}  // namespace hostsim

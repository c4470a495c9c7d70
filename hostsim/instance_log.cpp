// The log and counters of an instance. [any thread; one mutex per instance]
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hostsim/instance_impl.h"

namespace hostsim {

// Stores the entry and answers where it went, so that the caller can pass the mark to finishLog
// once the answer is known. With keepLog off nothing is stored, and the position SIZE_MAX fails
// finishLog's range test whatever the generation is.
Instance::Impl::LogMark Instance::Impl::addLog(LogEntry entry) {
  if (!keepLog) return LogMark{SIZE_MAX, 0};
  entry.clock = clock.load();
  std::lock_guard lock(logMutex);
  log.push_back(std::move(entry));
  return LogMark{log.size() - 1, logGeneration};
}

// Fills in a stored entry. The generation test covers a clearLog between the two calls: a mark for
// position 3 could otherwise write into the new fourth entry of the refilled log. A null text
// leaves the entry's text as it was.
void Instance::Impl::finishLog(LogMark mark, intptr_t answer, const std::string* text) {
  std::lock_guard lock(logMutex);
  if (mark.generation != logGeneration || mark.position >= log.size()) return;
  log[mark.position].answer = answer;
  if (text != nullptr) log[mark.position].text = *text;
}

// Takes logMutex twice, since addLog locks it itself and must not be called with it held. The
// counter goes up even when keepLog is off.
void Instance::Impl::noteDropped(Side side, int32_t op, const Message& message) {
  LogEntry entry;
  entry.kind = Kind::dropped;
  entry.side = side;
  entry.op = op;
  entry.index = message.index;
  entry.value = message.value;
  entry.pointer = message.pointer;
  addLog(std::move(entry));
  std::lock_guard lock(logMutex);
  ++dropped;
}

// Answers a copy made under the lock, so the caller can walk it while other threads go on logging.
std::vector<LogEntry> Instance::log() const {
  std::lock_guard lock(impl_->logMutex);
  return impl_->log;
}

void Instance::clearLog() {
  std::lock_guard lock(impl_->logMutex);
  impl_->log.clear();
  ++impl_->logGeneration;
}

// A pair that was never counted has no map entry and answers 0; find does not add one.
int32_t Instance::opCount(Side side, int32_t op) const {
  std::lock_guard lock(impl_->logMutex);
  auto it = impl_->opCounts.find({static_cast<int32_t>(side), op});
  return it != impl_->opCounts.end() ? it->second : 0;
}

int32_t Instance::processCalls() const {
  std::lock_guard lock(impl_->logMutex);
  return impl_->processCalls;
}

int32_t Instance::idleRequests() const {
  std::lock_guard lock(impl_->logMutex);
  return impl_->idleRequests;
}

int32_t Instance::blocksSkipped() const {
  std::lock_guard lock(impl_->logMutex);
  return impl_->blocksSkipped;
}

int32_t Instance::statusChanges(int32_t pin) const {
  std::lock_guard lock(impl_->logMutex);
  auto it = impl_->statusCounts.find(pin);
  return it != impl_->statusCounts.end() ? it->second : 0;
}

// -1 tells a pin without a recorded status from one recorded at clock 0.
int32_t Instance::lastStatusClock(int32_t pin) const {
  std::lock_guard lock(impl_->logMutex);
  auto it = impl_->statusClocks.find(pin);
  return it != impl_->statusClocks.end() ? it->second : -1;
}

int32_t Instance::eventsDelivered(int32_t pin) const {
  std::lock_guard lock(impl_->logMutex);
  auto it = impl_->eventCounts.find(pin);
  return it != impl_->eventCounts.end() ? it->second : 0;
}

int32_t Instance::guiMessagesDelivered() const {
  std::lock_guard lock(impl_->logMutex);
  return impl_->guiDelivered;
}

int32_t Instance::audioMessagesDelivered() const {
  std::lock_guard lock(impl_->logMutex);
  return impl_->audioDelivered;
}

int32_t Instance::messagesDropped() const {
  std::lock_guard lock(impl_->logMutex);
  return impl_->dropped;
}

int32_t Instance::deliveriesDuringProcess() const {
  std::lock_guard lock(impl_->logMutex);
  return impl_->deliveriesDuringProcess;
}

// Leaves the log and its generation alone, so dropped entries can remain in the log while
// messagesDropped answers 0.
void Instance::resetCounters() {
  Impl& d = *impl_;
  std::lock_guard lock(d.logMutex);
  d.opCounts.clear();
  d.statusCounts.clear();
  d.statusClocks.clear();
  d.eventCounts.clear();
  d.processCalls = 0;
  d.idleRequests = 0;
  d.blocksSkipped = 0;
  d.guiDelivered = 0;
  d.audioDelivered = 0;
  d.dropped = 0;
  d.deliveriesDuringProcess = 0;
}

}  // namespace hostsim

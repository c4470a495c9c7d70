/*
 * Defines the values shared by all loads of the process and the two functions that advance its
 * counters.
 */
#include "module/load_state.h"

namespace orlin {

std::atomic<int32_t> loadLock{kLockFree};
std::atomic<int32_t> loadGeneration{0};
std::atomic<int32_t> backgroundJob{kJobNone};
std::atomic<int32_t> backgroundSlot{-1};
std::atomic<float> hostSampleRate{44100.0f};
std::atomic<uint32_t> loadTicketSequence{0};

int32_t advanceLoadGeneration() {
  // Unsigned addition and the mask take 0x7FFFFFFF to 0 without signed overflow.
  const int32_t next = static_cast<int32_t>(
      (static_cast<uint32_t>(loadGeneration.load(std::memory_order_relaxed)) + 1u) & 0x7FFFFFFFu);
  // A separate load and store suffice because only the audio side writes this counter.
  loadGeneration.store(next, std::memory_order_relaxed);
  return next;
}

int32_t nextLoadTicket() {
  // fetch_add answers the old value, so the first tickets are -3, then -4.
  const uint32_t sequence = loadTicketSequence.fetch_add(1u, std::memory_order_relaxed) & kLoadTicketMask;
  return kFirstLoadTicket - static_cast<int32_t>(sequence);
}

}  // namespace orlin

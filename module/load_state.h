// The record that describes one load, the messages that carry it between the
// audio and GUI objects, and the process-wide values that order every load of
// every loader instance in the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "store/sample_store.h"

namespace orlin {

// One per Module, reused for every load. The scheduler fills it completely
// before a load; the attach message fills only the four table addresses.
// Read in place by the GuiModule (Background), for a load message only once it
// has taken the load's ticket from loadLock, and by the reader, which copies
// the fields it uses when it starts. The scheduler does not refill it while
// its load message is out.
struct LoadRequest {
  char* path;              // the slot's FileTable entry: name to open; failure writes the empty name
  SampleInfo* infoRecord;  // the slot's InfoTable record
  void** bufferSlot;       // the slot's BufferTable entry
  float normaliseGain;     // 0.0 = normalisation off
  float hostSampleRate;    // copy of the process-wide host sample rate
  int32_t lofiFactor;      // 1, 2, 4, 8 or 16
  int32_t stereoMode;      // 0 "Mono", 1 "Stereo"
  int32_t normaliseIndex;  // 0..5; not used by the reader
  int32_t slotIndex;       // 0..254; not used by the reader
  IdBlock* idBlock;        // the four table addresses the GuiModule takes
  void** bufferTable;
  SampleInfo* infoTable;
  char* fileTable;
  int32_t storageMode;     // 0 "32bit", 1 "16bit", 2 "Mixed"
};
#if SE_32BIT_LAYOUT
static_assert(sizeof(LoadRequest) == 56);
static_assert(offsetof(LoadRequest, normaliseGain) == 12);
static_assert(offsetof(LoadRequest, idBlock) == 36);
static_assert(offsetof(LoadRequest, storageMode) == 52);
#endif

// Message indices (host operation 17) and answers (GUI host operation 2).
// The load message carries the address of the request in its value and the
// load's ticket (below) in its pointer.
inline constexpr int32_t kLoadMessage = 0;
inline constexpr int32_t kAttachMessage = 1;
inline constexpr int32_t kAttachAnswer = -2;  // also: a message of value -2 is answered so
inline constexpr int32_t kLoadRefused = -1;   // the answer to a load message whose ticket is gone

// loadLock values.
inline constexpr int32_t kLockFree = 0;
inline constexpr int32_t kLockScan = -1;    // a scan owns the scheduler
inline constexpr int32_t kLockReader = -2;  // the reader runs
// A load message is out: the lock holds the load's ticket, a value of
// kFirstLoadTicket or below, unique per dispatch (the sequence wraps after
// kLoadTicketMask + 1 dispatches). The GuiModule takes the lock from its
// message's ticket to kLockReader with one compare-and-swap before it reads
// the request; once the panic input or the Module's destructor has freed the
// ticket, a late delivery of that message finds another value, reads nothing
// and is answered kLoadRefused.
inline constexpr int32_t kFirstLoadTicket = -3;
inline constexpr uint32_t kLoadTicketMask = 0x3FFFFFFFu;

inline constexpr bool isLoadTicket(int32_t lockValue) { return lockValue <= kFirstLoadTicket; }

// The next ticket of the process: kFirstLoadTicket - (sequence & kLoadTicketMask).
int32_t nextLoadTicket();

// The ticket as the load message's pointer argument, and back. A pointer that
// is no ticket (null, an address) answers kLockFree, which matches no ticket.
inline void* loadTicketPointer(int32_t ticket) { return reinterpret_cast<void*>(static_cast<intptr_t>(ticket)); }
inline int32_t loadTicketOf(const void* pointer) {
  const auto bits = reinterpret_cast<intptr_t>(pointer);
  const auto ticket = static_cast<int32_t>(bits);
  return static_cast<intptr_t>(ticket) == bits && isLoadTicket(ticket) ? ticket : kLockFree;
}

// backgroundJob values; only zero / non-zero matters to the scheduler.
inline constexpr int32_t kJobNone = 0;
inline constexpr int32_t kJobAwaitAttach = -1;
inline constexpr int32_t kJobDispatched = 12345678;

// Process-wide values, shared by every Module and GuiModule of the process.
// Relaxed loads and stores are the plain aligned 32-bit accesses of x86; the
// scan's compare-and-swap and the reader's release of the lock order the
// loads' memory between threads.
extern std::atomic<int32_t> loadLock;
extern std::atomic<int32_t> loadGeneration;  // 1, 2, ... 0x7FFFFFFF, 0, 1, ...
extern std::atomic<int32_t> backgroundJob;
extern std::atomic<int32_t> backgroundSlot;  // -1 = none
extern std::atomic<float> hostSampleRate;    // set by every open
extern std::atomic<uint32_t> loadTicketSequence;  // dispatches so far; see nextLoadTicket

// Advances loadGeneration: (value + 1) & 0x7FFFFFFF, stored back and answered.
int32_t advanceLoadGeneration();

}  // namespace orlin

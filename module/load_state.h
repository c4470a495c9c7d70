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

// ---------------------------------------------------------------------------
// The Background protocol: who writes what, on which side, in which order.
//
// Sides. Every Module operation (open, onPinChange, process, onGuiMessage,
// the destructor) runs on the audio side, and the host runs them one at a
// time for all the Modules of the process. A GuiModule's onAudioMessage, and
// with it a Background reader, runs on the GUI side, alongside them.
//
// loadLock, the one lock of the process (values below). Its writers:
//   audio  the scan's compare-and-swap 0 -> kLockScan (acq_rel) and, past
//          the last slot, its store of 0 (release); a Background dispatch
//          stores the load's ticket (release: the request it has just filled
//          goes with it); an Immediate load stores kLockScan (release) before
//          the reader starts; the panic input swaps kLockScan or any ticket
//          -> 0, never kLockReader; a Module's destructor and its own panic
//          input swap its own ticket -> 0 (both acq_rel).
//   GUI    the GuiModule swaps its message's ticket -> kLockReader (acq_rel)
//          before it reads the request; a failed swap reads nothing.
//   reader stores kLockReader at its start and 0 at its end (release: the
//          slot's buffer, record and, on failure, entry go with it).
// A Background reader runs only between a successful swap to kLockReader and
// its own store of 0, an Immediate one only inside the scan of its Module on
// the audio side, and nothing else replaces kLockReader. A ticket is never
// put back once it has left the lock (tickets repeat only after
// kLoadTicketMask + 1 dispatches). So a Module whose ticket is no longer in
// the lock and that reads (acquire) any value but kLockReader knows that no
// reader is working on its load, nor ever will be.
//
// The request and the store. A Module writes its LoadRequest on the audio
// side, only while no load message of it is out; the dispatch's store of the
// ticket publishes it, and the GuiModule's swap takes it over. (Attach
// messages read only the four table addresses, which are written once per
// open.) A slot's entry, settings bytes and stamp are written by its Module
// on the audio side; its buffer, record and, on failure, entry by the reader
// of its load, which alone uses LoaderState; the stamp, buffer and entry of
// every slot by the last user's release of the store, on its own side (no
// load of that store is out then). loadGeneration is written on the
// audio side only; hostSampleRate by every open and every reader (relaxed).
//
// The Module's wait (audio-side members of Module: the slot and ticket of its
// load message that is out). While it waits, the Module neither scans nor
// writes its request, nor the entry of that slot. The wait ends
//   - with the answer that names the load (below);
//   - by its own panic input: at once, or, when a reader runs at that moment
//     (perhaps on this very load), in the first process call that finds no
//     reader running; the slot is then marked and its name emptied, so that
//     its next scan loads it again, and the late answer, if any, is stale;
//   - with the Module's destructor, which takes its ticket back if it is still
//     in the lock and empties the slot's name, so that a Module taking the
//     store over loads the slot again. The host must not destroy a Module
//     while its GuiModule is inside onAudioMessage for it, and drops the
//     messages it still holds.
//
// Answers. Every answer to a load message carries that message's ticket in
// its pointer: 0 loaded, -1 failed (the reader emptied the slot), kLoadRefused
// (the ticket was gone: nothing was read or written). The Module acts on an
// answer only when its ticket is the one it waits for; any other answer is
// stale and changes nothing at all. A refusal marks the slot and empties its
// name, so that the Module's next scan loads it again: another Module's panic
// input freed the lock, and the load that was queued is carried out later by
// its own Module. Attach answers (kAttachAnswer, pointer null) name no load.
//
// Stamps. Only a Module makes a slot's stamp valid, on the audio side, with
// release order (players read it with acquire): after readWavFile returned 0
// (Immediate), or on the answer 0 that names the slot's load (Background),
// which the GuiModule sends after the reader's release of the lock. A scan
// takes a marked slot as unchanged only while its stamp is valid: a slot left
// at -1 under the name and settings asked for (a load whose answer was never
// stamped, a file pin that named another file and then this one again) is
// loaded again.
//
// backgroundJob is read and written on the audio side only (relaxed). Open,
// an attach message and a dispatch set it; any answer that is not stale
// clears it, and so does a Module that set it when its own wait ends without
// an answer (its panic input, its destructor), and every panic input, since
// the answer awaited may be a refusal by then, or never come (a message the
// host lost, a GuiModule gone). It only holds back Background scans: the lock
// and each Module's own wait keep the loads apart, so clearing it early stops
// nothing.
//
// backgroundSlot is written at every dispatch and by every Module
// constructor; the answer's ticket, not this value, decides which slot is
// stamped.
// ---------------------------------------------------------------------------

// Message indices (host operation 17) and answers (GUI host operation 2).
// The load message carries the address of the request in its value and the
// load's ticket (below) in its pointer; its answer carries the same ticket.
inline constexpr int32_t kLoadMessage = 0;
inline constexpr int32_t kAttachMessage = 1;
inline constexpr int32_t kAttachAnswer = -2;  // also: a message of value -2 is answered so
inline constexpr int32_t kLoadRefused = -3;   // the answer to a load message whose ticket is gone

// loadLock values.
inline constexpr int32_t kLockFree = 0;
inline constexpr int32_t kLockScan = -1;    // a scan owns the scheduler
inline constexpr int32_t kLockReader = -2;  // the reader runs
// A load message is out: the lock holds the load's ticket, a value of
// kFirstLoadTicket or below, unique per dispatch (the sequence wraps after
// kLoadTicketMask + 1 dispatches). Once the panic input or the Module's
// destructor has freed the ticket, a late delivery of that message finds
// another value, reads nothing and is refused.
inline constexpr int32_t kFirstLoadTicket = -3;
inline constexpr uint32_t kLoadTicketMask = 0x3FFFFFFFu;

inline constexpr bool isLoadTicket(int32_t lockValue) { return lockValue <= kFirstLoadTicket; }

// The next ticket of the process: kFirstLoadTicket - (sequence & kLoadTicketMask).
int32_t nextLoadTicket();

// The ticket as a message's pointer argument, and back. A pointer that is no
// ticket (null, an address) answers kLockFree, which matches no ticket.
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
// orders that matter are those of loadLock and of the stamps, above.
extern std::atomic<int32_t> loadLock;
extern std::atomic<int32_t> loadGeneration;  // 1, 2, ... 0x7FFFFFFF, 0, 1, ...
extern std::atomic<int32_t> backgroundJob;
extern std::atomic<int32_t> backgroundSlot;  // -1 = none
extern std::atomic<float> hostSampleRate;    // set by every open
extern std::atomic<uint32_t> loadTicketSequence;  // dispatches so far; see nextLoadTicket

// Advances loadGeneration: (value + 1) & 0x7FFFFFFF, stored back and answered.
int32_t advanceLoadGeneration();

}  // namespace orlin

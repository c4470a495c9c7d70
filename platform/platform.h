// File access and heap for the reader: the Windows calls on Windows
// (_lopen/_lread/_lclose, HeapAlloc/HeapFree), a POSIX layer with the same
// contract on Linux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orlin::platform {

using FileHandle = intptr_t;
inline constexpr FileHandle kInvalidFile = -1;

// Opens `name` for reading; kInvalidFile on failure (missing file, empty name).
FileHandle openRead(const char* name);
// Reads up to `count` bytes; answers the count delivered (fewer at the end of
// the file, 0 at its end) or -1 on error.
int32_t read(FileHandle file, void* buffer, uint32_t count);
// Moves forward by up to `count` bytes, never past the end of the file;
// answers how many bytes were passed over, -1 on error.
int64_t skip(FileHandle file, uint32_t count);
// Bytes from the current position to the end of the file; -1 if unknown.
int64_t remaining(FileHandle file);
// The current position, counted from the start of the file; -1 if unknown.
int64_t position(FileHandle file);
// Moves to `offset` bytes from the start of the file; false on error.
bool seekTo(FileHandle file, int64_t offset);
void close(FileHandle file);

// Process heap. Null on failure. [any thread]
void* heapAlloc(size_t bytes);
void heapFree(void* block);
// Blocks allocated through heapAlloc and not yet freed, process-wide: lets tests
// prove that every buffer is freed exactly once.
int32_t liveHeapBlocks();

// --- Heap tracking: what tests, the fuzzer and the soak ask of the heap ---
//
// Off unless a program switches it on; the product never does. Off, each
// heapAlloc and heapFree costs a few relaxed atomic operations on top of the
// system call (the loader makes two allocations per load). On, each also
// takes one mutex and keeps the block's address and size in a table, so that
// the questions below can be answered and a free of anything that is not a
// live block is caught: counted as a bad free and NOT passed to the system
// heap (a double free or a foreign free is reported, never carried out).
//
// The table must know every live block, so tracking can be switched on only
// while no block allocated here is live (liveHeapBlocks() == 0): at the start
// of a program or of a test. Switching off forgets the table.
//
// Threads: setHeapTracking only while no other thread allocates or frees
// through this layer (at the start or end of a test, with no load running);
// every other function from any thread, at any time. An answer is a snapshot: a block can be freed right after it. A caller that
// asks about a sample buffer must know that no load of that slot runs (the
// player's rule: only while the slot's stamp is not -1, on the audio thread).
// The state belongs to this copy of the module code: a program that loads the
// module library at run time (dlopen, LoadLibrary) cannot see that library's
// heap through it; link the module code in (hostsim's Library::fromExports).
// Answers whether tracking is now as asked: switching on is refused (false,
// tracking stays off) while a block is live; switching off always succeeds.
bool setHeapTracking(bool on);
bool heapTracking();

struct HeapCounts {
  uint64_t allocations = 0;  // heapAlloc calls that answered a block
  uint64_t failures = 0;     // heapAlloc calls that answered null (the test hook included)
  uint64_t frees = 0;        // heapFree calls that freed a block
  uint64_t badFrees = 0;     // tracking on: heapFree of an address that is no live block
  uint64_t trustedFrees = 0; // tracking on: frees of a block that a watched table still
                             // trusts (below)
};
// Counts since the process started (tracking on or off, except the last two).
HeapCounts heapCounts();

// A live block: its first byte and the size asked of heapAlloc.
struct HeapBlock {
  const void* start = nullptr;
  size_t bytes = 0;
};
// Tracking on: the size of the live block that begins at `start`; -1 when no
// live block begins there (or tracking is off).
int64_t liveBlockBytes(const void* start);
// Tracking on: true when the bytes [address, address + bytes) lie inside one
// live block (a count of 0 asks about the single byte at `address`), and then
// that block in *block (when not null). False when tracking is off.
bool rangeInLiveBlock(const void* address, size_t bytes, HeapBlock* block = nullptr);

// --- The players' invariant, checked at every free while tracking is on ---
//
// A player trusts a record of a store's InfoTable while its stamp is not -1
// and reads the block its addresses lead into; so no block may be freed
// while a record that a player may trust points into it. The heap layer
// does not know the records: a table is watched with a check of its own
// (the store's, watchInfoTable in store/sample_store.h), which answers
// whether a record it trusts points into a block. While tracking is on,
// every heapFree of a live block first asks every watched table; a free of
// a block that one of them trusts counts as a trusted free
// (HeapCounts::trustedFrees), its description is kept (lastTrustedFree), and
// the free is still carried out. Tests see a violation in the counts, as a
// bad free: the test that caused it fails.
//
// Watching is for tracking on only: watchTable answers false and does
// nothing while it is off, and switching tracking on or off forgets every
// table. A watched table must stay in place until unwatchTable. [any
// thread; the checks run on the thread that frees, under one mutex]
//
// A check answers true, with a line of words in `why` (whyBytes, NUL
// included), when a record that `table` holds and a player trusts points
// into `block`.
using TrustCheck = bool (*)(const void* table, const HeapBlock& block, char* why, size_t whyBytes);
bool watchTable(const void* table, TrustCheck check);  // a table watched twice is asked once
void unwatchTable(const void* table);
// The most recent trusted free of the process, in words ("" for none).
std::string lastTrustedFree();

// Test hook, inert unless set: makes the nth heapAlloc from now on fail (1 =
// the next one), once; 0 turns it off. Lets tests reach every path that
// handles a failed allocation.
void failHeapAllocation(int32_t nth);
// Size asked of the most recent successful heapAlloc: lets tests check block sizes.
size_t lastHeapAllocationBytes();

}  // namespace orlin::platform

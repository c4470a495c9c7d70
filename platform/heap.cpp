// Heap bookkeeping shared by both platforms: counts, the size of the last
// block, the test hook that fails the nth allocation, and the tracking table
// that tests switch on, with the players' invariant checked at every free.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/system_heap.h"

namespace orlin::platform {

namespace {
std::atomic<int32_t> liveBlocks{0};
std::atomic<int32_t> failCountdown{0};  // 0: no allocation is made to fail
std::atomic<size_t> lastBytes{0};
std::atomic<uint64_t> allocationCount{0};
std::atomic<uint64_t> failureCount{0};
std::atomic<uint64_t> freeCount{0};
std::atomic<bool> trackingOn{false};

// The live blocks allocated while tracking is on. Never destroyed, so that a
// free made while the process exits still finds it.
struct Tracker {
  std::mutex mutex;
  std::map<uintptr_t, size_t> blocks;  // start address -> bytes asked
  uint64_t badFrees = 0;
};
Tracker& tracker() {
  static Tracker* t = new Tracker;
  return *t;
}

// The watched tables and the last trusted free. A mutex of its own, so that
// the checks, which read the tables at length, do not hold the tracker's;
// where both are held, the tracker's is taken first.
struct Watch {
  std::mutex mutex;
  std::vector<std::pair<const void*, TrustCheck>> tables;
  uint64_t trustedFrees = 0;
  std::string last;
};
Watch& watch() {
  static Watch* w = new Watch;
  return *w;
}

constexpr size_t kWhyBytes = 200;

// Tracking on, before a live block is freed: does a watched table trust it?
void checkTrust(const HeapBlock& block) {
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  for (const auto& [table, check] : w.tables) {
    char why[kWhyBytes] = {};
    if (!check(table, block, why, sizeof why)) continue;
    ++w.trustedFrees;
    w.last = why;
  }
}

// Counts one allocation against the test hook; true when this one must fail.
bool allocationMustFail() {
  int32_t left = failCountdown.load(std::memory_order_relaxed);
  while (left > 0) {
    if (failCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left == 1;
  }
  return false;
}

// Tracking on: takes the block out of the table, its size into *bytes. False
// for a bad free, which the caller must not carry out.
bool untrack(void* block, size_t* bytes) {
  Tracker& t = tracker();
  std::lock_guard lock(t.mutex);
  const auto it = t.blocks.find(reinterpret_cast<uintptr_t>(block));
  if (it == t.blocks.end()) {
    ++t.badFrees;
    return false;
  }
  *bytes = it->second;
  t.blocks.erase(it);
  return true;
}
}  // namespace

void failHeapAllocation(int32_t nth) { failCountdown.store(nth > 0 ? nth : 0, std::memory_order_relaxed); }

void* heapAlloc(size_t bytes) {
  void* block = allocationMustFail() ? nullptr : systemHeapAlloc(bytes);
  if (block == nullptr) {
    failureCount.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  if (trackingOn.load(std::memory_order_relaxed)) {
    Tracker& t = tracker();
    std::lock_guard lock(t.mutex);
    t.blocks[reinterpret_cast<uintptr_t>(block)] = bytes;
  }
  liveBlocks.fetch_add(1, std::memory_order_relaxed);
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  lastBytes.store(bytes, std::memory_order_relaxed);
  return block;
}

void heapFree(void* block) {
  if (block == nullptr) return;
  if (trackingOn.load(std::memory_order_relaxed)) {
    size_t bytes = 0;
    if (!untrack(block, &bytes)) return;
    checkTrust(HeapBlock{block, bytes});
  }
  liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  freeCount.fetch_add(1, std::memory_order_relaxed);
  systemHeapFree(block);
}

int32_t liveHeapBlocks() { return liveBlocks.load(std::memory_order_relaxed); }

size_t lastHeapAllocationBytes() { return lastBytes.load(std::memory_order_relaxed); }

bool setHeapTracking(bool on) {
  Tracker& t = tracker();
  std::lock_guard lock(t.mutex);
  if (on == trackingOn.load(std::memory_order_relaxed)) return true;
  if (on && liveBlocks.load(std::memory_order_relaxed) != 0) return false;  // blocks the table would not know
  t.blocks.clear();
  {
    Watch& w = watch();
    std::lock_guard watchLock(w.mutex);
    w.tables.clear();
  }
  trackingOn.store(on, std::memory_order_relaxed);
  return true;
}

bool heapTracking() { return trackingOn.load(std::memory_order_relaxed); }

HeapCounts heapCounts() {
  HeapCounts c;
  c.allocations = allocationCount.load(std::memory_order_relaxed);
  c.failures = failureCount.load(std::memory_order_relaxed);
  c.frees = freeCount.load(std::memory_order_relaxed);
  Tracker& t = tracker();
  std::lock_guard lock(t.mutex);
  c.badFrees = t.badFrees;
  Watch& w = watch();
  std::lock_guard watchLock(w.mutex);
  c.trustedFrees = w.trustedFrees;
  return c;
}

bool watchTable(const void* table, TrustCheck check) {
  if (!trackingOn.load(std::memory_order_relaxed) || table == nullptr || check == nullptr) return false;
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  const auto known = [table](const auto& entry) { return entry.first == table; };
  if (std::none_of(w.tables.begin(), w.tables.end(), known)) w.tables.emplace_back(table, check);
  return true;
}

void unwatchTable(const void* table) {
  if (!trackingOn.load(std::memory_order_relaxed)) return;
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  std::erase_if(w.tables, [table](const auto& entry) { return entry.first == table; });
}

std::string lastTrustedFree() {
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  return w.last;
}

int64_t liveBlockBytes(const void* start) {
  Tracker& t = tracker();
  std::lock_guard lock(t.mutex);
  if (!trackingOn.load(std::memory_order_relaxed)) return -1;
  const auto it = t.blocks.find(reinterpret_cast<uintptr_t>(start));
  return it != t.blocks.end() ? static_cast<int64_t>(it->second) : -1;
}

bool rangeInLiveBlock(const void* address, size_t bytes, HeapBlock* block) {
  const auto first = reinterpret_cast<uintptr_t>(address);
  const size_t count = bytes != 0 ? bytes : 1;
  Tracker& t = tracker();
  std::lock_guard lock(t.mutex);
  if (!trackingOn.load(std::memory_order_relaxed)) return false;
  auto it = t.blocks.upper_bound(first);  // the first block that starts after `address`
  if (it == t.blocks.begin()) return false;
  --it;
  const uintptr_t offset = first - it->first;
  if (offset >= it->second || count > it->second - offset) return false;
  if (block != nullptr) *block = HeapBlock{reinterpret_cast<const void*>(it->first), it->second};
  return true;
}

}  // namespace orlin::platform

// Heap bookkeeping shared by both platforms: counts, the size of the last
// block, the test hook that fails the nth allocation, and the tracking table
// that tests switch on.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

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

// Counts one allocation against the test hook; true when this one must fail.
bool allocationMustFail() {
  int32_t left = failCountdown.load(std::memory_order_relaxed);
  while (left > 0) {
    if (failCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left == 1;
  }
  return false;
}

// Tracking on: takes the block out of the table. False for a bad free, which
// the caller must not carry out.
bool untrack(void* block) {
  Tracker& t = tracker();
  std::lock_guard lock(t.mutex);
  const auto it = t.blocks.find(reinterpret_cast<uintptr_t>(block));
  if (it == t.blocks.end()) {
    ++t.badFrees;
    return false;
  }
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
  if (trackingOn.load(std::memory_order_relaxed) && !untrack(block)) return;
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
  return c;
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

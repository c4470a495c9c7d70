// Heap bookkeeping shared by both platforms: live-block count, the size of the
// last block and the test hook that fails the nth allocation.
#include <atomic>

#include "platform/platform.h"
#include "platform/system_heap.h"

namespace orlin::platform {

namespace {
std::atomic<int32_t> liveBlocks{0};
std::atomic<int32_t> failCountdown{0};  // 0: no allocation is made to fail
std::atomic<size_t> lastBytes{0};

// Counts one allocation against the test hook; true when this one must fail.
bool allocationMustFail() {
  int32_t left = failCountdown.load(std::memory_order_relaxed);
  while (left > 0) {
    if (failCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left == 1;
  }
  return false;
}
}  // namespace

void failHeapAllocation(int32_t nth) { failCountdown.store(nth > 0 ? nth : 0, std::memory_order_relaxed); }

void* heapAlloc(size_t bytes) {
  if (allocationMustFail()) return nullptr;
  void* block = systemHeapAlloc(bytes);
  if (block != nullptr) {
    liveBlocks.fetch_add(1, std::memory_order_relaxed);
    lastBytes.store(bytes, std::memory_order_relaxed);
  }
  return block;
}

void heapFree(void* block) {
  if (block == nullptr) return;
  liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  systemHeapFree(block);
}

int32_t liveHeapBlocks() { return liveBlocks.load(std::memory_order_relaxed); }

size_t lastHeapAllocationBytes() { return lastBytes.load(std::memory_order_relaxed); }

}  // namespace orlin::platform

// heap_ceiling: what the process heap gives this 32-bit process through the
// loader's heap calls. Prints the largest single block, then what blocks of
// several sizes give together before the heap refuses one, and ends with
// "heap_ceiling: done". Nothing is written into the blocks, so the figures
// are of address space and commit, not of memory touched.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
// Block sizes are searched to this step; the largest block asked is just
// below 4 GiB, more than any 32-bit process has.
constexpr uint64_t kStep = kMiB;
constexpr uint64_t kMostAsked = (uint64_t{4} << 30) - kStep;
// Blocks of these sizes are taken until the heap refuses one.
constexpr uint64_t kBlockSizes[] = {256 * kMiB, 64 * kMiB, 16 * kMiB, kMiB};

bool fits(uint64_t bytes) {
  if (bytes > SIZE_MAX) return false;
  void* block = orlin::platform::heapAlloc(static_cast<size_t>(bytes));
  if (block == nullptr) return false;
  orlin::platform::heapFree(block);
  return true;
}

// The largest multiple of kStep that one allocation gets now.
uint64_t largestBlock() {
  uint64_t low = 0;                  // fits (0: none found yet)
  uint64_t high = kMostAsked + kStep;  // does not fit
  while (high - low > kStep) {
    const uint64_t mid = (low + (high - low) / 2) / kStep * kStep;
    if (fits(mid)) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return low;
}

struct Together {
  uint64_t bytes = 0;
  uint64_t blocks = 0;
};

// Blocks of `size` taken until one is refused, then all freed.
Together blocksOf(uint64_t size) {
  std::vector<void*> held;
  Together t;
  for (;;) {
    void* block = orlin::platform::heapAlloc(static_cast<size_t>(size));
    if (block == nullptr) break;
    held.push_back(block);
    t.bytes += size;
    ++t.blocks;
  }
  for (void* block : held) orlin::platform::heapFree(block);
  return t;
}

// The largest block, then the largest of what is left, and so on down to
// kStep: what a patch of samples that each take the room left could hold.
Together largestFirst() {
  std::vector<void*> held;
  Together t;
  for (;;) {
    const uint64_t size = largestBlock();
    if (size == 0) break;
    void* block = orlin::platform::heapAlloc(static_cast<size_t>(size));
    if (block == nullptr) break;
    held.push_back(block);
    t.bytes += size;
    ++t.blocks;
  }
  for (void* block : held) orlin::platform::heapFree(block);
  return t;
}

const char* largeAddressAware() {
#if defined(_WIN32)
  const auto* image = reinterpret_cast<const uint8_t*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  return (nt->FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE) != 0 ? "yes" : "no";
#else
  return "does not apply";
#endif
}

}  // namespace

int main() {
#if defined(_WIN32)
  std::printf("heap_ceiling: 32-bit Windows process, HeapAlloc on GetProcessHeap; large-address aware: %s\n",
              largeAddressAware());
#else
  std::printf("heap_ceiling: 32-bit Linux process, malloc; large-address aware: %s\n", largeAddressAware());
#endif
  std::printf("largest block: %" PRIu64 " MiB\n", largestBlock() / kMiB);
  const Together first = largestFirst();
  std::printf("all blocks, each the largest left: %" PRIu64 " MiB in %" PRIu64 " blocks\n", first.bytes / kMiB,
              first.blocks);
  for (uint64_t size : kBlockSizes) {
    const Together t = blocksOf(size);
    std::printf("all blocks of %" PRIu64 " MiB: %" PRIu64 " MiB in %" PRIu64 " blocks\n", size / kMiB,
                t.bytes / kMiB, t.blocks);
  }
  std::printf("heap_ceiling: done\n");
  return 0;
}

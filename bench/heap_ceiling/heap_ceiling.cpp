// heap_ceiling: what the process heap gives this 32-bit process through the
// loader's heap calls. Prints the largest single block, then what blocks of
// several sizes give together before the heap refuses one, and ends with
// "heap_ceiling: done". Nothing is written into the blocks, so the figures
// are of address space and commit, not of memory touched.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "tools/sehost/common/memory.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

constexpr uint64_t kMiB = sehost::kMiB;
// Blocks of these sizes are taken until the heap refuses one.
constexpr uint64_t kBlockSizes[] = {256 * kMiB, 64 * kMiB, 16 * kMiB, kMiB};

struct Together {
  uint64_t bytes = 0;
  uint64_t blocks = 0;
};

// Blocks of the sizes `next` answers taken until one is refused (or `next`
// answers 0), then all freed.
template <typename Next>
Together takeUntilRefused(Next next) {
  std::vector<void*> held;
  Together t;
  for (uint64_t size = next(); size != 0; size = next()) {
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
  // The probe sehost makes when a sample finds no room.
  const std::optional<uint64_t> largest = sehost::largestBlockFreeNow();
  if (!largest) {
    std::printf("heap_ceiling: not measured: under AddressSanitizer a refused size ends the program\n");
    std::printf("heap_ceiling: done\n");
    return 0;
  }
  std::printf("largest block: %" PRIu64 " MiB\n", *largest / kMiB);
  // The largest block, then the largest of what is left, and so on: what a
  // patch of samples that each take the room left could hold.
  const Together first = takeUntilRefused([] { return sehost::largestBlockFreeNow().value_or(0); });
  std::printf("all blocks, each the largest left: %" PRIu64 " MiB in %" PRIu64 " blocks\n", first.bytes / kMiB,
              first.blocks);
  for (const uint64_t size : kBlockSizes) {
    const Together t = takeUntilRefused([size] { return size; });
    std::printf("all blocks of %" PRIu64 " MiB: %" PRIu64 " MiB in %" PRIu64 " blocks\n", size / kMiB,
                t.bytes / kMiB, t.blocks);
  }
  std::printf("heap_ceiling: done\n");
  return 0;
}

/*
 * Keeps the process's named blocks in one list behind one mutex, which every public function holds
 * for its whole run. Only request adds a block; the other functions look blocks up, set the knobs
 * that change what request answers, or clear everything. The list stores pointers to separately
 * allocated memory, so a block keeps its address while the list grows, until freeAll.
 */
#include "hostsim/shared_blocks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace hostsim::shared {

namespace {

struct SharedBlock {
  std::string name;
  void* memory = nullptr;
  int32_t words = 0;
};

struct SharedRegistry {
  std::mutex mutex;
  std::vector<SharedBlock> blocks;
  std::unordered_set<std::string> nullNames;
  std::unordered_set<std::string> forcedNames;
  int32_t mismatches = 0;

  // The caller must hold the mutex. The result points into the vector, so it is good only until
  // the next push_back or clear.
  SharedBlock* find(std::string_view name) {
    for (SharedBlock& block : blocks)
      if (block.name == name) return &block;
    return nullptr;
  }
};

SharedRegistry& sharedRegistry() {
  // Never deleted, so calls made from static destructors at process exit still find a live
  // registry and mutex.
  static SharedRegistry* registry = new SharedRegistry;
  return *registry;
}

constexpr size_t kWordBytes = 4;

}  // namespace

intptr_t request(void** slot, int32_t words, const char* name) {
  SharedRegistry& registry = sharedRegistry();
  std::lock_guard lock(registry.mutex);
  void* memory = nullptr;
  intptr_t created = 0;
  // The null test comes first because count builds a std::string from name. A name set null skips
  // the lookup too, so an existing block is hidden but kept.
  if (name != nullptr && words >= 0 && registry.nullNames.count(name) == 0) {
    SharedBlock* block = registry.find(name);
    if (block != nullptr) {
      // The recorded size is not raised, so each larger request counts again: a block of 10 words
      // asked for 20 and then 30 adds two mismatches.
      if (words > block->words) ++registry.mismatches;
      memory = block->memory;
    } else {
      // At least one word, so that every name has an address of its own.
      const size_t count = std::max<size_t>(static_cast<size_t>(words), 1);
      memory = std::calloc(count, kWordBytes);
      if (memory != nullptr) {
        // Records the size asked for, not the size allocated: a request for 0 words gets 4 bytes
        // but records 0, and a later request for 1 word counts as a mismatch.
        registry.blocks.push_back(SharedBlock{name, memory, words});
        created = 1;
      }
    }
    // Forcing changes only the answer, and only when there is memory, so a failed allocation still
    // answers 0.
    if (memory != nullptr && registry.forcedNames.count(name) != 0) created = 1;
  }
  if (slot != nullptr) *slot = memory;
  return created;
}

void* find(std::string_view name) {
  SharedRegistry& registry = sharedRegistry();
  std::lock_guard lock(registry.mutex);
  SharedBlock* block = registry.find(name);
  return block != nullptr ? block->memory : nullptr;
}

int32_t words(std::string_view name) {
  SharedRegistry& registry = sharedRegistry();
  std::lock_guard lock(registry.mutex);
  SharedBlock* block = registry.find(name);
  return block != nullptr ? block->words : -1;
}

std::vector<std::string> names() {
  SharedRegistry& registry = sharedRegistry();
  std::lock_guard lock(registry.mutex);
  std::vector<std::string> result;
  result.reserve(registry.blocks.size());
  for (const SharedBlock& block : registry.blocks) result.push_back(block.name);
  return result;
}

int32_t sizeMismatches() {
  SharedRegistry& registry = sharedRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.mismatches;
}

void setNull(std::string_view name, bool on) {
  SharedRegistry& registry = sharedRegistry();
  std::lock_guard lock(registry.mutex);
  if (on)
    registry.nullNames.emplace(name);
  else
    registry.nullNames.erase(std::string(name));
}

void setForceCreated(std::string_view name, bool on) {
  SharedRegistry& registry = sharedRegistry();
  std::lock_guard lock(registry.mutex);
  if (on)
    registry.forcedNames.emplace(name);
  else
    registry.forcedNames.erase(std::string(name));
}

void freeAll() {
  SharedRegistry& registry = sharedRegistry();
  std::lock_guard lock(registry.mutex);
  // The entries hold raw pointers that clear would not free, so the memory must go first.
  for (SharedBlock& block : registry.blocks) std::free(block.memory);
  registry.blocks.clear();
  registry.nullNames.clear();
  registry.forcedNames.clear();
  registry.mismatches = 0;
}

}  // namespace hostsim::shared

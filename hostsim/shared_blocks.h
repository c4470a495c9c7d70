// Named process-wide memory blocks: host operation 20 of the simulated host.
//
// The blocks live in one registry for the whole process, shared by every host
// and instance, as the real host shares them between the modules of a patch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hostsim::shared {

// Host operation 20 itself: writes into *slot the address of the zeroed block
// called `name` of `words` 32-bit words, creating it when absent; answers 1
// when this call created it, 0 otherwise. The same name always yields the same
// block (a later request for more words than the block has still gets the
// existing block; the mismatch is counted, see sizeMismatches). A null name,
// negative size or failed allocation writes null and answers 0; a null slot
// writes nothing. [any thread; one mutex for the process]
intptr_t request(void** slot, int32_t words, const char* name);

// Test access: the block of that name, null when absent.
void* find(std::string_view name);
// Its size in words as first requested; -1 when absent.
int32_t words(std::string_view name);
// Names of every block, in creation order.
std::vector<std::string> names();
// Requests that found an existing block smaller than they asked for.
int32_t sizeMismatches();

// Knobs. A name set "null" yields a null table (answer 0, nothing created).
void setNull(std::string_view name, bool on);
// A name set "forced" always answers 1 (created), also for an existing block,
// whose contents are left as they are.
void setForceCreated(std::string_view name, bool on);

// Frees every block and clears the knobs and the mismatch count. Only between
// tests: no module may still hold a block address.
void freeAll();

}  // namespace hostsim::shared

// The operating system's heap, under the bookkeeping of heap.cpp: one pair of
// calls per platform file.
#pragma once

#include <cstddef>

namespace orlin::platform {

void* systemHeapAlloc(size_t bytes);  // null on failure
void systemHeapFree(void* block);     // never null

}  // namespace orlin::platform

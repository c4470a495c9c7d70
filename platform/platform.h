// File access and heap for the reader: the Windows calls on Windows
// (_lopen/_lread/_lclose, HeapAlloc/HeapFree), a POSIX layer with the same
// contract on Linux.
#pragma once

#include <cstddef>
#include <cstdint>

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
void close(FileHandle file);

// Process heap. Null on failure.
void* heapAlloc(size_t bytes);
void heapFree(void* block);
// Blocks allocated through heapAlloc and not yet freed, process-wide: lets tests
// prove that every buffer is freed exactly once.
int32_t liveHeapBlocks();

// Test hook, inert unless set: makes the nth heapAlloc from now on fail (1 =
// the next one), once; 0 turns it off. Lets tests reach every path that
// handles a failed allocation.
void failHeapAllocation(int32_t nth);
// Size asked of the most recent successful heapAlloc: lets tests check block sizes.
size_t lastHeapAllocationBytes();

}  // namespace orlin::platform

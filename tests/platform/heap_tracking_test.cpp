// Heap tracking on the system heap of the build (malloc on Linux, HeapAlloc
// under wine): block sizes and ranges are known exactly, double and foreign
// frees are caught and never reach the system heap, tracking begins only
// while no block is live, and a free of a block that a watched InfoTable
// record still lets a player trust is counted.
//
//   heap_tracking_test
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "store/sample_buffer.h"
#include "store/sample_store.h"

namespace {

namespace platform = orlin::platform;

// Failed checks add up here instead of stopping the run, so later tests still report; main turns a
// count other than 0 into exit code 1.
int failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what.c_str());
    ++failures;
  }
}

const uint8_t* bytesOf(const void* p) { return static_cast<const uint8_t*>(p); }

// Switches tracking off itself instead of relying on the start state. The queries must then answer
// -1 and false even for a live block, while the counters go on counting.
void untrackedHeapAnswersNothing() {
  platform::setHeapTracking(false);
  const platform::HeapCounts before = platform::heapCounts();
  void* block = platform::heapAlloc(100);
  check(block != nullptr, "allocation with tracking off");
  check(platform::liveBlockBytes(block) == -1, "tracking off: no block size");
  check(!platform::rangeInLiveBlock(block, 1), "tracking off: no range answer");
  platform::heapFree(block);
  const platform::HeapCounts after = platform::heapCounts();
  check(after.allocations == before.allocations + 1 && after.frees == before.frees + 1,
        "tracking off: allocations and frees are counted");
}

void sizesAndRangesAreExact() {
  check(platform::setHeapTracking(true), "tracking begins");
  const size_t sizes[] = {1, 100, 65664};
  void* blocks[3];
  // All three blocks are live together, so each query has to pick the right one among several.
  for (int i = 0; i < 3; ++i) blocks[i] = platform::heapAlloc(sizes[i]);
  for (int i = 0; i < 3; ++i) {
    const std::string at = "block of " + std::to_string(sizes[i]) + " bytes: ";
    const auto* start = bytesOf(blocks[i]);
    const size_t n = sizes[i];
    check(platform::liveBlockBytes(start) == static_cast<int64_t>(n), at + "its size");
    // For the 1-byte block this address is already past the end; heap blocks are aligned, so none
    // can begin there either.
    check(platform::liveBlockBytes(start + 1) == -1, at + "no block begins inside it");
    platform::HeapBlock found;
    check(platform::rangeInLiveBlock(start, n, &found) && found.start == start && found.bytes == n,
          at + "the whole block lies inside it");
    check(platform::rangeInLiveBlock(start + n - 1, 1), at + "its last byte");
    check(platform::rangeInLiveBlock(start + n - 1, 0), at + "a count of 0 asks about one byte");
    check(!platform::rangeInLiveBlock(start, n + 1), at + "one byte more is outside");
    // The next byte may belong to a neighbouring block, so a hit is accepted as long as it names
    // another start. found is looked at only when the call returned true.
    check(!platform::rangeInLiveBlock(start + n, 1, &found) || found.start != start, at + "the byte after it");
    // start + 1 + SIZE_MAX wraps round to start, so a test that compared only the computed end
    // with the block's end would let it through.
    check(!platform::rangeInLiveBlock(start + 1, SIZE_MAX), at + "a count that wraps");
  }
  for (void* b : blocks) platform::heapFree(b);
  // The pointer serves only as an address to look up here; the freed memory is not read.
  check(platform::liveBlockBytes(blocks[1]) == -1, "a freed block is no longer live");
  check(!platform::rangeInLiveBlock(blocks[1], 1), "nor are its bytes");
  platform::setHeapTracking(false);
}

// The block of a sample buffer is the data address less the header, of the
// size asked for.
void sampleBufferBlock() {
  check(platform::setHeapTracking(true), "tracking begins");
  // 1416 header bytes + (1000 + 5 extra cells) * 2 bytes = 3426, the number the check below names.
  const uint64_t bytes = orlin::sampleBufferBytes(1000, orlin::kInt16CellBytes);
  void* data = orlin::allocateSampleBuffer(bytes);
  check(platform::liveBlockBytes(orlin::headerOf(data)) == static_cast<int64_t>(bytes), "sample buffer: 3426 bytes");
  check(platform::liveBlockBytes(data) == -1, "sample buffer: the data address is not the block");
  orlin::releaseSampleBuffer(data);
  platform::setHeapTracking(false);
}

void badFreesAreCaughtAndNotCarriedOut() {
  // Allocated while tracking is still off, so this block is live but unknown to the table.
  void* early = platform::heapAlloc(32);
  check(!platform::setHeapTracking(true) && !platform::heapTracking(),
        "tracking does not begin while a block is live: the table would not know it");
  platform::heapFree(early);
  check(platform::setHeapTracking(true) && platform::heapTracking(), "with no block live, tracking begins");
  const platform::HeapCounts before = platform::heapCounts();
  void* block = platform::heapAlloc(48);
  platform::heapFree(block);
  // No heapAlloc may come between the two frees: it could hand out the same address again and make
  // the second free a valid one.
  platform::heapFree(block);  // double free
  int onTheStack = 0;
  platform::heapFree(&onTheStack);  // foreign free
  // One allocation and three frees since the first snapshot: frees rises by 1, badFrees by 2.
  const platform::HeapCounts after = platform::heapCounts();
  check(after.badFrees == before.badFrees + 2, "a double and a foreign free are counted");
  check(after.frees == before.frees + 1, "only the good free is carried out");
  check(platform::liveHeapBlocks() == 0, "the live count follows the good frees");
  platform::heapFree(nullptr);
  check(platform::heapCounts().badFrees == after.badFrees, "a null free is no bad free");
  check(platform::setHeapTracking(false) && !platform::heapTracking(), "tracking ends");
}

// Runs with tracking off, as the test before it leaves it. The single failure asked for is used up
// by the heapAlloc(16) below, so the next test's allocations succeed.
void failuresAreCounted() {
  const platform::HeapCounts before = platform::heapCounts();
  platform::failHeapAllocation(1);
  check(platform::heapAlloc(16) == nullptr, "the hook fails the next allocation");
  check(platform::heapCounts().failures == before.failures + 1, "a failed allocation is counted");
  check(platform::heapCounts().allocations == before.allocations, "and is no allocation");
}

// Each case puts one record of a watched InfoTable in front of a sample
// buffer, then frees the buffer.
void trustedFreesAreCounted() {
  struct Case {
    const char* what;
    int32_t stamp;
    int32_t word;  // which address leads into the block: 0 samplePtr, 5..8 the region addresses
    int64_t at;    // its byte offset from the block's first cell
    bool watched;
    // Whether the free must raise trustedFrees by exactly 1; otherwise it must stay unchanged.
    bool counted;
  };
  constexpr uint32_t kCells = 500;
  constexpr int64_t kHeader = orlin::kHeaderBytes;
  // (500 + 5) * 4 = 2020. Seen from the first cell, the block covers offsets -1416 to 2019, so
  // -1416 and 400 lead into it, while 2020 and -1417 just miss it.
  constexpr int64_t kPastTheBlock = (kCells + orlin::kExtraCells) * orlin::kFloatCellBytes;
  const Case cases[] = {
      {"a trusted samplePtr", 7, 0, 0, true, true},
      {"stamp 0 is trusted too", 0, 0, 0, true, true},
      {"a trusted loop end inside the block", 3, 8, 400, true, true},
      {"a trusted play start on the header's first byte", 3, 5, -kHeader, true, true},
      {"stamp -1: the record is not trusted", -1, 0, 0, true, false},
      {"an address one past the block", 3, 6, kPastTheBlock, true, false},
      {"an address before the block", 3, 7, -kHeader - 1, true, false},
      {"a table nobody watches", 7, 0, 0, false, false},
  };
  check(platform::setHeapTracking(true), "tracking begins");
  static orlin::SampleInfo table[orlin::kInfoRecordCount];
  for (const Case& c : cases) {
    const std::string at = std::string(c.what) + ": ";
    // The fill also sets every address to all ones, so the one word written below is the only one
    // that can lead into the block.
    std::memset(table, 0xFF, sizeof table);  // every stamp -1, as after initialisation
    void* data = orlin::allocateSampleBuffer(orlin::sampleBufferBytes(kCells, orlin::kFloatCellBytes));
    // The index must agree with the text "record 42 " searched for below.
    orlin::SampleInfo& r = table[42];
    void* const address = static_cast<uint8_t*>(data) + c.at;
    // Indexed by Case::word. Entries 1 to 4 are no addresses and stay null, so a case may use only
    // 0 and 5 to 8.
    void** const words[] = {&r.samplePtr, nullptr, nullptr, nullptr, nullptr,
                            &r.playStartPtr, &r.playEndPtr, &r.loopStartPtr, &r.loopEndPtr};
    *words[c.word] = address;
    // The stamp goes in after the address, because a stamp of 0 or more is what makes the record
    // trusted.
    orlin::publishStamp(r, c.stamp);
    if (c.watched) orlin::watchInfoTable(table);
    const uint64_t before = platform::heapCounts().trustedFrees;
    // The free has to happen while the table is still watched, since the check runs inside the
    // free.
    orlin::releaseSampleBuffer(data);
    const uint64_t counted = platform::heapCounts().trustedFrees - before;
    check(counted == (c.counted ? 1u : 0u), at + "counted " + std::to_string(counted));
    if (c.counted) {
      check(platform::lastTrustedFree().find("record 42 ") != std::string::npos,
            at + "the record is named: " + platform::lastTrustedFree());
    }
    // Ends the watch before the next pass refills the table. The last case depends on this: a
    // watch left over from an earlier pass would count its free.
    orlin::unwatchInfoTable(table);
  }
  // Unlike a bad free, a trusted free is only counted and still reaches the heap, so no block may
  // be left.
  check(platform::liveHeapBlocks() == 0, "every trusted free was carried out");
  check(platform::setHeapTracking(false), "tracking ends");
  // The callback would report every block, so the refusal can come only from tracking being off.
  check(!platform::watchTable(table, [](const void*, const platform::HeapBlock&, char*, size_t) { return true; }),
        "tracking off: nothing is watched");
}

}  // namespace

// The order matters: tracking cannot begin while a block is live, so each test has to free all its
// blocks before the next one starts.
int main() {
  untrackedHeapAnswersNothing();
  sizesAndRangesAreExact();
  sampleBufferBlock();
  badFreesAreCaughtAndNotCarriedOut();
  failuresAreCounted();
  trustedFreesAreCounted();
  if (failures != 0) return 1;
  std::printf("heap_tracking_test: ok\n");
  return 0;
}

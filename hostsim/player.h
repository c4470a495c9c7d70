// The reference player: reads the sample store exactly as a TQ_Sample player
// module does, and nothing else, so that tests, the fuzzer, the soak and
// `sehost --dump` see what a player sees.
//
// The road of a read, the one a player takes:
//   link pin bits -> InfoTable -> record's stamp (acquire; -1: stop) -> the
//   record's words -> the cells, whose type bit 16 of loopMode gives (set:
//   16-bit integers, 2 bytes; clear: float32, 4 bytes).
// It reads every cell a player may read, in each channel (the left at
// samplePtr, the right `rightOffset` cells further on): the play range, from
// the lowest of playStart and playEnd through the guard cell at frameCount,
// and the loop range, loopStart through loopEnd. It also reads the 1416-byte
// header before samplePtr, whose tables belong to the players.
//
// Check modes (Checks below) add what a player cannot do: they take every
// address the record leads to and verify that it lies inside the block that
// the slot's BufferTable entry holds (the block begins 1416 bytes before the
// entry), that each region address lies within its channel's frames or on
// its guard cell, and that each guard cell repeats its channel's loop-start
// cell, and report each one that does not, precisely (Violation). A checked
// read touches only the cells whose addresses passed, so a lying record is
// reported, never followed out of its block.
//
// Usable without a Host: it needs the store's tables (or one record and its
// buffer entry) and, for Checks::heap, the heap layer (orlin::platform, with
// tracking switched on, see platform/platform.h). The heap layer answers for
// the module code linked into this program only (hostsim's
// Library::fromExports); a program that loads the module library at run time
// (sehost) can use Checks::record. It is its own library, hostsim_player
// (linked with orlin_core); the fuzzer builds player.cpp into a library of
// its own, hostsim_player_fuzz, beside its instrumented module code.
//
// Where pointers are 8 bytes (the x86_64 ThreadSanitizer and fuzzing builds)
// a link cell's 32 bits cannot carry the InfoTable address: infoTableFromLink
// answers null there. The second way in is the InfoTable address itself:
// hostsim::storeOfInstance (hostsim/player_store.h) finds the tables by name
// among the host's named blocks, and readRecord takes a record directly.
//
// Threads: a read is what a player does on the audio thread. Reading a slot
// that a Background load may be building is safe only from the audio thread
// of its instance (between or inside its blocks): the stamp is -1 from
// before such a load until the audio thread writes the new one. SlotRead's
// stampAfter shows whether the stamp changed while the cells were read. A
// read allocates only for its name, its violations and kept cells; with
// Checks::heap it takes the heap layer's mutex once (tests only: the product
// never tracks).
//
// Example (a test with the module linked in, tracking on before any load):
//   orlin::platform::setHeapTracking(true);
//   ... load through the host ...
//   const hostsim::player::Store store = hostsim::storeOfInstance(loader.instanceHandle());
//   for (int32_t s = 0; s < orlin::kSlotCount; ++s) {
//     const hostsim::player::SlotRead read = hostsim::player::readSlot(store, s);
//     for (const auto& v : read.violations) ADD_FAILURE() << v.text();
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "store/sample_store.h"

namespace hostsim::player {

// The tables a read uses. A player holds only the InfoTable (record 0 gives
// it the FileTable); the BufferTable is for the checks.
struct Store {
  const orlin::SampleInfo* infoTable = nullptr;  // orlin::kInfoRecordCount records
  void* const* bufferTable = nullptr;            // orlin::kSlotCount entries; null: the checks
                                                 // that need an entry report noEntry
};

// The InfoTable whose address the link pin's first cell carries as a raw
// 32-bit pattern. Null for a null cell, a cell of 0 bits, and always where
// pointers are 8 bytes (see above).
const orlin::SampleInfo* infoTableFromLink(const float* linkCell);

struct SlotRead;

// Frames first .. first + count - 1 of a slot, in each channel.
struct FrameSpan {
  int64_t first = 0;
  int64_t count = 0;
};

enum class Checks : int32_t {
  none,    // read as a player does, trusting every word (no check, no report)
  record,  // check each address against the block the record implies for its
           // cell type and frame count, and against the BufferTable entry; no
           // heap needed (sehost, which loads the module library at run time)
  heap,    // check each address against the live block that begins 1416 bytes
           // before the BufferTable entry, as the heap layer knows it (needs
           // heap tracking on, and the module code linked into this program),
           // and that block's size against the size the record implies
};

struct Options {
  Checks checks = Checks::heap;
  // Also copy the header and the cells (cell 0 through the last guard cell)
  // into SlotRead::header and SlotRead::data, for dumps and plots. The copy
  // reads the whole data area the record describes, all of it inside the
  // channels; with a check mode only when every channel range passed.
  bool keepCells = false;
  // Hash the cells read into SlotRead::cellHash. The hash, a byte at a
  // time, costs most of a read of a long sample: a reader that compares no
  // reads (sehost) leaves it off. cellHash then stays 0 and cellsRead still
  // counts the cells; the checks still verify every address and each guard
  // cell, but the cells of the ranges are touched only when kept (keepCells).
  // Reads without it are no input for contentDifference (their hashes agree
  // whatever the cells).
  bool hashCells = true;
  // Also measure SlotRead::peak over the cells (cell 0 through the last
  // guard cell), where they are read in place: no copy of them is made.
  bool measurePeak = false;
  // readSlot: also read the FileTable entry of a slot whose stamp is -1. Only
  // while no load runs: a Background load that fails writes that entry on the
  // GUI thread. A trusted slot's entry is always read.
  bool namesOfEmptySlots = false;
  // Instead of all the cells (keepCells), keep only those of some frames
  // (each channel's, frames 0..frameCount, the guard included) into
  // SlotRead::keptFrames: the spans this function gives once the record's
  // words and region indices are read (an empty function or no span: none).
  // For a reader that needs a few cells of a long sample, the seams of its
  // loop say; with a check mode only when every channel range passed.
  std::function<std::vector<FrameSpan>(const SlotRead&)> framesToKeep = {};
};

// What a check found wrong.
enum class Fault : int32_t {
  noEntry,        // no BufferTable entry to check against (null entry or no table)
  entryMismatch,  // samplePtr is not the slot's BufferTable entry
  badLayout,      // frameCount or rightOffset describe no possible layout, or a
                  // region address does not lie on a cell boundary
  noBlock,        // heap: no live block begins 1416 bytes before the entry
  blockSize,      // heap: the block's size is not the one the record implies for the
                  // cell type of bit 16 (a lying bit 16 shows here)
  outsideBlock,   // an address the record leads to lies outside the block
  outsideChannel, // a region address lies outside its channel's cells 0..frameCount
                  // (the frames and the guard cell), though perhaps inside the block
  guardValue,     // a guard cell does not repeat its channel's loop-start cell
};
const char* faultName(Fault fault);

struct Violation {
  Fault fault = Fault::outsideBlock;
  std::string what;           // which address or range, e.g. "playEndPtr, right channel"
  uintptr_t address = 0;      // its first byte (0 when it has none)
  uint64_t bytes = 0;         // its length
  uintptr_t blockStart = 0;   // the block it must lie in (0 when unknown)
  uint64_t blockBytes = 0;
  std::string text() const;   // one line with all of the above
};

// One read of one slot (readSlot) or of one record (readRecord).
struct SlotRead {
  int32_t slot = -1;          // -1 for readRecord
  std::string file;           // readSlot: the FileTable entry, through record 0's fileTableAddr
                              // (see Options::namesOfEmptySlots)
  int32_t stamp = -1;         // read first, with acquire order
  bool trusted = false;       // the record was read: readSlot: stamp >= 0; readRecord: always
  int32_t stampAfter = -1;    // readSlot: read again (acquire) after the cells; differs from
                              // `stamp` when the slot changed under the read (then nothing
                              // read can be trusted)

  // The words as read after the stamp, and what a player makes of them.
  orlin::SampleInfo record{};
  bool int16Cells = false;    // bit 16 of loopMode
  uint32_t cellBytes = 0;     // 2 or 4
  int32_t channels = 0;       // 1, or 2 when rightOffset is not 0
  // Region addresses as cell indices from samplePtr (left channel), taken in
  // the address arithmetic of the build as a player would (32-bit addresses
  // wrap); a misaligned address rounds toward zero and is reported.
  int64_t playStart = 0, playEnd = 0, loopStart = 0, loopEnd = 0;

  uint64_t cellsRead = 0;     // cells read in the play and loop ranges of both channels
  uint64_t cellHash = 0;      // FNV-1a (64-bit) of their bytes (Options::hashCells), in read order: left play
                              // range, left loop range, then the right channel's
  uint64_t headerHash = 0;    // FNV-1a of the 1416 header bytes (0 when not read)

  // measurePeak: the largest magnitude of the cells, in cell units (a float
  // cell's value, a 16-bit cell's integer; NaN cells passed over); -1 when
  // not measured.
  double peak = -1.0;
  std::vector<uint8_t> header;  // keepCells: the 1416 header bytes
  std::vector<uint8_t> data;    // keepCells: cell 0 through the last guard cell, as stored
  // framesToKeep: the cells of each span (within the channel's frames and
  // guard), the left (or only) channel's then the right's, as stored.
  struct KeptFrames {
    int64_t first = 0;
    int64_t count = 0;
    std::vector<uint8_t> cells;
  };
  std::vector<KeptFrames> keptFrames;
  std::vector<Violation> violations;

  bool loaded() const { return trusted; }
  bool clean() const { return violations.empty(); }
  // Cells from cell 0 through the last guard cell: frameCount + 1 for one
  // channel, rightOffset + frameCount + 1 for two; 0 for a broken layout.
  uint64_t storedCells() const;
  // The bytes of the block the record implies, as the loader allocates it:
  // the 1416-byte header, then cellBytes x (the cells before the channel
  // guard + 5); 0 for a broken layout.
  uint64_t blockBytes() const;
  // The block the same cells would take at `bytesPerCell` bytes each (what
  // the sample takes in another cell type); 0 for a broken layout.
  uint64_t blockBytes(uint32_t bytesPerCell) const;
  // Cell `index` of `channel` (0 left or only, 1 right) from `data`, or from
  // `keptFrames` when `data` is empty, as a player plays it: a float cell's
  // value, a 16-bit cell's integer; 0 for a cell not kept. Needs keepCells
  // or framesToKeep; index 0..frameCount (frameCount is the guard).
  double cell(int32_t channel, int64_t index) const;
};

// The stored cell at `bytes`, as a player plays it: a 16-bit cell's integer,
// or a float cell's value.
inline double cellValue(const uint8_t* bytes, bool int16Cells) {
  if (int16Cells) {
    int16_t v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
  }
  float v;
  std::memcpy(&v, bytes, sizeof v);
  return static_cast<double>(v);
}

// Slot `slot` (0..254) of the store as a player sees it now: the stamp, then,
// when it is not negative, the record and its cells.
SlotRead readSlot(const Store& store, int32_t slot, const Options& options = {});

// What two reads of loaded slots differ in, as a player would hear it: cell
// type, layout, rate ratio, loop mode and fraction, region indices, and the
// cells and header read (counts and hashes); not the addresses. Empty when
// they agree: the same file loaded under the same settings, or one slot read
// twice under one stamp (compare record.samplePtr as well for the latter).
// The soak compares each read with the one it expects this way.
std::string contentDifference(const SlotRead& a, const SlotRead& b);

// One record, whatever its stamp (the reader leaves it -1; the caller knows
// the load is complete), checked against `entry`, the value of the slot's
// BufferTable entry (null: Fault::noEntry for the checks that need it). For
// the fuzzer and the reader's tests, which load into a record of their own.
SlotRead readRecord(const orlin::SampleInfo& record, const void* entry, const Options& options = {});

}  // namespace hostsim::player

/*
 * Reads a sample slot the way a player would and records what it found in a SlotRead. readSlot and
 * readRecord copy the record's words, then a Reader turns the region pointers into cell indexes,
 * determines the memory block they must lie in, and hashes, keeps or measures the cells as the
 * options ask. In a check mode, block reads are tested against that block first and problems
 * become Violations; without checks the record is taken at its word. The remaining functions
 * answer questions about a finished SlotRead or describe it as text.
 */
#include "hostsim/player.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "store/sample_buffer.h"
#include "wav/play_region.h"

namespace hostsim::player {

namespace {

constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr uint64_t kGuardCells = 1;  // the cell at frameCount, after each channel's frames

// FNV-1a order: xor, then multiply. The hash is carried in and out by reference, so successive
// ranges chain into one value that depends on the order in which they are read.
void hashBytes(uint64_t& hash, const uint8_t* bytes, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    hash ^= bytes[i];
    hash *= kFnvPrime;
  }
}

const uint8_t* bytesAt(uintptr_t address) { return reinterpret_cast<const uint8_t*>(address); }

// The memory every address must lie in: the block, as the check mode knows it.
struct Extent {
  // While this is false, inside refuses every range.
  bool known = false;
  uintptr_t start = 0;
  uint64_t bytes = 0;
};

bool inside(const Extent& extent, uintptr_t address, uint64_t bytes) {
  if (!extent.known) return false;
  const uint64_t offset = static_cast<uint64_t>(address - extent.start);  // wraps when below the start
  // Compares by subtraction so that address + bytes can never overflow. With a block of 100 bytes,
  // offset 90 admits 10 bytes but not 11; an address below the start wraps to a huge offset and
  // fails the first test.
  return offset <= extent.bytes && bytes <= extent.bytes - offset;
}

// The cells the loader stores before the guards (n), as frameCount and
// rightOffset imply them: one channel stores F; two store rightOffset - 1
// left cells and the right channel after them, so F is rightOffset - 1 (an
// even n) or rightOffset (an odd n). -1 when no layout gives these values.
int64_t impliedCells(int32_t frames, int32_t right) {
  // With rightOffset 5, frameCount 4 gives 8 cells and frameCount 5 gives 9; frameCount 6 fits
  // neither form and gives -1. The doubling is done in 64 bits so large offsets do not overflow.
  if (frames < 0 || right < 0) return -1;
  if (right == 0) return frames;
  if (frames == right - 1) return 2 * static_cast<int64_t>(right) - 2;
  if (frames == right) return 2 * static_cast<int64_t>(right) - 1;
  return -1;
}

// A region address as a cell index from samplePtr, in the build's address
// arithmetic (32-bit addresses wrap, as they do for a player).
int64_t cellIndexOf(const void* address, uintptr_t base, uint32_t cellBytes, bool& aligned) {
  // The signed difference lets an address before samplePtr give a negative index. Division
  // truncates toward zero: with 4-byte cells, 6 bytes gives index 1 and -6 gives -1, both with
  // aligned false.
  const auto delta = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(address) - base);
  aligned = delta % static_cast<intptr_t>(cellBytes) == 0;
  return static_cast<int64_t>(delta) / static_cast<int64_t>(cellBytes);
}

// The address of cell `index` from samplePtr, in wrapping address arithmetic.
uintptr_t cellAddress(uintptr_t base, int64_t index, uint32_t cellBytes) {
  // A negative index works through unsigned wraparound: index -2 with 4-byte cells lands 8 bytes
  // before base.
  return base + static_cast<uintptr_t>(static_cast<uint64_t>(index) * cellBytes);
}

std::string rangeName(const char* what, int64_t first, int64_t last, const char* channel) {
  return std::string(what) + " " + std::to_string(first) + ".." + std::to_string(last) + channel;
}

// Performs one read of one record: construct it, call run once, and find everything in the
// SlotRead. It keeps references to the SlotRead and the options, so both must outlive it. Later
// steps depend on members set by earlier ones, so the order inside run matters.
class Reader {
 public:
  Reader(SlotRead& out, const void* entry, const Options& options) : out_(out), entry_(entry), options_(options) {}

  void run() {
    const orlin::SampleInfo& r = out_.record;
    out_.int16Cells = (r.loopMode & orlin::kLoopModeInt16Cells) != 0;
    out_.cellBytes = out_.int16Cells ? orlin::kInt16CellBytes : orlin::kFloatCellBytes;
    out_.channels = r.rightOffset != 0 ? 2 : 1;
    base_ = reinterpret_cast<uintptr_t>(r.samplePtr);
    s_ = out_.cellBytes;
    frames_ = r.frameCount;
    right_ = r.rightOffset;
    // index needs base_ and s_, so they are set above. The block is not determined yet, which
    // means a Violation reported from here up to findExtent carries no block start or size.
    out_.playStart = index(r.playStartPtr, "playStartPtr");
    out_.playEnd = index(r.playEndPtr, "playEndPtr");
    out_.loopStart = index(r.loopStartPtr, "loopStartPtr");
    out_.loopEnd = index(r.loopEndPtr, "loopEndPtr");
    const int64_t n = impliedCells(frames_, right_);
    if (n < 0)
      report(Fault::badLayout, "frameCount " + std::to_string(frames_) + " with rightOffset " +
                                   std::to_string(right_) + " describes no layout",
             0, 0);
    findExtent(n);
    // A negative frameCount leaves no valid index range to compare the region pointers with.
    if (frames_ >= 0) {
      regionInChannel("playStartPtr", out_.playStart, r.playStartPtr);
      regionInChannel("playEndPtr", out_.playEnd, r.playEndPtr);
      regionInChannel("loopStartPtr", out_.loopStart, r.loopStartPtr);
      regionInChannel("loopEndPtr", out_.loopEnd, r.loopEndPtr);
    }
    if (checking() && !extent_.known) return;  // nothing can be verified: nothing is read

    // The header occupies the kHeaderBytes directly before the first cell.
    const uintptr_t header = base_ - orlin::kHeaderBytes;
    if (allowed("header", header, orlin::kHeaderBytes)) {
      out_.headerHash = kFnvOffset;
      hashBytes(out_.headerHash, bytesAt(header), orlin::kHeaderBytes);
    }
    // The channel code converts frameCount to unsigned, where a negative value would turn into an
    // enormous length. The header has been hashed by this point.
    if (frames_ < 0) return;
    // Seeded once, before the loop, so both channels feed the same hash.
    if (options_.hashCells) out_.cellHash = kFnvOffset;
    bool channelsInside = true;
    // channel(c) stands to the left of && so that the right channel is still read and reported
    // when the left one has failed.
    for (int32_t c = 0; c < out_.channels; ++c) channelsInside = channel(c) && channelsInside;
    if (checking()) guards();
    // Keeping and measuring cover whole channels, so in a check mode they run only if each
    // channel's full range was inside the block.
    if (options_.keepCells && (channelsInside || !checking())) keep();
    if (options_.framesToKeep && (channelsInside || !checking())) keepFrames();
    if (options_.measurePeak && (channelsInside || !checking())) measurePeak();
  }

 private:
  bool checking() const { return options_.checks != Checks::none; }

  void report(Fault fault, std::string what, uintptr_t address, uint64_t bytes) {
    // Without checks this does nothing, so callers may report unconditionally.
    if (!checking()) return;
    Violation v;
    v.fault = fault;
    v.what = std::move(what);
    v.address = address;
    v.bytes = bytes;
    if (extent_.known) {
      v.blockStart = extent_.start;
      v.blockBytes = extent_.bytes;
    }
    out_.violations.push_back(std::move(v));
  }

  int64_t index(const void* address, const char* name) {
    bool aligned = true;
    // The index is returned even when the address is misaligned, rounded toward samplePtr, so the
    // rest of the read can go on with it.
    const int64_t i = cellIndexOf(address, base_, s_, aligned);
    if (!aligned)
      report(Fault::badLayout, std::string(name) + " is not on a cell boundary", reinterpret_cast<uintptr_t>(address),
             s_);
    return i;
  }

  void regionInChannel(const char* name, int64_t index, const void* address) {
    // Index frameCount itself is accepted: with 100 frames, 0..100 pass and 101 is reported. The
    // same index, shifted by rightOffset, is later used for the right channel.
    if (index >= 0 && index <= frames_) return;
    report(Fault::outsideChannel,
           std::string(name) + " is cell " + std::to_string(index) + ", outside the channel's cells 0.." +
               std::to_string(frames_),
           reinterpret_cast<uintptr_t>(address), s_);
  }

  // The block every address must lie in: in the heap mode the live block
  // before the BufferTable entry, in the record mode the block the record
  // implies, both from the entry (or samplePtr when there is none).
  void findExtent(int64_t n) {
    if (!checking()) return;
    const auto entry = reinterpret_cast<uintptr_t>(entry_);
    uintptr_t data = entry;
    if (entry_ == nullptr) {
      report(Fault::noEntry, "the slot's BufferTable entry is null", 0, 0);
      // The record mode can still derive a block from samplePtr. The heap mode gives up further
      // down, which leaves the extent unknown and ends run before any block memory is read.
      data = base_;
    } else if (entry != base_) {
      report(Fault::entryMismatch, "samplePtr is not the BufferTable entry", base_, 0);
    }
    const uintptr_t start = data - orlin::kHeaderBytes;
    // The header, the n stored cells and the extra cells, at the current cell size. For n = 8 and
    // 4-byte cells that is kHeaderBytes + 4 * (8 + kExtraCells).
    const uint64_t implied = n < 0 ? 0 : orlin::kHeaderBytes + s_ * (static_cast<uint64_t>(n) + orlin::kExtraCells);
    if (options_.checks == Checks::record) {
      // No layout means no size to derive, so the extent stays unknown.
      if (n < 0) return;
      extent_ = Extent{true, start, implied};
      return;
    }
    if (entry_ == nullptr) return;
    // A negative answer is treated as no live block starting at this address.
    const int64_t live = orlin::platform::liveBlockBytes(reinterpret_cast<const void*>(start));
    if (live < 0) {
      report(Fault::noBlock, "no live block begins 1416 bytes before the BufferTable entry", start, 0);
      return;
    }
    // The live size decides what may be read, even when it disagrees with the record. A mismatch
    // is reported on its own and does not stop the read.
    extent_ = Extent{true, start, static_cast<uint64_t>(live)};
    if (n >= 0 && implied != extent_.bytes)
      report(Fault::blockSize,
             std::string("the block is not the ") + std::to_string(implied) + " bytes that " +
                 (out_.int16Cells ? "16-bit" : "float") + " cells (bit 16 of loopMode) and the record's layout imply",
             start, implied);
  }

  // True when the range may be read: inside the block in a check mode
  // (reported otherwise), always without checks.
  bool allowed(const std::string& what, uintptr_t address, uint64_t bytes) {
    if (!checking()) return true;
    if (inside(extent_, address, bytes)) return true;
    report(Fault::outsideBlock, what, address, bytes);
    return false;
  }

  // Both ends are inclusive: 2..4 is three cells. A refused range adds nothing to the hash or the
  // count. With hashCells off, the cells are counted but their memory is not touched.
  void read(const std::string& what, int64_t first, int64_t last, int64_t channelBase) {
    const uintptr_t address = cellAddress(base_, channelBase + first, s_);
    const auto count = static_cast<uint64_t>(last - first + 1);
    if (!allowed(what, address, count * s_)) return;
    if (options_.hashCells) hashBytes(out_.cellHash, bytesAt(address), count * s_);
    out_.cellsRead += count;
  }

  // One channel's addresses and reads; true when all of its cells 0..F lie inside.
  bool channel(int32_t c) {
    // With rightOffset 5 and frameCount 4, the left channel is checked over cells 0..4 and the
    // right over 5..9.
    const int64_t b = c == 0 ? 0 : right_;
    const char* name = out_.channels == 1 ? "" : c == 0 ? ", left channel" : ", right channel";
    const auto cellRange = [&](const char* what, int64_t i) {
      return allowed(std::string(what) + name, cellAddress(base_, b + i, s_), s_);
    };
    // This result alone decides the return value. The single-cell checks that follow ignore
    // theirs: they are there so that each bad pointer gets a Violation naming it.
    const bool whole =
        allowed(rangeName("cells", 0, frames_, name) + " (through the guard cell)", cellAddress(base_, b, s_),
                (static_cast<uint64_t>(frames_) + kGuardCells) * s_);
    cellRange("playStartPtr", out_.playStart);
    cellRange("playEndPtr", out_.playEnd);
    cellRange("loopStartPtr", out_.loopStart);
    cellRange("loopEndPtr", out_.loopEnd);
    cellRange("guard cell", frames_);
    // What a player reads: the play range through the guard, and the loop.
    const int64_t playFirst = std::min({out_.playStart, out_.playEnd, static_cast<int64_t>(frames_)});
    // Including frameCount stretches the range to the guard: playStart 2, playEnd 3 and 4 frames
    // read 2..4. Taking the minimum and maximum also copes with a start that lies after its end.
    const int64_t playLast = std::max({out_.playStart, out_.playEnd, static_cast<int64_t>(frames_)});
    read(rangeName("play range", playFirst, playLast, name), playFirst, playLast, b);
    const int64_t loopFirst = std::min(out_.loopStart, out_.loopEnd);
    const int64_t loopLast = std::max(out_.loopStart, out_.loopEnd);
    // Loop cells that also lie in the play range are hashed and counted a second time, so the hash
    // reflects where the loop lies as well as the cell contents.
    read(rangeName("loop range", loopFirst, loopLast, name), loopFirst, loopLast, b);
    return whole;
  }

  // Each guard cell repeats its channel's cell at the loop start.
  void guards() {
    const auto same = [&](const char* what, int64_t guard, int64_t loopCell) {
      const uintptr_t g = cellAddress(base_, guard, s_);
      const uintptr_t l = cellAddress(base_, loopCell, s_);
      if (!inside(extent_, g, s_) || !inside(extent_, l, s_)) return;  // reported already
      // Comparing bytes serves both cell formats and lets identical NaN patterns count as equal.
      if (std::memcmp(bytesAt(g), bytesAt(l), s_) != 0)
        report(Fault::guardValue,
               std::string(what) + " (cell " + std::to_string(guard) + ") differs from the loop-start cell " +
                   std::to_string(loopCell),
               g, s_);
    };
    // A loop start outside the channel was reported by regionInChannel and gives no cell to
    // compare with.
    if (out_.loopStart < 0 || out_.loopStart > frames_) return;
    if (right_ == 0) {
      same("the guard cell", frames_, out_.loopStart);
    } else {
      // The left guard sits just before the right channel, which is not always index frameCount.
      // With rightOffset 5 and loopStart 1, cell 4 is compared with cell 1 for 4 or 5 frames
      // alike; the end guard is cell 9 for 4 frames and cell 10 for 5, compared with cell 6.
      same("the channel guard", static_cast<int64_t>(right_) - 1, out_.loopStart);
      same("the end guard", static_cast<int64_t>(right_) + frames_, right_ + out_.loopStart);
    }
  }

  void keep() {
    const uintptr_t header = base_ - orlin::kHeaderBytes;
    // storedCells is 0 when the record describes no layout; data then stays empty.
    const uint64_t dataBytes = out_.storedCells() * s_;
    if (checking() && !(inside(extent_, header, orlin::kHeaderBytes) && inside(extent_, base_, dataBytes))) return;
    out_.header.assign(bytesAt(header), bytesAt(header) + orlin::kHeaderBytes);
    out_.data.assign(bytesAt(base_), bytesAt(base_) + dataBytes);
  }

  void keepFrames() {
    // The callback receives the SlotRead while it is still being filled: the region indexes and
    // hashes are set, the peak is not.
    for (const FrameSpan& span : options_.framesToKeep(out_)) {
      // Within each channel's frames and its guard cell.
      const int64_t first = std::clamp<int64_t>(span.first, 0, int64_t{frames_} + 1);
      // Limits the span to cells 0..frameCount. With 4 frames, a span of 10 from 3 keeps cells 3
      // and 4, and a span of 4 from -2 keeps 0 and 1. A negative count is treated as 0 and skipped
      // below.
      const int64_t end = std::clamp<int64_t>(span.first + std::max<int64_t>(span.count, 0), first, int64_t{frames_} + 1);
      if (end == first) continue;
      SlotRead::KeptFrames kept;
      kept.first = first;
      kept.count = end - first;
      const auto bytes = static_cast<size_t>(kept.count) * s_;
      // Channels are stored one after the other, not interleaved; SlotRead::cell relies on this
      // order. No range test is needed here because run has required whole channels in the check
      // modes.
      for (int32_t c = 0; c < out_.channels; ++c) {
        const uint8_t* from = bytesAt(cellAddress(base_, (c == 0 ? 0 : right_) + first, s_));
        kept.cells.insert(kept.cells.end(), from, from + bytes);
      }
      out_.keptFrames.push_back(std::move(kept));
    }
  }

  void measurePeak() {
    // Covers both channels and their guard cells. If the range is refused, out_.peak keeps its
    // initial value.
    const uint64_t cells = out_.storedCells();
    if (checking() && !inside(extent_, base_, cells * s_)) return;
    double peak = 0.0;
    for (uint64_t i = 0; i < cells; ++i) {
      const double v = cellValue(bytesAt(cellAddress(base_, static_cast<int64_t>(i), s_)), out_.int16Cells);
      if (std::fabs(v) > peak) peak = std::fabs(v);  // false for a NaN
    }
    out_.peak = peak;
  }

  SlotRead& out_;
  const void* entry_;
  const Options& options_;
  Extent extent_;
  uintptr_t base_ = 0;
  uint32_t s_ = 0;
  int32_t frames_ = 0;
  int32_t right_ = 0;
};

// The record's words but the stamp, which the caller reads on its own.
void copyWords(const orlin::SampleInfo& from, orlin::SampleInfo& to) {
  // The words are copied one by one, so a field added to SampleInfo has to be added here too or it
  // will be missing from each SlotRead.
  to.samplePtr = from.samplePtr;
  to.rateRatio = from.rateRatio;
  to.rightOffset = from.rightOffset;
  to.frameCount = from.frameCount;
  to.playStartPtr = from.playStartPtr;
  to.playEndPtr = from.playEndPtr;
  to.loopStartPtr = from.loopStartPtr;
  to.loopEndPtr = from.loopEndPtr;
  to.loopMode = from.loopMode;
  to.loopFraction = from.loopFraction;
  to.fileTableAddr = from.fileTableAddr;
}

}  // namespace

const char* faultName(Fault fault) {
  // There is no default case, which lets a compiler warn when a new Fault has no name. A value
  // outside the enum falls through to "unknown".
  switch (fault) {
    case Fault::noEntry: return "no-entry";
    case Fault::entryMismatch: return "entry-mismatch";
    case Fault::badLayout: return "bad-layout";
    case Fault::noBlock: return "no-block";
    case Fault::blockSize: return "block-size";
    case Fault::outsideBlock: return "outside-block";
    case Fault::outsideChannel: return "outside-channel";
    case Fault::guardValue: return "guard-value";
  }
  return "unknown";
}

std::string Violation::text() const {
  char where[160] = "";
  // The distance from the block is given only for outsideBlock and only when a block is known; a
  // blockStart of 0 stands for none.
  if (address != 0 && blockStart != 0 && fault == Fault::outsideBlock) {
    const auto offset = static_cast<int64_t>(static_cast<intptr_t>(address - blockStart));
    // How far the end of the range passes the end of the block: 8 bytes at offset 96 of a 100-byte
    // block give 4. The signed offset above makes an address below the start negative, and that
    // case is worded separately.
    const auto endOffset = offset + static_cast<int64_t>(bytes) - static_cast<int64_t>(blockBytes);
    if (offset < 0) {
      std::snprintf(where, sizeof where, ", %" PRId64 " bytes before the block's start", -offset);
    } else {
      std::snprintf(where, sizeof where, ", %" PRId64 " bytes past the block's end", endOffset);
    }
  }
  std::string line = std::string(faultName(fault)) + ": " + what;
  char part[192];
  if (address != 0) {
    std::snprintf(part, sizeof part, " at 0x%" PRIxPTR " (%" PRIu64 " bytes)", address, bytes);
    line += part;
  }
  if (blockStart != 0) {
    std::snprintf(part, sizeof part, ", block 0x%" PRIxPTR " of %" PRIu64 " bytes", blockStart, blockBytes);
    line += part;
  }
  return line + where;
}

uint64_t SlotRead::storedCells() const {
  if (impliedCells(record.frameCount, record.rightOffset) < 0) return 0;
  // The right channel begins at rightOffset, so adding its frames and one guard reaches the last
  // cell: 5 + 4 + 1 = 10 for two channels, 0 + 4 + 1 = 5 for one.
  return static_cast<uint64_t>(record.rightOffset) + static_cast<uint64_t>(record.frameCount) + kGuardCells;
}

uint64_t SlotRead::blockBytes() const { return blockBytes(cellBytes); }

// Takes the cell size as an argument, so a caller can also ask what the same layout would need in
// the other cell format. Gives 0 when there is no layout or the size is 0.
uint64_t SlotRead::blockBytes(uint32_t bytesPerCell) const {
  const int64_t n = impliedCells(record.frameCount, record.rightOffset);
  if (n < 0 || bytesPerCell == 0) return 0;
  return orlin::sampleBufferBytes(static_cast<uint64_t>(n), bytesPerCell);
}

// Looks in the full copy if there is one, otherwise in the kept spans. A cell held by neither
// reads as 0.0, which a caller cannot tell from a stored zero.
double SlotRead::cell(int32_t channel, int64_t index) const {
  const uint8_t* at = nullptr;
  if (!data.empty()) {
    const int64_t cell = (channel == 0 ? 0 : record.rightOffset) + index;
    const auto offset = static_cast<size_t>(cell) * cellBytes;
    // The bound is the whole copy, not the channel, so a left index past the left channel's guard
    // reaches right-channel cells.
    if (cell >= 0 && offset + cellBytes <= data.size()) at = data.data() + offset;
  } else {
    for (const KeptFrames& k : keptFrames) {
      if (index < k.first || index >= k.first + k.count) continue;
      // The right channel's part begins after k.count cells. For a span of 2 from frame 3,
      // right-channel frame 4 is at position 2 + 4 - 3 = 3.
      const auto offset = static_cast<size_t>((channel == 0 ? 0 : k.count) + index - k.first) * cellBytes;
      if (offset + cellBytes <= k.cells.size()) at = k.cells.data() + offset;
      break;
    }
  }
  return at == nullptr ? 0.0 : cellValue(at, int16Cells);
}

const orlin::SampleInfo* infoTableFromLink(const float* linkCell) {
  // A 4-byte float can carry a whole address only where pointers are 4 bytes, so any other build
  // gets null.
  if (linkCell == nullptr || sizeof(void*) != sizeof(uint32_t)) return nullptr;
  uint32_t bits;
  std::memcpy(&bits, linkCell, sizeof bits);  // the bits are the address, not a number
  if (bits == 0) return nullptr;
  return reinterpret_cast<const orlin::SampleInfo*>(static_cast<uintptr_t>(bits));
}

// Returns the first difference in the order listed, or an empty string. Region positions are
// compared as cell indexes and raw addresses are left out, so equal content in different blocks
// compares equal. Both reads need the same options, because the hashes depend on them.
std::string contentDifference(const SlotRead& a, const SlotRead& b) {
  const auto differs = [](const char* what, auto x, auto y) {
    return x == y ? std::string() : std::string(what) + " " + std::to_string(x) + " vs " + std::to_string(y);
  };
  uint32_t ratioA, ratioB;  // bit patterns: a NaN ratio equals itself
  std::memcpy(&ratioA, &a.record.rateRatio, sizeof ratioA);
  std::memcpy(&ratioB, &b.record.rateRatio, sizeof ratioB);
  const std::string differences[] = {
      differs("trusted", a.trusted, b.trusted),
      differs("int16Cells", a.int16Cells, b.int16Cells),
      differs("rightOffset", a.record.rightOffset, b.record.rightOffset),
      differs("frameCount", a.record.frameCount, b.record.frameCount),
      differs("rateRatio bits", ratioA, ratioB),
      differs("loopMode", a.record.loopMode, b.record.loopMode),
      differs("loopFraction", a.record.loopFraction, b.record.loopFraction),
      differs("playStart", a.playStart, b.playStart),
      differs("playEnd", a.playEnd, b.playEnd),
      differs("loopStart", a.loopStart, b.loopStart),
      differs("loopEnd", a.loopEnd, b.loopEnd),
      differs("cellsRead", a.cellsRead, b.cellsRead),
      differs("cellHash", a.cellHash, b.cellHash),
      differs("headerHash", a.headerHash, b.headerHash),
  };
  for (const std::string& d : differences)
    if (!d.empty()) return d;
  return {};
}

SlotRead readSlot(const Store& store, int32_t slot, const Options& options) {
  SlotRead out;
  out.slot = slot;
  // A missing table or a slot outside 0..kSlotCount - 1 returns a SlotRead with only the slot
  // number filled in.
  if (store.infoTable == nullptr || slot < 0 || slot >= orlin::kSlotCount) return out;
  const orlin::SampleInfo& record = store.infoTable[slot];
  // The stamp first: the other words count only while it is not -1.
  out.stamp = orlin::readStamp(record);
  // Set here too, so that an early return leaves the two stamps equal.
  out.stampAfter = out.stamp;
  if (out.stamp >= 0 || options.namesOfEmptySlots) {
    // The table address is taken from slot 0's record whichever slot is asked for. Null and the
    // all-ones address both count as no table.
    const auto* fileTable = static_cast<const char*>(store.infoTable[0].fileTableAddr);
    if (fileTable != nullptr && fileTable != reinterpret_cast<const char*>(-1)) {
      const char* entry = fileTable + static_cast<ptrdiff_t>(slot) * orlin::kFileNameBytes;
      const void* end = std::memchr(entry, 0, orlin::kFileNameBytes);
      // A name that fills its entry has no terminating zero and is taken at full width.
      out.file.assign(entry, end != nullptr ? static_cast<const char*>(end) : entry + orlin::kFileNameBytes);
    }
  }
  if (out.stamp < 0) return out;
  out.trusted = true;
  copyWords(record, out.record);
  out.record.stamp = out.stamp;
  // A missing table is passed on as a null entry, which the check modes report as noEntry.
  const void* entry = store.bufferTable != nullptr ? store.bufferTable[slot] : nullptr;
  Reader(out, entry, options).run();
  // Read again after the cells: a caller that finds stamp and stampAfter different knows the slot
  // changed during the read.
  out.stampAfter = orlin::readStamp(record);
  return out;
}

// For a record the caller already holds. The stamp is copied but not tested, so even a record
// stamped -1 is read and marked trusted; no file name is looked up, and stampAfter simply repeats
// stamp.
SlotRead readRecord(const orlin::SampleInfo& record, const void* entry, const Options& options) {
  SlotRead out;
  out.stamp = record.stamp;
  out.stampAfter = record.stamp;
  out.trusted = true;
  copyWords(record, out.record);
  out.record.stamp = record.stamp;
  Reader(out, entry, options).run();
  return out;
}

}  // namespace hostsim::player

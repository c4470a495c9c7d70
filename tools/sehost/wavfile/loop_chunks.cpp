/*
 * Compares two walks over the same WAVE file, the RIFF layout and the loader's own, to tell which
 * loop chunks take effect. Loop chunks on the loader's path go to `parsed`; loop and setting
 * chunks that only the layout shows go to `unread`. Cue points are gathered in the pass over the
 * layout, and a later pass joins region lengths to them by id, so the cues must be complete first.
 */
#include "tools/sehost/wavfile/loop_chunks.h"

#include <algorithm>

#include "store/sample_buffer.h"
#include "wav/play_region.h"
#include "wav/wav_reader.h"

namespace sehost::riff {

namespace {

constexpr char kCueChunkId[4] = {'c', 'u', 'e', ' '};
constexpr char kListChunkId[4] = {'L', 'I', 'S', 'T'};
constexpr char kAdtlForm[4] = {'a', 'd', 't', 'l'};
constexpr char kLtxtChunkId[4] = {'l', 't', 'x', 't'};

constexpr uint32_t kCountBytes = 4;
// A cue point: id, position, chunk id, chunk start, block start, sample offset.
constexpr uint64_t kCuePointBytes = 24;
constexpr uint32_t kCueSampleOffsetAt = 20;
// "ltxt": cue point id, sample length, then purpose and text.
constexpr uint32_t kLtxtLengthAt = 4;
constexpr uint32_t kLtxtFieldBytes = 8;
// More marks than any editor writes; the rest of a larger table is not read.
constexpr uint64_t kMaxCues = 4096;
constexpr uint64_t kMaxListBytes = 1 << 20;

bool parsedByLoader(const Chunk& c, uint64_t dataAt) {
  return c.id.is(orlin::kLoopChunkId) || c.id.is(orlin::kSmplChunkId) ||
         (c.id.is(orlin::kHeaderChunkId) && c.headerAt > dataAt);
}

// Sized by the bytes present, not the declared size, then cut to what was really read, so callers
// check the length before they take a field.
std::vector<uint8_t> bodyHead(InputFile& in, const Chunk& c, uint64_t most) {
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min(c.present, most)));
  bytes.resize(in.readAt(c.bodyAt(), bytes.data(), bytes.size()));
  return bytes;
}

void readCues(InputFile& in, const Chunk& c, bool bigEndian, std::vector<CueMark>& cues) {
  const std::vector<uint8_t> body = bodyHead(in, c, kCountBytes + kCuePointBytes * kMaxCues);
  if (body.size() < kCountBytes) return;
  // The declared count is capped by the whole points in the body: 52 bytes hold (52 - 4) / 24 = 2,
  // whatever the count says.
  const uint64_t count =
      std::min<uint64_t>(field32(body.data(), bigEndian), (body.size() - kCountBytes) / kCuePointBytes);
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* point = body.data() + kCountBytes + i * kCuePointBytes;
    cues.push_back({field32(point, bigEndian), field32(point + kCueSampleOffsetAt, bigEndian), 0});
  }
}

// The region lengths of a "LIST" of form "adtl": its "ltxt" entries.
void readRegions(InputFile& in, const Chunk& c, bool bigEndian, std::vector<CueMark>& cues) {
  const std::vector<uint8_t> body = bodyHead(in, c, kMaxListBytes);
  if (body.size() < sizeof kAdtlForm || !std::equal(kAdtlForm, kAdtlForm + sizeof kAdtlForm, body.begin())) return;
  for (uint64_t at = sizeof kAdtlForm; at + kChunkHeaderBytes <= body.size();) {
    const uint8_t* header = body.data() + at;
    const uint32_t size = field32(header + 4, bigEndian);
    const uint64_t bodyAt = at + kChunkHeaderBytes;
    if (std::equal(kLtxtChunkId, kLtxtChunkId + sizeof kLtxtChunkId, header) && size >= kLtxtFieldBytes &&
        bodyAt + kLtxtFieldBytes <= body.size()) {
      const uint32_t id = field32(body.data() + bodyAt, bigEndian);
      const uint32_t length = field32(body.data() + bodyAt + kLtxtLengthAt, bigEndian);
      // Every cue with this id takes the length, and a later entry for the same id overwrites it;
      // an id without a cue is dropped.
      for (CueMark& m : cues)
        if (m.id == id) m.length = length;
    }
    // Odd bodies carry a pad byte: size 5 moves on by 6. The sum is 64-bit, so a huge size ends
    // the loop instead of wrapping round.
    at = bodyAt + size + (size & 1u);
  }
}

}  // namespace

LoopChunks readLoopChunks(const std::string& path) {
  LoopChunks out;
  InputFile in;
  Layout layout;
  if (!in.open(path) || readLayout(in, layout) != LayoutError::none) return out;
  out.read = true;
  const bool be = layout.bigEndian;
  const LoaderWalk walk = walkAsLoader(in, layout);

  for (const uint64_t at : walk.parsed) {
    uint8_t header[kChunkHeaderBytes];
    if (in.readAt(at, header, sizeof header) != sizeof header) continue;
    Chunk c;
    std::copy(header, header + sizeof c.id.bytes, c.id.bytes);
    if (!c.id.is(orlin::kLoopChunkId) && !c.id.is(orlin::kSmplChunkId)) continue;
    c.size = field32(header + 4, false);  // the loader's reading
    c.headerAt = at;
    // The loader's walk notes a chunk only when its whole body lies in the file, so nothing is cut
    // off here.
    c.present = c.size;
    out.parsed.push_back({c.id, c.size, bodyHead(in, c, kLoopFieldBytes)});
  }

  // Without a "data" chunk the file's end stands in: no header lies beyond it, so no "TQch" counts
  // as coming after "data".
  const uint64_t dataAt = walk.reachesData ? walk.dataAt : layout.fileBytes;
  for (const Chunk& c : layout.chunks) {
    if (c.id.is(kCueChunkId)) readCues(in, c, be, out.cues);
    // Header offsets identify a chunk in both walks; one that the loader reached at the same
    // offset is not unread.
    if (!parsedByLoader(c, dataAt) ||
        std::find(walk.parsed.begin(), walk.parsed.end(), c.headerAt) != walk.parsed.end())
      continue;
    bool holdsLoop = true;
    if (c.id.is(orlin::kSmplChunkId)) {
      const std::vector<uint8_t> head = bodyHead(in, c, orlin::kSmplLoopCountAt + kCountBytes);
      // A count cut off by the end of the file may have been one.
      holdsLoop = head.size() < orlin::kSmplLoopCountAt + kCountBytes ||
                  field32(head.data() + orlin::kSmplLoopCountAt, be) != 0;
    }
    out.unread.push_back({c.id, c.size, c.present, holdsLoop});
  }
  for (const Chunk& c : layout.chunks)
    if (c.id.is(kListChunkId)) readRegions(in, c, be, out.cues);
  return out;
}

}  // namespace sehost::riff

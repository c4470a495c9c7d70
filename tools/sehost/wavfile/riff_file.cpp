#include "tools/sehost/wavfile/riff_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "store/sample_buffer.h"
#include "tools/sehost/words/text_format.h"
#include "wav/wav_reader.h"

namespace sehost::riff {

namespace {

constexpr char kBigEndianForm[4] = {'R', 'I', 'F', 'X'};
constexpr uint64_t kPadBytes = 1;

bool printable(char c) { return c >= 0x20 && c < 0x7F; }

struct Header {
  ChunkId id;
  uint32_t size = 0;
};

// The chunk header at `at`; false unless all 8 bytes are in the file.
bool readHeader(InputFile& in, uint64_t at, bool bigEndian, Header& h) {
  uint8_t raw[kChunkHeaderBytes];
  if (in.readAt(at, raw, sizeof raw) != sizeof raw) return false;
  std::memcpy(h.id.bytes, raw, sizeof h.id.bytes);
  h.size = field32(raw + 4, bigEndian);
  return true;
}

// A header whose id is four printable characters stands at `at`.
bool idAt(InputFile& in, uint64_t at, bool bigEndian) {
  Header h;
  return readHeader(in, at, bigEndian, h) && std::all_of(h.id.bytes, h.id.bytes + 4, printable);
}

bool sameId(const char* a, const char (&b)[4]) { return std::memcmp(a, b, sizeof b) == 0; }

}  // namespace

bool ChunkId::is(const char (&id)[4]) const { return sameId(bytes, id); }

std::string ChunkId::text() const {
  std::string out;
  for (char c : bytes) {
    if (printable(c)) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += hex;
    }
  }
  return out;
}

uint16_t field16(const uint8_t* p, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t field32(const uint8_t* p, bool bigEndian) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | p[bigEndian ? i : 3 - i];
  return v;
}

bool InputFile::open(const std::string& path) {
  in_.open(nativePath(path), std::ios::binary);
  if (!in_) return false;
  in_.seekg(0, std::ios::end);
  const std::streamoff end = in_.tellg();
  if (!in_ || end < 0) return false;
  size_ = static_cast<uint64_t>(end);
  return true;
}

size_t InputFile::readAt(uint64_t at, void* to, size_t count) {
  if (at >= size_ || count == 0) return 0;
  const uint64_t left = size_ - at;
  const size_t want = left < count ? static_cast<size_t>(left) : count;
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(at));
  in_.read(static_cast<char*>(to), static_cast<std::streamsize>(want));
  const std::streamsize got = in_.gcount();
  return got > 0 ? static_cast<size_t>(got) : 0;
}

LayoutError readLayout(InputFile& in, Layout& layout) {
  layout = Layout{};
  layout.fileBytes = in.size();
  uint8_t riff[kRiffHeaderBytes];
  if (in.readAt(0, riff, sizeof riff) != sizeof riff || !sameId(reinterpret_cast<const char*>(riff + 8), orlin::kWaveFormType))
    return LayoutError::notWave;
  std::memcpy(layout.form.bytes, riff, sizeof layout.form.bytes);
  layout.bigEndian = layout.form.is(kBigEndianForm);
  const bool be = layout.bigEndian;

  // Each turn moves on by at least a header, so the walk ends with the file.
  uint64_t at = kRiffHeaderBytes;
  Header h;
  while (readHeader(in, at, be, h)) {
    if (layout.chunks.size() == kMaxChunks) return LayoutError::tooManyChunks;
    Chunk c;
    c.id = h.id;
    c.size = h.size;
    c.headerAt = at;
    const uint64_t body = c.bodyAt();
    c.present = std::min<uint64_t>(h.size, layout.fileBytes - std::min(body, layout.fileBytes));
    const uint64_t end = body + h.size;
    at = end;
    if ((h.size & 1u) != 0) {
      // The pad byte, unless the writer left it out: then no id stands after
      // it, and one stands right after the body.
      const bool unpadded = idAt(in, end, be) && !idAt(in, end + kPadBytes, be);
      c.padded = !unpadded && end < layout.fileBytes;
      if (!unpadded) at += kPadBytes;
    }
    layout.chunks.push_back(c);
  }
  return LayoutError::none;
}

LoaderWalk walkAsLoader(InputFile& in, const Layout& layout) {
  LoaderWalk walk;
  const uint64_t fileBytes = layout.fileBytes;
  // Notes the chunks of `layout` the walk goes through with a pad byte after them.
  const auto visit = [&](uint64_t at) {
    if (walk.trippedOn >= 0) return;
    const auto it = std::lower_bound(layout.chunks.begin(), layout.chunks.end(), at,
                                     [](const Chunk& c, uint64_t offset) { return c.headerAt < offset; });
    if (it != layout.chunks.end() && it->headerAt == at && it->padded)
      walk.trippedOn = static_cast<int64_t>(it - layout.chunks.begin());
  };
  const auto parses = [](const Header& h, bool afterData) {
    return sameId(h.id.bytes, orlin::kLoopChunkId) || sameId(h.id.bytes, orlin::kSmplChunkId) ||
           (afterData && sameId(h.id.bytes, orlin::kHeaderChunkId));
  };
  const auto note = [&](uint64_t at) {
    if (walk.parsed.size() <= kMaxChunks) walk.parsed.push_back(at);
  };

  // Before "data": "fmt " first, then "data"; the loader reads little-endian
  // sizes whatever the form.
  uint64_t at = kRiffHeaderBytes;
  bool haveFmt = false;
  Header h;
  for (;;) {
    if (!readHeader(in, at, false, h)) return walk;
    const uint64_t end = at + kChunkHeaderBytes + h.size;
    if (!haveFmt && sameId(h.id.bytes, orlin::kFmtChunkId)) {
      // The "fmt " body is read as declared; a short one leaves the file at its end.
      walk.fmtAt = at;
      haveFmt = true;
      visit(at);
      at = std::min(end, fileBytes);
      continue;
    }
    if (haveFmt && sameId(h.id.bytes, orlin::kDataChunkId)) {
      walk.dataAt = at;
      walk.reachesData = true;
      visit(at);
      break;
    }
    if (end > fileBytes) return walk;  // a body cut short: refused
    if (parses(h, false)) note(at);
    visit(at);
    at = end;
  }

  // The "data" size reduced to the bytes present, then the chunks after it.
  at = std::min(at + kChunkHeaderBytes + h.size, fileBytes);
  while (readHeader(in, at, false, h)) {
    const uint64_t end = at + kChunkHeaderBytes + h.size;
    if (end > fileBytes) break;
    if (parses(h, true)) note(at);
    visit(at);
    at = end;
  }
  return walk;
}

}  // namespace sehost::riff

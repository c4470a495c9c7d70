// RIFF files for `sehost prepare`: an untrusted input read by offset and
// walked chunk by chunk as RIFF has it, and the loader's own walk over the
// same bytes. Every offset and size is 64-bit; nothing is allocated or read
// from a declared size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace sehost::riff {

inline constexpr uint32_t kRiffHeaderBytes = 12;
inline constexpr uint32_t kChunkHeaderBytes = 8;
// More chunks than any WAV file has; a walk that finds more stops there.
inline constexpr size_t kMaxChunks = 65536;

struct ChunkId {
  char bytes[4] = {};
  bool is(const char (&id)[4]) const;
  std::string text() const;  // the four bytes, non-printable ones as \xNN
};

// The input, read by offset. Reads return what the file holds.
class InputFile {
 public:
  // `path`: UTF-8, as the user wrote it.
  bool open(const std::string& path);
  uint64_t size() const { return size_; }
  // Reads up to `count` bytes at `at`; answers the count read, fewer when
  // the file ends first (0 past its end or on an error).
  size_t readAt(uint64_t at, void* to, size_t count);

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
};

struct Chunk {
  ChunkId id;
  uint32_t size = 0;      // the declared body size
  uint64_t headerAt = 0;  // offset of the 8-byte header; the body follows it
  uint64_t present = 0;   // body bytes inside the file: size, or fewer when the file ends first
  bool padded = false;    // an odd-sized body followed by its pad byte
  uint64_t bodyAt() const { return headerAt + kChunkHeaderBytes; }
  bool whole() const { return present == size; }
};

struct Layout {
  ChunkId form;            // bytes 0..3: "RIFF", "RIFX" (big-endian), "RF64", ...
  bool bigEndian = false;  // "RIFX": sizes, fields and samples are big-endian
  uint64_t fileBytes = 0;
  std::vector<Chunk> chunks;  // in file order, the last one possibly cut short by the end of the file
};

enum class LayoutError { none, notWave, tooManyChunks };

// Walks the file as RIFF has it: a 12-byte header with "WAVE" at bytes 8..11,
// then chunks, each odd-sized body followed by one pad byte. Where a writer
// left the pad byte out (no chunk id at the padded position, one right after
// the body), the walk follows the writer. The RIFF size field is not used:
// the walk ends with the file.
LayoutError readLayout(InputFile& in, Layout& layout);

// The loader's walk over the same file: declared sizes with no pad byte
// skipped, the chunks before "fmt " and before "data" read whole (one cut
// short ends the walk there), the "data" size reduced to the bytes present,
// then the chunks after "data" until one is cut short.
struct LoaderWalk {
  bool reachesData = false;
  uint64_t fmtAt = 0;   // header offsets of the "fmt " and "data" chunks it takes
  uint64_t dataAt = 0;
  // Header offsets of the chunks it parses: "TQlp" and "smpl" anywhere,
  // "TQch" after "data", in file order.
  std::vector<uint64_t> parsed;
  // The first chunk of `layout` that has a pad byte and that the walk went
  // through: from there on it reads one byte early. -1 when none.
  int64_t trippedOn = -1;
};
LoaderWalk walkAsLoader(InputFile& in, const Layout& layout);

// A little- or big-endian field of a chunk body.
uint16_t field16(const uint8_t* p, bool bigEndian);
uint32_t field32(const uint8_t* p, bool bigEndian);

}  // namespace sehost::riff

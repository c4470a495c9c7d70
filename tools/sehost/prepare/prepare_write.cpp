#include "tools/sehost/prepare/prepare_write.h"

#include <algorithm>
#include <limits>

#include "store/sample_buffer.h"
#include "tools/sehost/words/prepare_reasons.h"
#include "wav/play_region.h"
#include "wav/wav_reader.h"

namespace sehost::prepare {

namespace {

using convert::kBitsPerByte;
using convert::kPlainFmtBytes;
using riff::Chunk;

constexpr char kRiffForm[4] = {'R', 'I', 'F', 'F'};
constexpr uint64_t kMaxRiffSize = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kWordBytes = 4;
// Bytes moved per read when a chunk body is copied, and frames per
// conversion block.
constexpr size_t kCopyBytes = 65536;
constexpr uint64_t kBlockFrames = 8192;

uint64_t padded(uint64_t bytes) { return bytes + (bytes & 1u); }

// Little-endian fields and chunk headers into the output.
class ChunkWriter {
 public:
  explicit ChunkWriter(OutputFile& out) : out_(out) {}
  void write(const void* bytes, size_t count) { out_.write(bytes, count); }
  void u16(uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    write(b, sizeof b);
  }
  void u32(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    write(b, sizeof b);
  }
  void chunkHeader(const char (&id)[4], uint32_t size) {
    write(id, sizeof id);
    u32(size);
  }
  void chunkHeader(const riff::ChunkId& id, uint32_t size) {
    write(id.bytes, sizeof id.bytes);
    u32(size);
  }

 private:
  OutputFile& out_;
};

// How many leading bytes of a loop chunk's body are 32-bit words, which a
// big-endian file holds big-endian: the six "TQlp" words, or the fixed part
// and the loop records of a "smpl" chunk (as many as its size holds).
uint64_t wordBytes(riff::InputFile& in, const Chunk& c, bool bigEndian) {
  if (!bigEndian) return 0;
  if (c.id.is(orlin::kLoopChunkId)) return std::min<uint64_t>(c.size, orlin::kLoopChunkBytes);
  if (c.size < kSmplFixedBytes) return c.size - c.size % kWordBytes;
  uint8_t count[kWordBytes];
  if (in.readAt(c.bodyAt() + kSmplLoopCountAt, count, sizeof count) != sizeof count) return 0;
  const uint64_t loops = std::min<uint64_t>(riff::field32(count, true), (c.size - kSmplFixedBytes) / kSmplLoopBytes);
  return kSmplFixedBytes + loops * kSmplLoopBytes;
}

// Copies the body of `c`, the first `swapBytes` of it as words turned to
// little-endian. False when the file no longer holds it.
bool copyBody(riff::InputFile& in, const Chunk& c, uint64_t swapBytes, ChunkWriter& out) {
  std::vector<uint8_t> buffer(kCopyBytes);
  for (uint64_t done = 0; done < c.size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyBytes, c.size - done));
    if (in.readAt(c.bodyAt() + done, buffer.data(), want) != want) return false;
    // kCopyBytes is a multiple of the word size: words never straddle pieces.
    for (uint64_t w = done; w + kWordBytes <= swapBytes && w < done + want; w += kWordBytes)
      std::reverse(buffer.begin() + static_cast<ptrdiff_t>(w - done),
                   buffer.begin() + static_cast<ptrdiff_t>(w - done + kWordBytes));
    out.write(buffer.data(), want);
    done += want;
  }
  return true;
}

bool convertData(riff::InputFile& in, const Plan& plan, ChunkWriter& out) {
  const convert::Format& f = plan.format;
  const uint32_t inFrame = convert::sourceBytes(f.source) * f.channels;
  const uint32_t outFrame = convert::targetBytes(convert::targetOf(f.source)) * f.channels;
  const convert::Converter run = convert::converterFor(f.source, f.bigEndian);
  std::vector<uint8_t> inBuffer(kBlockFrames * inFrame);
  std::vector<uint8_t> outBuffer(kBlockFrames * outFrame);
  const uint64_t body = plan.layout.chunks[plan.dataChunk].bodyAt();
  for (uint64_t done = 0; done < plan.frames;) {
    const uint64_t n = std::min(kBlockFrames, plan.frames - done);
    const auto bytes = static_cast<size_t>(n * inFrame);
    if (in.readAt(body + done * inFrame, inBuffer.data(), bytes) != bytes) return false;
    run(inBuffer.data(), static_cast<size_t>(n * f.channels), outBuffer.data());
    convert::moveToTop(f, outBuffer.data(), static_cast<size_t>(n * f.channels));
    out.write(outBuffer.data(), static_cast<size_t>(n * outFrame));
    done += n;
  }
  return true;
}

// The "TQch" body: one chunk as it is, or several merged as the loader
// applies them: each replaces the header bytes it holds, the last one wins.
uint64_t headerBytes(const Plan& plan) {
  if (plan.headerChunks.size() == 1) return plan.layout.chunks[plan.headerChunks[0]].size;
  return orlin::kHeaderBytes;
}

bool writeMergedHeader(riff::InputFile& in, const Plan& plan, ChunkWriter& out) {
  orlin::SampleHeader header;
  orlin::writeHeaderDefaults(&header);
  for (size_t i : plan.headerChunks) {
    const Chunk& c = plan.layout.chunks[i];
    const size_t n = std::min<size_t>(c.size, orlin::kHeaderBytes);
    if (in.readAt(c.bodyAt(), &header, n) != n) return false;
  }
  out.write(&header, sizeof header);
  return true;
}

}  // namespace

riff::ParsedLoopChunk loopChunkOf(riff::InputFile& in, const Chunk& c, bool bigEndian, bool asCopied) {
  riff::ParsedLoopChunk out{c.id, c.size, {}};
  out.head.resize(static_cast<size_t>(std::min<uint64_t>(c.size, riff::kLoopFieldBytes)));
  out.head.resize(in.readAt(c.bodyAt(), out.head.data(), out.head.size()));
  const uint64_t words = wordBytes(in, c, bigEndian);
  for (size_t w = 0; w + kWordBytes <= out.head.size() && w + kWordBytes <= words; w += kWordBytes) {
    const auto first = out.head.begin() + static_cast<ptrdiff_t>(w);
    std::reverse(first, first + kWordBytes);
  }
  if (asCopied && (c.size & 1u) != 0) {
    out.size = static_cast<uint32_t>(padded(c.size));
    if (out.head.size() < riff::kLoopFieldBytes) out.head.push_back(0);
  }
  return out;
}

riff::ParsedLoopChunk loopWordsChunk(const LoopWords& words) {
  riff::ParsedLoopChunk out;
  std::copy(orlin::kLoopChunkId, orlin::kLoopChunkId + sizeof orlin::kLoopChunkId, out.id.bytes);
  out.size = orlin::kLoopChunkBytes;
  for (const int32_t w : words) {
    for (uint32_t b = 0; b < kWordBytes; ++b)
      out.head.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (kBitsPerByte * b)));
  }
  return out;
}

uint64_t dataChunkBytes(const Plan& plan) {
  const convert::Format& f = plan.format;
  const uint64_t bytes = plan.frames * convert::targetBytes(convert::targetOf(f.source)) * f.channels;
  return plan.headerChunks.empty() ? bytes : padded(bytes);
}

bool writePrepared(riff::InputFile& in, const Plan& plan, OutputFile& file, std::string* error) {
  const bool be = plan.layout.bigEndian;
  const bool tail = !plan.headerChunks.empty();
  const uint64_t data = dataChunkBytes(plan);

  uint64_t total = riff::kRiffHeaderBytes + riff::kChunkHeaderBytes + kPlainFmtBytes;
  if (plan.writeLoopWords) total += riff::kChunkHeaderBytes + orlin::kLoopChunkBytes;
  for (size_t i : plan.loopChunks) total += riff::kChunkHeaderBytes + padded(plan.layout.chunks[i].size);
  total += riff::kChunkHeaderBytes + padded(data);
  if (tail) total += riff::kChunkHeaderBytes + padded(headerBytes(plan));
  if (total - riff::kChunkHeaderBytes > kMaxRiffSize) {
    *error = wordsOf(PrepareNote::tooLarge);
    return false;
  }

  ChunkWriter out(file);
  out.write(kRiffForm, sizeof kRiffForm);
  out.u32(static_cast<uint32_t>(total - riff::kChunkHeaderBytes));
  out.write(orlin::kWaveFormType, sizeof orlin::kWaveFormType);

  const convert::Format& f = plan.format;
  const convert::Target target = convert::targetOf(f.source);
  const auto blockAlign = static_cast<uint16_t>(convert::targetBytes(target) * f.channels);
  out.chunkHeader(orlin::kFmtChunkId, kPlainFmtBytes);
  out.u16(convert::targetFormatTag(target));
  out.u16(f.channels);
  out.u32(f.sampleRate);
  out.u32(static_cast<uint32_t>(static_cast<uint64_t>(f.sampleRate) * blockAlign));
  out.u16(blockAlign);
  out.u16(convert::targetBits(target));

  const uint8_t zero = 0;
  bool read = true;
  const auto writeLoopWords = [&] {
    out.chunkHeader(orlin::kLoopChunkId, orlin::kLoopChunkBytes);
    for (int32_t w : plan.loopWords) out.u32(static_cast<uint32_t>(w));
  };
  // Loop chunks stand before "data": an odd one gets a zero byte inside it,
  // so that no pad byte is left for the loader to trip over.
  for (size_t k = 0; k < plan.loopChunks.size(); ++k) {
    if (plan.writeLoopWords && k == plan.loopWordsAt) writeLoopWords();
    const Chunk& c = plan.layout.chunks[plan.loopChunks[k]];
    out.chunkHeader(c.id, static_cast<uint32_t>(padded(c.size)));
    read = read && copyBody(in, c, wordBytes(in, c, be), out);
    if ((c.size & 1u) != 0) out.write(&zero, 1);
  }
  if (plan.writeLoopWords && plan.loopWordsAt >= plan.loopChunks.size()) writeLoopWords();

  out.chunkHeader(orlin::kDataChunkId, static_cast<uint32_t>(data));
  read = read && convertData(in, plan, out);
  // An odd sample count: the zero byte inside a "data" chunk that a "TQch"
  // follows, or the pad byte after the last chunk.
  const uint64_t samples = plan.frames * convert::targetBytes(target) * f.channels;
  if ((samples & 1u) != 0) out.write(&zero, 1);

  if (tail) {
    const uint64_t bytes = headerBytes(plan);
    out.chunkHeader(orlin::kHeaderChunkId, static_cast<uint32_t>(bytes));
    if (plan.headerChunks.size() == 1) {
      read = read && copyBody(in, plan.layout.chunks[plan.headerChunks[0]], 0, out);
    } else {
      read = read && writeMergedHeader(in, plan, out);
    }
    if ((bytes & 1u) != 0) out.write(&zero, 1);  // the pad byte after the last chunk
  }

  if (!read) {
    *error = wordsOf(PrepareNote::inputChanged);
    return false;
  }
  return true;
}

}  // namespace sehost::prepare

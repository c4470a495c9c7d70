/*
 * Turns a loaded slot into the bytes of a WAV file in two steps. planRender settles the format and
 * the number of samples, held to what the 32-bit size fields can carry; renderWav then hands the
 * sink the header and after it the samples, block by block. Sizes are fixed before the first
 * sample is computed, so nothing is patched afterwards. Both steps build their own Voice, so they
 * need the same slot read.
 */
#include "tools/sehost/render/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tools/sehost/common/own_files.h"
#include "tools/sehost/wavfile/riff_file.h"
#include "tools/sehost/wavfile/sample_convert.h"

namespace sehost {

namespace {

using convert::kBitsPerByte;
using convert::kPlainFmtBytes;
using hostsim::player::Road;
using hostsim::player::SlotRead;
using hostsim::player::Voice;
using riff::kChunkHeaderBytes;

constexpr uint32_t kFloatFmtBytes = 18;  // with its cbSize of 0
constexpr uint32_t kFactBytes = 4;
// A LIST-INFO chunk with one "ISFT" field, the software that wrote the file:
// the mark that tells a later run the render is its own.
constexpr uint32_t kListTypeBytes = 4;  // "INFO"
// The body of the LIST chunk, without its own 8-byte header, which headerBytes adds: a 10-byte
// text would give 4 + 8 + 10 = 22.
constexpr uint32_t kInfoListBytes = kListTypeBytes + kChunkHeaderBytes + static_cast<uint32_t>(kRenderSoftware.size());
static_assert(kRenderSoftware.size() % 2 == 0, "the field ends on an even byte");
constexpr uint16_t kInt16Bits = 16;
constexpr uint16_t kFloatBits = 32;
constexpr double kInt16Lowest = std::numeric_limits<int16_t>::min();
constexpr double kInt16Highest = std::numeric_limits<int16_t>::max();
// Host samples computed between two writes.
constexpr uint64_t kBlockSamples = 4096;

uint32_t bytesPerSample(const RenderPlan& plan) { return plan.int16 ? kInt16Bits / kBitsPerByte : kFloatBits / kBitsPerByte; }

// Bytes of one host sample across its channels: 2, 4 or 8. It is even in each case, so "data"
// needs no pad byte.
uint32_t blockAlign(const RenderPlan& plan) { return static_cast<uint32_t>(plan.channels) * bytesPerSample(plan); }

// Counts everything before the first sample, the "data" chunk's header included. It must agree
// with what renderHeader appends: the RIFF size and the length limit both rest on it.
uint32_t headerBytes(const RenderPlan& plan) {
  const uint32_t chunks = plan.int16 ? kChunkHeaderBytes + kPlainFmtBytes
                                     : kChunkHeaderBytes + kFloatFmtBytes + kChunkHeaderBytes + kFactBytes;
  return riff::kRiffHeaderBytes + chunks + kChunkHeaderBytes + kInfoListBytes + kChunkHeaderBytes;
}

void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

RenderPlan planRender(const SlotRead& read, const RenderLength& length, float hostSampleRate) {
  RenderPlan plan;
  const Voice voice(read);
  plan.road = voice.road();
  plan.moves = voice.moves();
  plan.channels = read.channels == 2 ? 2 : 1;
  plan.int16 = read.int16Cells;
  const double rate = static_cast<double>(hostSampleRate);
  plan.rate = static_cast<uint32_t>(std::max(1.0, std::round(rate)));

  // Seconds are counted at the unrounded host rate: 1.5 s at 44100 Hz asks for 66150 samples.
  const uint64_t asked = length.rounds > 0 ? voice.samplesForRounds(length.rounds)
                                           : static_cast<uint64_t>(std::llround(length.seconds * rate));
  const uint64_t byHour = static_cast<uint64_t>(kMaxRenderSeconds * rate);
  // Room for the header is taken off first, so header and samples together fit 32 bits and the
  // casts in renderHeader lose nothing.
  const uint64_t bySize =
      (static_cast<uint64_t>(std::numeric_limits<uint32_t>::max()) - headerBytes(plan)) / blockAlign(plan);
  const uint64_t longest = std::min(byHour, bySize);
  plan.samples = std::min({asked, voice.samples(), longest});
  // True only when the limit cut the length. With 100 asked, a limit of 80 and a voice that ends
  // after 50, samples is 50 and held stays false.
  plan.held = plan.samples == longest && asked > longest;
  // The last sample has index samples - 1; without the test, an empty render would wrap that to a
  // huge number.
  plan.crossings = plan.samples > 0 ? voice.crossings(plan.samples - 1) : 0;
  return plan;
}

std::string renderHeader(const RenderPlan& plan) {
  const auto dataBytes = static_cast<uint32_t>(plan.samples * blockAlign(plan));
  std::string out;
  out += "RIFF";
  // A RIFF size leaves out the 8 bytes of its own id and size field.
  put32(out, headerBytes(plan) - kChunkHeaderBytes + dataBytes);
  out += "WAVE";
  out += "fmt ";
  put32(out, plan.int16 ? kPlainFmtBytes : kFloatFmtBytes);
  put16(out, plan.int16 ? convert::kPcmTag : convert::kFloatTag);
  put16(out, static_cast<uint32_t>(plan.channels));
  put32(out, plan.rate);
  put32(out, plan.rate * blockAlign(plan));
  put16(out, blockAlign(plan));
  put16(out, plan.int16 ? kInt16Bits : kFloatBits);
  if (!plan.int16) {
    put16(out, 0);  // cbSize
    out += "fact";
    put32(out, kFactBytes);
    // "fact" counts samples per channel, so the channel count does not enter here.
    put32(out, static_cast<uint32_t>(plan.samples));
  }
  out += "LIST";
  put32(out, kInfoListBytes);
  out += "INFO";
  out += "ISFT";
  put32(out, static_cast<uint32_t>(kRenderSoftware.size()));
  out += kRenderSoftware;
  out += "data";
  put32(out, dataBytes);
  return out;
}

void renderWav(const SlotRead& read, const RenderPlan& plan, const ByteSink& sink) {
  const std::string header = renderHeader(plan);
  sink(header.data(), header.size());
  const Voice voice(read);
  const auto channels = static_cast<size_t>(plan.channels);
  std::vector<uint8_t> block(static_cast<size_t>(kBlockSamples) * channels * bytesPerSample(plan));
  // The last block may be short: 10000 samples go out as 4096, 4096 and 1808. With no samples, the
  // sink gets the header alone.
  for (uint64_t first = 0; first < plan.samples; first += kBlockSamples) {
    const uint64_t count = std::min(kBlockSamples, plan.samples - first);
    uint8_t* out = block.data();
    for (uint64_t k = first; k < first + count; ++k) {
      // The position comes from the absolute sample number, not from a sum carried along here, so
      // block borders do not affect it.
      const double position = voice.position(k);
      for (int32_t c = 0; c < plan.channels; ++c) {
        const double v = voice.value(c, position);
        if (plan.int16) {
          // Between two 16-bit cells: always in range; rounded to nearest, ties to even.
          const auto s = static_cast<int16_t>(std::clamp(std::rint(v), kInt16Lowest, kInt16Highest));
          const auto u = static_cast<uint16_t>(s);
          out[0] = static_cast<uint8_t>(u & 0xFF);
          out[1] = static_cast<uint8_t>(u >> 8);
          out += sizeof s;
        } else {
          const auto f = static_cast<float>(v);
          // The float's bits are written lowest byte first whatever the machine's byte order: 1.0
          // is 0x3F800000 and goes out as 00 00 80 3F.
          uint32_t bits;
          std::memcpy(&bits, &f, sizeof bits);
          for (uint32_t b = 0; b < sizeof bits; ++b) out[b] = static_cast<uint8_t>(bits >> (kBitsPerByte * b));
          out += sizeof bits;
        }
      }
    }
    sink(block.data(), static_cast<size_t>(out - block.data()));
  }
}

}  // namespace sehost

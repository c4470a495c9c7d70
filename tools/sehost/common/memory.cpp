#include "tools/sehost/common/memory.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "platform/platform.h"
#include "store/sample_buffer.h"
#include "wav/converters.h"

#if defined(__SANITIZE_ADDRESS__)
#define SEHOST_HEAP_CANNOT_BE_ASKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SEHOST_HEAP_CANNOT_BE_ASKED 1
#endif
#endif

namespace sehost {

namespace {

constexpr int16_t kStorage16bit = 1;
constexpr int16_t kStorageMixed = 2;
constexpr int16_t kStereoMono = 0;
constexpr int32_t kTwoChannels = 2;
constexpr int16_t kLofiFactors[] = {1, 2, 4, 8, 16};
#if !defined(SEHOST_HEAP_CANNOT_BE_ASKED)
// The largest block asked when probing: just below 4 GiB, more than any
// 32-bit process has.
constexpr uint64_t kMostProbed = (uint64_t{4} << 30) - kMiB;

bool blockFits(uint64_t bytes) {
  if (bytes > SIZE_MAX) return false;
  void* block = orlin::platform::heapAlloc(static_cast<size_t>(bytes));
  if (block == nullptr) return false;
  orlin::platform::heapFree(block);
  return true;
}
#endif

// What a change loses, to rank the changes that fit: 16-bit cells lose what
// lies below the 16th bit (nothing for a 16-bit file, stored exactly under
// Mixed and 16bit alike), Mono the stereo image, each halving of the rate by
// LoFi the top octave.
constexpr int kCostExact16bit = 0;
constexpr int kCost16bit = 1;
constexpr int kCostMono = 2;
constexpr int kCostPerLofiStep = 3;

struct Candidate {
  int cost = 0;
  int changes = 0;
  uint64_t bytes = 0;
  std::string options;
};

}  // namespace

uint64_t sampleBlockBytes(const orlin::LoadDiagnostics& d, const LoadSettings& s) {
  orlin::Encoding encoding{};
  if (!orlin::encodingOf(d.formatTag, d.bitsPerSample, encoding) || (d.channelCount != 1 && d.channelCount != 2) ||
      orlin::lofiIndex(s.lofi) < 0)
    return 0;
  const orlin::CellCount count = orlin::cellCountFor(d.dataBytes, encoding, d.channelCount, s.stereo, s.lofi);
  return orlin::sampleBufferBytes(count.sampleCount, orlin::cellBytes(orlin::cellTypeFor(encoding, s.storage)));
}

std::optional<uint64_t> largestBlockFreeNow() {
#if defined(SEHOST_HEAP_CANNOT_BE_ASKED)
  return std::nullopt;
#else
  uint64_t low = 0;                  // fits
  uint64_t high = kMostProbed + kMiB;  // does not fit
  while (high - low > kMiB) {
    const uint64_t mid = (low + (high - low) / 2) / kMiB * kMiB;
    if (blockFits(mid)) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return low;
#endif
}

MemoryAdvice adviseMemory(const orlin::LoadDiagnostics& d, const LoadSettings& s) {
  MemoryAdvice advice;
  advice.needBytes = sampleBlockBytes(d, s);
  advice.roomBytes = kWindowsHeap.oneBlock;
  if (const std::optional<uint64_t> free = largestBlockFreeNow(); free && *free < advice.roomBytes) {
    advice.roomBytes = *free;
    advice.roomIsFreeNow = true;
  }

  // Every setting that takes less: 16-bit cells (Mixed for 16-bit files, which
  // keeps them exact and every other file as it is), Mono for a stereo file,
  // the larger LoFi factors.
  std::vector<int16_t> storages = {s.storage};
  for (const int16_t storage : {kStorageMixed, kStorage16bit}) {
    LoadSettings t = s;
    t.storage = storage;
    const bool smaller = sampleBlockBytes(d, t) < advice.needBytes;
    if (smaller && std::find(storages.begin(), storages.end(), storage) == storages.end()) storages.push_back(storage);
  }
  std::vector<int16_t> stereos = {s.stereo};
  if (d.channelCount == kTwoChannels && s.stereo != kStereoMono) stereos.push_back(kStereoMono);
  std::vector<Candidate> candidates;
  orlin::Encoding encoding{};
  const bool known = orlin::encodingOf(d.formatTag, d.bitsPerSample, encoding);
  const bool exact16 = known && encoding == orlin::Encoding::pcm16;
  advice.int16Cells = known && orlin::cellTypeFor(encoding, s.storage) == orlin::CellType::int16;
  for (const int16_t storage : storages) {
    for (const int16_t stereo : stereos) {
      for (int32_t step = 0; step < static_cast<int32_t>(std::size(kLofiFactors)); ++step) {
        const int16_t lofi = kLofiFactors[step];
        if (lofi < s.lofi) continue;
        LoadSettings t = s;
        t.storage = storage;
        t.stereo = stereo;
        t.lofi = lofi;
        Candidate c;
        c.bytes = sampleBlockBytes(d, t);
        std::vector<std::string> options;
        if (storage != s.storage) {
          c.cost += exact16 ? kCostExact16bit : kCost16bit;
          options.push_back(std::string("--storage ") + storageName(storage));
        }
        if (stereo != s.stereo) {
          c.cost += kCostMono;
          options.push_back("--stereo Mono");
        }
        if (lofi != s.lofi) {
          c.cost += kCostPerLofiStep * (step - orlin::lofiIndex(s.lofi));
          options.push_back("--lofi " + std::to_string(lofi));
        }
        c.changes = static_cast<int>(options.size());
        for (const std::string& o : options) c.options += (c.options.empty() ? "" : " ") + o;
        if (c.changes > 0) candidates.push_back(std::move(c));
      }
    }
  }
  if (candidates.empty()) return advice;
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.cost != b.cost) return a.cost < b.cost;
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return a.changes < b.changes;
  });
  const auto fit = std::find_if(candidates.begin(), candidates.end(),
                                [&](const Candidate& c) { return c.bytes <= advice.roomBytes; });
  // None fits: the setting that takes the least.
  const Candidate& chosen =
      fit != candidates.end() ? *fit
                              : *std::min_element(candidates.begin(), candidates.end(),
                                                  [](const Candidate& a, const Candidate& b) { return a.bytes < b.bytes; });
  advice.changeFits = fit != candidates.end();
  advice.change = chosen.options;
  advice.changeBytes = chosen.bytes;
  return advice;
}

std::string mibText(uint64_t bytes) {
  if (bytes == 0) return "0";
  char text[32];
  // Below a MiB three decimals, so that a small sample shows more than 0.0.
  std::snprintf(text, sizeof text, bytes < kMiB ? "%.3f" : "%.1f", static_cast<double>(bytes) / static_cast<double>(kMiB));
  return text;
}

}  // namespace sehost

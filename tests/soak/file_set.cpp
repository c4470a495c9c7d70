/*
 * Generates sound files from a random source, keeps each distinct content once under an id, and
 * moves those contents in and out of a temporary folder. A disk change goes through put or a
 * staged commit, which alter the path and then append to its history under one shared clock; the
 * queries read that history. The second half arms heap failures and, by comparing call counts,
 * carries an unfired one across a suspend and resume.
 */
#include "tests/soak/file_set.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/platform.h"

namespace soak {

namespace {

using wavtest::Bytes;
using wavtest::WavFile;

constexpr uint32_t kRates[] = {44100, 22050, 48000, 96000};
constexpr int32_t kLargeFrames = 60000;
constexpr int32_t kDamagedVariants = 6;  // truncated and refused files per good path

// A rising ramp that wraps, with a little jitter. With v at 29900 and a total step of 200, 30100 %
// 30000 gives 100, stored as -14900. A negative start keeps its sign through the remainder, so the
// first samples can lie below -15000.
std::vector<int16_t> samples16(Random& random, int32_t count) {
  std::vector<int16_t> out(static_cast<size_t>(count));
  const int32_t step = 1 + random.below(400);
  int32_t v = random.below(20000) - 10000;
  for (int16_t& s : out) {
    v = (v + step + random.below(64)) % 30000;
    s = static_cast<int16_t>(v - 15000);
  }
  return out;
}
std::vector<int32_t> samples24(Random& random, int32_t count) {
  std::vector<int32_t> out(static_cast<size_t>(count));
  // The remainder is 0..16777215, so the shift gives the whole signed 24-bit range,
  // -8388608..8388607.
  for (int32_t& s : out) s = static_cast<int32_t>(random.next() % 16777216u) - 8388608;
  return out;
}
std::vector<int32_t> samples32(Random& random, int32_t count) {
  std::vector<int32_t> out(static_cast<size_t>(count));
  for (int32_t& s : out) s = static_cast<int32_t>(static_cast<uint32_t>(random.next()));
  return out;
}
std::vector<float> samplesFloat(Random& random, int32_t count) {
  std::vector<float> out(static_cast<size_t>(count));
  // Steps of a millionth from -1 to 1, both ends included: a draw of 1500000 gives 0.5.
  for (float& s : out) s = static_cast<float>(random.below(2000001) - 1000000) / 1000000.0f;
  return out;
}

// A file the reader takes: one of the encodings, one or two channels, with
// or without a loop chunk.
Bytes goodFile(Random& random, bool large) {
  const uint16_t channels = static_cast<uint16_t>(1 + random.below(2));
  const int32_t frames = large ? kLargeFrames + random.below(1000) : 16 + random.below(6000);
  // Samples over all channels: 100 stereo frames need 200 values.
  const int32_t count = frames * channels;
  const uint32_t rate = kRates[random.below(4)];
  WavFile file;
  // A large file is 16-bit PCM whatever the seed, and skips the encoding draw.
  switch (large ? 0 : random.below(4)) {
    case 0:
      file.fmt({.channels = channels, .sampleRate = rate, .bitsPerSample = 16}).data(wavtest::pcm16(samples16(random, count)));
      break;
    case 1:
      file.fmt({.channels = channels, .sampleRate = rate, .bitsPerSample = 24}).data(wavtest::pcm24(samples24(random, count)));
      break;
    case 2:
      file.fmt({.channels = channels, .sampleRate = rate, .bitsPerSample = 32}).data(wavtest::pcm32(samples32(random, count)));
      break;
    default:
      file.fmt({.formatTag = 3, .channels = channels, .sampleRate = rate, .bitsPerSample = 32})
          .data(wavtest::float32(samplesFloat(random, count)));
      break;
  }
  // Two frame indexes inside the file, drawn in either order; min and max below put the start at
  // or before the end. They may be equal.
  const int32_t a = random.below(frames);
  const int32_t b = random.below(frames);
  switch (random.below(3)) {
    case 0:
      file.smpl({{.type = static_cast<uint32_t>(random.below(2)), .start = static_cast<uint32_t>(std::min(a, b)),
                  .end = static_cast<uint32_t>(std::max(a, b))}});
      break;
    case 1:
      // Each play point is either left at -1 or set to the same frame as the matching loop point.
      file.tqlp({.playStart = random.chance(50) ? -1 : std::min(a, b),
                 .playEnd = random.chance(50) ? -1 : std::max(a, b),
                 .loopStart = std::min(a, b),
                 .loopEnd = std::max(a, b),
                 .loopMode = random.below(6)});
      break;
    default:
      break;
  }
  return file.bytes();
}

// A file the reader refuses: a format tag, sample size or channel count it
// does not take, a RIFF form that is not WAVE, no sample data.
Bytes refusedFile(Random& random) {
  const std::vector<int16_t> s = samples16(random, 64);
  switch (random.below(5)) {
    case 0:
      return WavFile().fmt({.formatTag = 2, .channels = 1, .bitsPerSample = 4}).data(wavtest::pcm16(s)).bytes();
    case 1:
      return WavFile().fmt({.channels = 1, .bitsPerSample = 8}).data(wavtest::pcm16(s)).bytes();
    case 2:
      return WavFile().fmt({.channels = 3, .bitsPerSample = 16}).data(wavtest::pcm16(s)).bytes();
    case 3:
      return WavFile().formType("AVI ").fmt({.channels = 1}).data(wavtest::pcm16(s)).bytes();
    default:
      return WavFile().fmt({.channels = 2}).data({}).bytes();
  }
}

}  // namespace

FileSet::FileSet(Random& random, int32_t goodFiles) {
  char pattern[] = "/tmp/orlin_soak_XXXXXX";
  // On failure folder_ stays empty and no path is made, which is what ok() reports. mkdtemp writes
  // the final name into pattern, so it has to be a writable array.
  if (::mkdtemp(pattern) == nullptr) return;
  folder_ = pattern;
  for (int32_t i = 0; i < goodFiles; ++i) {
    Path p;
    p.name = folder_ + "/good" + std::to_string(i) + ".wav";
    p.original = addContent(goodFile(random, i == 0));
    // Path 0 gets a large alternative too, so replacing it keeps its load long.
    p.alternative = addContent(goodFile(random, i == 0));
    // The damaged files a fault may put in its place, made once: a long run
    // holds a bounded set of contents (and of reference loads).
    const Bytes whole = bytes(p.original);  // a copy: addContent may move the contents
    for (int32_t k = 0; k < kDamagedVariants; ++k) {
      // Keeps at least one byte and drops at least one: for 1000 bytes the cut is 1..999. Two
      // equal cuts share one id, but the list still has kDamagedVariants entries, which
      // injectFault counts on when it draws an index.
      const size_t cut = 1 + static_cast<size_t>(random.next() % (whole.size() - 1));
      p.truncated.push_back(addContent(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut))));
      p.refused.push_back(addContent(refusedFile(random)));
    }
    p.faultable = true;
    paths_.push_back(std::move(p));
  }
  for (int32_t i = 0; i < 3; ++i) {
    Path p;
    p.name = folder_ + "/refused" + std::to_string(i) + ".wav";
    p.original = addContent(refusedFile(random));
    paths_.push_back(std::move(p));
  }
  // Its original stays kAbsent, so the put below creates no file but still records a history
  // entry.
  Path missing;
  missing.name = folder_ + "/missing.wav";
  paths_.push_back(std::move(missing));
  // Gives each path its first history entry. current() and changedSince() read the last entry
  // without checking that there is one.
  for (int32_t i = 0; i < pathCount(); ++i) put(i, paths_[static_cast<size_t>(i)].original);
}

FileSet::~FileSet() {
  if (folder_.empty()) return;
  std::error_code ignored;
  // Takes the reference copies with it, as ExpectedCache writes them into the same folder.
  std::filesystem::remove_all(folder_, ignored);
}

int32_t FileSet::indexOf(std::string_view name) const {
  for (int32_t i = 0; i < pathCount(); ++i)
    if (paths_[static_cast<size_t>(i)].name == name) return i;
  return -1;
}

// With history (1, A), (5, B), (9, C) and `since` 6, the search lands on 9 and steps back to 5,
// giving B and C. A `since` before the first entry starts at that entry.
std::vector<ContentId> FileSet::versionsSince(int32_t index, uint64_t since) const {
  const auto& history = paths_[static_cast<size_t>(index)].history;
  // The entry in place at `since`: the last one written at or before it.
  auto it = std::upper_bound(history.begin(), history.end(), since,
                             [](uint64_t t, const std::pair<uint64_t, ContentId>& e) { return t < e.first; });
  if (it != history.begin()) --it;
  std::vector<ContentId> out;
  for (; it != history.end(); ++it)
    if (std::find(out.begin(), out.end(), it->second) == out.end()) out.push_back(it->second);
  return out;
}

bool FileSet::changedSince(int32_t index, uint64_t since) const {
  // Strictly later: a change stamped exactly `since` was already in place then.
  return paths_[static_cast<size_t>(index)].history.back().first > since;
}

// Equal bytes get the same id, so comparing ids compares contents. Ids are indexes into a list
// that only grows and stay valid, whereas a reference from bytes() may not survive the push_back.
ContentId FileSet::addContent(Bytes bytes) {
  for (size_t i = 0; i < contents_.size(); ++i)
    if (contents_[i] == bytes) return static_cast<ContentId>(i);
  contents_.push_back(std::move(bytes));
  return static_cast<ContentId>(contents_.size() - 1);
}

std::string FileSet::stage(ContentId content) {
  // Beside the target, so the rename stays within one file system; the counter keeps staged names
  // apart. The stream closes on return, before a caller can rename the file.
  const std::string temp = folder_ + "/.next" + std::to_string(tempCounter_++);
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  const Bytes& b = bytes(content);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return temp;
}

void FileSet::commit(int32_t index, ContentId content, const std::string& staged) {
  Path& p = paths_[static_cast<size_t>(index)];
  // Renamed over the path: a reader that has the old file open goes on
  // reading the old file.
  if (content == kAbsent)
    std::remove(p.name.c_str());
  else
    std::rename(staged.c_str(), p.name.c_str());
  // The clock goes up before it is stored, so times within a history strictly rise, as the binary
  // search in versionsSince needs.
  p.history.emplace_back(++now_, content);
}

void FileSet::put(int32_t index, ContentId content) {
  commit(index, content, content == kAbsent ? std::string() : stage(content));
}

FileSet::Replacement FileSet::stageReplacement(int32_t index) {
  Replacement r;
  if (index < 0 || index >= pathCount() || !paths_[static_cast<size_t>(index)].faultable) return r;
  const Path& p = paths_[static_cast<size_t>(index)];
  r.index = index;
  // Toggles between the two good files; a damaged or deleted path gets the alternative. History
  // and clock stay as they are until the commit.
  r.content = current(index) == p.alternative ? p.original : p.alternative;
  r.staged = stage(r.content);
  return r;
}

void FileSet::commit(const Replacement& r) {
  if (r.index >= 0) commit(r.index, r.content, r.staged);
}

bool FileSet::replace(int32_t index) {
  const Replacement r = stageReplacement(index);
  commit(r);
  return r.index >= 0;
}

std::string FileSet::injectFault(Random& random) {
  std::vector<int32_t> faultable;
  for (int32_t i = 0; i < pathCount(); ++i)
    if (paths_[static_cast<size_t>(i)].faultable) faultable.push_back(i);
  if (faultable.empty()) return "no file to damage";
  // A path that is already damaged can be drawn again, and its new fault simply follows in the
  // history.
  const int32_t index = faultable[static_cast<size_t>(random.below(static_cast<int32_t>(faultable.size())))];
  Path& p = paths_[static_cast<size_t>(index)];
  // The index doubles as the number in the file name because the constructor adds the good paths
  // first.
  const std::string name = "good" + std::to_string(index) + ".wav";
  switch (random.below(4)) {
    case 0:
      replace(index);
      return name + " replaced by another file";
    case 1: {
      const ContentId cut = p.truncated[static_cast<size_t>(random.below(kDamagedVariants))];
      put(index, cut);
      return name + " truncated to " + std::to_string(bytes(cut).size()) + " bytes";
    }
    case 2:
      put(index, p.refused[static_cast<size_t>(random.below(kDamagedVariants))]);
      return name + " replaced by a refused format";
    default:
      put(index, kAbsent);
      return name + " deleted";
  }
}

std::string FileSet::repairOne(Random& random) {
  std::vector<int32_t> damaged;
  for (int32_t i = 0; i < pathCount(); ++i) {
    const Path& p = paths_[static_cast<size_t>(i)];
    // Damaged means anything but the original, so a path holding its good alternative counts too.
    if (p.faultable && current(i) != p.original) damaged.push_back(i);
  }
  if (damaged.empty()) return {};
  const int32_t index = damaged[static_cast<size_t>(random.below(static_cast<int32_t>(damaged.size())))];
  put(index, paths_[static_cast<size_t>(index)].original);
  return "good" + std::to_string(index) + ".wav restored";
}

int32_t FileSet::damagedCount() const {
  int32_t n = 0;
  for (int32_t i = 0; i < pathCount(); ++i) {
    const Path& p = paths_[static_cast<size_t>(i)];
    if (p.faultable && current(i) != p.original) ++n;
  }
  return n;
}

// ---------------------------------------------------------------------------

namespace {
uint64_t heapCalls() {
  const orlin::platform::HeapCounts c = orlin::platform::heapCounts();
  // Failed calls are counted apart from successful ones, so the sum is the number of calls
  // answered.
  return c.allocations + c.failures;
}
}  // namespace

void AllocationFaults::begin() {
  failuresAtBegin_ = orlin::platform::heapCounts().failures;
  nth_ = resumeNth_ = 0;
  orlin::platform::failHeapAllocation(0);
}

// nth_ is not cleared when the failure fires; suspend finds that out from the number of calls
// since callsAtArm_.
void AllocationFaults::arm(Random& random) {
  nth_ = 1 + random.below(3);
  callsAtArm_ = heapCalls();
  orlin::platform::failHeapAllocation(nth_);
  ++armed_;
}

void AllocationFaults::disarm() {
  orlin::platform::failHeapAllocation(0);
  nth_ = resumeNth_ = 0;
}

void AllocationFaults::suspend() {
  // Cleared first, so that a resume after a suspend with nothing pending does not re-arm an old
  // failure.
  resumeNth_ = 0;
  if (nth_ == 0) return;
  const uint64_t since = heapCalls() - callsAtArm_;
  // Armed for the 3rd call with 1 made since, 2 remain for resume. With 3 or more made it has
  // fired, and nothing is carried over.
  if (since < static_cast<uint64_t>(nth_)) resumeNth_ = nth_ - static_cast<int32_t>(since);
  orlin::platform::failHeapAllocation(0);
  nth_ = 0;
}

void AllocationFaults::resume() {
  if (resumeNth_ == 0) return;
  nth_ = resumeNth_;
  resumeNth_ = 0;
  // Counting restarts here, so calls made while suspended do not use up the remainder. armed_
  // stays as it is: this is still the same fault.
  callsAtArm_ = heapCalls();
  orlin::platform::failHeapAllocation(nth_);
}

uint64_t AllocationFaults::fired() const { return orlin::platform::heapCounts().failures - failuresAtBegin_; }

}  // namespace soak

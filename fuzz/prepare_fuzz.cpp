// Fuzz entry for `sehost prepare`: any bytes as the input file, in a folder
// of its own, under one of a few option sets, and checks of what prepare
// must leave behind. The first input byte chooses the options (below); the
// rest is the file.
//
// Whatever prepare says, the input's bytes are as they were and the folder
// holds nothing else than before but, when a copy was written, the copy
// under its name (no temporary left, no other file touched). Then by the
// verdict:
//   cannot be prepared  the line says so, and no copy is there;
//   already fine        only without --loop and --play; the loader loads the
//                       input (a scratch load of the reader linked here, at
//                       the loader's defaults);
//   written             the loader loads the copy, clean to the reference
//                       player's checks, and holds what the line says: the
//                       play region and loop the line names, the --loop and
//                       --play asked for (with --snap, a loop whose ends lie
//                       within the frames allowed of --loop's).
// Where the input is of a kind the loader reads as it is (plain PCM of 16,
// 24 or 32 bits, 32-bit float) or 8-bit PCM, its frames and samples are
// decoded here from the first "data" chunk, as prepare takes it, and both a
// loaded input that is already fine and a copy must hold exactly those
// frames and those cell values.
//
// A broken invariant aborts, which libFuzzer and the replay driver report.
#include "fuzz/prepare_fuzz.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "hostsim/player.h"
#include "module/load_state.h"
#include "module/module.h"
#include "store/sample_buffer.h"
#include "tools/sehost/prepare/prepare.h"
#include "tools/sehost/wavfile/riff_file.h"
#include "wav/play_region.h"
#include "wav/wav_reader.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr char kInputName[] = "in.wav";
constexpr char kCopyName[] = "in.prepared.wav";
constexpr uint16_t kPcmTag = 1;
constexpr uint16_t kFloatTag = 3;
constexpr uint32_t kFmtFields = 16;
// The loader's scale from integer samples, as 32-bit values, to float cells.
constexpr double kIntToFloat = 0.99998 / 2147483648.0;
constexpr int32_t kByteMidpoint = 128;
constexpr int32_t kByteToInt16 = 256;
constexpr float kHostRate = 44100.0f;

void check(bool ok, const char* what, const std::string& detail = {}) {
  if (!ok) {
    std::fprintf(stderr, "prepare_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
  }
}

// The folder every input is prepared in, made once, removed at exit.
class Folder {
 public:
  Folder() {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "orlin_prepare_fuzz_XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "no temporary folder");
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }
  void empty() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(path_, ec)) fs::remove_all(e.path(), ec);
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(path_, ec)) out.insert(e.path().filename().string());
    return out;
  }

 private:
  fs::path path_;
};

Bytes readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The samples of a kind decoded here, as the loader's cells at its defaults
// ("Mixed": 16-bit PCM, and 8-bit PCM made 16-bit, in int16 cells as they
// are; the rest in float cells, integers as 32-bit values scaled to 0.99998
// of full scale; both channels).
struct Decoded {
  bool known = false;
  uint16_t channels = 0;
  int64_t frames = 0;
  std::vector<double> cells;  // frame by frame, left then right
};

Decoded decode(const std::string& path) {
  Decoded d;
  sehost::riff::InputFile in;
  sehost::riff::Layout layout;
  if (!in.open(path) || sehost::riff::readLayout(in, layout) != sehost::riff::LayoutError::none || layout.bigEndian)
    return d;
  const sehost::riff::Chunk* fmt = nullptr;
  const sehost::riff::Chunk* data = nullptr;
  for (const sehost::riff::Chunk& c : layout.chunks) {
    if (fmt == nullptr && c.id.is(orlin::kFmtChunkId)) fmt = &c;
    if (data == nullptr && c.id.is(orlin::kDataChunkId)) data = &c;
  }
  if (fmt == nullptr || data == nullptr || fmt->present < kFmtFields) return d;
  uint8_t f[kFmtFields];
  if (in.readAt(fmt->bodyAt(), f, sizeof f) != sizeof f) return d;
  const uint16_t tag = sehost::riff::field16(f, false);
  const uint16_t channels = sehost::riff::field16(f + 2, false);
  const uint16_t align = sehost::riff::field16(f + 12, false);
  const uint16_t bits = sehost::riff::field16(f + 14, false);
  const bool pcm = tag == kPcmTag && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool flt = tag == kFloatTag && bits == 32;
  if (!(pcm || flt) || (channels != 1 && channels != 2) || align != channels * bits / 8) return d;
  d.known = true;
  d.channels = channels;
  d.frames = static_cast<int64_t>(data->present / align);
  Bytes bytes(static_cast<size_t>(d.frames) * align);
  check(in.readAt(data->bodyAt(), bytes.data(), bytes.size()) == bytes.size(), "the input's data cannot be read again");
  const size_t width = bits / 8;
  for (size_t at = 0; at < bytes.size(); at += width) {
    const uint8_t* p = bytes.data() + at;
    if (bits == 8) {
      d.cells.push_back((p[0] - kByteMidpoint) * kByteToInt16);
    } else if (bits == 16) {
      d.cells.push_back(static_cast<int16_t>(p[0] | p[1] << 8));
    } else if (bits == 24) {
      const uint32_t u = uint32_t{p[0]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 24;
      d.cells.push_back(static_cast<double>(static_cast<float>(static_cast<int32_t>(u) * kIntToFloat)));
    } else {
      uint32_t u;
      std::memcpy(&u, p, sizeof u);
      if (flt) {
        float v;
        std::memcpy(&v, &u, sizeof v);
        d.cells.push_back(static_cast<double>(v));
      } else {
        d.cells.push_back(static_cast<double>(static_cast<float>(static_cast<int32_t>(u) * kIntToFloat)));
      }
    }
  }
  return d;
}

// The file as the loader loads it at its defaults, read as a player reads it.
struct Loaded {
  bool ok = false;
  hostsim::player::SlotRead read;
};

Loaded loadAsTheLoaderDoes(const std::string& path) {
  Loaded out;
  orlin::FileName name = {};
  check(path.size() < sizeof name, "path too long");
  std::memcpy(name, path.data(), path.size());
  orlin::SampleInfo record{};
  void* buffer = nullptr;
  orlin::LoadRequest request{};
  request.path = name;
  request.infoRecord = &record;
  request.bufferSlot = &buffer;
  request.normaliseGain = orlin::gainTable[0];
  request.hostSampleRate = kHostRate;
  request.lofiFactor = 1;
  request.stereoMode = 1;
  request.normaliseIndex = 0;
  request.storageMode = 2;
  out.ok = orlin::readWavFile(&request) == 0;
  if (out.ok) {
    out.read = hostsim::player::readRecord(
        record, buffer, {.checks = hostsim::player::Checks::record, .keepCells = true, .hashCells = false});
    for (const hostsim::player::Violation& v : out.read.violations) check(false, "the record would lead a player astray", v.text());
  }
  orlin::releaseSampleBuffer(buffer);
  return out;
}

// The loaded cells are the decoded samples, frame for frame.
void checkSamples(const Loaded& l, const Decoded& d, const char* what) {
  if (!d.known) return;
  check(l.read.record.frameCount == d.frames, what, "frames differ from the file's");
  check(l.read.channels == d.channels, what, "channels differ from the file's");
  for (int64_t f = 0; f < d.frames; ++f) {
    for (int32_t c = 0; c < d.channels; ++c) {
      const double want = d.cells[static_cast<size_t>(f * d.channels + c)];
      const double got = l.read.cell(c, f);
      check(got == want || (want != want && got != got), what,
            "frame " + std::to_string(f) + " channel " + std::to_string(c) + " holds " + std::to_string(got) +
                ", the file " + std::to_string(want));
    }
  }
}

// The play region and loop a line says the copy has: "play P..Q, loop A..B
// forward" (or "alternating"), or "play P..Q, no loop".
struct SaidRegion {
  bool found = false;
  int64_t playStart = 0, playEnd = 0;
  bool looped = false;
  int64_t loopStart = 0, loopEnd = 0;
  bool alternating = false;
};

SaidRegion regionSaid(const std::string& line) {
  static const std::regex region(R"(play (\d+)\.\.(\d+), (no loop|loop (\d+)\.\.(\d+) (forward|alternating)))");
  SaidRegion s;
  std::smatch m;
  // The copy's region is the last one the line names ("the file gives ..., the copy ...").
  for (auto it = std::sregex_iterator(line.begin(), line.end(), region); it != std::sregex_iterator(); ++it) m = *it;
  if (m.empty()) return s;
  s.found = true;
  s.playStart = std::stoll(m[1]);
  s.playEnd = std::stoll(m[2]);
  s.looped = m[4].matched;
  if (s.looped) {
    s.loopStart = std::stoll(m[4]);
    s.loopEnd = std::stoll(m[5]);
    s.alternating = m[6] == "alternating";
  }
  return s;
}

void checkRegion(const Loaded& copy, const SaidRegion& said, const std::string& line) {
  const hostsim::player::SlotRead& r = copy.read;
  const uint32_t low = r.record.loopMode & orlin::kLoopModeLowByte;
  check(r.playStart == said.playStart && r.playEnd == said.playEnd, "the copy's play region is not the line's", line);
  check((low != orlin::kLoopModeNone) == said.looped, "the copy loops other than the line says", line);
  if (!said.looped) return;
  check(r.loopStart == said.loopStart && r.loopEnd == said.loopEnd, "the copy's loop is not the line's", line);
  check(((r.record.loopMode & orlin::kLoopModeAlternating) != 0) == said.alternating,
        "the copy's loop direction is not the line's", line);
}

// Frames of the file by its first "fmt " and "data" chunks, for the
// positions the options ask for; 0 when they give none.
int64_t framesGuess(const std::string& path) {
  sehost::riff::InputFile in;
  sehost::riff::Layout layout;
  if (!in.open(path) || sehost::riff::readLayout(in, layout) != sehost::riff::LayoutError::none) return 0;
  uint16_t align = 0;
  uint64_t dataBytes = 0;
  bool data = false;
  for (const sehost::riff::Chunk& c : layout.chunks) {
    uint8_t f[kFmtFields];
    if (align == 0 && c.id.is(orlin::kFmtChunkId) && c.present >= kFmtFields && in.readAt(c.bodyAt(), f, sizeof f) == sizeof f)
      align = sehost::riff::field16(f + 12, layout.bigEndian);
    if (!data && c.id.is(orlin::kDataChunkId)) {
      data = true;
      dataBytes = c.present;
    }
  }
  return align == 0 ? 0 : static_cast<int64_t>(dataBytes / align);
}

}  // namespace

namespace orlinfuzz {

sehost::PrepareOptions prepareOptionsFor(uint8_t selector, int64_t frames) {
  sehost::PrepareOptions p;
  const uint32_t set = selector % kPrepareOptionSets;
  const uint32_t range = selector / kPrepareOptionSets % kPrepareRanges;
  const int64_t f = std::max<int64_t>(frames, 1);
  // The whole file, its middle half, one frame a third of the way in, and
  // one frame past its end (refused).
  int64_t start = 0;
  int64_t end = f;
  if (range == 1) {
    start = f / 4;
    end = start + std::max<int64_t>(1, f / 2);
  } else if (range == 2) {
    start = f / 3;
    end = start + 1;
  } else if (range == 3) {
    end = f + 1;
  }
  const sehost::FrameRange r{static_cast<int32_t>(std::min<int64_t>(start, INT32_MAX - 1)),
                             static_cast<int32_t>(std::min<int64_t>(end, INT32_MAX))};
  p.setLoop = set == 1 || set == 3 || set == 4 || set == 5;
  p.setPlay = set == 2 || set == 4;
  p.alternating = set == 3;
  p.snap = set == 5;
  p.snapFrames = kPrepareSnapFrames;
  if (p.setLoop) p.loop = r;
  if (p.setPlay) p.play = r;
  return p;
}

}  // namespace orlinfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const Folder folder;
  folder.empty();
  const fs::path input = folder.path() / kInputName;
  const Bytes bytes(data + 1, data + size);
  {
    std::ofstream out(input, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    check(static_cast<bool>(out), "cannot write the input");
  }
  const std::string file = input.string();
  const sehost::PrepareOptions options = orlinfuzz::prepareOptionsFor(data[0], framesGuess(file));

  std::vector<std::string> written;
  const sehost::PrepareResult r = sehost::prepareFile(file, options, {file}, written);

  check(readAll(input) == bytes, "the input changed");
  const std::set<std::string> names = folder.names();
  const std::string& line = r.line;
  switch (r.verdict) {
    case sehost::PrepareVerdict::cannot:
      check(names == std::set<std::string>{kInputName}, "a refusal left a file in the folder", line);
      check(line.rfind(file + ": cannot be prepared: ", 0) == 0, "a refusal's line does not say so", line);
      return 0;
    case sehost::PrepareVerdict::alreadyFine: {
      check(names == std::set<std::string>{kInputName}, "'already fine' left a file in the folder", line);
      check(!options.setLoop && !options.setPlay, "'already fine' with --loop or --play", line);
      check(line.rfind(file + ": already fine, nothing written", 0) == 0, "the line does not say 'already fine'", line);
      const Loaded loaded = loadAsTheLoaderDoes(file);
      check(loaded.ok, "the loader refuses a file prepare calls already fine", line);
      checkSamples(loaded, decode(file), "a file prepare calls already fine");
      return 0;
    }
    case sehost::PrepareVerdict::written: break;
  }
  check(names == std::set<std::string>{kInputName, kCopyName}, "the folder holds other files than the input and its copy",
        line);
  check(fs::path(r.output).filename() == kCopyName, "the copy is not NAME.prepared.wav", r.output);
  check(line.rfind(file + ": written " + r.output + ": ", 0) == 0, "the line does not name the copy", line);
  const std::string copyPath = (folder.path() / kCopyName).string();
  const Loaded copy = loadAsTheLoaderDoes(copyPath);
  check(copy.ok, "the loader refuses the copy", line);
  checkSamples(copy, decode(file), "the copy");
  const SaidRegion said = regionSaid(line);
  check(said.found || (!options.setLoop && !options.setPlay), "the line names no loop for --loop or --play", line);
  if (said.found) checkRegion(copy, said, line);
  if (options.setPlay)
    check(copy.read.playStart == options.play.start && copy.read.playEnd == options.play.end,
          "the copy's play region is not --play's", line);
  if (options.snap) {
    // Each end moved by at most the frames allowed, the loop still in the sample.
    check(std::llabs(copy.read.loopStart - options.loop.start) <= options.snapFrames &&
              std::llabs(copy.read.loopEnd - options.loop.end) <= options.snapFrames &&
              copy.read.loopStart < copy.read.loopEnd && copy.read.loopEnd <= copy.read.record.frameCount,
          "--snap moved the loop further than it may", line);
    check(line.find("--snap ") != std::string::npos, "the line does not say what --snap did", line);
  } else if (options.setLoop) {
    check(copy.read.loopStart == options.loop.start && copy.read.loopEnd == options.loop.end,
          "the copy's loop is not --loop's", line);
  }
  if (options.setLoop) {
    check(((copy.read.record.loopMode & orlin::kLoopModeAlternating) != 0) == options.alternating,
          "the copy's loop direction is not --loop's", line);
  }
  return 0;
}

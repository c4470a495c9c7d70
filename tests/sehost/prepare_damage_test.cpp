// prepare called directly on damaged files: sizes near 2^32, sizes past the
// end, zero sizes, bytes flipped, files cut anywhere. Every one gets a
// verdict, nothing reads or writes out of bounds (the asan stage runs this),
// and every copy written loads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "tests/support/wav_writer.h"
#include "tools/sehost/common/diagnose.h"
#include "tools/sehost/prepare/prepare.h"

namespace {

namespace fs = std::filesystem;
using wavtest::Bytes;
using wavtest::WavFile;

// Each of the five base files gets this many damages, 2000 runs in all. The two counts checked at
// the end of the test are derived from it.
constexpr int kDamagesPerFile = 400;

// A big-endian "RIFX" file of two-channel float samples and a "smpl" chunk.
Bytes rifxFile() {
  Bytes out;
  // Appends the low `bytes` bytes of v, highest first: big(16, 4) gives 00 00 00 10.
  const auto big = [&out](uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const auto id = [&out](const char* four) { wavtest::putId(out, four); };
  id("RIFX");
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for "fmt ", 68 for "smpl" and
  // 808 for "data" make 904, in a file of 912 bytes.
  big(4 + 8 + 16 + 8 + 60 + 8 + 800, 4);
  id("WAVE");
  id("fmt ");
  big(16, 4);
  for (const auto& [v, n] : {std::pair{3u, 2}, {2u, 2}, {44100u, 4}, {352800u, 4}, {8u, 2}, {32u, 2}}) big(v, n);
  id("smpl");
  big(60, 4);
  // Nine header words, the eighth being the loop count of 1, then six words of one loop: id 0,
  // type 0, start 1, end 9, fraction 0, play count 0.
  for (uint32_t w : {0u, 0u, 0u, 0u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, 1u, 9u, 0u, 0u}) big(w, 4);
  id("data");
  big(800, 4);
  out.insert(out.end(), 800, 0x3F);
  return out;
}

std::vector<Bytes> baseFiles() {
  Bytes ext = {22, 0, 24, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  return {
      WavFile().fmt({.channels = 2, .bitsPerSample = 8}).smpl({{.type = 1, .start = 10, .end = 90}})
          .data(Bytes(401, 0x70)).tqch(Bytes(1416, 5)).tqch(Bytes(31, 6)).bytes(),
      WavFile().fmt({.formatTag = 0xFFFE, .channels = 2, .bitsPerSample = 24, .extra = ext}).chunk("LIST", Bytes(27, 'l'))
          .data(Bytes(600, 0x11)).chunk("ResU", Bytes(9, 'r')).smpl({{.start = 5, .end = 50}}).tqlp({.loopStart = 3, .loopEnd = 30})
          .bytes(),
      rifxFile(),
      WavFile().fmt({.formatTag = 7, .bitsPerSample = 8}).chunk("cue ", Bytes(28, 1)).data(Bytes(333, 0x55)).bytes(),
      WavFile().fmt({}).data(Bytes(200, 0x22)).smpl({{.start = 10, .end = 20}}).bytes(),
  };
}

// One damage: a word set to a telling value, a byte changed, or the file cut.
Bytes damaged(Bytes file, std::mt19937& random) {
  // Values at the edges of 32-bit size arithmetic: 0xFFFFFFF7 plus an 8-byte chunk header is
  // 0xFFFFFFFF, and the pad byte of that odd size wraps it to 0.
  const uint32_t telling[] = {0, 1, 7, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFF7u, 0xFFFFFFFFu,
                              static_cast<uint32_t>(file.size())};
  const size_t at = std::uniform_int_distribution<size_t>(0, file.size() - 1)(random);
  switch (random() % 4) {
    case 0:
    case 1:
      // Half of the draws come here. At the last three offsets a word no longer fits and the file
      // stays as it was.
      if (at + 4 <= file.size()) wavtest::setU32(file, at, telling[random() % std::size(telling)]);
      break;
    case 2: file[at] = static_cast<uint8_t>(random()); break;
    default: file.resize(at); break;
  }
  return file;
}

TEST(SehostPrepareDamage, EveryDamagedFileGetsAVerdictAndEveryCopyLoads) {
  const fs::path dir = fs::temp_directory_path() / ("sehost_damage_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string input = (dir / "in.wav").string();
  std::mt19937 random(20240613);
  int written = 0;
  int refused = 0;
  for (const Bytes& base : baseFiles()) {
    for (int n = 0; n < kDamagesPerFile; ++n) {
      const Bytes file = damaged(base, random);
      // The stream is a temporary, closed at the end of this statement, so the whole file is on
      // disk before prepareFile opens it.
      std::ofstream(input, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
      sehost::PrepareOptions options;
      options.outDir = (dir / "out").string();
      // Input name and output directory are the same in every round, so the copy of an earlier
      // round may still be there.
      options.force = true;
      options.setLoop = n % 2 == 1;
      options.loop = {0, 1};
      std::vector<std::string> outputs;
      const sehost::PrepareResult r = sehost::prepareFile(input, options, {input}, outputs);
      SCOPED_TRACE(r.line);
      ASSERT_FALSE(r.line.empty());
      if (r.verdict != sehost::PrepareVerdict::written) {
        // A verdict that is neither written nor cannot counts for neither total.
        refused += r.verdict == sehost::PrepareVerdict::cannot;
        continue;
      }
      ++written;
      EXPECT_EQ(sehost::diagnoseFile(r.output, sehost::LoadSettings{}).result, 0) << "the copy does not load";
    }
  }
  // The damages reach both outcomes.
  EXPECT_GT(written, kDamagesPerFile);
  // Of the 2000 runs more than 400 must be written and more than 100 refused.
  EXPECT_GT(refused, kDamagesPerFile / 4);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

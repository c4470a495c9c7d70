// sehost's loading run, called directly: when its progress reports come.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/wav_writer.h"
#include "tools/sehost/common/host_run.h"

namespace {

namespace fs = std::filesystem;

// Loads five copies of one generated WAV file through the host, once in Immediate and once in
// Background mode, and records every progress report with the number of process calls made by
// then. The callback reads that number through the run object that load() is filling, so both must
// outlive the call. The recorded sequence is then checked for its first report and, in Background
// mode, for its counts.
constexpr int kFiles = 5;

struct Report {
  int32_t slotsDone;
  int32_t processCalls;  // the host's process calls so far
};

TEST(SehostProgress, FirstReportComesBeforeTheFirstBlockAndBackgroundCountsEverySlot) {
  const fs::path dir = fs::temp_directory_path() / ("sehost_progress_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<int16_t> samples(500);
  // The largest value is 499 * 31 = 15469, which fits 16 bits.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 31);
  const wavtest::Bytes wav = wavtest::WavFile().fmt({}).data(wavtest::pcm16(samples)).bytes();
  sehost::Options options;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path p = dir / ("f" + std::to_string(i) + ".wav");
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    options.files.push_back(p.string());
  }

  for (int16_t loading : {int16_t{0}, int16_t{1}}) {
    SCOPED_TRACE(loading == 0 ? "Immediate" : "Background");
    options.settings.loading = loading;
    sehost::LoaderRun run;
    std::vector<Report> reports;
    const sehost::ProgressFn progress = [&](int32_t done) {
      // Without an instance the count is -1, so the later check for 0 also proves that the
      // instance existed at the first report.
      reports.push_back({done, run.instance != nullptr ? run.instance->processCalls() : -1});
    };
    std::string error;
    const auto host = sehost::LoaderHost::open(ORLIN_MODULE_PATH, options.settings, &error);
    ASSERT_NE(host, nullptr) << error;
    ASSERT_TRUE(host->load(options.files, options.settings, progress, run, &error)) << error;
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().slotsDone, -1);
    EXPECT_EQ(reports.front().processCalls, 0) << "the first report waited for a block";
    if (loading == 0) {
      EXPECT_EQ(reports.size(), 1u);
      continue;
    }
    // Background: counts that never go down, each slot's answer among them.
    std::vector<int32_t> seen;
    for (size_t i = 1; i < reports.size(); ++i) {
      EXPECT_GE(reports[i].slotsDone, reports[i - 1].slotsDone);
      // Repeated counts are collapsed, leaving one entry for each change.
      if (seen.empty() || seen.back() != reports[i].slotsDone) seen.push_back(reports[i].slotsDone);
    }
    // A jump from 2 to 4 fails here, although the counts would still rise.
    for (int32_t n = 1; n <= kFiles; ++n)
      EXPECT_NE(std::find(seen.begin(), seen.end(), n), seen.end()) << "no report of " << n << " slots answered";
    EXPECT_EQ(seen.back(), kFiles);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

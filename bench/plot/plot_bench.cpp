// sehost plot and render on a long stereo file (default 10 minutes, 16-bit,
// 44.1 kHz, looped from a third of the way to near its end): the time
// plotting takes, the seam view included, and the time rendering 10 seconds
// takes, each against the half-second limit and against loading the same
// file. Runs interleaved, medians of each:
//   - in this process, the store loaded once: the slot read as a player
//     reads it with its cells (the reference player); the picture drawn and
//     the seam view measured and drawn; 10 seconds rendered into memory; for
//     16-bit and for float cells;
//   - the whole commands, `sehost load FILE`, `sehost plot FILE` and
//     `sehost render FILE`.
//
//   plot_bench [minutes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "hostsim/player.h"
#include "tests/gui/large_wav.h"
#include "tools/sehost/common/host_run.h"
#include "tools/sehost/plot/plot.h"
#include "tools/sehost/plot/seam_view.h"
#include "tools/sehost/render/render.h"

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 44100;  // the rate LargeWavFile writes
constexpr int kRuns = 5;
constexpr double kLimitSeconds = 0.5;
constexpr double kRenderSeconds = 10.0;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double timeCommand(const std::string& command) {
  const auto t0 = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return seconds(Clock::now() - t0);
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
  const auto frames = static_cast<uint32_t>(minutes * 60.0 * kRate);
  const fs::path dir = fs::temp_directory_path() / ("plot_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const loadertest::LargeWavFile wav(frames, "plot_bench", 2, wavtest::SmplLoop{.start = frames / 3, .end = frames - 1000});
  if (!wav.ok()) {
    std::fprintf(stderr, "cannot write %s\n", wav.path().c_str());
    return 1;
  }
  const std::string& file = wav.path();
  std::printf("plot_bench: %.1f minutes, stereo 16-bit, looped, %u frames, %.0f MiB; medians of %d interleaved runs\n",
              minutes, static_cast<unsigned>(frames), frames * 4.0 / (1 << 20), kRuns);

  // In this process: read the slot with its cells, then draw, then render.
  for (const char* storage : {"16bit", "32bit"}) {
    sehost::Options options;
    options.settings.storage = static_cast<int16_t>(storage[0] == '1' ? 1 : 0);
    options.files = {file};
    sehost::LoaderRun run;
    std::string error;
    const auto host = sehost::LoaderHost::open(ORLIN_MODULE_PATH, options.settings, &error);
    if (!host || !host->load(options.files, options.settings, [](int32_t) {}, run, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::vector<double> reads;
    std::vector<double> draws;
    std::vector<double> seams;
    std::vector<double> renders;
    size_t svgBytes = 0;
    size_t seamBytes = 0;
    size_t wavBytes = 0;
    for (int r = 0; r < kRuns; ++r) {
      const auto t0 = Clock::now();
      const hostsim::player::SlotRead read =
          hostsim::player::readSlot(run.store, 0, {.checks = hostsim::player::Checks::record, .keepCells = true,
                                                   .hashCells = false});
      const auto t1 = Clock::now();
      const std::string svg = sehost::plotSvg(read, "long.wav", options.settings.sampleRate);
      const auto t2 = Clock::now();
      const std::string seam = sehost::seamViewSvg(read, "long.wav");
      const auto t3 = Clock::now();
      const sehost::RenderPlan plan =
          sehost::planRender(read, {.seconds = kRenderSeconds}, options.settings.sampleRate);
      std::string wav10;
      sehost::renderWav(read, plan, [&wav10](const void* b, size_t n) { wav10.append(static_cast<const char*>(b), n); });
      const auto t4 = Clock::now();
      svgBytes = svg.size();
      seamBytes = seam.size();
      wavBytes = wav10.size();
      reads.push_back(seconds(t1 - t0));
      draws.push_back(seconds(t2 - t1));
      seams.push_back(seconds(t3 - t2));
      renders.push_back(seconds(t4 - t3));
    }
    const double plot = median(reads) + median(draws) + median(seams);
    std::printf("  %s cells: player read %.3f s + drawing %.3f s + seam view %.3f s = %.3f of the %.1f-second limit"
                " (SVG %zu bytes, seam view %zu)\n",
                storage, median(reads), median(draws), median(seams), plot / kLimitSeconds, kLimitSeconds, svgBytes,
                seamBytes);
    const double render = median(reads) + median(renders);
    std::printf("  %s cells: player read %.3f s + rendering %.0f s %.3f s = %.3f of the limit (WAV %zu bytes)\n",
                storage, median(reads), kRenderSeconds, median(renders), render / kLimitSeconds, wavBytes);
  }

  // The whole commands, interleaved.
  const std::string quoted = "'" + file + "'";
  const std::string out = "'" + (dir / "plots").string() + "'";
  std::vector<double> loads;
  std::vector<double> plots;
  std::vector<double> renders;
  for (int r = 0; r < kRuns; ++r) {
    loads.push_back(timeCommand(std::string("'") + SEHOST_PATH + "' load " + quoted + " > /dev/null"));
    plots.push_back(timeCommand(std::string("'") + SEHOST_PATH + "' plot --out " + out + " " + quoted + " > /dev/null"));
    renders.push_back(
        timeCommand(std::string("'") + SEHOST_PATH + "' render --out " + out + " " + quoted + " > /dev/null"));
  }
  const double load = median(loads);
  std::printf("  sehost load %.3f s, sehost plot %.3f s, sehost render %.3f s: plot/load %.2f, render/load %.2f;\n"
              "  what each adds to the load: plot %.3f, render %.3f of the limit\n",
              load, median(plots), median(renders), median(plots) / load, median(renders) / load,
              (median(plots) - load) / kLimitSeconds, (median(renders) - load) / kLimitSeconds);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

// sehost: the command-line host. Loads .wav files through the module, in the
// simulated host, and shows what a player sees in each slot.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/sehost/common/diagnose.h"
#include "tools/sehost/common/host_run.h"
#include "tools/sehost/common/options.h"
#include "tools/sehost/plot/plot.h"
#include "tools/sehost/prepare/prepare.h"
#include "tools/sehost/load/report.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#define SEHOST_ISATTY _isatty
#define SEHOST_FILENO _fileno
#else
#include <unistd.h>
#define SEHOST_ISATTY isatty
#define SEHOST_FILENO fileno
#endif

namespace {

constexpr int kExitCompleted = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Progress is shown on a terminal for batches this long (the usage text says so).
constexpr size_t kProgressMinFiles = 16;
constexpr uintmax_t kProgressMinBytes = 16u << 20;

// One line on standard error, rewritten in place; only on a terminal.
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled) {}
  ~Progress() { clear(); }
  void show(const std::string& text) {
    if (!enabled_ || text == shown_) return;
    // Spaces over the rest of the previous line: no terminal escapes needed.
    const size_t rest = shown_.size() > text.size() ? shown_.size() - text.size() : 0;
    std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(rest), "");
    std::fflush(stderr);
    shown_ = text;
  }
  void clear() {
    if (!enabled_ || shown_.empty()) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_.size()), "");
    std::fflush(stderr);
    shown_.clear();
  }

 private:
  bool enabled_;
  std::string shown_;
};

bool longBatch(const std::vector<std::string>& files) {
  if (files.size() >= kProgressMinFiles) return true;
  uintmax_t bytes = 0;
  for (const std::string& f : files) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(f, ec);
    if (!ec) bytes += size;
  }
  return bytes >= kProgressMinBytes;
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "sehost: %s\n\n%s", message.c_str(), sehost::usageText());
  return kExitUsage;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "sehost: %s\n", message.c_str());
  return kExitFailed;
}

// Output that did not reach its file (a full disk, a closed pipe) is a
// failure, not a completed run.
int finishOutput() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return failure("cannot write output");
  return kExitCompleted;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The same bytes as on Linux: no "\r" before each line end.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const sehost::ParseResult parsed = sehost::parseArguments(argc, argv);
  if (!parsed.ok) return usageError(parsed.error);
  const sehost::Options& options = parsed.options;
  if (options.help) {
    std::fputs(sehost::usageText(), stdout);
    return finishOutput();
  }
  if (options.version) {
    std::fputs(sehost::versionText(), stdout);
    return finishOutput();
  }
  if (options.command == sehost::Command::prepare) {
    const bool handled = sehost::prepareFiles(options.prepare, options.files);
    const int output = finishOutput();
    return output != kExitCompleted ? output : handled ? kExitCompleted : kExitFailed;
  }

  const std::string modulePath = options.modulePath.empty() ? sehost::defaultModulePath() : options.modulePath;
  const size_t fileCount = options.files.size();
  Progress progress(SEHOST_ISATTY(SEHOST_FILENO(stderr)) != 0 && longBatch(options.files));
  const std::string total = std::to_string(fileCount);
  const auto loading = [&](int32_t done) {
    progress.show(done < 0 ? "loading " + total + " files"
                           : "loading: " + std::to_string(done) + " of " + total + " slots answered");
  };

  sehost::LoaderRun run;
  std::string error;
  if (!sehost::runLoader(modulePath, options, loading, run, &error)) {
    progress.clear();
    return failure(error);
  }

  const bool plotting = options.command == sehost::Command::plot;
  std::vector<sehost::SlotReport> slots;
  slots.reserve(fileCount);
  for (size_t i = 0; i < fileCount; ++i) {
    progress.show("checking " + std::to_string(i + 1) + " of " + total);
    sehost::SlotReport slot;
    slot.argument = options.files[i];
    // As a player reads the slot, with the checks that need no heap (the
    // module is a library of its own here); the cells are kept for --dump
    // and plot. Nothing here compares reads, so the cells are not hashed.
    slot.view = hostsim::player::readSlot(run.store, static_cast<int32_t>(i),
                                          {.checks = hostsim::player::Checks::record,
                                           .keepCells = !options.dumpDir.empty() || plotting,
                                           .hashCells = false,
                                           .namesOfEmptySlots = true});
    // Every file is read a second time here, loaded or not: the module shows
    // no reason and no warning, so the reader runs again in this process to
    // find them (see diagnoseFile). That doubles the reading of the files,
    // never the module's own work; what is shown as loaded is the module's.
    const sehost::Diagnosis diagnosis = sehost::diagnoseFile(options.files[i], options.settings);
    slot.notes = slot.view.loaded() ? sehost::warningNotes(slot.view, diagnosis) : sehost::refusalNotes(diagnosis);
    slots.push_back(std::move(slot));
  }

  if (!options.dumpDir.empty()) {
    // The folder ends up with the files of exactly the loaded slots: those of
    // an earlier run for a slot that is empty now are removed.
    for (int32_t s = 0; s < sehost::kMaxFiles; ++s) {
      const bool loaded = static_cast<size_t>(s) < slots.size() && slots[static_cast<size_t>(s)].view.loaded();
      const bool done = loaded ? sehost::writeDump(options.dumpDir, slots[static_cast<size_t>(s)].view, &error)
                               : sehost::removeDump(options.dumpDir, s, &error);
      if (!done) {
        progress.clear();
        return failure(error);
      }
    }
  }
  progress.clear();

  if (plotting) {
    std::vector<std::string> lines;
    if (!sehost::writePlots(options.plotDir, slots, options.settings.sampleRate, lines, &error)) return failure(error);
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    return finishOutput();
  }
  if (options.json) {
    for (const sehost::SlotReport& slot : slots) std::printf("%s\n", sehost::formatJson(slot).c_str());
  } else {
    std::fputs(sehost::formatTable(slots, options.settings.sampleRate).c_str(), stdout);
  }
  return finishOutput();
}

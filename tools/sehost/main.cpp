// sehost: the command-line host. Loads .wav files through the module, in the
// simulated host, and shows what a player sees in each slot. main parses the
// command line and runs one command.
#include <exception>
#include <string>
#include <vector>

#include "tools/sehost/common/console.h"
#include "tools/sehost/common/file_list.h"
#include "tools/sehost/common/loop_account.h"
#include "tools/sehost/common/options.h"
#include "tools/sehost/common/own_files.h"
#include "tools/sehost/load/load_command.h"
#include "tools/sehost/plot/plot_command.h"
#include "tools/sehost/prepare/prepare.h"
#include "tools/sehost/render/render_command.h"
#include "tools/sehost/words/command_words.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

int runCommand(int argc, char** argv) {
  // Names as the user wrote them: on Windows from the wide command line.
  const std::vector<std::string> arguments = sehost::commandLineArguments(argc, argv);
  std::vector<const char*> argumentText;
  for (const std::string& a : arguments) argumentText.push_back(a.c_str());
  const sehost::ParseResult parsed =
      sehost::parseArguments(static_cast<int>(argumentText.size()), argumentText.data());
  if (!parsed.ok) {
    sehost::writeErr("sehost: " + parsed.error + "\nsee sehost --help\n");
    return sehost::kExitUsage;
  }
  sehost::Options options = parsed.options;
  if (options.help) {
    sehost::writeOut(sehost::usageText());
    return sehost::finishOutput();
  }
  if (options.version) {
    sehost::writeOut(sehost::versionText());
    return sehost::finishOutput();
  }
  // Folders, patterns and lists become the names of their files; they leave
  // out sehost's own outputs.
  const bool drawn = options.command == sehost::Command::render || options.command == sehost::Command::plot;
  const sehost::FileList files = sehost::expandArguments(
      options.files, {.recursive = options.recursive,
                      .leaveOut = options.command == sehost::Command::prepare ? sehost::kPreparedSuffix
                                  : drawn                                     ? sehost::kRenderSuffix
                                                                              : ""});
  if (!files.ok) return sehost::failure(files.error);
  options.files = files.files;
  // No output replaces, and no clean-up removes, a file the run reads.
  sehost::guardInputs(options.files);
  switch (options.command) {
    case sehost::Command::prepare: {
      const bool handled = sehost::prepareFiles(options.prepare, options.files);
      const int output = sehost::finishOutput();
      return output != sehost::kExitCompleted ? output : handled ? sehost::kExitCompleted : sehost::kExitFailed;
    }
    case sehost::Command::plot: return sehost::runPlotCommand(options);
    case sehost::Command::load: return sehost::runLoadCommand(options);
    case sehost::Command::render: return sehost::runRenderCommand(options);
  }
  return sehost::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The same bytes as on Linux: no "\r" before each line end.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  // The commands report every failure in words; whatever escapes them still
  // ends in one line and the status of a failure, never in an abort.
  try {
    return runCommand(argc, argv);
  } catch (const std::exception& e) {
    sehost::writeErr("sehost: " + sehost::wordsOf(sehost::CommandMessage::unexpected, {{"error", e.what()}}) + "\n");
  } catch (...) {
    sehost::writeErr("sehost: " +
                     sehost::wordsOf(sehost::CommandMessage::unexpected, {{"error", "an exception of no known kind"}}) +
                     "\n");
  }
  return sehost::kExitFailed;
}

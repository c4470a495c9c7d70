// What every command shares at the prompt: the exit statuses, a failure line,
// the check that the output reached its file, and the progress line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sehost {

inline constexpr int kExitCompleted = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Every byte sehost prints goes through these two: UTF-8 text to standard
// output and to standard error. On Windows, to a console window, the text is
// written as wide characters (WriteConsoleW), so that every name prints as
// the user wrote it whatever the console's code page; redirected to a file
// or a pipe it is written as UTF-8 bytes, on Linux always.
void writeOut(std::string_view text);
void writeErr(std::string_view text);

// The command line's arguments as UTF-8, argv[0] first. On Windows they are
// taken from the wide command line (GetCommandLineW, CommandLineToArgvW), so
// that a name with characters outside the ANSI code page arrives whole, not
// as "?"; on Linux argv as given.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// "sehost: MESSAGE" on standard error; answers kExitFailed.
int failure(const std::string& message);

// Output that did not reach its file (a full disk, a closed pipe) is a
// failure, not a completed run: kExitFailed then, kExitCompleted otherwise.
int finishOutput();

// True when standard error is a terminal.
bool stderrIsTerminal();

// One line on standard error, rewritten in place; only when enabled (on a
// terminal, for a long batch).
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled) {}
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void show(const std::string& text);
  void clear();

 private:
  bool enabled_;
  std::string shown_;
};

// Progress is shown on a terminal for batches this long (the usage text says so).
inline constexpr size_t kProgressMinFiles = 16;
inline constexpr uintmax_t kProgressMinBytes = 16u << 20;

// True for 16 or more files, or 16 MiB or more in all.
bool longBatch(const std::vector<std::string>& files);

}  // namespace sehost

/*
 * Sends UTF-8 text to the standard streams and turns the outcome into an exit status. On Windows
 * both writers go through writeTo, which picks wide console output or plain bytes and records a
 * console failure in a process-wide flag. finishOutput joins that flag with the state of stdout,
 * so it belongs after the last output. Progress builds on writeErr and remembers the text it last
 * showed, to overwrite it.
 */
#include "tools/sehost/common/console.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tools/sehost/words/text_format.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#define SEHOST_ISATTY _isatty
#define SEHOST_FILENO _fileno
#else
#include <unistd.h>
#define SEHOST_ISATTY isatty
#define SEHOST_FILENO fileno
#endif

namespace sehost {

namespace {

#if defined(_WIN32)

// Set when text meant for a console did not reach it.
bool consoleFailed = false;

// The console behind a standard handle, or null when it is a file or a pipe.
HANDLE consoleOf(DWORD which) {
  const HANDLE h = GetStdHandle(which);
  DWORD mode = 0;
  // GetConsoleMode fails on a handle that is no console, which is what tells the two apart.
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? h : nullptr;
}

void writeTo(std::FILE* stream, DWORD which, std::string_view text) {
  // Looked up on the first call and kept: a standard handle replaced later goes unnoticed.
  static const HANDLE out = consoleOf(STD_OUTPUT_HANDLE);
  static const HANDLE err = consoleOf(STD_ERROR_HANDLE);
  const HANDLE console = which == STD_OUTPUT_HANDLE ? out : err;
  if (console == nullptr) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  // Console text bypasses the stream's buffer, so bytes still waiting there go out first to keep
  // the order.
  std::fflush(stream);
  const std::wstring wide = wideOf(text);
  for (size_t done = 0; done < wide.size();) {
    DWORD wrote = 0;
    const auto want = static_cast<DWORD>(wide.size() - done);
    if (!WriteConsoleW(console, wide.data() + done, want, &wrote, nullptr) || wrote == 0) {
      consoleFailed = true;
      return;
    }
    // One call may take only part of the text; the next resumes after it.
    done += wrote;
  }
}

#endif

}  // namespace

#if defined(_WIN32)
void writeOut(std::string_view text) { writeTo(stdout, STD_OUTPUT_HANDLE, text); }
void writeErr(std::string_view text) { writeTo(stderr, STD_ERROR_HANDLE, text); }

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  if (wide == nullptr) {
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
  }
  for (int i = 0; i < count; ++i) out.push_back(utf8OfWide(wide[i]));
  LocalFree(wide);
  return out;
}
#else
void writeOut(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }
void writeErr(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

std::vector<std::string> commandLineArguments(int argc, char** argv) { return {argv, argv + argc}; }
#endif

int failure(const std::string& message) {
  writeErr("sehost: " + message + "\n");
  return kExitFailed;
}

int finishOutput() {
  // fflush reports bytes still buffered; ferror also remembers a write that failed earlier.
  bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
#if defined(_WIN32)
  failed = failed || consoleFailed;
#endif
  if (failed) return failure("cannot write output");
  return kExitCompleted;
}

bool stderrIsTerminal() { return SEHOST_ISATTY(SEHOST_FILENO(stderr)) != 0; }

void Progress::show(const std::string& text) {
  if (!enabled_ || text == shown_) return;
  // Spaces over the rest of the previous line: no terminal escapes needed.
  const size_t rest = shown_.size() > text.size() ? shown_.size() - text.size() : 0;
  // After "10 of 20", the text "done" leaves rest at 4: four spaces wipe the old tail.
  std::string line(1, '\r');
  line += text;
  line.append(rest, ' ');
  writeErr(line);
  std::fflush(stderr);
  shown_ = text;
}

void Progress::clear() {
  if (!enabled_ || shown_.empty()) return;
  std::string blank(1, '\r');
  blank.append(shown_.size(), ' ');
  // Back to the line's start, so that whatever prints next begins there.
  blank += '\r';
  writeErr(blank);
  std::fflush(stderr);
  shown_.clear();
}

bool longBatch(const std::vector<std::string>& files) {
  if (files.size() >= kProgressMinFiles) return true;
  uintmax_t bytes = 0;
  for (const std::string& f : files) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(nativePath(f), ec);
    // A file whose size cannot be read adds nothing to the total.
    if (!ec) bytes += size;
  }
  return bytes >= kProgressMinBytes;
}

}  // namespace sehost

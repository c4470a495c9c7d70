#include "tools/sehost/common/console.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#define SEHOST_ISATTY _isatty
#define SEHOST_FILENO _fileno
#else
#include <unistd.h>
#define SEHOST_ISATTY isatty
#define SEHOST_FILENO fileno
#endif

namespace sehost {

void writeOut(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }
void writeErr(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

int failure(const std::string& message) {
  writeErr("sehost: " + message + "\n");
  return kExitFailed;
}

int finishOutput() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return failure("cannot write output");
  return kExitCompleted;
}

bool stderrIsTerminal() { return SEHOST_ISATTY(SEHOST_FILENO(stderr)) != 0; }

void Progress::show(const std::string& text) {
  if (!enabled_ || text == shown_) return;
  // Spaces over the rest of the previous line: no terminal escapes needed.
  const size_t rest = shown_.size() > text.size() ? shown_.size() - text.size() : 0;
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
    const uintmax_t size = std::filesystem::file_size(f, ec);
    if (!ec) bytes += size;
  }
  return bytes >= kProgressMinBytes;
}

}  // namespace sehost

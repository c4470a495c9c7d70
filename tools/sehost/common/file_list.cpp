#include "tools/sehost/common/file_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "tools/sehost/words/command_words.h"
#include "tools/sehost/words/text_format.h"

namespace sehost {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

constexpr char kListMark = '@';
constexpr char kCommentMark = '#';
constexpr std::string_view kBlanks = " \t\r";
constexpr std::string_view kWaveExtension = ".wav";

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool endsWithIgnoringCase(std::string_view text, std::string_view end) {
  if (end.empty() || text.size() < end.size()) return false;
  const std::string_view tail = text.substr(text.size() - end.size());
  for (size_t i = 0; i < end.size(); ++i)
    if (lowerAscii(tail[i]) != lowerAscii(end[i])) return false;
  return true;
}

// One character of a name: a whole UTF-8 sequence, or one byte that is none.
std::vector<std::string_view> charactersOf(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < text.size();) {
    const size_t n = std::max<size_t>(1, utf8Length(text, i));
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

bool sameCharacter(std::string_view a, std::string_view b, bool ignoreCase) {
  if (a.size() != b.size()) return false;
  if (!ignoreCase || a.size() != 1) return a == b;
  return lowerAscii(a[0]) == lowerAscii(b[0]);
}

// A folder's entries, their UTF-8 names in name order; false with *error
// when it cannot be read.
struct Entry {
  std::string name;
  bool file = false;
  bool folder = false;
};

bool readFolder(const std::string& dir, std::vector<Entry>& entries, std::string* error) {
  std::error_code ec;
  fs::directory_iterator it(nativePath(dir.empty() ? "." : dir), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    Entry e;
    e.name = utf8Of(it->path().filename());
    std::error_code kind;
    e.file = it->is_regular_file(kind);
    e.folder = !e.file && it->is_directory(kind);
    entries.push_back(std::move(e));
  }
  if (ec) {
    *error = "cannot read the folder " + dir + ": " + ec.message();
    return false;
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return nameOrder(a.name, b.name); });
  return true;
}

// Whether the folder `dir` holds a folder.
bool holdsFolder(const std::string& dir) {
  std::vector<Entry> entries;
  std::string ignored;
  return readFolder(dir, entries, &ignored) &&
         std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.folder; });
}

class Expander {
 public:
  explicit Expander(const FileListRules& rules) : rules_(rules) {}

  // The .wav files of the folder `dir`, and with --recursive its subfolders'.
  bool folder(const std::string& dir, std::vector<std::string>& out, std::string* error) const {
    std::vector<Entry> entries;
    if (!readFolder(dir, entries, error)) return false;
    for (const Entry& e : entries) {
      const std::string path = pathText(dir, e.name);
      if (e.file && endsWithIgnoringCase(e.name, kWaveExtension) && !leftOut(e.name)) {
        out.push_back(path);
      } else if (e.folder && rules_.recursive && !folder(path, out, error)) {
        return false;
      }
    }
    return true;
  }

  // The names that the parts[at..] of a pattern match below `prefix` (the
  // text before them, as written, ending in a separator or empty).
  bool pattern(const std::string& prefix, const std::vector<std::string>& parts, size_t at,
               const std::vector<char>& separators, std::vector<std::string>& out, std::string* error) const {
    const std::string& part = parts[at];
    const bool last = at + 1 == parts.size();
    const auto descend = [&](const std::string& name, bool isFile, bool isFolder) {
      if (last) {
        if (isFile && !leftOut(name)) out.push_back(prefix + name);
        return true;
      }
      if (!isFolder) return true;
      return pattern(prefix + name + separators[at], parts, at + 1, separators, out, error);
    };
    if (!hasWildcard(part)) {
      std::error_code ec;
      const fs::path p = nativePath(prefix + part);
      return descend(part, fs::is_regular_file(p, ec), fs::is_directory(p, ec));
    }
    // A folder that is not there holds no match.
    std::error_code ec;
    if (!fs::is_directory(nativePath(prefix.empty() ? "." : prefix), ec)) return true;
    std::vector<Entry> entries;
    if (!readFolder(prefix, entries, error)) return false;
    for (const Entry& e : entries) {
      // As a shell has it on Linux: a wildcard does not match the leading dot
      // of a hidden name.
      if (!kWindows && e.name.front() == '.' && part.front() != '.') continue;
      if (wildcardMatch(part, e.name, kWindows) && !descend(e.name, e.file, e.folder)) return false;
    }
    return true;
  }

  // One argument, or one line of a list (`inList`: '@' is no list there).
  bool argument(const std::string& arg, bool inList, std::vector<std::string>& out, std::string* error) const {
    if (!inList && arg.size() > 1 && arg.front() == kListMark) return list(arg.substr(1), out, error);
    std::error_code ec;
    const fs::path path = nativePath(arg);
    // A name that ends in ".wav" is a sample's name, as a file pin would hold
    // it, even where a folder has that name: the module is given it (and
    // refuses a folder).
    if (!arg.empty() && !endsWithIgnoringCase(arg, kWaveExtension) && fs::is_directory(path, ec)) {
      const size_t before = out.size();
      if (!folder(arg, out, error)) return false;
      if (out.size() == before) {
        *error = wordsOf(!rules_.recursive && holdsFolder(arg) ? CommandMessage::folderWithoutWavSubfolders
                                                              : CommandMessage::folderWithoutWav,
                         {{"folder", arg}});
        return false;
      }
      return true;
    }
    if (!hasWildcard(arg) || fs::exists(path, ec)) {
      out.push_back(arg);
      return true;
    }
    // The part before the first folder name with a wildcard is taken as
    // written; the rest is matched part by part.
    const size_t firstWild = arg.find_first_of("*?");
    const size_t cut = arg.find_last_of(kPathSeparators, firstWild);
    const std::string prefix = cut == std::string::npos ? std::string() : systemSeparators(arg.substr(0, cut + 1));
    std::vector<std::string> parts(1);
    std::vector<char> separators;
    for (size_t i = prefix.size(); i < arg.size(); ++i) {
      if (kPathSeparators.find(arg[i]) != std::string_view::npos) {
        separators.push_back(kSeparator);
        parts.emplace_back();
      } else {
        parts.back() += arg[i];
      }
    }
    const size_t before = out.size();
    if (!pattern(prefix, parts, 0, separators, out, error)) return false;
    if (out.size() == before) {
      *error = "no file matches " + arg;
      return false;
    }
    return true;
  }

  bool list(const std::string& name, std::vector<std::string>& out, std::string* error) const {
    std::error_code ec;
    const fs::path path = nativePath(name);
    std::ifstream in(path, std::ios::binary);
    if (!in || fs::is_directory(path, ec)) {
      *error = "cannot read the list " + name + ": " +
               (!fs::exists(path, ec)      ? "it is not there"
                : fs::is_directory(path, ec) ? "it is a folder"
                                             : "it cannot be opened");
      return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    const DecodedText decoded = decodedText(text.str());
    if (decoded.badLine != 0) {
      *error = wordsOf(CommandMessage::listNotText, {{"list", name}, {"line", std::to_string(decoded.badLine)}});
      return false;
    }
    const std::string& all = decoded.utf8;
    // Names in the list that are not absolute are in the list's folder.
    const size_t cut = name.find_last_of(kPathSeparators);
    const std::string listDir = cut == std::string::npos ? std::string() : systemSeparators(name.substr(0, cut + 1));
    const size_t before = out.size();
    std::istringstream lines(all);
    size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
      ++number;
      const size_t first = line.find_first_not_of(kBlanks);
      if (first == std::string::npos || line[first] == kCommentMark) continue;
      line = line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
      const fs::path p = nativePath(line);
      const std::string entry =
          p.has_root_name() || p.has_root_directory() ? line : systemSeparators(listDir + line);
      if (!argument(entry, true, out, error)) {
        *error += " (line " + std::to_string(number) + " of the list " + name + ")";
        return false;
      }
    }
    if (out.size() == before) {
      *error = "the list " + name + " names no file";
      return false;
    }
    return true;
  }

 private:
  bool leftOut(const std::string& name) const { return endsWithIgnoringCase(name, rules_.leaveOut); }

  const FileListRules& rules_;
};

}  // namespace

bool hasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

bool wildcardMatch(std::string_view pattern, std::string_view name, bool ignoreCase) {
  const std::vector<std::string_view> p = charactersOf(pattern);
  const std::vector<std::string_view> n = charactersOf(name);
  // The usual walk: on a mismatch, go back to the last '*' and let it take
  // one character more.
  size_t i = 0, j = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (j < n.size()) {
    if (i < p.size() && p[i] == "*") {
      star = i++;
      resume = j;
    } else if (i < p.size() && (p[i] == "?" || sameCharacter(p[i], n[j], ignoreCase))) {
      ++i;
      ++j;
    } else if (star != std::string_view::npos) {
      i = star + 1;
      j = ++resume;
    } else {
      return false;
    }
  }
  while (i < p.size() && p[i] == "*") ++i;
  return i == p.size();
}

bool nameOrder(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char x = lowerAscii(a[i]);
    const char y = lowerAscii(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

FileList expandArguments(const std::vector<std::string>& arguments, const FileListRules& rules) {
  FileList list;
  const Expander expander(rules);
  for (const std::string& arg : arguments) {
    if (!expander.argument(arg, false, list.files, &list.error)) return list;
  }
  list.ok = true;
  return list;
}

}  // namespace sehost

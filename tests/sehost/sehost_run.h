// Running the sehost binary from a test, and reading back what it prints:
// a folder per test, the exit status and both outputs, the JSON lines of
// `sehost load --json`.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/wav_writer.h"

namespace sehosttest {

namespace fs = std::filesystem;
using wavtest::Bytes;

// ---------------------------------------------------------------------------
// Running the binary
// ---------------------------------------------------------------------------

inline std::string shellQuote(const std::string& s) {
  // Closes the quoted run, adds an escaped quote and opens a new run, because nothing can be
  // escaped inside single quotes: it's becomes 'it'\''s'. An empty argument becomes '' and so
  // still reaches the program as an argument.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The names of the files in `dir`, sorted.
inline std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A file that cannot be opened gives an empty string, the same as an empty file; sehost() relies
// on this.
inline std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A folder of its own per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    // The process id keeps test processes running side by side apart, and the counter keeps the
    // folders within one process apart.
    path_ = fs::temp_directory_path() /
            ("sehost_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // Process ids are reused, so a folder of this name may remain from a run that never reached
    // its destructor.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Writes `bytes` as `name` inside the folder and answers its path.
  std::string write(const std::string& name, const Bytes& bytes) const {
    const fs::path p = path_ / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }

 private:
  fs::path path_;
};

struct Outcome {
  // Stays -1 unless the command exited normally, so it cannot be confused with an exit code, which
  // is 0 to 255.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs sehost with `args`; its standard output goes to `stdoutPath` when one
// is given (then Outcome::out stays empty). `shellFirst`: shell commands run
// before it, in the same shell ("ulimit -v N && " caps its address space).
inline Outcome sehost(const std::vector<std::string>& args, const std::string& stdoutPath = "",
                      const std::string& shellFirst = "") {
  TempDir io;
  std::string command = shellFirst + shellQuote(SEHOST_PATH);
  for (const std::string& a : args) command += " " + shellQuote(a);
  const std::string out = stdoutPath.empty() ? (io.path() / "out").string() : stdoutPath;
  command += " >" + shellQuote(out) + " 2>" + shellQuote((io.path() / "err").string());
  const int raw = std::system(command.c_str());
  Outcome run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = readAll(io.path() / "out");
  run.err = readAll(io.path() / "err");
  return run;
}

// Splits at newlines and drops them. A final newline adds no empty entry, so "a\nb\n" gives two
// lines, while a blank line in the middle is kept as an empty string.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// ---------------------------------------------------------------------------
// The JSON lines: flat objects of numbers, strings and arrays of strings for
// the slots, then the summary
// ---------------------------------------------------------------------------

struct JsonValue {
  bool isString = false;
  std::string text;                // a string's contents, or a number (or null) as written
  std::vector<std::string> items;  // an array of strings
};
using JsonObject = std::map<std::string, JsonValue>;

// ---------------------------------------------------------------------------
// Any JSON value: objects, arrays, strings, numbers, true and false
// ---------------------------------------------------------------------------

struct Json {
  enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
  std::string text;                   // a string's contents, a number as written, "true"/"false"
  std::vector<Json> items;            // an array's
  std::map<std::string, Json> members;  // an object's

  // The member `key` of an object; a failure and a null value when absent.
  const Json& operator[](const std::string& key) const {
    static const Json none;
    const auto it = members.find(key);
    if (it == members.end()) {
      ADD_FAILURE() << "no member \"" << key << "\"";
      return none;
    }
    return it->second;
  }
  int64_t integer() const {
    EXPECT_EQ(kind, Kind::number) << text;
    return kind == Kind::number ? std::stoll(text) : INT64_MIN;
  }
  bool truth() const {
    EXPECT_EQ(kind, Kind::boolean);
    return text == "true";
  }
};

class JsonParser {
 public:
  explicit JsonParser(const std::string& s) : s_(s) {}
  Json whole() {
    Json v = value();
    if (i_ != s_.size()) fail("text after the value");
    return v;
  }

 private:
  void fail(const char* what) {
    ADD_FAILURE() << "bad JSON (" << what << ") at " << i_ << ": " << s_;
    i_ = s_.size();
  }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void expect(char c) {
    if (peek() != c) return fail("unexpected character");
    ++i_;
  }
  std::string string() {
    std::string out;
    expect('"');
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (static_cast<unsigned char>(c) < 0x20) fail("raw control character");
      if (c != '\\') {
        out += c;
        continue;
      }
      c = peek();
      ++i_;
      switch (c) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          const unsigned code = static_cast<unsigned>(std::stoul(s_.substr(i_, 4), nullptr, 16));
          i_ += 4;
          // Only what sehost writes: code points below 0x100, kept as one byte.
          if (code > 0xFF) fail("\\u escape above 0xFF");
          out += static_cast<char>(code);
          break;
        }
        default: fail("unknown escape");
      }
    }
    expect('"');
    return out;
  }
  Json value() {
    Json v;
    const char c = peek();
    if (c == '{') {
      v.kind = Json::Kind::object;
      ++i_;
      while (peek() != '}' && i_ < s_.size()) {
        const std::string key = string();
        expect(':');
        v.members[key] = value();
        if (peek() == ',') ++i_;
      }
      expect('}');
    } else if (c == '[') {
      v.kind = Json::Kind::array;
      ++i_;
      while (peek() != ']' && i_ < s_.size()) {
        v.items.push_back(value());
        if (peek() == ',') ++i_;
      }
      expect(']');
    } else if (c == '"') {
      v.kind = Json::Kind::string;
      v.text = string();
    } else if (s_.compare(i_, 4, "true") == 0 || s_.compare(i_, 5, "false") == 0) {
      v.kind = Json::Kind::boolean;
      v.text = c == 't' ? "true" : "false";
      i_ += v.text.size();
    } else if (s_.compare(i_, 4, "null") == 0) {
      i_ += 4;
      v.kind = Json::Kind::null;
      v.text = "null";
    } else {
      v.kind = Json::Kind::number;
      const size_t start = i_;
      while (i_ < s_.size() && std::strchr("-+.eE0123456789", s_[i_]) != nullptr) ++i_;
      if (i_ == start) fail("no value");
      v.text = s_.substr(start, i_ - start);
    }
    return v;
  }

  // A reference, so the line must outlive the reader.
  const std::string& s_;
  size_t i_ = 0;
};

// The line `sehost load --json` ends with.
constexpr char kSummaryStart[] = "{\"summary\":";

inline bool isSummaryLine(const std::string& line) { return line.rfind(kSummaryStart, 0) == 0; }

// A slot line: a flat object of numbers, strings and arrays of strings.
inline JsonObject flatObject(const std::string& line) {
  const Json whole = JsonParser(line).whole();
  EXPECT_EQ(whole.kind, Json::Kind::object) << line;
  JsonObject out;
  for (const auto& [key, member] : whole.members) {
    JsonValue& v = out[key];
    v.isString = member.kind == Json::Kind::string;
    v.text = member.text;
    for (const Json& item : member.items) {
      EXPECT_EQ(item.kind, Json::Kind::string) << line;
      v.items.push_back(item.text);
    }
  }
  return out;
}

// The slot lines of `sehost load --json`, without its closing summary.
inline std::vector<JsonObject> jsonLines(const std::string& out) {
  std::vector<JsonObject> objects;
  for (const std::string& line : lines(out)) {
    if (!isSummaryLine(line)) objects.push_back(flatObject(line));
  }
  return objects;
}

// The table of `sehost load` without the summary after it: the lines before
// the first empty one.
inline std::vector<std::string> tableRows(const std::string& out) {
  std::vector<std::string> rows;
  for (const std::string& line : lines(out)) {
    if (line.empty()) break;
    rows.push_back(line);
  }
  return rows;
}

// The summary after the table: the lines after the first empty one.
inline std::vector<std::string> summaryRows(const std::string& out) {
  const std::vector<std::string> all = lines(out);
  const auto blank = std::find(all.begin(), all.end(), std::string());
  return blank == all.end() ? std::vector<std::string>{} : std::vector<std::string>(blank + 1, all.end());
}

// The summary object of `sehost load --json`: its last line, which must be
// the only summary line.
inline Json summaryOf(const std::string& out) {
  const std::vector<std::string> all = lines(out);
  size_t count = 0;
  for (const std::string& line : all) count += isSummaryLine(line) ? 1 : 0;
  EXPECT_EQ(count, 1u) << out;
  if (all.empty() || !isSummaryLine(all.back())) {
    ADD_FAILURE() << "the output does not end with the summary: " << out;
    return {};
  }
  return JsonParser(all.back()).whole()["summary"];
}

// Meant for whole numbers: std::stoll stops at the first character that does not fit, so 2.5 would
// give 2. A missing key or a string records a failure and gives INT64_MIN, and the test goes on.
inline int64_t number(const JsonObject& o, const std::string& key) {
  const auto it = o.find(key);
  if (it == o.end() || it->second.isString) {
    ADD_FAILURE() << "no number \"" << key << "\"";
    return INT64_MIN;
  }
  return std::stoll(it->second.text);
}

// A missing key or a value that is not a string records a failure and gives an empty string; a
// string that is really empty gives the same result without the failure.
inline std::string text(const JsonObject& o, const std::string& key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->second.isString) {
    ADD_FAILURE() << "no string \"" << key << "\"";
    return {};
  }
  return it->second.text;
}

// An array of strings.
inline std::vector<std::string> strings(const JsonObject& o, const std::string& key) {
  const auto it = o.find(key);
  if (it == o.end() || it->second.isString) {
    ADD_FAILURE() << "no array \"" << key << "\"";
    return {};
  }
  return it->second.items;
}

// The "warnings" and "notes" arrays, which every loaded slot's line carries.
inline std::vector<std::string> warnings(const JsonObject& o) { return strings(o, "warnings"); }
inline std::vector<std::string> notes(const JsonObject& o) { return strings(o, "notes"); }


}  // namespace sehosttest

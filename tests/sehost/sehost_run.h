// Running the sehost binary from a test, and reading back what it prints:
// a folder per test, the exit status and both outputs, the JSON lines of
// `sehost load --json`.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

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
    path_ = fs::temp_directory_path() /
            ("sehost_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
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
  int status = -1;
  std::string out;
  std::string err;
};

// Runs sehost with `args`; its standard output goes to `stdoutPath` when one
// is given (then Outcome::out stays empty).
inline Outcome sehost(const std::vector<std::string>& args, const std::string& stdoutPath = "") {
  TempDir io;
  std::string command = shellQuote(SEHOST_PATH);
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

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// ---------------------------------------------------------------------------
// The JSON lines: flat objects of numbers, strings and arrays of strings
// ---------------------------------------------------------------------------

struct JsonValue {
  bool isString = false;
  std::string text;                // a string's contents, or a number (or null) as written
  std::vector<std::string> items;  // an array of strings
};
using JsonObject = std::map<std::string, JsonValue>;

class JsonReader {
 public:
  explicit JsonReader(const std::string& s) : s_(s) {}

  JsonObject object() {
    JsonObject out;
    expect('{');
    if (peek() == '}') {
      ++i_;
      return out;
    }
    for (;;) {
      const std::string key = string();
      expect(':');
      out[key] = value();
      if (peek() == ',') {
        ++i_;
        continue;
      }
      expect('}');
      break;
    }
    if (i_ != s_.size()) fail("text after the object");
    return out;
  }

 private:
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void fail(const char* what) {
    ADD_FAILURE() << "bad JSON (" << what << ") at " << i_ << ": " << s_;
    i_ = s_.size();
  }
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
  JsonValue value() {
    JsonValue v;
    if (peek() == '"') {
      v.isString = true;
      v.text = string();
    } else if (peek() == '[') {
      ++i_;
      while (peek() != ']' && i_ < s_.size()) {
        v.items.push_back(string());
        if (peek() == ',') ++i_;
      }
      expect(']');
    } else if (s_.compare(i_, 4, "null") == 0) {
      i_ += 4;
      v.text = "null";
    } else {
      const size_t start = i_;
      while (i_ < s_.size() && std::strchr("-+.eE0123456789", s_[i_]) != nullptr) ++i_;
      if (i_ == start) fail("no value");
      v.text = s_.substr(start, i_ - start);
    }
    return v;
  }

  const std::string& s_;
  size_t i_ = 0;
};

inline std::vector<JsonObject> jsonLines(const std::string& out) {
  std::vector<JsonObject> objects;
  for (const std::string& line : lines(out)) objects.push_back(JsonReader(line).object());
  return objects;
}

inline int64_t number(const JsonObject& o, const std::string& key) {
  const auto it = o.find(key);
  if (it == o.end() || it->second.isString) {
    ADD_FAILURE() << "no number \"" << key << "\"";
    return INT64_MIN;
  }
  return std::stoll(it->second.text);
}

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

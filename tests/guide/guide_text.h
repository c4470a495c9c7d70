// The user guide's sections, for the tests that hold it to the code: the
// lines between "<!-- BEGIN name: ..." and "<!-- END name -->", and the rows
// of a Markdown table in one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace guidetest {

namespace fs = std::filesystem;

inline std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct Bounds {
  size_t bodyStart = std::string::npos;  // after the BEGIN line
  size_t bodyEnd = std::string::npos;    // where the END line starts
};

inline Bounds boundsOf(const std::string& guide, const std::string& name) {
  Bounds b;
  const size_t begin = guide.find("<!-- BEGIN " + name + ":");
  const size_t end = guide.find("<!-- END " + name + " -->");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return b;
  b.bodyStart = guide.find('\n', begin) + 1;
  b.bodyEnd = end;
  return b;
}

inline std::string section(const std::string& name) {
  const std::string guide = readAll(ORLIN_GUIDE_PATH);
  const Bounds b = boundsOf(guide, name);
  if (b.bodyStart == std::string::npos) {
    ADD_FAILURE() << "the guide has no section \"" << name << "\" between BEGIN and END markers";
    return {};
  }
  return guide.substr(b.bodyStart, b.bodyEnd - b.bodyStart);
}

// A section made from the code must be exactly what the code gives; with
// ORLIN_WRITE_GUIDE set it is written into the guide first.
inline void expectGenerated(const std::string& name, const std::string& made) {
  if (std::getenv("ORLIN_WRITE_GUIDE") != nullptr) {
    std::string guide = readAll(ORLIN_GUIDE_PATH);
    const Bounds b = boundsOf(guide, name);
    ASSERT_NE(b.bodyStart, std::string::npos) << "no markers for \"" << name << "\"";
    guide.replace(b.bodyStart, b.bodyEnd - b.bodyStart, made);
    std::ofstream(ORLIN_GUIDE_PATH, std::ios::binary | std::ios::trunc) << guide;
  }
  EXPECT_EQ(section(name), made) << "the guide's \"" << name
                                 << "\" list differs from the code; rewrite it with ORLIN_WRITE_GUIDE=1 (see the "
                                    "top of tests/guide/guide_lists_test.cpp)";
}

// Cells of a Markdown table row, trimmed.
inline std::vector<std::string> cellsOf(const std::string& row) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(row);
  std::getline(in, cell, '|');  // before the first bar
  while (std::getline(in, cell, '|')) {
    const size_t a = cell.find_first_not_of(' ');
    const size_t b = cell.find_last_not_of(' ');
    out.push_back(a == std::string::npos ? std::string() : cell.substr(a, b - a + 1));
  }
  if (!out.empty() && out.back().empty()) out.pop_back();  // after the last bar
  return out;
}

// The table rows of a section: header first, the --- line dropped.
inline std::vector<std::vector<std::string>> tableOf(const std::string& body) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : linesOf(body)) {
    if (line.rfind("|", 0) != 0 || line.find("---") != std::string::npos) continue;
    rows.push_back(cellsOf(line));
  }
  return rows;
}

inline std::string withoutCommas(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  return s;
}

}  // namespace guidetest

/*
 * Turns a file pin's text into the name a module may open: absolute names pass through, relative
 * ones get the base folder in front, and empty text or an overlong result collapses to
 * kUnopenableName.
 */
#include "hostsim/file_names.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace hostsim {

namespace {

#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

bool isAbsoluteName(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\') return true;
  const char first = name[0];
  const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  return name.size() >= 2 && letter && name[1] == ':';
}

}  // namespace

std::string resolveFileName(std::string_view text, std::string_view baseFolder, int32_t size) {
  if (size <= 0) return {};
  std::string result;
  if (text.empty()) {
    result = kUnopenableName;
  } else if (isAbsoluteName(text) || baseFolder.empty()) {
    result = text;
  } else {
    result = baseFolder;
    const char last = baseFolder.back();
    if (last != '/' && last != '\\') result += kPathSeparator;
    result += text;
  }
  // The terminator needs a byte too: with a size of 8, seven characters fit and eight do not.
  if (result.size() >= static_cast<size_t>(size)) result = kUnopenableName;
  return result;
}

}  // namespace hostsim

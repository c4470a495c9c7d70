// printf-style text for sehost's messages.
#pragma once

#include <cstdio>
#include <string>

namespace sehost {

// The text `pattern` makes of `values` (at most 319 characters).
template <typename... Values>
std::string textOf(const char* pattern, Values... values) {
  char text[320];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

}  // namespace sehost

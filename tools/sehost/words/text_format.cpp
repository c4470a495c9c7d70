#include "tools/sehost/words/text_format.h"

namespace sehost {

std::string pathText(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (kPathSeparators.find(dir.back()) != std::string_view::npos) return dir + name;
  const bool backslash =
      kPathSeparators.size() > 1 && dir.find('/') == std::string::npos && dir.find('\\') != std::string::npos;
  return dir + (backslash ? '\\' : '/') + name;
}

std::filesystem::path nativePath(const std::string& utf8) {
#if defined(_WIN32)
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
  return std::filesystem::path(utf8);
#endif
}

std::string utf8Of(const std::filesystem::path& path) {
#if defined(_WIN32)
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

size_t utf8Length(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t n = 0;
  uint32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    least = 0x10000;
  } else {
    return 0;
  }
  if (n > text.size() - i) return 0;
  uint32_t code = lead & (0x3Fu >> (n - 1));
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b & 0x3Fu);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

}  // namespace sehost

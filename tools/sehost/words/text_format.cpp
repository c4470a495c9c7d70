/*
 * Converts file bytes, paths and system error codes to and from UTF-8, and shortens such text to a
 * given width. Strings stay UTF-8 inside the program and become wide just around the Windows
 * calls. utf8Length is the common base: it checks one multi-byte sequence, and the decoding check,
 * the width count and the cutting all step through text by its result. Its 0 means "no multi-byte
 * sequence here", which the decoder treats as an error and the width functions as a single
 * character.
 */
#include "tools/sehost/words/text_format.h"

#include <algorithm>

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace sehost {

std::string inQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

// Bytes outside ASCII fall in none of the ranges, so such a name is quoted, as is one with a
// space. The empty name needs its own test, since all_of is true of an empty range; it becomes a
// pair of quotes and so remains an argument.
std::string commandArgument(const std::string& name) {
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("._-/\\:", c) != nullptr;
  });
  return plain ? name : inQuotes(name);
}

std::string pathText(const std::string& dir, const std::string& name) {
  // Also keeps back() below from being called on an empty string.
  if (dir.empty()) return name;
  const std::string folder = systemSeparators(dir);
  if (kPathSeparators.find(folder.back()) != std::string_view::npos) return folder + name;
  return folder + kSeparator + name;
}

// Elsewhere than on Windows a backslash is an ordinary character of a name, so the path is left as
// it is.
std::string systemSeparators(std::string path) {
#if defined(_WIN32)
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

// On Windows a path built from a narrow string would be read in the ANSI code page, hence the
// detour through wideOf.
std::filesystem::path nativePath(const std::string& utf8) {
#if defined(_WIN32)
  return std::filesystem::path(wideOf(utf8));
#else
  return std::filesystem::path(utf8);
#endif
}

std::string utf8Of(const std::filesystem::path& path) {
#if defined(_WIN32)
  return utf8OfWide(path.native());
#else
  return path.string();
#endif
}

#if defined(_WIN32)
std::wstring wideOf(std::string_view utf8) {
  // The Windows call fails on a length of 0, so empty text returns early. Below, the first call
  // asks for the size and the second fills the buffer; as the length is passed, no terminator is
  // counted.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

std::string utf8OfWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  // For CP_UTF8 the last two arguments have to be null, or the call fails.
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}
#endif

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigMark = "\xFE\xFF";
constexpr char32_t kReplacement = 0xFFFD;
// UTF-16: a high surrogate, then a low one, stand for one character from
// kFirstPaired on, ten bits each.
constexpr char32_t kHighSurrogate = 0xD800;
constexpr char32_t kLowSurrogate = 0xDC00;
constexpr char32_t kSurrogateEnd = 0xE000;
constexpr char32_t kFirstPaired = 0x10000;
constexpr int kSurrogateBits = 10;

// The UTF-16 code units of `bytes` (after the mark) as UTF-8; an odd last
// byte or a lone surrogate becomes U+FFFD.
std::string utf8OfUtf16(std::string_view bytes, bool bigEndian) {
  // Needs i + 1 inside `bytes`. The unsigned casts keep bytes from 0x80 up from spreading their
  // sign into the other half.
  const auto unitAt = [&](size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char32_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
  };
  std::string out;
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t c = unitAt(i);
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. When the next unit is no low
    // surrogate it is not consumed, and the next round decodes it by itself.
    if (c >= kHighSurrogate && c < kLowSurrogate && i + 3 < bytes.size()) {
      const char32_t low = unitAt(i + 2);
      if (low >= kLowSurrogate && low < kSurrogateEnd) {
        c = kFirstPaired + ((c - kHighSurrogate) << kSurrogateBits) + (low - kLowSurrogate);
        i += 2;
      }
    }
    out += utf8OfCodePoint(c >= kHighSurrogate && c < kSurrogateEnd ? kReplacement : c);
  }
  if (i < bytes.size()) out += utf8OfCodePoint(kReplacement);
  return out;
}

// The line, from 1, of the first byte of `text` that is no UTF-8 or is a
// zero byte; 0 when there is none.
size_t firstLineNotUtf8(std::string_view text) {
  size_t line = 1;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\n') ++line;
    // Must stand before the ASCII test, which would let a zero byte through.
    if (text[i] == '\0') return line;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = utf8Length(text, i);
    if (n == 0) return line;
    i += n;
  }
  return 0;
}

}  // namespace

// The second value is 0 on success, else the line of the first bad byte, with empty text. No valid
// UTF-8 starts with FF or FE, so testing the UTF-16 marks first takes nothing from it.
DecodedText decodedText(std::string_view bytes) {
  if (bytes.substr(0, kUtf16LittleMark.size()) == kUtf16LittleMark)
    return {utf8OfUtf16(bytes.substr(kUtf16LittleMark.size()), false), 0};
  if (bytes.substr(0, kUtf16BigMark.size()) == kUtf16BigMark)
    return {utf8OfUtf16(bytes.substr(kUtf16BigMark.size()), true), 0};
  const bool marked = bytes.substr(0, kUtf8Mark.size()) == kUtf8Mark;
  const std::string_view text = marked ? bytes.substr(kUtf8Mark.size()) : bytes;
  const size_t bad = firstLineNotUtf8(text);
  if (bad == 0) return {std::string(text), 0};
#if defined(_WIN32)
  // Text that says it is UTF-8, or holds a zero byte, is in no code page.
  if (!marked && text.find('\0') == std::string_view::npos) {
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n);
    return {utf8OfWide(wide), 0};
  }
#endif
  return {std::string(), bad};
}

std::string systemErrorText(int64_t code) {
#if defined(_WIN32)
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the call stores a buffer of its own in `text`, hence the cast of the
  // pointer's address and the LocalFree after the copy. IGNORE_INSERTS leaves marks like %1 alone,
  // as no arguments are given.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n != 0 && text != nullptr ? utf8OfWide(std::wstring_view(text, n)) : std::string();
  if (text != nullptr) LocalFree(text);
  if (message.empty()) return "Windows error " + std::to_string(code);
#else
  std::string message = std::strerror(static_cast<int>(code));
#endif
  // Windows messages commonly end in a full stop and a line break, which would break the line they
  // are put into.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.' ||
                              message.back() == ' '))
    message.pop_back();
  return message;
}

// Checks nothing: `length` has to come from utf8Length at the same place. The mask strips the
// length bits of the lead byte, so E2 82 AC with length 3 gives 0x2, then 0x82, then 0x20AC.
char32_t codePointAt(std::string_view text, size_t i, size_t length) {
  if (length <= 1) return static_cast<unsigned char>(text[i]);
  char32_t code = static_cast<unsigned char>(text[i]) & (0x3Fu >> (length - 1));
  for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
  return code;
}

// Does not reject surrogates; utf8OfUtf16 replaces them before it calls. U+00E9 becomes C3 A9.
std::string utf8OfCodePoint(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string codePointName(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

namespace {

constexpr char kCut[] = "...";

// The first `count` characters of `text`, in bytes.
size_t bytesOfFirst(std::string_view text, size_t count) {
  size_t i = 0;
  // The minimum of 1 moves past ASCII and malformed bytes, for which utf8Length gives 0.
  // displayWidth steps the same way, so its counts can be used here.
  for (size_t n = 0; n < count && i < text.size(); ++n) i += std::max<size_t>(utf8Length(text, i), 1);
  return i;
}

}  // namespace

size_t displayWidth(std::string_view text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size(); ++width) i += std::max<size_t>(utf8Length(text, i), 1);
  return width;
}

// Width 10 keeps 7 characters, 4 in front and 3 behind: "abcdefghijklmnop" becomes "abcd...nop". A
// width of 3 or less has no room beside the dots, and the text comes back whole.
std::string shortenMiddle(const std::string& text, size_t width) {
  const size_t have = displayWidth(text);
  const size_t cut = std::string_view(kCut).size();
  if (have <= width || width <= cut) return text;
  const size_t keep = width - cut;
  const size_t tail = keep / 2;
  const size_t head = keep - tail;
  return text.substr(0, bytesOfFirst(text, head)) + kCut + text.substr(bytesOfFirst(text, have - tail));
}

// Keeps the last part and as many whole leading folders as fit. With '/' as separator,
// "C:/music/drums/kick.wav" at width 21 gives "C:/music/.../kick.wav"; at 20 "music/" no longer
// fits, and it gives "C:/.../kick.wav".
std::string shortenPath(const std::string& text, size_t width) {
  const size_t have = displayWidth(text);
  if (have <= width) return text;
  const size_t lastSeparator = text.find_last_of(kPathSeparators);
  const size_t cut = std::string_view(kCut).size();
  if (lastSeparator == std::string::npos || lastSeparator == 0) return shortenMiddle(text, width);
  const std::string tail = text.substr(lastSeparator);  // the separator and the last part
  const size_t tailWidth = displayWidth(tail);
  // The last part does not fit behind the dots, so it is cut itself; up to width 6 there is no
  // room for two sets of dots. Past this test, width - cut - tailWidth cannot wrap below zero.
  if (tailWidth + cut > width)
    return width <= 2 * cut ? shortenMiddle(text, width) : kCut + shortenMiddle(tail, width - cut);
  // The folders' start, up to the end of a folder's name that fits.
  const std::string head = text.substr(0, bytesOfFirst(text, width - cut - tailWidth));
  const size_t headEnd = head.find_last_of(kPathSeparators);
  return (headEnd == std::string::npos ? std::string() : head.substr(0, headEnd + 1)) + kCut + tail;
}

// Gives 0 for ASCII as well as for malformed bytes, so callers handle ASCII themselves. `i` must
// lie inside `text`.
size_t utf8Length(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t n = 0;
  uint32_t least = 0;
  // C0 and C1 could lead only overlong forms of ASCII, so the range starts at C2.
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
  // E0 80 AF decodes to 0x2F, below the 0x800 that three bytes are for, and is refused as
  // overlong; F4 90 80 80 gives 0x110000, past the last code point.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

}  // namespace sehost

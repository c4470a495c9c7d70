// Text for sehost's messages and files: printf-style formatting, UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace sehost {

// The characters that end a folder's name in a path.
#if defined(_WIN32)
inline constexpr std::string_view kPathSeparators = "/\\";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif

// The text `pattern` makes of `values` (at most 319 characters).
template <typename... Values>
std::string textOf(const char* pattern, Values... values) {
  char text[320];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// `text` in double quotes.
std::string inQuotes(std::string_view text);

// `name` in the folder `dir`, as text: the folder as the user wrote it, then
// the separator it uses (a backslash only on Windows, and only where the
// folder's text has no slash). The same text on every system for the same
// arguments. An empty `dir` gives `name`.
std::string pathText(const std::string& dir, const std::string& name);

// Names inside sehost are UTF-8 text (on Linux: the bytes as given). These
// turn such a name into a path the file functions take, and back; on Windows
// through the wide functions, so that no character is lost to a code page.
std::filesystem::path nativePath(const std::string& utf8);
std::string utf8Of(const std::filesystem::path& path);

#if defined(_WIN32)
// UTF-8 and the UTF-16 of the wide Windows functions; a byte that is not
// UTF-8 becomes U+FFFD.
std::wstring wideOf(std::string_view utf8);
std::string utf8OfWide(std::wstring_view wide);
#endif

// The Unicode character of the valid UTF-8 sequence of `length` bytes at
// text[i] (utf8Length gives the length).
char32_t codePointAt(std::string_view text, size_t i, size_t length);

// The system's words for an error code (GetLastError on Windows, errno on
// Linux), without the closing full stop.
std::string systemErrorText(int64_t code);

// The UTF-8 bytes of a character.
std::string utf8OfCodePoint(char32_t c);

// "U+3042" for a character, with at least four hexadecimal digits.
std::string codePointName(char32_t c);

// Length of the UTF-8 sequence at text[i]; 0 when it is not a valid one
// (a byte of a Windows code page, an overlong form, a surrogate).
size_t utf8Length(std::string_view text, size_t i);

// Characters of `text` on a screen: its code points, a byte that is no
// UTF-8 counting as one.
size_t displayWidth(std::string_view text);

// `text` in at most `width` characters: its start and its end, the middle
// left out ("..."), so that both a folder and the name's end stay readable;
// never a character cut in two.
std::string shortenMiddle(const std::string& text, size_t width);

// A file's name in at most `width` characters, for a person who knows it by
// its last part: the folders are left out from the middle ("...") before
// the file's own name is touched, at a folder's end where one is near
// ("../shared/.../kick.wav"); where the last part alone does not fit, it is
// shortened in the middle after the "..." that stands for the folders.
std::string shortenPath(const std::string& text, size_t width);

}  // namespace sehost

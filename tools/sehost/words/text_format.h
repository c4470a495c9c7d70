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
inline constexpr char kSeparator = '\\';  // the one sehost writes
#else
inline constexpr std::string_view kPathSeparators = "/";
inline constexpr char kSeparator = '/';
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

// A name as a command line takes it: in double quotes when it holds anything
// but letters, digits and the characters of plain paths.
std::string commandArgument(const std::string& name);

// `name` in the folder `dir`, as text: the folder as the user wrote it and
// the system's separator, unless the folder ends in one. On Windows every
// separator of the path is a backslash, the user's slashes too, so that
// the default folder "." gives ".\\slot0.svg". An empty `dir` gives `name`.
std::string pathText(const std::string& dir, const std::string& name);

// `path` with the system's separators: on Windows its slashes made
// backslashes; elsewhere as it is.
std::string systemSeparators(std::string path);

// Names inside sehost are UTF-8 text (on Linux: the bytes as given). These
// turn such a name into a path the file functions take, and back; on Windows
// through the wide functions, so that no character is lost to a code page.
// Neither throws: a byte that is not UTF-8, or a lone UTF-16 surrogate in a
// Windows name, becomes U+FFFD.
std::filesystem::path nativePath(const std::string& utf8);
std::string utf8Of(const std::filesystem::path& path);

// A text file's bytes (a list of names) as UTF-8: UTF-8 with or without a
// byte-order mark; UTF-16 little- or big-endian with its byte-order mark;
// on Windows any other bytes that are not UTF-8 in the ANSI code page, as
// Notepad's "ANSI" saves them. Elsewhere, and for a zero byte anywhere (no
// encoding of names but UTF-16 holds one), `badLine` is the first line, from
// 1, that is not such text, and `utf8` is empty.
struct DecodedText {
  std::string utf8;
  size_t badLine = 0;
};
DecodedText decodedText(std::string_view bytes);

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

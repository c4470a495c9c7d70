#include "tools/sehost/common/pin_text.h"

#include <algorithm>

#include "tools/sehost/words/text_format.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace sehost {

std::string lostCharactersText(const std::vector<char32_t>& lost) {
  std::string out;
  for (char32_t c : lost) {
    if (!out.empty()) out += ", ";
    out += codePointName(c);
    out += ' ';
    out += inQuotes(utf8OfCodePoint(c));
  }
  return out;
}

#if defined(_WIN32)

namespace {

constexpr char kLostCharacter[] = "?";

// The ANSI bytes of `wide`; false when a character was lost on the way.
bool ansiOf(const std::wstring& wide, UINT codePage, std::string& out) {
  out.clear();
  if (wide.empty()) return true;
  const int size = static_cast<int>(wide.size());
  // Code page 65001 (UTF-8 as the ANSI code page) takes no flags and loses nothing.
  const bool utf8 = codePage == CP_UTF8;
  BOOL usedDefault = FALSE;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int n = WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, utf8 ? nullptr : kLostCharacter,
                                    utf8 ? nullptr : &usedDefault);
  out.resize(static_cast<size_t>(n));
  WideCharToMultiByte(codePage, flags, wide.data(), size, out.data(), n, utf8 ? nullptr : kLostCharacter,
                      utf8 ? nullptr : &usedDefault);
  if (usedDefault) return false;
  // Converted back it must be the same text: no character mapped to another.
  const int back = MultiByteToWideChar(codePage, 0, out.data(), n, nullptr, 0);
  std::wstring again(static_cast<size_t>(back), L'\0');
  MultiByteToWideChar(codePage, 0, out.data(), n, again.data(), back);
  return again == wide;
}

}  // namespace

PinText pinTextOf(const std::string& utf8Name) {
  PinText pin;
  pin.codePage = GetACP();
  if (ansiOf(wideOf(utf8Name), pin.codePage, pin.text)) return pin;
  // Which characters were lost: each one converted on its own.
  for (size_t i = 0; i < utf8Name.size();) {
    const size_t n = std::max<size_t>(1, utf8Length(utf8Name, i));
    std::string one;
    if (!ansiOf(wideOf(utf8Name.substr(i, n)), pin.codePage, one)) {
      const char32_t c = codePointAt(utf8Name, i, utf8Length(utf8Name, i));
      if (std::find(pin.lost.begin(), pin.lost.end(), c) == pin.lost.end()) pin.lost.push_back(c);
    }
    i += n;
  }
  return pin;
}

std::string utf8OfPinText(const std::string& text) {
  if (text.empty()) return text;
  const UINT codePage = GetACP();
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), n);
  return utf8OfWide(wide);
}

#else

PinText pinTextOf(const std::string& utf8Name) { return PinText{utf8Name, {}, 0}; }

std::string utf8OfPinText(const std::string& text) { return text; }

#endif

}  // namespace sehost

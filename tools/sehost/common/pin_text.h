// A file's name as SynthEdit hands it to the module. On Windows the host
// passes file pins' text in the ANSI code page and the module opens it with
// the ANSI file functions (_lopen); sehost's names are UTF-8, so they are
// converted here, once, for every pin sehost sets and every re-read of the
// module's reader. On Linux the name passes as it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sehost {

struct PinText {
  std::string text;            // what the module gets on its file pin
  std::vector<char32_t> lost;  // characters the code page lacks, each once, in order (Windows)
  uint32_t codePage = 0;       // the ANSI code page (Windows; 0 on Linux)
  bool representable() const { return lost.empty(); }
};

// The pin text for a UTF-8 name. A character the code page lacks becomes
// "?", which no Windows file name holds, so such a name opens no file (and
// never another file, as a best-fit mapping could make it do).
PinText pinTextOf(const std::string& utf8Name);

// The lost characters for a message: "U+3042 \"\u3042\", U+3044 ...".
std::string lostCharactersText(const std::vector<char32_t>& lost);

// A name the module gives back (its FileTable entry) as UTF-8, for display.
std::string utf8OfPinText(const std::string& text);

}  // namespace sehost

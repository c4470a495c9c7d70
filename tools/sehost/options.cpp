/*
 * Turns the command line of `sehost load` into a ParseResult: either the options with ok set, or
 * one line of error text. Word options go through small tables that pair each accepted word with
 * the int16_t stored in the settings; the same tables supply the choices named in error messages
 * and turn stored values back into words. Parsing reads the arguments once, left to right, and
 * stops at the first error. Nothing is opened or printed here, so acting on help, version or an
 * error is left to the caller.
 */
#include "tools/sehost/options.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "module/version.h"

namespace sehost {

namespace {

// The host sample rates sehost accepts: any positive rate a float holds
// comfortably; the upper bound only keeps typing errors out.
constexpr double kMinSampleRate = 1.0;
constexpr double kMaxSampleRate = 10'000'000.0;

// One accepted word and the value it stands for; the word's spelling here is also the one shown in
// messages.
struct Choice {
  const char* word;
  int16_t value;
};

constexpr Choice kStorageChoices[] = {{"32bit", 0}, {"16bit", 1}, {"Mixed", 2}};
constexpr Choice kLoadingChoices[] = {{"Immediate", 0}, {"Background", 1}};
constexpr Choice kStereoChoices[] = {{"Mono", 0}, {"Stereo", 1}};
// The value is a position, not a level: the word "0" gives 1 and "-6" gives 2, while the value 0
// means OFF.
constexpr Choice kNormaliseChoices[] = {{"OFF", 0}, {"0", 1},   {"-6", 2},
                                        {"-12", 3}, {"-18", 4}, {"-24", 5}};
constexpr Choice kLofiChoices[] = {{"1", 1}, {"2", 2}, {"4", 4}, {"8", 8}, {"16", 16}};

bool sameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, so a char above 127 must
    // become unsigned first.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Matches the whole word without regard to case: "mixed" finds Mixed, but "16" does not find
// "16bit".
template <size_t N>
std::optional<int16_t> pick(const Choice (&choices)[N], std::string_view word) {
  for (const Choice& c : choices) {
    if (sameWord(c.word, word)) return c.value;
  }
  return std::nullopt;
}

template <size_t N>
std::string listOf(const Choice (&choices)[N]) {
  std::string out;
  for (const Choice& c : choices) {
    if (!out.empty()) out += '|';
    out += c.word;
  }
  return out;
}

// The first word with this value, in the table's spelling, or "?" for a value outside the table.
// The text is a literal, so the caller frees nothing.
template <size_t N>
const char* wordOf(const Choice (&choices)[N], int16_t value) {
  for (const Choice& c : choices) {
    if (c.value == value) return c.word;
  }
  return "?";
}

std::optional<float> parseRate(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod must have used the whole text, so "44100x" is refused. "1e400" overflows to infinity
  // and "nan" compares false with both bounds, so the isfinite test is what stops a NaN.
  if (end != text.c_str() + text.size() || !std::isfinite(v) || v < kMinSampleRate || v > kMaxSampleRate)
    return std::nullopt;
  return static_cast<float>(v);
}

}  // namespace

// The choices and defaults are written out by hand: a change to a table above needs the same
// change here.
const char* usageText() {
  return "usage: sehost load [--storage 32bit|16bit|Mixed] [--loading Immediate|Background]\n"
         "                   [--stereo Mono|Stereo] [--normalise OFF|0|-6|-12|-18|-24]\n"
         "                   [--lofi 1|2|4|8|16] [--rate HZ] [--module PATH]\n"
         "                   [--json] [--dump DIR] FILE...\n"
         "       sehost --help | --version\n"
         "\n"
         "Loads FILE number i (from 0) into slot i of one loader instance, at most 255\n"
         "files, runs the module until every slot has finished loading and shows what a\n"
         "player sees in each slot. Defaults: Mixed, Immediate, Stereo, OFF, 1, 44100.\n"
         "  --module PATH  the module library (default: the one built beside sehost)\n"
         "  --json         one JSON object per slot per line\n"
         "  --dump DIR     write DIR/slotN.header and DIR/slotN.cells for each loaded slot\n"
         "                 (and remove those an earlier run left for slots now empty)\n"
         "  --help         show this text\n"
         "  --version      show the product name and version sehost was built with\n"
         "\n"
         "On a terminal, loading 16 or more files, or 16 MiB or more in all, shows a\n"
         "progress line on standard error.\n";
}

const char* versionText() { return "sehost (" ORLIN_PRODUCT_NAME ") " ORLIN_VERSION_TEXT "\n"; }

const char* storageName(int16_t storage) { return wordOf(kStorageChoices, storage); }
const char* loadingName(int16_t loading) { return wordOf(kLoadingChoices, loading); }

ParseResult parseArguments(int argc, const char* const* argv) {
  ParseResult result;
  Options& o = result.options;
  // Hands back a copy of the result, which still holds the options read before the error; only ok
  // tells the two outcomes apart.
  auto fail = [&result](std::string message) {
    result.ok = false;
    result.error = std::move(message);
    return result;
  };

  int i = 1;
  if (i < argc && (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h")) {
    o.help = true;
    result.ok = true;
    return result;
  }
  if (i < argc && std::string_view(argv[i]) == "--version") {
    o.version = true;
    result.ok = true;
    return result;
  }
  if (i >= argc) return fail("no command given (the command is \"load\")");
  if (std::string_view(argv[i]) != "load")
    return fail("unknown command \"" + std::string(argv[i]) + "\" (the command is \"load\")");
  ++i;

  bool optionsEnded = false;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    // An empty argument counts as a file name, which also keeps arg[0] valid. A lone "-" is not a
    // file name: it ends as an unknown option unless "--" came before it.
    if (optionsEnded || arg.empty() || arg[0] != '-') {
      o.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // After the command, help does not end the parse: a bad option further on still fails.
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    if (arg == "--version") {
      o.version = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inlineValue;
    // Splits at the first '=', so "--dump=a=b" gives the value "a=b".
    if (const size_t eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    if (name == "--json") {
      if (inlineValue) return fail("--json takes no value");
      o.json = true;
      continue;
    }
    // Must agree with the chain below, whose last branch takes whatever is left as --dump.
    const bool takesValue = name == "--storage" || name == "--loading" || name == "--stereo" ||
                            name == "--normalise" || name == "--lofi" || name == "--rate" ||
                            name == "--module" || name == "--dump";
    if (!takesValue) return fail("unknown option \"" + arg + "\"");
    std::string value;
    if (inlineValue) {
      value = *inlineValue;
    } else {
      if (i + 1 >= argc) return fail(name + " needs a value");
      // The next argument is the value even when it starts with '-', as "--normalise -6" needs;
      // "--module --json" therefore takes "--json" as the path.
      value = argv[++i];
    }

    auto badValue = [&](const std::string& allowed) {
      return fail("bad value \"" + value + "\" for " + name + " (" + allowed + ")");
    };
    if (name == "--storage") {
      const auto v = pick(kStorageChoices, value);
      if (!v) return badValue(listOf(kStorageChoices));
      o.settings.storage = *v;
    } else if (name == "--loading") {
      const auto v = pick(kLoadingChoices, value);
      if (!v) return badValue(listOf(kLoadingChoices));
      o.settings.loading = *v;
    } else if (name == "--stereo") {
      const auto v = pick(kStereoChoices, value);
      if (!v) return badValue(listOf(kStereoChoices));
      o.settings.stereo = *v;
    } else if (name == "--normalise") {
      const auto v = pick(kNormaliseChoices, value);
      if (!v) return badValue(listOf(kNormaliseChoices));
      o.settings.normalise = *v;
    } else if (name == "--lofi") {
      const auto v = pick(kLofiChoices, value);
      if (!v) return badValue(listOf(kLofiChoices));
      o.settings.lofi = *v;
    } else if (name == "--rate") {
      const auto v = parseRate(value);
      // The bounds in this text repeat kMinSampleRate and kMaxSampleRate and must change with
      // them.
      if (!v) return badValue("a sample rate in Hz, 1 to 10000000");
      o.settings.sampleRate = *v;
    } else if (name == "--module") {
      if (value.empty()) return badValue("a path");
      o.modulePath = value;
    } else {
      if (value.empty()) return badValue("a folder");
      o.dumpDir = value;
    }
  }

  // Comes before the file checks, so that "load --help" works without a file.
  if (o.help || o.version) {
    result.ok = true;
    return result;
  }
  if (o.files.empty()) return fail("no files given");
  if (o.files.size() > static_cast<size_t>(kMaxFiles))
    return fail(std::to_string(o.files.size()) + " files given; one loader holds at most " +
                std::to_string(kMaxFiles));
  result.ok = true;
  return result;
}

}  // namespace sehost

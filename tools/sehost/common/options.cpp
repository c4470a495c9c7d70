/*
 * Turns sehost's command line into a ParseResult without touching a file or the module.
 * parseArguments picks the command from argv[1] and hands the rest to readArguments, which sorts
 * each argument into a FILE, a help or version request, or an option. The option's name is checked
 * against the lists its command passes, and its value then goes to a callback that ends in
 * takeLoadOption, takePrepareOption, takeRenderOption or the command's own lines. These check the
 * value and store it in the one Options object. An error travels back as text, and the first one
 * ends the reading. Checks that need two options, or the files, wait until the arguments are read.
 */
#include "tools/sehost/common/options.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "module/version.h"
#include "tools/sehost/words/command_words.h"

namespace sehost {

namespace {

#if defined(_WIN32)
// A constant and not an #if at the place of use, so that the code it guards is compiled on both
// platforms.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The host sample rates sehost accepts: any positive rate a float holds
// comfortably; the upper bound only keeps typing errors out.
constexpr double kMinSampleRate = 1.0;
// The text of the --rate error in takeLoadOption spells out both bounds, so a change here has to
// be made there too.
constexpr double kMaxSampleRate = 10'000'000.0;
// render: a million times round a loop at most; plot: the frames a seam
// view shows on each side.
constexpr uint32_t kMaxRenderLoops = 1'000'000;
constexpr int64_t kMinSeamFrames = 2;
// These two bounds are also written out by hand in the --seam error in parseArguments and in the
// usage text.
constexpr int64_t kMaxSeamFrames = 4096;

// One word the user may type and the number stored for it in LoadSettings. The tables below are
// read both ways: pick goes from word to value, wordOf from value to word.
struct Choice {
  const char* word;
  int16_t value;
};

constexpr Choice kStorageChoices[] = {{"32bit", 0}, {"16bit", 1}, {"Mixed", 2}};
constexpr Choice kLoadingChoices[] = {{"Immediate", 0}, {"Background", 1}};
constexpr Choice kStereoChoices[] = {{"Mono", 0}, {"Stereo", 1}};
// The word is not the value: "--normalise 0" means 0 dB and stores 1, while OFF stores 0.
constexpr Choice kNormaliseChoices[] = {{"OFF", 0}, {"0", 1},   {"-6", 2},
                                        {"-12", 3}, {"-18", 4}, {"-24", 5}};
// Here the value is the factor itself and not a place in the list, so "--lofi 8" stores 8.
constexpr Choice kLofiChoices[] = {{"1", 1}, {"2", 2}, {"4", 4}, {"8", 8}, {"16", 16}};

// The list texts of the pins, as the module declares them: "TEXT" or
// "TEXT=VALUE" by item, the value being the item's place when none is given.
// Each item is taken as written and by its TEXT alone; a test holds these
// to the module's pins.
constexpr const char* kStoragePinList = "32bit,16bit,Mixed";
constexpr const char* kLoadingPinList = "Immediate,Background";
constexpr const char* kStereoPinList = "Mono,Stereo";
// No item gives a value, so the order counts: "-12 dB" is at place 3, the same value that
// kNormaliseChoices has for "-12". Moving an item would make the two spellings disagree.
constexpr const char* kNormalisePinList = "OFF,0 dB,-6 dB,-12 dB,-18 dB,-24 dB";
// The values have to be given, since place and factor differ: "1/4" is at place 2 but stands for
// 4.
constexpr const char* kLofiPinList = "OFF=1,1/2=2,1/4=4,1/8=8,1/16=16";

// Words compared without regard to case or blanks: "0 dB" is "0db".
std::string folded(std::string_view word) {
  std::string out;
  for (const char c : word) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char holds for UTF-8 bytes where char is signed.
    if (c != ' ' && c != '\t') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The value of `word` among the items of a pin's list text.
std::optional<int16_t> pickFromPinList(std::string_view list, std::string_view word) {
  // Walks the list item by item without copying it, with `place` counting along. For "1/4" in the
  // LoFi list it passes "OFF=1" and "1/2=2", then matches the text of "1/4=4" and answers 4. An
  // empty word finds nothing, as no list has an empty item.
  const std::string wanted = folded(word);
  int16_t place = 0;
  for (size_t at = 0; at <= list.size(); ++place) {
    // The last item has no comma after it; min turns find's npos into the end of the list, so that
    // item is cut out like the others.
    const size_t comma = std::min(list.find(',', at), list.size());
    const std::string_view item = list.substr(at, comma - at);
    const size_t eq = item.find('=');
    // Without an "=", eq is npos and substr gives the whole item as the text.
    const std::string_view text = item.substr(0, eq);
    const auto value =
        eq == std::string_view::npos ? place : static_cast<int16_t>(std::atoi(std::string(item.substr(eq + 1)).c_str()));
    if (folded(item) == wanted || folded(text) == wanted) return value;
    // After the last item this is one past the list's size, which is what ends the loop; its
    // condition is <= and not <.
    at = comma + 1;
  }
  return std::nullopt;
}

// The table is tried before the pin's list, so a short word is settled there: "0" for --normalise
// gives 1 from the table. "0 dB" folds to "0db", which the table lacks, and gets the same 1 from
// its place in the pin's list.
template <size_t N>
std::optional<int16_t> pick(const Choice (&choices)[N], std::string_view pinList, std::string_view word) {
  const std::string wanted = folded(word);
  for (const Choice& c : choices) {
    if (folded(c.word) == wanted) return c.value;
  }
  return pickFromPinList(pinList, word);
}

// The choices, then the pin's own texts where they differ.
template <size_t N>
std::string listOf(const Choice (&choices)[N], std::string_view pinList) {
  // Builds the allowed values for an error message. Storage gives just "32bit|16bit|Mixed", as the
  // pin's texts are the same words; LoFi gives "1|2|4|8|16, or the pin's OFF, 1/2, 1/4, 1/8,
  // 1/16".
  std::string out;
  for (const Choice& c : choices) {
    if (!out.empty()) out += '|';
    out += c.word;
  }
  std::string pinTexts;
  for (size_t at = 0; at <= pinList.size();) {
    const size_t comma = std::min(pinList.find(',', at), pinList.size());
    const std::string_view item = pinList.substr(at, comma - at);
    const std::string_view text = item.substr(0, item.find('='));
    // An exact comparison, unlike the folded one in pick: a pin text that differs from a word only
    // in case or blanks would be listed as well.
    const bool listed = std::any_of(std::begin(choices), std::end(choices),
                                    [&](const Choice& c) { return text == c.word; });
    if (!listed) pinTexts += (pinTexts.empty() ? "" : ", ") + std::string(text);
    at = comma + 1;
  }
  return pinTexts.empty() ? out : out + ", or the pin's " + pinTexts;
}

// The way back from a stored value to its word. A value that is not in the table gives "?" and
// never null, so the result can be printed without a check. The words are string literals and
// outlive the caller.
template <size_t N>
const char* wordOf(const Choice (&choices)[N], int16_t value) {
  for (const Choice& c : choices) {
    if (c.value == value) return c.word;
  }
  return "?";
}

// strtod reads the number, so fractions and exponents are taken: "44.1e3" is 44100. The whole text
// has to be used up, which refuses "44100Hz".
std::optional<float> parseRate(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // isfinite is not covered by the two range tests: strtod also reads "nan", and a NaN compares
  // false with both bounds. The range is tested on the double, before it is narrowed to float.
  if (end != text.c_str() + text.size() || !std::isfinite(v) || v < kMinSampleRate || v > kMaxSampleRate)
    return std::nullopt;
  return static_cast<float>(v);
}

// "START:END", two frame numbers with START before END.
std::optional<FrameRange> parseRange(const std::string& text) {
  // Splits at the first colon. A second one ends up in the END part and is refused there as not a
  // digit, so "1:2:3" gives nothing. The order of the two numbers is not looked at here;
  // takePrepareOption does that, to give it a message of its own.
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto number = [](const std::string& digits) -> std::optional<int32_t> {
    // Ten digits are as many as INT32_MAX (2147483647) has. The limit also keeps stoll from
    // throwing: 9999999999 still fits a long long and is then refused by the comparison below.
    if (digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    const long long v = std::stoll(digits);
    if (v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
  };
  const auto start = number(text.substr(0, colon));
  const auto end = number(text.substr(colon + 1));
  if (!start || !end) return std::nullopt;
  return FrameRange{*start, *end};
}

// A whole number from `least` to `most`, in decimal digits.
std::optional<int64_t> parseCount(const std::string& text, int64_t least, int64_t most) {
  // With digits only, a sign, a blank or a fraction is refused, and an empty text never reaches
  // stoll, which would throw on it. At most ten digits keep the number well inside a long long,
  // whatever `most` is.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const long long v = std::stoll(text);
  if (v < least || v > most) return std::nullopt;
  return v;
}

// The options one command takes: flags, options with a value, and options
// whose value may be left out (given as "--name=value", or as the next
// argument when that is a number; a FILE named by digits alone follows "--").
struct OptionNames {
  // The lists only refer to words written in braces at the call of readArguments. They last as
  // long as that call, so an OptionNames must not be kept beyond it.
  std::initializer_list<std::string_view> flags;
  std::initializer_list<std::string_view> valued;
  std::initializer_list<std::string_view> optionalValue = {};
};

// Decides whether the argument after an option with an optional value belongs to it. An empty
// argument does not count as a number.
bool allDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The common wording of a refused value. `allowed` says in words what would be taken, and has to
// be kept in step with the check that refused it.
std::string badValue(const std::string& name, const std::string& value, const std::string& allowed) {
  return "bad value \"" + value + "\" for " + name + " (" + allowed + ")";
}

// The words that ask for the usage text: the options, Windows' own "/?",
// and "help" in the command's place.
constexpr std::string_view kWindowsHelp = "/?";
// Used for the command's place and for the arguments after it. The bare word "help" is not
// included, because after a command it is a FILE of that name.
bool isHelpWord(std::string_view arg) { return arg == "--help" || arg == "-h" || arg == kWindowsHelp; }

// Takes one option: its name and its value ("" for a flag); answers an
// error message, or nothing when the option was taken.
using TakeOption = std::function<std::optional<std::string>(const std::string& name, const std::string& value)>;

// Reads argv[first..]: FILE arguments into o.files, "--help" or "-h" into
// o.help, "--" ends the options; every other option, written "--name value"
// or "--name=value", goes to `take`. Answers the first error.
std::optional<std::string> readArguments(int argc, const char* const* argv, int first, const OptionNames& names,
                                         Options& o, const TakeOption& take) {
  // Names are compared exactly and in full: "--Json" and "--rec" are unknown options.
  const auto among = [](std::initializer_list<std::string_view> list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  bool optionsEnded = false;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    // Has to come before the test for a FILE, as "/?" does not begin with a dash and would be
    // taken for a name. After "--" it is one.
    if (!optionsEnded && arg == kWindowsHelp) {
      o.help = true;
      continue;
    }
    // An empty argument is kept as a FILE and not dropped. A lone "-" is not a FILE: it goes on to
    // the option lists and is refused as unknown.
    if (optionsEnded || arg.empty() || arg[0] != '-') {
      o.files.push_back(arg);
      continue;
    }
    // Only the first "--" gets here; a second one is already caught above as a FILE.
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (isHelpWord(arg)) {
      // Reading goes on after a request for help, so a wrong option further along is still
      // reported in place of the usage text.
      o.help = true;
      continue;
    }
    if (arg == "--version") {
      o.version = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inlineValue;
    // Split at the first "=", so the value may hold more of them: "--out=a=b" names the folder
    // "a=b". Only arguments that begin with a dash come this far, so a FILE with "=" in its name
    // stays whole.
    if (const size_t eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    std::optional<std::string> error;
    if (among(names.flags, name)) {
      // Even an empty value is refused: "--json=" is an error and not the plain flag.
      if (inlineValue) return name + " takes no value";
      error = take(name, "");
    } else if (among(names.valued, name)) {
      // The next argument is taken as the value whatever it looks like. It has to be so for
      // "--normalise -6", whose value begins with a dash. "--name=" passes with an empty value,
      // which the option's own check then judges.
      if (!inlineValue && i + 1 >= argc) return name + " needs a value";
      const std::string value = inlineValue ? *inlineValue : std::string(argv[++i]);
      // No Windows name holds a quote mark: the Command Prompt left it after
      // a folder's last backslash.
      if (kWindows && value.find('"') != std::string::npos)
        return wordsOf(CommandMessage::quoteInValue, {{"value", value}, {"option", name}});
      error = take(name, value);
    } else if (among(names.optionalValue, name)) {
      // Only a number is taken from the next argument, so "--snap 512 a.wav" sets 512 while
      // "--snap a.wav" leaves the name to be read as a FILE. A value written with "=" is passed on
      // even when it is no number, and is refused by the option's own check.
      if (!inlineValue && i + 1 < argc && allDigits(argv[i + 1])) inlineValue = argv[++i];
      // An empty text is how `take` is told that no value was given, so "--snap=" has to be
      // stopped here or it would pass for a plain "--snap".
      if (inlineValue && inlineValue->empty()) return badValue(name, "", "a number, or none");
      error = take(name, inlineValue.value_or(""));
    } else {
      return "unknown option \"" + arg + "\"";
    }
    // What earlier options stored stays in `o`; the caller has to look at the error before it uses
    // the options.
    if (error) return error;
  }
  return std::nullopt;
}

// Shared by load, plot and render. It does not check names: the last branch takes whatever is left
// as --dump, relying on the command's OptionNames to let nothing else through. A new option needs
// a branch before that one as well as a place in the lists. An option given twice keeps the later
// value.
std::optional<std::string> takeLoadOption(const std::string& name, const std::string& value, Options& o) {
  if (name == "--json") {
    o.json = true;
  } else if (name == "--recursive") {
    o.recursive = true;
  } else if (name == "--together") {
    o.together = true;
  } else if (name == "--notes") {
    o.notes = true;
  } else if (name == "--wide") {
    o.wide = true;
  } else if (name == "--storage") {
    const auto v = pick(kStorageChoices, kStoragePinList, value);
    if (!v) return badValue(name, value, listOf(kStorageChoices, kStoragePinList));
    o.settings.storage = *v;
  } else if (name == "--loading") {
    const auto v = pick(kLoadingChoices, kLoadingPinList, value);
    if (!v) return badValue(name, value, listOf(kLoadingChoices, kLoadingPinList));
    o.settings.loading = *v;
  } else if (name == "--stereo") {
    const auto v = pick(kStereoChoices, kStereoPinList, value);
    if (!v) return badValue(name, value, listOf(kStereoChoices, kStereoPinList));
    o.settings.stereo = *v;
  } else if (name == "--normalise") {
    const auto v = pick(kNormaliseChoices, kNormalisePinList, value);
    if (!v) return badValue(name, value, listOf(kNormaliseChoices, kNormalisePinList));
    o.settings.normalise = *v;
  } else if (name == "--lofi") {
    const auto v = pick(kLofiChoices, kLofiPinList, value);
    if (!v) return badValue(name, value, listOf(kLofiChoices, kLofiPinList));
    o.settings.lofi = *v;
  } else if (name == "--rate") {
    const auto v = parseRate(value);
    if (!v) return badValue(name, value, "a sample rate in Hz, 1 to 10000000");
    o.settings.sampleRate = *v;
  } else if (name == "--module") {
    // An empty path is refused because an empty modulePath means the default module; "--module="
    // would otherwise quietly load that one.
    if (value.empty()) return badValue(name, value, "a path");
    o.modulePath = value;
  } else {
    // In the same way an empty dumpDir means that no dump is wanted, so an empty value cannot be
    // stored as a folder.
    if (value.empty()) return badValue(name, value, "a folder");
    o.dumpDir = value;
  }
  return std::nullopt;
}

// The last branch serves both --loop and --play and tells them apart by name. That --alternating
// and --snap need a loop is not checked here, since --loop may come after them; parseArguments
// does it at the end.
std::optional<std::string> takePrepareOption(const std::string& name, const std::string& value, PrepareOptions& p) {
  if (name == "--force") {
    p.force = true;
  } else if (name == "--alternating") {
    p.alternating = true;
  } else if (name == "--out") {
    if (value.empty()) return badValue(name, value, "a folder");
    p.outDir = value;
  } else if (name == "--snap") {
    p.snap = true;
    // Without a value snapFrames keeps what it holds, which is kDefaultSnapReach unless an earlier
    // --snap gave a number.
    if (!value.empty()) {
      const auto v = parseCount(value, 1, kMaxSnapReach);
      // The error below writes out the limit, so it has to follow a change of kMaxSnapReach.
      if (!v) return badValue(name, value, "the frames each loop end may move, 1 to 1024");
      p.snapFrames = static_cast<int32_t>(*v);
    }
  } else {
    const auto range = parseRange(value);
    if (!range) return badValue(name, value, "START:END, frames from 0");
    // END is exclusive, so equal numbers would hold no frame and are refused too: "100:100" is an
    // error, "100:101" is a range of one frame.
    if (range->start >= range->end)
      return "bad value \"" + value + "\" for " + name + ": its start must be before its end";
    (name == "--loop" ? p.loop : p.play) = *range;
    (name == "--loop" ? p.setLoop : p.setPlay) = true;
  }
  return std::nullopt;
}

std::optional<std::string> takeRenderOption(const std::string& name, const std::string& value, RenderOptions& r) {
  if (name == "--out") {
    if (value.empty()) return badValue(name, value, "a folder");
    r.outDir = value;
  } else if (name == "--seconds") {
    char* end = nullptr;
    // For an empty value strtod is not called and `end` stays null; the condition below tests for
    // empty first, so `end` is compared only when strtod has set it.
    const double v = value.empty() ? 0.0 : std::strtod(value.c_str(), &end);
    if (value.empty() || end != value.c_str() + value.size() || !std::isfinite(v) || v <= 0.0 ||
        v > kMaxRenderSeconds)
      return badValue(name, value, "seconds, more than 0 and at most 3600");
    r.seconds = v;
    r.setSeconds = true;
  } else {
    // The least is 1 because a stored 0 means that --seconds decides the length.
    const auto v = parseCount(value, 1, kMaxRenderLoops);
    if (!v) return badValue(name, value, "a number of times round the loop, 1 to 1000000");
    r.loops = static_cast<uint32_t>(*v);
  }
  // Tested after each option, so the clash is found in either order: with "--loops 3 --seconds 5"
  // it shows when --seconds is stored. setSeconds is needed for this, since `seconds` holds 10
  // even when nobody gave it.
  if (r.setSeconds && r.loops != 0) return std::string("give --seconds or --loops, not both");
  return std::nullopt;
}

}  // namespace

// One string literal made of adjacent pieces, so each line needs its own \n. The limits and
// defaults in it (255, 4096, 3600, 256, 1024, 44100) are typed by hand and do not follow the
// constants.
const char* usageText() {
  return "usage: sehost load [--storage 32bit|16bit|Mixed] [--loading Immediate|Background]\n"
         "                   [--stereo Mono|Stereo] [--normalise OFF|0|-6|-12|-18|-24]\n"
         "                   [--lofi 1|2|4|8|16] [--rate HZ] [--module PATH]\n"
         "                   [--recursive] [--together] [--json | --notes | --wide]\n"
         "                   [--dump DIR] FILE...\n"
         "       sehost plot [the options of load but --json and --dump] [--out DIR]\n"
         "                   [--seam FRAMES] FILE...\n"
         "       sehost render [the options of load but --json and --dump] [--out DIR]\n"
         "                     [--seconds S | --loops N] FILE...\n"
         "       sehost prepare [--out DIR] [--force]\n"
         "                      [--loop START:END [--alternating] [--snap [FRAMES]]]\n"
         "                      [--play START:END] [--recursive] FILE...\n"
         "       sehost --help | --version   (also: sehost help, sehost /?)\n"
         "\n"
         "FILE: a .wav file; a folder, for its .wav files in name order (--recursive:\n"
         "its subfolders' too); a pattern with * and ?, such as \"samples\\*.wav\", which\n"
         "sehost expands itself (on Windows without regard to case); or @LIST, a UTF-8\n"
         "text file of names, one a line, # for a comment, names that are not absolute\n"
         "being in the list's folder. The pins' own texts are taken as values too\n"
         "(\"0 dB\", \"1/2\").\n"
         "\n"
         "load: Loads the files into the slots of a loader instance, 255 at a time: file\n"
         "1 into slot 0 of instance 1, file 256 into slot 0 of instance 2, and so on,\n"
         "each instance made fresh and its samples freed before the next is made; runs\n"
         "the module until every slot has finished loading and shows what a player sees\n"
         "in each slot, then a summary: what loaded, the refusals and warnings by\n"
         "reason, the memory the samples take and what a 32-bit host was measured to\n"
         "give. Defaults: Mixed, Immediate, Stereo, OFF, 1, 44100.\n"
         "  --module PATH  the module library (default: the one built beside sehost)\n"
         "  --together     keep every instance and its samples until the end, as one\n"
         "                 patch with several loaders holds them\n"
         "  --json         one JSON object per file per line, then {\"summary\":{...}}\n"
         "  --notes        show the notes too, not only the warnings\n"
         "  --wide         every column, names whole\n"
         "  --dump DIR     write DIR/slotN.header and DIR/slotN.cells for each loaded slot\n"
         "                 (instanceK-slotN.* when the files take several instances), and\n"
         "                 remove those an earlier run left for slots now empty\n"
         "On a terminal, loading 16 or more files, or 16 MiB or more in all, shows a\n"
         "progress line on standard error.\n"
         "\n"
         "plot: Loads the files as load does, then writes DIR/slotN.svg (default: the\n"
         "current folder; instanceK-slotN.svg when the files take several instances)\n"
         "for every loaded slot, read as a player reads it: each channel's waveform, the\n"
         "play region shaded, the loop's start and end marked with their frames and the\n"
         "loop mode, frames and duration on the time axis; and DIR/slotN.seam.svg for\n"
         "every slot with a loop: its seam as a player crosses it, a point per frame,\n"
         "the jump there and the nearest zero crossings. Removes the pictures an earlier\n"
         "run left for slots now empty, and seam views for slots now without a loop.\n"
         "Prints one line per picture, and the warning of a seam likely to click.\n"
         "  --seam FRAMES  the frames a seam view shows on each side of the seam, 2 to\n"
         "                 4096 (default: a few periods of the lowest frequency found)\n"
         "\n"
         "render: Loads the files as load does, then writes DIR/slotN.render.wav (default:\n"
         "the current folder; instanceK-slotN.render.wav when the files take several\n"
         "instances) for every loaded slot: what a player plays when a note is held,\n"
         "from the play start into the loop and round it, forward or alternating as the\n"
         "loop mode says (no loop: once through the play region), at the rate ratio,\n"
         "with linear interpolation, at the host's rate; 16-bit or float as the cells\n"
         "are. Removes the renders an earlier run left for slots now empty. Prints one\n"
         "line per file.\n"
         "  --seconds S    how long each render plays (default 10, at most 3600)\n"
         "  --loops N      instead: the lead from the play start and N times round the loop\n"
         "\n"
         "prepare: Writes, for each FILE the loader refuses or misreads, a copy that it\n"
         "reads as the file means it: plain PCM or float, \"fmt \", the loop chunks, \"data\",\n"
         "then \"TQch\"; chunks the loader ignores are left out. Prints one line per FILE:\n"
         "written (and what changed), already fine (nothing written), or cannot be\n"
         "prepared (and why). Never overwrites an input. A folder or a pattern leaves\n"
         "out the copies prepare writes (NAME.prepared.wav).\n"
         "  --out DIR          write DIR/NAME.prepared.wav (default: beside each FILE)\n"
         "  --force            replace an existing NAME.prepared.wav\n"
         "  --loop START:END   write a \"TQlp\" chunk with this loop, in frames of the file\n"
         "                     (END exclusive), forward\n"
         "  --alternating      with --loop: the loop plays forwards and backwards\n"
         "  --snap [FRAMES]    with --loop: move each end of the loop by at most FRAMES\n"
         "                     (default 256, at most 1024) to where its seam is\n"
         "                     smoothest; the line says the loop chosen and the seam's\n"
         "                     jump before and after\n"
         "  --play START:END   write a \"TQlp\" chunk with this play region\n"
         "                     A \"TQlp\" chunk in the file is replaced; what --loop or\n"
         "                     --play does not set is kept from it.\n"
         "\n"
         "  --help    show this text\n"
         "  --version show the product name and version sehost was built with\n"
         "\n"
         "Exit status: 0 when every FILE was handled (load, plot and render: loaded or\n"
         "not; prepare: written or already fine), 1 when a FILE could not be prepared, a\n"
         "folder, pattern or list gave no file, the module could not be used or a file\n"
         "or the output could not be written, 2 for bad usage.\n";
}

// The pieces are joined by the compiler, which works only while both macros expand to string
// literals.
const char* versionText() { return "sehost (" ORLIN_PRODUCT_NAME ") " ORLIN_VERSION_TEXT "\n"; }

// Gives the command line's own word, or "?" for a number outside the table.
const char* storageName(int16_t storage) { return wordOf(kStorageChoices, storage); }

// The order of the steps decides which answer wins: help or version in the command's place, then
// errors in the arguments, then help or version among the options, then the checks across options,
// and last the missing FILE.
ParseResult parseArguments(int argc, const char* const* argv) {
  ParseResult result;
  Options& o = result.options;
  // Returns a copy of `result`, together with the options read so far. `ok` is false from the
  // start; the success paths have to set it.
  auto fail = [&result](std::string message) {
    result.ok = false;
    result.error = std::move(message);
    return result;
  };

  int i = 1;
  // Answers at once without reading further, so "sehost --help --bogus" succeeds, whereas "sehost
  // load --help --bogus" is an error.
  if (i < argc && (isHelpWord(argv[i]) || std::string_view(argv[i]) == "help")) {
    o.help = true;
    result.ok = true;
    return result;
  }
  if (i < argc && std::string_view(argv[i]) == "--version") {
    o.version = true;
    result.ok = true;
    return result;
  }
  if (i >= argc) return fail("no command given (the commands are load, plot, prepare and render)");
  // A view, so that == compares the characters; comparing argv[i] itself with a literal would
  // compare pointers.
  const std::string_view command = argv[i];
  std::optional<std::string> error;
  if (command == "load") {
    o.command = Command::load;
    // The braces fill OptionNames by position: flags, options with a value, and, where given,
    // options with an optional value. A name in the wrong group would be read with or without a
    // value by mistake.
    error = readArguments(argc, argv, i + 1,
                          {{"--json", "--recursive", "--together", "--notes", "--wide"},
                           {"--storage", "--loading", "--stereo", "--normalise", "--lofi", "--rate", "--module",
                            "--dump"}},
                          o, [&o](const std::string& name, const std::string& value) {
                            return takeLoadOption(name, value, o);
                          });
  } else if (command == "plot") {
    o.command = Command::plot;
    error = readArguments(argc, argv, i + 1,
                          {{"--recursive", "--together"},
                           {"--storage", "--loading", "--stereo", "--normalise", "--lofi", "--rate", "--module",
                            "--out", "--seam"}},
                          o, [&o](const std::string& name, const std::string& value) -> std::optional<std::string> {
                            if (name == "--seam") {
                              const auto v = parseCount(value, kMinSeamFrames, kMaxSeamFrames);
                              if (!v) return badValue(name, value, "frames on each side of the seam, 2 to 4096");
                              // Never below 2, which leaves 0 free to mean that --seam was not
                              // given.
                              o.seamFrames = *v;
                              return std::nullopt;
                            }
                            // --out has to be kept from takeLoadOption, whose last branch would
                            // store it as the dump folder. The other names in plot's lists mean
                            // the same as for load.
                            if (name != "--out") return takeLoadOption(name, value, o);
                            if (value.empty()) return badValue(name, value, "a folder");
                            o.plotDir = value;
                            return std::nullopt;
                          });
  } else if (command == "prepare") {
    o.command = Command::prepare;
    error = readArguments(argc, argv, i + 1,
                          {{"--force", "--alternating", "--recursive"}, {"--out", "--loop", "--play"}, {"--snap"}}, o,
                          [&o](const std::string& name, const std::string& value) -> std::optional<std::string> {
                            // --recursive lives in Options and not in PrepareOptions. Passed on,
                            // it would fall into takePrepareOption's last branch and be read as a
                            // START:END range.
                            if (name != "--recursive") return takePrepareOption(name, value, o.prepare);
                            o.recursive = true;
                            return std::nullopt;
                          });
  } else if (command == "render") {
    o.command = Command::render;
    error = readArguments(argc, argv, i + 1,
                          {{"--recursive", "--together"},
                           {"--storage", "--loading", "--stereo", "--normalise", "--lofi", "--rate", "--module",
                            "--out", "--seconds", "--loops"}},
                          o, [&o](const std::string& name, const std::string& value) -> std::optional<std::string> {
                            // These three are render's own. As with plot, --out must not reach
                            // takeLoadOption, where it would end up in dumpDir.
                            if (name == "--out" || name == "--seconds" || name == "--loops")
                              return takeRenderOption(name, value, o.render);
                            return takeLoadOption(name, value, o);
                          });
  } else {
    return fail("unknown command \"" + std::string(command) + "\" (the commands are load, plot, prepare and render)");
  }
  if (error) return fail(*error);

  // Comes before the checks below, so that "sehost prepare --help" works without a FILE.
  if (o.help || o.version) {
    result.ok = true;
    return result;
  }
  // Checked only now that the arguments have been read, so "--alternating --loop 0:100" is as good
  // as the other order.
  if (o.command == Command::prepare && o.prepare.alternating && !o.prepare.setLoop)
    return fail("--alternating needs --loop");
  if (o.command == Command::prepare && o.prepare.snap && !o.prepare.setLoop)
    return fail("--snap needs --loop: it moves the ends of the loop given");
  // Counts the arguments as typed. A folder or pattern that gives no file passes here, since names
  // are not expanded until later.
  if (o.files.empty()) return fail("no files given");
  result.ok = true;
  return result;
}

}  // namespace sehost

// sehost's options against the module's own pins: every list text a pin
// declares, as SynthEdit shows it, gives that pin's value.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hostsim/hostsim.h"
#include "module/module.h"
#include "tools/sehost/common/options.h"

namespace {

// Checks that the command line understands the texts a user sees on the module's list pins. A
// table ties each pin to its option and, by a pointer to member, to the setting that option fills.
// The first test loads the module, splits each pin's list text into items and feeds every item
// through the parser. The other tests use the parser alone, for loose spellings and for the
// optional number after --snap.
struct PinOption {
  int32_t pin;
  const char* option;
  int16_t sehost::LoadSettings::*field;
};

constexpr PinOption kPinOptions[] = {
    {orlin::kStoragePin, "--storage", &sehost::LoadSettings::storage},
    {orlin::kLoadingPin, "--loading", &sehost::LoadSettings::loading},
    {orlin::kStereoPin, "--stereo", &sehost::LoadSettings::stereo},
    {orlin::kNormalisePin, "--normalise", &sehost::LoadSettings::normalise},
    {orlin::kLofiPin, "--lofi", &sehost::LoadSettings::lofi},
};

sehost::ParseResult parse(const std::string& option, const std::string& value) {
  // The value is an argument of its own, so a text such as "-6dB" must be taken as the value of
  // the option before it and not as another option.
  const char* argv[] = {"sehost", "load", option.c_str(), value.c_str(), "x.wav"};
  return sehost::parseArguments(5, argv);
}

// Each item of each list pin, "TEXT" or "TEXT=VALUE": as written, by its
// TEXT, and in other case and spacing, it gives the item's value.
TEST(SehostOptions, EveryListTextOfThePinsIsTaken) {
  std::string why;
  const auto host = hostsim::Host::load(ORLIN_MODULE_PATH, &why);
  ASSERT_NE(host, nullptr) << why;
  hostsim::Instance* instance = host->addInstance();
  ASSERT_NE(instance, nullptr);
  ASSERT_TRUE(instance->open());
  for (const PinOption& p : kPinOptions) {
    const hostsim::PinInfo& pin = instance->pins().at(static_cast<size_t>(p.pin));
    SCOPED_TRACE(pin.name + ": " + pin.extra);
    ASSERT_TRUE(pin.hasExtra);
    // The value of an item without "=VALUE": its position in the list, counted from 0.
    int16_t place = 0;
    size_t items = 0;
    // For "A,B", of size 3, the items start at 0 and 2, and the next start, 4, ends the loop. The
    // comparison includes the size itself so that an empty item after a last comma is still tried.
    for (size_t at = 0; at <= pin.extra.size(); ++place, ++items) {
      const size_t comma = std::min(pin.extra.find(',', at), pin.extra.size());
      const std::string item = pin.extra.substr(at, comma - at);
      at = comma + 1;
      const size_t eq = item.find('=');
      const auto value = eq == std::string::npos ? place : static_cast<int16_t>(std::stoi(item.substr(eq + 1)));
      std::string shouted = item.substr(0, eq);
      // toupper is undefined for negative values, which a plain char can hold, hence the cast to
      // unsigned char.
      for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (const std::string& text : {item, item.substr(0, eq), shouted, " " + item.substr(0, eq) + " "}) {
        SCOPED_TRACE(text);
        const sehost::ParseResult parsed = parse(p.option, text);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        EXPECT_EQ(parsed.options.settings.*p.field, value);
      }
    }
    // A text without a comma counts as one item, so this fails for a pin that has no real list.
    EXPECT_GE(items, 2u);
  }
}

TEST(SehostOptions, SpellingsOfTheListTexts) {
  struct Case {
    const char* option;
    const char* value;
    bool ok;
    int16_t expected;
  };
  // The values of --normalise are places in its list, not decibels: "-6dB" is 2 and "-24" is 5.
  // Those of --lofi are the factors themselves, so "1/16" is 16. An item may carry its value, but
  // it must be the right one: "OFF=1" is taken and "OFF=2" refused. Refused rows give 0 as a
  // filler that is not compared.
  const Case cases[] = {
      {"--normalise", "0 dB", true, 1},  {"--normalise", "-6dB", true, 2}, {"--normalise", "- 12 DB", true, 3},
      {"--normalise", "-24", true, 5},   {"--normalise", "off", true, 0},  {"--normalise", "-3 dB", false, 0},
      {"--lofi", "1/2", true, 2},        {"--lofi", "1 / 16", true, 16},   {"--lofi", "OFF=1", true, 1},
      {"--lofi", "off", true, 1},        {"--lofi", "8", true, 8},         {"--lofi", "1/3", false, 0},
      {"--lofi", "OFF=2", false, 0},     {"--storage", "16 BIT", true, 1}, {"--loading", "background", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    const sehost::ParseResult parsed = parse(c.option, c.value);
    ASSERT_EQ(parsed.ok, c.ok) << parsed.error;
    if (!c.ok) continue;
    // The last branch takes whatever is left, so a row for a further option needs a branch of its
    // own, or it would be compared with the loading field.
    const auto field = std::string(c.option) == "--normalise" ? &sehost::LoadSettings::normalise
                       : std::string(c.option) == "--lofi"    ? &sehost::LoadSettings::lofi
                       : std::string(c.option) == "--storage" ? &sehost::LoadSettings::storage
                                                              : &sehost::LoadSettings::loading;
    EXPECT_EQ(parsed.options.settings.*field, c.expected);
  }
}

// --snap takes its FRAMES as "--snap=N" or as the next argument when that
// is a number; otherwise it stands alone, and a FILE follows.
TEST(SehostOptions, SnapTakesItsFramesOnlyWhenANumberFollows) {
  struct Case {
    std::vector<const char*> args;  // after "sehost prepare --loop 10:500"
    bool ok;
    int32_t frames;
    std::vector<std::string> files;
  };
  // The accepted range ends at 1024, with 1025 and 0 refused. "0" before a file name is a number,
  // so it is taken as FRAMES and refused, not treated as a file. After "--" nothing is an option
  // or its value, so "64" there is a file name.
  const Case cases[] = {
      {{"--snap", "pad.wav"}, true, sehost::kDefaultSnapReach, {"pad.wav"}},
      {{"--snap", "64", "pad.wav"}, true, 64, {"pad.wav"}},
      {{"--snap=100", "pad.wav"}, true, 100, {"pad.wav"}},
      {{"pad.wav", "--snap"}, true, sehost::kDefaultSnapReach, {"pad.wav"}},
      {{"--snap", "--", "64"}, true, sehost::kDefaultSnapReach, {"64"}},
      {{"--snap", "1024", "a.wav", "b.wav"}, true, 1024, {"a.wav", "b.wav"}},
      {{"--snap", "0", "pad.wav"}, false, 0, {}},
      {{"--snap=1025", "pad.wav"}, false, 0, {}},
      {{"--snap=", "pad.wav"}, false, 0, {}},
      {{"--snap=x", "pad.wav"}, false, 0, {}},
  };
  for (const Case& c : cases) {
    // Every row starts with a loop, because --snap without one is refused whatever follows it.
    std::vector<const char*> argv = {"sehost", "prepare", "--loop", "10:500"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    SCOPED_TRACE(shown);
    const sehost::ParseResult parsed = sehost::parseArguments(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(parsed.ok, c.ok) << parsed.error;
    if (!c.ok) {
      // The message must name the option, so that a refusal for some other reason does not pass.
      EXPECT_NE(parsed.error.find("--snap"), std::string::npos) << parsed.error;
      continue;
    }
    EXPECT_TRUE(parsed.options.prepare.snap);
    EXPECT_EQ(parsed.options.prepare.snapFrames, c.frames);
    EXPECT_EQ(parsed.options.files, c.files);
  }
  // Without --snap nothing is snapped; without --loop there is nothing to snap.
  const char* plain[] = {"sehost", "prepare", "--loop", "10:500", "pad.wav"};
  EXPECT_FALSE(sehost::parseArguments(5, plain).options.prepare.snap);
  const char* alone[] = {"sehost", "prepare", "--snap", "pad.wav"};
  const sehost::ParseResult noLoop = sehost::parseArguments(4, alone);
  EXPECT_FALSE(noLoop.ok);
  EXPECT_EQ(noLoop.error, "--snap needs --loop: it moves the ends of the loop given");
}

}  // namespace

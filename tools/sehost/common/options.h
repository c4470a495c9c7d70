// Command line of sehost: `sehost load|plot|prepare|render [options] FILE...`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sehost {

inline constexpr int32_t kMaxFiles = 255;  // one loader instance has 255 slots: a run loads at most these

// The pin values sehost gives the loader, as the host writes them into the
// list pins (the defaults are the pins' defaults).
struct LoadSettings {
  int16_t storage = 2;    // "RAM Storage System": 0 "32bit", 1 "16bit", 2 "Mixed"
  int16_t loading = 0;    // "Loading System": 0 "Immediate", 1 "Background"
  int16_t stereo = 1;     // "Stereo Mode": 0 "Mono", 1 "Stereo"
  int16_t normalise = 0;  // "Normalise (dBFS)": 0 OFF, 1 0 dB, 2 -6 dB ... 5 -24 dB
  int16_t lofi = 1;       // "LoFi": the factor 1, 2, 4, 8 or 16
  float sampleRate = 44100.0f;  // the host's sample rate
};

enum class Command { load, plot, prepare, render };

// Frames START:END of a file, END exclusive.
struct FrameRange {
  int32_t start = 0;
  int32_t end = 0;
};

// prepare --snap: how far each loop end may move without FRAMES, and at most.
inline constexpr int32_t kDefaultSnapReach = 256;
inline constexpr int32_t kMaxSnapReach = 1024;

// `sehost prepare`'s options.
struct PrepareOptions {
  std::string outDir;     // empty: beside each input
  bool force = false;     // replace an existing output
  bool setLoop = false;   // --loop given
  FrameRange loop;
  bool alternating = false;
  bool setPlay = false;   // --play given
  FrameRange play;
  bool snap = false;      // --snap: each loop end moved to where the seam is smoothest
  int32_t snapFrames = kDefaultSnapReach;  // ... by at most this many frames
};

// The longest render: an hour at the host's rate.
inline constexpr double kMaxRenderSeconds = 3600.0;

// `sehost render`'s options.
struct RenderOptions {
  std::string outDir = ".";  // where slotN.render.wav go
  double seconds = 10.0;     // --seconds: how long each render plays
  bool setSeconds = false;   // --seconds given
  uint32_t loops = 0;        // --loops: times round the loop instead (0: --seconds)
};

struct Options {
  Command command = Command::load;
  LoadSettings settings;
  std::string modulePath;  // empty: the module built beside sehost
  bool json = false;
  bool notes = false;      // load: the notes as well as the warnings
  bool wide = false;       // load: every column of the table, names whole
  std::string dumpDir;     // empty: no dump
  std::string plotDir = ".";  // plot: where the pictures go
  int64_t seamFrames = 0;     // plot --seam: frames on each side of a seam (0: as the sound asks)
  bool recursive = false;  // a folder FILE gives its subfolders' .wav files too
  bool together = false;   // every run's loader instance stays, as in one patch
  PrepareOptions prepare;
  RenderOptions render;
  bool help = false;       // --help: print the usage and stop
  bool version = false;    // --version: print the version and stop
  // The FILE arguments as given; before a command runs, main replaces them
  // by the names of the files they give (folders, patterns, @LIST:
  // common/file_list.h).
  std::vector<std::string> files;
};

struct ParseResult {
  bool ok = false;
  std::string error;  // set when !ok: what was wrong, one line
  Options options;
};

// Parses argv[1..argc-1]. Options may be written "--name value" or
// "--name=value"; "--" ends the options.
ParseResult parseArguments(int argc, const char* const* argv);

const char* usageText();
// One line: the program, the product and its version.
const char* versionText();

// The words of the settings, for messages.
const char* storageName(int16_t storage);

}  // namespace sehost

// Configuration of the simulated host and of its instances, and the host's
// fixed values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hostsim {

enum class GuiMode : int32_t {
  manual,  // GUI messages are delivered by pumpGui() on the caller's thread
  thread,  // each instance's GUI object runs on its own std::thread
};

inline constexpr int32_t kDefaultHostVersion = 100300;  // inside 100226..200071
inline constexpr float kDefaultSampleRate = 44100.0f;
inline constexpr int32_t kDefaultBlockSize = 1024;
inline constexpr int32_t kMaxDescribedPins = 1024;  // describePin is asked for 0..1023

struct HostConfig {
  int32_t hostVersion = kDefaultHostVersion;  // answer of op 24 (changeable later)
  float sampleRate = kDefaultSampleRate;      // sent with dispatcher op 2 by open()
  bool sendSampleRate = true;                 // false: op 2 is not sent
  int32_t blockSize = kDefaultBlockSize;      // frames per block; sent with op 3
  bool sendBlockSize = true;                  // false: op 3 is not sent (the host
                                              // still runs blocks of blockSize; the
                                              // pin buffers hold at least
                                              // kDefaultBlockSize frames, the size
                                              // such a module assumes)
  std::string baseFolder;                     // relative file names are resolved
                                              // against it (op 16); empty = as is
  GuiMode guiMode = GuiMode::manual;
  bool deliverInitialValues = true;           // open() gives every input pin its
                                              // initial value with an event
  bool keepLog = true;                        // false: nothing is logged (long runs);
                                              // the counters are kept either way
};

struct InstanceConfig {
  std::optional<int32_t> instanceHandle;  // answer of op 18; default: a value
                                          // unique in the process
  bool createGui = true;                  // false: no GUI object (op 17 dropped)
  bool createGuiFirst = false;            // true: makeModule(0, 2) before makeModule(0, 1)
};

}  // namespace hostsim

// A small module library built only for the host tests: it declares a few
// pins of every kind the loader uses, records what the host does to it, and
// runs hooks that the test installs, so that the host can be tested without
// depending on the loader's own behaviour.
//
// The probe library and the test are built by the same compiler against the
// same standard library, so the state below (mutex, vectors, std::function)
// may cross the library boundary.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/se_sdk.h"

namespace probe {

// Pins the probe declares; the gap at 3 is deliberate.
inline constexpr int32_t kOutPin = 0;     // DR_OUT DT_FSAMPLE
inline constexpr int32_t kChoicePin = 1;  // DR_IN DT_ENUM, default "2", items "a,b,c"
inline constexpr int32_t kInPin = 2;      // DR_IN DT_FSAMPLE
inline constexpr int32_t kName4Pin = 4;   // DR_IN DT_TEXT "Name 4", extension "wav", IO_FILENAME
inline constexpr int32_t kName5Pin = 5;   // DR_IN DT_TEXT "Name 5", likewise
inline constexpr int32_t kPlainPin = 6;   // DR_IN DT_ENUM "Plain", no default, no items
inline constexpr int32_t kDeclaredPins = 7;

// The variables of one probe audio object.
struct Vars {
  float* out = nullptr;
  int16_t choice = -1;
  float* in = nullptr;
  char* name4 = nullptr;
  char* name5 = nullptr;
  int16_t plain = -1;
};

// What a hook gets: enough to call the host as the object itself would.
struct Context {
  SEHostCallback callback = nullptr;
  void* record = nullptr;  // the object's ModuleRecord or GuiModuleRecord
  Vars* vars = nullptr;    // audio objects only

  intptr_t call(int32_t op, intptr_t index = 0, intptr_t value = 0, void* pointer = nullptr,
                float option = 0.0f) const {
    return callback(record, op, index, value, pointer, option);
  }
};

struct EventSeen {
  SEEvent event{};     // as delivered through the record's event entry
  int32_t clock = 0;   // op 3 answer inside onPinChange
  float audioValue = 0.0f;  // SEPin::getValue() of an audio pin
  std::string text;    // text of a text pin at the change
  int16_t list = 0;    // value of a list pin at the change
};

struct MessageSeen {
  intptr_t value = 0;
  intptr_t index = 0;
  void* pointer = nullptr;
  std::thread::id thread;
  bool duringProcess = false;  // audio side: inside a process call
};

// Process-wide state of the probe library. Tests reset it before use.
struct State {
  std::mutex mutex;
  std::condition_variable changed;

  // Set by the test.
  int32_t extraPin = -1;     // another text pin declared at this index
  bool installProcess = true;
  bool guiEcho = true;       // the GUI object answers every message with the same arguments
  std::function<void(const Context&)> onOpen;          // end of open
  std::function<void(const Context&, int32_t, int32_t)> onProcess;  // each process call
  std::function<void(const Context&, const MessageSeen&)> onAudioMessage;  // GUI side, before the echo

  // Recorded.
  int32_t dirtyProperties = 0;  // describePin records that did not arrive zeroed
  int32_t describeCalls = 0;
  int32_t created = 0;          // audio objects
  int32_t destroyed = 0;
  int32_t guiCreated = 0;
  int32_t guiDestroyed = 0;
  int32_t guiAnswered = 0;      // echoes sent by GUI objects
  std::vector<int32_t> kindsCreated;  // SE_KIND_AUDIO / SE_KIND_GUI, in creation order
  int32_t blockSizeAtOpen = -1;       // the SDK's block size when open ran
  bool guiInDelivery = false;         // inside a GUI object's onAudioMessage
  int32_t destroyedDuringGuiDelivery = 0;  // audio objects destroyed while it was
  int32_t processCalls = 0;
  bool inProcess = false;
  std::vector<int32_t> processClocks;
  std::vector<std::pair<int32_t, int32_t>> processArgs;  // (bufferOffset, frames)
  std::vector<EventSeen> events;
  std::vector<MessageSeen> guiReceived;    // onAudioMessage
  std::vector<MessageSeen> audioReceived;  // onGuiMessage
  std::vector<Vars*> liveVars;             // audio objects alive, in creation order

  void reset() {
    std::lock_guard lock(mutex);
    extraPin = -1;
    installProcess = true;
    guiEcho = true;
    onOpen = nullptr;
    onProcess = nullptr;
    onAudioMessage = nullptr;
    dirtyProperties = describeCalls = created = destroyed = guiCreated = guiDestroyed = guiAnswered = 0;
    kindsCreated.clear();
    blockSizeAtOpen = -1;
    guiInDelivery = false;
    destroyedDuringGuiDelivery = 0;
    processCalls = 0;
    inProcess = false;
    processClocks.clear();
    processArgs.clear();
    events.clear();
    guiReceived.clear();
    audioReceived.clear();
    liveVars.clear();
  }
};

using StateFn = State* (SE_CDECL*)();
inline constexpr char kStateSymbol[] = "probeState";

}  // namespace probe

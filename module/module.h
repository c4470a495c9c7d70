// The audio-side object of one loader instance: its pins, its reactions to pin
// changes and the load scheduler that runs in its process function.
#pragma once

#include <cstdint>

#include "module/load_state.h"
#include "sdk/se_sdk.h"
#include "store/sample_store.h"

namespace orlin {

inline constexpr int32_t kLinkPin = 0;
inline constexpr int32_t kStoragePin = 1;
inline constexpr int32_t kReloadPin = 2;
inline constexpr int32_t kLoadingPin = 3;
inline constexpr int32_t kStereoPin = 4;
inline constexpr int32_t kNormalisePin = 5;
inline constexpr int32_t kLofiPin = 6;
inline constexpr int32_t kFirstFilePin = 7;
inline constexpr int32_t kPinCount = kFirstFilePin + kSlotCount;  // 262

inline constexpr int32_t kMinHostVersion = 100226;
inline constexpr int32_t kMaxHostVersionForControls = 200071;

class Module : public SEModule_base {
 public:
  Module(SEHostCallback hostCallback, void* hostValue);
  ~Module() override;

  void onPinChange(SEPin* pin) override;
  void open() override;
  void close() override;
  bool describePin(int32_t index, SEPinProperties* properties) override;
  void onGuiMessage(intptr_t value, intptr_t index, void* pointer) override;

  // The scheduler: installed as the process function by open. [audio thread]
  void process(int32_t bufferOffset, int32_t blockFrames);

  // Host operation 17 to this instance's GuiModule.
  void sendToGui(intptr_t value, intptr_t index, void* pointer);

 private:
  static void SE_CDECL processEntry(void* object, int32_t bufferOffset, int32_t blockFrames);
  // TODO(module): members, helpers
};

}  // namespace orlin

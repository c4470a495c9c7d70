// The GUI-side object of one loader instance: runs Background loads and shares
// the ownership of the sample store with the Module.
#pragma once

#include <cstdint>

#include "sdk/se_sdk.h"
#include "store/sample_store.h"

namespace orlin {

class GuiModule : public SEGUI_base {
 public:
  GuiModule(SEHostCallback hostCallback, void* hostValue);
  // Releases the GUI side's use of the store; the last user frees every sample.
  ~GuiModule() override;

  // [GUI thread] A message of the Module: value is the address of its
  // LoadRequest (or -2), index 1 the attach message, 0 the load message. Every
  // message is answered exactly once, within this call.
  void onAudioMessage(intptr_t value, intptr_t index, void* pointer) override;
  // GUI host operation 2 to this instance's Module.
  void sendToAudio(intptr_t value, intptr_t index, void* pointer);

 private:
  // Taken from the LoadRequest of every message; the tables are the host's.
  char* fileTable = nullptr;
  SampleInfo* infoTable = nullptr;
  void** bufferTable = nullptr;
  IdBlock* idBlock = nullptr;  // null until the first message: the store is left alone
};

}  // namespace orlin

// The GUI-side object of one loader instance: runs Background loads and shares
// the ownership of the sample store with the Module.
#pragma once

#include <cstdint>

#include "module/load_state.h"
#include "sdk/se_sdk.h"
#include "store/sample_store.h"

namespace orlin {

class GuiModule : public SEGUI_base {
 public:
  GuiModule(SEHostCallback hostCallback, void* hostValue);
  // Releases the GUI side's use of the store; the last user frees every sample.
  ~GuiModule() override;

  // [GUI thread] A message of the Module: value is the address of its
  // LoadRequest (or -2), index 1 the attach message, 0 the load message, whose
  // pointer is the load's ticket. A load message is carried out only when its
  // ticket is still in loadLock, else answered kLoadRefused; either answer
  // carries the ticket in its pointer. Every message is answered exactly
  // once, within this call. The host keeps the Module alive while this call
  // runs for it.
  void onAudioMessage(intptr_t value, intptr_t index, void* pointer) override;
  // GUI host operation 2 to this instance's Module.
  void sendToAudio(intptr_t value, intptr_t index, void* pointer);

 private:
  // Copies the four table addresses of a request that has a store and
  // registers the GUI side in its IdBlock.
  void takeTables(const LoadRequest& request);

  // Taken from the LoadRequest of every message; the tables are the host's.
  char* fileTable = nullptr;
  SampleInfo* infoTable = nullptr;
  void** bufferTable = nullptr;
  IdBlock* idBlock = nullptr;  // null until the first message: the store is left alone
};

}  // namespace orlin

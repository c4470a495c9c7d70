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
  ~GuiModule() override;

  void onAudioMessage(intptr_t value, intptr_t index, void* pointer) override;
  // GUI host operation 2 to this instance's Module.
  void sendToAudio(intptr_t value, intptr_t index, void* pointer);

 private:
  // TODO(gui): fileTable, infoTable, bufferTable, idBlock
};

}  // namespace orlin

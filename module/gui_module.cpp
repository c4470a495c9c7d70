#include "module/gui_module.h"

namespace orlin {

GuiModule::GuiModule(SEHostCallback hostCallback, void* hostValue) : SEGUI_base(hostCallback, hostValue) {}
GuiModule::~GuiModule() = default;
void GuiModule::onAudioMessage(intptr_t, intptr_t, void*) {}
void GuiModule::sendToAudio(intptr_t value, intptr_t index, void* pointer) {
  callHost(gui_host_op::sendToAudio, index, value, pointer, 0.0f);
}

}  // namespace orlin

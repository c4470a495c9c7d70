#include "module/gui_module.h"

#include "module/load_state.h"
#include "wav/wav_reader.h"

namespace orlin {

GuiModule::GuiModule(SEHostCallback hostCallback, void* hostValue) : SEGUI_base(hostCallback, hostValue) {}

GuiModule::~GuiModule() {
  if (idBlock == nullptr) return;
  StoreTables held;
  held.idBlock = idBlock;
  held.infoTable = infoTable;
  held.bufferTable = bufferTable;
  held.fileTable = fileTable;
  releaseStore(held, StoreSide::gui);
}

void GuiModule::onAudioMessage(intptr_t value, intptr_t index, void*) {
  // A message of value -2 changes nothing; neither does one without a request.
  auto* request = reinterpret_cast<LoadRequest*>(value);
  if (value == kAttachAnswer || request == nullptr) {
    sendToAudio(kAttachAnswer, 0, nullptr);
    return;
  }
  idBlock = request->idBlock;
  bufferTable = request->bufferTable;
  infoTable = request->infoTable;
  fileTable = request->fileTable;
  registerGuiUser(idBlock);
  if (index == kAttachMessage) {
    sendToAudio(kAttachAnswer, 0, nullptr);
    return;
  }
  // The load runs here, on the GUI side, while the audio side keeps calling
  // process, which returns early until this answer arrives.
  sendToAudio(readWavFile(request), 0, nullptr);
}

void GuiModule::sendToAudio(intptr_t value, intptr_t index, void* pointer) {
  callHost(gui_host_op::sendToAudio, index, value, pointer, 0.0f);
}

}  // namespace orlin

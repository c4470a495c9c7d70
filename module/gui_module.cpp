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

void GuiModule::onAudioMessage(intptr_t value, intptr_t index, void* pointer) {
  // A message of value -2 changes nothing; neither does one without a request.
  auto* request = reinterpret_cast<LoadRequest*>(value);
  if (value == kAttachAnswer || request == nullptr) {
    sendToAudio(kAttachAnswer, 0, nullptr);
    return;
  }
  if (index == kAttachMessage) {
    takeTables(*request);
    sendToAudio(kAttachAnswer, 0, nullptr);
    return;
  }
  // A load message: the request may be read only by the holder of its ticket.
  // A message delivered after the panic input or the Module's end freed the
  // ticket finds another value in the lock (another load's, or none) and
  // touches nothing, not even the request. Either answer names the load by
  // its ticket.
  const int32_t ticket = loadTicketOf(pointer);
  int32_t held = ticket;
  if (ticket == kLockFree ||
      !loadLock.compare_exchange_strong(held, kLockReader, std::memory_order_acq_rel, std::memory_order_relaxed)) {
    sendToAudio(kLoadRefused, 0, loadTicketPointer(ticket));
    return;
  }
  takeTables(*request);
  // The load runs here, on the GUI side, while the audio side keeps calling
  // process, which returns early until this answer arrives.
  sendToAudio(readWavFile(request), 0, loadTicketPointer(ticket));
}

void GuiModule::takeTables(const LoadRequest& request) {
  // A request without a store (its Module got no tables) leaves the tables
  // this object already holds, and their registration, as they are.
  if (request.idBlock == nullptr) return;
  idBlock = request.idBlock;
  bufferTable = request.bufferTable;
  infoTable = request.infoTable;
  fileTable = request.fileTable;
  registerGuiUser(idBlock);
}

void GuiModule::sendToAudio(intptr_t value, intptr_t index, void* pointer) {
  callHost(gui_host_op::sendToAudio, index, value, pointer, 0.0f);
}

}  // namespace orlin

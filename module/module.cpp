#include "module/module.h"

namespace orlin {

Module::Module(SEHostCallback hostCallback, void* hostValue) : SEModule_base(hostCallback, hostValue) {}
Module::~Module() = default;
void Module::onPinChange(SEPin*) {}
void Module::open() { SEModule_base::open(); setProcessFunction(&Module::processEntry); }
void Module::close() {}
bool Module::describePin(int32_t, SEPinProperties*) { return false; }
void Module::onGuiMessage(intptr_t, intptr_t, void*) {}
void Module::process(int32_t, int32_t) {}
void Module::sendToGui(intptr_t value, intptr_t index, void* pointer) {
  callHost(host_op::sendToGui, index, value, pointer, 0.0f);
}
void SE_CDECL Module::processEntry(void* object, int32_t bufferOffset, int32_t blockFrames) {
  static_cast<Module*>(object)->process(bufferOffset, blockFrames);
}

}  // namespace orlin

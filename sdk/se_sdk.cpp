/*
 * Connects module classes to a host that knows them only through plain records and C function
 * pointers. Each constructor fills the record embedded in its object, and the static entries turn
 * host calls back into virtual calls through the record's object pointer. Calls the other way go
 * through callHost, which passes that same record so the host can tell who is asking. An audio
 * object has no pins until the host dispatches open; pin-status events for pins that do not exist
 * are dropped.
 */
#include "sdk/se_sdk.h"

#include <cstring>
#include <new>

// ---------------------------------------------------------------------------
// SEPin

SEPin::SEPin(SEModule_base* module, int32_t index, const SEPinProperties& props)
    : module_(module),
      index_(index),
      direction_(props.direction),
      datatype_(props.datatype),
      variable_(props.variableAddress) {}

float SEPin::getValue() const {
  if (datatype_ != DT_FSAMPLE || variable_ == nullptr) return 0.0f;
  // variable_ is the address of the module's own float* variable, so the buffer pointer is fetched
  // afresh on every call and may change between calls.
  const float* buffer = *static_cast<float* const*>(variable_);
  if (buffer == nullptr) return 0.0f;
  const auto clock = static_cast<uint32_t>(module_->callHost(host_op::sampleClock));
  const auto start = static_cast<uint32_t>(module_->callHost(host_op::pinBufferClock, index_));
  // 32-bit clocks: the difference is taken modulo 2^32, so a clock that wraps
  // stays in step. The host's answers are not trusted to lie inside the block.
  const auto offset = static_cast<int32_t>(clock - start);
  // With start 1000 and clock 1006 the answer is buffer[6]; with start 0xFFFFFFFE and clock 2 the
  // wrapped difference is 4.
  if (offset < 0 || offset >= module_->getBlockSize()) return 0.0f;
  return buffer[offset];
}

void SEPin::transmitStatusChange(int32_t clock) const {
  // The clock travels as a number in the pointer argument; it is not an address to follow.
  module_->callHost(host_op::pinStatus, index_, 1,
                    reinterpret_cast<void*>(static_cast<intptr_t>(clock)));
}

// ---------------------------------------------------------------------------
// SEModule_base

SEModule_base::SEModule_base(SEHostCallback hostCallback, void* hostValue)
    : hostCallback_(hostCallback) {
  std::memset(&record_, 0, sizeof record_);
  record_.magic = SE_MODULE_MAGIC;
  record_.version = 1;
  record_.hostValue = hostValue;
  record_.object = this;
  record_.dispatcher = &SEModule_base::dispatcherEntry;
  // A valid entry from the start, so the host can call process before setProcessFunction has run.
  record_.process = &SEModule_base::doNothing;
  record_.event = &SEModule_base::eventEntry;
}

SEModule_base::~SEModule_base() {
  // Entries may be null where no pin was declared; deleting null does nothing.
  for (int32_t i = 0; i < pinCount_; ++i) delete pins_[i];
  delete[] pins_;
}

void SEModule_base::onPinChange(SEPin*) {}
void SEModule_base::close() {}
bool SEModule_base::describePin(int32_t, SEPinProperties*) { return false; }
void SEModule_base::onGuiMessage(intptr_t, intptr_t, void*) {}

void SEModule_base::open() {
  if (pins_ != nullptr) return;  // opened before: the pins exist and stay bound
  const auto count = static_cast<int32_t>(callHost(host_op::pinCount));
  if (count <= 0) return;
  // The trailing () nulls every entry, which getPin and the destructor rely on for pins left
  // undeclared.
  pins_ = new (std::nothrow) SEPin*[static_cast<size_t>(count)]();
  if (pins_ == nullptr) return;
  // Set only once the array exists, so getPin's range check also covers a failed allocation.
  pinCount_ = count;
  for (int32_t i = 0; i < count; ++i) {
    SEPinProperties props{};
    if (describePin(i, &props)) pins_[i] = new (std::nothrow) SEPin(this, i, props);
  }
}

SEPin* SEModule_base::getPin(int32_t index) {
  if (index < 0 || index >= pinCount_) return nullptr;
  return pins_[index];
}

intptr_t SEModule_base::callHost(int32_t op, intptr_t index, intptr_t value, void* pointer,
                                 float option) {
  return hostCallback_(&record_, op, index, value, pointer, option);
}

void SEModule_base::setProcessFunction(SEProcessEntry entry) {
  // Stored before the host is told, so a host that reads the record during the call finds the new
  // entry.
  record_.process = entry;
  callHost(host_op::processChanged);
}

int32_t SE_CDECL SEModule_base::dispatcherEntry(ModuleRecord* record, int32_t op, intptr_t index,
                                                intptr_t value, void* pointer, float option) {
  auto* self = static_cast<SEModule_base*>(record->object);
  switch (op) {
    case module_op::open: self->open(); return 0;
    // close() runs while the derived object is still whole. The record lives inside the object, so
    // it is gone too once this returns.
    case module_op::close: self->close(); delete self; return 1;
    case module_op::sampleRate: self->sampleRate_ = option; return 0;
    case module_op::blockSize: self->blockSize_ = static_cast<int32_t>(value); return 0;
    case module_op::describePin:
      return self->describePin(static_cast<int32_t>(index), static_cast<SEPinProperties*>(pointer)) ? 1 : 0;
    case module_op::guiMessage: self->onGuiMessage(value, index, pointer); return 0;
    default: return 0;
  }
}

void SE_CDECL SEModule_base::eventEntry(void* object, SEEvent* event) {
  auto* self = static_cast<SEModule_base*>(object);
  if (event == nullptr || event->eventType != SE_EVENT_PIN_STATUS) return;
  SEPin* pin = self->getPin(event->pinIndex);
  if (pin == nullptr) return;
  // Updated first, so onPinChange already sees the new status through the pin.
  pin->setStatus(event->pinStatus);
  self->onPinChange(pin);
}

void SE_CDECL SEModule_base::doNothing(void*, int32_t, int32_t) {}

// ---------------------------------------------------------------------------
// SEGUI_base

SEGUI_base::SEGUI_base(SEHostCallback hostCallback, void* hostValue) : hostCallback_(hostCallback) {
  std::memset(&record_, 0, sizeof record_);
  record_.magic = SE_GUI_MAGIC;
  record_.version = 1;
  record_.dispatcher = &SEGUI_base::dispatcherEntry;
  record_.hostValue = hostValue;
  record_.object = this;
}

SEGUI_base::~SEGUI_base() = default;

void SEGUI_base::onAudioMessage(intptr_t, intptr_t, void*) {}

intptr_t SEGUI_base::callHost(int32_t op, intptr_t index, intptr_t value, void* pointer,
                              float option) {
  return hostCallback_(&record_, op, index, value, pointer, option);
}

int32_t SE_CDECL SEGUI_base::dispatcherEntry(GuiModuleRecord* record, int32_t op, intptr_t index,
                                             intptr_t value, void* pointer, float) {
  auto* self = static_cast<SEGUI_base*>(record->object);
  switch (op) {
    // Destroys the record along with the object; the host must not use it afterwards.
    case gui_op::destroy: delete self; return 1;
    case gui_op::audioMessage: self->onAudioMessage(value, index, pointer); return 0;
    default: return 0;
  }
}

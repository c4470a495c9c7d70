// The host callback: every call a module makes into the host arrives here and
// is routed to the instance and side that own the calling object.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "hostsim/instance_impl.h"

namespace hostsim {

namespace {

std::atomic<int32_t> strayCallCount{0};

struct ContextRegistry {
  std::mutex mutex;
  std::unordered_map<const void*, Context*> byRecord;
  std::unordered_set<const Context*> live;
};

ContextRegistry& contextRegistry() {
  static ContextRegistry* registry = new ContextRegistry;
  return *registry;
}

Context* findContext(const void* record) {
  if (record == nullptr) return nullptr;
  ContextRegistry& registry = contextRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.byRecord.find(record);
  if (it != registry.byRecord.end()) return it->second;
  // Not known yet (a call from inside makeModule): take the host value from
  // the record of the kind its magic word names, and accept it only when it
  // is one of ours.
  uint32_t magic = 0;
  std::memcpy(&magic, record, sizeof magic);
  void* hostValue = nullptr;
  if (magic == SE_MODULE_MAGIC)
    hostValue = static_cast<const ModuleRecord*>(record)->hostValue;
  else if (magic == SE_GUI_MAGIC)
    hostValue = static_cast<const GuiModuleRecord*>(record)->hostValue;
  auto* context = static_cast<Context*>(hostValue);
  if (context != nullptr && registry.live.count(context) != 0) return context;
  return nullptr;
}

intptr_t SE_CDECL hostCallbackEntry(void* record, int32_t op, intptr_t index, intptr_t value,
                                    void* pointer, float option) {
  Context* context = findContext(record);
  if (context == nullptr) {
    strayCallCount.fetch_add(1);
    return 0;
  }
  return context->instance->hostCall(context->side, op, index, value, pointer, option);
}

}  // namespace

void Instance::Impl::registerContext(const Context* context) {
  ContextRegistry& registry = contextRegistry();
  std::lock_guard lock(registry.mutex);
  registry.live.insert(context);
}

void Instance::Impl::registerRecord(const void* record, Context* context) {
  ContextRegistry& registry = contextRegistry();
  std::lock_guard lock(registry.mutex);
  registry.byRecord[record] = context;
}

void Instance::Impl::unregister(const void* record, const Context* context) {
  ContextRegistry& registry = contextRegistry();
  std::lock_guard lock(registry.mutex);
  if (record != nullptr) {
    auto it = registry.byRecord.find(record);
    if (it != registry.byRecord.end() && it->second == context) registry.byRecord.erase(it);
  }
  registry.live.erase(context);
}

SEHostCallback Host::callback() { return &hostCallbackEntry; }
int32_t Host::strayCalls() { return strayCallCount.load(); }

}  // namespace hostsim

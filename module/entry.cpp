/*
 * The two C functions through which a host reads the module's properties and creates its audio or
 * GUI object. Both serve index 0 only and keep no state between calls.
 */
#include <new>

#include "module/gui_module.h"
#include "module/host.h"
#include "module/module.h"
#include "module/version.h"

namespace orlin {

// The extern declaration in module/host.h gives this const external linkage; without it the array
// would be local to this file.
const char kAboutText[] =
    ORLIN_PRODUCT_NAME "\n"
    "Ver:" ORLIN_VERSION_TEXT "\n"
    "\n"
    "Loads .Wav Samples into memory for use with TQ_Sample Players\n"
    "\n"
    "LOAD SYSTEM:-\n"
    "Immediate: All audio stops while samples are loaded & CPU Spikes\n"
    "Background: Audio plays while samples are loaded in the background\n"
    "\n"
    "Terms of use: this module is provided as is, without warranty of any kind.\n"
    "You may use it in your own patches and distribute it with them, free of charge.\n"
    "Samples you load remain yours and your responsibility.";

}  // namespace orlin

extern "C" SE_EXPORT int32_t SE_CDECL getModuleProperties(int32_t index, ModuleProperties* properties) {
  // A null properties pointer also answers 0, before any field is written.
  if (index != 0 || properties == nullptr) return 0;
  properties->name = orlin::kModuleName;
  properties->id = orlin::kModuleId;
  properties->about = orlin::kAboutText;
  properties->sdkVersion = orlin::kSdkVersion;
  return 1;
}

extern "C" SE_EXPORT void* SE_CDECL makeModule(int32_t index, int32_t kind, SEHostCallback hostCallback,
                                              void* hostValue) {
  if (index != 0) return nullptr;
  if (kind == SE_KIND_AUDIO) {
    // With nothrow, a failed allocation becomes a null answer instead of a std::bad_alloc crossing
    // the C boundary. The host receives the object's record, and no pointer to the object is kept
    // here.
    auto* module = new (std::nothrow) orlin::Module(hostCallback, hostValue);
    return module != nullptr ? module->getRecord() : nullptr;
  }
  if (kind == SE_KIND_GUI) {
    auto* gui = new (std::nothrow) orlin::GuiModule(hostCallback, hostValue);
    return gui != nullptr ? gui->getRecord() : nullptr;
  }
  return nullptr;
}

// The module boundary: the two exported functions and the module's
// properties. The host operations and records are in sdk/se_sdk.h.
#pragma once

#include <cstdint>

#include "sdk/se_sdk.h"

namespace orlin {

inline constexpr int32_t kSdkVersion = 2240;
inline constexpr char kModuleName[] = "TQ_Orlin_VAV2_z255";
inline constexpr char kModuleId[] = "Orlin_VAV2_z255_TQ2008";
extern const char kAboutText[];

}  // namespace orlin

extern "C" {
// index 0: fills `properties` and answers 1; any other index: answers 0 and
// touches nothing. [any thread]
SE_EXPORT int32_t SE_CDECL getModuleProperties(int32_t index, ModuleProperties* properties);
// index 0, kind 1: a new Module, answers its ModuleRecord; kind 2: a new
// GuiModule, answers its GuiModuleRecord; anything else: null. The object lives
// until the host's close (kind 1) or destroy (kind 2) dispatcher operation.
SE_EXPORT void* SE_CDECL makeModule(int32_t index, int32_t kind, SEHostCallback hostCallback,
                                    void* hostValue);
}

// Signatures of the two exports, for hosts that load the library.
using GetModulePropertiesFn = int32_t(SE_CDECL*)(int32_t index, ModuleProperties* properties);
using MakeModuleFn = void*(SE_CDECL*)(int32_t index, int32_t kind, SEHostCallback hostCallback,
                                      void* hostValue);

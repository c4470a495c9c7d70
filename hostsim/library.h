// Module libraries for the simulated host: loading a library and finding its
// two exports.
//
// Loaded libraries are kept loaded until the process ends (the module's
// process-wide values are shared by every host and instance).
#pragma once

#include <cstdint>
#include <string>

#include "module/host.h"
#include "sdk/se_sdk.h"

namespace hostsim {

// A loaded module library and its two exports.
class Library {
 public:
  // Loads the library at `path` (dlopen / LoadLibraryW of the UTF-8 path) and looks up
  // getModuleProperties and makeModule. The same path answers the same
  // Library every time; it stays loaded until the process ends. Null on
  // failure, with the reason in *error (when error is not null).
  static Library* open(const std::string& path, std::string* error = nullptr);

  // A library made of two functions linked into the caller (for tests that
  // need the module's process-wide values in their own address space).
  // `name` only labels it. The Library lives until the process ends.
  static Library* fromExports(const std::string& name, GetModulePropertiesFn getModuleProperties,
                              MakeModuleFn makeModule);

  const std::string& path() const { return path_; }
  GetModulePropertiesFn getModulePropertiesEntry() const { return getModuleProperties_; }
  MakeModuleFn makeModuleEntry() const { return makeModule_; }

  // Direct calls of the exports, unchanged arguments and answers.
  int32_t getModuleProperties(int32_t index, ModuleProperties* properties) const;
  void* makeModule(int32_t index, int32_t kind, SEHostCallback callback, void* hostValue) const;

  // Address of any other exported symbol, null when absent or when the
  // library was made by fromExports.
  void* symbol(const char* name) const;

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

 private:
  Library() = default;
  friend struct LibraryAccess;

  std::string path_;
  void* handle_ = nullptr;  // dlopen handle / HMODULE; null for fromExports
  GetModulePropertiesFn getModuleProperties_ = nullptr;
  MakeModuleFn makeModule_ = nullptr;
};

}  // namespace hostsim

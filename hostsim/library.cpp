/*
 * Loads module libraries and keeps one Library object per path for the life of the process.
 * Library::open searches a mutex-guarded registry first, then loads the file, looks up its two
 * exports and records the result; Library::fromExports builds the same object from functions it is
 * given, with no system handle. The platform differences stay inside loadLibrary and findFunction.
 * Once filled under the lock, a Library is not changed again here, so its forwarding calls take no
 * lock.
 */
#include "hostsim/library.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostsim {

namespace {

void* loadLibrary(const std::string& path, std::string* error) {
#if defined(_WIN32)
  // The path is UTF-8 (as sehost's names are; ASCII reads the same in any
  // code page): through the wide function no character is lost.
  std::wstring wide;
  if (!path.empty()) {
    const int size = static_cast<int>(path.size());
    // The first call only measures. Since the length is passed explicitly, no terminator is
    // counted, and the wstring supplies its own for LoadLibraryW. An empty path skips both calls
    // because the API rejects a length of 0.
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, path.data(), size, nullptr, 0)));
    MultiByteToWideChar(CP_UTF8, 0, path.data(), size, wide.data(), static_cast<int>(wide.size()));
  }
  HMODULE module = LoadLibraryW(wide.c_str());
  if (module == nullptr) {
    if (error != nullptr)
      *error = "cannot load " + path + ": LoadLibraryW error " + std::to_string(GetLastError());
    return nullptr;
  }
  return reinterpret_cast<void*>(module);
#else
  // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, instead of at a later
  // call. RTLD_LOCAL keeps one module's exports from satisfying references in libraries loaded
  // afterwards.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) {
      const char* reason = dlerror();
      *error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
    }
    return nullptr;
  }
  return handle;
#endif
}

using AnyFunction = void (*)();

// AnyFunction is only a carrier type: the caller must cast the result back to the symbol's real
// signature before calling it. An absent name gives null.
AnyFunction findFunction(void* handle, const char* name) {
#if defined(_WIN32)
  FARPROC proc = GetProcAddress(reinterpret_cast<HMODULE>(handle), name);
  return reinterpret_cast<AnyFunction>(reinterpret_cast<void*>(proc));
#else
  return reinterpret_cast<AnyFunction>(dlsym(handle, name));
#endif
}

// Libraries live until the process ends; the objects are reached through a
// pointer that is never destroyed, so leak checkers see them as reachable.
struct LibraryRegistry {
  std::mutex mutex;
  std::map<std::string, Library*> byPath;
  std::vector<Library*> all;
};

LibraryRegistry& libraryRegistry() {
  static LibraryRegistry* registry = new LibraryRegistry;
  return *registry;
}

}  // namespace

struct LibraryAccess {
  static Library* make() { return new Library(); }
  static void fill(Library& library, std::string path, void* handle, GetModulePropertiesFn get,
                   MakeModuleFn make) {
    library.path_ = std::move(path);
    library.handle_ = handle;
    library.getModuleProperties_ = get;
    library.makeModule_ = make;
  }
};

Library* Library::open(const std::string& path, std::string* error) {
  LibraryRegistry& registry = libraryRegistry();
  // Held through the load and the registration, so two threads opening the same path cannot both
  // miss and create two Library objects.
  std::lock_guard lock(registry.mutex);
  // The key is the path's exact text: "./m.so" and "m.so" become separate entries. Failures are
  // not recorded, so a later call tries the load again.
  auto it = registry.byPath.find(path);
  if (it != registry.byPath.end()) return it->second;

  void* handle = loadLibrary(path, error);
  if (handle == nullptr) return nullptr;
  auto get = reinterpret_cast<GetModulePropertiesFn>(findFunction(handle, "getModuleProperties"));
  auto make = reinterpret_cast<MakeModuleFn>(findFunction(handle, "makeModule"));
  if (get == nullptr || make == nullptr) {
    if (error != nullptr) {
      *error = path + " does not export";
      if (get == nullptr) *error += " getModuleProperties";
      if (make == nullptr) *error += " makeModule";
    }
    // The library stays loaded: unloading code whose constructors ran is not
    // worth the risk in a test host.
    return nullptr;
  }
  Library* library = LibraryAccess::make();
  LibraryAccess::fill(*library, path, handle, get, make);
  registry.byPath.emplace(path, library);
  registry.all.push_back(library);
  return library;
}

Library* Library::fromExports(const std::string& name, GetModulePropertiesFn getModuleProperties,
                              MakeModuleFn makeModule) {
  LibraryRegistry& registry = libraryRegistry();
  std::lock_guard lock(registry.mutex);
  Library* library = LibraryAccess::make();
  LibraryAccess::fill(*library, name, nullptr, getModuleProperties, makeModule);
  // Listed in `all` but not in byPath: open never returns this object, and using one name twice
  // gives two libraries.
  registry.all.push_back(library);
  return library;
}

int32_t Library::getModuleProperties(int32_t index, ModuleProperties* properties) const {
  return getModuleProperties_(index, properties);
}

void* Library::makeModule(int32_t index, int32_t kind, SEHostCallback callback,
                          void* hostValue) const {
  return makeModule_(index, kind, callback, hostValue);
}

void* Library::symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(findFunction(handle_, name));
}

}  // namespace hostsim

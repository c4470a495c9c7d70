// The simulated host: makes instances of one module library and answers the
// host callback for all of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostsim/config.h"
#include "hostsim/instance.h"
#include "hostsim/library.h"
#include "sdk/se_sdk.h"

namespace hostsim {

class Host {
 public:
  explicit Host(Library& library, HostConfig config = {});
  ~Host();  // destroys every instance
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loads the library and makes a host for it; null with *error on failure.
  static std::unique_ptr<Host> load(const std::string& path, std::string* error = nullptr,
                                    HostConfig config = {});

  Library& library() { return library_; }
  // As given to the constructor; hostVersion() and baseFolder() give the
  // values in force after the setters below.
  const HostConfig& config() const { return config_; }
  void setHostVersion(int32_t version);
  int32_t hostVersion() const;
  void setBaseFolder(const std::string& folder);  // for later op 16 calls
  std::string baseFolder() const;

  // makeModule(0, 1) and, when configured, makeModule(0, 2) (before the
  // audio object with createGuiFirst), each with its own callback context. Null when makeModule answered null for the audio
  // object (or for the GUI object when one was asked for); lastError() says
  // which. The Instance belongs to the host.
  Instance* addInstance(InstanceConfig config = {});
  const std::string& lastError() const { return lastError_; }
  const std::vector<std::unique_ptr<Instance>>& instances() const { return instances_; }
  // Destroys one instance of this host (audio object first, as its destructor
  // does) and forgets it; the others, and their order, stay. False, nothing
  // done, when `instance` is not one of this host's. [the instance's audio
  // thread]
  bool removeInstance(Instance* instance);

  // The callback the host gives the module: usable by tests that call
  // makeModule themselves (calls from records the host does not know are
  // answered 0 and counted as stray).
  static SEHostCallback callback();
  static int32_t strayCalls();

 private:
  friend class Instance;
  struct Impl;

  Library& library_;
  HostConfig config_;
  std::string lastError_;
  std::vector<std::unique_ptr<Instance>> instances_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hostsim

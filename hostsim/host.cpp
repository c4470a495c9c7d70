/*
 * Makes and owns the instances of one module library and keeps the host values that can change
 * while modules run. addInstance registers a callback context, asks the library for the objects,
 * and puts the Instance in the list only when the requested objects exist. The version is atomic
 * and the base folder has a mutex, so both can be read on other threads while the setters run.
 */
#include "hostsim/host.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "hostsim/instance_impl.h"

namespace hostsim {

namespace {

constexpr int32_t kFirstInstanceHandle = 0x7A10;
constexpr int32_t kInstanceHandleStep = 0x10;
// Instances without a configured handle get 0x7A10, 0x7A20, 0x7A30 and so on; a configured handle
// takes nothing from this counter.
std::atomic<int32_t> nextInstanceHandle{kFirstInstanceHandle};

}  // namespace

struct Host::Impl {
  std::atomic<int32_t> hostVersion{kDefaultHostVersion};
  mutable std::mutex folderMutex;
  std::string baseFolder;
};

Host::Host(Library& library, HostConfig config)
    : library_(library), config_(std::move(config)), impl_(std::make_unique<Impl>()) {
  impl_->hostVersion.store(config_.hostVersion);
  impl_->baseFolder = config_.baseFolder;
}

Host::~Host() {
  // Audio objects first, each with its GUI object, in creation order.
  instances_.clear();
}

std::unique_ptr<Host> Host::load(const std::string& path, std::string* error, HostConfig config) {
  Library* library = Library::open(path, error);
  if (library == nullptr) return nullptr;
  return std::make_unique<Host>(*library, std::move(config));
}

void Host::setHostVersion(int32_t version) { impl_->hostVersion.store(version); }
int32_t Host::hostVersion() const { return impl_->hostVersion.load(); }

void Host::setBaseFolder(const std::string& folder) {
  std::lock_guard lock(impl_->folderMutex);
  impl_->baseFolder = folder;
}

std::string Host::baseFolder() const {
  std::lock_guard lock(impl_->folderMutex);
  return impl_->baseFolder;
}

bool Host::removeInstance(Instance* instance) {
  for (auto it = instances_.begin(); it != instances_.end(); ++it) {
    if (it->get() != instance) continue;
    // Destroyed before it leaves the list: its objects may still call the
    // host while they go.
    it->reset();
    instances_.erase(it);
    return true;
  }
  return false;
}

Instance* Host::addInstance(InstanceConfig config) {
  const int32_t handle =
      config.instanceHandle.has_value() ? *config.instanceHandle : nextInstanceHandle.fetch_add(kInstanceHandleStep);
  std::unique_ptr<Instance> instance(new Instance(*this, handle, config));
  Instance::Impl& d = *instance->impl_;

  const auto makeAudio = [&] {
    // Comes before makeModule, because the module may call the host while it is being made and is
    // then recognised by its host value alone.
    Instance::Impl::registerContext(&d.audioContext);
    void* audio = library_.makeModule(0, SE_KIND_AUDIO, callback(), &d.audioContext);
    if (audio == nullptr) {
      lastError_ = "makeModule(0, 1) answered null";
      return false;
    }
    d.audio = static_cast<ModuleRecord*>(audio);
    Instance::Impl::registerRecord(audio, &d.audioContext);
    d.processEntry = d.audio->process;
    d.audioAlive.store(true);
    return true;
  };
  const auto makeGui = [&] {
    Instance::Impl::registerContext(&d.guiContext);
    void* gui = library_.makeModule(0, SE_KIND_GUI, callback(), &d.guiContext);
    if (gui == nullptr) {
      lastError_ = "makeModule(0, 2) answered null";
      return false;
    }
    d.gui = static_cast<GuiModuleRecord*>(gui);
    Instance::Impl::registerRecord(gui, &d.guiContext);
    d.guiAlive.store(true);
    return true;
  };
  // On failure the Instance's destructor destroys the object already made.
  const bool made = !config.createGui        ? makeAudio()
                    : config.createGuiFirst ? makeGui() && makeAudio()
                                            : makeAudio() && makeGui();
  if (!made) return nullptr;
  // Started last, so a failed creation has no thread to stop and the loop finds its object already
  // set.
  if (config.createGui && d.guiMode == GuiMode::thread) d.guiThread = std::thread([&d] { d.guiLoop(); });
  lastError_.clear();
  // Only the owning pointer moves; the Instance stays where it is, so the references held by the
  // thread and the contexts remain valid.
  instances_.push_back(std::move(instance));
  return instances_.back().get();
}

}  // namespace hostsim

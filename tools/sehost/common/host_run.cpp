#include "tools/sehost/common/host_run.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "hostsim/player_store.h"
#include "module/module.h"
#include "tools/sehost/common/open_cause.h"
#include "tools/sehost/common/pin_text.h"
#include "tools/sehost/words/command_words.h"
#include "tools/sehost/words/text_format.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace sehost {

namespace {

constexpr int32_t kBaseBlocks = 64;
constexpr int32_t kBlocksPerFile = 8;
// How long one wait for the GUI thread lasts before progress is shown again.
constexpr std::chrono::milliseconds kGuiWait{100};

std::filesystem::path executableDir() {
#if defined(_WIN32)
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::filesystem::path(std::wstring(path, n)).parent_path();
#else
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return self.parent_path();
#endif
}

// Answers of the GuiModule that the host holds or has delivered, less those
// to attach messages (one per change of the "Loading System" pin): one per
// completed load.
int32_t loadAnswers(const hostsim::Instance& instance) {
  const int32_t answers = instance.audioMessagesDelivered() + instance.pendingAudioMessages() -
                          instance.eventsDelivered(orlin::kLoadingPin);
  return answers > 0 ? answers : 0;
}

// Loading has completed when the scheduler has asked to idle (it does so only
// with no scan pending and no answer outstanding) and no message is on its
// way in either direction.
bool loadingComplete(hostsim::Instance& instance) {
  return instance.idle() && instance.pendingAudioMessages() == 0 && instance.waitGuiIdle(std::chrono::milliseconds(0));
}

}  // namespace

int32_t blockLimit(size_t fileCount) {
  return kBaseBlocks + kBlocksPerFile * static_cast<int32_t>(fileCount);
}

std::string defaultModulePath() {
  namespace fs = std::filesystem;
  const fs::path dir = executableDir();
  const fs::path candidates[] = {
      dir / SEHOST_MODULE_FILE,
      dir / SEHOST_MODULE_RELATIVE_DIR / SEHOST_MODULE_FILE,
  };
  std::error_code ec;
  for (const fs::path& candidate : candidates) {
    if (!dir.empty() && fs::is_regular_file(candidate, ec)) return utf8Of(fs::path(candidate).make_preferred());
  }
  return utf8Of(fs::path(candidates[0]).make_preferred());
}

namespace {

#if defined(_WIN32)
constexpr char kProgramName[] = "sehost.exe";
#else
constexpr char kProgramName[] = "sehost";
#endif
constexpr const char* kModuleExports[] = {"getModuleProperties", "makeModule"};

// Why the library `path` (loaded as `libraryPath`) cannot serve as the
// module, in words; empty when it loads and exports what a module exports.
// The library stays loaded (the host loads the same one).
std::string moduleProblem(const std::string& path, const std::string& libraryPath) {
  const auto words = [&](CommandMessage message, const std::string& error = {}) {
    return wordsOf(message, {{"path", path}, {"module", SEHOST_MODULE_FILE}, {"program", kProgramName},
                             {"error", error}});
  };
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(nativePath(path), ec);
  if (std::filesystem::is_directory(status)) return words(CommandMessage::moduleIsFolder);
  if (isDevice(path)) return words(CommandMessage::moduleIsDevice);
  if (!std::filesystem::is_regular_file(status)) return words(CommandMessage::moduleMissing);
#if defined(_WIN32)
  const HMODULE library = LoadLibraryW(wideOf(libraryPath).c_str());
  if (library == nullptr) {
    const DWORD error = GetLastError();
    if (error == ERROR_MOD_NOT_FOUND) return words(CommandMessage::moduleNeedsFile);
    if (error == ERROR_BAD_EXE_FORMAT) return words(CommandMessage::moduleNotDll);
    return words(CommandMessage::moduleOther, systemErrorText(error));
  }
  const auto exported = [&](const char* name) { return GetProcAddress(library, name) != nullptr; };
#else
  void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror names the file first: "PATH: reason".
    const char* reason = dlerror();
    std::string text = reason != nullptr ? reason : "the system gives no reason";
    if (text.rfind(libraryPath + ": ", 0) == 0) text.erase(0, libraryPath.size() + 2);
    return words(CommandMessage::moduleOther, text);
  }
  const auto exported = [&](const char* name) { return dlsym(library, name) != nullptr; };
#endif
  std::string missing;
  for (const char* name : kModuleExports) {
    if (!exported(name)) missing += (missing.empty() ? "" : " and ") + std::string(name);
  }
  if (!missing.empty())
    return wordsOf(CommandMessage::moduleNotLoader, {{"path", path}, {"module", SEHOST_MODULE_FILE},
                                                      {"program", kProgramName}, {"functions", missing}});
  return {};
}

}  // namespace

std::unique_ptr<LoaderHost> LoaderHost::open(const std::string& modulePath, const LoadSettings& settings,
                                             std::string* error) {
  hostsim::HostConfig config;
  config.sampleRate = settings.sampleRate;
  config.keepLog = false;  // sehost reads only the counters
  // Background loads run on a GUI thread of their own, as in the host; with
  // Immediate loading the GUI object only answers attach messages, delivered
  // here between blocks.
  config.guiMode = settings.loading != 0 ? hostsim::GuiMode::thread : hostsim::GuiMode::manual;
  // The file named, from the current folder: dlopen and LoadLibrary look
  // for a relative name in the system's folders (Windows: sehost's first).
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(nativePath(modulePath), ec);
  const std::string libraryPath = ec ? modulePath : utf8Of(absolute);
  if (std::string problem = moduleProblem(modulePath, libraryPath); !problem.empty()) {
    *error = std::move(problem);
    return nullptr;
  }
  std::string why;
  auto host = std::make_unique<LoaderHost>();
  host->host_ = hostsim::Host::load(libraryPath, &why, config);
  if (!host->host_) {
    *error = wordsOf(CommandMessage::moduleOther, {{"path", modulePath}, {"module", SEHOST_MODULE_FILE},
                                                   {"program", kProgramName}, {"error", why}});
    return nullptr;
  }
  return host;
}

bool LoaderHost::load(const std::vector<std::string>& files, const LoadSettings& s, const ProgressFn& progress,
                      LoaderRun& run, std::string* error) {
  const bool background = s.loading != 0;
  run = LoaderRun{};
  run.instance = host_->addInstance();
  if (run.instance == nullptr) {
    *error = "the module library made no loader: " + host_->lastError();
    return false;
  }
  hostsim::Instance& instance = *run.instance;
  if (!instance.open()) {
    *error = "the loader could not be opened";
    return false;
  }

  const bool settingsTaken = instance.setList(orlin::kStoragePin, s.storage) &&
                             instance.setList(orlin::kLoadingPin, s.loading) &&
                             instance.setList(orlin::kStereoPin, s.stereo) &&
                             instance.setList(orlin::kNormalisePin, s.normalise) &&
                             instance.setList(orlin::kLofiPin, s.lofi);
  bool filesTaken = files.size() <= static_cast<size_t>(kMaxFiles);
  for (size_t i = 0; filesTaken && i < files.size(); ++i)
    filesTaken = instance.setText(orlin::kFirstFilePin + static_cast<int32_t>(i), pinTextOf(files[i]).text);
  if (!settingsTaken || !filesTaken) {
    *error = "the loader did not declare the pins sehost sets";
    return false;
  }

  // Immediate loads every file inside the first block: say so before it.
  progress(-1);
  const int32_t limit = blockLimit(files.size());
  for (run.blocks = 0; !loadingComplete(instance); ++run.blocks) {
    if (run.blocks == limit) {
      *error = "loading did not complete within " + std::to_string(limit) + " blocks";
      return false;
    }
    instance.runBlock();
    if (background) {
      // While the GUI thread loads, the host's blocks return at once; waiting
      // for the answer instead of running them changes nothing the store shows.
      while (!instance.waitGuiIdle(kGuiWait)) progress(loadAnswers(instance));
      progress(loadAnswers(instance));
    } else {
      instance.pumpGui();
    }
  }

  // A player takes the InfoTable from the bits of the link pin's samples.
  run.store.infoTable = hostsim::player::infoTableFromLink(instance.pinBuffer(orlin::kLinkPin));
  run.store.bufferTable = hostsim::storeOfInstance(instance.instanceHandle()).bufferTable;
  if (run.store.infoTable == nullptr) {
    *error = "the link pin carries no InfoTable address";
    return false;
  }
  return true;
}

void LoaderHost::close(LoaderRun& run) {
  if (run.instance != nullptr) host_->removeInstance(run.instance);
  run = LoaderRun{};
}

}  // namespace sehost

// Loader instances in the simulated host, loaded with the files of the
// command line exactly as a host would: pins set, blocks run until the
// scheduler has nothing left to do.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostsim/hostsim.h"
#include "hostsim/player.h"
#include "store/sample_store.h"
#include "tools/sehost/common/options.h"

namespace sehost {

// One loader instance of a LoaderHost, loaded with up to 255 files.
struct LoaderRun {
  hostsim::Instance* instance = nullptr;  // belongs to the host; null once closed
  // The InfoTable from the link pin, as a player finds it; the BufferTable
  // from the host's named blocks, for the reference player's checks.
  hostsim::player::Store store;
  int32_t blocks = 0;  // blocks run
};

// Called while loading: first with -1 before the first block (Immediate loads
// everything inside that block), then in Background after each wait for the
// GUI thread, with the number of slots whose load has been answered so far.
using ProgressFn = std::function<void(int32_t slotsDone)>;

// The most blocks a run may take: a few per file, far more than loading needs
// (Immediate loads every slot in one block, Background one slot per answer).
int32_t blockLimit(size_t fileCount);

// The simulated host of one command: the module library loaded once, and the
// loader instances of the command's runs, made one after another. An
// instance's store and samples are freed when it is closed or the host goes.
class LoaderHost {
 public:
  // Loads `modulePath` into a host at the settings' sample rate, its GUI
  // objects on threads of their own for Background loading. Null with *error
  // when the library cannot be loaded.
  static std::unique_ptr<LoaderHost> open(const std::string& modulePath, const LoadSettings& settings,
                                          std::string* error);

  // Makes an instance, gives its pins the settings and files[i] to file pin
  // 7 + i (at most kMaxFiles), and runs blocks until loading has completed:
  // the scheduler asks to idle and no message is outstanding either way.
  // False with *error when the library makes no loader or loading does not
  // complete within blockLimit blocks.
  bool load(const std::vector<std::string>& files, const LoadSettings& settings, const ProgressFn& progress,
            LoaderRun& run, std::string* error);

  // Destroys the run's instance: its store and samples are freed, as when a
  // loader is taken out of a patch.
  void close(LoaderRun& run);

 private:
  std::unique_ptr<hostsim::Host> host_;
};

// Where the module library is looked for when --module is not given: beside
// the executable (installed), then in the build tree relative to the
// executable. The first that exists; the one beside the executable when none
// does. No absolute build path: the released sehost names no folder of the
// machine that built it.
std::string defaultModulePath();

}  // namespace sehost

// `sehost prepare`: for each FILE the loader refuses or misreads, a copy it
// reads as the file means it, and one line saying what was done.
#pragma once

#include <string>
#include <vector>

#include "tools/sehost/common/options.h"

namespace sehost {

enum class PrepareVerdict { written, alreadyFine, cannot };

struct PrepareResult {
  PrepareVerdict verdict = PrepareVerdict::cannot;
  std::string output;  // the file written (written only)
  std::string line;    // the report line, without its end
};

// Where the copy of `file` goes: DIR/NAME.prepared.wav, DIR being `outDir`
// or, when that is empty, the folder of `file`; NAME is the file's name
// without its extension.
std::string preparedName(const std::string& file, const std::string& outDir);

// Prepares one FILE. `inputs`: every FILE of the run (no output replaces
// one); `written`: the outputs of the earlier FILEs, which this one adds to.
PrepareResult prepareFile(const std::string& file, const PrepareOptions& options,
                          const std::vector<std::string>& inputs, std::vector<std::string>& written);

// Prepares every FILE and prints its line on standard output. True when each
// was handled: written or already fine.
bool prepareFiles(const PrepareOptions& options, const std::vector<std::string>& files);

}  // namespace sehost

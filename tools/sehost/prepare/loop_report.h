// What `sehost prepare` says of the loop of the file it leaves (the copy it
// wrote, or the file itself when it wrote none): what `sehost load --notes`
// says of that file, in the same words, the seam's warning among them.
#pragma once

#include <string>
#include <vector>

#include "tools/sehost/common/loop_account.h"
#include "tools/sehost/common/options.h"
#include "tools/sehost/wavfile/loop_chunks.h"

namespace sehost::prepare {

// Where a command that prepare shows for `file` goes: that file again, with
// what the copy must keep, this run's --play, and its --out; --force where
// this run wrote the copy that command would replace; its --snap with the
// reach this run gave.
PrepareTarget targetOf(const std::string& file, const PrepareOptions& options, bool wrote);

// The loop's findings of a file whose loader outcome, chunks and replay are
// given, loaded as `loaded` (UTF-8) is, each after "warning: " or "note: ":
// the account of the loop, then the seam's warning, measured on a load of
// `loaded` here at the loader's defaults (none when it does not load so).
void addLoopNotes(const LoopOutcome& outcome, const riff::LoopChunks& chunks, const LoopReplay& replay,
                  const std::string& loaded, const PrepareTarget& target, std::vector<std::string>& notes);

}  // namespace sehost::prepare

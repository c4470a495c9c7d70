// What sehost says of its own command line and set-up, before or around the
// files' rows: a FILE argument that gives no file, a list it cannot read,
// a module library it cannot load, and the last-resort line of an error it
// did not expect. One row each; the user guide's list is made from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "tools/sehost/words/reasons.h"

namespace sehost {

enum class CommandMessage : int32_t {
  folderWithoutWav,            // a folder FILE with no .wav file and no subfolder
  folderWithoutWavSubfolders,  // the same, with subfolders that --recursive would look in
  listNotText,                 // a list that is neither UTF-8 nor UTF-16 with a byte-order mark
  moduleMissing,               // the module library is not there
  moduleIsFolder,              // a folder stands at its name
  moduleIsDevice,              // a device does
  moduleNeedsFile,             // Windows: it is there, but a library it needs is not
  moduleNotDll,                // Windows: it is no 32-bit Windows DLL
  moduleNotLoader,             // it loads, but lacks the loader's exports
  moduleOther,                 // any other reason, in the system's words
  quoteInValue,                // Windows: an option's value holds '"', left there by the Command Prompt
  unexpected,                  // an error sehost did not expect, caught last
};
inline constexpr size_t kCommandMessageCount = static_cast<size_t>(CommandMessage::unexpected) + 1;

const NoteText& textOf(CommandMessage message);

// The row's words with its values filled in.
std::string wordsOf(CommandMessage message,
                    std::initializer_list<std::pair<std::string_view, std::string>> values = {});

}  // namespace sehost

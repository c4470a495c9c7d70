/*
 * Turns a message code about the command line or the set-up into its text. The wording sits in one
 * compile-time table, and the numeric value of the enumerator is the index into it. textOf picks
 * the row by that index, and wordsOf takes the row's words and has the caller's values put in
 * place of the names in braces. Nothing here is changed at run time, so calls may come in any
 * order; the one rule is that the table follows the enum, which the compiler checks.
 */
#include "tools/sehost/words/command_words.h"

#include <iterator>

namespace sehost {

namespace {

using C = CommandMessage;

// What to do when the module library cannot be loaded; the same on every row.
#define SEHOST_MODULE_ADVICE "; put {module} beside {program}, or give --module PATH"

// Each row holds a short name, the words for the user with their placeholders, and a longer
// explanation. The first two rows share a name, so the name alone does not tell messages apart.
// SEHOST_MODULE_ADVICE joins the literal before it because no comma stands between them; a comma
// there would make the advice a separate field. Rows that use it need {module} and {program}
// besides the names in their own words: moduleMissing takes {path}, {module} and {program}.
constexpr Row<CommandMessage> kCommandMessages[] = {
    {C::folderWithoutWav,
     {"folder-without-wav", "the folder {folder} holds no .wav file",
      "A folder given as FILE gives the .wav files in it, and this one holds none (and no folder either). "
      "Check the folder's name; sehost takes any case of \".wav\", but no other extension."}},
    {C::folderWithoutWavSubfolders,
     {"folder-without-wav", "the folder {folder} holds no .wav file (--recursive looks in its subfolders too)",
      "The folder holds no .wav file of its own, but it holds folders: with --recursive sehost takes the "
      ".wav files of those too."}},
    {C::listNotText,
     {"list-not-text", "cannot read the list {list}: line {line} is not UTF-8 text; save the list as UTF-8",
      "sehost reads a list (@LIST) saved as UTF-8, with or without a byte-order mark, or as UTF-16 with "
      "one (Notepad's \"UTF-8\" and \"Unicode\"); on Windows it reads any other text in the ANSI code page, "
      "as Notepad's \"ANSI\" writes it. This list is none of these at the line named (on Linux a byte of a "
      "Windows code page, anywhere a zero byte): save it again as UTF-8."}},
    {C::moduleMissing,
     {"module-missing", "cannot load the module library {path}: there is no such file" SEHOST_MODULE_ADVICE,
      "sehost loads the files through the module itself, OrlinWavLoader.dll, and looks for it beside "
      "sehost.exe unless --module names it. It is not there: unpack the whole package into one folder, or "
      "name the library with --module."}},
    {C::moduleIsFolder,
     {"module-is-folder", "cannot load the module library {path}: it is a folder, not a library" SEHOST_MODULE_ADVICE,
      "--module names the library file itself, OrlinWavLoader.dll, not the folder it is in."}},
    {C::moduleIsDevice,
     {"module-is-device", "cannot load the module library {path}: it is a device, not a library" SEHOST_MODULE_ADVICE,
      "--module names a device (NUL, CON and the like on Windows, a name under /dev on Linux). Name the "
      "library file, OrlinWavLoader.dll."}},
    {C::moduleNeedsFile,
     {"module-needs-file",
      "cannot load the module library {path}: a file it needs is missing" SEHOST_MODULE_ADVICE,
      "The library is there, but Windows did not find a library that it needs. The OrlinWavLoader.dll of the "
      "package needs none but Windows' own; this file is another build or another program's. Use the one "
      "from the package."}},
    {C::moduleNotDll,
     {"module-not-dll", "cannot load the module library {path}: it is not a 32-bit Windows DLL" SEHOST_MODULE_ADVICE,
      "The file is no library that a 32-bit Windows program can load: a 64-bit DLL, a library of another "
      "system, or a damaged or unfinished download. Use the OrlinWavLoader.dll of the package."}},
    {C::moduleNotLoader,
     {"module-not-loader",
      "cannot load the module library {path}: it lacks {functions}, so it is not the loader module"
      SEHOST_MODULE_ADVICE,
      "The library loads, but does not export the functions that every SynthEdit module exports "
      "(getModuleProperties and makeModule): it is some other library. Name OrlinWavLoader.dll."}},
    {C::moduleOther,
     {"module-not-loaded", "cannot load the module library {path}: {error}" SEHOST_MODULE_ADVICE,
      "The system refused to load the library for a reason of its own, given in its own words."}},
    {C::quoteInValue,
     {"quote-in-value",
      "bad value \"{value}\" for {option}: it holds a double quote mark, which the Command Prompt leaves there "
      "after a backslash, with the rest of the line; drop the backslash before the closing quote",
      "A folder in quotes that ends in a backslash, such as --out \"my pictures\\\", keeps the closing quote "
      "and everything after it, up to the next quote, in the option's value, and the files named after it "
      "are lost to it. Write --out \"my pictures\" instead. This is bad usage: sehost ends with the exit "
      "status 2."}},
    {C::unexpected,
     {"unexpected-error", "sehost stopped at an error it did not expect: {error}",
      "Something failed that sehost has no words for (the system's words follow). No file was harmed: "
      "sehost writes every file whole before it takes its name. Keep the command and the files, and report "
      "it."}},
};
#undef SEHOST_MODULE_ADVICE
// textOf does not compare codes, so a row out of place would silently give another message's
// words. The count ends at unexpected (11 + 1 = 12), so a new enumerator belongs before it: one
// added after it without a row would pass this check and index past the table.
static_assert(std::size(kCommandMessages) == kCommandMessageCount && oneRowEachInOrder(kCommandMessages),
              "every CommandMessage has one row, in the order of the enum");

}  // namespace

// The index is not checked, so message must be one of the enumerators: quoteInValue, for instance,
// is 10 and gives the eleventh row. The reference is into a constant table and stays valid for the
// whole run.
const NoteText& textOf(CommandMessage message) { return kCommandMessages[static_cast<size_t>(message)].text; }

// Each row here has at least one placeholder, so the empty default for values suits none of them
// as a finished message.
std::string wordsOf(CommandMessage message, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  // With folder given as "kicks", folderWithoutWav becomes "the folder kicks holds no .wav file".
  // The explanation is not filled in or returned.
  return fillIn(textOf(message).words, values);
}

}  // namespace sehost

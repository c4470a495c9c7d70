/*
 * Holds the wording for sehost's failed writes and for its other remarks about writes, and hands
 * it out by enum value. Two constant tables, one per enum, pair each value with an identifier, a
 * message pattern and a longer explanation. The two textOf overloads use the enum value directly
 * as an index, with no search, so the order of the rows has to be the order of the enum; a
 * compile-time check after each table holds them to it. Nothing is filled in here: the patterns
 * leave with their names in braces still in place.
 */
#include "tools/sehost/words/write_reasons.h"

#include <iterator>

namespace sehost {

namespace {

using W = WriteFailure;

// Commas separate the three strings of a row, while literals that merely follow each other are
// joined into one. The nameTooLong and folderNameEnd messages run over two literals that way, so a
// comma dropped after a message would fuse it with its explanation. The names in braces differ by
// row: most need only {act} and {path}, but nameTooLong also needs {part}, {length}, {unit} and
// {longest}, and other needs {error}. A new name in a pattern therefore needs a value wherever the
// pattern is filled in.
constexpr Row<WriteFailure> kWriteFailures[] = {
    {W::folderReadOnly,
     {"folder-read-only", "cannot {act} {path}: the folder {folder} is read-only, or you may not write in it",
      "sehost may not make or remove files in that folder: the folder, or the disk or card it is on, is "
      "read-only, or your user may not write there. Give another folder (--out), or change the folder's "
      "permissions."}},
    {W::fileReadOnly,
     {"file-read-only", "cannot {act} {path}: the file is read-only",
      "A file of that name is there and is marked read-only (Windows: its properties, \"Read-only\"; Linux: "
      "it has no write permission), and sehost does not replace such a file. Clear the mark, remove the "
      "file, or give another folder."}},
    {W::inUse,
     {"file-in-use", "cannot {act} {path}: another program has the file open",
      "On Windows a file that another program holds open (an editor, a player, a picture viewer) cannot be "
      "replaced or removed until that program lets it go. Close the file there and run sehost again. On "
      "Linux an open file never stops sehost: the program keeps the old file, and the new one takes its "
      "name."}},
    {W::diskFull,
     {"disk-full", "cannot {act} {path}: the disk is full",
      "The disk (or card, or your share of it) has no room for the file. sehost removed what it had begun "
      "and left any earlier file of that name as it was. Make room, or give a folder on another disk."}},
    {W::nameTooLong,
     {"name-too-long", "cannot {act} {path}: {part} is {length} {unit} long, longer than the {longest} that the "
      "file system takes",
      "A name in the path, or the whole path, is longer than the file system or Windows takes (on Windows "
      "259 characters for the whole path and 255 for one name; on Linux 255 bytes for one name). Give a "
      "shorter folder."}},
    {W::folderMissing,
     {"folder-missing", "cannot {act} {path}: the folder {folder} does not exist",
      "A folder of the path is not there: a drive that is not connected, a link to a folder that has gone, "
      "or a folder removed while sehost ran. Check the folder, or give another one."}},
    {W::notAFolder,
     {"not-a-folder", "cannot {act} {path}: {folder} is a file, not a folder",
      "The path runs through a name that is a file, where sehost needs a folder. Give another folder, or "
      "rename the file."}},
    {W::deviceInPath,
     {"device-in-path", "cannot {act} {path}: {folder} is a device, not a folder",
      "The path runs through the name of a device: on Windows CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to "
      "LPT9 are devices in every folder and with any extension (\"nul.txt\" too), on Linux a name under "
      "/dev. No file can be written there. Give the name of a folder."}},
    {W::targetIsFolder,
     {"target-is-folder", "cannot {act} {path}: a folder of that name is in the way",
      "Where the file should go there is a folder of the same name. Remove or rename the folder, or give "
      "another one."}},
    {W::targetExists,
     {"target-exists", "cannot {act} {path}: it appeared while sehost wrote it, and was left alone",
      "Another program made a file of that name while sehost was writing its own. sehost replaces no file "
      "it was not told to replace (prepare: --force), so it kept the other program's file and removed its "
      "own."}},
    {W::isInput,
     {"file-is-input", "cannot {act} {path}: this run reads that file",
      "The file sehost would write or remove is one of the files given to this very run (by this name or "
      "by another name of the same file), and sehost never replaces or removes a file it reads. Give "
      "another folder (--out), or give the file under another name by copying it."}},
    {W::folderNameEnd,
     {"folder-name-end", "cannot {act} {path}: the folder name {folder} ends in a space or a dot, which "
      "Windows drops from names",
      "On Windows a folder name cannot end in a space or a dot: Windows would make the folder without it, "
      "and then find no folder of the name given. sehost makes no folder then and writes nothing. Give the "
      "name without the space or dot at its end."}},
    {W::other,
     {"cannot-write", "cannot {act} {path}: {error}",
      "The system refused the file for a reason of its own, given in its own words. sehost removed what it "
      "had begun and left any earlier file of that name as it was."}},
};
// The size test catches a row left out or added, the second a row out of place: with diskFull and
// nameTooLong swapped there would still be 13 rows, yet each would be answered with the other's
// text. The expected 13 is the value of other, 12, plus one, so other must stay the last
// enumerator for the count to cover the whole enum.
static_assert(std::size(kWriteFailures) == kWriteFailureCount && oneRowEachInOrder(kWriteFailures),
              "every WriteFailure has one row, in the order of the enum");

using N = WriteNote;

// The messages of pairHalfNew and temporaryLeft begin with "; " because they continue a failure's
// message on the same line, as in "cannot {act} {path}: the disk is full; its unfinished copy
// {temporary} could not be removed either". The other three stand alone. An identifier need not
// echo its enumerator: seamViewSkipped has "seam-view-kept".
constexpr Row<WriteNote> kWriteNotes[] = {
    {N::removedEarlier,
     {"removed-earlier", "removed {path} ({what} of an earlier run)",
      "The out folder held a file that sehost wrote in an earlier run for a slot that is empty or not given "
      "now, so sehost removed it: the folder keeps the files of exactly this run's slots. sehost removes "
      "only files that it wrote itself (it knows them by a mark it writes inside each), and never a file "
      "this run reads; a file of your own of such a name is left alone, and not mentioned."}},
    {N::seamViewSkipped,
     {"seam-view-kept", "not written: {path}, as the picture beside it was not",
      "The slot's picture could not be written (the line before says why), so its seam view was not "
      "written either: the two that stand side by side stay a pair, both of the earlier run."}},
    {N::pairHalfNew,
     {"pair-half-new", "; {new} is this run's and {old} is not, so the two do not match",
      "Said after the reason why the second file of a --dump pair could not take its name: the first had "
      "already taken its own. Mend what the reason says and run sehost again, or delete both files."}},
    {N::temporaryLeft,
     {"temporary-left", "; its unfinished copy {temporary} could not be removed either",
      "Said after a reason why a file could not be written: sehost could not remove the part it had "
      "written either. It is not the file; delete it."}},
    {N::dumpLeft,
     {"dump-left", "left {path}: not of this run's slots",
      "The --dump folder holds a file of a slot's name that this run did not write: from an earlier run, "
      "for a slot that is empty or not given now, or a file of yours. sehost writes the files of --dump "
      "byte for byte as the store holds them, with no mark of its own, so it cannot tell the two apart and "
      "leaves the file as it is. Delete it if it is an earlier run's."}},
};
// Here the count hangs on dumpLeft, whose value 4 gives five rows; a note added to the enum
// belongs before it, with its row at the same place in the table.
static_assert(std::size(kWriteNotes) == kWriteNoteCount && oneRowEachInOrder(kWriteNotes),
              "every WriteNote has one row, in the order of the enum");

}  // namespace

// The failure must be a named enumerator, since the index is not checked at run time. diskFull has
// the value 3 and so gets the fourth row. The reference points into a table of static lifetime, so
// it stays valid after the call and the caller frees nothing.
const NoteText& textOf(WriteFailure failure) { return kWriteFailures[static_cast<size_t>(failure)].text; }

// The argument's enum type picks the table: temporaryLeft also has the value 3, but as a WriteNote
// it reaches the fourth note, not the disk-full row. A bare integer converts to neither enum, so
// the two cannot be mixed up by accident.
const NoteText& textOf(WriteNote note) { return kWriteNotes[static_cast<size_t>(note)].text; }

}  // namespace sehost

#include "tools/sehost/words/write_reasons.h"

#include <iterator>

namespace sehost {

namespace {

using W = WriteFailure;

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
    {W::other,
     {"cannot-write", "cannot {act} {path}: {error}",
      "The system refused the file for a reason of its own, given in its own words. sehost removed what it "
      "had begun and left any earlier file of that name as it was."}},
};
static_assert(std::size(kWriteFailures) == kWriteFailureCount && oneRowEachInOrder(kWriteFailures),
              "every WriteFailure has one row, in the order of the enum");

}  // namespace

const NoteText& textOf(WriteFailure failure) { return kWriteFailures[static_cast<size_t>(failure)].text; }

}  // namespace sehost

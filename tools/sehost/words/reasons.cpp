/*
 * Holds the wording for what `sehost load` says of a file, as three constant tables, and chooses
 * the row that explains why a load was refused. reasonOf turns the reader's refusal code, the
 * format tag and the facts gathered about the file into a Reason; textOf uses that value as an
 * index into its table; fillIn then puts the values of the case at hand where a row's words have
 * {name} marks. The lookup checks nothing at run time and relies on the assertions after each
 * table, which stop the build when rows and enum disagree. The functions here keep no state
 * between calls, so they can be called in whatever order suits, and the references textOf returns
 * stay good for the whole run.
 */
#include "tools/sehost/words/reasons.h"

#include <iterator>

namespace sehost {

namespace {

using orlin::Refusal;

// The one format tag that reasonOf has to know apart when the sample size is refused, since float
// and integer files have different rows for that.
constexpr int32_t kFloatTag = 3;
// Written as the positive number 65534, so it matches only a tag that was widened without its
// sign; a signed 16-bit field holding the same bits reads as -2. reasonOf does that widening
// before it compares.
constexpr int32_t kExtensibleTag = 0xFFFE;

// Each row holds its enum value, then a short name, the line with its {name} marks, and the longer
// explanation. The short name is no unique key: five rows are "format-tag", four "sample-size",
// and "big-endian" and "out-of-memory" have two each, so look rows up by Reason. The marks must be
// spelt like the keys given to fillIn. Some explanations point to their neighbours: nameTooLong
// says "below" of nameTooLongToOpen, shortChunk says "above" of padByte, and outOfMemoryAnySetting
// begins "As above" after outOfMemory. Moving a row means checking those words too.
constexpr Row<Reason> kReasons[] = {
    {Reason::nameTooLong,
     {"name-too-long", "the name is {length} bytes long, longer than the {longest} bytes the host passes",
      "The loader keeps a file's name, its folders included, in 512 bytes with the terminating zero, and "
      "the host hands it at most 511 bytes of it; this name is longer, so the file cannot be opened. On "
      "Windows the file functions the loader opens files with take far less, 259 characters (see "
      "\"longer than the file functions take\" below), so this limit matters only on Linux. Move the file to "
      "a folder with a shorter path, or shorten its name."}},
    {Reason::padByte,
     {"pad-byte",
      "the \"{chunk}\" chunk before \"data\" has an odd size ({size} bytes) and a pad byte after it, which the "
      "loader does not skip, so it misreads the rest of the file; sehost prepare writes a copy that loads",
      "A chunk before the sound data (often \"LIST\", which holds a title, an artist or the name of the "
      "program, or \"bext\", broadcast information) has an odd number of bytes, and the file adds one padding "
      "byte after it, as the WAV standard asks. The loader does not skip that byte: it reads everything after "
      "it one byte off and refuses the file; sehost names the refusal that follows on the next line. sehost "
      "prepare writes a copy without that chunk, and so without the byte (section 4); or save the file again "
      "without that information (editors call it metadata, tags or extra chunks)."}},
    {Reason::bigEndian,
     {"big-endian",
      "a big-endian (\"RIFX\") file of {format}: the loader reads its sizes and fields as little-endian and "
      "misreads it; sehost prepare writes a copy that loads",
      "The file is a big-endian WAV file (it begins with \"RIFX\" instead of \"RIFF\"; sox and some programs "
      "on Mac and Unix machines write these), of plain or extensible PCM or float. The loader reads every "
      "number in it the wrong way round and refuses it. sehost prepare writes an ordinary little-endian copy "
      "in the plain format with the same samples (section 4)."}},
    {Reason::bigEndianOther,
     {"big-endian",
      "a big-endian (\"RIFX\") file, which the loader misreads and sehost prepare does not convert: {why}",
      "The file is a big-endian WAV file (it begins with \"RIFX\" instead of \"RIFF\"), which the loader "
      "reads the wrong way round, and what it holds is more than sehost prepare converts; the line says why "
      "(the words of section 4's list). Save the file as a plain little-endian PCM or float WAV file in a "
      "sound editor."}},
    {Reason::unexplained,
     {"unknown", "the module left the slot empty, though the file reads correctly here",
      "sehost read the file a second time itself and found nothing wrong, yet the module left the slot empty. "
      "The file may have changed, or been locked by another program, while sehost ran. Run sehost again; if "
      "the message stays, keep the file and report it: it points to a fault in the loader."}},
    {Reason::cannotOpen,
     {"cannot-open", "the file cannot be opened ({error})",
      "The loader could not open the file, and sehost, trying again, found none of the causes below. In "
      "parentheses stand the system's own words, or that the file opens now: then another program held or "
      "changed it while sehost ran. Run sehost again."}},
    {Reason::noName,
     {"no-name", "the pin names no file",
      "The file pin, or the FILE argument, is empty. Enter the file's name, folders included."}},
    {Reason::notFound,
     {"not-found", "there is no file \"{name}\" in {folder}",
      "The folder is there, but holds no file of that name. Check the spelling, and the extension: \".wav\" "
      "is part of the name, though Windows may hide it. A name without a folder is looked for in the current "
      "folder (SynthEdit: the folder it was started in)."}},
    {Reason::folderNotFound,
     {"folder-not-found", "the folder {folder} does not exist",
      "A folder of the file's path is not there: misspelt, moved, renamed, or on a drive or card that is not "
      "connected. Check the folders of the name."}},
    {Reason::folderIsFile,
     {"folder-is-file", "{folder} is a file, not a folder",
      "The name runs through a file as if it were a folder (\"kick.wav\\loop.wav\", for instance). Check the "
      "folders of the name."}},
    {Reason::isFolder,
     {"is-folder", "this is a folder, not a file",
      "The name is that of a folder. Give the name of a .wav file inside it."}},
    {Reason::notAFile,
     {"not-a-file", "this is a device or a pipe, not a file on a disk",
      "The name is that of a device (such as NUL or COM1 on Windows, or one under /dev on Linux) or of a "
      "pipe. The loader reads only files on a disk, since reading a device could hold it for ever."}},
    {Reason::noPermission,
     {"no-permission", "you may not read this file: its permissions, or those of a folder of its path, forbid it",
      "The file is there, but your user may not read it, or may not look into a folder on the way to it. "
      "Change the permissions (Windows: the file's properties, \"Security\"), or copy the file to a folder "
      "of your own."}},
    {Reason::inUse,
     {"in-use", "another program has the file open and lets no other program read it",
      "The loader opens a file for reading and lets other programs read and write it at the same time, so a "
      "file that an editor or a player has open still loads. It fails only while a program holds the file "
      "open without letting others read it (Windows' share mode without \"read\": a recorder writing it, or "
      "a program that locks its files). Close the file in that program, or wait until it is done, and load "
      "again (in SynthEdit: the panic button). On Linux an open file never stops the loader, and this "
      "reason does not occur."}},
    {Reason::invalidName,
     {"invalid-name", "the name holds {characters}, which Windows allows in no file's name",
      "Windows allows none of the characters < > : \" | ? * in a file's name (a colon only after a drive "
      "letter), so no file has this name. A \"?\" often stands for a character that was lost on the way, "
      "and a \"*\" for a pattern that matched no file. Check the name."}},
    {Reason::quoteInName,
     {"quote-in-name",
      "the name holds a double quote mark (\"), which Windows allows in no file's name: at the Command Prompt a "
      "backslash before a closing quote keeps the quote, and what follows it, in the name; drop that last "
      "backslash",
      "At the Command Prompt a name in quotes that ends in a backslash, such as \"..\\my samples\\\", does "
      "not end where it seems: the backslash keeps the closing quote, and the program is given the name "
      "..\\my samples\" with a quote mark at its end, and with it the rest of the line up to the next quote. "
      "Write the folder without its last backslash, \"..\\my samples\", or with two, \"..\\my samples\\\\\"."}},
    {Reason::nameNotInCodePage,
     {"name-not-in-code-page",
      "the name holds {characters}, which the Windows code page {codePage} lacks: the module opens names in "
      "that code page, so it cannot open this file, in SynthEdit either",
      "SynthEdit hands the loader a file's name in the Windows code page for programs that are not Unicode "
      "(the \"ANSI\" code page: 1252 for Western European languages), and the loader opens the file with "
      "the file functions of that code page. A character the code page lacks, such as the Japanese U+3042 "
      "\"\u3042\" under code page 1252, cannot reach the file, so the file cannot be loaded, in SynthEdit "
      "either. sehost names each such character by its Unicode number. Rename the file (or its folder) "
      "with characters of your code page. On Linux names reach the loader as they are, and this reason "
      "does not occur."}},
    {Reason::nameTooLongToOpen,
     {"name-too-long-to-open",
      "{part} is {length} {unit} long, longer than the {longest} {unit} the file functions take",
      "On Windows, the file functions the loader opens files with take a name of at most 259 characters "
      "with all its folders, from the drive letter on (MAX_PATH, 260 with the terminating zero); a longer "
      "name cannot be opened, in SynthEdit either. (Under wine, names of up to 260 characters as given "
      "open.) On Linux one folder's or file's name may have at most 255 bytes. Move the file to a folder "
      "with a shorter path, or shorten its name."}},
    {Reason::notWave,
     {"not-wave", "not a RIFF WAVE file",
      "The file is shorter than a WAV header, or does not say \"WAVE\" where every WAV file does: it is "
      "another kind of file with a .wav name (AIFF, MP3, FLAC, Ogg ...), or it is damaged. Convert it to WAV "
      "in a sound editor."}},
    {Reason::noFmt,
     {"no-fmt", "no \"fmt \" chunk before the end of the file",
      "Every WAV file describes its sound in a \"fmt \" chunk; this file has none. It is damaged or was cut "
      "off. Save it again from a sound editor."}},
    {Reason::dataBeforeFmt,
     {"data-before-fmt",
      "the \"data\" chunk stands before the \"fmt \" chunk, an order the loader does not read; sehost prepare "
      "writes a copy that loads",
      "The file holds its sound data before the description of that sound, an order the loader does not "
      "read. sehost prepare writes a copy with the description first and the same samples (section 4)."}},
    {Reason::noData,
     {"no-data", "no \"data\" chunk after the \"fmt \" chunk",
      "The file describes its sound but holds no sound data after that description: it was cut off, or its "
      "sound data stands before the description, an order the loader does not read. Save it again from a "
      "sound editor."}},
    {Reason::shortChunk,
     {"short-chunk", "the \"{chunk}\" chunk is cut short: it declares {size} bytes, the file ends first",
      "A chunk before the sound data says it is longer than what is left of the file: the file was cut off "
      "(an interrupted copy or download) or is damaged. A name that looks garbled, such as \"\\x00dat\", means "
      "that the loader lost its place earlier in the file, most often at a pad byte (above); characters that "
      "are not letters are shown as \\x and two hexadecimal digits."}},
    {Reason::shortFmt,
     {"short-fmt", "the \"fmt \" chunk is too short: fewer than {bytes} bytes",
      "The file's description of its sound is shorter than the 16 bytes every WAV file needs: the file is "
      "damaged or was written by a faulty program. Save it again from a sound editor."}},
    {Reason::extensiblePreparable,
     {"format-tag",
      "format tag 0xFFFE: extensible format, which the loader does not read; sehost prepare writes a copy that "
      "loads",
      "The file is written in the \"extensible\" WAV format (WAVE_FORMAT_EXTENSIBLE), which many programs "
      "use for 24-bit, 32-bit and float sound, even when the sound inside is plain PCM or float. The loader "
      "reads only the plain format. sehost prepare writes a copy in the plain format with the very same "
      "samples (section 4); or save the file again as plain PCM or float WAV, taking the plain or standard "
      "WAV header where an editor offers the choice."}},
    {Reason::extensibleFormat,
     {"format-tag", "format tag 0xFFFE: extensible format; save the file as plain PCM or float",
      "The file is written in the \"extensible\" WAV format (WAVE_FORMAT_EXTENSIBLE), and what it holds is "
      "more than sehost prepare converts: more than two channels, compressed sound, or a kind of sample that "
      "no standard names. Mix a multichannel file down to stereo or mono, and save the file again as plain "
      "16- or 24-bit PCM or 32-bit float WAV in a sound editor."}},
    {Reason::lawFormatTag,
     {"format-tag", "format tag {tag} ({format}), which the loader does not read; sehost prepare writes a copy "
      "that loads",
      "The sound is in mu-law or A-law, the compressed formats of telephone sound, and the loader reads only "
      "uncompressed sound. sehost prepare writes a 16-bit PCM copy, decoded exactly by the standard tables "
      "(section 4)."}},
    {Reason::namedFormatTag,
     {"format-tag", "format tag {tag} ({format}): save the file as plain PCM or float",
      "The sound in the file is compressed (ADPCM, GSM or MPEG inside a WAV file, or mu-law or A-law that "
      "sehost prepare cannot convert, with more than two channels for instance). The loader reads only "
      "uncompressed sound: convert the file to 16- or 24-bit PCM or 32-bit float WAV."}},
    {Reason::otherFormatTag,
     {"format-tag",
      "format tag {tag}: only 1 (integer PCM) and 3 (float) are read; save the file as plain PCM or float",
      "The sound in the file is stored in a format that the loader does not read; the number names that "
      "format. Convert the file to 16- or 24-bit PCM or 32-bit float WAV."}},
    {Reason::channelCount,
     {"channel-count", "{channels} channels: only mono and stereo files are read",
      "The loader reads files of one channel (mono) or two (stereo). Mix a multichannel file down to stereo "
      "or mono, or split it into mono files; a count of 0 means that the file is damaged."}},
    {Reason::emptyData,
     {"empty-data", "the \"data\" chunk is empty",
      "The file's sound data is empty: a recording of no length, or a file whose sound was lost. There is "
      "nothing to load."}},
    {Reason::float64SampleSize,
     {"sample-size", "{bits}-bit float samples: float files must have 32 bits; sehost prepare writes a copy that "
      "loads",
      "Float files must have 32-bit samples, and this one has 64-bit (double precision) samples. sehost "
      "prepare writes a 32-bit float copy, each sample rounded to the nearest 32-bit value, far below anything "
      "you can hear (section 4)."}},
    {Reason::floatSampleSize,
     {"sample-size", "{bits}-bit float samples: float files must have 32 bits",
      "Float files must have 32-bit samples, and this file's float samples have a size that sehost prepare "
      "does not convert either. Save the file as 32-bit float or 24-bit PCM WAV in a sound editor."}},
    {Reason::pcmPreparableSize,
     {"sample-size", "{bits}-bit samples: integer PCM must have 16, 24 or 32 bits; sehost prepare writes a copy "
      "that loads",
      "Integer files must have 16, 24 or 32 bits per sample; 8-bit files, and 12- or 20-bit ones, are not "
      "read. sehost prepare writes a copy with the very same sound: 8-bit samples become 16-bit, 12- and "
      "20-bit samples stay as they are in their 16- or 24-bit containers (section 4)."}},
    {Reason::pcmSampleSize,
     {"sample-size", "{bits}-bit samples: integer PCM must have 16, 24 or 32 bits",
      "Integer files must have 16, 24 or 32 bits per sample, and this file's samples have a size that sehost "
      "prepare does not convert either: 0 bits or more than 32, which no WAV file holds (the file is "
      "damaged). Save it again from a sound editor."}},
    {Reason::outOfMemory,
     {"out-of-memory",
      "not enough memory for the sample: it needs {need} MiB ({cells} cells, {channels}, LoFi {lofi}), more than "
      "{room}; with {change} it needs {fit} MiB",
      "The sample's block (its cells and a 1416-byte header, in one piece of memory) is larger than the piece "
      "the program can get: {need} is what the sample takes under these settings, {room} the most one block "
      "got in a 32-bit Windows program when measured (section 6), or what sehost itself can get now when that "
      "is less. The last part names the change of settings that loses least and makes the sample fit, as "
      "sehost's options (the pins of the same names in the patch): \"16bit\" storage (for a 16-bit file "
      "\"Mixed\" too, which keeps it exact), then \"Mono\" for a stereo file, then a LoFi factor. Or cut the "
      "sample into shorter files."}},
    {Reason::outOfMemoryAnySetting,
     {"out-of-memory",
      "not enough memory for the sample: it needs {need} MiB ({cells} cells, {channels}, LoFi {lofi}), more than "
      "{room}, and even {change} leaves {fit} MiB: cut it into shorter files",
      "As above, but no setting makes the sample small enough: even the one that takes the least memory leaves "
      "a block too large. Cut the sample into shorter files in a sound editor."}},
    {Reason::badRequest,
     {"bad-request", "the reader refused the load request",
      "The loader was asked for a LoFi factor other than 1, 2, 4, 8 and 16, which none of the pin's choices "
      "gives (a damaged patch, for instance). Choose the LoFi setting again."}},
};
// Both halves are needed. The count catches a missing or surplus row, but two swapped rows leave
// the count right, and only the check of the order catches those. Without it textOf would return a
// neighbour's words, and nothing at run time would notice.
static_assert(std::size(kReasons) == kReasonCount && oneRowEachInOrder(kReasons),
              "every Reason has one row, in the order of the enum");

// In these rows {lofi} stands right after a word, as in "{frames} frames{lofi}", so its value has
// to bring its own leading space or punctuation, and an empty value leaves the sentence whole. In
// the out-of-memory rows of kReasons the mark of the same name follows "LoFi " and takes the bare
// factor. The marks {options} and {file} are part of a command the user may copy, so their values
// have to work on a command line. The first row has a mark in its short name as well,
// "record-{fault}", so that string needs filling in too.
constexpr Row<Warning> kWarnings[] = {
    {Warning::recordAstray,
     {"record-{fault}", "the record would lead a player astray: {detail}",
      "The slot's record, as the players read it, would send a player outside the sample or tell it the "
      "wrong cell type. The loader never publishes such a record; seeing this means a fault of the module: "
      "please report it with the file."}},
    {Warning::samplesInContainers,
     {"samples-in-containers",
      "the block align ({align} bytes) says the {bits}-bit samples sit in {container}-byte containers, but the "
      "loader reads them as packed {packed}-byte samples, so it misreads the sound; sehost prepare writes a copy "
      "that loads",
      "The file's \"fmt \" chunk gives each sample more bytes than its bits need (its block align, the bytes "
      "of one frame, is the channels times a larger container): 24-bit samples in 4 bytes each, for instance, "
      "as some recorders write them. The loader goes by the bits alone and reads the samples as if they were "
      "packed one after another, so what it loaded is noise, not the file's sound. sehost prepare writes a "
      "copy with the same values in a format the loader reads, PCM of the container's size (section 4)."}},
    {Warning::playRegionOutside,
     {"play-region-outside",
      "the play region {start}..{end} reaches outside the sample's {frames} frames: it was held to the sample, "
      "{heldStart}..{heldEnd}",
      "The file's \"TQlp\" chunk sets a play region that starts before the sample or ends after it (counted "
      "after the LoFi division). The loader holds each end to the sample, so the players play only sound "
      "that is there: correct the region in the file if it is not what you meant."}},
    {Warning::loopStartNotBeforeEnd,
     {"loop-start-not-before-end", "the loop start {start} is not before the loop end {end}",
      "The loop starts at or after its own end. The loader passes it on as it is: correct the loop in the "
      "file."}},
    {Warning::loopPastTheEnd,
     {"loop-past-the-end",
      "the \"{chunk}\" loop {start}..{end} ends after the sample's {frames} frames{lofi}, so no loop plays (mode "
      "3); sehost prepare {options} {file} {writes} with the loop that fits",
      "The loop of the file's \"smpl\" or \"TQlp\" chunk ends after the last frame of the sound, most often by "
      "one frame (a loop end written as the number of frames). The loader then loops nothing: it gives the "
      "players the whole sample and the loop mode 3, its mark for no loop. The command shown writes a copy "
      "whose \"TQlp\" loop ends on the last frame (section 5); with --snap, should that loop's seam click, "
      "its ends move by at most 256 frames to where the seam is smoothest, and a clean seam stays as it is. "
      "Or correct the loop in a sound editor."}},
    {Warning::loopOutside,
     {"loop-outside", "the \"{chunk}\" loop {start}..{end} lies outside the sample's {frames} frames{lofi}, so no "
      "loop plays (mode 3)",
      "The loop starts before the sound or after its end, or ends before its first frame (counted after the "
      "LoFi division). The loader loops nothing, with the loop mode 3. Correct the loop in a sound editor, or "
      "set one with sehost prepare --loop (section 5)."}},
    {Warning::smplLoopBackwards,
     {"smpl-loop-backwards",
      "the \"smpl\" loop {start}..{end} is marked to play backwards (type 2), but the loader plays it forward",
      "The sampler chunk says that the loop plays in reverse. The loader knows forward and alternating loops "
      "only and passes this one on as a forward loop, so it sounds other than the file's author meant. For a "
      "loop that turns around at its ends, set an alternating one with sehost prepare --loop START:END "
      "--alternating (section 5)."}},
    {Warning::smplLoopTypeUnknown,
     {"smpl-loop-type",
      "the \"smpl\" loop {start}..{end} has the type {type}, which no standard names: the loader plays it {kind}",
      "The sampler chunk gives the loop a type other than 0 (forward), 1 (alternating) and 2 (backwards). The "
      "loader goes by the lowest bit of the type alone: an odd type plays alternating, an even one forward."}},
    {Warning::smplLoopEndsBeforeStart,
     {"smpl-loop-ends-before-start",
      "the \"smpl\" loop ends on frame {last}, before its first frame {first}: the loader ignores it",
      "The sampler loop's end lies before its start, a loop that no sampler can play. The loader ignores it, "
      "and no later chunk gives a loop instead. Correct the loop in a sound editor, or set one with sehost "
      "prepare --loop (section 5)."}},
    {Warning::loopChunkTooShort,
     {"loop-chunk-too-short", "the \"{chunk}\" chunk holds {bytes} bytes, too few for its loop: the loader ignores it",
      "A \"TQlp\" chunk has fewer than its 24 bytes, or a \"smpl\" chunk counts a loop but ends before the "
      "loop's fields: the chunk is damaged, and the loader ignores it."}},
    {Warning::chunksNotRead,
     {"chunks-not-read",
      "the loader lost its way in the chunks after \"data\" (most often at a missing or extra pad byte) and did "
      "not read {chunks}; sehost prepare writes a copy that reads them",
      "After the sound data the loader reads one chunk after another, with no pad byte skipped, and stops at "
      "the first that it finds cut short; an odd-sized chunk followed by its pad byte throws it off. The "
      "chunks named, which hold a loop (\"smpl\", \"TQlp\") or player settings (\"TQch\"), stand after that "
      "point: the sample plays without them. sehost prepare writes a copy with them where the loader reads "
      "them (section 4)."}},
    {Warning::chunkCutOff,
     {"chunk-cut-off",
      "the \"{chunk}\" chunk after \"data\" is cut off by the end of the file ({present} of its {size} bytes): "
      "the loader did not read it",
      "The file ends inside a chunk that holds a loop or player settings: the file was cut off (an "
      "interrupted copy or download). What the chunk held is lost, and no copy can bring it back; set the "
      "loop with sehost prepare --loop if you know it (section 5)."}},
    {Warning::dataSizeReduced,
     {"data-size-reduced", "the \"data\" chunk declares {declared} bytes but the file holds {present}: those were loaded",
      "The file says it holds more sound than it does (a recording that was not closed properly, or a file "
      "still being written). The loader loads the sound that is there."}},
    {Warning::headerChunkTooShort,
     {"header-chunk-too-short", "the \"TQch\" chunk is shorter than the {header}-byte header: only its bytes were used",
      "A \"TQch\" chunk, which carries settings for the players, is shorter than the 1416 bytes they use: its "
      "bytes were taken, and the rest keeps the loader's defaults."}},
    {Warning::seamClick,
     {"seam-click",
      "{seam} of the loop {loop}{lofi} {jump} against the sound around it ({figure}): a click is likely; sehost "
      "prepare {options} {file} {writes} with the loop's ends moved to where the seam is smoothest",
      "Where the loop comes round, the sound does not go on as it went: the first frame after the seam (or the "
      "slope there) differs from the last before it far more than the sound moves from one frame to the next, "
      "so a player clicks every time round. sehost measures this as sehost plot draws it (\"Seeing the seam\" "
      "below): the figure in dB, from +12 dB on, and in cell values; an alternating loop has a seam at each "
      "turn, and the line names the one that clicks, or both. The command shown writes a copy whose loop ends "
      "are each moved by at most 256 frames to where the seam is smoothest, and says the loop it chose "
      "(section 5); or move the loop's ends in a sound editor. Under a LoFi factor the seam is measured where "
      "the loader puts it, in the stored sample."}},
};
// The array is declared without a bound, so std::size counts the rows really written. With a bound
// of kWarningCount a forgotten row would become an empty one at the end, and the count would still
// agree. Keep the brackets empty when adding a Warning, and put its row at the enum's position.
static_assert(std::size(kWarnings) == kWarningCount && oneRowEachInOrder(kWarnings),
              "every Warning has one row, in the order of the enum");

// Several of these rows are true only under a condition that their words take for granted. The
// three cue rows say that no loop plays, so they do not fit a file whose own loop is in use.
// chunksAfterDataCutShort says that nothing the loader uses was lost; when a loop or player
// settings stand past that point, the warnings chunksNotRead and chunkCutOff are the ones that say
// so. smplLoopOneFrame is for a loop whose first and last frame are equal, while a last frame
// before the first belongs to the warning smplLoopEndsBeforeStart.
constexpr Row<Remark> kRemarks[] = {
    {Remark::smplEndRule,
     {"smpl-end-rule",
      "the \"smpl\" loop {start}..{end} ends on or next to the sample's last frame: the loader marks it to run to "
      "the end (mode 5)",
      "The sampler loop ends on the last frame of the sample or on the one before it (counted after the LoFi "
      "division). The loader passes it on marked as a loop that runs to the end of the sample: its loop mode "
      "ends in 5 instead of 4. That is how the loader reads such loops; nothing is lost."}},
    {Remark::smplLoopOneFrame,
     {"smpl-loop-one-frame", "the \"smpl\" loop starts and ends on frame {first}: the loader ignores such a loop",
      "The sampler chunk holds a loop of a single frame, which some programs write to mean no loop. The "
      "loader ignores it, and no later chunk gives a loop instead."}},
    {Remark::smplChunkWithoutCount,
     {"smpl-chunk-without-count",
      "the \"smpl\" chunk holds {bytes} bytes, too few to count its loops: the loader ignores it",
      "The sampler chunk ends before its count of loops (it needs 32 bytes to hold it), so it gives no loop; "
      "the loader ignores it."}},
    {Remark::loopModeCellBit,
     {"loop-mode-cell-bit",
      "the \"TQlp\" mode word {mode} sets bit 16, which only the loader sets (it tells the players the kind of "
      "cells): it was cleared",
      "The loop mode of a \"TQlp\" chunk has the bit 0x10000 set. That bit is the loader's own word to the "
      "players that the cells are 16-bit: the loader clears the file's setting and sets the bit for 16-bit "
      "cells only."}},
    {Remark::cueRegion,
     {"cue-region",
      "the file marks the region {start}..{end} (a cue point with a length), which the loader does not read as "
      "a loop; to loop it: sehost prepare {options} {file}",
      "No loop plays, but the file marks a region, as some editors write a loop: a cue point in a \"cue \" "
      "chunk with a length in a \"LIST\" chunk. The loader reads neither. The command shown writes a copy with "
      "that region as its loop (section 5)."}},
    {Remark::cuePoints,
     {"cue-points",
      "the file marks {count} cue points ({points}), which the loader does not read as a loop; to loop from the "
      "first to the second: sehost prepare {options} {file}",
      "No loop plays, but the file marks places with cue points (markers), as some editors write loop points. "
      "The loader does not read them. If the first two are the ends of the loop you want, the command shown "
      "writes a copy with that loop; give other frames if not (section 5)."}},
    {Remark::cuePoint,
     {"cue-point",
      "the file marks a cue point at frame {start}, which the loader does not read as a loop; to loop from there "
      "to the end: sehost prepare {options} {file}",
      "No loop plays, but the file marks one place with a cue point (a marker), as some editors write the "
      "start of a loop that runs to the end. The loader does not read it. The command shown writes a copy "
      "with that loop (section 5)."}},
    {Remark::chunksAfterDataCutShort,
     {"chunks-after-data-cut-short",
      "a chunk after \"data\" is cut short (often a missing or extra pad byte): the loader read no further, and "
      "nothing it uses stood after it",
      "After the sound data the loader reads one chunk after another and stops at the first that it finds cut "
      "short, most often because of a pad byte. The chunks from there on hold nothing that the loader reads "
      "(names, markers, broadcast information and the like), so the sample plays as the file means it."}},
    {Remark::rereadOutOfMemory,
     {"reread-out-of-memory",
      "sehost found no memory for its own reading of the file (it needs {need} MiB), so what that reading "
      "finds is not shown: check this file on its own for its warnings",
      "The slot loaded, and what its row shows is the module's own. Besides the module's load, sehost reads "
      "every file itself to find the warnings and notes (section 7), just before the module loads it, and "
      "here even that reading found no block of memory large enough. Nothing about the slot is wrong for "
      "that; check the file on its own, sehost.exe load FILE, to see whether it has warnings."}},
};
// Guards the lookup of remarks as the other two assertions guard theirs. A new Remark needs its
// row in the same change, at the same position as in the enum, or the build stops here.
static_assert(std::size(kRemarks) == kRemarkCount && oneRowEachInOrder(kRemarks),
              "every Remark has one row, in the order of the enum");

}  // namespace

// Returns a reference into the constant table, so nothing is copied and the caller has nothing to
// free. The value is used as an index with no check of its range: a Reason made by casting some
// other integer would read outside the table.
const NoteText& textOf(Reason reason) { return kReasons[static_cast<size_t>(reason)].text; }
// The type of the argument alone decides which table is read. Index 0 is recordAstray here but
// nameTooLong among the reasons, so a value must keep its enum type on the way; passed on as a
// plain number it would no longer say which table it belongs to.
const NoteText& textOf(Warning warning) { return kWarnings[static_cast<size_t>(warning)].text; }
// The last row, rereadOutOfMemory, is the ninth and so has index 8; the assertion after the table
// is what makes that sum hold.
const NoteText& textOf(Remark remark) { return kRemarks[static_cast<size_t>(remark)].text; }

// Gives a phrase that fits the {room} mark of the out-of-memory rows, where it follows "more
// than". With freeNow set and mib "900" the line reads "more than the 900 MiB this process can get
// in one block now"; without it the figure is presented as one measured under wine. The function
// compares nothing: the caller decides which limit applies and passes the number already
// formatted, without its unit, since "MiB" is added here.
std::string memoryRoomText(bool freeNow, const std::string& mib) {
  return freeNow ? "the " + mib + " MiB this process can get in one block now"
                 : "the " + mib + " MiB one block got in a 32-bit Windows program under wine";
}

// Returns a constant string that nobody has to free, or nullptr for a tag without a name here,
// which includes 1, 3 and 0xFFFE. Test the result before making a std::string of it. reasonOf uses
// the nullptr to choose between namedFormatTag and otherFormatTag, so a tag added here changes the
// row its files get. The explanation of namedFormatTag calls the sound compressed, so a tag for
// uncompressed sound would get a false one.
const char* formatTagName(int32_t tag) {
  switch (tag) {
    case 0x0002: return "Microsoft ADPCM";
    // This tag and the next can end in either of two rows: lawFormatTag when sehost prepare can
    // convert the file, namedFormatTag when it cannot. Both rows have a {format} mark, so both
    // tags need a name here even though reasonOf does not ask for it in the first case.
    case 0x0006: return "A-law";
    case 0x0007: return "mu-law";
    case 0x0011: return "IMA ADPCM";
    case 0x0031: return "GSM 6.10";
    case 0x0050: return "MPEG";
    case 0x0055: return "MPEG layer 3";
    default: return nullptr;
  }
}

// Every Refusal the reader can give has a case here: a new one without a row
// stops the build in every configuration, not only where warnings are errors.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
Reason reasonOf(const orlin::LoadDiagnostics& d, const FileFacts& facts) {
  // Going through uint16_t keeps the low 16 bits and drops a sign. A tag of 0xFFFE in a signed
  // 16-bit field is -2; widened directly it would stay -2 and match neither kExtensibleTag nor any
  // case of formatTagName written with its high bit set. After this step it is 65534.
  const auto tag = static_cast<int32_t>(static_cast<uint16_t>(d.formatTag));
  // Splits three of the refusals, noData, formatTag and sampleSize, into a row that promises a
  // copy from sehost prepare and one that does not. The flag must therefore agree with what
  // prepare really does with this file, and facts must describe the same file as d; otherwise the
  // user is sent to a command that refuses, or is not told of one that helps.
  const bool converts = facts.convertible;
  // Leave this switch without a default. A default label would satisfy -Wswitch for every value,
  // and a new Refusal would then compile without a row of its own. Each case returns, so none runs
  // on into the next.
  switch (d.refusal) {
    // The reader found nothing to refuse, yet a reason was asked for. The row's words say that the
    // module left the slot empty all the same, so this result makes sense only for a slot that did
    // not load.
    case Refusal::none: return Reason::unexplained;
    // Gives only the general row. The finer causes, such as notFound, folderIsFile, noPermission
    // or inUse, cannot be told from the refusal code and are never returned by this function. The
    // row's explanation says that none of those causes was found, so they have to be ruled out
    // before it is shown.
    case Refusal::cannotOpen: return Reason::cannotOpen;
    case Refusal::notWave: return Reason::notWave;
    case Refusal::noFmt: return Reason::noFmt;
    // The reader looks for sound data only after the "fmt " chunk, so a file with the two in the
    // other order is refused as having none. Both flags are needed for the dataBeforeFmt row,
    // because its words promise a copy. A file in that order which prepare cannot convert gets
    // noData, whose explanation mentions the order as a possible cause.
    case Refusal::noData: return facts.dataBeforeFmt && converts ? Reason::dataBeforeFmt : Reason::noData;
    // A file misread because of a pad byte can end here too, with a garbled chunk name. This
    // function does not return padByte for it: that row's explanation says the refusal follows on
    // the next line, so the two rows go together and neither replaces the other.
    case Refusal::shortBody: return Reason::shortChunk;
    case Refusal::shortFmt: return Reason::shortFmt;
    case Refusal::formatTag:
      // Of the tags the reader refuses, prepare converts the extensible
      // format's and those of mu-law and A-law.
      if (tag == kExtensibleTag) return converts ? Reason::extensiblePreparable : Reason::extensibleFormat;
      // Takes every convertible tag other than the extensible one to be mu-law or A-law, so it has
      // to stay after the test for kExtensibleTag. A mu-law file (tag 7) that can be converted
      // stops here; the same tag with six channels, say, is not convertible and goes on to the
      // next line. Should prepare learn to convert a further tag, that tag needs its own test
      // before this line, or its files will be described as telephone sound.
      if (converts) return Reason::lawFormatTag;
      // Tag 2 has a name and gives namedFormatTag, whose {format} mark is filled with "Microsoft
      // ADPCM". A tag that is not in the list gives otherFormatTag, whose words show only the
      // number and so need no name.
      return formatTagName(tag) != nullptr ? Reason::namedFormatTag : Reason::otherFormatTag;
    case Refusal::channelCount: return Reason::channelCount;
    case Refusal::emptyData: return Reason::emptyData;
    case Refusal::sampleSize:
      // The tag can be compared without the widening above, since 3 is the same with or without a
      // sign. The bits are not looked at here: a convertible float file gets the row that speaks
      // of 64-bit samples, so facts.convertible must be true for a refused float size only when
      // the samples are 64-bit. Float samples of 16 bits, for instance, belong to floatSampleSize.
      if (d.formatTag == kFloatTag) return converts ? Reason::float64SampleSize : Reason::floatSampleSize;
      // Whatever is not float is taken as integer PCM, because other tags are refused under
      // formatTag. An 8-bit file that can be converted gives pcmPreparableSize, and a 40-bit one
      // gives pcmSampleSize, whose explanation speaks of 0 bits or more than 32.
      return converts ? Reason::pcmPreparableSize : Reason::pcmSampleSize;
    // Always the row that names a setting with which the sample fits. Nothing passed in here says
    // whether such a setting exists, so the choice of outOfMemoryAnySetting falls to the caller,
    // which has the sizes.
    case Refusal::outOfMemory: return Reason::outOfMemory;
    case Refusal::badRequest: return Reason::badRequest;
  }
  // The return is still needed: an enum variable can hold a number that has no name, for instance
  // after a cast, and leaving the function without a value would then be undefined behaviour.
  return Reason::unexplained;  // no value of the enum reaches here
}
#pragma GCC diagnostic pop

// Copies the words from left to right in one pass, replacing each {name} by its value. Inserted
// values are not searched again, so a file called "{size}.wav" comes out as it is. With length
// given as "600", "the name is {length} bytes long" becomes "the name is 600 bytes long". There is
// no way to escape a brace, and empty words give an empty string.
std::string fillIn(std::string_view words, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out;
  size_t at = 0;
  while (at < words.size()) {
    const size_t open = words.find('{', at);
    // Handing npos on when there is no opening brace lets the one test below cover both a missing
    // "{" and one that is never closed.
    const size_t close = open == std::string_view::npos ? open : words.find('}', open);
    // Leaves `at` where it was, before the text not yet copied, so that the append after the loop
    // brings over the whole rest, a lone "{" included.
    if (close == std::string_view::npos) break;
    out.append(words.substr(at, open - at));
    // The name is what stands between the braces, without them. In "a {bc} d" open is 2 and close
    // is 5, so the name is the 2 characters from position 3, "bc". The first "}" ends a mark, so
    // marks cannot be nested: "{a{b}" is read as one mark with the name "a{b".
    const std::string_view name = words.substr(open + 1, close - open - 1);
    const std::string* value = nullptr;
    // The search does not stop at the first match, so if a key is given twice the later value
    // wins. The binding is by reference because `value` points to the text after the loop ends;
    // with a copy in each round it would point to a string that is gone. The list itself lives
    // until the call returns.
    for (const auto& [key, text] : values)
      if (key == name) value = &text;
    // A pointer tells a key that was not given from one whose value is empty. An empty value
    // removes the mark and leaves nothing in its place, which is what a {lofi} after a word needs
    // when there is nothing to add.
    if (value != nullptr) {
      out += *value;
    } else {
      // A mark without a value is copied with both its braces, hence the + 1, so a misspelt or
      // forgotten key shows in the output instead of leaving a gap. It also keeps the {need} and
      // {room} in the explanation of outOfMemory readable, where they refer to the marks of the
      // line itself.
      out.append(words.substr(open, close - open + 1));
    }
    // Goes on just after the closing brace, so each round moves forward and the loop ends. As
    // close is a position inside the words, `at` is at most their size.
    at = close + 1;
  }
  // Copies what follows the last mark, or all of the words if they have none. When the words end
  // in a mark, `at` equals their size and nothing is left to add.
  if (at < words.size()) out.append(words.substr(at));
  return out;
}

}  // namespace sehost

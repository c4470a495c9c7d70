/*
 * Supplies the text for what preparing a file can report, from refusals to remarks about what was
 * changed in the copy. A code indexes a compile-time table whose rows pair a short name and a
 * one-line wording with a longer explanation. textOf hands out the row untouched, while wordsOf
 * builds on it: it fills the wording with the caller's values and then decides by the code's place
 * in the enum whether the line is marked as a note. The order of the enum therefore carries two
 * meanings, the row to read and the kind of line, and the table has to keep to it.
 */
#include "tools/sehost/words/prepare_reasons.h"

#include <iterator>

namespace sehost {

namespace {

using P = PrepareNote;

// Kept out of the rows, so textOf gives the bare wording and only wordsOf adds the mark. The space
// after the colon is the only thing that separates it from the words. A row whose words began with
// "note: " themselves would show it twice when the prefix is added.
constexpr char kNotePrefix[] = "note: ";

// Placeholders are a contract with the callers: renaming one here means renaming it where the
// value is given. Some values must fit the grammar around them: in "{seam} by {after}" the seam
// text has to end in a verb. Explanations repeat figures by hand, such as 256 frames for --snap,
// 16 frames a side, +12 dB and the guide's section numbers, so a change to those must be made here
// too. The explanation of loopSnappedStillClicks starts with "As above" and needs loopSnapped
// right before it; loopSnapped itself counts on an earlier output line that names the loop.
constexpr Row<PrepareNote> kPrepareNotes[] = {
    {P::cannotOpen,
     {"cannot-open", "the file cannot be read: {cause}",
      "sehost could not open the file; after the colon stands why, in the words of section 3 for a file that "
      "cannot be opened (not there, a folder, held by another program, no permission ...). sehost reads the "
      "file with the wide Windows functions, so any name the command line holds is read."}},
    {P::notWave,
     {"not-wave", "not a RIFF WAVE file",
      "The file does not say \"WAVE\" where every WAV file does: it is another kind of file with a .wav name, "
      "or it is damaged. Convert it to WAV in a sound editor."}},
    {P::tooManyChunks,
     {"too-many-chunks", "more than {count} chunks: not a WAV file",
      "The file seems to be made of more sections than any WAV file has; it is most likely damaged or no WAV "
      "file at all."}},
    {P::noFmt,
     {"no-fmt", "no \"fmt \" chunk",
      "The file has no \"fmt \" chunk, which says what kind of sound it holds, so there is nothing to convert "
      "from. The file is damaged or cut short."}},
    {P::noData,
     {"no-data", "no \"data\" chunk: the file holds no audio",
      "The file has no \"data\" chunk, the part that holds the sound; it is damaged, cut short, or holds only "
      "information about a sound."}},
    {P::emptyData,
     {"empty-data", "the \"data\" chunk is empty: the file holds no audio",
      "The file's sound data is empty: there is nothing to load."}},
    {P::noFrame,
     {"no-frame", "the \"data\" chunk holds no complete frame: the file holds no audio",
      "The sound data is shorter than a single frame (most often because the file was cut short right after "
      "its header)."}},
    {P::shortFmt,
     {"short-fmt", "the \"fmt \" chunk holds {bytes} bytes, fewer than its 16 fields",
      "The \"fmt \" chunk is too short to say what the sound is. The file is damaged."}},
    {P::noExtension,
     {"no-extension", "extensible format without its 22-byte extension: the sample format is not given",
      "The file uses the extensible format but leaves out the part that says what the samples are, so there "
      "is no telling how to convert them. Save the file again in a sound editor."}},
    {P::unknownSubFormat,
     {"unknown-sub-format", "extensible format with a sub-format that is not a standard one",
      "The file uses the extensible format with a kind of sample no standard names (a program's own format). "
      "Convert it to plain PCM in the program that made it."}},
    {P::compressedFormat,
     {"compressed-format", "compressed format {format}: only PCM, float, mu-law and A-law can be converted",
      "The sound is compressed (ADPCM, MP3 in a WAV file, GSM and the like). sehost converts only the "
      "uncompressed formats and the two telephone formats mu-law and A-law: decode the file to 16- or 24-bit "
      "PCM in a sound editor."}},
    {P::pcmSampleSize,
     {"pcm-sample-size", "{bits}-bit PCM samples: no container holds them",
      "The file says its samples have 0 bits, or more than 32: no WAV file holds such samples. The file is "
      "damaged."}},
    {P::floatSampleSize,
     {"float-sample-size", "{bits}-bit float samples: only 32- and 64-bit float can be converted",
      "Float samples come in 32 or 64 bits; these have another size. Convert the file in a sound editor."}},
    {P::lawSampleSize,
     {"law-sample-size", "{law} with {bits} bits per sample: it has 8",
      "mu-law and A-law samples have 8 bits each, and this file says otherwise: it is damaged."}},
    {P::channelCount,
     {"channel-count", "{channels} channels: the loader reads only mono and stereo files",
      "The loader plays one or two channels. Mix the file down to stereo or mono, or split it into mono or "
      "stereo files, in a sound editor."}},
    {P::byteSamplesInContainers,
     {"byte-samples-in-containers",
      "{bits}-bit samples in {container}-byte containers (block align {align}): no telling whether they are signed",
      "The file's block align gives samples of 8 bits or fewer a container of several bytes, a layout no "
      "standard describes: such samples may be unsigned, as 8-bit WAV samples are, or signed. sehost does not "
      "guess: convert the file in the program that made it."}},
    {P::containerPlacementUnknown,
     {"container-placement-unknown",
      "{bits}-bit samples in {container}-byte containers (block align {align}): the samples sit at neither end of "
      "their containers, so there is no telling what they are",
      "The file's block align gives each sample a container larger than its bits need, but the samples do not "
      "lie in their containers as such samples do: neither at the top with zeros below them, nor at the bottom "
      "with zeros or their sign above them. Either the block align is wrong and the samples are packed after "
      "all (then the loader reads the file as it is: listen to it), or they are of another kind. sehost does not "
      "guess."}},
    {P::beyondFrames,
     {"beyond-frames", "{option} {start}:{end} reaches past the file's {frames} frames",
      "The end of the loop or play region you asked for lies after the last frame of the file. Frames count "
      "from 0, and the end is the frame after the last one to play, so the whole file is 0:{frames}. sehost "
      "load shows a file's frames."}},
    {P::loaderRefuses,
     {"loader-refuses", "it reads correctly here, yet the loader refuses it ({reason})",
      "sehost finds the file in order, yet the loader refuses it, for the reason given (for instance a "
      "sample too large for the memory). Preparing cannot change that."}},
    {P::outputIsInput,
     {"output-is-input", "{output} is one of the input files",
      "The copy would take the name of a file you gave as an input, and inputs are never replaced. Prepare "
      "the files one at a time, or into another folder with --out."}},
    {P::writtenEarlier,
     {"written-earlier", "{output} was written for an earlier file of this run",
      "Two of the files you gave have the same name (in different folders), and their copies would land on "
      "the same name. Prepare them into different folders with --out."}},
    {P::outputExists,
     {"output-exists", "{output} exists (--force replaces it)",
      "A copy of that name is already there, perhaps from an earlier run. It is never replaced unless you "
      "add --force."}},
    {P::outputNameNotInCodePage,
     {"output-name-not-in-code-page",
      "the copy's name {output} holds {characters}, which the Windows code page {codePage} lacks: the module "
      "could not open the copy",
      "The copy takes the file's name, and that name (or its folder's) has characters the Windows code page "
      "lacks, which the module cannot open (section 3). Rename the file, or prepare into a folder with --out, "
      "with characters of your code page."}},
    {P::tooLarge,
     {"too-large", "the prepared copy would be larger than the 4 GiB a WAV file can hold",
      "Converting makes the sound larger (8-bit and mu-law or A-law samples become 16-bit), and the copy "
      "would not fit in a WAV file. Cut the file into parts first."}},
    {P::inputChanged,
     {"input-changed", "the input changed while it was read",
      "The file became shorter while sehost copied it (another program was writing it). Run sehost again "
      "once that program is done."}},
    {P::checkOutOfMemory,
     {"check-out-of-memory", "the copy could not be checked: {reason}; the copy was removed",
      "sehost loads every copy it writes before it keeps it, and this one does not fit the memory sehost can "
      "get, even under the settings that take the least (16bit, Mono, LoFi 1/16): the figures say what it "
      "needs. The copy was removed. A sample this large does not load in a 32-bit host either: cut it into "
      "shorter files."}},
    {P::checkCannotOpen,
     {"check-cannot-open", "the copy written could not be loaded to check it: {cause}",
      "sehost loads every copy it writes before it keeps it, and the module could not open this one, for "
      "the reason given (a name too long for the file functions, for instance); the copy was removed. Prepare "
      "into a folder with a shorter path with --out."}},
    {P::notAsIntended,
     {"not-as-intended", "the copy written does not load as intended; this is a fault of sehost",
      "sehost loads every copy it writes before it keeps it, and this one did not load as it should; the "
      "copy was removed. Please report it with the file."}},

    {P::snapOutOfMemory,
     {"snap-out-of-memory",
      "--snap: the copy does not fit the memory sehost can get, even in 16-bit cells ({need} MiB), and its seams "
      "are compared at the file's own rate; the copy was removed",
      "To find the smoothest loop, sehost loads the copy at the file's own rate (LoFi 1), where the loop's frames "
      "are the file's, and this one does not fit the memory sehost can get even in 16-bit cells. The copy was "
      "removed. Give the loop without --snap, or cut the file into shorter ones."}},
    {P::formatConverted,
     {"format-converted", "{from} to {to}",
      "The samples were converted to a kind the loader reads, and nothing of the sound is lost: the "
      "extensible format becomes the plain one with the same samples; 8-bit samples, mu-law and A-law become "
      "16-bit; 12- and 20-bit samples stay exactly as they are in their 16- or 24-bit containers; samples that "
      "the block align puts in larger containers (24-bit samples in 4 bytes, for instance) become PCM of the "
      "container's size, each value in its top bits; a big-endian (RIFX) file becomes an ordinary "
      "little-endian one. Only 64-bit float becomes 32-bit float, each sample rounded to the nearest 32-bit "
      "value, far below what anyone can hear."}},
    {P::dataMoved,
     {"data-moved", "put the \"data\" chunk after \"fmt \"",
      "The file had its sound data before the chunk that describes it, an order the loader does not read."}},
    {P::padByteGone,
     {"pad-byte-gone",
      "no pad byte left for the loader to trip over (it misread the file after the odd-sized \"{chunk}\" chunk "
      "of {size} bytes)",
      "The file had an odd-sized chunk with its padding byte (section 3, \"The pad byte\"), which threw the "
      "loader off; in the copy no chunk is followed by a byte the loader would have to skip."}},
    {P::dataCutShortKept,
     {"data-cut-short-kept",
      "the \"data\" chunk declares {declared} bytes, the file holds {present}: kept the {frames} whole frames "
      "present",
      "The file says it holds more sound than it does (a recording that was not closed properly): the copy "
      "holds the sound that is there, in whole frames, and says so in its header."}},
    {P::incompleteFrame,
     {"incomplete-frame", "left out the incomplete frame at the end of \"data\"",
      "The sound data ended in the middle of a frame (a left sample without its right one, for instance). "
      "The loader would have made a frame of it with a value that is not in the file."}},
    {P::shortLoopChunkLeftOut,
     {"short-loop-chunk", "left out a \"TQlp\" chunk shorter than its 24 bytes, which the loader ignores",
      "A \"TQlp\" chunk too short to hold a loop was dropped; the loader ignored it anyway."}},
    {P::headersMerged,
     {"headers-merged", "merged the {count} \"TQch\" chunks into one, as the loader applies them",
      "The file had several chunks of player settings after the sound data; the loader applies them one "
      "after the other. The copy holds the one set of settings that results."}},
    {P::chunksLeftOut,
     {"chunks-left-out", "left out chunks the loader ignores: {chunks}",
      "These chunks (names, tags, markers, broadcast information and the like) mean nothing to the loader "
      "and are not in the copy; the original keeps them. A \"TQch\" chunk before the sound data is one of "
      "them: the loader reads player settings only after the sound."}},
    {P::loopWritten,
     {"loop-written", "wrote a \"TQlp\" chunk: {loop}",
      "The copy carries the loader's own loop chunk (section 5) with what you gave with --loop and --play. "
      "After the colon stands what the loader makes of the copy, as sehost load shows it: the play region "
      "and the loop, which is the file's own (its \"smpl\" loop, or the whole sample) where you gave no "
      "--loop. sehost loads the copy and checks that the loader reads exactly that."}},
    {P::loopReplaced,
     {"loop-replaced", "replaced the \"TQlp\" chunk: the file gives {old}, the copy {loop}",
      "The file had a \"TQlp\" chunk already. The copy has a new one, where the old one stood among the loop "
      "chunks: what you gave with --loop or --play, and for the part you did not give, what the old chunk "
      "said, so that a loop you did not touch stays exactly as it was. Both sides say what the loader makes "
      "of the file and of the copy, as sehost load shows it; sehost loads the copy and checks it."}},
    {P::loopSnapped,
     {"loop-snapped", "--snap moved the loop {given} to {chosen}, where {seam} by {after} instead of {before}",
      "You gave --snap: sehost loaded the copy, measured the seam of the loop you gave (both turns of an "
      "alternating one) as sehost plot draws it (section 7, \"Seeing the seam\"), and, since a click was likely, "
      "moved each end by at most the frames --snap allows (256 unless you give a number) to where what the "
      "player plays after the seam matches what the sound itself did there, in value and slope, over 16 frames "
      "on each side, both channels; among loops alike to the smoothest, the one whose ends move least. The copy "
      "holds the loop chosen, which the line before names too."}},
    {P::loopSnappedStillClicks,
     {"loop-snapped-still-clicks",
      "--snap moved the loop {given} to {chosen}, where {seam} by {after} instead of {before}: the smoothest "
      "within {frames} frames, yet a click is still likely",
      "As above, but no loop whose ends lie within the frames --snap allows is smooth: the copy holds the "
      "smoothest of them, and a click is still likely. Allow more frames, or choose other ends."}},
    {P::loopSnapKept,
     {"loop-snap-kept", "--snap kept the loop {given}: {seam} by {before}, no click expected",
      "The seam of the loop you gave is smooth already (below +12 dB): --snap leaves it as it is."}},
    {P::loopSnapNoBetter,
     {"loop-snap-no-better",
      "--snap kept the loop {given}: no loop within {frames} frames of its ends is smoother, and {seam} by {before}: "
      "a click is still likely",
      "The seam of the loop you gave is likely to click, but no loop whose ends lie within the frames --snap allows "
      "has a smoother one: the copy keeps the loop as you gave it. Allow more frames (--snap 1024), or choose other "
      "ends; a sound that changes much along the loop (a decay, a sweep) has no smooth seam at all, and is better "
      "looped where it is steady."}},
    {P::loopSnapNoRoom,
     {"loop-snap-no-room",
      "--snap kept the loop {given}: the sample has too few frames around its ends to compare seams",
      "The file is so short, or the loop so close to its ends, that fewer than 8 frames lie on a side of a seam: "
      "--snap leaves the loop as you gave it."}},
    {P::chunksRewritten,
     {"chunks-rewritten", "rewrote the chunks so that the loader reads them as RIFF has them",
      "The chunks of the file were laid out again, in the order and sizes the loader reads."}},

    {P::dataCutShortLoaded,
     {"data-cut-short-loaded",
      "the \"data\" chunk declares {declared} bytes, the file holds {present}: the loader loads the {frames} "
      "frames present",
      "The file says it holds more sound than it does, and the loader loads the sound that is there, just as "
      "a copy would hold it."}},
    {P::checkedSmaller,
     {"checked-smaller",
      "the copy was checked under --storage 16bit --stereo Mono --lofi 16, as under the loader's defaults there is "
      "{reason}",
      "sehost loads every copy it writes before it keeps it. Under the loader's defaults (Mixed, Stereo, LoFi 1) "
      "this one does not fit the memory sehost can get, so it was checked under the settings that take the "
      "least; what the check looks at (every chunk read, all the sound data found) is the same under any "
      "settings. The figures say what the sample needs: in a patch it loads only under settings that make it "
      "fit (section 6)."}},
};
// Both halves are needed. The size alone would accept two swapped rows: with noFmt and noData
// exchanged the count is the same, yet a file without a "fmt " chunk would be reported as having
// no "data" chunk. The array takes its size from its rows, so a forgotten row makes it shorter and
// the comparison of sizes fails. The check runs while compiling and costs nothing later. It covers
// the codes and not the texts: a misspelt placeholder or a short name used twice passes it, and
// has to be looked for by eye.
static_assert(std::size(kPrepareNotes) == kPrepareNoteCount && oneRowEachInOrder(kPrepareNotes),
              "every PrepareNote has one row, in the order of the enum");

}  // namespace

// Goes straight to the row by the enumerator's value, without a search and without a range check,
// so a number cast to PrepareNote must be a real enumerator before it comes here. The result is
// the text as the table has it: placeholders still in braces and no "note: " in front, which suits
// a listing of the messages but not a line for the user. It refers to constant data that lasts as
// long as the program, so a caller may keep the reference.
const NoteText& textOf(PrepareNote note) { return kPrepareNotes[static_cast<size_t>(note)].text; }

// Values are matched to the words by name, and they are strings, so the caller formats numbers
// first. The same name can mean different things in different rows: {frames} is the length of the
// file in beyondFrames, but the distance --snap may move an end in loopSnappedStillClicks. For
// beyondFrames the values --loop, 0, 5000 and 4800 give "--loop 0:5000 reaches past the file's
// 4800 frames"; an end of 4800 would still be inside, since the end is the frame after the last
// one played. Rows such as notWave have no placeholder and need no values.
std::string wordsOf(PrepareNote note, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  // Only the one-line wording goes through fillIn; the explanation stays in the table. For
  // dataCutShortKept with 1000 bytes declared and 402 present in 4-byte frames, the caller has to
  // pass 100 as {frames}, because 402 / 4 leaves 2 bytes that make no whole frame; no arithmetic
  // is done here. The filled text is a string of its own, so the values need to live only until
  // the call returns. Filling comes before the prefix, which keeps the prefix out of the text that
  // is searched for placeholders.
  const std::string words = fillIn(textOf(note).words, values);
  // The kind of line depends on position alone: codes from kFirstPrepareNote on get the prefix,
  // those before it are returned bare. Moving an enumerator and its row together across that
  // border changes how its line begins, and the static_assert above still passes, so a new code
  // has to be put on the right side by hand. The blank lines between the rows play no part in it.
  // With the prefix, words such as "merged the 3 "TQch" chunks into one" come out after "note: ".
  // The plus works on the char array because its other operand is a std::string.
  return note >= kFirstPrepareNote ? kNotePrefix + words : words;
}

}  // namespace sehost

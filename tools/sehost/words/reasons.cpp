#include "tools/sehost/words/reasons.h"

#include <iterator>

namespace sehost {

namespace {

using orlin::Refusal;

constexpr int32_t kFloatTag = 3;
constexpr int32_t kExtensibleTag = 0xFFFE;

constexpr Row<Reason> kReasons[] = {
    {Reason::nameTooLong,
     {"name-too-long", "the name is {length} bytes long, longer than the {longest} bytes the host passes",
      "SynthEdit hands the loader at most 511 bytes of a file's name, its folders included, and this name is "
      "longer, so the file cannot be opened. Move the file to a folder with a shorter path, or shorten its "
      "name."}},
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
     {"cannot-open", "the file cannot be opened",
      "The name on the pin is empty or misspelt, the file is not there, or Windows does not let it be read "
      "(another program holds it locked, or you may not read that folder). Check the name, folders "
      "included."}},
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
     {"out-of-memory", "not enough memory for the sample",
      "The sample does not fit in the memory that the program (SynthEdit, or sehost while it checks files) "
      "has left. See \"Limits\": load fewer or shorter samples, or choose settings that take less memory: "
      "\"16bit\" storage (or \"Mixed\", for 16-bit files), \"Mono\" for stereo files, a LoFi factor."}},
    {Reason::badRequest,
     {"bad-request", "the reader refused the load request",
      "The loader was asked for a LoFi factor other than 1, 2, 4, 8 and 16, which none of the pin's choices "
      "gives (a damaged patch, for instance). Choose the LoFi setting again."}},
};
static_assert(std::size(kReasons) == kReasonCount && oneRowEachInOrder(kReasons),
              "every Reason has one row, in the order of the enum");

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
    {Warning::smplLoopIgnored,
     {"smpl-loop-ignored", "a \"smpl\" loop was ignored: its end is not after its start",
      "The sampler loop of a \"smpl\" chunk ends where it starts, or before: the loader ignores it. A loop "
      "chunk later in the file may still give a loop; otherwise the whole sample is the loop."}},
    {Warning::smplEndRule,
     {"smpl-end-rule", "the \"smpl\" loop ends at or next to the sample's end: it follows the end rule (mode 5)",
      "The sampler loop ends on the last frame of the sample or on the one before it. The loader marks it as "
      "a loop that runs to the end of the sample: the loop mode ends in 5."}},
    {Warning::loopFellBack,
     {"loop-fell-back", "the loop does not fit the sample: it fell back to the whole sample",
      "The loop starts or ends outside the sample (counted after the LoFi division): the loader makes the "
      "whole sample the loop instead, with loop mode 3."}},
    {Warning::dataSizeReduced,
     {"data-size-reduced", "the \"data\" chunk declares {declared} bytes but the file holds {present}: those were loaded",
      "The file says it holds more sound than it does (a recording that was not closed properly, or a file "
      "still being written). The loader loads the sound that is there."}},
    {Warning::loopChunkTooShort,
     {"loop-chunk-too-short", "a \"TQlp\" or \"smpl\" chunk is too short for its fields: ignored",
      "A \"TQlp\" or \"smpl\" chunk is too short to hold a loop: the loader ignores it."}},
    {Warning::headerChunkTooShort,
     {"header-chunk-too-short", "the \"TQch\" chunk is shorter than the {header}-byte header: only its bytes were used",
      "A \"TQch\" chunk, which carries settings for the players, is shorter than the 1416 bytes they use: its "
      "bytes were taken, and the rest keeps the loader's defaults."}},
    {Warning::chunksAfterDataCutShort,
     {"chunks-after-data-cut-short",
      "a chunk after \"data\" is cut short (often a missing or extra pad byte): the chunks from there on were "
      "not read",
      "A chunk after the sound data is cut short, most often because of an odd-sized chunk before it: the "
      "loader stops reading there, so loops and player settings in the chunks from there on are not taken. "
      "The sound itself is loaded. If a loop is missing, save the file again without extra chunks."}},
};
static_assert(std::size(kWarnings) == kWarningCount && oneRowEachInOrder(kWarnings),
              "every Warning has one row, in the order of the enum");

}  // namespace

const NoteText& textOf(Reason reason) { return kReasons[static_cast<size_t>(reason)].text; }
const NoteText& textOf(Warning warning) { return kWarnings[static_cast<size_t>(warning)].text; }

const char* formatTagName(int32_t tag) {
  switch (tag) {
    case 0x0002: return "Microsoft ADPCM";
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
  const auto tag = static_cast<int32_t>(static_cast<uint16_t>(d.formatTag));
  const bool converts = facts.convertible;
  switch (d.refusal) {
    case Refusal::none: return Reason::unexplained;
    case Refusal::cannotOpen: return Reason::cannotOpen;
    case Refusal::notWave: return Reason::notWave;
    case Refusal::noFmt: return Reason::noFmt;
    case Refusal::noData: return facts.dataBeforeFmt && converts ? Reason::dataBeforeFmt : Reason::noData;
    case Refusal::shortBody: return Reason::shortChunk;
    case Refusal::shortFmt: return Reason::shortFmt;
    case Refusal::formatTag:
      // Of the tags the reader refuses, prepare converts the extensible
      // format's and those of mu-law and A-law.
      if (tag == kExtensibleTag) return converts ? Reason::extensiblePreparable : Reason::extensibleFormat;
      if (converts) return Reason::lawFormatTag;
      return formatTagName(tag) != nullptr ? Reason::namedFormatTag : Reason::otherFormatTag;
    case Refusal::channelCount: return Reason::channelCount;
    case Refusal::emptyData: return Reason::emptyData;
    case Refusal::sampleSize:
      if (d.formatTag == kFloatTag) return converts ? Reason::float64SampleSize : Reason::floatSampleSize;
      return converts ? Reason::pcmPreparableSize : Reason::pcmSampleSize;
    case Refusal::outOfMemory: return Reason::outOfMemory;
    case Refusal::badRequest: return Reason::badRequest;
  }
  return Reason::unexplained;  // no value of the enum reaches here
}
#pragma GCC diagnostic pop

std::string fillIn(std::string_view words, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out;
  size_t at = 0;
  while (at < words.size()) {
    const size_t open = words.find('{', at);
    const size_t close = open == std::string_view::npos ? open : words.find('}', open);
    if (close == std::string_view::npos) break;
    out.append(words.substr(at, open - at));
    const std::string_view name = words.substr(open + 1, close - open - 1);
    const std::string* value = nullptr;
    for (const auto& [key, text] : values)
      if (key == name) value = &text;
    if (value != nullptr) {
      out += *value;
    } else {
      out.append(words.substr(open, close - open + 1));
    }
    at = close + 1;
  }
  if (at < words.size()) out.append(words.substr(at));
  return out;
}

}  // namespace sehost

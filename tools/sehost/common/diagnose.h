// Why a slot is empty, and what a player would stumble over in a loaded one,
// in words a patch builder understands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/player.h"
#include "tools/sehost/common/memory.h"
#include "tools/sehost/common/loop_account.h"
#include "tools/sehost/common/options.h"
#include "tools/sehost/words/reasons.h"
#include "wav/wav_reader.h"

namespace sehost {

// An odd-sized chunk before "data" that the file follows with the RIFF pad
// byte. The loader does not skip pad bytes, so it reads the next chunk header
// one byte too early and misreads the rest of the file.
struct PaddedChunk {
  std::string id;
  uint32_t size = 0;
};

// The play region and loop the re-read's record holds, in frames of the
// stored sample, and its mode word.
struct RecordRegion {
  int32_t frameCount = 0;
  int64_t playStart = 0;
  int64_t playEnd = 0;
  int64_t loopStart = 0;
  int64_t loopEnd = 0;
  uint32_t loopMode = 0;
  int32_t loopFraction = 0;
  bool operator==(const RecordRegion&) const = default;
};

struct Diagnosis {
  int32_t result = -1;  // the re-read's result: 0 loaded, -1 refused
  RecordRegion region;  // result 0: what the record says
  // The name does not fit the host's file-name buffer: the host hands the
  // module a name no file system opens, and the file was not read here.
  bool nameTooLong = false;
  size_t nameBytes = 0;
  orlin::LoadDiagnostics diagnostics{};
  // The file could not be opened: why, as sehost finds it (openCauseNote).
  bool hasOpenCause = false;
  Note openCause;
  bool hasPaddedChunk = false;
  PaddedChunk paddedChunk;
  // What sehost read in the file itself, as RIFF has it: its first "fmt "
  // and the chunks before it.
  bool bigEndian = false;  // a "RIFX" file
  FileFacts facts;
  // The kind of samples its first "fmt " describes (convert::describeFormat),
  // when prepare converts them; else why it does not, in prepare's words.
  std::string formatWords;
  std::string notConvertible;
  // Its block align and bits per sample, and the container bytes they give
  // a plain PCM sample (convert::containerBytesOf; 0: none larger).
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t containerBytes = 0;
  // The block the loader allocates for the file under the settings, and
  // under them with 16-bit cells; 0 when it reads no such samples.
  uint64_t blockBytes = 0;
  uint64_t int16BlockBytes = 0;
  // The settings of the re-read, and for a refusal for memory the figures
  // and the change that fits.
  LoadSettings settings;
  MemoryAdvice memory;
  // The file's loop chunks and cue points, and what the reader's rules made
  // of the loop chunks; with the name and LoFi factor, for the loop's account.
  riff::LoopChunks loopChunks;
  LoopReplay loopReplay;
  std::string name;  // the file pin's text
  int32_t lofi = 1;
};

// Reads the file `name` (UTF-8, as the user wrote it) again, in this
// process, with the same settings as the module, and collects the reader's
// diagnostics. The reader gets the name as the module does (pinTextOf).
Diagnosis diagnoseFile(const std::string& name, const LoadSettings& settings);

// Why a slot stayed empty, the cause first: the pad byte when it applies, then
// the reader's refusal.
std::vector<Note> refusalNotes(const Diagnosis& diagnosis);

// What a player would meet in a loaded slot, one finding each, warnings and
// notes: what the reference player's checks found in the record first, then
// the reader's findings, the loop's account among them.
std::vector<Note> warningNotes(const hostsim::player::SlotRead& view, const Diagnosis& diagnosis);

}  // namespace sehost

// Why a slot is empty, and what a player would stumble over in a loaded one,
// in words a patch builder understands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
  // The settings of the re-read, and for a refusal for memory the figures
  // (the block it needs among them) and the change that fits.
  LoadSettings settings;
  MemoryAdvice memory;
  // The file's loop chunks and cue points, and what the reader's rules made
  // of the loop chunks, for the loop's account.
  riff::LoopChunks loopChunks;
  LoopReplay loopReplay;
};

// One load by the reader linked into sehost, of the file the pin text
// `pinText` names as the host resolves it, under `settings`, into a scratch
// record and buffer entry that belong to no store: the reader's result, 0 or
// -1 (orlin::loadDiagnostics says why). After a load that succeeded `use`
// gets the record and the buffer entry while they live; the buffer is freed
// then. No load of the module may run meanwhile: the reader's state is
// process-wide.
using LoadedFn = std::function<void(const orlin::SampleInfo& record, const void* bufferEntry)>;
int32_t loadHere(const std::string& pinText, const LoadSettings& settings, const LoadedFn& use);

// Reads the file `name` (UTF-8, as the user wrote it) again, in this
// process, with the same settings as the module, and collects the reader's
// diagnostics. The reader gets the name as the module does (pinTextOf).
Diagnosis diagnoseFile(const std::string& name, const LoadSettings& settings);

// Why a slot stayed empty, the cause first: the pad byte when it applies, then
// the reader's refusal.
std::vector<Note> refusalNotes(const Diagnosis& diagnosis);

// What a player would meet in a loaded slot, one finding each, warnings and
// notes: what the reference player's checks found in the record first, then
// the reader's findings, the loop's account among them. `file` is the name
// as the user wrote it, for the commands the account shows. Where the re-read
// ran out of memory, a note says that its findings are missing.
std::vector<Note> warningNotes(const hostsim::player::SlotRead& view, const Diagnosis& diagnosis,
                               const std::string& file);

}  // namespace sehost

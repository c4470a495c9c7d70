#include "tools/sehost/common/diagnose.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "hostsim/hostsim.h"
#include "module/module.h"
#include "store/sample_buffer.h"
#include "tools/sehost/common/open_cause.h"
#include "tools/sehost/common/pin_text.h"
#include "tools/sehost/words/text_format.h"
#include "wav/play_region.h"
#include "tools/sehost/wavfile/riff_file.h"
#include "tools/sehost/wavfile/sample_convert.h"
#include "tools/sehost/words/prepare_reasons.h"

namespace sehost {

namespace {

// The longest name the host passes: its buffer less the terminator.
constexpr size_t kLongestName = orlin::kFileNameBytes - 1;

std::string hexByte(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(c));
  return text;
}

std::string hexTag(int32_t tag) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(tag));
  return text;
}

// A chunk id for a message: its four bytes, non-printable ones as \xNN.
std::string chunkName(const char* id) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += hexByte(c);
    }
  }
  return out;
}

// Walks the chunks before "data" of the file at `path` as the RIFF rule has
// it (one pad byte after an odd-sized body) and reports the first odd-sized
// chunk, when this walk reaches "data" past it. Only headers are read.
bool findPaddedChunk(const std::string& path, PaddedChunk& found) {
  std::ifstream in(nativePath(path), std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const auto fileBytes = static_cast<uint64_t>(in.tellg());
  uint8_t riff[orlin::kRiffHeaderBytes];
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(riff), sizeof riff) ||
      std::memcmp(riff + 8, orlin::kWaveFormType, sizeof orlin::kWaveFormType) != 0)
    return false;

  bool sawOdd = false;
  uint64_t at = orlin::kRiffHeaderBytes;
  while (at + orlin::kChunkHeaderBytes <= fileBytes) {
    char header[orlin::kChunkHeaderBytes];
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(header, sizeof header)) return false;
    if (std::memcmp(header, orlin::kDataChunkId, sizeof orlin::kDataChunkId) == 0) return sawOdd;
    uint32_t size;
    std::memcpy(&size, header + 4, sizeof size);
    if ((size & 1u) != 0 && !sawOdd) {
      sawOdd = true;
      found.id = chunkName(header);
      found.size = size;
    }
    at += orlin::kChunkHeaderBytes + static_cast<uint64_t>(size) + (size & 1u);
  }
  return false;
}

// The file's form and first "fmt " chunk, read as RIFF has them (only
// headers and the "fmt " body are read), into `out`.
void readFacts(const std::string& path, Diagnosis& out) {
  riff::InputFile in;
  riff::Layout layout;
  if (!in.open(path) || riff::readLayout(in, layout) != riff::LayoutError::none) return;
  out.bigEndian = layout.bigEndian;
  out.notConvertible = wordsOf(PrepareNote::noFmt);
  bool dataFirst = false;
  for (const riff::Chunk& c : layout.chunks) {
    if (c.id.is(orlin::kDataChunkId)) dataFirst = true;
    if (!c.id.is(orlin::kFmtChunkId)) continue;
    uint8_t body[convert::kFormatReadBytes] = {};
    const size_t bytes = in.readAt(c.bodyAt(), body, static_cast<size_t>(std::min<uint64_t>(c.present, sizeof body)));
    const convert::FormatResult format = convert::readFormat(body, bytes, layout.bigEndian);
    const convert::Format& f = format.format;
    out.facts.dataBeforeFmt = dataFirst;
    out.facts.convertible = format.ok;
    out.formatWords = format.ok ? convert::describeFormat(f) : std::string();
    out.notConvertible = format.ok ? std::string() : format.why;
    out.blockAlign = f.blockAlign;
    out.bitsPerSample = f.bitsPerSample;
    out.containerBytes = convert::containerBytesOf(f.formatTag, f.channels, f.bitsPerSample, f.blockAlign);
    return;
  }
}

// A refusal for memory, with its figures and the change that fits.
Note memoryNote(const Diagnosis& diagnosis) {
  const orlin::LoadDiagnostics& d = diagnosis.diagnostics;
  const MemoryAdvice& m = diagnosis.memory;
  const char* channels = d.channelCount != 2 ? "mono" : diagnosis.settings.stereo != 0 ? "stereo" : "stereo mixed to mono";
  return noteOf(m.changeFits ? Reason::outOfMemory : Reason::outOfMemoryAnySetting,
                {{"need", mibText(m.needBytes)},
                 {"cells", m.int16Cells ? "int16" : "float32"},
                 {"channels", channels},
                 {"lofi", std::to_string(diagnosis.settings.lofi)},
                 {"room", memoryRoomText(m.roomIsFreeNow, mibText(m.roomBytes))},
                 {"change", m.change},
                 {"fit", mibText(m.changeBytes)}});
}

Note refusalNote(const orlin::LoadDiagnostics& d, const FileFacts& facts) {
  const auto tag = static_cast<int32_t>(static_cast<uint16_t>(d.formatTag));
  const char* format = formatTagName(tag);
  return noteOf(reasonOf(d, facts), {{"chunk", chunkName(d.chunkId)},
                              {"size", std::to_string(d.chunkSize)},
                              {"bytes", std::to_string(orlin::kFmtFieldBytes)},
                              {"tag", hexTag(tag)},
                              {"format", format != nullptr ? format : ""},
                              {"channels", std::to_string(d.channelCount)},
                              {"bits", std::to_string(d.bitsPerSample)}});
}

// A pad byte throws the walk to "fmt " or to "data" off; it shows as one of
// these refusals.
bool walkRefusal(orlin::Refusal r) {
  using orlin::Refusal;
  return r == Refusal::noFmt || r == Refusal::noData || r == Refusal::shortBody;
}

}  // namespace

int32_t loadHere(const std::string& pinText, const LoadSettings& settings, const LoadedFn& use) {
  char path[orlin::kFileNameBytes] = {};
  const std::string resolved = hostsim::resolveFileName(pinText, "", orlin::kFileNameBytes);
  std::memcpy(path, resolved.data(), std::min(resolved.size(), sizeof path - 1));
  orlin::SampleInfo scratchRecord{};
  void* scratchBuffer = nullptr;
  orlin::LoadRequest request{};
  request.path = path;
  request.infoRecord = &scratchRecord;
  request.bufferSlot = &scratchBuffer;
  request.normaliseGain = orlin::gainTable[settings.normalise];
  request.hostSampleRate = settings.sampleRate;
  request.lofiFactor = settings.lofi;
  request.stereoMode = settings.stereo;
  request.normaliseIndex = settings.normalise;
  request.storageMode = settings.storage;
  const int32_t result = orlin::readWavFile(&request);
  if (result == 0 && use) use(scratchRecord, scratchBuffer);
  orlin::releaseSampleBuffer(scratchBuffer);
  return result;
}

// The module library exports only its two entry points, so the reason for a
// refusal inside it cannot be read out of it. sehost links the same reader,
// runs it again here on the same file with the same settings, into a scratch
// record and buffer entry that belong to no store, and takes the reader's
// diagnostics from that run. What sehost shows as loaded always comes from
// the module itself, through hostsim.
Diagnosis diagnoseFile(const std::string& name, const LoadSettings& settings) {
  Diagnosis out;
  const PinText pin = pinTextOf(name);
  const std::string& pinText = pin.text;
  if (pinText.size() > kLongestName) {
    out.nameTooLong = true;
    out.nameBytes = pinText.size();
    return out;
  }
  out.result = loadHere(pinText, settings, [&](const orlin::SampleInfo& r, const void*) {
    const auto cellBytes = static_cast<int64_t>((r.loopMode & orlin::kLoopModeInt16Cells) != 0 ? sizeof(int16_t)
                                                                                              : sizeof(float));
    const auto frameOf = [&](const void* at) {
      return (static_cast<const char*>(at) - static_cast<const char*>(r.samplePtr)) / cellBytes;
    };
    out.region = {r.frameCount,          frameOf(r.playStartPtr), frameOf(r.playEndPtr),
                  frameOf(r.loopStartPtr), frameOf(r.loopEndPtr),   r.loopMode,
                  r.loopFraction};
  });
  out.diagnostics = orlin::loadDiagnostics;
  out.settings = settings;
  if (out.result != 0 && out.diagnostics.refusal == orlin::Refusal::outOfMemory)
    out.memory = adviseMemory(out.diagnostics, settings);
  if (out.result != 0 && out.diagnostics.refusal == orlin::Refusal::cannotOpen) {
    out.hasOpenCause = true;
    out.openCause = openCauseNote(name, &pin);
    return out;
  }

  // sehost's own reads take the name as the user wrote it.
  readFacts(name, out);
  if (out.result == 0) {
    out.loopChunks = riff::readLoopChunks(name);
    out.loopReplay = replayLoopChunks(out.loopChunks.parsed);
  }
  // A big-endian file's sizes, read as little-endian, are no odd sizes.
  if (out.result != 0 && walkRefusal(out.diagnostics.refusal) && !out.bigEndian)
    out.hasPaddedChunk = findPaddedChunk(name, out.paddedChunk);
  return out;
}

std::vector<Note> refusalNotes(const Diagnosis& diagnosis) {
  std::vector<Note> notes;
  if (diagnosis.nameTooLong) {
    notes.push_back(noteOf(Reason::nameTooLong, {{"length", std::to_string(diagnosis.nameBytes)},
                                                 {"longest", std::to_string(kLongestName)}}));
    return notes;
  }
  if (diagnosis.hasOpenCause) {
    notes.push_back(diagnosis.openCause);
    return notes;
  }
  // A big-endian file's refusal comes from fields read byte-swapped (its
  // format tag 1 reads as 0x0100): only what the file is, is said.
  if (diagnosis.bigEndian) {
    notes.push_back(diagnosis.facts.convertible ? noteOf(Reason::bigEndian, {{"format", diagnosis.formatWords}})
                                                : noteOf(Reason::bigEndianOther, {{"why", diagnosis.notConvertible}}));
    return notes;
  }
  // A pad byte is the cause; the refusal follows from the bytes misread, so
  // the file's own facts do not pick its row.
  if (diagnosis.hasPaddedChunk)
    notes.push_back(noteOf(Reason::padByte, {{"chunk", diagnosis.paddedChunk.id},
                                             {"size", std::to_string(diagnosis.paddedChunk.size)}}));
  if (diagnosis.diagnostics.refusal == orlin::Refusal::outOfMemory) {
    notes.push_back(memoryNote(diagnosis));
  } else {
    notes.push_back(refusalNote(diagnosis.diagnostics, diagnosis.hasPaddedChunk ? FileFacts{} : diagnosis.facts));
  }
  return notes;
}

std::vector<Note> warningNotes(const hostsim::player::SlotRead& view, const Diagnosis& diagnosis,
                               const std::string& file) {
  std::vector<Note> notes;
  for (const hostsim::player::Violation& v : view.violations)
    notes.push_back(noteOf(Warning::recordAstray, {{"fault", hostsim::player::faultName(v.fault)},
                                                   {"detail", v.text()}}));
  if (view.loopStart >= view.loopEnd)
    notes.push_back(noteOf(Warning::loopStartNotBeforeEnd,
                           {{"start", std::to_string(view.loopStart)}, {"end", std::to_string(view.loopEnd)}}));

  // The reader's findings count only when the re-read loaded the file as
  // well. One that found no memory beside the module's samples says so.
  if (diagnosis.result != 0) {
    if (diagnosis.diagnostics.refusal == orlin::Refusal::outOfMemory)
      notes.push_back(noteOf(Remark::rereadOutOfMemory, {{"need", mibText(diagnosis.memory.needBytes)}}));
    return notes;
  }
  if (diagnosis.containerBytes != 0) {
    const unsigned packed = (diagnosis.bitsPerSample + 7u) / 8u;  // what the loader reads per sample
    notes.push_back(noteOf(Warning::samplesInContainers, {{"align", std::to_string(diagnosis.blockAlign)},
                                                          {"bits", std::to_string(diagnosis.bitsPerSample)},
                                                          {"container", std::to_string(diagnosis.containerBytes)},
                                                          {"packed", std::to_string(packed)}}));
  }
  const orlin::LoadDiagnostics& d = diagnosis.diagnostics;
  if (d.playRegionHeld)
    notes.push_back(noteOf(Warning::playRegionOutside, {{"start", std::to_string(d.givenPlayStart)},
                                                        {"end", std::to_string(d.givenPlayEnd)},
                                                        {"frames", std::to_string(view.record.frameCount)},
                                                        {"heldStart", std::to_string(view.playStart)},
                                                        {"heldEnd", std::to_string(view.playEnd)}}));
  if (d.dataSizeReduced)
    notes.push_back(noteOf(Warning::dataSizeReduced, {{"declared", std::to_string(d.declaredDataBytes)},
                                                      {"present", std::to_string(d.dataBytes)}}));
  if (d.headerChunkShort)
    notes.push_back(noteOf(Warning::headerChunkTooShort, {{"header", std::to_string(orlin::kHeaderBytes)}}));
  const LoopOutcome outcome = loopOutcomeOf(recordRegionOf(view), d, diagnosis.settings.lofi);
  const std::vector<Note> loop = loopNotes(outcome, diagnosis.loopChunks, diagnosis.loopReplay,
                                           loadTarget(file, diagnosis.loopReplay, outcome.fileFrames));
  notes.insert(notes.end(), loop.begin(), loop.end());
  return notes;
}

}  // namespace sehost

#include "tools/sehost/diagnose.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "hostsim/hostsim.h"
#include "module/module.h"
#include "store/sample_buffer.h"

namespace sehost {

namespace {

using orlin::Refusal;

constexpr int32_t kFloatTag = 3;
// The longest name the host passes: its buffer less the terminator.
constexpr size_t kLongestName = orlin::kFileNameBytes - 1;
constexpr int32_t kExtensibleTag = 0xFFFE;

template <typename... Values>
std::string textOf(const char* pattern, Values... values) {
  char text[320];
  std::snprintf(text, sizeof text, pattern, values...);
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
      out += textOf("\\x%02X", static_cast<unsigned>(c));
    }
  }
  return out;
}

// Walks the chunks before "data" of the file at `path` as the RIFF rule has
// it (one pad byte after an odd-sized body) and reports the first odd-sized
// chunk, when this walk reaches "data" past it. Only headers are read.
bool findPaddedChunk(const std::string& path, PaddedChunk& found) {
  std::ifstream in(path, std::ios::binary);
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

// Format tags found in .wav files that the loader does not read.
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

Note refusalNote(const orlin::LoadDiagnostics& d) {
  const auto tag = static_cast<int32_t>(static_cast<uint16_t>(d.formatTag));
  switch (d.refusal) {
    case Refusal::none:
      return {"unknown", "the module left the slot empty, though the file reads correctly here"};
    case Refusal::cannotOpen:
      return {"cannot-open", "the file cannot be opened"};
    case Refusal::notWave:
      return {"not-wave", "not a RIFF WAVE file"};
    case Refusal::noFmt:
      return {"no-fmt", "no \"fmt \" chunk before the end of the file"};
    case Refusal::noData:
      return {"no-data", "no \"data\" chunk after the \"fmt \" chunk"};
    case Refusal::shortBody:
      return {"short-chunk", textOf("the \"%s\" chunk is cut short: it declares %u bytes, the file ends first",
                                    chunkName(d.chunkId).c_str(), static_cast<unsigned>(d.chunkSize))};
    case Refusal::shortFmt:
      return {"short-fmt", textOf("the \"fmt \" chunk is too short: fewer than %u bytes",
                                  static_cast<unsigned>(orlin::kFmtFieldBytes))};
    case Refusal::formatTag:
      if (tag == kExtensibleTag)
        return {"format-tag", "format tag 0xFFFE: extensible format; save the file as plain PCM or float"};
      if (const char* name = formatTagName(tag))
        return {"format-tag", textOf("format tag 0x%04X (%s): save the file as plain PCM or float", tag, name)};
      return {"format-tag", textOf("format tag 0x%04X: only 1 (integer PCM) and 3 (float) are read; save the "
                                   "file as plain PCM or float",
                                   tag)};
    case Refusal::channelCount:
      return {"channel-count", textOf("%d channels: only mono and stereo files are read", d.channelCount)};
    case Refusal::emptyData:
      return {"empty-data", "the \"data\" chunk is empty"};
    case Refusal::sampleSize:
      if (d.formatTag == kFloatTag)
        return {"sample-size", textOf("%d-bit float samples: float files must have 32 bits", d.bitsPerSample)};
      return {"sample-size", textOf("%d-bit samples: integer PCM must have 16, 24 or 32 bits", d.bitsPerSample)};
    case Refusal::outOfMemory:
      return {"out-of-memory", "not enough memory for the sample"};
    case Refusal::badRequest:
      return {"bad-request", "the reader refused the load request"};
  }
  return {"unknown", "refused for an unknown reason"};
}

// A pad byte throws the walk to "fmt " or to "data" off; it shows as one of
// these refusals.
bool walkRefusal(Refusal r) { return r == Refusal::noFmt || r == Refusal::noData || r == Refusal::shortBody; }

}  // namespace

// The module library exports only its two entry points, so the reason for a
// refusal inside it cannot be read out of it. sehost links the same reader,
// runs it again here on the same file with the same settings, into a scratch
// record and buffer entry that belong to no store, and takes the reader's
// diagnostics from that run. What sehost shows as loaded always comes from
// the module itself, through hostsim.
Diagnosis diagnoseFile(const std::string& pinText, const LoadSettings& settings) {
  Diagnosis out;
  if (pinText.size() > kLongestName) {
    out.nameTooLong = true;
    out.nameBytes = pinText.size();
    return out;
  }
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
  out.result = orlin::readWavFile(&request);
  out.diagnostics = orlin::loadDiagnostics;
  orlin::releaseSampleBuffer(scratchBuffer);

  if (out.result != 0 && walkRefusal(out.diagnostics.refusal))
    out.hasPaddedChunk = findPaddedChunk(resolved, out.paddedChunk);
  return out;
}

std::vector<Note> refusalNotes(const Diagnosis& diagnosis) {
  std::vector<Note> notes;
  if (diagnosis.nameTooLong) {
    notes.push_back({"name-too-long", textOf("the name is %u bytes long, longer than the %u bytes the host passes",
                                             static_cast<unsigned>(diagnosis.nameBytes),
                                             static_cast<unsigned>(kLongestName))});
    return notes;
  }
  // The pad byte, when there is one, is the cause; the refusal follows from it.
  if (diagnosis.hasPaddedChunk) {
    notes.push_back({"pad-byte",
                     textOf("the \"%s\" chunk before \"data\" has an odd size (%u bytes) and a pad byte after "
                            "it, which the loader does not skip, so it misreads the rest of the file; remove "
                            "that chunk or make its size even",
                            diagnosis.paddedChunk.id.c_str(), static_cast<unsigned>(diagnosis.paddedChunk.size))});
  }
  notes.push_back(refusalNote(diagnosis.diagnostics));
  return notes;
}

std::vector<Note> warningNotes(const hostsim::player::SlotRead& view, const Diagnosis& diagnosis) {
  std::vector<Note> notes;
  for (const hostsim::player::Violation& v : view.violations)
    notes.push_back({std::string("record-") + hostsim::player::faultName(v.fault),
                     "the record would lead a player astray: " + v.text()});
  if (view.loopStart >= view.loopEnd)
    notes.push_back({"loop-start-not-before-end", textOf("the loop start %lld is not before the loop end %lld",
                                                         static_cast<long long>(view.loopStart),
                                                         static_cast<long long>(view.loopEnd))});

  // The reader's findings count only when the re-read loaded the file as well.
  if (diagnosis.result != 0) return notes;
  const orlin::LoadDiagnostics& d = diagnosis.diagnostics;
  if (d.playRegionHeld)
    notes.push_back({"play-region-outside",
                     textOf("the play region %d..%d reaches outside the sample's %d frames: it was held to the "
                            "sample, %lld..%lld",
                            d.givenPlayStart, d.givenPlayEnd, view.record.frameCount,
                            static_cast<long long>(view.playStart), static_cast<long long>(view.playEnd))});
  if (d.smplLoopIgnored)
    notes.push_back({"smpl-loop-ignored", "a \"smpl\" loop was ignored: its end is not after its start"});
  if (d.smplEndRule)
    notes.push_back({"smpl-end-rule",
                     "the \"smpl\" loop ends at or next to the sample's end: it follows the end rule (mode 5)"});
  if (d.loopFellBack)
    notes.push_back({"loop-fell-back", "the loop does not fit the sample: it fell back to the whole sample"});
  if (d.dataSizeReduced)
    notes.push_back({"data-size-reduced",
                     textOf("the \"data\" chunk declares %u bytes but the file holds %u: those were loaded",
                            static_cast<unsigned>(d.declaredDataBytes), static_cast<unsigned>(d.dataBytes))});
  if (d.loopChunkTooShort)
    notes.push_back({"loop-chunk-too-short", "a \"TQlp\" or \"smpl\" chunk is too short for its fields: ignored"});
  if (d.headerChunkShort)
    notes.push_back({"header-chunk-too-short",
                     textOf("the \"TQch\" chunk is shorter than the %u-byte header: only its bytes were used",
                            static_cast<unsigned>(orlin::kHeaderBytes))});
  if (d.walkEndedShort)
    notes.push_back({"chunks-after-data-cut-short",
                     "a chunk after \"data\" is cut short (often a missing or extra pad byte): the chunks from "
                     "there on were not read"});
  return notes;
}

}  // namespace sehost

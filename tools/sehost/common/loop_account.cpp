#include "tools/sehost/common/loop_account.h"

#include <algorithm>
#include <cstring>

#include "store/sample_buffer.h"
#include "tools/sehost/words/text_format.h"
#include "wav/play_region.h"

namespace sehost {

namespace {

using hostsim::player::SlotRead;

constexpr int32_t kNotGiven = -1;
constexpr uint32_t kLoopModeWordAt = 20;  // "TQlp": its sixth word
constexpr uint32_t kSmplBackwardsType = 2;
constexpr size_t kCuePointsShown = 4;
constexpr uint32_t kBitsPerByte = 8;

uint32_t headWord(const riff::ParsedLoopChunk& c, uint32_t at) {
  return c.head.size() >= at + 4 ? riff::field32(c.head.data() + at, false) : 0;
}

std::string quotedId(const riff::ChunkId& id) {
  std::string out(1, '"');  // appended to, not prefixed: GCC 12 warns wrongly of a prefixed temporary
  out += id.text();
  return out + '"';
}

// A name as a command line takes it: in double quotes when it holds
// anything but letters, digits and the characters of plain paths.
std::string commandName(const std::string& file) {
  const bool plain = !file.empty() && std::all_of(file.begin(), file.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("._-/\\:", c) != nullptr;
  });
  return plain ? file : "\"" + file + "\"";
}

std::string range(int64_t from, int64_t to) { return std::to_string(from) + ".." + std::to_string(to); }

// The whole frames of the sound the loader converted.
int64_t fileFramesOf(const orlin::LoadDiagnostics& d) {
  const uint64_t frameBytes = static_cast<uint64_t>(std::max(d.channelCount, 1)) *
                              static_cast<uint64_t>(std::max(d.bitsPerSample, 0)) / kBitsPerByte;
  return frameBytes == 0 ? 0 : static_cast<int64_t>(d.dataBytes / frameBytes);
}

// A loop A..B of the file that the stored sample of `frames` frames holds
// at LoFi 1/`lofi`, as the loader tests it.
bool fits(int64_t from, int64_t to, int64_t frames, int32_t lofi) {
  return from >= 0 && from / lofi < frames && to / lofi >= 1 && to / lofi <= frames && from < to;
}

// The line about the loop that came from chunk `o` and did not fit.
Note didNotFit(const LoopChunkOutcome& o, int64_t from, int64_t to, bool alternating, const SlotRead& view,
               int64_t fileFrames, int32_t lofi, const std::string& file) {
  const int64_t frames = view.record.frameCount;
  const std::string lofiText =
      lofi > 1 ? textOf(" at LoFi 1/%d, where it is %s", lofi, range(from / lofi, to / lofi).c_str()) : "";
  const std::string chunk = o.tqlp ? "TQlp" : "smpl";
  const int64_t fitEnd = std::min(fileFrames, frames * lofi);
  if (to > fitEnd && fits(from, fitEnd, frames, lofi)) {
    const std::string options =
        "--loop " + std::to_string(from) + ":" + std::to_string(fitEnd) + (alternating ? " --alternating" : "");
    return noteOf(Warning::loopPastTheEnd, {{"chunk", chunk},
                                            {"start", std::to_string(from)},
                                            {"end", std::to_string(to)},
                                            {"frames", std::to_string(frames)},
                                            {"lofi", lofiText},
                                            {"options", options},
                                            {"file", commandName(file)}});
  }
  return noteOf(Warning::loopOutside, {{"chunk", chunk},
                                       {"start", std::to_string(from)},
                                       {"end", std::to_string(to)},
                                       {"frames", std::to_string(frames)},
                                       {"lofi", lofiText}});
}

// The line for a file that plays no loop and marks places with cue points;
// none when they give no loop that fits.
void addCueNote(const riff::LoopChunks& chunks, int64_t fileFrames, int64_t frames, int32_t lofi,
                const std::string& file, std::vector<Note>& notes) {
  for (const riff::CueMark& m : chunks.cues) {
    if (m.length > 0 && fits(m.frame, m.frame + m.length, frames, lofi) && m.frame + m.length <= fileFrames) {
      const std::string from = std::to_string(m.frame);
      const std::string to = std::to_string(m.frame + m.length);
      notes.push_back(noteOf(Remark::cueRegion, {{"start", from}, {"end", to}, {"file", commandName(file)}}));
      return;
    }
  }
  std::vector<int64_t> marks;
  for (const riff::CueMark& m : chunks.cues)
    if (m.frame >= 0 && m.frame <= fileFrames) marks.push_back(m.frame);
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  if (marks.size() >= 2 && fits(marks[0], marks[1], frames, lofi)) {
    std::string points;
    for (size_t i = 0; i < marks.size() && i < kCuePointsShown; ++i)
      points += (i == 0 ? "" : ", ") + std::to_string(marks[i]);
    if (marks.size() > kCuePointsShown) points += ", ...";
    notes.push_back(noteOf(Remark::cuePoints, {{"count", std::to_string(marks.size())},
                                               {"points", points},
                                               {"start", std::to_string(marks[0])},
                                               {"end", std::to_string(marks[1])},
                                               {"file", commandName(file)}}));
  } else if (marks.size() == 1 && marks[0] > 0 && fits(marks[0], fileFrames, frames, lofi)) {
    notes.push_back(noteOf(
        Remark::cuePoint,
        {{"start", std::to_string(marks[0])}, {"end", std::to_string(fileFrames)}, {"file", commandName(file)}}));
  }
}

}  // namespace

// Each chunk goes through orlin::readLoopChunk or orlin::readSmplChunk with
// its body in the reader's chunk buffer, as the loader's walk hands it over,
// so that the account follows the loader's rules to the letter. The reader's
// working record is sehost's own copy (the module runs in its library), and
// no load runs meanwhile; the diagnostics of the last load are kept.
LoopReplay replayLoopChunks(const riff::LoopChunks& chunks) {
  orlin::LoaderState& st = orlin::loaderState;
  orlin::LoadDiagnostics& flags = orlin::loadDiagnostics;
  const orlin::LoadDiagnostics kept = flags;
  LoopReplay r;
  orlin::resetLoopFields();
  for (const riff::ParsedLoopChunk& c : chunks.parsed) {
    LoopChunkOutcome o;
    o.tqlp = c.id.is(orlin::kLoopChunkId);
    o.bytes = c.size;
    std::memset(st.chunkBuffer, 0, riff::kLoopFieldBytes);
    if (!c.head.empty()) std::memcpy(st.chunkBuffer, c.head.data(), c.head.size());
    const uint32_t stored = std::min(c.size, orlin::kChunkBufferBytes);
    flags.loopChunkTooShort = false;
    flags.smplLoopIgnored = false;
    flags.loopModeCellBitCleared = false;
    const int32_t startBefore = st.loopStart;
    if (o.tqlp) {
      orlin::readLoopChunk(stored);
      o.effect = flags.loopChunkTooShort ? ChunkEffect::tooShort : ChunkEffect::taken;
      o.first = st.loopStart;
      o.last = st.loopEnd;
      o.type = headWord(c, kLoopModeWordAt);
      o.cellBitCleared = flags.loopModeCellBitCleared;
    } else {
      orlin::readSmplChunk(stored);
      o.first = static_cast<int32_t>(headWord(c, orlin::kSmplLoopStartAt));
      o.last = static_cast<int32_t>(headWord(c, orlin::kSmplLoopEndAt));
      o.type = headWord(c, orlin::kSmplLoopTypeAt);
      if (startBefore != kNotGiven) {
        o.effect = ChunkEffect::shutOut;
      } else if (flags.loopChunkTooShort) {
        o.effect = stored < orlin::kSmplCountEnd ? ChunkEffect::noCount : ChunkEffect::tooShort;
      } else if (headWord(c, orlin::kSmplLoopCountAt) == 0) {
        o.effect = ChunkEffect::noLoop;
      } else {
        o.effect = flags.smplLoopIgnored ? ChunkEffect::ignored : ChunkEffect::taken;
      }
    }
    const auto at = static_cast<int64_t>(r.chunks.size());
    if (o.effect == ChunkEffect::taken) {
      r.source = at;
      r.lastIgnored = -1;
    } else if (o.effect == ChunkEffect::ignored) {
      r.lastIgnored = at;
    }
    r.chunks.push_back(o);
  }
  flags = kept;
  return r;
}

std::vector<Note> loopNotes(const SlotRead& view, const riff::LoopChunks& chunks, const LoopReplay& replay,
                            const orlin::LoadDiagnostics& d, int32_t lofi, const std::string& file) {
  std::vector<Note> notes;
  lofi = std::max(lofi, 1);
  const int64_t frames = view.record.frameCount;
  const int64_t fileFrames = fileFramesOf(d);

  // The chunks the loader uses that it did not reach.
  std::string notRead;
  bool lost = false;
  for (const riff::UnreadChunk& u : chunks.unread) {
    if (!u.holdsLoop) continue;
    lost = true;
    if (u.present < u.size) {
      notes.push_back(
          noteOf(Warning::chunkCutOff,
                 {{"chunk", u.id.text()}, {"present", std::to_string(u.present)}, {"size", std::to_string(u.size)}}));
    } else {
      notRead += (notRead.empty() ? "" : ", ") + quotedId(u.id);
    }
  }
  if (!notRead.empty()) notes.push_back(noteOf(Warning::chunksNotRead, {{"chunks", notRead}}));
  if (d.walkEndedShort && !lost) notes.push_back(noteOf(Remark::chunksAfterDataCutShort));

  // The loop chunks it found damaged.
  for (const LoopChunkOutcome& o : replay.chunks) {
    if (o.effect == ChunkEffect::tooShort)
      notes.push_back(noteOf(Warning::loopChunkTooShort,
                             {{"chunk", o.tqlp ? "TQlp" : "smpl"}, {"bytes", std::to_string(o.bytes)}}));
    if (o.effect == ChunkEffect::noCount)
      notes.push_back(noteOf(Remark::smplChunkWithoutCount, {{"bytes", std::to_string(o.bytes)}}));
    if (o.cellBitCleared) notes.push_back(noteOf(Remark::loopModeCellBit, {{"mode", textOf("0x%08X", o.type)}}));
  }

  // The loop that plays, or why none does.
  if (replay.lastIgnored >= 0) {
    const LoopChunkOutcome& o = replay.chunks[static_cast<size_t>(replay.lastIgnored)];
    if (o.first == o.last) {
      notes.push_back(noteOf(Remark::smplLoopOneFrame, {{"first", std::to_string(o.first)}}));
    } else {
      notes.push_back(noteOf(Warning::smplLoopEndsBeforeStart,
                             {{"first", std::to_string(o.first)}, {"last", std::to_string(o.last)}}));
    }
  } else if (replay.source >= 0) {
    const LoopChunkOutcome& o = replay.chunks[static_cast<size_t>(replay.source)];
    // In frames of the file, the end one past the loop, as sehost shows loops.
    const int64_t from = o.tqlp ? (o.first == kNotGiven ? 0 : o.first) : o.first;
    const int64_t to =
        o.tqlp ? (o.last == kNotGiven ? fileFrames : o.last) : static_cast<int32_t>(static_cast<uint32_t>(o.last) + 1u);
    const bool alternating =
        o.tqlp ? (o.type & orlin::kLoopModeAlternating) != 0 : (o.type & orlin::kSmplAlternatingBit) != 0;
    const std::string loop = range(from, to);
    if (d.loopFellBack) {
      notes.push_back(didNotFit(o, from, to, alternating, view, fileFrames, lofi, file));
    } else if (!o.tqlp && o.type == kSmplBackwardsType) {
      notes.push_back(
          noteOf(Warning::smplLoopBackwards, {{"start", std::to_string(from)}, {"end", std::to_string(to)}}));
    } else if (!o.tqlp && o.type > kSmplBackwardsType) {
      notes.push_back(noteOf(Warning::smplLoopTypeUnknown, {{"start", std::to_string(from)},
                                                            {"end", std::to_string(to)},
                                                            {"type", std::to_string(o.type)},
                                                            {"kind", alternating ? "alternating" : "forward"}}));
    } else if (d.smplEndRule) {
      notes.push_back(noteOf(Remark::smplEndRule, {{"start", std::to_string(from)}, {"end", std::to_string(to)}}));
    }
  } else if (!lost && (view.record.loopMode & orlin::kLoopModeLowByte) == orlin::kLoopModeNone) {
    addCueNote(chunks, fileFrames, frames, lofi, file, notes);
  }
  return notes;
}

std::string loopWords(const SlotRead& view) {
  const uint32_t mode = view.record.loopMode;
  const uint32_t low = mode & orlin::kLoopModeLowByte;
  if (low == orlin::kLoopModeNone) return "no loop";
  std::string out = range(view.loopStart, view.loopEnd);
  out += (mode & orlin::kLoopModeAlternating) != 0 ? " alternating" : " forward";
  if (low == orlin::kLoopModeSmplAtEnd) return out + " to the end";
  if (low == orlin::kLoopModeSmpl) return out;
  return out + textOf(", mode 0x%02X", static_cast<unsigned>(low));
}

std::string loopSource(const LoopReplay& replay) {
  if (replay.source < 0) return "";
  return replay.chunks[static_cast<size_t>(replay.source)].tqlp ? "TQlp" : "smpl";
}

}  // namespace sehost

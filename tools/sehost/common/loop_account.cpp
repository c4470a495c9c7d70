/*
 * Works out which loop the loader takes from a file's "TQlp" and "smpl" chunks, and puts the
 * answer into notes, words and `sehost prepare` options. replayLoopChunks gives a LoopReplay;
 * replayedOutcome turns that into a LoopOutcome, while loopOutcomeOf builds one from a real load's
 * record and diagnostics; loopNotes needs both and must get them for the same file. The two replay
 * functions write to the global orlin::loaderState and orlin::loadDiagnostics, so they must not
 * run at the same time as each other or a load. Loop ends handled here are exclusive; loopOfChunk
 * converts the inclusive last frame of a "smpl" loop.
 */
#include "tools/sehost/common/loop_account.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "store/sample_buffer.h"
#include "tools/sehost/wavfile/sample_convert.h"
#include "tools/sehost/words/text_format.h"
#include "wav/play_region.h"

namespace sehost {

namespace {

using convert::kBitsPerByte;
using hostsim::player::SlotRead;

// The value of a start or end that no chunk has set. It is a legal int32 but not a legal frame, so
// tests against it must come before any arithmetic on the field.
constexpr int32_t kNotGiven = -1;
constexpr uint32_t kLoopModeWordAt = 20;  // "TQlp": its sixth word
constexpr uint32_t kSmplBackwardsType = 2;
constexpr size_t kCuePointsShown = 4;

// A word the kept head does not reach reads as 0, so a cut-off chunk shows type 0 and loop count 0
// instead of reading past the buffer. With 22 bytes held, the word at 20 would need 24 and gives
// 0.
uint32_t headWord(const riff::ParsedLoopChunk& c, uint32_t at) {
  return c.head.size() >= at + 4 ? riff::field32(c.head.data() + at, false) : 0;
}

std::string quotedId(const riff::ChunkId& id) {
  std::string out(1, '"');  // appended to, not prefixed: GCC 12 warns wrongly of a prefixed temporary
  out += id.text();
  return out + '"';
}

std::string range(int64_t from, int64_t to) { return std::to_string(from) + ".." + std::to_string(to); }

// `text` ends in `suffix`, letters of either case alike (Windows names).
bool endsInFolded(const std::string& text, std::string_view suffix) {
  // Keeps the subtraction below from wrapping round when the text is shorter than the suffix.
  if (text.size() < suffix.size()) return false;
  // Just the text is folded, so the suffix must be given in lower case. The cast to unsigned char
  // matters for UTF-8 names: std::tolower is undefined for a negative char.
  for (size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) != suffix[i]) return false;
  return true;
}

// The whole frames of the sound the loader converted.
int64_t fileFramesOf(const orlin::LoadDiagnostics& d) {
  // A missing channel count is taken as one channel, but missing bits make the frame 0 bytes long,
  // which the next line turns into 0 frames instead of a division by zero.
  const uint64_t frameBytes = static_cast<uint64_t>(std::max(d.channelCount, 1)) *
                              static_cast<uint64_t>(std::max(d.bitsPerSample, 0)) / kBitsPerByte;
  // The division drops an incomplete last frame: 2 channels of 24 bits make 6 bytes, so 605 bytes
  // of data hold 100 frames.
  return frameBytes == 0 ? 0 : static_cast<int64_t>(d.dataBytes / frameBytes);
}

// A loop A..B of the file, as `sehost prepare --loop A:B` writes it, that
// the stored sample of `frames` frames holds at LoFi 1/`lofi`: one that
// starts before it ends and passes the loader's own test.
bool fits(int64_t from, int64_t to, int64_t frames, int32_t lofi) {
  // The upper bounds come before the narrowing casts below, which would otherwise turn a large cue
  // position into a negative frame. With `from` at least 0 and below `to`, both ends then fit an
  // int32.
  if (from < 0 || from >= to || to > INT32_MAX || frames > INT32_MAX) return false;
  LoopReplay loop;
  loop.fields.loopStart = static_cast<int32_t>(from);
  loop.fields.loopEnd = static_cast<int32_t>(to);
  loop.fields.loopMode = static_cast<int32_t>(orlin::kLoopModeSmpl);
  // Only fellBack is read here. The third argument is merely copied into the outcome's fileFrames,
  // so passing `to` has no effect on the answer.
  return !replayedOutcome(loop, static_cast<int32_t>(frames), to, lofi).fellBack;
}

// The loop as the file states it, before any test that it fits. A "TQlp" may leave an end out: a
// start of -1 becomes 0 and an end of -1 the file's length. A "smpl" loop names its last frame
// played, so 100 and 199 become 100..200.
FileLoop loopOfChunk(const LoopChunkOutcome& o, int64_t fileFrames) {
  FileLoop loop;
  loop.start = o.tqlp ? (o.first == kNotGiven ? 0 : o.first) : o.first;
  // The 1 is added unsigned because a damaged chunk can hold 0x7FFFFFFF, where a signed addition
  // would overflow. That value comes out negative, so such a loop ends before it starts.
  loop.end =
      o.tqlp ? (o.last == kNotGiven ? fileFrames : o.last) : static_cast<int32_t>(static_cast<uint32_t>(o.last) + 1u);
  // The two chunk kinds keep the direction in different bits of their type word, so the test must
  // follow the kind.
  loop.alternating =
      o.tqlp ? (o.type & orlin::kLoopModeAlternating) != 0 : (o.type & orlin::kSmplAlternatingBit) != 0;
  return loop;
}

// The line about the loop that came from chunk `o` and did not fit.
Note didNotFit(const LoopChunkOutcome& o, int64_t from, int64_t to, bool alternating, int64_t frames,
               int64_t fileFrames, int32_t lofi, const PrepareTarget& target) {
  // The ends are shown in stored frames, rounded down: 1001..3000 at LoFi 1/2 reads 500..1500. At
  // LoFi 1 the text is empty, as both counts are the same.
  const std::string lofiText =
      lofi > 1 ? textOf(" at LoFi 1/%d, where it is %s", lofi, range(from / lofi, to / lofi).c_str()) : "";
  const std::string chunk = o.tqlp ? "TQlp" : "smpl";
  // The furthest end that both the file and the stored sample allow, in file frames. With 20000
  // stored frames at LoFi 1/2 and a file of 40001, it is 40000.
  const int64_t fitEnd = std::min(fileFrames, frames * lofi);
  // Shortening is offered only when the end is the trouble and the shortened loop passes the
  // loader's test. A loop that starts beyond the sound fails fits() and gets the plain warning
  // below.
  if (to > fitEnd && fits(from, fitEnd, frames, lofi)) {
    return noteOf(Warning::loopPastTheEnd, {{"chunk", chunk},
                                            {"start", std::to_string(from)},
                                            {"end", std::to_string(to)},
                                            {"frames", std::to_string(frames)},
                                            {"lofi", lofiText},
                                            // The end that fits is sehost's, not the author's: --snap
                                            // keeps it where its seam is clean and moves the ends where
                                            // it would click.
                                            {"options", loopOptions(from, fitEnd, alternating,
                                                                    snapOptions(target))},
                                            {"file", commandArgument(target.file)},
                                            {"writes", target.writes}});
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
                const PrepareTarget& target, std::vector<Note>& notes) {
  const std::string& more = target.options;
  const std::string file = commandArgument(target.file);
  // Regions with a length come before bare points, and the first in chunk order that fits ends the
  // search, so at most one cue note is added.
  for (const riff::CueMark& m : chunks.cues) {
    if (m.length > 0 && fits(m.frame, m.frame + m.length, frames, lofi) && m.frame + m.length <= fileFrames) {
      notes.push_back(noteOf(Remark::cueRegion, {{"start", std::to_string(m.frame)},
                                                 {"end", std::to_string(m.frame + m.length)},
                                                 {"options", loopOptions(m.frame, m.frame + m.length, false, more)},
                                                 {"file", file}}));
      return;
    }
  }
  std::vector<int64_t> marks;
  for (const riff::CueMark& m : chunks.cues)
    if (m.frame >= 0 && m.frame <= fileFrames) marks.push_back(m.frame);
  // Cue points may come in any order and repeat. Sorted and made unique, 8000, 4000, 4000 become
  // 4000, 8000, so the pair tested below is the two earliest distinct places, and the count in the
  // note is of distinct places.
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  // Two or more marks are judged by the first pair alone; when that does not fit, no later pair is
  // tried and no note is added. A single mark loops from there to the file's end, and one at frame
  // 0 is passed over since it would merely loop the whole file.
  if (marks.size() >= 2 && fits(marks[0], marks[1], frames, lofi)) {
    std::string points;
    for (size_t i = 0; i < marks.size() && i < kCuePointsShown; ++i)
      points += (i == 0 ? "" : ", ") + std::to_string(marks[i]);
    if (marks.size() > kCuePointsShown) points += ", ...";
    notes.push_back(noteOf(Remark::cuePoints, {{"count", std::to_string(marks.size())},
                                               {"points", points},
                                               {"options", loopOptions(marks[0], marks[1], false, more)},
                                               {"file", file}}));
  } else if (marks.size() == 1 && marks[0] > 0 && fits(marks[0], fileFrames, frames, lofi)) {
    notes.push_back(noteOf(Remark::cuePoint, {{"start", std::to_string(marks[0])},
                                              {"options", loopOptions(marks[0], fileFrames, false, more)},
                                              {"file", file}}));
  }
}

}  // namespace

// Each chunk goes through orlin::readLoopChunk or orlin::readSmplChunk with
// its body in the reader's chunk buffer, as the loader's walk hands it over,
// so that the account follows the loader's rules to the letter. The reader's
// working record is sehost's own copy (the module runs in its library), and
// no load runs meanwhile; the diagnostics of the last load are kept.
LoopReplay replayLoopChunks(const std::vector<riff::ParsedLoopChunk>& chunks) {
  orlin::LoaderState& st = orlin::loaderState;
  orlin::LoadDiagnostics& flags = orlin::loadDiagnostics;
  const orlin::LoadDiagnostics kept = flags;
  LoopReplay r;
  // The fields carry over from chunk to chunk within the loop below, so they are reset once here
  // and not for each chunk: a later chunk must see what an earlier one set.
  orlin::resetLoopFields();
  for (const riff::ParsedLoopChunk& c : chunks) {
    LoopChunkOutcome o;
    o.tqlp = c.id.is(orlin::kLoopChunkId);
    o.bytes = c.size;
    // Clears the bytes the previous chunk left, so that a short body is not completed with fields
    // of the chunk before it.
    std::memset(st.chunkBuffer, 0, riff::kLoopFieldBytes);
    if (!c.head.empty()) std::memcpy(st.chunkBuffer, c.head.data(), c.head.size());
    // The readers get the chunk's stated size, capped at the buffer, and not the length of the
    // head that was kept; their tests for a short chunk depend on it.
    const uint32_t stored = std::min(c.size, orlin::kChunkBufferBytes);
    // Cleared for each chunk, as the flags are read below as the verdict on this chunk alone.
    flags.loopChunkTooShort = false;
    flags.smplLoopIgnored = false;
    flags.loopModeCellBitCleared = false;
    // Must be taken before the reader runs, since the reader may set loopStart itself. It tells
    // whether an earlier chunk had already given a start.
    const int32_t startBefore = st.loopStart;
    if (o.tqlp) {
      orlin::readLoopChunk(stored);
      o.effect = flags.loopChunkTooShort ? ChunkEffect::tooShort : ChunkEffect::taken;
      // Read back from the loader's state, so these are the values in force after the chunk; for
      // one that was too short they are not its own.
      o.first = st.loopStart;
      o.last = st.loopEnd;
      o.type = headWord(c, kLoopModeWordAt);
      o.cellBitCleared = flags.loopModeCellBitCleared;
    } else {
      // The ends and type are taken from the chunk itself, not from the state, so that a loop the
      // loader refused can still be named in a note.
      orlin::readSmplChunk(stored);
      o.first = static_cast<int32_t>(headWord(c, orlin::kSmplLoopStartAt));
      o.last = static_cast<int32_t>(headWord(c, orlin::kSmplLoopEndAt));
      o.type = headWord(c, orlin::kSmplLoopTypeAt);
      // The order of these tests matters. An earlier start shuts the chunk out whatever its body
      // holds, and a short chunk must be caught before the count is read, because headWord gives 0
      // for a missing count and it would pass for a chunk without loops. A "TQlp" that leaves the
      // start at -1 does not shut out a later "smpl".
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
    // The last chunk taken is the source. Taking one also forgets an earlier ignored loop, so
    // lastIgnored is set at the end only if no chunk was taken after it.
    if (o.effect == ChunkEffect::taken) {
      r.source = at;
      r.lastIgnored = -1;
    } else if (o.effect == ChunkEffect::ignored) {
      r.lastIgnored = at;
    }
    r.chunks.push_back(o);
  }
  r.fields = {st.playStart, st.playEnd, st.loopStart, st.loopEnd, st.loopMode, st.loopFraction, st.loopFromSmpl};
  // Only the diagnostics are put back; loaderState keeps the replay's values. That does no harm to
  // later calls here, as replayLoopChunks resets the loop fields and replayedOutcome writes all
  // seven.
  flags = kept;
  return r;
}

// The finishing steps run as the loader's own sampleRegion on sehost's copy
// of the reader's state, like the replay above; the diagnostics of the last
// load are kept.
LoopOutcome replayedOutcome(const LoopReplay& replay, int32_t frames, int64_t fileFrames, int32_t lofi) {
  orlin::LoaderState& st = orlin::loaderState;
  orlin::LoadDiagnostics& flags = orlin::loadDiagnostics;
  const orlin::LoadDiagnostics kept = flags;
  const LoopFields& f = replay.fields;
  st.playStart = f.playStart;
  st.playEnd = f.playEnd;
  st.loopStart = f.loopStart;
  st.loopEnd = f.loopEnd;
  st.loopMode = f.loopMode;
  st.loopFraction = f.loopFraction;
  st.loopFromSmpl = f.loopFromSmpl;
  // sampleRegion's verdicts are read from these flags, so one left set by the last load would
  // count as this loop's.
  flags.smplEndRule = false;
  flags.loopFellBack = false;
  flags.playRegionHeld = false;
  LoopOutcome out;
  // A divisor below 1 is taken as 1, no reduction. The same floor is applied in loopOutcomeOf and
  // loopNotes.
  out.lofi = std::max(lofi, 1);
  const orlin::SampleRegion r = orlin::sampleRegion(frames, out.lofi);
  out.region = {frames, r.playStart, r.playEnd, r.loopStart, r.loopEnd, r.loopMode, f.loopFraction};
  out.fileFrames = fileFrames;
  out.fellBack = flags.loopFellBack;
  out.endRule = flags.smplEndRule;
  flags = kept;
  return out;
}

// The play and loop positions come from the player's view, while frame count, mode and fraction
// come from the record itself.
RecordRegion recordRegionOf(const SlotRead& view) {
  const orlin::SampleInfo& r = view.record;
  return {r.frameCount, view.playStart, view.playEnd, view.loopStart, view.loopEnd, r.loopMode, r.loopFraction};
}

// The counterpart of replayedOutcome for a sample really loaded: nothing is run again. It alone
// fills walkEndedShort, which a replay leaves at its default.
LoopOutcome loopOutcomeOf(const RecordRegion& region, const orlin::LoadDiagnostics& d, int32_t lofi) {
  LoopOutcome out;
  out.region = region;
  out.fileFrames = fileFramesOf(d);
  out.lofi = std::max(lofi, 1);
  out.fellBack = d.loopFellBack;
  out.endRule = d.smplEndRule;
  out.walkEndedShort = d.walkEndedShort;
  return out;
}

// Notes come in a fixed order: chunks not reached, damaged chunks, then at most one about the loop
// itself or the cue points.
std::vector<Note> loopNotes(const LoopOutcome& outcome, const riff::LoopChunks& chunks, const LoopReplay& replay,
                            const PrepareTarget& target) {
  std::vector<Note> notes;
  const int32_t lofi = std::max(outcome.lofi, 1);
  const int64_t frames = outcome.region.frameCount;
  const int64_t fileFrames = outcome.fileFrames;

  // The chunks the loader uses that it did not reach.
  std::string notRead;
  // Set when a chunk that holds a loop was not reached. It silences the general remark on a short
  // walk, which would repeat the warning, and the cue suggestion, as the file may well have a loop
  // of its own.
  bool lost = false;
  for (const riff::UnreadChunk& u : chunks.unread) {
    if (!u.holdsLoop) continue;
    lost = true;
    // Fewer bytes present than stated means the chunk itself is cut off, which gets a warning of
    // its own; the whole ones are gathered into a single warning.
    if (u.present < u.size) {
      notes.push_back(
          noteOf(Warning::chunkCutOff,
                 {{"chunk", u.id.text()}, {"present", std::to_string(u.present)}, {"size", std::to_string(u.size)}}));
    } else {
      notRead += (notRead.empty() ? "" : ", ") + quotedId(u.id);
    }
  }
  if (!notRead.empty()) notes.push_back(noteOf(Warning::chunksNotRead, {{"chunks", notRead}}));
  if (outcome.walkEndedShort && !lost) notes.push_back(noteOf(Remark::chunksAfterDataCutShort));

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
    // Looked at before the source, because an ignored loop recorded here came after the last chunk
    // taken.
    const LoopChunkOutcome& o = replay.chunks[static_cast<size_t>(replay.lastIgnored)];
    if (o.first == o.last) {
      notes.push_back(noteOf(Remark::smplLoopOneFrame, {{"first", std::to_string(o.first)}}));
    } else {
      notes.push_back(noteOf(Warning::smplLoopEndsBeforeStart,
                             {{"first", std::to_string(o.first)}, {"last", std::to_string(o.last)}}));
    }
  } else if (replay.source >= 0) {
    const LoopChunkOutcome& o = replay.chunks[static_cast<size_t>(replay.source)];
    const FileLoop given = loopOfChunk(o, fileFrames);
    const int64_t from = given.start;
    const int64_t to = given.end;
    const bool alternating = given.alternating;
    // Falling back outranks the remarks on the type below, since a loop that does not play needs
    // no word on its direction.
    if (outcome.fellBack) {
      notes.push_back(didNotFit(o, from, to, alternating, frames, fileFrames, lofi, target));
    } else if (!o.tqlp && o.type == kSmplBackwardsType) {
      notes.push_back(
          noteOf(Warning::smplLoopBackwards, {{"start", std::to_string(from)}, {"end", std::to_string(to)}}));
    } else if (!o.tqlp && o.type > kSmplBackwardsType) {
      notes.push_back(noteOf(Warning::smplLoopTypeUnknown, {{"start", std::to_string(from)},
                                                            {"end", std::to_string(to)},
                                                            {"type", std::to_string(o.type)},
                                                            {"kind", alternating ? "alternating" : "forward"}}));
    } else if (outcome.endRule) {
      notes.push_back(noteOf(Remark::smplEndRule, {{"start", std::to_string(from)}, {"end", std::to_string(to)}}));
    }
  } else if (!lost && !loopPlays(outcome.region.loopMode)) {
    addCueNote(chunks, fileFrames, frames, lofi, target, notes);
  }
  return notes;
}

// Gives for example "--loop 100:200 --alternating --force" when `more` is "--force"; an empty
// `more` leaves no trailing blank.
std::string loopOptions(int64_t from, int64_t to, bool alternating, const std::string& more) {
  std::string options = "--loop " + std::to_string(from) + ":" + std::to_string(to);
  if (alternating) options += " --alternating";
  return more.empty() ? options : options + " " + more;
}

// False when no chunk was taken, and *loop is then left as it was. The loop is the one the file
// asks for, even if the outcome fell back.
bool fileLoopOf(const LoopReplay& replay, const LoopOutcome& outcome, FileLoop* loop) {
  if (replay.source < 0) return false;
  *loop = loopOfChunk(replay.chunks[static_cast<size_t>(replay.source)], outcome.fileFrames);
  return true;
}

// The low byte alone decides: direction or other high bits set beside a low byte of kLoopModeNone
// still mean no loop.
bool loopPlays(uint32_t loopMode) { return (loopMode & orlin::kLoopModeLowByte) != orlin::kLoopModeNone; }

std::string loopWords(const RecordRegion& region) {
  // The cell-format bit says nothing about the loop, so it is dropped before the words are chosen
  // and does not show in the hexadecimal mode either.
  const uint32_t mode = region.loopMode & ~orlin::kLoopModeInt16Cells;
  const uint32_t low = mode & orlin::kLoopModeLowByte;
  if (!loopPlays(mode)) return "no loop";
  std::string out = range(region.loopStart, region.loopEnd);
  out += (mode & orlin::kLoopModeAlternating) != 0 ? " alternating" : " forward";
  if (low == orlin::kLoopModeSmplAtEnd) out += " to the end";
  // A mode of a kind the loader does not make, or with bits a "TQlp" chunk
  // gave beside the kind and the direction: the word as it is.
  const bool otherBits = (mode & ~(orlin::kLoopModeAlternating | orlin::kLoopModeLowByte)) != 0;
  if ((low == orlin::kLoopModeSmpl || low == orlin::kLoopModeSmplAtEnd) && !otherBits) return out;
  return out + textOf(" (mode 0x%08X)", static_cast<unsigned>(mode));
}

std::string loopWords(const SlotRead& view) { return loopWords(recordRegionOf(view)); }

// Only the two ends and the mode are filled in, which is all that loopWords reads of a region.
std::string loopWords(const FileLoop& loop, uint32_t loopMode) {
  RecordRegion region;
  region.loopStart = loop.start;
  region.loopEnd = loop.end;
  region.loopMode = loopMode;
  return loopWords(region);
}

std::string snapOptions(const PrepareTarget& target) {
  return target.options.empty() ? target.snap : target.snap + " " + target.options;
}

// Chooses the file a suggested prepare command should name. A file without the prepared suffix is
// named itself. For "kick" plus the suffix, "kick.wav" is looked for beside it: if found, the
// command names that and rewrites the copy; if not, it names the copy and makes a further one.
PrepareTarget loadTarget(const std::string& file, const LoopReplay& replay, int64_t fileFrames) {
  PrepareTarget target{file, "", "writes a copy"};
  constexpr std::string_view kSuffix = kPreparedSuffix;
  if (!endsInFolded(file, kSuffix)) return target;
  constexpr std::string_view kWav = ".wav";
  const std::string original = file.substr(0, file.size() - kSuffix.size()) + std::string(kWav);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(nativePath(original), ec)) {
    // Prepared again, a copy gets a name of its own beside it.
    const std::string copy = file.substr(0, file.size() - kWav.size()) + kPreparedSuffix;
    target.writes = "writes " + commandArgument(copy) + ", a copy of this copy,";
    return target;
  }
  // The original, prepared again, gives this copy's name; what the copy's
  // "TQlp" set besides the loop goes with it.
  const LoopFields& f = replay.fields;
  // One given end is enough to write the option; the other is filled in from the file and both are
  // held within it. A start of -1 and an end of 9000 in a file of 8000 frames give "--play
  // 0:8000". The blank at the end separates it from the option added next.
  if (f.playStart != kNotGiven || f.playEnd != kNotGiven) {
    const int64_t start = std::clamp<int64_t>(f.playStart == kNotGiven ? 0 : f.playStart, 0, fileFrames);
    const int64_t end = std::clamp<int64_t>(f.playEnd == kNotGiven ? fileFrames : f.playEnd, 0, fileFrames);
    target.options = "--play " + std::to_string(start) + ":" + std::to_string(end) + " ";
  }
  // Needed because the command writes to the name of the copy, which already exists.
  target.options += "--force";
  target.file = original;
  target.writes = "rewrites " + commandArgument(file);
  return target;
}

// Reads "play 0..8000, loop 100..200 forward", or "play 0..8000, no loop": the word "loop" is left
// out there because loopWords supplies it.
std::string regionWords(const RecordRegion& region) {
  const std::string play = "play " + range(region.playStart, region.playEnd) + ", ";
  return play + (loopPlays(region.loopMode) ? "loop " : "") + loopWords(region);
}

// Empty when no chunk was taken. Otherwise it names the chunk the loop came from, whether or not
// that loop fitted.
std::string loopSource(const LoopReplay& replay) {
  if (replay.source < 0) return "";
  return replay.chunks[static_cast<size_t>(replay.source)].tqlp ? "TQlp" : "smpl";
}

}  // namespace sehost

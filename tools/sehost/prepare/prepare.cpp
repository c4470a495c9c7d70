#include "tools/sehost/prepare/prepare.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "store/sample_buffer.h"
#include "tools/sehost/common/console.h"
#include "tools/sehost/common/diagnose.h"
#include "tools/sehost/common/loop_account.h"
#include "tools/sehost/common/open_cause.h"
#include "tools/sehost/common/output_file.h"
#include "tools/sehost/common/pin_text.h"
#include "tools/sehost/prepare/loop_report.h"
#include "tools/sehost/prepare/prepare_write.h"
#include "tools/sehost/prepare/snap_copy.h"
#include "tools/sehost/seam/seam.h"
#include "tools/sehost/words/prepare_reasons.h"
#include "tools/sehost/words/text_format.h"
#include "wav/play_region.h"
#include "wav/wav_reader.h"

namespace sehost {

namespace {

namespace fs = std::filesystem;
using prepare::LoopWords;
using prepare::Plan;
using riff::Chunk;

// The settings that take the least memory: 16-bit cells, Mono, LoFi 1/16.
constexpr LoadSettings kLeastMemory{.storage = 1, .stereo = 0, .lofi = 16};
constexpr uint64_t kScanFrames = 8192;  // frames per read when the samples are scanned
constexpr int32_t kNotGiven = -1;
constexpr auto kNoLoopMode = static_cast<int32_t>(orlin::kLoopModeNone);
// The words of a "TQlp" chunk that sets nothing: the loader's state before any loop chunk.
constexpr LoopWords kUnsetWords = {kNotGiven, kNotGiven, kNotGiven, kNotGiven, 0, kNoLoopMode};

std::string quoted(const riff::ChunkId& id) {
  std::string out(1, '"');
  out += id.text();
  out += '"';
  return out;
}

std::string join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

struct Analysis {
  Plan plan;
  std::string why;  // when the file cannot be prepared
  bool fine = false;
  std::vector<std::string> changes;
  std::vector<std::string> notes;
  // What the loader makes of the file's loop chunks (read as RIFF has them)
  // and of the copy's, by its own rules: the check load of the copy must
  // give `copy`, whose account is told after the copy's line.
  RecordRegion original;
  std::vector<riff::ParsedLoopChunk> copyChunks;  // in the copy's order
  LoopReplay copyReplay;
  LoopOutcome copy;
};

LoopWords readLoopWords(riff::InputFile& in, const Chunk& c, bool bigEndian) {
  uint8_t raw[orlin::kLoopChunkBytes];
  LoopWords w = kUnsetWords;
  if (in.readAt(c.bodyAt(), raw, sizeof raw) != sizeof raw) return w;
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<int32_t>(riff::field32(raw + 4 * i, bigEndian));
  return w;
}

// Where the values of a format with containers sit, from every whole frame
// of the data present.
convert::Placement scanPlacement(riff::InputFile& in, const Chunk& data, const Plan& plan) {
  const convert::Format& f = plan.format;
  const uint64_t frameBytes = uint64_t{f.containerBytes} * f.channels;
  std::vector<uint8_t> block(static_cast<size_t>(kScanFrames * frameBytes));
  convert::PlacementScan scan(f);
  for (uint64_t done = 0; done < plan.frames;) {
    const uint64_t n = std::min(kScanFrames, plan.frames - done);
    const auto bytes = static_cast<size_t>(n * frameBytes);
    if (in.readAt(data.bodyAt() + done * frameBytes, block.data(), bytes) != bytes) break;
    scan.add(block.data(), static_cast<size_t>(n * f.channels));
    done += n;
  }
  return scan.placement();
}

bool parsedByLoader(const Chunk& c, const Chunk& data) {
  return c.id.is(orlin::kLoopChunkId) || c.id.is(orlin::kSmplChunkId) ||
         (c.id.is(orlin::kHeaderChunkId) && c.headerAt > data.headerAt);
}

// Reads the input, decides what the copy holds and whether the loader reads
// the file as it is. False with a.why when it cannot be prepared.
bool analyse(riff::InputFile& in, const PrepareOptions& options, Analysis& a) {
  Plan& plan = a.plan;
  riff::Layout& layout = plan.layout;
  switch (riff::readLayout(in, layout)) {
    case riff::LayoutError::none: break;
    case riff::LayoutError::notWave: a.why = wordsOf(PrepareNote::notWave); return false;
    case riff::LayoutError::tooManyChunks:
      a.why = wordsOf(PrepareNote::tooManyChunks, {{"count", std::to_string(riff::kMaxChunks)}});
      return false;
  }
  const std::vector<Chunk>& chunks = layout.chunks;
  const bool be = layout.bigEndian;
  size_t fmtIndex = chunks.size();
  size_t dataIndex = chunks.size();
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (fmtIndex == chunks.size() && chunks[i].id.is(orlin::kFmtChunkId)) fmtIndex = i;
    if (dataIndex == chunks.size() && chunks[i].id.is(orlin::kDataChunkId)) dataIndex = i;
  }
  if (fmtIndex == chunks.size()) {
    a.why = wordsOf(PrepareNote::noFmt);
    return false;
  }
  if (dataIndex == chunks.size()) {
    a.why = wordsOf(PrepareNote::noData);
    return false;
  }
  const Chunk& fmt = chunks[fmtIndex];
  const Chunk& data = chunks[dataIndex];
  uint8_t fmtBody[convert::kFormatReadBytes] = {};
  const size_t fmtBytes = in.readAt(fmt.bodyAt(), fmtBody, static_cast<size_t>(std::min<uint64_t>(fmt.present, sizeof fmtBody)));
  const convert::FormatResult format = convert::readFormat(fmtBody, fmtBytes, be);
  if (!format.ok) {
    a.why = format.why;
    return false;
  }
  plan.format = format.format;
  plan.dataChunk = dataIndex;
  const uint32_t sampleBytes = convert::sourceBytes(plan.format.source);
  const uint64_t frameBytes = static_cast<uint64_t>(sampleBytes) * plan.format.channels;
  plan.frames = data.present / frameBytes;
  if (plan.frames == 0) {
    a.why = wordsOf(data.size == 0 ? PrepareNote::emptyData : PrepareNote::noFrame);
    return false;
  }
  if (plan.format.containerBytes != 0) {
    plan.format.placement = scanPlacement(in, data, plan);
    if (plan.format.placement == convert::Placement::unknown) {
      a.why = wordsOf(PrepareNote::containerPlacementUnknown, {{"bits", std::to_string(plan.format.bitsPerSample)},
                                                               {"container", std::to_string(plan.format.containerBytes)},
                                                               {"align", std::to_string(plan.format.blockAlign)}});
      return false;
    }
  }
  for (const auto& [set, range, name] : {std::tuple{options.setLoop, options.loop, "--loop"},
                                         std::tuple{options.setPlay, options.play, "--play"}}) {
    if (set && static_cast<uint64_t>(range.end) > plan.frames) {
      a.why = wordsOf(PrepareNote::beyondFrames, {{"option", name},
                                                  {"start", std::to_string(range.start)},
                                                  {"end", std::to_string(range.end)},
                                                  {"frames", std::to_string(plan.frames)}});
      return false;
    }
  }

  // What is kept: the loop chunks, and the "TQch" chunks after "data".
  const bool newWords = options.setLoop || options.setPlay;
  std::vector<std::string> dropped;
  const auto drop = [&](const Chunk& c) {
    const std::string name = quoted(c.id);
    if (std::find(dropped.begin(), dropped.end(), name) == dropped.end()) dropped.push_back(name);
  };
  bool replaced = false;
  LoopWords oldWords = kUnsetWords;
  std::vector<riff::ParsedLoopChunk> originalChunks;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Chunk& c = chunks[i];
    if (i == fmtIndex || i == dataIndex) continue;
    const bool tqlp = c.id.is(orlin::kLoopChunkId);
    if (tqlp || c.id.is(orlin::kSmplChunkId)) {
      if (c.whole()) originalChunks.push_back(prepare::loopChunkOf(in, c, be, false));
      if (!c.whole()) {
        drop(c);
      } else if (tqlp && c.size < orlin::kLoopChunkBytes) {
        a.changes.push_back(wordsOf(PrepareNote::shortLoopChunkLeftOut));
      } else if (tqlp && newWords) {
        // The last one is what the loader takes; the new one stands in its
        // place, before the loop chunks that followed it.
        replaced = true;
        oldWords = readLoopWords(in, c, be);
        plan.loopWordsAt = plan.loopChunks.size();
      } else {
        plan.loopChunks.push_back(i);
      }
    } else if (c.id.is(orlin::kHeaderChunkId) && c.headerAt > data.headerAt && c.whole()) {
      plan.headerChunks.push_back(i);
    } else {
      drop(c);
    }
  }
  // A copy holds at most what a RIFF size gives, and the loader counts its
  // frames in 32 bits; a larger one is refused when it is written.
  const auto frames = static_cast<int32_t>(std::min<uint64_t>(plan.frames, INT32_MAX));
  const auto fileFrames = static_cast<int64_t>(plan.frames);
  a.original = replayedOutcome(replayLoopChunks(originalChunks), frames, fileFrames, 1).region;
  if (newWords) {
    LoopWords& w = plan.loopWords;
    w = oldWords;
    if (options.setPlay) {
      w[prepare::kPlayStartWord] = options.play.start;
      w[prepare::kPlayEndWord] = options.play.end;
    }
    if (options.setLoop) {
      w[prepare::kLoopStartWord] = options.loop.start;
      w[prepare::kLoopEndWord] = options.loop.end;
      w[prepare::kFractionWord] = 0;
      // The kind the players get of the file's loop stays (a "smpl" loop
      // that runs to the end, a mode a "TQlp" gave); --alternating gives the
      // direction.
      const uint32_t kind = loopPlays(a.original.loopMode) ? a.original.loopMode & ~orlin::kLoopModeAlternating
                                                           : orlin::kLoopModeSmpl;
      w[prepare::kModeWord] = static_cast<int32_t>(kind | (options.alternating ? orlin::kLoopModeAlternating : 0u));
    }
    plan.writeLoopWords = true;
  }
  // The copy's loop chunks in the copy's order, as it holds them.
  for (size_t k = 0; k <= plan.loopChunks.size(); ++k) {
    if (plan.writeLoopWords && k == plan.loopWordsAt) a.copyChunks.push_back(prepare::loopWordsChunk(plan.loopWords));
    if (k < plan.loopChunks.size())
      a.copyChunks.push_back(prepare::loopChunkOf(in, chunks[plan.loopChunks[k]], be, true));
  }
  a.copyReplay = replayLoopChunks(a.copyChunks);
  a.copy = replayedOutcome(a.copyReplay, frames, fileFrames, 1);

  // Does the loader read the file as it is? Its format as is, its walk
  // taking the same chunks, and no lone sample ending a stereo "data".
  const riff::LoaderWalk walk = riff::walkAsLoader(in, layout);
  std::vector<uint64_t> parsed;
  for (const Chunk& c : chunks) {
    if (c.whole() && parsedByLoader(c, data)) parsed.push_back(c.headerAt);
  }
  const bool sameWalk = walk.reachesData && walk.fmtAt == fmt.headerAt && walk.dataAt == data.headerAt &&
                        walk.parsed == parsed;
  const bool loneSample = plan.format.channels == 2 && (data.present / sampleBytes) % 2 != 0;
  a.fine = !newWords && sameWalk && !loneSample && convert::loaderReadsAsIs(plan.format);
  if (data.present < data.size) {
    a.changes.push_back(wordsOf(a.fine ? PrepareNote::dataCutShortLoaded : PrepareNote::dataCutShortKept,
                                {{"declared", std::to_string(data.size)},
                                 {"present", std::to_string(data.present)},
                                 {"frames", std::to_string(plan.frames)}}));
    if (a.fine) a.notes.push_back(a.changes.back());
  } else if (data.present % frameBytes != 0 && !a.fine) {
    a.changes.push_back(wordsOf(PrepareNote::incompleteFrame));
  }
  if (a.fine) return true;

  std::vector<std::string> changes;
  if (const convert::Change change = convert::describeChange(plan.format); !change.from.empty())
    changes.push_back(wordsOf(PrepareNote::formatConverted, {{"from", change.from}, {"to", change.to}}));
  if (dataIndex < fmtIndex) changes.push_back(wordsOf(PrepareNote::dataMoved));
  if (!sameWalk && walk.trippedOn >= 0) {
    const Chunk& odd = chunks[static_cast<size_t>(walk.trippedOn)];
    changes.push_back(wordsOf(PrepareNote::padByteGone, {{"chunk", odd.id.text()}, {"size", std::to_string(odd.size)}}));
  }
  changes.insert(changes.end(), a.changes.begin(), a.changes.end());
  if (plan.headerChunks.size() > 1)
    changes.push_back(wordsOf(PrepareNote::headersMerged, {{"count", std::to_string(plan.headerChunks.size())}}));
  if (!dropped.empty()) changes.push_back(wordsOf(PrepareNote::chunksLeftOut, {{"chunks", join(dropped, ", ")}}));
  if (newWords) {
    const std::string now = regionWords(a.copy.region);
    changes.push_back(replaced ? wordsOf(PrepareNote::loopReplaced,
                                         {{"old", regionWords(a.original)}, {"loop", now}})
                               : wordsOf(PrepareNote::loopWritten, {{"loop", now}}));
  }
  if (changes.empty()) changes.push_back(wordsOf(PrepareNote::chunksRewritten));
  a.changes = std::move(changes);
  return true;
}

// What --snap did, for the copy's line.
std::string snapWords(const seam::Loop& given, const seam::Snap& snap, bool moved, int32_t reach) {
  const auto range = [](const seam::Loop& l) { return std::to_string(l.start) + ".." + std::to_string(l.end); };
  const std::initializer_list<std::pair<std::string_view, std::string>> values = {
      {"given", range(given)},
      {"chosen", range(snap.chosen)},
      {"seam", given.alternating ? "its turns jump" : "its seam jumps"},
      {"before", seam::dbText(snap.dbBefore)},
      {"after", seam::dbText(snap.dbAfter)},
      {"frames", std::to_string(reach)}};
  if (!snap.found) return wordsOf(PrepareNote::loopSnapNoRoom, values);
  if (moved) return wordsOf(snap.clickAfter ? PrepareNote::loopSnappedStillClicks : PrepareNote::loopSnapped, values);
  return wordsOf(snap.clickBefore ? PrepareNote::loopSnapNoBetter : PrepareNote::loopSnapKept, values);
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(nativePath(a), nativePath(b), ec) && !ec;
}

// The check load's record holds what the line says: frames, play region,
// loop, mode and fraction. A check under a LoFi factor (to fit the memory)
// must hold the same loop, divided as the loader divides it; its frames are
// those the data gives at that factor, which the data's size check covers.
bool loadsAsSaid(const Diagnosis& d, const LoadSettings& settings, const Analysis& a) {
  RecordRegion got = d.region;
  got.loopMode &= ~orlin::kLoopModeInt16Cells;
  if (settings.lofi == 1) return got == a.copy.region;
  return got == replayedOutcome(a.copyReplay, d.region.frameCount, a.copy.fileFrames, settings.lofi).region;
}

}  // namespace

std::string preparedName(const std::string& file, const std::string& outDir) {
  // Text, not paths: the line reads the same on every system.
  const size_t cut = file.find_last_of(kPathSeparators);
  const std::string dir = !outDir.empty() ? outDir : cut == std::string::npos ? "" : file.substr(0, cut + 1);
  std::string name = cut == std::string::npos ? file : file.substr(cut + 1);
  if (const size_t dot = name.find_last_of('.'); dot != std::string::npos && dot != 0) name.resize(dot);
  return pathText(dir, name + kPreparedSuffix);
}

PrepareResult prepareFile(const std::string& file, const PrepareOptions& options,
                          const std::vector<std::string>& inputs, std::vector<std::string>& written) {
  PrepareResult r;
  const auto cannot = [&](const std::string& why) {
    r.verdict = PrepareVerdict::cannot;
    r.line = file + ": cannot be prepared: " + why;
    return r;
  };
  std::error_code ec;
  riff::InputFile in;
  if (!fs::is_regular_file(nativePath(file), ec) || !in.open(file))
    return cannot(wordsOf(PrepareNote::cannotOpen, {{"cause", openCauseNote(file, nullptr).text}}));
  Analysis a;
  if (!analyse(in, options, a)) return cannot(a.why);

  if (a.fine) {
    const Diagnosis d = diagnoseFile(file, LoadSettings{});
    // A file the module cannot open (its name, say) is said as load says it:
    // no copy changes that.
    if (d.hasOpenCause) return cannot(d.openCause.text);
    if (!d.nameTooLong && d.result != 0)
      return cannot(wordsOf(PrepareNote::loaderRefuses, {{"reason", refusalNotes(d).back().text}}));
    if (d.result == 0)
      prepare::addLoopNotes(loopOutcomeOf(d.region, d.diagnostics, 1), d.loopChunks, d.loopReplay, file,
                            prepare::targetOf(file, options, false), a.notes);
    r.verdict = PrepareVerdict::alreadyFine;
    r.line = file + ": already fine, nothing written";
    if (!a.notes.empty()) r.line += "; " + join(a.notes, "; ");
    return r;
  }

  const std::string out = preparedName(file, options.outDir);
  for (const std::string& input : inputs) {
    if (sameFile(out, input)) return cannot(wordsOf(PrepareNote::outputIsInput, {{"output", out}}));
  }
  for (const std::string& earlier : written) {
    if (sameFile(out, earlier)) return cannot(wordsOf(PrepareNote::writtenEarlier, {{"output", out}}));
  }
  const bool exists = fs::exists(fs::symlink_status(nativePath(out), ec));
  if (exists && !options.force) return cannot(wordsOf(PrepareNote::outputExists, {{"output", out}}));
  if (const PinText pin = pinTextOf(out); !pin.representable())
    return cannot(wordsOf(PrepareNote::outputNameNotInCodePage, {{"output", out},
                                                                 {"characters", lostCharactersText(pin.lost)},
                                                                 {"codePage", std::to_string(pin.codePage)}}));
  WriteError failed;
  if (!options.outDir.empty() && !makeFolder(options.outDir, &failed)) {
    failed.path = out;
    return cannot(failed.text());
  }

  // Written to a temporary file of a fresh name beside the output, checked,
  // and moved to the output's name only then: no input, no link and no
  // other file is ever opened for writing, and a failure leaves nothing.
  OutputFile copy;
  const auto write = [&](const Analysis& with, std::string* why) {
    if (!copy.open(out, &failed) || !prepare::writePrepared(in, with.plan, copy, why) || !copy.finish(&failed)) {
      if (why->empty()) *why = failed.text();
      return false;
    }
    return true;
  };
  std::string error;
  if (!write(a, &error)) return cannot(error);
  // --snap: the loop's ends moved on the copy as the loader loads it; a copy
  // with the loop moved is written again in the first one's place.
  if (options.snap) {
    const seam::Loop given{options.loop.start, options.loop.end, options.alternating};
    const prepare::SnapOutcome snapped = prepare::snapCopy(copy.temporaryPath(), given, options.snapFrames);
    if (!snapped.loaded && snapped.needBytes != 0)
      return cannot(wordsOf(PrepareNote::snapOutOfMemory, {{"need", mibText(snapped.needBytes)}}));
    const seam::Snap& snap = snapped.snap;
    const bool moved = snap.found && (snap.chosen.start != given.start || snap.chosen.end != given.end);
    if (moved) {
      PrepareOptions chosen = options;
      chosen.loop = {static_cast<int32_t>(snap.chosen.start), static_cast<int32_t>(snap.chosen.end)};
      Analysis b;
      if (!analyse(in, chosen, b)) return cannot(b.why);
      a = std::move(b);
      if (!write(a, &error)) return cannot(error);
    }
    if (snapped.loaded) a.changes.push_back(snapWords(given, snap, moved, options.snapFrames));
  }
  // The loader itself, on the copy: it must load it, read every chunk, find
  // all the data, and hold the play region and loop the line says. A copy
  // too large for the memory this process has under the loader's defaults
  // is checked under the settings that take the least (what the check looks
  // at does not depend on them), and a note says so with the figures.
  LoadSettings checkSettings;
  Diagnosis d = diagnoseFile(copy.temporaryPath(), checkSettings);
  std::string checkedSmaller;
  if (d.result != 0 && d.diagnostics.refusal == orlin::Refusal::outOfMemory) {
    const std::string why = refusalNotes(d).back().text;
    checkSettings = kLeastMemory;
    d = diagnoseFile(copy.temporaryPath(), checkSettings);
    if (d.result != 0 && d.diagnostics.refusal == orlin::Refusal::outOfMemory)
      return cannot(wordsOf(PrepareNote::checkOutOfMemory, {{"reason", refusalNotes(d).back().text}}));
    checkedSmaller = wordsOf(PrepareNote::checkedSmaller, {{"reason", why}});
  }
  const orlin::LoadDiagnostics& dd = d.diagnostics;
  if (d.hasOpenCause) return cannot(wordsOf(PrepareNote::checkCannotOpen, {{"cause", d.openCause.text}}));
  if (!d.nameTooLong && (d.result != 0 || dd.walkEndedShort || dd.dataSizeReduced ||
                         dd.dataBytes != prepare::dataChunkBytes(a.plan) || !loadsAsSaid(d, checkSettings, a)))
    return cannot(wordsOf(PrepareNote::notAsIntended));
  if (!copy.commit(options.force ? Replace::always : Replace::never, &failed)) {
    if (failed.failure == WriteFailure::targetExists)
      return cannot(wordsOf(PrepareNote::outputExists, {{"output", out}}));
    return cannot(failed.text());
  }
  written.push_back(out);
  // The copy's loop chunks, with the cue points of the file (the copy leaves
  // the "cue " chunk out).
  riff::LoopChunks copyChunks;
  copyChunks.read = true;
  copyChunks.parsed = a.copyChunks;
  copyChunks.cues = riff::readLoopChunks(file).cues;
  prepare::addLoopNotes(a.copy, copyChunks, a.copyReplay, out, prepare::targetOf(file, options, true), a.notes);
  if (!checkedSmaller.empty()) a.notes.push_back(checkedSmaller);
  a.changes.insert(a.changes.end(), a.notes.begin(), a.notes.end());
  r.verdict = PrepareVerdict::written;
  r.output = out;
  r.line = file + ": written " + out + ": " + join(a.changes, "; ");
  return r;
}

bool prepareFiles(const PrepareOptions& options, const std::vector<std::string>& files) {
  std::vector<std::string> written;
  bool handled = true;
  for (const std::string& file : files) {
    const PrepareResult r = prepareFile(file, options, files, written);
    writeOut(r.line + "\n");
    if (r.verdict == PrepareVerdict::cannot) handled = false;
  }
  return handled;
}

}  // namespace sehost

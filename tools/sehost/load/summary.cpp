/*
 * Adds the slots up into one Summary and words it as text or as JSON, so that both forms rest on
 * the same figures. summarise goes through the slots once: a slot counts either as refused, under
 * the code of its first note, or as loaded, with its memory and its warnings and notes. Groups
 * gathers the files of each code and hands them over sorted. Both forms then hold the memory
 * against measured heap sizes through fitsIn. Nothing is kept from one call to the next.
 */
#include "tools/sehost/load/summary.h"

#include <algorithm>
#include <map>

#include "tools/sehost/common/memory.h"
#include "tools/sehost/words/text_format.h"

namespace sehost {

namespace {

constexpr char kIndent[] = "  ";
// Stands in for the code of an empty slot that came without notes.
constexpr char kUnknownCode[] = "unknown";
// How and when the figures of a 32-bit host were measured (memory.h).
constexpr char kMeasured[] = "measured with a 32-bit Windows test program under wine 8.0 on 2 January 2027";

// Files by reason, the most files first.
class Groups {
 public:
  // files goes up with every call while names stops at kSummaryNames, so a large group stays small
  // in memory; the difference between the two is the "and N more" of groupLines.
  void add(const std::string& code, const std::string& name) {
    ReasonGroup& g = byCode_[code];
    g.code = code;
    ++g.files;
    if (g.names.size() < kSummaryNames) g.names.push_back(name);
  }
  std::vector<ReasonGroup> sorted() const {
    std::vector<ReasonGroup> out;
    for (const auto& entry : byCode_) out.push_back(entry.second);
    // The map yields the groups in the order of their codes, and a stable sort keeps that order
    // among equal counts: a with 1 file, b with 3 and c with 1 come out as b, a, c.
    std::stable_sort(out.begin(), out.end(), [](const ReasonGroup& a, const ReasonGroup& b) { return a.files > b.files; });
    return out;
  }

 private:
  std::map<std::string, ReasonGroup> byCode_;
};

// Only 1 takes the singular: "1 file", but "0 files".
std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "  3  code  a.wav, b.wav, c.wav and 4 more", with the counts and codes in
// columns.
constexpr char kNameSeparator[] = ", ";
// The fewest characters a name is shortened to.
constexpr size_t kShortestName = 16;

// The widths are found in a first pass, so that counts line up on the right and codes on the left.
// No groups give an empty text, so callers need not test for that.
std::string groupLines(const std::vector<ReasonGroup>& groups) {
  size_t countWidth = 0;
  size_t codeWidth = 0;
  for (const ReasonGroup& g : groups) {
    countWidth = std::max(countWidth, std::to_string(g.files).size());
    codeWidth = std::max(codeWidth, g.code.size());
  }
  std::string out;
  for (const ReasonGroup& g : groups) {
    const std::string count = std::to_string(g.files);
    std::string line = kIndent + std::string(countWidth - count.size(), ' ') + count + kIndent + g.code +
                       std::string(codeWidth - g.code.size(), ' ') + kIndent;
    const std::string more = g.files > g.names.size() ? " and " + std::to_string(g.files - g.names.size()) + " more" : "";
    // The names share what the line has left of the table's width, each
    // shortened in the middle where they would not fit (--json has them whole).
    const size_t separators = g.names.empty() ? 0 : (g.names.size() - 1) * std::string_view(kNameSeparator).size();
    const size_t used = displayWidth(line) + displayWidth(more) + separators;
    // Take 7 files with 3 names kept and a code of 4 letters: the line so far takes 11, " and 4
    // more" 11 and the separators 4, so each name gets (120 - 26) / 3 = 31. The tests keep the
    // division away from zero names and the unsigned subtraction from wrapping. The floor of
    // kShortestName can take a line past the width.
    const size_t each = g.names.empty() || used >= kTableWidth ? kShortestName
                                                                : std::max(kShortestName, (kTableWidth - used) / g.names.size());
    for (size_t i = 0; i < g.names.size(); ++i) line += (i == 0 ? "" : kNameSeparator) + shortenPath(g.names[i], each);
    out += line + more + '\n';
  }
  return out;
}

// A measured figure: whole MiB.
std::string measuredMib(uint64_t bytes) { return std::to_string(bytes / kMiB) + " MiB"; }

// "0.1 MiB in all, within 1818 MiB" or "..., more than 1818 MiB".
std::string against(uint64_t bytes, const char* what, uint64_t room) {
  // The comparison is made in bytes, and a size equal to room is still within it; the MiB figures
  // are rounded for reading only.
  return mibText(bytes) + " MiB " + what + ", " + (bytes <= room ? "within " : "more than ") + measuredMib(room);
}

// What the samples take, those refused for memory included.
uint64_t allNeeded(const Summary& s) { return s.memoryBytes + s.refusedNeedBytes; }

// Both limits have to hold, since a sample needs its block in one piece: three samples of 300 MiB
// stay within 1000 MiB in all, yet do not fit where the largest block is 250 MiB. Samples refused
// for memory count in both tests.
bool fitsIn(const Summary& s, const HeapFigures& figures) {
  return allNeeded(s) <= figures.allBlocks && std::max(s.largestBytes, s.largestNeedBytes) <= figures.oneBlock;
}

// Whether the samples fit what a 32-bit Windows process got, and how and
// when that was measured: two lines. The host itself and the rest of the
// patch take their share of it too (the guide's Limits say so).
std::string hostLines(const Summary& s) {
  const HeapFigures& plain = kWindowsHeap;
  const HeapFigures& large = kWindowsLargeAddressHeap;
  const uint64_t all = allNeeded(s);
  const uint64_t largest = std::max(s.largestBytes, s.largestNeedBytes);
  std::string out = "32-bit host: ";
  // The plain process is tried first, so the large-address-aware one is named only where it makes
  // the difference.
  out += fitsIn(s, plain) ? "fits" : fitsIn(s, large) ? "fits only a large-address-aware one" : "does not fit";
  // The sizes are held against the plain process whatever the verdict was; the limits of the other
  // follow in the brackets of the second line.
  out += ": " + against(all, "in all", plain.allBlocks) + "; " + against(largest, "the largest", plain.oneBlock) +
         " in one block\n";
  out += kIndent + std::string("(") + kMeasured + "; large-address aware: " + std::to_string(large.allBlocks / kMiB) +
         " and " + measuredMib(large.oneBlock) + ")\n";
  return out;
}

// The last character tells whether this is the first field of its object, so out must not be
// empty. A string value cannot mislead the test, as it ends in its closing quote.
void appendKey(std::string& out, const char* key) {
  if (out.back() != '{') out += ',';
  out += '"';
  out += key;
  out += "\":";
}

template <typename Int>
void appendNumber(std::string& out, const char* key, Int value) {
  appendKey(out, key);
  out += std::to_string(value);
}

void appendString(std::string& out, const char* key, const std::string& value) {
  appendKey(out, key);
  out += '"' + jsonEscape(value) + '"';
}

void appendBool(std::string& out, const char* key, bool value) {
  appendKey(out, key);
  out += value ? "true" : "false";
}

// files is passed separately because the groups need not add up to it: a file with warnings of two
// codes stands in two groups but is one file.
void appendGroups(std::string& out, const char* key, size_t files, const std::vector<ReasonGroup>& groups) {
  appendKey(out, key);
  out += '{';
  appendNumber(out, "files", files);
  appendKey(out, "reasons");
  out += '[';
  for (size_t i = 0; i < groups.size(); ++i) {
    const ReasonGroup& g = groups[i];
    // The brace is written before the first key, so that appendKey sees it and puts no comma
    // there.
    out += i == 0 ? "{" : ",{";
    appendString(out, "code", g.code);
    appendNumber(out, "files", g.files);
    appendKey(out, "names");
    out += '[';
    // The names are whole here, not shortened, but there are no more than Groups kept; the group's
    // true size is its "files".
    for (size_t n = 0; n < g.names.size(); ++n) out += (n == 0 ? "\"" : ",\"") + jsonEscape(g.names[n]) + '"';
    out += "]}";
  }
  out += "]}";
}

void appendHeap(std::string& out, const char* key, const HeapFigures& figures, const Summary& s) {
  appendKey(out, key);
  out += '{';
  appendBool(out, "fits", fitsIn(s, figures));
  appendNumber(out, "allBlocksBytes", figures.allBlocks);
  appendNumber(out, "oneBlockBytes", figures.oneBlock);
  out += '}';
}

}  // namespace

Summary summarise(const std::vector<SlotReport>& slots, const CheckRuns& runs, const LoadSettings& settings) {
  Summary s;
  s.files = slots.size();
  s.runs = runs;
  s.storage = settings.storage;
  Groups refusals;
  Groups warnings;
  Groups notes;
  for (const SlotReport& slot : slots) {
    if (!slot.view.loaded()) {
      // The first note is the cause, as the "refusal" of --json.
      refusals.add(slot.notes.empty() ? kUnknownCode : slot.notes.front().code, slot.argument);
      // Of the empty slots only those refused for memory carry a size, so a size other than 0
      // tells the cause without a look at the code.
      if (slot.blockBytes != 0) {
        ++s.refusedForMemory;
        s.refusedNeedBytes += slot.blockBytes;
        s.largestNeedBytes = std::max(s.largestNeedBytes, slot.blockBytes);
      }
      // The notes of an empty slot go no further: they enter neither the warnings nor the notes.
      continue;
    }
    ++s.loaded;
    s.memoryBytes += slot.blockBytes;
    s.int16MemoryBytes += slot.int16BlockBytes;
    // File numbers start at 1, so a largestFile of 0 means none yet. The strict comparison keeps
    // the first of equals: blocks of 5, 9 and 9 MiB name the second file.
    if (s.largestFile == 0 || slot.blockBytes > s.largestBytes) {
      s.largestFile = slot.fileNumber;
      s.largestName = slot.argument;
      s.largestBytes = slot.blockBytes;
    }
    // These flags hold for one slot, so a file counts once however many findings it has: one
    // warning and two notes add 1 to warnedFiles, 1 to notedFiles and 2 to notes.
    bool warned = false;
    bool noted = false;
    for (const Note& note : slot.notes) {
      if (note.severity == Severity::warning) {
        warnings.add(note.code, slot.argument);
        warned = true;
      } else {
        notes.add(note.code, slot.argument);
        ++s.notes;
        noted = true;
      }
    }
    if (warned) ++s.warnedFiles;
    if (noted) ++s.notedFiles;
  }
  s.refusals = refusals.sorted();
  s.warnings = warnings.sorted();
  s.noteGroups = notes.sorted();
  return s;
}

std::string formatSummary(const Summary& s, bool notesShown) {
  // The line break in front leaves a blank line between the table and the summary.
  std::string out = "\nloaded: " + std::to_string(s.loaded) + " of " + plural(s.files, "file", "files");
  if (s.runs.instances > 1) {
    out += s.runs.together ? ", in " + std::to_string(s.runs.instances) +
                                 " loader instances held together, as one patch with that many loaders holds them"
                           : ", " + std::to_string(kMaxFiles) + " at a time in " + std::to_string(s.runs.instances) +
                                 " loader instances, each one's samples freed before the next was made "
                                 "(--together holds them all, as one patch does)";
  }
  out += '\n';
  // This cannot wrap, as summarise counts each slot as loaded at most once.
  const size_t refused = s.files - s.loaded;
  out += "refused: " + (refused == 0 ? std::string("none") : plural(refused, "file", "files")) + '\n';
  out += groupLines(s.refusals);
  out += "warnings: " + (s.warnedFiles == 0 ? std::string("none") : plural(s.warnedFiles, "file", "files")) + '\n';
  out += groupLines(s.warnings);
  // Unlike refusals and warnings, notes get no line when there are none. Their codes are listed
  // even when the table left the notes out.
  if (s.notedFiles != 0) {
    out += "notes: " + plural(s.notedFiles, "file", "files") +
           (notesShown ? std::string() : std::string(" (--notes shows them below their rows)")) + "\n";
    out += groupLines(s.noteGroups);
  }
  out += "memory: " + mibText(s.memoryBytes) + " MiB in " + storageName(s.storage) + " storage, " +
         mibText(s.int16MemoryBytes) + " MiB in 16-bit cells";
  // With a single instance all its samples are held together anyway, so nothing is added.
  if (s.runs.instances > 1)
    out += s.runs.together ? ", all held at once" : "; at most " + mibText(s.runs.mostHeldBytes) + " MiB held at once";
  if (s.refusedForMemory > 0)
    out += "; " + mibText(s.refusedNeedBytes) + " MiB more for the " +
           plural(s.refusedForMemory, "sample", "samples") + " refused for memory";
  out += '\n';
  // With nothing loaded there is no largest sample to name. The name is cut to half the table's
  // width, 60, to leave room for the words before it.
  if (s.loaded > 0)
    out += "largest sample: " + mibText(s.largestBytes) + " MiB, file " + std::to_string(s.largestFile) + ": " +
           shortenPath(s.largestName, kTableWidth / 2) + '\n';
  out += hostLines(s);
  return out;
}

std::string formatSummaryJson(const Summary& s) {
  // Opens two objects, the outer one and "summary"; the text stays one line, and the caller adds
  // its end.
  std::string out = "{\"summary\":{";
  appendNumber(out, "files", s.files);
  appendNumber(out, "loaded", s.loaded);
  appendNumber(out, "instances", s.runs.instances);
  appendBool(out, "together", s.runs.together);
  appendGroups(out, "refused", s.files - s.loaded, s.refusals);
  appendGroups(out, "warned", s.warnedFiles, s.warnings);
  appendGroups(out, "noted", s.notedFiles, s.noteGroups);
  appendNumber(out, "notes", s.notes);
  appendString(out, "storage", storageName(s.storage));
  appendNumber(out, "memoryBytes", s.memoryBytes);
  appendNumber(out, "int16MemoryBytes", s.int16MemoryBytes);
  appendNumber(out, "mostHeldBytes", s.runs.mostHeldBytes);
  appendNumber(out, "refusedForMemory", s.refusedForMemory);
  appendNumber(out, "refusedNeedBytes", s.refusedNeedBytes);
  // The key is absent, not null, when nothing was loaded.
  if (s.loaded > 0) {
    appendKey(out, "largest");
    out += '{';
    appendNumber(out, "fileNumber", s.largestFile);
    appendString(out, "file", s.largestName);
    appendNumber(out, "bytes", s.largestBytes);
    out += '}';
  }
  appendKey(out, "host32");
  out += '{';
  appendHeap(out, "windows", kWindowsHeap, s);
  appendHeap(out, "windowsLargeAddressAware", kWindowsLargeAddressHeap, s);
  appendString(out, "measured", kMeasured);
  // Closes host32, the summary and the outer object, in that order.
  out += "}}}";
  return out;
}

}  // namespace sehost

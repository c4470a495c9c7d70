/*
 * Turns the checked slots into a text table, into JSON objects and into pairs of dump files. The
 * table is made in two passes: the cells become text first, through cellOf, so that the column
 * widths are known before the first line is put together. Numbers with decimals go through
 * std::to_chars, which ignores the locale, so the decimal sign stays a point. In the table and in
 * JSON an empty slot stops early and gives the first of its notes as the cause. writeDump needs
 * the slot's header and cell bytes, so it runs before the caller clears them.
 */
#include "tools/sehost/load/report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "store/sample_buffer.h"
#include "tools/sehost/common/loop_account.h"
#include "tools/sehost/wavfile/sample_convert.h"
#include "tools/sehost/words/text_format.h"
#include "wav/play_region.h"

namespace sehost {

namespace {

constexpr int kDurationDecimals = 3;
constexpr char kColumnGap[] = "  ";
constexpr char kHeaderExtension[] = ".header";
constexpr char kCellsExtension[] = ".cells";

// The eight digits are padded with zeros, so 1 gives 0x00000001; with the ending null that takes
// 11 of the 16 chars.
std::string hexWord(uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(word));
  return text;
}

using hostsim::player::SlotRead;

constexpr double kInt16FullScale = 32768.0;
constexpr double kFloatFullScale = 1.0;
constexpr double kBytesPerMiB = 1024.0 * 1024.0;
// Goes with kMiBDecimals: it is one unit of the last decimal shown, so the two change together.
constexpr double kSmallestMiBShown = 0.01;
constexpr int kMiBDecimals = 2;
constexpr int kPeakDecimals = 1;
constexpr int kJsonPeakDecimals = 2;
constexpr size_t kShortestName = 16;    // a name column is never cut below this
constexpr char kNone[] = "-";           // a cell with nothing to show

std::string rangeText(int64_t from, int64_t to) { return std::to_string(from) + ".." + std::to_string(to); }

// A uint64_t byte count in MiB has at most 14 digits before the point, so the buffer has room to
// spare for it.
std::string fixedText(double value, int decimals) {
  std::array<char, 64> text{};
  const auto r = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
  std::string out(text.data(), r.ptr);
  // A small negative value rounds to zero but keeps its sign: an int16 peak of 32767 is about
  // -0.0003 dBFS, comes out as "-0.0" and is shown as "0.0". A text with any other digit, such as
  // "-0.1", keeps its minus.
  if (out.find_first_not_of("-0.") == std::string::npos && out[0] == '-') out.erase(0, 1);  // no "-0.0"
  return out;
}

// The peak in dBFS against the cells' full scale; nothing for silence or
// cells not measured.
std::optional<double> peakDbfs(const SlotRead& v) {
  // The test is negated so that a NaN peak, for which the comparison is false, ends here too and
  // does not reach the logarithm.
  if (!(v.peak > 0.0) || !std::isfinite(v.peak)) return std::nullopt;
  const double fullScale = v.int16Cells ? kInt16FullScale : kFloatFullScale;
  // Half scale in int16 cells, 16384, gives 20 * log10(0.5) = -6.02. Float cells can go above full
  // scale: a peak of 2.0 gives +6.02.
  return 20.0 * std::log10(v.peak / fullScale);
}

std::string peakText(const SlotRead& v) {
  if (const auto db = peakDbfs(v)) return fixedText(*db, kPeakDecimals);
  // Silence and an unusable peak both come back without a value; only an exact zero is silence,
  // the rest get the dash.
  return v.peak == 0.0 ? "-inf" : kNone;
}

std::string mibText(uint64_t bytes) {
  const double mib = static_cast<double>(bytes) / kBytesPerMiB;
  // A small sample must not read as 0.00: 10485 bytes are just under 0.01 MiB and give "<0.01",
  // while 10486 give "0.01". Zero bytes stay "0.00".
  if (bytes != 0 && mib < kSmallestMiBShown) return std::string(1, '<').append(fixedText(kSmallestMiBShown, kMiBDecimals));
  return fixedText(mib, kMiBDecimals);
}

// Speaks of the file, not of the cells in memory, which int16Cells describes. The callers first
// test that the re-read gave result 0.
bool isFloatFile(const orlin::LoadDiagnostics& d) { return d.formatTag == convert::kFloatTag; }

std::string loopModeText(uint32_t mode) { return hexWord(mode); }

enum class Align { left, right };

// Names a column apart from its place: formatTable leaves columns out, so an index into the shown
// ones does not tell which it is.
enum class Col {
  number, instance, slot, file, state, rate, bits, channels, cells, frames, duration, ratio, peak, memory, play, loop,
  mode, source,
};

struct Column {
  Col id;
  const char* title;
  Align align;
  bool wideOnly;  // shown with --wide only
};

// The columns from "state" on exist only for loaded slots (an empty slot's
// row ends with its state and reason).
constexpr Column kColumns[] = {
    {Col::number, "#", Align::right, false},       {Col::instance, "inst", Align::right, false},
    {Col::slot, "slot", Align::right, false},      {Col::file, "file", Align::left, false},
    {Col::state, "state", Align::left, true},      {Col::rate, "rate", Align::right, false},
    {Col::bits, "bits", Align::left, false},       {Col::channels, "ch", Align::right, false},
    {Col::cells, "cells", Align::left, false},     {Col::frames, "frames", Align::right, true},
    {Col::duration, "duration", Align::right, false}, {Col::ratio, "ratio", Align::left, true},
    {Col::peak, "peak", Align::right, false},      {Col::memory, "MiB", Align::right, false},
    {Col::play, "play", Align::left, false},       {Col::loop, "loop", Align::left, false},
    {Col::mode, "loop mode", Align::left, true},   {Col::source, "from", Align::left, true},
};

// A play region other than the whole sample: the "play" column is shown
// without --wide only when some slot has one.
bool playsPart(const SlotReport& s) {
  // With 1000 frames, 0..1000 is the whole sample and 0..999 a part. Empty slots are ruled out
  // first, as they have no sample to compare with.
  return s.view.loaded() && (s.view.playStart != 0 || s.view.playEnd != s.view.record.frameCount);
}

// State is not among them although an empty slot has one; formatTable tests for that column
// separately.
bool forEverySlot(Col c) { return c == Col::number || c == Col::instance || c == Col::slot || c == Col::file; }

// formatTable asks for every shown column of a loaded slot, but for an empty one only for those
// before firstLoaded, so the cases from rate on are reached with a sample in the slot.
std::string cellOf(Col c, const SlotReport& s, const TableStyle& style) {
  const SlotRead& v = s.view;
  const orlin::LoadDiagnostics& d = s.diagnosis.diagnostics;
  const bool known = s.diagnosis.result == 0;  // the re-read gave the file's format
  switch (c) {
    case Col::number: return std::to_string(s.fileNumber);
    case Col::instance: return std::to_string(s.instance);
    case Col::slot: return std::to_string(v.slot);
    case Col::file: return s.argument;
    case Col::state: return v.loaded() ? "loaded" : "empty";
    case Col::rate: return known ? std::to_string(d.fileSampleRate) : kNone;
    case Col::bits: return !known ? kNone : isFloatFile(d) ? "float" : std::to_string(d.bitsPerSample);
    case Col::channels: return std::to_string(v.channels);
    case Col::cells: return v.int16Cells ? "int16" : "float32";
    case Col::frames: return std::to_string(v.record.frameCount);
    case Col::duration: return durationText(v, style.hostSampleRate);
    case Col::ratio: return floatText(v.record.rateRatio);
    case Col::peak: return peakText(v);
    case Col::memory: return mibText(s.blockBytes);
    case Col::play: return rangeText(v.playStart, v.playEnd);
    case Col::loop: return loopWords(v);
    case Col::mode: return loopModeText(v.record.loopMode);
    case Col::source: {
      const std::string from = loopSource(s.diagnosis.loopReplay);
      return from.empty() ? kNone : from;
    }
  }
  // No enumerator gets here, as each has its case above. A new Col without a case would show as a
  // blank cell.
  return {};
}

// Pads by display width, not by bytes, so that names outside ASCII keep the columns straight. Text
// wider than its column is written whole, and the test before the subtraction keeps pad from
// wrapping round. A left-aligned last cell gets no padding, which would only trail at the end of
// the line.
void appendCell(std::string& out, const std::string& text, size_t width, Align align, bool last) {
  const size_t shown = displayWidth(text);
  const size_t pad = width > shown ? width - shown : 0;
  if (align == Align::right) out.append(pad, ' ');
  out += text;
  if (align == Align::left && !last) out.append(pad, ' ');
}

// Starts with a comma every time, so the object must already hold a field; formatJson writes
// fileNumber by hand for that.
void appendKey(std::string& out, const char* key) {
  out += ",\"";
  out += key;
  out += "\":";
}

// Only the value is escaped, so a key has to be a literal that needs no escaping.
void appendString(std::string& out, const char* key, std::string_view value) {
  appendKey(out, key);
  out += '"';
  out += jsonEscape(value);
  out += '"';
}

// For integers. Fractions go through floatText or fixedText, which settle how many digits are
// written.
template <typename Int>
void appendNumber(std::string& out, const char* key, Int value) {
  appendKey(out, key);
  out += std::to_string(value);
}

// DIR/BASE without an extension; the dump files add theirs.
std::string dumpBase(const std::string& dir, const std::string& base) { return pathText(dir, base); }

void appendUnicodeEscape(std::string& out, unsigned char c) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
  out += hex;
}

}  // namespace

std::string slotFileName(const SlotReport& slot) {
  const std::string& path = slot.view.file.empty() ? slot.argument : slot.view.file;
  const size_t cut = path.find_last_of(kPathSeparators);
  // A path without a separator is returned whole; one that ends in a separator gives an empty
  // text.
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string durationText(const SlotRead& v, float hostSampleRate) {
  // A player steps rateRatio frames per host sample.
  const double hostSamples = static_cast<double>(v.record.frameCount) / static_cast<double>(v.record.rateRatio);
  // 88200 frames at a ratio of 2 last 44100 host samples, which at 44100 Hz is "1.000 s".
  const double seconds = hostSamples / static_cast<double>(hostSampleRate);
  // A ratio of zero gives infinity, or NaN when there are no frames either; neither is a length.
  if (!std::isfinite(seconds)) return "-";
  std::array<char, 64> text{};
  const auto r =
      std::to_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed, kDurationDecimals);
  return std::string(text.data(), r.ptr) + " s";
}

std::string floatText(float value) {
  std::array<char, 64> text{};
  // Infinity and NaN come out as words here, so formatJson tests for them before it calls this.
  const auto r = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), r.ptr);
}

std::string jsonEscape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t n = 1;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      appendUnicodeEscape(out, c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((n = utf8Length(text, i)) != 0) {
      // A whole UTF-8 character is copied as it stands, since JSON text may hold it unescaped.
      out.append(text.substr(i, n));
    } else {
      // Not UTF-8 (a name in a Windows code page): the byte as a Latin-1 character.
      appendUnicodeEscape(out, c);
      n = 1;
    }
    i += n;
  }
  return out;
}

TableStyle tableStyleOf(const Options& options) { return {options.settings.sampleRate, options.wide, options.notes}; }

std::string formatTable(const std::vector<SlotReport>& slots, const TableStyle& style) {
  const bool severalInstances =
      std::any_of(slots.begin(), slots.end(), [](const SlotReport& s) { return s.instance != 1; });
  const bool someRegion = std::any_of(slots.begin(), slots.end(), playsPart);
  std::vector<Column> columns;
  // With --wide every column is kept. Without it the inst and play columns appear only when they
  // tell something: a slot outside the first instance, or one that plays a part of its sample.
  for (const Column& c : kColumns) {
    if (c.wideOnly && !style.wide) continue;
    if (c.id == Col::instance && !style.wide && !severalInstances) continue;
    if (c.id == Col::play && !style.wide && !someRegion) continue;
    columns.push_back(c);
  }
  const size_t count = columns.size();
  size_t fileColumn = 0;
  size_t firstLoaded = count;  // the columns from here on exist for loaded slots only
  for (size_t c = 0; c < count; ++c) {
    if (columns[c].id == Col::file) fileColumn = c;
    // Set once, at the first column that needs a sample. Without --wide and with one instance the
    // columns begin #, slot, file, rate, so it becomes 3; with --wide they begin #, inst, slot,
    // file, state, rate, so it becomes 5.
    if (firstLoaded == count && !forEverySlot(columns[c].id) && columns[c].id != Col::state) firstLoaded = c;
  }

  std::vector<std::vector<std::string>> rows;
  std::vector<size_t> width(count);
  for (size_t c = 0; c < count; ++c) width[c] = displayWidth(columns[c].title);
  for (const SlotReport& s : slots) {
    std::vector<std::string> row(count);
    // The cells an empty slot lacks stay blank and do not count for the widths. Its reason is not
    // measured either, so a long one cannot push the columns apart.
    const size_t used = s.view.loaded() ? count : firstLoaded;
    for (size_t c = 0; c < used; ++c) {
      row[c] = cellOf(columns[c].id, s, style);
      width[c] = std::max(width[c], displayWidth(row[c]));
    }
    rows.push_back(std::move(row));
  }
  if (!style.wide) {
    // The names get what the other columns leave of the table's width.
    size_t others = (count - 1) * std::string_view(kColumnGap).size();
    for (size_t c = 0; c < count; ++c) others += c == fileColumn ? 0 : width[c];
    // With 11 columns the gaps take 20; if the other columns take 50, the names get 120 - 70 = 50.
    // Where the others already fill the width, room is 0 and kShortestName decides, and the rows
    // may then run past kTableWidth.
    const size_t room = others < kTableWidth ? kTableWidth - others : 0;
    // This can only narrow the column: names that need less than the room keep their own width.
    width[fileColumn] = std::min(width[fileColumn], std::max(room, kShortestName));
    for (auto& row : rows) row[fileColumn] = shortenPath(row[fileColumn], width[fileColumn]);
  }

  std::string out;
  for (size_t c = 0; c < count; ++c) {
    if (c != 0) out += kColumnGap;
    appendCell(out, columns[c].title, width[c], columns[c].align, c + 1 == count);
  }
  out += '\n';
  for (size_t r = 0; r < rows.size(); ++r) {
    const SlotReport& s = slots[r];
    const bool isLoaded = s.view.loaded();
    const size_t used = isLoaded ? count : firstLoaded;
    for (size_t c = 0; c < used; ++c) {
      if (c != 0) out += kColumnGap;
      const bool last = c + 1 == used && (isLoaded || columns[c].id != Col::file);
      // Only a loaded row leaves its last cell unpadded. An empty slot's cells are all padded, so
      // that its reason starts where the next column begins.
      appendCell(out, rows[r][c], width[c], columns[c].align, last && isLoaded);
    }
    size_t firstNote = 0;
    if (!isLoaded) {
      // The reason stands in the row itself, where a loaded slot's columns begin.
      out += kColumnGap;
      if (!style.wide) out += "empty";
      // The first note goes into the row, and firstNote keeps it from being repeated below. With
      // --wide the state column has already said "empty", so the reason follows without that word.
      if (!s.notes.empty()) {
        out += style.wide ? "" : ": ";
        out += s.notes[0].text;
        firstNote = 1;
      }
    }
    out += '\n';
    for (size_t n = firstNote; n < s.notes.size(); ++n) {
      const Note& note = s.notes[n];
      // Only a loaded slot's notes wait for --notes; what is said of an empty slot is shown
      // whatever its severity.
      if (isLoaded && note.severity == Severity::note && !style.notes) continue;
      out += kNoteIndent;
      out += !isLoaded ? "refused: " : note.severity == Severity::note ? "note: " : "warning: ";
      out += note.text;
      out += '\n';
    }
  }
  return out;
}

std::string formatJson(const SlotReport& s) {
  const SlotRead& v = s.view;
  std::string out = "{\"fileNumber\":" + std::to_string(s.fileNumber);
  appendNumber(out, "instance", s.instance);
  appendNumber(out, "slot", v.slot);
  appendString(out, "file", v.file);
  appendString(out, "argument", s.argument);
  appendNumber(out, "stamp", v.stamp);
  if (v.loaded()) {
    const orlin::LoadDiagnostics& d = s.diagnosis.diagnostics;
    // Without a successful re-read these three keys are absent, not null, so a reader of the JSON
    // has to allow for that.
    if (s.diagnosis.result == 0) {
      appendNumber(out, "fileRate", d.fileSampleRate);
      appendNumber(out, "fileBits", d.bitsPerSample);
      appendString(out, "fileFormat", isFloatFile(d) ? "float" : "pcm");
    }
    appendString(out, "cellType", v.int16Cells ? "int16" : "float32");
    appendKey(out, "rateRatio");
    // JSON has no number for infinity or NaN, so null stands for them.
    out += std::isfinite(v.record.rateRatio) ? floatText(v.record.rateRatio) : "null";
    appendNumber(out, "rightOffset", v.record.rightOffset);
    appendNumber(out, "frameCount", v.record.frameCount);
    appendNumber(out, "playStart", v.playStart);
    appendNumber(out, "playEnd", v.playEnd);
    appendNumber(out, "loopStart", v.loopStart);
    appendNumber(out, "loopEnd", v.loopEnd);
    appendNumber(out, "loopMode", v.record.loopMode);
    appendNumber(out, "loopFraction", v.record.loopFraction);
    appendNumber(out, "memoryBytes", s.blockBytes);
    appendKey(out, "peakDbfs");
    const std::optional<double> db = peakDbfs(v);
    out += db ? fixedText(*db, kJsonPeakDecimals) : "null";
    appendString(out, "loop", loopWords(v));
    appendString(out, "loopSource", loopSource(s.diagnosis.loopReplay));
    // The notes are gone through twice, so that each severity gets an array of its own in the
    // order of the notes.
    for (const Severity severity : {Severity::warning, Severity::note}) {
      appendKey(out, severity == Severity::warning ? "warnings" : "notes");
      out += '[';
      bool first = true;
      for (const Note& n : s.notes) {
        if (n.severity != severity) continue;
        if (!first) out += ',';
        first = false;
        out += '"' + jsonEscape(n.code) + '"';
      }
      out += ']';
    }
  } else if (!s.notes.empty()) {
    // The first note is the cause: a pad byte before the reader's refusal.
    appendString(out, "refusal", s.notes.front().code);
  }
  out += '}';
  return out;
}

bool writeDump(const std::string& dir, const std::string& name, const SlotRead& view, WriteError* error) {
  const std::string base = dumpBase(dir, name);
  // Both files written whole, and both names found free to take, before
  // either takes its name: such a failure leaves the pair of an earlier run
  // as it was. Only a move that fails after the first leaves a new file
  // beside an old one, and the message says which is which.
  OutputFile header;
  OutputFile cells;
  const auto fill = [&](OutputFile& out, const char* extension, const std::vector<uint8_t>& bytes) {
    if (!out.open(base + extension, error)) return false;
    out.write(bytes.data(), bytes.size());
    return out.finish(error);
  };
  // The chain stops at the first failure, so its order matters: cells.replaceable has to come
  // before header.commit, because once the new header has taken its name the earlier pair is no
  // longer whole.
  if (!fill(header, kHeaderExtension, view.header) || !fill(cells, kCellsExtension, view.data) ||
      !cells.replaceable(error) || !header.commit(Replace::always, error))
    return false;
  if (cells.commit(Replace::always, error)) return true;
  // The words are added to what the error already holds and do not replace it.
  if (error != nullptr)
    error->more += fillIn(textOf(WriteNote::pairHalfNew).words,
                              {{"new", base + kHeaderExtension}, {"old", base + kCellsExtension}});
  return false;
}

std::vector<std::string> dumpFilesOf(const std::string& dir, const std::string& name) {
  const std::string base = dumpBase(dir, name);
  std::vector<std::string> there;
  for (const char* extension : {kHeaderExtension, kCellsExtension}) {
    const std::string path = base + extension;
    std::error_code failed;
    // With an error_code this does not throw; a path that cannot be looked at counts as not there.
    if (std::filesystem::exists(nativePath(path), failed)) there.push_back(path);
  }
  return there;
}

const std::vector<std::string>& dumpExtensions() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<std::string> extensions = {kHeaderExtension, kCellsExtension};
  return extensions;
}

}  // namespace sehost

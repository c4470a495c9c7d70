#include "tools/sehost/load/report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "store/sample_buffer.h"
#include "tools/sehost/words/text_format.h"
#include "wav/play_region.h"

namespace sehost {

namespace {

constexpr int kDurationDecimals = 3;
constexpr char kColumnGap[] = "  ";
constexpr char kNoteIndent[] = "      ";
constexpr char kHeaderExtension[] = ".header";
constexpr char kCellsExtension[] = ".cells";

std::string hexWord(uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(word));
  return text;
}

using hostsim::player::SlotRead;

std::string loopModeText(uint32_t mode) {
  const bool alternating = (mode & orlin::kLoopModeAlternating) != 0;
  return std::string(alternating ? "alternating " : "forward ") + hexWord(mode);
}

std::string rangeText(int64_t from, int64_t to) { return std::to_string(from) + ".." + std::to_string(to); }

enum class Align { left, right };

struct Column {
  const char* title;
  Align align;
};

constexpr Column kColumns[] = {
    {"slot", Align::right},   {"file", Align::left},  {"state", Align::left},  {"cells", Align::left},
    {"ch", Align::right},     {"frames", Align::right}, {"duration", Align::right}, {"ratio", Align::left},
    {"play", Align::left},    {"loop", Align::left},  {"loop mode", Align::left},
};
constexpr size_t kColumnCount = std::size(kColumns);
constexpr size_t kFirstLoadedColumn = 3;  // the columns from "cells" on exist only for loaded slots

using TableRow = std::array<std::string, kColumnCount>;

TableRow rowOf(const SlotReport& s, float hostSampleRate) {
  const SlotRead& v = s.view;
  TableRow row;
  row[0] = std::to_string(v.slot);
  row[1] = v.loaded() ? v.file : s.argument;
  row[2] = v.loaded() ? "loaded" : "empty";
  if (!v.loaded()) return row;
  row[3] = v.int16Cells ? "int16" : "float32";
  row[4] = std::to_string(v.channels);
  row[5] = std::to_string(v.record.frameCount);
  row[6] = durationText(v, hostSampleRate);
  row[7] = floatText(v.record.rateRatio);
  row[8] = rangeText(v.playStart, v.playEnd);
  row[9] = rangeText(v.loopStart, v.loopEnd);
  row[10] = loopModeText(v.record.loopMode);
  return row;
}

void appendCell(std::string& out, const std::string& text, size_t width, Align align, bool last) {
  const size_t pad = width > text.size() ? width - text.size() : 0;
  if (align == Align::right) out.append(pad, ' ');
  out += text;
  if (align == Align::left && !last) out.append(pad, ' ');
}

void appendKey(std::string& out, const char* key) {
  out += ",\"";
  out += key;
  out += "\":";
}

void appendString(std::string& out, const char* key, std::string_view value) {
  appendKey(out, key);
  out += '"';
  out += jsonEscape(value);
  out += '"';
}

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

std::string durationText(const SlotRead& v, float hostSampleRate) {
  // A player steps rateRatio frames per host sample.
  const double hostSamples = static_cast<double>(v.record.frameCount) / static_cast<double>(v.record.rateRatio);
  const double seconds = hostSamples / static_cast<double>(hostSampleRate);
  if (!std::isfinite(seconds)) return "-";
  std::array<char, 64> text{};
  const auto r =
      std::to_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed, kDurationDecimals);
  return std::string(text.data(), r.ptr) + " s";
}

std::string floatText(float value) {
  std::array<char, 64> text{};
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

std::string formatTable(const std::vector<SlotReport>& slots, float hostSampleRate) {
  std::vector<TableRow> rows;
  rows.reserve(slots.size());
  std::array<size_t, kColumnCount> width{};
  for (size_t c = 0; c < kColumnCount; ++c) width[c] = std::string_view(kColumns[c].title).size();
  for (const SlotReport& s : slots) {
    rows.push_back(rowOf(s, hostSampleRate));
    const size_t used = s.view.loaded() ? kColumnCount : kFirstLoadedColumn;
    for (size_t c = 0; c < used; ++c) width[c] = std::max(width[c], rows.back()[c].size());
  }

  std::string out;
  for (size_t c = 0; c < kColumnCount; ++c) {
    if (c != 0) out += kColumnGap;
    appendCell(out, kColumns[c].title, width[c], kColumns[c].align, c + 1 == kColumnCount);
  }
  out += '\n';
  for (size_t r = 0; r < rows.size(); ++r) {
    const SlotReport& s = slots[r];
    const bool isLoaded = s.view.loaded();
    const size_t used = isLoaded ? kColumnCount : kFirstLoadedColumn;
    for (size_t c = 0; c < used; ++c) {
      if (c != 0) out += kColumnGap;
      appendCell(out, rows[r][c], width[c], kColumns[c].align, isLoaded && c + 1 == used);
    }
    size_t firstNote = 0;
    if (!isLoaded && !s.notes.empty()) {
      // The reason stands in the row itself, where a loaded slot's columns begin.
      out += kColumnGap;
      out += s.notes[0].text;
      firstNote = 1;
    }
    out += '\n';
    for (size_t n = firstNote; n < s.notes.size(); ++n) {
      out += kNoteIndent;
      out += isLoaded ? "warning: " : "refused: ";
      out += s.notes[n].text;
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
    appendString(out, "cellType", v.int16Cells ? "int16" : "float32");
    appendKey(out, "rateRatio");
    out += std::isfinite(v.record.rateRatio) ? floatText(v.record.rateRatio) : "null";
    appendNumber(out, "rightOffset", v.record.rightOffset);
    appendNumber(out, "frameCount", v.record.frameCount);
    appendNumber(out, "playStart", v.playStart);
    appendNumber(out, "playEnd", v.playEnd);
    appendNumber(out, "loopStart", v.loopStart);
    appendNumber(out, "loopEnd", v.loopEnd);
    appendNumber(out, "loopMode", v.record.loopMode);
    appendNumber(out, "loopFraction", v.record.loopFraction);
    appendKey(out, "warnings");
    out += '[';
    for (size_t n = 0; n < s.notes.size(); ++n) {
      if (n != 0) out += ',';
      out += '"' + jsonEscape(s.notes[n].code) + '"';
    }
    out += ']';
  } else if (!s.notes.empty()) {
    // The first note is the cause: a pad byte before the reader's refusal.
    appendString(out, "refusal", s.notes.front().code);
  }
  out += '}';
  return out;
}

bool writeDump(const std::string& dir, const std::string& name, const SlotRead& view, WriteError* error) {
  const std::string base = dumpBase(dir, name);
  // Both files written whole before either takes its name: a failure leaves
  // the pair of an earlier run as it was.
  OutputFile header;
  OutputFile cells;
  const auto fill = [&](OutputFile& out, const char* extension, const std::vector<uint8_t>& bytes) {
    if (!out.open(base + extension, error)) return false;
    out.write(bytes.data(), bytes.size());
    return out.finish(error);
  };
  return fill(header, kHeaderExtension, view.header) && fill(cells, kCellsExtension, view.data) &&
         header.commit(Replace::always, error) && cells.commit(Replace::always, error);
}

bool removeDump(const std::string& dir, const std::string& name, WriteError* error) {
  const std::string base = dumpBase(dir, name);
  bool removed = true;
  for (const char* extension : {kHeaderExtension, kCellsExtension})
    removed = removeFile(base + extension, removed ? error : nullptr) && removed;
  return removed;
}

const std::vector<std::string>& dumpExtensions() {
  static const std::vector<std::string> extensions = {kHeaderExtension, kCellsExtension};
  return extensions;
}

}  // namespace sehost

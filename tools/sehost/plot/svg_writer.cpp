/*
 * Builds an SVG document as one growing string, in the order of the calls. The constructor writes
 * the XML declaration, the mark and the root element; open() and close() keep a stack of element
 * names that supplies both the end tags and the indentation. Attribute values and text go through
 * escape(), while element and attribute names are written as given. finish() closes what is still
 * open and moves the string out, so it is the last call on a Document.
 */
#include "tools/sehost/plot/svg_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "tools/sehost/common/own_files.h"
#include "tools/sehost/words/text_format.h"

namespace sehost::svg {

namespace {

constexpr char kSvgNamespace[] = "http://www.w3.org/2000/svg";
constexpr int kMaxDecimals = 6;
// The two characters above the surrogates that XML allows nowhere in a
// document, and what stands for them: U+FFFD, in UTF-8.
constexpr char32_t kNotACharacterFFFE = 0xFFFE;
constexpr char32_t kNotACharacterFFFF = 0xFFFF;
constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

void appendCodePoint(std::string& out, unsigned code) {
  char ref[16];
  std::snprintf(ref, sizeof ref, "&#x%X;", code);
  out += ref;
}

}  // namespace

std::string number(double value, int decimals) {
  // NaN and the infinities have no form as an SVG number.
  if (!std::isfinite(value)) return "0";
  std::array<char, 64> text{};
  const auto r = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed,
                               decimals < 0 ? 0 : decimals > kMaxDecimals ? kMaxDecimals : decimals);
  std::string out(text.data(), r.ptr);
  // Zeros are trimmed only behind a point, so "100" keeps its own: at two decimals 12.5 goes from
  // "12.50" to "12.5", and 12 from "12.00" to "12".
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  // At one decimal -0.04 is written "-0.0", which the trimming leaves as "-0".
  if (out == "-0") out = "0";
  return out;
}

std::string escape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t n = 1;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (c < 0x20) {
          if (c == '\t' || c == '\n' || c == '\r') out += static_cast<char>(c);
        } else if (c < 0x80) {
          out += static_cast<char>(c);
        } else if ((n = utf8Length(text, i)) != 0) {
          const char32_t code = codePointAt(text, i, n);
          if (code == kNotACharacterFFFE || code == kNotACharacterFFFF) {
            out += kReplacementCharacter;
          } else {
            out.append(text.substr(i, n));
          }
        } else {
          // No UTF-8 sequence starts here and n is 0, so it is set to 1 below or the loop would
          // never advance. A lone byte 0xE9 becomes "&#xE9;".
          appendCodePoint(out, c);
          n = 1;
        }
    }
    i += n;
  }
  return out;
}

Document::Document(double width, double height) {
  out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // What tells a later run that the file is sehost's own.
  out_ += kSvgMarkText;
  out_ += '\n';
  const std::string w = number(width);
  const std::string h = number(height);
  open("svg", {{"xmlns", kSvgNamespace}, {"width", w}, {"height", h}, {"viewBox", "0 0 " + w + " " + h}});
}

void Document::start(std::string_view name, std::initializer_list<Attribute> attributes) {
  out_.append(open_.size() * 1, ' ');
  out_ += '<';
  out_ += name;
  for (const Attribute& a : attributes) {
    out_ += ' ';
    out_ += a.name;
    out_ += "=\"";
    out_ += escape(a.value);
    out_ += '"';
  }
}

void Document::open(std::string_view name, std::initializer_list<Attribute> attributes) {
  // Written before the name is pushed, so the start tag is indented by its parents only.
  start(name, attributes);
  out_ += ">\n";
  open_.emplace_back(name);
}

void Document::close() {
  if (open_.empty()) return;
  const std::string name = open_.back();
  // Popped before the indentation is counted, which puts the end tag under its start tag.
  open_.pop_back();
  out_.append(open_.size() * 1, ' ');
  out_ += "</" + name + ">\n";
}

void Document::empty(std::string_view name, std::initializer_list<Attribute> attributes) {
  start(name, attributes);
  out_ += "/>\n";
}

void Document::text(std::string_view name, std::string_view text, std::initializer_list<Attribute> attributes) {
  start(name, attributes);
  out_ += '>';
  out_ += escape(text);
  out_ += "</";
  out_ += name;
  out_ += ">\n";
}

std::string Document::finish() {
  while (!open_.empty()) close();
  return std::move(out_);
}

}  // namespace sehost::svg

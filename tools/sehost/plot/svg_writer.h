// A small SVG writer: elements with attributes, text escaped for XML, and
// numbers written alike on every system, so that a plot is the same file on
// Linux and on Windows.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace sehost::svg {

struct Attribute {
  std::string_view name;
  std::string value;  // as it is meant; escaped when written
};

// A number with at most `decimals` decimals, trailing zeros dropped ("12",
// "0.5", "-3.25"); never "-0".
std::string number(double value, int decimals = 1);

// Text for XML character data or an attribute value, valid XML 1.0 whatever
// the bytes: &, <, >, " and ' escaped; control characters XML does not allow
// left out; U+FFFE and U+FFFF, which XML allows nowhere, written as U+FFFD;
// bytes that are not UTF-8 (surrogates among them) written as the Latin-1
// characters of their codes.
std::string escape(std::string_view text);

// One document, written in order: open() an element, add to it, close() it.
class Document {
 public:
  Document(double width, double height);
  void open(std::string_view name, std::initializer_list<Attribute> attributes = {});
  void close();
  // An element with no content.
  void empty(std::string_view name, std::initializer_list<Attribute> attributes);
  // An element that holds only `text`.
  void text(std::string_view name, std::string_view text, std::initializer_list<Attribute> attributes = {});
  // The document, every open element closed.
  std::string finish();

 private:
  void start(std::string_view name, std::initializer_list<Attribute> attributes);
  std::string out_;
  std::vector<std::string> open_;
};

}  // namespace sehost::svg

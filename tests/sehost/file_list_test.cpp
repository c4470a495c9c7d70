// The FILE arguments made into names, called directly: wildcard matching,
// the order of names, folders, patterns and lists, and what gives no file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sehost/common/file_list.h"

namespace {

namespace fs = std::filesystem;
using sehost::expandArguments;
using sehost::FileList;

// Checks how command-line FILE arguments become a list of names, by calling the matcher, the
// ordering and the expansion directly. The first two tests need no files. The others use a fixture
// that builds a small sample folder before each test and removes it afterwards, and they add lists
// and folders of their own to it. Expansion answers with a flag, an error text and the names, and
// the tests compare names as strings in order, so the spelling of a path matters as much as the
// file it leads to.
TEST(SehostFileList, WildcardsMatchWholeCharacters) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
    bool matchesIgnoringCase;
  };
  const Case cases[] = {
      {"*.wav", "kick.wav", true, true},
      {"*.wav", "kick.WAV", false, true},
      {"*.wav", "kick.wav.bak", false, false},
      {"k?ck*", "kick 1.wav", true, true},
      {"?.wav", "ab.wav", false, false},
      {"a*b*c", "aXXbYc", true, true},
      {"a*b*c", "aXbYcZ", false, false},
      {"*x", "xxxx", true, true},
      {"*", "", true, true},
      {"?", "", false, false},
      {"?", "\xC3\xA9", true, true},          // one character of two bytes
      {"??", "\xC3\xA9", false, false},
      {"caf?.wav", "caf\xC3\xA9.wav", true, true},
      {"CAF\xC3\xA9*", "caf\xC3\xA9.wav", false, true},  // only ASCII letters fold
  };
  // Each row runs both ways, the last argument being the switch that ignores case. "*.wav" against
  // "kick.WAV" must give false and then true, so a matcher that drops the switch fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(sehost::wildcardMatch(c.pattern, c.name, false), c.matches);
    EXPECT_EQ(sehost::wildcardMatch(c.pattern, c.name, true), c.matchesIgnoringCase);
  }
}

TEST(SehostFileList, NamesAreInOneOrderOnEverySystem) {
  std::vector<std::string> names = {"b.wav", "a10.wav", "B2.wav", "a.wav", "A.wav", "a2.wav", "_x.wav"};
  std::sort(names.begin(), names.end(), sehost::nameOrder);
  // Letters compare without case first, so "B2.wav" follows "b.wav" ('.' is below '2'), and case
  // only breaks the tie between "A.wav" and "a.wav". The underscore, 0x5F, lies between 'A' (0x41)
  // and 'a' (0x61), so its first place requires folding to lower case. Digits compare one by one:
  // "a10" comes before "a2".
  EXPECT_EQ(names, (std::vector<std::string>{"_x.wav", "A.wav", "a.wav", "a10.wav", "a2.wav", "b.wav", "B2.wav"}));
}

// A folder of samples: files of either case, another kind of file, a hidden
// one, subfolders, a prepared copy, an empty folder and a name with '*'.
class SehostFileTree : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder;
    // what an earlier process with the same id left behind is cleared next.
    root_ = fs::temp_directory_path() / ("sehost_file_list_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* name : {"kit/b.wav", "kit/A.WAV", "kit/notes.txt", "kit/.hidden.wav", "kit/sub/c.wav",
                             "kit/sub/deeper/d.wav", "kit/snare.prepared.wav", "kit/odd*name.wav", "kit/sub2/e.wav"})
      touch(name);
    // Made by hand, because touch() creates just the folders that lead to a file.
    fs::create_directories(root_ / "kit/empty");
  }
  void TearDown() override {
    // With an error code the removal reports a failure instead of throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void touch(const std::string& name) const {
    // An output stream does not create folders, so the parents must be there first. The unnamed
    // stream closes at the end of its statement, so the file is complete when touch() returns.
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name) << "x";
  }
  std::string at(const std::string& name) const { return (root_ / name).string(); }
  void writeList(const std::string& name, const std::string& text) const {
    // Binary mode keeps line ends and zero bytes exactly as given. The folder must already exist,
    // unlike with touch().
    std::ofstream(root_ / name, std::ios::binary) << text;
  }

  fs::path root_;
};

TEST_F(SehostFileTree, FoldersPatternsAndListsGiveTheirFilesInNameOrder) {
  const std::string kit = at("kit");
  // The list stands in another folder; its relative names are in that one.
  fs::create_directories(root_ / "lists");
  touch("lists/here.wav");
  // One list with each kind of line: a comment behind the byte-order mark, a relative name, a line
  // of blanks, an indented comment, an absolute name, a folder, a pattern, and a missing file
  // whose name holds a '#'. That last '#' must stay part of the name, since it does not begin the
  // line.
  writeList("lists/kit.txt", "\xEF\xBB\xBF# the kit\r\n"
                             "here.wav\r\n"
                             "   \r\n"
                             "  # an indented comment\n" +
                                 kit + "/b.wav\n"
                                       "../kit/sub\n"
                                       "../kit/*.WAV\n"
                                       "missing #1.wav\n");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    sehost::FileListRules rules;
    std::vector<std::string> names;
  };
  const std::string lists = at("lists");
  const Case cases[] = {
      {"a folder: its .wav files of any case, hidden ones too",
       {kit},
       {},
       {kit + "/.hidden.wav", kit + "/A.WAV", kit + "/b.wav", kit + "/odd*name.wav", kit + "/snare.prepared.wav"}},
      {"a folder, recursive: each subfolder at its place",
       {kit},
       {.recursive = true},
       {kit + "/.hidden.wav", kit + "/A.WAV", kit + "/b.wav", kit + "/odd*name.wav", kit + "/snare.prepared.wav",
        kit + "/sub/c.wav", kit + "/sub/deeper/d.wav", kit + "/sub2/e.wav"}},
      {"a folder with a trailing separator, prepare's copies left out",
       {kit + "/"},
       {.leaveOut = ".prepared.wav"},
       {kit + "/.hidden.wav", kit + "/A.WAV", kit + "/b.wav", kit + "/odd*name.wav"}},
      {"a pattern: case as written on Linux, no hidden names",
       {kit + "/*.wav"},
       {},
       {kit + "/b.wav", kit + "/odd*name.wav", kit + "/snare.prepared.wav"}},
      {"a pattern in a folder's name", {kit + "/s*/?.wav"}, {}, {kit + "/sub/c.wav", kit + "/sub2/e.wav"}},
      {"a name with '*' that exists is that file", {kit + "/odd*name.wav"}, {}, {kit + "/odd*name.wav"}},
      {"names as given, the empty one and a lone @ among them",
       {"", "missing.wav", "@"},
       {},
       {"", "missing.wav", "@"}},
      {"a list: comments, blanks, a byte-order mark and both line ends; names in its folder",
       {"@" + lists + "/kit.txt"},
       {},
       {lists + "/here.wav", kit + "/b.wav", lists + "/../kit/sub/c.wav", lists + "/../kit/A.WAV",
        lists + "/missing #1.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileList list = expandArguments(c.arguments, c.rules);
    ASSERT_TRUE(list.ok) << list.error;
    EXPECT_EQ(list.files, c.names);
  }
}

// The bytes of `text` in UTF-16 with its byte-order mark, as Notepad saves
// "Unicode" (little-endian) and "Unicode big endian".
std::string utf16(std::u16string_view text, bool bigEndian) {
  // Neither mark holds a zero byte, so a string built from the literal keeps both of its bytes.
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    // Braces make a string of exactly two characters, so the zero high byte of an ASCII letter is
    // kept. U+3042 gives 30 42 in big-endian order and 42 30 in little-endian.
    out += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

// A list is read in the encoding it was saved in: UTF-8 with or without its
// mark, UTF-16 of either byte order with its mark (characters outside the
// BMP too). Other bytes are refused at their line, here on Linux, where no
// code page says what they mean; so are zero bytes, which no name holds.
TEST_F(SehostFileTree, ListsAreReadInTheEncodingTheyWereSavedIn) {
  const std::string kit = at("kit");
  // The names every readable encoding must lead to, in UTF-8: U+3042 is E3 81 82, and U+1D11E, two
  // units in UTF-16, is F0 9D 84 9E. The second file does not exist, which a plain name allows.
  const std::vector<std::string> both = {kit + "/b.wav", kit + "/\xE3\x81\x82\xF0\x9D\x84\x9E.wav"};
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> names;  // none: refused
    std::string error = {};
  };
  const std::string list = at("kit/list.txt");
  const Case cases[] = {
      {"UTF-16 little-endian", utf16(u"b.wav\r\n\u3042\U0001D11E.wav\r\n", false), both},
      {"UTF-16 big-endian, no last line end", utf16(u"b.wav\n\u3042\U0001D11E.wav", true), both},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" "b.wav\n\xE3\x81\x82\xF0\x9D\x84\x9E.wav\n", both},
      {"UTF-8 without", "b.wav\r\n\xE3\x81\x82\xF0\x9D\x84\x9E.wav\r\n", both},
      {"a byte of code page 1252", "b.wav\r\ncaf\xE9.wav\r\n", {},
       "cannot read the list " + list + ": line 2 is not UTF-8 text; save the list as UTF-8"},
      {"UTF-8 marked, then another encoding", "\xEF\xBB\xBF#\nb.wav\n\x81.wav\n", {},
       "cannot read the list " + list + ": line 3 is not UTF-8 text; save the list as UTF-8"},
      {"UTF-16 without its mark", std::string("b\0.\0w\0a\0v\0", 10), {},
       "cannot read the list " + list + ": line 1 is not UTF-8 text; save the list as UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeList("kit/list.txt", c.bytes);
    const FileList got = expandArguments({"@" + list}, {});
    EXPECT_EQ(got.ok, !c.names.empty()) << got.error;
    // A refused list gives no names at all, even when lines before the bad one were readable.
    EXPECT_EQ(got.files, got.ok ? c.names : std::vector<std::string>{});
    EXPECT_EQ(got.error, c.error);
  }
}

TEST_F(SehostFileTree, WhatGivesNoFileIsSaid) {
  fs::create_directories(root_ / "holder/inner");
  writeList("comments.txt", "# nothing\n\n");
  writeList("nomatch.txt", "kit/b.wav\nkit/*.flac\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // One argument or list line that gives nothing fails the whole expansion, even after a good one
  // such as "kit/b.wav". Each row puts the failing argument last, and the trace shows that one.
  const Case cases[] = {
      {{at("kit/b.wav"), at("kit/empty")}, "the folder " + at("kit/empty") + " holds no .wav file"},
      // Only a folder with subfolders is pointed to --recursive.
      {{at("holder")}, "the folder " + at("holder") + " holds no .wav file (--recursive looks in its subfolders too)"},
      {{at("kit/*.flac")}, "no file matches " + at("kit/*.flac")},
      {{at("none/*.wav")}, "no file matches " + at("none/*.wav")},
      {{"@" + at("absent.txt")}, "cannot read the list " + at("absent.txt") + ": it is not there"},
      {{"@" + at("kit")}, "cannot read the list " + at("kit") + ": it is a folder"},
      {{"@" + at("comments.txt")}, "the list " + at("comments.txt") + " names no file"},
      {{"@" + at("nomatch.txt")},
       "no file matches " + at("kit/*.flac") + " (line 2 of the list " + at("nomatch.txt") + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const FileList list = expandArguments(c.arguments, {});
    EXPECT_FALSE(list.ok);
    EXPECT_EQ(list.error, c.error);
  }
  // Looking into subfolders does not excuse a folder that holds nothing.
  EXPECT_FALSE(expandArguments({at("kit/empty")}, {.recursive = true}).ok);
}

}  // namespace

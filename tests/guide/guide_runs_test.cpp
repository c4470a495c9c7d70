// The sehost runs the guide shows, run again in a copy of the examples folder
// (commands that write files write them there), and the options it names,
// asked of sehost's own parser.
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/guide/guide_text.h"
#include "tools/sehost/common/options.h"

namespace {

namespace fs = std::filesystem;
using guidetest::linesOf;
using guidetest::readAll;
using guidetest::section;


struct Run {
  int status = -1;
  std::string out;
};

// A copy of the examples folder, removed afterwards.
class ExamplesCopy {
 public:
  ExamplesCopy() : dir_(fs::temp_directory_path() / ("guide_examples_" + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& e : fs::directory_iterator(ORLIN_EXAMPLES_DIR)) fs::copy(e.path(), dir_ / e.path().filename());
  }
  ~ExamplesCopy() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

Run runSehost(const fs::path& folder, const std::vector<std::string>& args) {
  const fs::path out = fs::temp_directory_path() / ("guide_sehost_" + std::to_string(::getpid()));
  std::string command = "cd '" + folder.string() + "' && '" SEHOST_PATH "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " >'" + out.string() + "'";
  const int raw = std::system(command.c_str());
  Run run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readAll(out)};
  fs::remove(out);
  return run;
}

bool nameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || static_cast<unsigned char>(c) >= 0x80 ||
         std::string_view("._-~").find(c) != std::string_view::npos;
}

// The guide shows the runs as a Windows user meets them, with backslashes in
// the paths, where this build prints and takes slashes: a backslash between
// two characters of names is a slash here (not the one of "C:\\<empty>.wav",
// nor a JSON escape).
std::string linuxForm(std::string text) {
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '\\' && nameCharacter(text[i - 1]) && nameCharacter(text[i + 1])) text[i] = '/';
  }
  return text;
}

// A section of one code block: "> sehost.exe ARGS..." and then the output,
// perhaps several times; the runs follow one another in one copy of the
// examples. With ORLIN_WRITE_GUIDE set, what the runs print is written into
// the guide first (read what changed before committing it); output that
// differs from the guide's only by its separators is kept in the guide's
// Windows form, and the Windows build's test (guide.runs_in_the_command_prompt,
// with ORLIN_WRITE_GUIDE set) writes that form for the rest.
void expectRealRun(const std::string& name) {
  const std::vector<std::string> lines = linesOf(section(name));
  ASSERT_GE(lines.size(), 4u);
  ASSERT_EQ(lines.front(), "```");
  ASSERT_EQ(lines.back(), "```");
  const std::string prompt = "> sehost.exe ";
  ASSERT_EQ(lines[1].rfind(prompt, 0), 0u) << lines[1];
  const ExamplesCopy examples;
  std::string made = "```\n";
  for (size_t at = 1; at + 1 < lines.size();) {
    const std::string command = lines[at].substr(prompt.size());
    std::vector<std::string> args;
    std::istringstream words(command);
    for (std::string w; words >> w;) args.push_back(linuxForm(w));
    std::string shown;
    for (++at; at + 1 < lines.size() && lines[at].rfind(prompt, 0) != 0; ++at) shown += lines[at] + "\n";
    const Run run = runSehost(examples.dir(), args);
    EXPECT_EQ(run.status, 0) << command;
    made += prompt + command + "\n" + (linuxForm(shown) == run.out ? shown : run.out);
    if (std::getenv("ORLIN_WRITE_GUIDE") == nullptr) {
      EXPECT_EQ(run.out, linuxForm(shown)) << "the guide shows other output than `sehost " << command << "` gives";
    }
  }
  if (std::getenv("ORLIN_WRITE_GUIDE") != nullptr) guidetest::expectGenerated(name, made + "```\n");
}

TEST(GuideRuns, TheTablesShownAreWhatSehostPrints) {
  expectRealRun("sehost table");
  expectRealRun("sehost wide");
}

TEST(GuideRuns, TheJsonShownIsWhatSehostPrints) { expectRealRun("sehost json"); }

TEST(GuideRuns, ThePrepareRunsShownAreWhatSehostPrints) {
  expectRealRun("sehost prepare");
  expectRealRun("sehost loop account");
  expectRealRun("sehost prepare loop");
}

TEST(GuideRuns, ThePlotRunShownIsWhatSehostPrints) { expectRealRun("sehost plot"); }

TEST(GuideRuns, TheRenderRunsShownAreWhatSehostPrints) { expectRealRun("sehost render"); }

// Every option the guide names is one that one of sehost's commands takes.
TEST(GuideRuns, EveryOptionNamedIsSehosts) {
  const std::string guide = readAll(ORLIN_GUIDE_PATH);
  const std::regex option(R"(--[a-z]+)");
  std::set<std::string> named;
  for (auto it = std::sregex_iterator(guide.begin(), guide.end(), option); it != std::sregex_iterator(); ++it)
    named.insert(it->str());
  EXPECT_FALSE(named.empty());
  for (const std::string& o : named) {
    std::string errors;
    bool taken = false;
    for (const char* command : {"load", "plot", "prepare", "render"}) {
      const char* argv[] = {"sehost", command, o.c_str(), "x.wav"};
      const sehost::ParseResult parsed = sehost::parseArguments(4, argv);
      taken = taken || parsed.error.find("unknown option") == std::string::npos;
      errors += parsed.error + "; ";
    }
    EXPECT_TRUE(taken) << errors;
  }
}


}  // namespace

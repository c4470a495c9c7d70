// The sehost runs the guide shows, run again in the examples folder, and the
// options it names, asked of sehost's own parser.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/guide/guide_text.h"
#include "tools/sehost/options.h"

namespace {

namespace fs = std::filesystem;
using guidetest::linesOf;
using guidetest::readAll;
using guidetest::section;


struct Run {
  int status = -1;
  std::string out;
};

Run runSehost(const std::vector<std::string>& args) {
  const fs::path out = fs::temp_directory_path() / ("guide_sehost_" + std::to_string(::getpid()));
  std::string command = "cd '" ORLIN_EXAMPLES_DIR "' && '" SEHOST_PATH "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " >'" + out.string() + "'";
  const int raw = std::system(command.c_str());
  Run run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readAll(out)};
  fs::remove(out);
  return run;
}

// A section of one code block: "> sehost.exe ARGS..." and then the output.
void expectRealRun(const std::string& name) {
  const std::vector<std::string> lines = linesOf(section(name));
  ASSERT_GE(lines.size(), 4u);
  ASSERT_EQ(lines.front(), "```");
  ASSERT_EQ(lines.back(), "```");
  const std::string prompt = "> sehost.exe ";
  ASSERT_EQ(lines[1].rfind(prompt, 0), 0u) << lines[1];
  std::vector<std::string> args;
  std::istringstream words(lines[1].substr(prompt.size()));
  for (std::string w; words >> w;) args.push_back(w);
  std::string shown;
  for (size_t i = 2; i + 1 < lines.size(); ++i) shown += lines[i] + "\n";
  const Run run = runSehost(args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, shown) << "the guide shows other output than `sehost " << lines[1].substr(prompt.size())
                            << "` gives";
}

TEST(GuideRuns, TheTableShownIsWhatSehostPrints) { expectRealRun("sehost table"); }

TEST(GuideRuns, TheJsonShownIsWhatSehostPrints) { expectRealRun("sehost json"); }

// Every option the guide names is one that sehost takes.
TEST(GuideRuns, EveryOptionNamedIsSehosts) {
  const std::string guide = readAll(ORLIN_GUIDE_PATH);
  const std::regex option(R"(--[a-z]+)");
  std::set<std::string> named;
  for (auto it = std::sregex_iterator(guide.begin(), guide.end(), option); it != std::sregex_iterator(); ++it)
    named.insert(it->str());
  EXPECT_FALSE(named.empty());
  for (const std::string& o : named) {
    const char* argv[] = {"sehost", "load", o.c_str(), "x.wav"};
    const sehost::ParseResult parsed = sehost::parseArguments(4, argv);
    EXPECT_EQ(parsed.error.find("unknown option"), std::string::npos) << parsed.error;
  }
}


}  // namespace

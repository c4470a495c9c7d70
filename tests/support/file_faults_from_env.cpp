// Linked into a GoogleTest program, runs all of it under the file layer's
// faults that ORLIN_FILE_FAULTS names (platform/file_faults.h): a list of
// "cap=N" and "interrupt", joined by "+", e.g. "cap=7+interrupt". Unset or
// empty: no faults. The build registers the reader's suites once more under
// each mode of its table (tests/wav/CMakeLists.txt); they must pass as they
// do without faults. A test that installs faults of its own puts these back
// when it ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/file_faults.h"

namespace {

namespace platform = orlin::platform;

bool parse(const std::string& text, platform::FileFaults& faults) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('+', at), text.size());
    const std::string item = text.substr(at, end - at);
    const std::string cap = "cap=";
    if (item == "interrupt") {
      faults.interrupt = true;
    } else if (item.rfind(cap, 0) == 0 && item.size() > cap.size()) {
      char* stop = nullptr;
      const unsigned long n = std::strtoul(item.c_str() + cap.size(), &stop, 10);
      if (*stop != '\0' || n == 0 || n > UINT32_MAX) return false;
      faults.readCap = static_cast<uint32_t>(n);
    } else {
      return false;
    }
    at = end + 1;
  }
  return true;
}

class FileFaultsFromEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* text = std::getenv("ORLIN_FILE_FAULTS");
    if (text == nullptr || *text == '\0') return;
    platform::FileFaults faults;
    ASSERT_TRUE(parse(text, faults)) << "ORLIN_FILE_FAULTS=" << text << ": not a list of cap=N and interrupt";
    platform::setFileFaults(faults);
  }
  void TearDown() override { platform::clearFileFaults(); }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new FileFaultsFromEnvironment);

}  // namespace

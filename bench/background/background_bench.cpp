// How long the audio side is held up by a load: the longest process call
// made while a large file loads in the background (GuiModule on its own
// thread), next to the duration of that load; and, for comparison, the one
// process call that carries the same load in "Immediate" mode.
//
//   background_bench [frames]     default 16 Mi frames (32 MiB of 16-bit samples)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "hostsim/hostsim.h"
#include "module/module.h"
#include "store/sample_store.h"
#include "tests/gui/large_wav.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

orlin::SampleInfo* infoTableOf(const hostsim::Instance& instance) {
  char name[32];
  std::snprintf(name, sizeof name, "TQsmINFO %x", static_cast<unsigned>(instance.instanceHandle()));
  return static_cast<orlin::SampleInfo*>(hostsim::shared::find(name));
}

std::unique_ptr<hostsim::Host> makeHost() {
  hostsim::HostConfig config;
  config.guiMode = hostsim::GuiMode::thread;
  std::string error;
  auto host = hostsim::Host::load(ORLIN_MODULE_PATH, &error, config);
  if (!host) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  return host;
}

hostsim::Instance& openLoader(hostsim::Host& host, int16_t loading) {
  hostsim::Instance* loader = host.addInstance();
  if (loader == nullptr || !loader->open()) {
    std::fprintf(stderr, "cannot open the loader\n");
    std::exit(1);
  }
  loader->setList(orlin::kStoragePin, 1);  // "16bit"
  loader->setList(orlin::kLoadingPin, loading);
  loader->runBlocksUntil([&] { return loader->audioMessagesDelivered() == 2 && loader->idle(); }, 1'000'000);
  return *loader;
}

void background(const loadertest::LargeWavFile& file) {
  auto host = makeHost();
  hostsim::Instance& loader = openLoader(*host, 1);
  const orlin::SampleInfo* info = infoTableOf(loader);
  loader.setText(orlin::kFirstFilePin, file.path());
  loader.runBlock();  // dispatches the load
  const Clock::time_point start = Clock::now();
  Clock::duration longest{};
  int32_t calls = 0;
  while (loader.pendingAudioMessages() == 0) {
    const Clock::time_point before = Clock::now();
    loader.runProcess(0, loader.bufferFrames());
    longest = std::max(longest, Clock::now() - before);
    ++calls;
    loader.waitAudioMessage(1ms);  // one block per millisecond at most, as a host's audio thread
  }
  const Clock::duration load = Clock::now() - start;
  loader.runBlock();
  const bool loaded = orlin::readStamp(info[0]) >= 0;
  std::printf("background: load %.1f ms; %d process calls during it, the longest %.3f ms%s\n", ms(load), calls,
              ms(longest), loaded ? "" : " (LOAD FAILED)");
}

void immediate(const loadertest::LargeWavFile& file, const char* label) {
  auto host = makeHost();
  hostsim::Instance& loader = openLoader(*host, 0);
  const orlin::SampleInfo* info = infoTableOf(loader);
  loader.setText(orlin::kFirstFilePin, file.path());
  const Clock::time_point before = Clock::now();
  loader.runBlock();  // loads within this call
  const Clock::duration call = Clock::now() - before;
  const bool loaded = orlin::readStamp(info[0]) >= 0;
  std::printf("%s the same load inside one process call of %.1f ms%s\n", label, ms(call),
              loaded ? "" : " (LOAD FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t frames = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 16u << 20;
  const loadertest::LargeWavFile file(frames, "bench");
  if (!file.ok()) {
    std::fprintf(stderr, "cannot write %s\n", file.path().c_str());
    return 1;
  }
  std::printf("file: %u frames, 16-bit mono, %.1f MiB\n", frames, frames * 2.0 / (1 << 20));
  // The first read of a new file also measures the page cache: the first
  // immediate load is labelled as the cold one.
  immediate(file, "immediate (cold cache):");
  background(file);
  immediate(file, "immediate:");
  return 0;
}

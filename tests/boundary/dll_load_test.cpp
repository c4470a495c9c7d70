// Loads the product library the way the host does (LoadLibrary / dlopen, the
// two exports looked up by their plain names) through the simulated host, and
// works it from outside: properties, calling convention, both objects created
// and closed, then whole loads of a small WAV file, "Immediate" on the audio
// side and "Background" on a GUI thread. Built for Windows and run under wine,
// and built for Linux against the .so.
//
//   dll_load_test <library>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostsim/hostsim.h"
#include "module/host.h"
#include "module/module.h"
#include "sdk/se_sdk.h"
#include "store/sample_store.h"
#include "tests/support/wav_writer.h"

namespace {

int failures = 0;

bool check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
  return ok;
}

intptr_t SE_CDECL answerNothing(void*, int32_t, intptr_t, intptr_t, void*, float) { return 0; }

#if defined(__i386__)
// cdecl leaves the arguments on the stack for the caller to remove; a callee
// that removes them itself (stdcall) corrupts the host's stack. The calls are
// made by hand so that the compiler cannot repair the stack pointer. Operands
// are globals: their addresses do not depend on the stack pointer.
void* gFunction;
uint32_t gArgs[4];
uint32_t gStackBefore;
uint32_t gStackAfter;
uint32_t gResult;

// Bytes of arguments still on the stack after a call with two arguments.
uint32_t argumentBytesLeftByCall2() {
  asm volatile(
      "movl %%esp, %[before]\n\t"
      "pushl %[a1]\n\t"
      "pushl %[a0]\n\t"
      "call *%[fn]\n\t"
      "movl %%eax, %[result]\n\t"
      "movl %%esp, %[after]\n\t"
      "movl %[before], %%esp\n\t"
      : [before] "=m"(gStackBefore), [after] "=m"(gStackAfter), [result] "=m"(gResult)
      : [fn] "m"(gFunction), [a0] "m"(gArgs[0]), [a1] "m"(gArgs[1])
      : "eax", "ecx", "edx", "memory", "cc");
  return gStackBefore - gStackAfter;
}

// The same with four arguments.
uint32_t argumentBytesLeftByCall4() {
  asm volatile(
      "movl %%esp, %[before]\n\t"
      "pushl %[a3]\n\t"
      "pushl %[a2]\n\t"
      "pushl %[a1]\n\t"
      "pushl %[a0]\n\t"
      "call *%[fn]\n\t"
      "movl %%eax, %[result]\n\t"
      "movl %%esp, %[after]\n\t"
      "movl %[before], %%esp\n\t"
      : [before] "=m"(gStackBefore), [after] "=m"(gStackAfter), [result] "=m"(gResult)
      : [fn] "m"(gFunction), [a0] "m"(gArgs[0]), [a1] "m"(gArgs[1]), [a2] "m"(gArgs[2]),
        [a3] "m"(gArgs[3])
      : "eax", "ecx", "edx", "memory", "cc");
  return gStackBefore - gStackAfter;
}

uint32_t address32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

void checkCallingConvention(const hostsim::Library& library) {
  ModuleProperties untouched{};
  gFunction = reinterpret_cast<void*>(library.getModulePropertiesEntry());
  gArgs[0] = 1;
  gArgs[1] = address32(&untouched);
  check(argumentBytesLeftByCall2() == 8 && gResult == 0, "getModuleProperties leaves its arguments (cdecl)");
  gFunction = reinterpret_cast<void*>(library.makeModuleEntry());
  gArgs[0] = 1;
  gArgs[1] = static_cast<uint32_t>(SE_KIND_AUDIO);
  gArgs[2] = 0;
  gArgs[3] = 0;
  check(argumentBytesLeftByCall4() == 16 && gResult == 0, "makeModule leaves its arguments (cdecl)");
}
#else
void checkCallingConvention(const hostsim::Library&) {}
#endif

void checkProperties(const hostsim::Library& library) {
  ModuleProperties props{};
  const int32_t hostWord = 0x5A5A5A5A;
  props.hostWord3 = hostWord;
  props.hostWord4 = hostWord;
  check(library.getModuleProperties(0, &props) == 1, "getModuleProperties(0) answers 1");
  check(props.name != nullptr && std::strcmp(props.name, "TQ_Orlin_VAV2_z255") == 0, "module name");
  check(props.id != nullptr && std::strcmp(props.id, "Orlin_VAV2_z255_TQ2008") == 0, "module id");
  check(props.sdkVersion == 2240, "SDK version 2240");
  check(props.hostWord3 == hostWord && props.hostWord4 == hostWord, "host words 3 and 4 untouched");
  const char* aboutStart = "Orlin SYSTEM_2 (WAV Loader)\nVer:2.90\n\n";
  if (check(props.about != nullptr, "about text")) {
    check(std::strncmp(props.about, aboutStart, std::strlen(aboutStart)) == 0,
          "about text starts with name and version on lines of their own");
    check(std::strchr(props.about, '\r') == nullptr, "about text has no CR");
  }

  ModuleProperties other;
  std::memset(&other, 0x5A, sizeof other);
  const ModuleProperties copy = other;
  check(library.getModuleProperties(1, &other) == 0, "getModuleProperties(1) answers 0");
  check(std::memcmp(&copy, &other, sizeof copy) == 0, "getModuleProperties(1) writes nothing");

  int hostValue = 0;
  check(library.makeModule(0, 3, &answerNothing, &hostValue) == nullptr, "kind 3 creates nothing");
  check(library.makeModule(1, SE_KIND_AUDIO, &answerNothing, &hostValue) == nullptr,
        "index 1 creates nothing");
}

// Both objects, their records, open, one block, close and destroy.
void checkLifecycle(hostsim::Library& library) {
  hostsim::Host host(library);
  hostsim::Instance* instance = host.addInstance();
  if (!check(instance != nullptr, "makeModule creates the audio and the GUI object")) return;
  ModuleRecord* audio = instance->audioRecord();
  GuiModuleRecord* gui = instance->guiRecord();
  check(audio->magic == SE_MODULE_MAGIC && audio->version == 1, "audio record magic and version");
  check(audio->object != nullptr && audio->object != static_cast<void*>(audio), "audio record names its object");
  check(gui->magic == SE_GUI_MAGIC && gui->version == 1, "GUI record magic and version");
  check(gui->object != nullptr && gui->object != static_cast<void*>(gui), "GUI record names its object");

  check(instance->open(), "open");
  check(instance->pinCount() == 262, "262 pins");
  check(!instance->pins().empty() && instance->pins()[0].name == "TQ_Sample Link >", "pin 0 is the link");
  instance->runBlock();
  check(instance->processCalls() == 1, "one block, one process call");
  instance->destroyAudio();
  instance->destroyGui();
  check(!instance->audioAlive() && !instance->guiAlive(), "both objects closed");
}

// The InfoTable address that every cell of the link pin carries.
orlin::SampleInfo* infoTableOf(const hostsim::Instance& instance) {
  const float* link = instance.pinBuffer(orlin::kLinkPin);
  if (link == nullptr) return nullptr;
  uintptr_t bits = 0;
  std::memcpy(&bits, link, sizeof(uint32_t));
  return reinterpret_cast<orlin::SampleInfo*>(bits);
}

constexpr int16_t kLoadingImmediate = 0;
constexpr int16_t kLoadingBackground = 1;
constexpr int32_t kMaxBlocks = 2000;

// A whole load of a small file in one loading system, as a player sees it.
void checkLoad(hostsim::Library& library, hostsim::GuiMode guiMode, int16_t loading, const char* label) {
  constexpr int kFrames = 300;
  std::vector<int16_t> samples(kFrames);
  for (int i = 0; i < kFrames; ++i) samples[static_cast<size_t>(i)] = static_cast<int16_t>(i * 100 - 15000);
  const wavtest::TempFile file = wavtest::WavFile().fmt({}).data(wavtest::pcm16(samples)).write();

  hostsim::HostConfig config;
  config.guiMode = guiMode;
  hostsim::Host host(library, config);
  hostsim::Instance* instance = host.addInstance();
  if (!check(instance != nullptr && instance->open(), label)) return;
  check(instance->setList(orlin::kLoadingPin, loading), label);
  instance->runBlock();
  orlin::SampleInfo* info = infoTableOf(*instance);
  if (!check(info != nullptr, "the link pin carries the InfoTable")) return;

  const int slot = 4;
  instance->setText(orlin::kFirstFilePin + slot, file.path());
  const int32_t blocks = instance->runBlocksUntil(
      [&] {
        instance->pumpGui();
        return orlin::readStamp(info[slot]) != -1;
      },
      kMaxBlocks);
  std::string what = std::string(label) + ": the slot is loaded and stamped";
  if (check(blocks >= 0, what.c_str())) {
    what = std::string(label) + ": frame count and sample memory";
    check(info[slot].frameCount == kFrames && info[slot].samplePtr != nullptr, what.c_str());
  }
  instance->destroyAudio();
  instance->destroyGui();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: dll_load_test <library>\n");
    return 2;
  }
  std::string error;
  hostsim::Library* library = hostsim::Library::open(argv[1], &error);
  if (library == nullptr) {
    std::printf("FAILED: %s\n", error.c_str());
    return 1;
  }
  checkProperties(*library);
  checkCallingConvention(*library);
  checkLifecycle(*library);
  checkLoad(*library, hostsim::GuiMode::manual, kLoadingImmediate, "Immediate");
  checkLoad(*library, hostsim::GuiMode::thread, kLoadingBackground, "Background");

  std::printf("%s\n", failures == 0 ? "dll_load_test: ok" : "dll_load_test: FAILED");
  return failures == 0 ? 0 : 1;
}

// Loads the product DLL the way the host does (LoadLibrary, GetProcAddress by
// the undecorated names), reads its properties, creates an audio and a GUI
// object and closes them again. Built for Windows, run under wine.
//
// dll_load_test <path of OrlinWavLoader.dll>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "module/host.h"
#include "sdk/se_sdk.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

intptr_t SE_CDECL answerNothing(void*, int32_t, intptr_t, intptr_t, void*, float) { return 0; }

// cdecl leaves the arguments on the stack for the caller to remove; a callee
// that removes them itself (stdcall) would corrupt the host's stack. The calls
// are made by hand so that the compiler cannot repair the stack pointer.
// Operands are globals: their addresses do not depend on the stack pointer.
void* gFunction;
uint32_t gArgs[4];
uint32_t gStackBefore;
uint32_t gStackAfter;
uint32_t gResult;

// Answers how many bytes of arguments are still on the stack after the call.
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

uint32_t word(const void* record, size_t index) {
  uint32_t w;
  std::memcpy(&w, static_cast<const unsigned char*>(record) + 4 * index, sizeof w);
  return w;
}

uint32_t address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: dll_load_test <dll>\n");
    return 2;
  }
  HMODULE dll = LoadLibraryA(argv[1]);
  if (dll == nullptr) {
    std::printf("FAILED: LoadLibrary(%s): error %lu\n", argv[1], GetLastError());
    return 1;
  }
  auto getProperties =
      reinterpret_cast<GetModulePropertiesFn>(reinterpret_cast<void*>(GetProcAddress(dll, "getModuleProperties")));
  auto make = reinterpret_cast<MakeModuleFn>(reinterpret_cast<void*>(GetProcAddress(dll, "makeModule")));
  check(getProperties != nullptr, "getModuleProperties is exported under its plain name");
  check(make != nullptr, "makeModule is exported under its plain name");
  if (getProperties == nullptr || make == nullptr) {
    FreeLibrary(dll);
    return 1;
  }

  // Properties: index 0 fills words 0-2 and 5, leaves the host's words 3 and 4.
  ModuleProperties props{};
  const int32_t hostWord = 0x5A5A5A5A;
  props.hostWord3 = hostWord;
  props.hostWord4 = hostWord;
  check(getProperties(0, &props) == 1, "getModuleProperties(0) answers 1");
  check(props.name != nullptr && std::strcmp(props.name, "TQ_Orlin_VAV2_z255") == 0, "module name");
  check(props.id != nullptr && std::strcmp(props.id, "Orlin_VAV2_z255_TQ2008") == 0, "module id");
  check(props.sdkVersion == 2240, "SDK version 2240");
  check(props.hostWord3 == hostWord && props.hostWord4 == hostWord, "host words 3 and 4 untouched");
  const char* aboutStart = "Orlin SYSTEM_2 (WAV Loader)\nVer:2.90\n\n";
  check(props.about != nullptr && std::strncmp(props.about, aboutStart, std::strlen(aboutStart)) == 0,
        "about text starts with name and version on lines of their own");
  check(props.about != nullptr && std::strchr(props.about, '\r') == nullptr, "about text has no CR");

  ModuleProperties untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  ModuleProperties copy = untouched;
  check(getProperties(1, &untouched) == 0, "getModuleProperties(1) answers 0");
  check(std::memcmp(&copy, &untouched, sizeof copy) == 0, "getModuleProperties(1) writes nothing");

  // Both exports are cdecl.
  gFunction = reinterpret_cast<void*>(getProperties);
  gArgs[0] = 1;
  gArgs[1] = address(&untouched);
  check(argumentBytesLeftByCall2() == 8 && gResult == 0, "getModuleProperties leaves its arguments (cdecl)");
  gFunction = reinterpret_cast<void*>(make);
  gArgs[0] = 1;
  gArgs[1] = SE_KIND_AUDIO;
  gArgs[2] = 0;
  gArgs[3] = 0;
  check(argumentBytesLeftByCall4() == 16 && gResult == 0, "makeModule leaves its arguments (cdecl)");

  // The audio object: its record, then close, which destroys it.
  int hostValue = 0;
  auto* audio = static_cast<ModuleRecord*>(make(0, SE_KIND_AUDIO, &answerNothing, &hostValue));
  check(audio != nullptr, "makeModule(0, 1) creates the audio object");
  if (audio != nullptr) {
    check(word(audio, 0) == SE_MODULE_MAGIC, "audio record magic");
    check(word(audio, 1) == 1, "audio record version");
    check(word(audio, 2) == address(&hostValue), "audio record host value");
    check(audio->object != nullptr && audio->object != audio, "audio record names its object");
    check(audio->dispatcher != nullptr && audio->process != nullptr && audio->event != nullptr,
          "audio record entries");
    if (audio->dispatcher != nullptr) audio->dispatcher(audio, module_op::close, 0, 0, nullptr, 0.0f);
  }

  auto* gui = static_cast<GuiModuleRecord*>(make(0, SE_KIND_GUI, &answerNothing, &hostValue));
  check(gui != nullptr, "makeModule(0, 2) creates the GUI object");
  if (gui != nullptr) {
    check(word(gui, 0) == SE_GUI_MAGIC, "GUI record magic");
    check(word(gui, 1) == 1, "GUI record version");
    check(word(gui, 3) == address(&hostValue), "GUI record host value");
    check(gui->object != nullptr && gui->object != gui, "GUI record names its object");
    check(gui->dispatcher != nullptr, "GUI record dispatcher");
    if (gui->dispatcher != nullptr) gui->dispatcher(gui, gui_op::destroy, 0, 0, nullptr, 0.0f);
  }

  check(make(0, 3, &answerNothing, &hostValue) == nullptr, "kind 3 creates nothing");
  check(make(1, SE_KIND_AUDIO, &answerNothing, &hostValue) == nullptr, "index 1 creates nothing");

  check(FreeLibrary(dll) != 0, "FreeLibrary");
  std::printf("%s\n", failures == 0 ? "dll_load_test: ok" : "dll_load_test: FAILED");
  return failures == 0 ? 0 : 1;
}

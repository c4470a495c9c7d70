// Our stand-in for the SynthEdit SDK 2 base classes and the records exchanged at
// the host boundary. Written from what the module needs of the host: every layout
// and value the module relies on is fixed here, once, for both sides (module and
// the simulated host in hostsim/).
//
// Words are 32-bit on the product's targets (32-bit Windows, 32-bit Linux).
// Address-carrying words are pointer-sized, so the code also builds natively on
// 64-bit Linux (ThreadSanitizer, fuzzing); the 32-bit layouts are checked only
// where pointers are 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Calling convention of every function pointer and export at the boundary:
// cdecl, the caller removes the arguments.
#if defined(_WIN32)
#define SE_CDECL __cdecl
#elif defined(__i386__)
#define SE_CDECL __attribute__((cdecl))
#else
#define SE_CDECL
#endif

#if defined(_WIN32)
#define SE_EXPORT __declspec(dllexport)
#else
#define SE_EXPORT __attribute__((visibility("default")))
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#define SE_32BIT_LAYOUT 1
#else
#define SE_32BIT_LAYOUT 0
#endif

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------

// Pin directions.
inline constexpr int32_t DR_IN = 0;
inline constexpr int32_t DR_OUT = 1;

// Pin data types. Only list, text and audio are used by this module; the others
// are the host's and kept for completeness of the numbering.
inline constexpr int32_t DT_ENUM = 0;     // list; variable: int16
inline constexpr int32_t DT_TEXT = 1;     // text; variable: char* kept by the host
inline constexpr int32_t DT_MIDI = 2;
inline constexpr int32_t DT_DOUBLE = 3;
inline constexpr int32_t DT_BOOL = 4;
inline constexpr int32_t DT_FSAMPLE = 5;  // audio; variable: float* block buffer
inline constexpr int32_t DT_FLOAT = 6;
inline constexpr int32_t DT_INT = 8;

// Pin flags.
inline constexpr int32_t IO_FILENAME = 16;  // a text pin that names a file

// Record magic words.
inline constexpr uint32_t SE_MODULE_MAGIC = 0x5345507Bu;
inline constexpr uint32_t SE_GUI_MAGIC = 0x5345504Du;

// Record kinds for makeModule.
inline constexpr int32_t SE_KIND_AUDIO = 1;
inline constexpr int32_t SE_KIND_GUI = 2;

// Host operations, called by the audio object through hostCallback.
namespace host_op {
inline constexpr int32_t pinStatus = 0;       // index pin, value 1, pointer = clock
inline constexpr int32_t sampleClock = 3;     // answers the current sample clock
inline constexpr int32_t pinBufferClock = 8;  // index pin: clock at buffer[0]
inline constexpr int32_t idle = 10;           // sleep until the next pin change
inline constexpr int32_t pinCount = 14;       // answers the number of pins
inline constexpr int32_t resolveFileName = 16;  // index pin, value size, pointer buffer
inline constexpr int32_t sendToGui = 17;      // message to this instance's GUI object
inline constexpr int32_t instanceHandle = 18; // answers a value naming the instance
inline constexpr int32_t sharedMemory = 20;   // index &pointer, value words, pointer name
inline constexpr int32_t processChanged = 22; // the process entry was replaced
inline constexpr int32_t hostVersion = 24;    // answers the host version
}  // namespace host_op

// Host operations called by the GUI object.
namespace gui_host_op {
inline constexpr int32_t sendToAudio = 2;  // message to this instance's audio object
}

// Dispatcher operations into the audio object.
namespace module_op {
inline constexpr int32_t open = 0;
inline constexpr int32_t close = 1;        // close, then the object is destroyed
inline constexpr int32_t sampleRate = 2;   // rate in the float option
inline constexpr int32_t blockSize = 3;    // block size in value
inline constexpr int32_t describePin = 6;  // index, pointer = SEPinProperties*
inline constexpr int32_t guiMessage = 12;  // (value, index, pointer) from the GUI object
}  // namespace module_op

// Dispatcher operations into the GUI object.
namespace gui_op {
inline constexpr int32_t destroy = 1;
inline constexpr int32_t audioMessage = 6;  // (value, index, pointer) from the audio object
}  // namespace gui_op

// Event types delivered through the event entry.
inline constexpr int32_t SE_EVENT_PIN_STATUS = 0;

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// The host's callback. [any thread: the audio object calls it on the audio
// thread, the GUI object on the GUI thread]. First argument: the caller's own
// record (ModuleRecord or GuiModuleRecord). index and value may carry addresses
// (op 20's index, op 17's value) and are therefore pointer-sized. Unused
// arguments are 0.
using SEHostCallback = intptr_t(SE_CDECL*)(void* record, int32_t op, intptr_t index,
                                          intptr_t value, void* pointer, float option);

struct ModuleRecord;
struct GuiModuleRecord;
struct SEEvent;

// Dispatcher entry of the audio object. [audio thread]
using SEModuleDispatcher = int32_t(SE_CDECL*)(ModuleRecord* record, int32_t op, intptr_t index,
                                             intptr_t value, void* pointer, float option);
// Process entry: called per block with the object address (record word 3).
// [audio thread]
using SEProcessEntry = void(SE_CDECL*)(void* object, int32_t bufferOffset, int32_t blockFrames);
// Event entry: delivers pin-status events to the object. [audio thread]
using SEEventEntry = void(SE_CDECL*)(void* object, SEEvent* event);
// Dispatcher entry of the GUI object. [GUI thread]
using SEGuiDispatcher = int32_t(SE_CDECL*)(GuiModuleRecord* record, int32_t op, intptr_t index,
                                          intptr_t value, void* pointer, float option);

// Filled by getModuleProperties. Owned by the host; the strings it receives
// are constants of the library, read in place, never freed.
struct ModuleProperties {
  const char* name;       // word 0: module name
  const char* id;         // word 1: unique module identifier
  const char* about;      // word 2: about text
  int32_t hostWord3;      // word 3: the host's, never written by the module
  int32_t hostWord4;      // word 4: the host's, never written by the module
  int32_t sdkVersion;     // word 5: SDK version number
};

// The record through which the host reaches an audio object. Lives inside the
// object (SEModule_base) for the object's lifetime; makeModule answers its address.
struct ModuleRecord {
  uint32_t magic;               // 0: SE_MODULE_MAGIC
  int32_t version;              // 4: 1
  void* hostValue;              // 8: fourth argument of makeModule, the host's
  void* object;                 // 12: the SEModule_base object itself
  int32_t zero16;               // 16: 0
  SEModuleDispatcher dispatcher;  // 20: [audio thread]
  SEProcessEntry process;       // 24: current process function [audio thread]
  SEEventEntry event;           // 28: pin-status events [audio thread]
  int32_t zero32[4];            // 32..47: 0
};

// The record through which the host reaches a GUI object; inside the object
// (SEGUI_base).
struct GuiModuleRecord {
  uint32_t magic;               // 0: SE_GUI_MAGIC
  int32_t version;              // 4: 1
  SEGuiDispatcher dispatcher;   // 8: [GUI thread]
  void* hostValue;              // 12: fourth argument of makeModule
  void* object;                 // 16: the SEGUI_base object itself
  int32_t zero20[5];            // 20..39: 0
};

// Pin declaration, filled by the module's describePin. The host zeroes it
// before each query and copies the strings before the next one (the module may
// format a name into a buffer that the next query overwrites). Field order is
// ours; both sides use this header.
struct SEPinProperties {
  void* variableAddress;        // where the host writes the pin's value
  int32_t direction;            // DR_IN / DR_OUT
  int32_t datatype;             // DT_ENUM, DT_TEXT, DT_FSAMPLE, ...
  const char* name;             // pin name
  const char* defaultValue;     // default as text; null = none
  const char* datatypeExtra;    // list items "a,b,c" or file extension; null = none
  int32_t flags;                // IO_FILENAME, ...
};

// Event delivered through the record's event entry. Owned by the host, valid
// for the duration of the call.
struct SEEvent {
  int32_t timeStamp;   // sample clock at which the event happens
  int32_t eventType;   // SE_EVENT_PIN_STATUS
  int32_t pinIndex;    // pin whose status changed
  int32_t pinStatus;   // new status (1 = one change of value)
};

#if SE_32BIT_LAYOUT
static_assert(sizeof(ModuleProperties) == 24);
static_assert(sizeof(ModuleRecord) == 48);
static_assert(offsetof(ModuleRecord, hostValue) == 8);
static_assert(offsetof(ModuleRecord, object) == 12);
static_assert(offsetof(ModuleRecord, dispatcher) == 20);
static_assert(offsetof(ModuleRecord, process) == 24);
static_assert(offsetof(ModuleRecord, event) == 28);
static_assert(sizeof(GuiModuleRecord) == 40);
static_assert(offsetof(GuiModuleRecord, dispatcher) == 8);
static_assert(offsetof(GuiModuleRecord, hostValue) == 12);
static_assert(offsetof(GuiModuleRecord, object) == 16);
static_assert(sizeof(SEPinProperties) == 28);
static_assert(sizeof(SEEvent) == 16);
#endif

// ---------------------------------------------------------------------------
// Base classes
// ---------------------------------------------------------------------------

class SEModule_base;

// One pin of an audio object, created by SEModule_base::open in index order.
class SEPin {
 public:
  SEPin(SEModule_base* module, int32_t index, const SEPinProperties& props);

  int32_t getIndex() const { return index_; }
  int32_t getDatatype() const { return datatype_; }
  int32_t getDirection() const { return direction_; }
  void* getVariableAddress() const { return variable_; }
  int32_t getStatus() const { return status_; }
  void setStatus(int32_t status) { status_ = status; }

  // Value of an audio input at the current sample clock:
  // buffer[clock - start of buffer] (host operations 3 and 8); 0.0 when that
  // offset lies outside the module's block.
  float getValue() const;
  // Tells the connected modules of one change of this pin at `clock` (op 0).
  void transmitStatusChange(int32_t clock) const;

 private:
  SEModule_base* module_;
  int32_t index_;
  int32_t direction_;
  int32_t datatype_;
  void* variable_;
  int32_t status_ = 0;
};

// Base of the audio object. Holds the ModuleRecord, the host callback, the
// host's sample rate and block size and the pins.
class SEModule_base {
 public:
  SEModule_base(SEHostCallback hostCallback, void* hostValue);
  virtual ~SEModule_base();

  // Virtual operations, in this order; the host reaches them through the
  // dispatcher. [audio thread]
  virtual void onPinChange(SEPin* pin);
  virtual void open();   // creates and binds the pins; a second open keeps them
  virtual void close();
  virtual bool describePin(int32_t index, SEPinProperties* properties);
  virtual void onGuiMessage(intptr_t value, intptr_t index, void* pointer);

  ModuleRecord* getRecord() { return &record_; }
  intptr_t callHost(int32_t op, intptr_t index = 0, intptr_t value = 0, void* pointer = nullptr,
                    float option = 0.0f);

  // Installs the process function in the record and tells the host (op 22).
  void setProcessFunction(SEProcessEntry entry);

  float getSampleRate() const { return sampleRate_; }
  int32_t getBlockSize() const { return blockSize_; }
  int32_t getSampleClock() { return static_cast<int32_t>(callHost(host_op::sampleClock)); }
  int32_t getPinCount() const { return pinCount_; }
  SEPin* getPin(int32_t index);  // null when the pin does not exist

 private:
  static int32_t SE_CDECL dispatcherEntry(ModuleRecord* record, int32_t op, intptr_t index,
                                          intptr_t value, void* pointer, float option);
  static void SE_CDECL eventEntry(void* object, SEEvent* event);
  static void SE_CDECL doNothing(void* object, int32_t bufferOffset, int32_t blockFrames);

  ModuleRecord record_;
  SEHostCallback hostCallback_;
  float sampleRate_ = 44100.0f;
  int32_t blockSize_ = 1024;
  int32_t pinCount_ = 0;
  SEPin** pins_ = nullptr;  // pinCount_ entries; null where no pin was declared
};

// Base of the GUI object. Holds the GuiModuleRecord and the host callback.
class SEGUI_base {
 public:
  SEGUI_base(SEHostCallback hostCallback, void* hostValue);
  virtual ~SEGUI_base();

  // [GUI thread] A message of the audio object (its host operation 17).
  virtual void onAudioMessage(intptr_t value, intptr_t index, void* pointer);

  GuiModuleRecord* getRecord() { return &record_; }
  intptr_t callHost(int32_t op, intptr_t index = 0, intptr_t value = 0, void* pointer = nullptr,
                    float option = 0.0f);

 private:
  static int32_t SE_CDECL dispatcherEntry(GuiModuleRecord* record, int32_t op, intptr_t index,
                                          intptr_t value, void* pointer, float option);

  GuiModuleRecord record_;
  SEHostCallback hostCallback_;
};

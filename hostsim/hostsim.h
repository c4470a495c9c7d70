// A simulated SynthEdit host for tests and for the command-line host.
//
// It loads a module library, creates instances (one audio object and one GUI
// object each), answers every host operation the module makes, delivers pin
// values and pin-status events, runs blocks and carries the messages between
// the two objects of an instance. Everything it does is logged and counted so
// that tests can assert on it.
//
// Threads: every audio-side call of an Instance (open, pin values, runBlock,
// deliverAudioMessages, destroyAudio) must come from one thread, the "audio
// thread" of that instance (usually the test's main thread). The GUI object
// runs either on a thread of its own (GuiMode::thread) or, in GuiMode::manual,
// only inside pumpGui() on the caller's thread. Log, counters and message
// queues are safe to read from any thread.
//
// Process-wide state: loaded libraries are kept loaded until the process ends
// (the module's process-wide values are shared by every host and instance), and
// the named memory blocks of host operation 20 live in one registry for the
// whole process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "module/host.h"
#include "sdk/se_sdk.h"

namespace hostsim {

class Host;
class Instance;

// ---------------------------------------------------------------------------
// Module library
// ---------------------------------------------------------------------------

// A loaded module library and its two exports.
class Library {
 public:
  // Loads the library at `path` (dlopen / LoadLibraryA) and looks up
  // getModuleProperties and makeModule. The same path answers the same
  // Library every time; it stays loaded until the process ends. Null on
  // failure, with the reason in *error (when error is not null).
  static Library* open(const std::string& path, std::string* error = nullptr);

  // A library made of two functions linked into the caller (for tests that
  // need the module's process-wide values in their own address space).
  // `name` only labels it. The Library lives until the process ends.
  static Library* fromExports(const std::string& name, GetModulePropertiesFn getModuleProperties,
                              MakeModuleFn makeModule);

  const std::string& path() const { return path_; }
  GetModulePropertiesFn getModulePropertiesEntry() const { return getModuleProperties_; }
  MakeModuleFn makeModuleEntry() const { return makeModule_; }

  // Direct calls of the exports, unchanged arguments and answers.
  int32_t getModuleProperties(int32_t index, ModuleProperties* properties) const;
  void* makeModule(int32_t index, int32_t kind, SEHostCallback callback, void* hostValue) const;

  // Address of any other exported symbol, null when absent or when the
  // library was made by fromExports.
  void* symbol(const char* name) const;

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

 private:
  Library() = default;
  friend struct LibraryAccess;

  std::string path_;
  void* handle_ = nullptr;  // dlopen handle / HMODULE; null for fromExports
  GetModulePropertiesFn getModuleProperties_ = nullptr;
  MakeModuleFn makeModule_ = nullptr;
};

// ---------------------------------------------------------------------------
// Named process-wide memory blocks (host operation 20)
// ---------------------------------------------------------------------------

namespace shared {

// Host operation 20 itself: writes into *slot the address of the zeroed block
// called `name` of `words` 32-bit words, creating it when absent; answers 1
// when this call created it, 0 otherwise. The same name always yields the same
// block (a later request for more words than the block has still gets the
// existing block; the mismatch is counted, see sizeMismatches). A null name,
// negative size or failed allocation writes null and answers 0; a null slot
// writes nothing. [any thread; one mutex for the process]
intptr_t request(void** slot, int32_t words, const char* name);

// Test access: the block of that name, null when absent.
void* find(std::string_view name);
// Its size in words as first requested; -1 when absent.
int32_t words(std::string_view name);
// Names of every block, in creation order.
std::vector<std::string> names();
// Requests that found an existing block smaller than they asked for.
int32_t sizeMismatches();

// Knobs. A name set "null" yields a null table (answer 0, nothing created).
void setNull(std::string_view name, bool on);
// A name set "forced" always answers 1 (created), also for an existing block,
// whose contents are left as they are.
void setForceCreated(std::string_view name, bool on);

// Frees every block and clears the knobs and the mismatch count. Only between
// tests: no module may still hold a block address.
void freeAll();

}  // namespace shared

// ---------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------

enum class GuiMode : int32_t {
  manual,  // GUI messages are delivered by pumpGui() on the caller's thread
  thread,  // each instance's GUI object runs on its own std::thread
};

inline constexpr int32_t kDefaultHostVersion = 100300;  // inside 100226..200071
inline constexpr float kDefaultSampleRate = 44100.0f;
inline constexpr int32_t kDefaultBlockSize = 1024;
inline constexpr int32_t kMaxDescribedPins = 1024;  // describePin is asked for 0..1023
inline constexpr int32_t kFileNameSize = 512;
// What host operation 16 writes for an empty text, and for a name that would
// not fit the caller's buffer: a name no file system opens.
inline constexpr char kUnopenableName[] = "";

struct HostConfig {
  int32_t hostVersion = kDefaultHostVersion;  // answer of op 24 (changeable later)
  float sampleRate = kDefaultSampleRate;      // sent with dispatcher op 2 by open()
  bool sendSampleRate = true;                 // false: op 2 is not sent
  int32_t blockSize = kDefaultBlockSize;      // frames per block; sent with op 3
  bool sendBlockSize = true;                  // false: op 3 is not sent (the host
                                              // still runs blocks of blockSize; the
                                              // pin buffers hold at least
                                              // kDefaultBlockSize frames, the size
                                              // such a module assumes)
  std::string baseFolder;                     // relative file names are resolved
                                              // against it (op 16); empty = as is
  GuiMode guiMode = GuiMode::manual;
  bool deliverInitialValues = true;           // open() gives every input pin its
                                              // initial value with an event
  bool keepLog = true;                        // false: nothing is logged (long runs);
                                              // the counters are kept either way
};

struct InstanceConfig {
  std::optional<int32_t> instanceHandle;  // answer of op 18; default: a value
                                          // unique in the process
  bool createGui = true;                  // false: no GUI object (op 17 dropped)
  bool createGuiFirst = false;            // true: makeModule(0, 2) before makeModule(0, 1)
};

// ---------------------------------------------------------------------------
// Log
// ---------------------------------------------------------------------------

enum class Side : int32_t { audio, gui };

enum class Kind : int32_t {
  hostOp,    // the module called the host (op, index, value, pointer, option, answer)
  dispatch,  // the host called a dispatcher (op, index, value, pointer, option, answer)
  process,   // the host called the process entry (index = bufferOffset, value = frames)
  event,     // the host delivered a pin-status event (index = pin, value = status)
  dropped,   // a message that could not be delivered (op = 17 or 2; index, value, pointer)
};

struct LogEntry {
  Kind kind = Kind::hostOp;
  Side side = Side::audio;
  int32_t op = 0;
  intptr_t index = 0;
  intptr_t value = 0;
  void* pointer = nullptr;
  float option = 0.0f;
  intptr_t answer = 0;
  int32_t clock = 0;  // the sample clock when the call happened
  std::string text;   // op 16: the resolved name written; op 20: the table name
};

// ---------------------------------------------------------------------------
// Pins
// ---------------------------------------------------------------------------

// One pin as describePin declared it; strings copied at once.
struct PinInfo {
  bool declared = false;  // describePin answered true
  void* variable = nullptr;
  int32_t direction = 0;
  int32_t datatype = 0;
  std::string name;
  bool hasDefault = false;
  std::string defaultValue;
  bool hasExtra = false;
  std::string extra;  // list items or file extension
  int32_t flags = 0;
};

// ---------------------------------------------------------------------------
// Instance
// ---------------------------------------------------------------------------

class Instance {
 public:
  ~Instance();  // destroys what is still alive (audio first)
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  Host& host();
  int32_t instanceHandle() const;

  // Records that makeModule answered (null when absent or destroyed).
  ModuleRecord* audioRecord() const;
  GuiModuleRecord* guiRecord() const;
  bool audioAlive() const;
  bool guiAlive() const;

  // --- audio side [audio thread] ---

  // Sends op 2 and op 3 (as configured), then dispatcher op 0 (open). During
  // open the module's op 14 makes the host describe the pins; audio pins get
  // buffers of bufferFrames() frames, text inputs the text "" (written again
  // after op 0 returns; the host describes the pins itself when the module
  // never asked for op 14). After open the host
  // gives every declared input pin its initial value (list: the default text
  // as an integer, text: "", audio: 0.0) with an event each, unless the host
  // is configured not to. False when there is no audio object or it is open.
  bool open();
  bool isOpen() const;

  // Raw dispatcher calls (logged). Audio op 1 (close) and GUI op 1 (destroy)
  // are carried out as destroyAudio() and destroyGui().
  int32_t dispatchAudio(int32_t op, intptr_t index = 0, intptr_t value = 0, void* pointer = nullptr,
                        float option = 0.0f);
  // [GUI thread in GuiMode::thread, else any one thread]
  int32_t dispatchGui(int32_t op, intptr_t index = 0, intptr_t value = 0, void* pointer = nullptr,
                      float option = 0.0f);

  // Pins known from the last describe walk, indexed by pin (size = pin count).
  const std::vector<PinInfo>& pins() const;
  int32_t pinCount() const;
  // The buffer of an audio pin (the link output's cells included), null for
  // other pins; bufferFrames() floats, written by the host only for inputs.
  float* pinBuffer(int32_t pin) const;
  // Length of every pin buffer: blockFrames() when op 3 is sent, else at
  // least kDefaultBlockSize; never less than a block size dispatched before
  // the pins were bound (a later op 3 does not resize them).
  int32_t bufferFrames() const;
  // Frames of one block: the block size, or kDefaultBlockSize when the
  // configured one is not positive.
  int32_t blockFrames() const;

  // Pin values. Each writes the value into the pin's variable and then
  // delivers a pin-status event (type 0, status 1, time stamp = clock) through
  // the record's event entry; the module counts as woken from idle. False
  // (nothing done) when the instance is not open or the pin is not a declared
  // pin of that type with a variable.
  bool setList(int32_t pin, int16_t value);       // DT_ENUM: int16 into the variable
  bool setText(int32_t pin, std::string_view text);  // DT_TEXT: char* kept alive by the host
  bool setAudio(int32_t pin, float value);        // DT_FSAMPLE input: fills its buffer
  // An event for the pin without a change of value.
  bool sendPinStatus(int32_t pin, int32_t status = 1);
  // Any event, as given, through the event entry.
  void sendEvent(const SEEvent& event);

  // Current values as the host last set them.
  std::optional<int16_t> listValue(int32_t pin) const;
  const char* textValue(int32_t pin) const;  // null for non-text pins

  // One block: delivers the GUI object's queued answers (dispatcher op 12),
  // then calls the process entry with (0, blockFrames()), unless the module
  // asked to idle (op 10) and no pin changed since. The clock then advances
  // by blockFrames() either way. Answers whether process was called.
  bool runBlock();
  // One process call with (bufferOffset, frames), without delivering
  // messages. The clock reads blockStart + bufferOffset during the call; when
  // bufferOffset + frames reaches blockFrames() the block ends. Refused
  // (false, nothing called) when the range leaves the pin buffers: a negative
  // offset or count, or bufferOffset + frames beyond bufferFrames().
  bool runProcess(int32_t bufferOffset, int32_t frames);
  // Runs blocks until done() is true or maxBlocks blocks have run. done() is
  // asked before each block. In GuiMode::thread the caller waits up to a
  // millisecond for GUI activity between blocks instead of spinning. Answers
  // the number of blocks run, or -1 when done() never became true.
  int32_t runBlocksUntil(const std::function<bool()>& done, int32_t maxBlocks);

  // Delivers the GUI object's queued answers to dispatcher op 12 now, those
  // queued at the moment of the call. Never during a process call (answers 0
  // then). Answers the number delivered.
  int32_t deliverAudioMessages();

  // Sample clock (op 3 answer) and the start of the current block (op 8).
  int32_t clock() const;
  int32_t blockStart() const;
  bool idle() const;  // the module asked to idle and no pin changed since

  // --- GUI side ---

  // GuiMode::manual: delivers the queued messages of the audio object to GUI
  // dispatcher op 6 on the caller's thread, at most maxMessages; answers the
  // number delivered. GuiMode::thread: does nothing, answers 0.
  int32_t pumpGui(int32_t maxMessages = 1 << 20);
  // Waits until no message for the GUI object is queued or being delivered.
  // GuiMode::manual: answers at once whether the queue is empty.
  bool waitGuiIdle(std::chrono::milliseconds timeout);
  // Waits until at least one answer for the audio object is queued.
  bool waitAudioMessage(std::chrono::milliseconds timeout);
  int32_t pendingGuiMessages() const;
  int32_t pendingAudioMessages() const;

  // Queues a message as if the other object had sent it (op 17 / GUI op 2).
  void postToGui(intptr_t index, intptr_t value, void* pointer);
  void postToAudio(intptr_t index, intptr_t value, void* pointer);

  // --- destruction (either order) ---

  // Drops the messages still queued for the GUI object, waits for a GUI
  // delivery in progress to end, without a bound (the GUI object may be
  // reading the audio object's memory), then sends op 1 (close; the module
  // destroys itself). Answers queued for the audio object, and any the GUI
  // object sends from then on, are dropped. Called from inside a GUI delivery
  // on the same thread, it aborts the process with a message.
  void destroyAudio();
  // Sends GUI op 1 (destroy); in GuiMode::thread on the GUI thread, after the
  // message in hand, which is then joined. Undelivered messages are dropped.
  void destroyGui();

  // --- log and counters [any thread] ---

  std::vector<LogEntry> log() const;
  void clearLog();
  // Host operations made by the module, per side and op.
  int32_t opCount(Side side, int32_t op) const;
  int32_t processCalls() const;
  int32_t idleRequests() const;
  int32_t blocksSkipped() const;  // runBlock calls that did not call process
  // Op 0 made for the pin, and the clock (pointer argument) of the last one.
  int32_t statusChanges(int32_t pin) const;
  int32_t lastStatusClock(int32_t pin) const;  // -1 when none
  // Events the host delivered for the pin.
  int32_t eventsDelivered(int32_t pin) const;
  int32_t guiMessagesDelivered() const;   // GUI dispatcher op 6 calls
  int32_t audioMessagesDelivered() const; // dispatcher op 12 calls
  int32_t messagesDropped() const;
  // Process calls during which an answer was delivered to op 12: always 0
  // unless the host itself is broken; tests check it.
  int32_t deliveriesDuringProcess() const;
  void resetCounters();

  struct Impl;  // the host's side of the instance; not part of the API

 private:
  friend class Host;
  Instance(Host& host, int32_t instanceHandle, const InstanceConfig& config);

  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Host
// ---------------------------------------------------------------------------

class Host {
 public:
  explicit Host(Library& library, HostConfig config = {});
  ~Host();  // destroys every instance
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loads the library and makes a host for it; null with *error on failure.
  static std::unique_ptr<Host> load(const std::string& path, std::string* error = nullptr,
                                    HostConfig config = {});

  Library& library() { return library_; }
  // As given to the constructor; hostVersion() and baseFolder() give the
  // values in force after the setters below.
  const HostConfig& config() const { return config_; }
  void setHostVersion(int32_t version);
  int32_t hostVersion() const;
  void setBaseFolder(const std::string& folder);  // for later op 16 calls
  std::string baseFolder() const;

  // makeModule(0, 1) and, when configured, makeModule(0, 2) (before the
  // audio object with createGuiFirst), each with its own callback context. Null when makeModule answered null for the audio
  // object (or for the GUI object when one was asked for); lastError() says
  // which. The Instance belongs to the host.
  Instance* addInstance(InstanceConfig config = {});
  const std::string& lastError() const { return lastError_; }
  const std::vector<std::unique_ptr<Instance>>& instances() const { return instances_; }

  // The callback the host gives the module: usable by tests that call
  // makeModule themselves (calls from records the host does not know are
  // answered 0 and counted as stray).
  static SEHostCallback callback();
  static int32_t strayCalls();

 private:
  friend class Instance;
  struct Impl;

  Library& library_;
  HostConfig config_;
  std::string lastError_;
  std::vector<std::unique_ptr<Instance>> instances_;
  std::unique_ptr<Impl> impl_;
};

// Resolution of a file pin's text as host operation 16 does it, into at most
// `size` bytes (terminator included): empty text, or a result that would not
// fit, gives kUnopenableName; an absolute name ("/...", "\...", "X:...") is
// kept; a relative one is joined to baseFolder. Answers what was written.
std::string resolveFileName(std::string_view text, std::string_view baseFolder, int32_t size);

}  // namespace hostsim

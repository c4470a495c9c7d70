/*
 * Simulates a plug-in host inside one process: it loads a module library, makes an audio and a GUI
 * object as one Instance, drives them through their dispatchers and answers the calls they make
 * back. Such a call is matched to a Context, which names the instance and the side, and ends in
 * hostCall. The two sides exchange messages through two queues under queueMutex, while the log and
 * the counters have logMutex. An Instance comes from addInstance, refuses pin values until open
 * has run, advances by runBlock or runProcess, and is taken down audio object first.
 */
#include "hostsim/hostsim.h"

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostsim {

namespace {

#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Pacing of runBlocksUntil in GuiMode::thread: the longest wait between blocks.
constexpr std::chrono::milliseconds kBlockPacing{1};

constexpr int32_t kFirstInstanceHandle = 0x7A10;
constexpr int32_t kInstanceHandleStep = 0x10;
// Instances without a configured handle get 0x7A10, 0x7A20, 0x7A30 and so on; a configured handle
// takes nothing from this counter.
std::atomic<int32_t> nextInstanceHandle{kFirstInstanceHandle};
// Counts calls whose record led to no live context. It is atomic because modules may call the host
// from several threads.
std::atomic<int32_t> strayCallCount{0};

// ---------------------------------------------------------------------------
// Dynamic loading

void* loadLibrary(const std::string& path, std::string* error) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    if (error != nullptr)
      *error = "cannot load " + path + ": LoadLibraryA error " + std::to_string(GetLastError());
    return nullptr;
  }
  return reinterpret_cast<void*>(module);
#else
  // RTLD_NOW makes an unresolved symbol fail here instead of at its first call, and RTLD_LOCAL
  // keeps the library's symbols from being used by libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) {
      // Reading dlerror also clears it, so it is called once and its result kept for both the test
      // and the text.
      const char* reason = dlerror();
      *error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
    }
    return nullptr;
  }
  return handle;
#endif
}

using AnyFunction = void (*)();

// The result has no real signature: it must be cast back to the type of the export before it is
// called. A name the library lacks gives null.
AnyFunction findFunction(void* handle, const char* name) {
#if defined(_WIN32)
  FARPROC proc = GetProcAddress(reinterpret_cast<HMODULE>(handle), name);
  return reinterpret_cast<AnyFunction>(reinterpret_cast<void*>(proc));
#else
  return reinterpret_cast<AnyFunction>(dlsym(handle, name));
#endif
}

// Libraries live until the process ends; the objects are reached through a
// pointer that is never destroyed, so leak checkers see them as reachable.
struct LibraryRegistry {
  std::mutex mutex;
  std::map<std::string, Library*> byPath;
  // Holds the libraries from fromExports as well, which never enter byPath.
  std::vector<Library*> all;
};

LibraryRegistry& libraryRegistry() {
  static LibraryRegistry* registry = new LibraryRegistry;
  return *registry;
}

// ---------------------------------------------------------------------------
// Named blocks

struct SharedBlock {
  std::string name;
  void* memory = nullptr;
  int32_t words = 0;
};

// Memory blocks that modules in the process share by name. The functions in namespace shared hold
// the mutex for their whole operation; find does not lock by itself.
struct SharedRegistry {
  std::mutex mutex;
  std::vector<SharedBlock> blocks;
  // Names for which request hands out a null address, even when a block of that name exists.
  std::unordered_set<std::string> nullNames;
  // Names for which request reports a new block even when it found an old one.
  std::unordered_set<std::string> forcedNames;
  int32_t mismatches = 0;

  // The answer points into the vector, so it is valid only until the next block is added and only
  // while the caller holds the mutex.
  SharedBlock* find(std::string_view name) {
    for (SharedBlock& block : blocks)
      if (block.name == name) return &block;
    return nullptr;
  }
};

SharedRegistry& sharedRegistry() {
  static SharedRegistry* registry = new SharedRegistry;
  return *registry;
}

constexpr size_t kWordBytes = 4;

// ---------------------------------------------------------------------------
// Callback contexts: one per object, found by record address or, while
// makeModule runs, by the host value in the record.

struct Context {
  Instance::Impl* instance = nullptr;
  Side side = Side::audio;
};

struct ContextRegistry {
  std::mutex mutex;
  // Filled after makeModule has returned, when the record's address is known; this is the normal
  // way to find a context.
  std::unordered_map<const void*, Context*> byRecord;
  // Contexts that a host value may name. An address is looked up here before it is used as a
  // Context.
  std::unordered_set<const Context*> live;
};

ContextRegistry& contextRegistry() {
  static ContextRegistry* registry = new ContextRegistry;
  return *registry;
}

// Finds the context for the record a module passes with its call. An unregistered record is read
// for its magic word and host value, so it must at least point at readable memory.
Context* findContext(const void* record) {
  if (record == nullptr) return nullptr;
  ContextRegistry& registry = contextRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.byRecord.find(record);
  if (it != registry.byRecord.end()) return it->second;
  // Not known yet (a call from inside makeModule): take the host value from
  // the record of the kind its magic word names, and accept it only when it
  // is one of ours.
  uint32_t magic = 0;
  std::memcpy(&magic, record, sizeof magic);
  void* hostValue = nullptr;
  if (magic == SE_MODULE_MAGIC)
    hostValue = static_cast<const ModuleRecord*>(record)->hostValue;
  else if (magic == SE_GUI_MAGIC)
    hostValue = static_cast<const GuiModuleRecord*>(record)->hostValue;
  auto* context = static_cast<Context*>(hostValue);
  // The host value is only compared with known addresses up to this point and never followed, so a
  // record made with a foreign host value gives null.
  if (context != nullptr && registry.live.count(context) != 0) return context;
  return nullptr;
}

// Only declared here, because its body needs the complete Instance::Impl; Host::callback hands out
// its address.
intptr_t SE_CDECL hostCallbackEntry(void* record, int32_t op, intptr_t index, intptr_t value,
                                    void* pointer, float option);

// The drive-letter form counts as absolute on every platform and needs no slash after the colon,
// so "C:a.wav" is never joined to a folder.
bool isAbsoluteName(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\') return true;
  const char first = name[0];
  const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  return name.size() >= 2 && letter && name[1] == ':';
}

// Saturates instead of cutting off the upper half: on a 64-bit system 0x100000000 becomes
// INT32_MAX, where a plain cast would give 0.
int32_t clampToInt32(intptr_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// One message between the two sides, copied into the queue. Only the address in pointer is
// carried, so whatever it points to has to stay valid until the message is delivered or dropped.
struct Message {
  intptr_t index = 0;
  intptr_t value = 0;
  void* pointer = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------
// Library

struct LibraryAccess {
  static Library* make() { return new Library(); }
  static void fill(Library& library, std::string path, void* handle, GetModulePropertiesFn get,
                   MakeModuleFn make) {
    library.path_ = std::move(path);
    library.handle_ = handle;
    library.getModuleProperties_ = get;
    library.makeModule_ = make;
  }
};

// Loads a path once and answers the same Library for later calls. Paths are compared as text, so
// two spellings of one file give two entries. A failed attempt is not remembered, and the next
// call tries again. The registry stays locked while the library loads, so other callers wait.
Library* Library::open(const std::string& path, std::string* error) {
  LibraryRegistry& registry = libraryRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.byPath.find(path);
  if (it != registry.byPath.end()) return it->second;

  void* handle = loadLibrary(path, error);
  if (handle == nullptr) return nullptr;
  auto get = reinterpret_cast<GetModulePropertiesFn>(findFunction(handle, "getModuleProperties"));
  auto make = reinterpret_cast<MakeModuleFn>(findFunction(handle, "makeModule"));
  if (get == nullptr || make == nullptr) {
    if (error != nullptr) {
      *error = path + " does not export";
      if (get == nullptr) *error += " getModuleProperties";
      if (make == nullptr) *error += " makeModule";
    }
    // The library stays loaded: unloading code whose constructors ran is not
    // worth the risk in a test host.
    return nullptr;
  }
  Library* library = LibraryAccess::make();
  LibraryAccess::fill(*library, path, handle, get, make);
  registry.byPath.emplace(path, library);
  registry.all.push_back(library);
  return library;
}

// Makes a Library from functions already in the process. Each call gives a new one, even for a
// repeated name, and as its handle is null, symbol answers null for it.
Library* Library::fromExports(const std::string& name, GetModulePropertiesFn getModuleProperties,
                              MakeModuleFn makeModule) {
  LibraryRegistry& registry = libraryRegistry();
  std::lock_guard lock(registry.mutex);
  Library* library = LibraryAccess::make();
  LibraryAccess::fill(*library, name, nullptr, getModuleProperties, makeModule);
  registry.all.push_back(library);
  return library;
}

int32_t Library::getModuleProperties(int32_t index, ModuleProperties* properties) const {
  return getModuleProperties_(index, properties);
}

void* Library::makeModule(int32_t index, int32_t kind, SEHostCallback callback,
                          void* hostValue) const {
  return makeModule_(index, kind, callback, hostValue);
}

void* Library::symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(findFunction(handle_, name));
}

// ---------------------------------------------------------------------------
// Named blocks

namespace shared {

// Finds or makes the block called name and writes its address to *slot. The answer is 1 when the
// block is reported as new, so the caller knows it has to set it up, and 0 otherwise. A null name,
// a negative size, a name in nullNames or a failed allocation gives a null address and 0.
intptr_t request(void** slot, int32_t words, const char* name) {
  SharedRegistry& registry = sharedRegistry();
  std::lock_guard lock(registry.mutex);
  void* memory = nullptr;
  intptr_t created = 0;
  if (name != nullptr && words >= 0 && registry.nullNames.count(name) == 0) {
    SharedBlock* block = registry.find(name);
    if (block != nullptr) {
      // The block is not enlarged: a request for 100 words of a 64-word block gets the 64-word
      // block and counts as a mismatch. Asking for fewer words is not counted.
      if (words > block->words) ++registry.mismatches;
      memory = block->memory;
    } else {
      // At least one word, so that every name has an address of its own.
      const size_t count = std::max<size_t>(static_cast<size_t>(words), 1);
      // calloc clears the memory, so the first user finds zeros.
      memory = std::calloc(count, kWordBytes);
      if (memory != nullptr) {
        // The requested count is stored, not the allocated one: a block asked for with 0 words
        // reports 0 although one word exists.
        registry.blocks.push_back(SharedBlock{name, memory, words});
        created = 1;
      }
    }
    // Stands after both branches so that it also changes the answer for a block that was found; a
    // null address is still never reported as created.
    if (memory != nullptr && registry.forcedNames.count(name) != 0) created = 1;
  }
  if (slot != nullptr) *slot = memory;
  return created;
}

void* find(std::string_view name) {
  SharedRegistry& registry = sharedRegistry();
  std::lock_guard lock(registry.mutex);
  SharedBlock* block = registry.find(name);
  return block != nullptr ? block->memory : nullptr;
}

// Answers -1 for an unknown name, because 0 is a valid size.
int32_t words(std::string_view name) {
  SharedRegistry& registry = sharedRegistry();
  std::lock_guard lock(registry.mutex);
  SharedBlock* block = registry.find(name);
  return block != nullptr ? block->words : -1;
}

std::vector<std::string> names() {
  SharedRegistry& registry = sharedRegistry();
  std::lock_guard lock(registry.mutex);
  std::vector<std::string> result;
  result.reserve(registry.blocks.size());
  for (const SharedBlock& block : registry.blocks) result.push_back(block.name);
  return result;
}

int32_t sizeMismatches() {
  SharedRegistry& registry = sharedRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.mismatches;
}

// Affects later requests only. An existing block keeps its memory, find still gives it, and it can
// be requested again once the name is switched off.
void setNull(std::string_view name, bool on) {
  SharedRegistry& registry = sharedRegistry();
  std::lock_guard lock(registry.mutex);
  if (on)
    registry.nullNames.emplace(name);
  else
    registry.nullNames.erase(std::string(name));
}

void setForceCreated(std::string_view name, bool on) {
  SharedRegistry& registry = sharedRegistry();
  std::lock_guard lock(registry.mutex);
  if (on)
    registry.forcedNames.emplace(name);
  else
    registry.forcedNames.erase(std::string(name));
}

// Addresses handed out earlier are invalid afterwards, so no module that uses a block may still
// run. The test switches and the mismatch count go back to their initial state as well.
void freeAll() {
  SharedRegistry& registry = sharedRegistry();
  std::lock_guard lock(registry.mutex);
  for (SharedBlock& block : registry.blocks) std::free(block.memory);
  registry.blocks.clear();
  registry.nullNames.clear();
  registry.forcedNames.clear();
  registry.mismatches = 0;
}

}  // namespace shared

std::string resolveFileName(std::string_view text, std::string_view baseFolder, int32_t size) {
  if (size <= 0) return {};
  std::string result;
  if (text.empty()) {
    result = kUnopenableName;
  } else if (isAbsoluteName(text) || baseFolder.empty()) {
    result = text;
  } else {
    result = baseFolder;
    // A base folder that already ends in either kind of slash gets no second one: with '/' as
    // separator, "/data" and "/data/" both turn "a.wav" into "/data/a.wav".
    const char last = baseFolder.back();
    if (last != '/' && last != '\\') result += kPathSeparator;
    result += text;
  }
  // The terminator counts too: with a size of 8, a name of seven characters fits and one of eight
  // is replaced.
  if (result.size() >= static_cast<size_t>(size)) result = kUnopenableName;
  return result;
}

// ---------------------------------------------------------------------------
// Host

struct Host::Impl {
  // Atomic because hostCall reads it on the module's thread while a test may change it from
  // another.
  std::atomic<int32_t> hostVersion{kDefaultHostVersion};
  // Guards baseFolder, which resolve reads during a host call. It is mutable so that the const
  // getter can lock it.
  mutable std::mutex folderMutex;
  std::string baseFolder;
};

// ---------------------------------------------------------------------------
// Instance

struct Instance::Impl {
  Impl(Host& owner, int32_t handle, const InstanceConfig& config)
      : host(owner),
        instanceHandle(handle),
        wantGui(config.createGui),
        guiMode(owner.config().guiMode),
        keepLog(owner.config().keepLog),
        blockSize(owner.config().blockSize),
        blockFrames(owner.config().blockSize > 0 ? owner.config().blockSize : kDefaultBlockSize),
        // A module that is not sent op 3 works with the default block size:
        // its buffers must hold that many frames even when the host's blocks
        // are shorter.
        bufferFrames(owner.config().sendBlockSize ? blockFrames : std::max(blockFrames, kDefaultBlockSize)) {
    // The contexts are given to the module by address, so this object must never move; Instance
    // keeps it behind a unique_ptr.
    audioContext.instance = this;
    audioContext.side = Side::audio;
    guiContext.instance = this;
    guiContext.side = Side::gui;
  }

  Host& host;
  const int32_t instanceHandle;
  const bool wantGui;
  const GuiMode guiMode;
  const bool keepLog;
  const int32_t blockSize;    // sent with op 3 as configured
  // A configured size of 0 or less is still sent as it stands, but the blocks then have
  // kDefaultBlockSize frames, so the clock keeps advancing.
  const int32_t blockFrames;  // frames of one block: passed to process, added to the clock
  // With a configured size of 256 the buffers hold 256 frames when op 3 is sent and 1024 when it
  // is not, while the blocks have 256 frames in both cases.
  int32_t bufferFrames;       // length of every audio pin buffer; fixed once the pins are bound

  Context audioContext;
  Context guiContext;
  ModuleRecord* audio = nullptr;    // set before any thread starts, never reset
  GuiModuleRecord* gui = nullptr;   // likewise
  std::atomic<bool> audioAlive{false};
  std::atomic<bool> guiAlive{false};

  // Audio side [audio thread].
  SEProcessEntry processEntry = nullptr;  // refreshed by op 22
  bool opened = false;
  bool described = false;
  // Set when the module asks to rest, and cleared before a process call. runBlock skips the module
  // only while idle is set and woken is not.
  bool idle = false;
  bool woken = false;
  std::atomic<bool> inProcess{false};
  std::atomic<int32_t> clock{0};
  // The clock value of frame 0 in the pin buffers. It moves only when a block is complete, while
  // clock can also stand inside a block during runProcess.
  std::atomic<int32_t> blockStart{0};
  std::vector<PinInfo> pins;
  std::vector<std::unique_ptr<float[]>> buffers;
  // The last value set for each pin, by pin index. The vector runs parallel to pins and holds 0
  // for pins never set.
  std::vector<int16_t> listValues;
  std::vector<char*> textValues;
  // A list does not move its elements when it grows, so the addresses written into pin variables
  // stay valid as further texts are added.
  std::list<std::string> texts;  // every text ever given to a pin stays alive

  // Messages.
  mutable std::mutex queueMutex;
  std::condition_variable queueChanged;
  std::deque<Message> toGui;
  std::deque<Message> toAudio;
  // True from the moment a message leaves toGui until its delivery has ended. Without it, an empty
  // queue would look like an idle GUI object while a message is still being handled.
  bool guiBusy = false;
  std::thread::id guiDeliveryThread;  // the thread of the delivery in progress
  bool stopGui = false;               // set under queueMutex: the GUI object takes no more messages
  std::thread guiThread;

  // Log and counters.
  mutable std::mutex logMutex;
  std::vector<LogEntry> log;
  // Raised by clearLog. A mark from before the clearing no longer matches, so a late answer cannot
  // land in a newer entry at the same position.
  uint64_t logGeneration = 0;
  std::map<std::pair<int32_t, int32_t>, int32_t> opCounts;
  std::map<int32_t, int32_t> statusCounts;
  std::map<int32_t, int32_t> statusClocks;
  std::map<int32_t, int32_t> eventCounts;
  int32_t processCalls = 0;
  int32_t idleRequests = 0;
  int32_t blocksSkipped = 0;
  int32_t guiDelivered = 0;
  int32_t audioDelivered = 0;
  int32_t dropped = 0;
  int32_t deliveriesDuringProcess = 0;

  // --- log ---

  struct LogMark {
    size_t position;
    uint64_t generation;
  };

  // Adds the entry before the call it describes is made, so nested calls follow their caller in
  // the log; finishLog adds the answer through the mark. With logging off the mark has a position
  // beyond any log, which finishLog ignores.
  LogMark addLog(LogEntry entry) {
    if (!keepLog) return LogMark{SIZE_MAX, 0};
    entry.clock = clock.load();
    std::lock_guard lock(logMutex);
    log.push_back(std::move(entry));
    return LogMark{log.size() - 1, logGeneration};
  }

  void finishLog(LogMark mark, intptr_t answer, const std::string* text = nullptr) {
    std::lock_guard lock(logMutex);
    if (mark.generation != logGeneration || mark.position >= log.size()) return;
    log[mark.position].answer = answer;
    if (text != nullptr) log[mark.position].text = *text;
  }

  // The side and op are those of the sender, not of the object that missed the message.
  void noteDropped(Side side, int32_t op, const Message& message) {
    LogEntry entry;
    entry.kind = Kind::dropped;
    entry.side = side;
    entry.op = op;
    entry.index = message.index;
    entry.value = message.value;
    entry.pointer = message.pointer;
    addLog(std::move(entry));
    // Locked only now, because addLog takes the same mutex, which is not recursive.
    std::lock_guard lock(logMutex);
    ++dropped;
  }

  // --- dispatchers ---

  int32_t rawDispatchAudio(int32_t op, intptr_t index, intptr_t value, void* pointer, float option) {
    if (!audioAlive.load()) return 0;
    // A block size sent before the buffers exist (by open or by a test) is
    // one the module may fill: the buffers hold at least that many frames.
    if (op == module_op::blockSize && buffers.empty()) bufferFrames = std::max(bufferFrames, clampToInt32(value));
    LogEntry entry{Kind::dispatch, Side::audio, op, index, value, pointer, option, 0, 0, {}};
    const LogMark mark = addLog(std::move(entry));
    // No mutex is held here: the module may call the host from inside its dispatcher, and hostCall
    // needs logMutex.
    const int32_t answer = audio->dispatcher(audio, op, index, value, pointer, option);
    finishLog(mark, answer);
    return answer;
  }

  int32_t rawDispatchGui(int32_t op, intptr_t index, intptr_t value, void* pointer, float option) {
    if (!guiAlive.load()) return 0;
    LogEntry entry{Kind::dispatch, Side::gui, op, index, value, pointer, option, 0, 0, {}};
    const LogMark mark = addLog(std::move(entry));
    const int32_t answer = gui->dispatcher(gui, op, index, value, pointer, option);
    finishLog(mark, answer);
    return answer;
  }

  // --- host operations ---

  intptr_t hostCall(Side side, int32_t op, intptr_t index, intptr_t value, void* pointer,
                    float option) {
    LogEntry entry{Kind::hostOp, side, op, index, value, pointer, option, 0, 0, {}};
    const LogMark mark = addLog(std::move(entry));
    {
      std::lock_guard lock(logMutex);
      // Counted apart from the log entry, since addLog returns early when logging is off and the
      // counters must go on.
      ++opCounts[{static_cast<int32_t>(side), op}];
    }
    // Filled by the operations that deal with a name. The finished entry then shows, for example,
    // the file name that was resolved.
    std::string text;
    const intptr_t answer =
        side == Side::audio ? audioHostCall(op, index, value, pointer, text) : guiHostCall(op, index, value, pointer);
    finishLog(mark, answer, text.empty() ? nullptr : &text);
    return answer;
  }

  intptr_t audioHostCall(int32_t op, intptr_t index, intptr_t value, void* pointer, std::string& text) {
    switch (op) {
      case host_op::pinStatus: {
        std::lock_guard lock(logMutex);
        const auto pin = clampToInt32(index);
        ++statusCounts[pin];
        // The pointer argument carries a sample clock for this operation, not an address, and is
        // turned back into a number.
        statusClocks[pin] = clampToInt32(reinterpret_cast<intptr_t>(pointer));
        return 0;
      }
      case host_op::sampleClock: return clock.load();
      case host_op::pinBufferClock: return blockStart.load();
      case host_op::idle: {
        // Takes effect at the next runBlock; a process call that is running goes on to its end.
        idle = true;
        std::lock_guard lock(logMutex);
        ++idleRequests;
        return 0;
      }
      // Describes the pins anew each time it is asked. The module's dispatcher is therefore
      // entered again, once for every index up to kMaxDescribedPins, before this call returns.
      case host_op::pinCount: return describePins();
      case host_op::resolveFileName: return resolve(index, value, pointer, text);
      case host_op::sendToGui:
        queueToGui(Message{index, value, pointer});
        return 0;
      case host_op::instanceHandle: return instanceHandle;
      case host_op::sharedMemory: {
        const auto* name = static_cast<const char*>(pointer);
        if (name != nullptr) text = name;
        // The index argument carries the address of the module's own pointer variable, which
        // receives the address of the block.
        return shared::request(reinterpret_cast<void**>(index), clampToInt32(value), name);
      }
      case host_op::processChanged:
        // callProcess uses the copy in processEntry, so a function the module has newly written
        // into its record is not called until this operation fetches it.
        if (audioAlive.load()) processEntry = audio->process;
        return 0;
      case host_op::hostVersion: return host.hostVersion();
      default: return 0;
    }
  }

  intptr_t guiHostCall(int32_t op, intptr_t index, intptr_t value, void* pointer) {
    if (op == gui_host_op::sendToAudio) queueToAudio(Message{index, value, pointer});
    return 0;
  }

  // The alive flags are tested here and cleared by the destruction under the
  // same mutex, so a message is either queued before the destruction drops
  // the queue or dropped at once, never left queued for an object that is gone.
  void queueToGui(const Message& message) {
    {
      std::lock_guard lock(queueMutex);
      // guiAlive stays true until the destroy dispatch has returned. stopGui closes the queue
      // earlier, so nothing is added after the last messages were taken out.
      if (wantGui && guiAlive.load() && !stopGui) {
        toGui.push_back(message);
        queueChanged.notify_all();
        return;
      }
    }
    // Runs after queueMutex is released, so queueMutex and logMutex are not held together here.
    noteDropped(Side::audio, host_op::sendToGui, message);
  }

  void queueToAudio(const Message& message) {
    {
      std::lock_guard lock(queueMutex);
      if (audioAlive.load()) {
        toAudio.push_back(message);
        queueChanged.notify_all();
        return;
      }
    }
    noteDropped(Side::gui, gui_host_op::sendToAudio, message);
  }

  intptr_t resolve(intptr_t index, intptr_t value, void* pointer, std::string& text) {
    const int32_t size = clampToInt32(value);
    // Without a buffer, or without room for a terminator, nothing is written and the log entry
    // gets no text.
    if (pointer == nullptr || size <= 0) return 0;
    const int32_t pin = clampToInt32(index);
    std::string_view pinText;
    // An unknown pin, or one without a text, counts as empty text and so resolves to
    // kUnopenableName.
    if (pin >= 0 && pin < static_cast<int32_t>(textValues.size()) && textValues[static_cast<size_t>(pin)] != nullptr)
      pinText = textValues[static_cast<size_t>(pin)];
    text = resolveFileName(pinText, host.baseFolder(), size);
    // resolveFileName keeps the length below size, so the copy with its terminator takes at most
    // size bytes.
    std::memcpy(pointer, text.c_str(), text.size() + 1);
    return 0;
  }

  // Asks describePin for every index the host knows, each with a zeroed
  // record, copies what the declared pins give and binds their variables.
  // Answers the pin count: the highest declared index + 1.
  int32_t describePins() {
    std::vector<PinInfo> found(static_cast<size_t>(kMaxDescribedPins));
    int32_t count = 0;
    for (int32_t i = 0; i < kMaxDescribedPins; ++i) {
      SEPinProperties props{};
      // An answer of 0 means there is no such pin. Gaps are allowed: with pins 0, 1 and 5 declared
      // the count is 6, and entries 2 to 4 stay undeclared.
      if (rawDispatchAudio(module_op::describePin, i, 0, &props, 0.0f) == 0) continue;
      PinInfo& pin = found[static_cast<size_t>(i)];
      pin.declared = true;
      pin.variable = props.variableAddress;
      pin.direction = props.direction;
      pin.datatype = props.datatype;
      // The name, like the default and the extra text below, is copied, so PinInfo does not depend
      // on how long the module keeps its strings.
      if (props.name != nullptr) pin.name = props.name;
      pin.hasDefault = props.defaultValue != nullptr;
      if (pin.hasDefault) pin.defaultValue = props.defaultValue;
      pin.hasExtra = props.datatypeExtra != nullptr;
      if (pin.hasExtra) pin.extra = props.datatypeExtra;
      pin.flags = props.flags;
      count = i + 1;
    }
    found.resize(static_cast<size_t>(count));
    pins = std::move(found);
    described = true;
    // The variables are bound before the count is answered, so a module that asks during its open
    // call finds its pins connected when the answer arrives.
    bindPins();
    return count;
  }

  // Writes the host's side of every pin variable: audio pins get their
  // buffer, text inputs their current text ("" until one is set).
  void bindPins() {
    const size_t count = pins.size();
    buffers.resize(count);
    listValues.resize(count, 0);
    textValues.resize(count, nullptr);
    for (size_t i = 0; i < count; ++i) {
      const PinInfo& pin = pins[i];
      if (!pin.declared || pin.variable == nullptr) continue;
      if (pin.datatype == DT_FSAMPLE) {
        // make_unique clears the array, so an audio pin reads silence until something is written
        // to it.
        if (!buffers[i]) buffers[i] = std::make_unique<float[]>(static_cast<size_t>(bufferFrames));
        *static_cast<float**>(pin.variable) = buffers[i].get();
      } else if (pin.datatype == DT_TEXT && pin.direction == DR_IN) {
        if (textValues[i] == nullptr) textValues[i] = keepText("");
        *static_cast<char**>(pin.variable) = textValues[i];
      }
    }
  }

  char* keepText(std::string_view text) {
    texts.emplace_back(text);
    return texts.back().data();
  }

  // The common test of the pin setters: null unless the instance is open and alive and the pin is
  // declared with this data type and a variable. The direction is not tested; setAudio does that
  // itself.
  const PinInfo* pinOfType(int32_t index, int32_t datatype) const {
    if (!opened || !audioAlive.load()) return nullptr;
    if (index < 0 || index >= static_cast<int32_t>(pins.size())) return nullptr;
    const PinInfo& pin = pins[static_cast<size_t>(index)];
    if (!pin.declared || pin.datatype != datatype || pin.variable == nullptr) return nullptr;
    return &pin;
  }

  void sendEvent(const SEEvent& event) {
    if (!audioAlive.load()) return;
    // The module gets a copy, so whatever it changes in the event does not reach the caller.
    SEEvent copy = event;
    LogEntry entry{Kind::event, Side::audio, event.eventType, event.pinIndex, event.pinStatus,
                   nullptr, 0.0f, 0, 0, {}};
    addLog(std::move(entry));
    {
      std::lock_guard lock(logMutex);
      ++eventCounts[event.pinIndex];
    }
    // An idle request does not clear this flag, so the next block is processed even when the
    // module asks to rest while it handles this event.
    woken = true;
    audio->event(audio->object, &copy);
  }

  void pinEvent(int32_t pin, int32_t status) {
    sendEvent(SEEvent{clock.load(), SE_EVENT_PIN_STATUS, pin, status});
  }

  // --- blocks ---

  void callProcess(int32_t bufferOffset, int32_t frames) {
    // Both flags are cleared before the call. Clearing them afterwards would lose an idle request
    // or an event that came during process.
    idle = false;
    woken = false;
    LogEntry entry{Kind::process, Side::audio, 0, bufferOffset, frames, nullptr, 0.0f, 0, 0, {}};
    addLog(std::move(entry));
    {
      std::lock_guard lock(logMutex);
      ++processCalls;
    }
    inProcess.store(true);
    if (processEntry != nullptr) processEntry(audio->object, bufferOffset, frames);
    inProcess.store(false);
  }

  int32_t deliverAudioMessages() {
    // Called from inside process, this delivers nothing and leaves the messages queued for the
    // next call.
    if (inProcess.load() || !audioAlive.load()) return 0;
    std::deque<Message> batch;
    {
      std::lock_guard lock(queueMutex);
      // Takes the whole queue at once. Messages posted during the delivery wait for the next call,
      // so two sides that keep answering each other cannot hold this loop forever.
      batch.swap(toAudio);
    }
    int32_t delivered = 0;
    for (const Message& message : batch) {
      // Tested for every message, since handling an earlier one may have ended the audio object;
      // the rest of the batch is then logged as dropped.
      if (!audioAlive.load()) {
        noteDropped(Side::gui, gui_host_op::sendToAudio, message);
        continue;
      }
      if (inProcess.load()) {
        std::lock_guard lock(logMutex);
        ++deliveriesDuringProcess;
      }
      rawDispatchAudio(module_op::guiMessage, message.index, message.value, message.pointer, 0.0f);
      {
        std::lock_guard lock(logMutex);
        ++audioDelivered;
      }
      ++delivered;
    }
    return delivered;
  }

  // --- GUI side ---

  void deliverToGui(const Message& message) {
    if (!guiAlive.load()) {
      noteDropped(Side::audio, host_op::sendToGui, message);
      return;
    }
    rawDispatchGui(gui_op::audioMessage, message.index, message.value, message.pointer, 0.0f);
    std::lock_guard lock(logMutex);
    ++guiDelivered;
  }

  // Body of the GUI thread: takes one message at a time under the lock and delivers it without the
  // lock, so that the other side can go on posting and the GUI object can answer.
  void guiLoop() {
    std::unique_lock lock(queueMutex);
    for (;;) {
      queueChanged.wait(lock, [&] { return stopGui || !toGui.empty(); });
      // Tested before the queue is looked at, so messages still waiting when the stop comes are
      // dropped below instead of delivered.
      if (stopGui) break;
      const Message message = toGui.front();
      toGui.pop_front();
      // Set under the same lock that took the message out, so a waiting thread never finds the
      // queue empty and guiBusy false before the delivery has begun.
      guiBusy = true;
      guiDeliveryThread = std::this_thread::get_id();
      lock.unlock();
      deliverToGui(message);
      lock.lock();
      guiBusy = false;
      // Wakes destroyAudio and waitGuiIdle, which both wait for guiBusy to fall.
      queueChanged.notify_all();
    }
    std::deque<Message> left;
    left.swap(toGui);
    lock.unlock();
    for (const Message& message : left) noteDropped(Side::audio, host_op::sendToGui, message);
    // In this mode the object is destroyed on the thread that delivered its messages, with the
    // lock released so that it may call the host on its way out.
    destroyGuiObject();
  }

  void destroyGuiObject() {
    if (!guiAlive.load()) return;
    rawDispatchGui(gui_op::destroy, 0, 0, nullptr, 0.0f);
    // Cleared only after the dispatch, because rawDispatchGui sends nothing to an object that is
    // not alive.
    guiAlive.store(false);
    // The record stays registered until the destroy dispatch has returned, so host calls made
    // during it still find their context.
    unregister(gui, &guiContext);
  }

  // Has to run before makeModule: until the record is registered, a call from the module is
  // recognised only by a host value found in live.
  static void registerContext(const Context* context) {
    ContextRegistry& registry = contextRegistry();
    std::lock_guard lock(registry.mutex);
    registry.live.insert(context);
  }

  static void registerRecord(const void* record, Context* context) {
    ContextRegistry& registry = contextRegistry();
    std::lock_guard lock(registry.mutex);
    registry.byRecord[record] = context;
  }

  static void unregister(const void* record, const Context* context) {
    ContextRegistry& registry = contextRegistry();
    std::lock_guard lock(registry.mutex);
    if (record != nullptr) {
      auto it = registry.byRecord.find(record);
      // The entry is removed only while it still names this context. The address may have been
      // reused for a newer object, whose entry must stay.
      if (it != registry.byRecord.end() && it->second == context) registry.byRecord.erase(it);
    }
    registry.live.erase(context);
  }
};

namespace {

intptr_t SE_CDECL hostCallbackEntry(void* record, int32_t op, intptr_t index, intptr_t value,
                                    void* pointer, float option) {
  Context* context = findContext(record);
  if (context == nullptr) {
    strayCallCount.fetch_add(1);
    return 0;
  }
  // findContext has released the registry by now, so the module may be entered again, or other
  // instances may call, without waiting for this call to end.
  return context->instance->hostCall(context->side, op, index, value, pointer, option);
}

}  // namespace

Instance::Instance(Host& host, int32_t instanceHandle, const InstanceConfig& config)
    : impl_(std::make_unique<Impl>(host, instanceHandle, config)) {}

Instance::~Instance() {
  destroyAudio();
  destroyGui();
  // Needed even after both objects were destroyed in order: a context whose makeModule answered
  // null was registered too, and no object destruction removed it.
  Impl::unregister(nullptr, &impl_->audioContext);
  Impl::unregister(nullptr, &impl_->guiContext);
}

Host& Instance::host() { return impl_->host; }
int32_t Instance::instanceHandle() const { return impl_->instanceHandle; }
// The stored pointer keeps its value after the object is gone, so the flag decides whether it may
// be given out.
ModuleRecord* Instance::audioRecord() const { return impl_->audioAlive.load() ? impl_->audio : nullptr; }
GuiModuleRecord* Instance::guiRecord() const { return impl_->guiAlive.load() ? impl_->gui : nullptr; }
bool Instance::audioAlive() const { return impl_->audioAlive.load(); }
bool Instance::guiAlive() const { return impl_->guiAlive.load(); }
bool Instance::isOpen() const { return impl_->opened; }
const std::vector<PinInfo>& Instance::pins() const { return impl_->pins; }
int32_t Instance::pinCount() const { return static_cast<int32_t>(impl_->pins.size()); }
int32_t Instance::bufferFrames() const { return impl_->bufferFrames; }
int32_t Instance::blockFrames() const { return impl_->blockFrames; }
int32_t Instance::clock() const { return impl_->clock.load(); }
int32_t Instance::blockStart() const { return impl_->blockStart.load(); }
bool Instance::idle() const { return impl_->idle && !impl_->woken; }

// Opens the audio object once; a second call, or a call after the object was destroyed, answers
// false and sends nothing. The sample rate and the block size go first, so the module knows them
// when it handles open.
bool Instance::open() {
  Impl& d = *impl_;
  if (!d.audioAlive.load() || d.opened) return false;
  const HostConfig& config = d.host.config();
  if (config.sendSampleRate) d.rawDispatchAudio(module_op::sampleRate, 0, 0, nullptr, config.sampleRate);
  if (config.sendBlockSize) d.rawDispatchAudio(module_op::blockSize, 0, d.blockSize, nullptr, 0.0f);
  d.rawDispatchAudio(module_op::open, 0, 0, nullptr, 0.0f);
  // The object may have been destroyed from inside its own open call, in which case the instance
  // must not count as open.
  if (!d.audioAlive.load()) return false;
  // Set before the initial values are given, because the setters below refuse an instance that is
  // not open.
  d.opened = true;
  // The module may not have asked for its pin count; the host still needs to
  // know the pins. Either way the variables are written again after open.
  if (!d.described)
    d.describePins();
  else
    d.bindPins();
  if (!config.deliverInitialValues) return true;
  for (size_t i = 0; i < d.pins.size(); ++i) {
    const PinInfo& pin = d.pins[i];
    if (!pin.declared || pin.direction != DR_IN || pin.variable == nullptr) continue;
    const auto index = static_cast<int32_t>(i);
    if (pin.datatype == DT_ENUM) {
      // strtol reads the leading number and gives 0 when there is none: "3" becomes 3 and "abc"
      // becomes 0. The clamp on the next line then turns 70000 into 32767 instead of letting it
      // wrap.
      const long parsed = pin.hasDefault ? std::strtol(pin.defaultValue.c_str(), nullptr, 10) : 0;
      const auto value = static_cast<int16_t>(std::clamp<long>(parsed, INT16_MIN, INT16_MAX));
      setList(index, value);
    } else if (pin.datatype == DT_TEXT) {
      // Text pins start empty and audio pins silent, whatever default they declare; only list pins
      // use theirs.
      setText(index, "");
    } else if (pin.datatype == DT_FSAMPLE) {
      setAudio(index, 0.0f);
    }
  }
  return true;
}

int32_t Instance::dispatchAudio(int32_t op, intptr_t index, intptr_t value, void* pointer, float option) {
  // Closing goes through destroyAudio rather than straight to the dispatcher, so the queues are
  // emptied and the record is unregistered as well. The answer tells whether there was an object
  // to close.
  if (op == module_op::close) {
    const bool alive = impl_->audioAlive.load();
    destroyAudio();
    return alive ? 1 : 0;
  }
  return impl_->rawDispatchAudio(op, index, value, pointer, option);
}

int32_t Instance::dispatchGui(int32_t op, intptr_t index, intptr_t value, void* pointer, float option) {
  // Routed through destroyGui for the same reason; in thread mode this also stops and joins the
  // GUI thread.
  if (op == gui_op::destroy) {
    const bool alive = impl_->guiAlive.load();
    destroyGui();
    return alive ? 1 : 0;
  }
  return impl_->rawDispatchGui(op, index, value, pointer, option);
}

// Null for an index out of range and also for a pin that has no audio buffer, such as a list or
// text pin.
float* Instance::pinBuffer(int32_t pin) const {
  const Impl& d = *impl_;
  if (pin < 0 || pin >= static_cast<int32_t>(d.buffers.size())) return nullptr;
  return d.buffers[static_cast<size_t>(pin)].get();
}

bool Instance::setList(int32_t pin, int16_t value) {
  Impl& d = *impl_;
  const PinInfo* info = d.pinOfType(pin, DT_ENUM);
  if (info == nullptr) return false;
  *static_cast<int16_t*>(info->variable) = value;
  // Kept beside the module's variable, so listValue answers what the host set even if the module
  // overwrites the variable.
  d.listValues[static_cast<size_t>(pin)] = value;
  // Sent after the variable is written, so the module already finds the new value when it handles
  // the event.
  d.pinEvent(pin, 1);
  return true;
}

bool Instance::setText(int32_t pin, std::string_view text) {
  Impl& d = *impl_;
  const PinInfo* info = d.pinOfType(pin, DT_TEXT);
  if (info == nullptr) return false;
  // The text is copied, so the caller's view may end after this call. Earlier texts are kept, and
  // a module that still holds an old address can go on reading it.
  char* kept = d.keepText(text);
  d.textValues[static_cast<size_t>(pin)] = kept;
  *static_cast<char**>(info->variable) = kept;
  d.pinEvent(pin, 1);
  return true;
}

bool Instance::setAudio(int32_t pin, float value) {
  Impl& d = *impl_;
  const PinInfo* info = d.pinOfType(pin, DT_FSAMPLE);
  if (info == nullptr || info->direction != DR_IN) return false;
  float* buffer = d.buffers[static_cast<size_t>(pin)].get();
  // Fills the whole buffer and not just one block, so a runProcess call with an offset reads the
  // value too.
  std::fill(buffer, buffer + d.bufferFrames, value);
  d.pinEvent(pin, 1);
  return true;
}

bool Instance::sendPinStatus(int32_t pin, int32_t status) {
  Impl& d = *impl_;
  if (!d.opened || !d.audioAlive.load() || pin < 0 || pin >= static_cast<int32_t>(d.pins.size()) ||
      !d.pins[static_cast<size_t>(pin)].declared)
    return false;
  // Sends the status alone: no variable is written, and the pin may have any type or direction.
  d.pinEvent(pin, status);
  return true;
}

void Instance::sendEvent(const SEEvent& event) { impl_->sendEvent(event); }

std::optional<int16_t> Instance::listValue(int32_t pin) const {
  const Impl& d = *impl_;
  if (pin < 0 || pin >= static_cast<int32_t>(d.pins.size())) return std::nullopt;
  if (!d.pins[static_cast<size_t>(pin)].declared || d.pins[static_cast<size_t>(pin)].datatype != DT_ENUM)
    return std::nullopt;
  return d.listValues[static_cast<size_t>(pin)];
}

const char* Instance::textValue(int32_t pin) const {
  const Impl& d = *impl_;
  if (pin < 0 || pin >= static_cast<int32_t>(d.textValues.size())) return nullptr;
  return d.textValues[static_cast<size_t>(pin)];
}

bool Instance::runBlock() {
  Impl& d = *impl_;
  if (!d.audioAlive.load()) return false;
  // Messages go first, so their effects are in place when the block runs. They do not wake an idle
  // module by themselves, since only sendEvent sets woken.
  d.deliverAudioMessages();
  // The object is tested again because a message just delivered may have ended it.
  const bool call = d.audioAlive.load() && !(d.idle && !d.woken);
  if (call) {
    d.callProcess(0, d.blockFrames);
  } else {
    std::lock_guard lock(d.logMutex);
    ++d.blocksSkipped;
  }
  // Time passes for skipped blocks as well: after three blocks of 1024 frames the clock is 3072,
  // whether or not the module was called.
  const int32_t next = d.blockStart.load() + d.blockFrames;
  d.blockStart.store(next);
  d.clock.store(next);
  return call;
}

// Processes part of a block at a chosen offset. Unlike runBlock it delivers no messages and calls
// the module even when it is idle.
bool Instance::runProcess(int32_t bufferOffset, int32_t frames) {
  Impl& d = *impl_;
  if (!d.audioAlive.load()) return false;
  // The module reads and writes the pin buffers from bufferOffset on.
  if (bufferOffset < 0 || frames < 0 || static_cast<int64_t>(bufferOffset) + frames > d.bufferFrames) return false;
  const int32_t start = d.blockStart.load();
  // Set before the call, so a module that asks for the clock during process gets the time of its
  // first frame.
  d.clock.store(start + bufferOffset);
  d.callProcess(bufferOffset, frames);
  // With blocks of 1024 frames starting at 0, a call for frames 0 to 511 leaves the clock at 512
  // and blockStart at 0; a second call for 512 to 1023 moves both to 1024.
  if (static_cast<int64_t>(bufferOffset) + frames >= d.blockFrames) {
    d.blockStart.store(start + d.blockFrames);
    d.clock.store(start + d.blockFrames);
  } else {
    d.clock.store(start + bufferOffset + frames);
  }
  return true;
}

// Answers the number of blocks run before done became true, or -1. The condition is tested before
// each block and once after the last: 0 means it held from the start, and with maxBlocks 5 it is
// tested up to six times.
int32_t Instance::runBlocksUntil(const std::function<bool()>& done, int32_t maxBlocks) {
  Impl& d = *impl_;
  for (int32_t n = 0;; ++n) {
    if (done()) return n;
    if (n >= maxBlocks) return -1;
    runBlock();
    if (d.guiMode == GuiMode::thread) {
      std::unique_lock lock(d.queueMutex);
      // Gives the GUI thread time to work, so that the blocks are not used up before it can
      // answer. The wait ends early when a message for the audio object arrives.
      d.queueChanged.wait_for(lock, kBlockPacing, [&] { return !d.toAudio.empty(); });
    }
  }
}

int32_t Instance::deliverAudioMessages() { return impl_->deliverAudioMessages(); }

int32_t Instance::pumpGui(int32_t maxMessages) {
  Impl& d = *impl_;
  // In thread mode the GUI thread delivers the messages; pumping here as well would enter the
  // object from two threads.
  if (d.guiMode != GuiMode::manual) return 0;
  int32_t delivered = 0;
  while (delivered < maxMessages) {
    Message message;
    {
      std::lock_guard lock(d.queueMutex);
      // The queue is looked at afresh each time, so messages posted during a delivery are
      // delivered by the same call, up to maxMessages.
      if (d.toGui.empty()) break;
      message = d.toGui.front();
      d.toGui.pop_front();
      d.guiBusy = true;
      d.guiDeliveryThread = std::this_thread::get_id();
    }
    // Delivered without the lock, because the GUI object may post an answer, which takes
    // queueMutex.
    d.deliverToGui(message);
    {
      std::lock_guard lock(d.queueMutex);
      d.guiBusy = false;
      d.queueChanged.notify_all();
    }
    ++delivered;
  }
  return delivered;
}

bool Instance::waitGuiIdle(std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  std::unique_lock lock(d.queueMutex);
  // With no GUI thread running there is nothing to wait for, so the present state is answered at
  // once.
  if (d.guiMode == GuiMode::manual || !d.guiThread.joinable()) return d.toGui.empty() && !d.guiBusy;
  return d.queueChanged.wait_for(lock, timeout, [&] { return d.toGui.empty() && !d.guiBusy; });
}

bool Instance::waitAudioMessage(std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  std::unique_lock lock(d.queueMutex);
  // Only waits: the message stays in the queue until deliverAudioMessages or runBlock takes it.
  return d.queueChanged.wait_for(lock, timeout, [&] { return !d.toAudio.empty(); });
}

int32_t Instance::pendingGuiMessages() const {
  std::lock_guard lock(impl_->queueMutex);
  return static_cast<int32_t>(impl_->toGui.size());
}

int32_t Instance::pendingAudioMessages() const {
  std::lock_guard lock(impl_->queueMutex);
  return static_cast<int32_t>(impl_->toAudio.size());
}

void Instance::postToGui(intptr_t index, intptr_t value, void* pointer) {
  // Takes the queue that the module's own messages take, but passes by hostCall, so no host
  // operation is logged or counted.
  impl_->queueToGui(Message{index, value, pointer});
}

void Instance::postToAudio(intptr_t index, intptr_t value, void* pointer) {
  impl_->queueToAudio(Message{index, value, pointer});
}

void Instance::destroyAudio() {
  Impl& d = *impl_;
  if (!d.audioAlive.load()) return;
  std::deque<Message> unsent;
  {
    // Messages for the GUI object carry addresses inside the audio object:
    // none may be delivered once it is gone, and none may be in delivery.
    // The GUI object reads the audio object's request in place while it
    // loads, so the wait has no bound: a slow load is waited for, never cut
    // short by closing the object under it.
    std::unique_lock lock(d.queueMutex);
    // Emptied before the wait, so the GUI thread does not go on to the next of these messages when
    // the present one ends.
    unsent.swap(d.toGui);
    if (d.guiBusy && d.guiDeliveryThread == std::this_thread::get_id()) {
      // Called from inside the GUI object's own message: it can never end.
      std::fprintf(stderr, "hostsim: destroyAudio called during a GUI delivery on the same thread\n");
      std::abort();
    }
    d.queueChanged.wait(lock, [&] { return !d.guiBusy; });
  }
  for (const Message& message : unsent) d.noteDropped(Side::audio, host_op::sendToGui, message);
  // Sent without queueMutex, because the module may post messages while it closes and queueToAudio
  // needs that mutex.
  d.rawDispatchAudio(module_op::close, 0, 0, nullptr, 0.0f);
  std::deque<Message> answers;
  {
    std::lock_guard lock(d.queueMutex);
    d.audioAlive.store(false);
    // Holds the messages posted up to this moment, including those sent during close; later ones
    // find the flag false and are dropped by queueToAudio.
    answers.swap(d.toAudio);
  }
  d.opened = false;
  // Comes after close, so the calls the module makes while closing are still routed to this
  // instance.
  Impl::unregister(d.audio, &d.audioContext);
  for (const Message& message : answers) d.noteDropped(Side::gui, gui_host_op::sendToAudio, message);
}

void Instance::destroyGui() {
  Impl& d = *impl_;
  if (d.guiThread.joinable()) {
    {
      std::lock_guard lock(d.queueMutex);
      d.stopGui = true;
      d.queueChanged.notify_all();
    }
    // Joined with queueMutex released, since the loop needs it to see stopGui and to take out the
    // remaining messages.
    d.guiThread.join();  // the thread destroys the object on its way out
    return;
  }
  if (!d.guiAlive.load()) return;
  std::deque<Message> unsent;
  {
    std::lock_guard lock(d.queueMutex);
    // Set although no thread looks at it here: it makes queueToGui drop what is posted during the
    // destroy dispatch.
    d.stopGui = true;
    unsent.swap(d.toGui);
  }
  for (const Message& message : unsent) d.noteDropped(Side::audio, host_op::sendToGui, message);
  d.destroyGuiObject();
}

std::vector<LogEntry> Instance::log() const {
  std::lock_guard lock(impl_->logMutex);
  // A copy made under the lock, so the caller can go through it while the module adds further
  // entries.
  return impl_->log;
}

void Instance::clearLog() {
  std::lock_guard lock(impl_->logMutex);
  impl_->log.clear();
  ++impl_->logGeneration;
}

int32_t Instance::opCount(Side side, int32_t op) const {
  std::lock_guard lock(impl_->logMutex);
  auto it = impl_->opCounts.find({static_cast<int32_t>(side), op});
  return it != impl_->opCounts.end() ? it->second : 0;
}

int32_t Instance::processCalls() const {
  std::lock_guard lock(impl_->logMutex);
  return impl_->processCalls;
}

int32_t Instance::idleRequests() const {
  std::lock_guard lock(impl_->logMutex);
  return impl_->idleRequests;
}

int32_t Instance::blocksSkipped() const {
  std::lock_guard lock(impl_->logMutex);
  return impl_->blocksSkipped;
}

int32_t Instance::statusChanges(int32_t pin) const {
  std::lock_guard lock(impl_->logMutex);
  auto it = impl_->statusCounts.find(pin);
  return it != impl_->statusCounts.end() ? it->second : 0;
}

int32_t Instance::lastStatusClock(int32_t pin) const {
  std::lock_guard lock(impl_->logMutex);
  auto it = impl_->statusClocks.find(pin);
  // Answers -1 when the pin has reported no status, because 0 is a valid clock value.
  return it != impl_->statusClocks.end() ? it->second : -1;
}

int32_t Instance::eventsDelivered(int32_t pin) const {
  std::lock_guard lock(impl_->logMutex);
  auto it = impl_->eventCounts.find(pin);
  return it != impl_->eventCounts.end() ? it->second : 0;
}

int32_t Instance::guiMessagesDelivered() const {
  std::lock_guard lock(impl_->logMutex);
  return impl_->guiDelivered;
}

int32_t Instance::audioMessagesDelivered() const {
  std::lock_guard lock(impl_->logMutex);
  return impl_->audioDelivered;
}

int32_t Instance::messagesDropped() const {
  std::lock_guard lock(impl_->logMutex);
  return impl_->dropped;
}

int32_t Instance::deliveriesDuringProcess() const {
  std::lock_guard lock(impl_->logMutex);
  return impl_->deliveriesDuringProcess;
}

// Clears the counters only; the log, the clock and the queues stay as they are.
void Instance::resetCounters() {
  Impl& d = *impl_;
  std::lock_guard lock(d.logMutex);
  d.opCounts.clear();
  d.statusCounts.clear();
  d.statusClocks.clear();
  d.eventCounts.clear();
  d.processCalls = 0;
  d.idleRequests = 0;
  d.blocksSkipped = 0;
  d.guiDelivered = 0;
  d.audioDelivered = 0;
  d.dropped = 0;
  d.deliveriesDuringProcess = 0;
}

// ---------------------------------------------------------------------------
// Host

Host::Host(Library& library, HostConfig config)
    : library_(library), config_(std::move(config)), impl_(std::make_unique<Impl>()) {
  impl_->hostVersion.store(config_.hostVersion);
  impl_->baseFolder = config_.baseFolder;
}

Host::~Host() {
  // Audio objects first, each with its GUI object, in creation order.
  instances_.clear();
}

// On failure *error is filled by Library::open. The library is not owned by the host and stays
// loaded after the host is gone.
std::unique_ptr<Host> Host::load(const std::string& path, std::string* error, HostConfig config) {
  Library* library = Library::open(path, error);
  if (library == nullptr) return nullptr;
  return std::make_unique<Host>(*library, std::move(config));
}

void Host::setHostVersion(int32_t version) { impl_->hostVersion.store(version); }
int32_t Host::hostVersion() const { return impl_->hostVersion.load(); }

void Host::setBaseFolder(const std::string& folder) {
  std::lock_guard lock(impl_->folderMutex);
  impl_->baseFolder = folder;
}

std::string Host::baseFolder() const {
  std::lock_guard lock(impl_->folderMutex);
  // Answers a copy, so the text stays valid when another thread sets a new folder.
  return impl_->baseFolder;
}

Instance* Host::addInstance(InstanceConfig config) {
  const int32_t handle =
      config.instanceHandle.has_value() ? *config.instanceHandle : nextInstanceHandle.fetch_add(kInstanceHandleStep);
  std::unique_ptr<Instance> instance(new Instance(*this, handle, config));
  Instance::Impl& d = *instance->impl_;

  const auto makeAudio = [&] {
    // Comes before makeModule, because the module may call the host while it is being made.
    Instance::Impl::registerContext(&d.audioContext);
    void* audio = library_.makeModule(0, SE_KIND_AUDIO, callback(), &d.audioContext);
    if (audio == nullptr) {
      lastError_ = "makeModule(0, 1) answered null";
      return false;
    }
    d.audio = static_cast<ModuleRecord*>(audio);
    Instance::Impl::registerRecord(audio, &d.audioContext);
    // Taken once here; later changes to the record count only after the module reports them with
    // processChanged.
    d.processEntry = d.audio->process;
    d.audioAlive.store(true);
    return true;
  };
  const auto makeGui = [&] {
    Instance::Impl::registerContext(&d.guiContext);
    void* gui = library_.makeModule(0, SE_KIND_GUI, callback(), &d.guiContext);
    if (gui == nullptr) {
      lastError_ = "makeModule(0, 2) answered null";
      return false;
    }
    d.gui = static_cast<GuiModuleRecord*>(gui);
    Instance::Impl::registerRecord(gui, &d.guiContext);
    d.guiAlive.store(true);
    return true;
  };
  // On failure the Instance's destructor destroys the object already made.
  const bool made = !config.createGui        ? makeAudio()
                    : config.createGuiFirst ? makeGui() && makeAudio()
                                            : makeAudio() && makeGui();
  // The Instance is destroyed on return, while lastError_ still tells which object could not be
  // made.
  if (!made) return nullptr;
  // Started after both objects exist, so a failed creation has no thread to stop. Messages posted
  // earlier wait in toGui until the loop begins.
  if (config.createGui && d.guiMode == GuiMode::thread) d.guiThread = std::thread([&d] { d.guiLoop(); });
  lastError_.clear();
  // Only the owning pointer moves; the Instance stays in place, so the reference held by the GUI
  // thread remains valid.
  instances_.push_back(std::move(instance));
  return instances_.back().get();
}

SEHostCallback Host::callback() { return &hostCallbackEntry; }
int32_t Host::strayCalls() { return strayCallCount.load(); }

}  // namespace hostsim

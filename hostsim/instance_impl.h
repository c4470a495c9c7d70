// The host's side of an Instance, shared by the files that implement it:
// instance.cpp (pins, dispatchers, host operations, blocks and clock),
// messages.cpp (the message queues and the GUI thread), instance_log.cpp (log
// and counters) and callback.cpp (routing the host callback to an instance).
// Internal to hostsim.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "hostsim/host.h"
#include "hostsim/instance.h"

namespace hostsim {

// Callback context: one per object, found by record address or, while
// makeModule runs, by the host value in the record (callback.cpp).
struct Context {
  Instance::Impl* instance = nullptr;
  Side side = Side::audio;
};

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
  const int32_t blockFrames;  // frames of one block: passed to process, added to the clock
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
  bool idle = false;
  bool woken = false;
  std::atomic<bool> inProcess{false};
  std::atomic<int32_t> clock{0};
  std::atomic<int32_t> blockStart{0};
  std::vector<PinInfo> pins;
  std::vector<std::unique_ptr<float[]>> buffers;
  std::vector<int16_t> listValues;
  std::vector<char*> textValues;
  std::list<std::string> texts;  // every text ever given to a pin stays alive

  // Messages.
  mutable std::mutex queueMutex;
  std::condition_variable queueChanged;
  std::deque<Message> toGui;
  std::deque<Message> toAudio;
  bool guiBusy = false;
  std::thread::id guiDeliveryThread;  // the thread of the delivery in progress
  bool stopGui = false;               // set under queueMutex: the GUI object takes no more messages
  std::thread guiThread;

  // Log and counters.
  mutable std::mutex logMutex;
  std::vector<LogEntry> log;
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

  // --- log (instance_log.cpp) ---

  struct LogMark {
    size_t position;
    uint64_t generation;
  };

  LogMark addLog(LogEntry entry);
  void finishLog(LogMark mark, intptr_t answer, const std::string* text = nullptr);
  void noteDropped(Side side, int32_t op, const Message& message);

  // --- dispatchers (instance.cpp) ---

  int32_t rawDispatchAudio(int32_t op, intptr_t index, intptr_t value, void* pointer, float option);
  int32_t rawDispatchGui(int32_t op, intptr_t index, intptr_t value, void* pointer, float option);

  // --- host operations (instance.cpp) ---

  intptr_t hostCall(Side side, int32_t op, intptr_t index, intptr_t value, void* pointer, float option);
  intptr_t audioHostCall(int32_t op, intptr_t index, intptr_t value, void* pointer, std::string& text);
  intptr_t guiHostCall(int32_t op, intptr_t index, intptr_t value, void* pointer);
  intptr_t resolve(intptr_t index, intptr_t value, void* pointer, std::string& text);

  // --- pins (instance.cpp) ---

  // Asks describePin for every index the host knows, each with a zeroed
  // record, copies what the declared pins give and binds their variables.
  // Answers the pin count: the highest declared index + 1.
  int32_t describePins();
  // Writes the host's side of every pin variable: audio pins get their
  // buffer, text inputs their current text ("" until one is set).
  void bindPins();
  char* keepText(std::string_view text);
  const PinInfo* pinOfType(int32_t index, int32_t datatype) const;
  void sendEvent(const SEEvent& event);
  void pinEvent(int32_t pin, int32_t status);

  // --- blocks (instance.cpp) ---

  void callProcess(int32_t bufferOffset, int32_t frames);

  // --- messages and the GUI side (messages.cpp) ---

  // The alive flags are tested here and cleared by the destruction under the
  // same mutex, so a message is either queued before the destruction drops
  // the queue or dropped at once, never left queued for an object that is gone.
  void queueToGui(const Message& message);
  void queueToAudio(const Message& message);
  int32_t deliverAudioMessages();
  void deliverToGui(const Message& message);
  void guiLoop();
  void destroyGuiObject();

  // --- callback contexts (callback.cpp) ---

  static void registerContext(const Context* context);
  static void registerRecord(const void* record, Context* context);
  static void unregister(const void* record, const Context* context);
};

}  // namespace hostsim

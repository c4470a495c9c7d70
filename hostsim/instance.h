// An instance of the simulated host: one audio object and one GUI object made
// by makeModule, with the instance's pins, its blocks and sample clock, the
// messages between the two objects, and its log and counters.
//
// Threads: every audio-side call of an Instance (open, pin values, runBlock,
// deliverAudioMessages, destroyAudio) must come from one thread, the "audio
// thread" of that instance (usually the test's main thread). The GUI object
// runs either on a thread of its own (GuiMode::thread) or, in GuiMode::manual,
// only inside pumpGui() on the caller's thread. Log, counters and message
// queues are safe to read from any thread.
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

#include "hostsim/config.h"
#include "hostsim/log.h"
#include "sdk/se_sdk.h"

namespace hostsim {

class Host;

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

// A message between the two objects of an instance, as the host queues it:
// op 17 of the audio object for the GUI object, GUI op 2 for the audio object.
struct Message {
  intptr_t index = 0;
  intptr_t value = 0;
  void* pointer = nullptr;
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
  void postToGui(const Message& message) { postToGui(message.index, message.value, message.pointer); }
  void postToAudio(const Message& message) { postToAudio(message.index, message.value, message.pointer); }

  // Removes the messages queued for the GUI object (takeGuiMessages) or the
  // answers queued for the audio object (takeAudioMessages) and hands them
  // over, oldest first; none is delivered, logged or counted as dropped. A
  // test, or a soak driving random interleavings, posts them back with the
  // functions above in any order, at any later moment, or never (a message
  // the host lost). In GuiMode::thread the GUI thread may have taken some
  // already: only those still queued are handed over. [any thread]
  std::vector<Message> takeGuiMessages();
  std::vector<Message> takeAudioMessages();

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

}  // namespace hostsim

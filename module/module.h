// The audio-side object of one loader instance: its pins, its reactions to pin
// changes and the load scheduler that runs in its process function.
#pragma once

#include <cstdint>

#include "module/load_state.h"
#include "sdk/se_sdk.h"
#include "store/sample_store.h"

namespace orlin {

inline constexpr int32_t kLinkPin = 0;
inline constexpr int32_t kStoragePin = 1;
inline constexpr int32_t kReloadPin = 2;
inline constexpr int32_t kLoadingPin = 3;
inline constexpr int32_t kStereoPin = 4;
inline constexpr int32_t kNormalisePin = 5;
inline constexpr int32_t kLofiPin = 6;
inline constexpr int32_t kFirstFilePin = 7;
inline constexpr int32_t kPinCount = kFirstFilePin + kSlotCount;  // 262

inline constexpr int32_t kMinHostVersion = 100226;
inline constexpr int32_t kMaxHostVersionForControls = 200071;

// Gain per "Normalise (dBFS)" list value: OFF, 0 dB, -6, -12, -18, -24 dB.
inline constexpr int32_t kNormaliseSettingCount = 6;
inline constexpr float gainTable[kNormaliseSettingCount] = {0.0f, 1.0f, 0.5f, 0.25f, 0.125f, 0.0625f};

// Room for one file pin's name, "Sample 255" and its NUL.
inline constexpr int32_t kPinNameBytes = 16;

// No slot: awaitingSlot when no load message of this Module is out.
inline constexpr int32_t kNoSlot = -1;

class Module : public SEModule_base {
 public:
  Module(SEHostCallback hostCallback, void* hostValue);
  // [audio thread] Takes back a load ticket still held for a message nobody
  // will deliver now and empties the name of that load's slot (a Module that
  // takes the store over loads it again), ends the backgroundJob wait this
  // Module set, then releases the audio side's use of the store. The host
  // must not destroy the Module while its GuiModule is inside onAudioMessage
  // for it (the reader may be working on this object's request), and must
  // drop the messages it still holds for it: an attach message carries the
  // address of the request; a load message delivered late is refused by its
  // ticket.
  ~Module() override;

  // [audio thread] The host's pin events, stamped with the current clock.
  void onPinChange(SEPin* pin) override;
  // [audio thread] Creates the pins, installs process, attaches the store.
  void open() override;
  // [audio thread] After close a late answer of the GuiModule sends nothing.
  void close() override;
  // [audio thread] Declares pin `index` behind the host-version gate.
  bool describePin(int32_t index, SEPinProperties* properties) override;
  // [audio thread] The GuiModule's answer: -2 attach taken; for a load, the
  // load's ticket in pointer and 0 loaded, kLoadRefused refused, else failed.
  void onGuiMessage(intptr_t value, intptr_t index, void* pointer) override;

  // The scheduler: installed as the process function by open. [audio thread]
  void process(int32_t bufferOffset, int32_t blockFrames);

  // Host operation 17 to this instance's GuiModule.
  void sendToGui(intptr_t value, intptr_t index, void* pointer);

 private:
  static void SE_CDECL processEntry(void* object, int32_t bufferOffset, int32_t blockFrames);

  bool hasStore() const { return tables.idBlock != nullptr; }
  void markEverySlot();
  void settingsRule();
  void onFilePinChange(int32_t pin, int32_t slot);
  void onReloadPinChange(SEPin* pin);
  // The panic rule's release of loadLock: frees a scan's lock or any load
  // ticket, never a running reader's; it ends the process-wide wait
  // (backgroundJob) as well.
  static void releaseLockForPanic();
  // Ends the wait for this Module's load message if no reader is, or will
  // be, working on it: takes its ticket back if it is still in the lock, and
  // fails only when a reader runs. The slot is marked and its name emptied,
  // for the next scan to load it again. True when the wait ended.
  bool abandonLoad();
  void endLoadWait();
  // The slot's load was not stamped and no reader works on it: empty its
  // name and mark it, so that the next scan loads it again.
  void reloadLater(int32_t slot);
  // backgroundJob: set by this Module, cleared by an answer, and released by
  // this Module when its own wait ends without one.
  void holdBackgroundJob(int32_t job);
  void clearBackgroundJob();
  void releaseBackgroundJob();
  void onLoadingPinChange();
  // Host operation 16 for `pin` into resolvedName, always NUL-terminated.
  void resolveFileName(int32_t pin);
  // Status change on the link pin at the current sample clock (ops 3, 0).
  void sendLinkStatus();
  // One slot of the scan; true when a background load was dispatched.
  bool checkSlot(int32_t slot);
  void fillLoadRequest(int32_t slot);
  // The four table fields of loadRequest that the GuiModule takes.
  void copyTableAddresses();

  // Pin variables and state, in the order the host-facing layout gives them.
  uint32_t* linkBuffer = nullptr;  // pin 0: the link output's cells; each carries the InfoTable address bits
  float* reloadBuffer = nullptr;   // pin 2: the panic input's samples
  int32_t slotDirty[kSlotCount] = {};  // -1: the next scan checks the slot
  char* fileNames[kSlotCount] = {};    // pins 7..261: the host's texts (null or "" = no file)
  LoadRequest loadRequest = {};        // read in place by the reader and the GuiModule
  char resolvedName[kFileNameBytes] = {};
  float normaliseGain = 0.0f;     // 0.0 = off
  float lastReloadValue = 0.0f;   // panic input at its previous change
  int32_t rescanRequested = 0;    // -1: process must scan
  int32_t linkFillPending = 0;    // -1: the next process call fills linkBuffer
  int32_t storeJustInitialised = 0;  // -1 from an initialising open to the first process call
  int32_t scanSlot = -1;
  // This Module's load message that is out: its slot (kNoSlot = none) and the
  // ticket it left in loadLock. Set by the background dispatch, cleared by the
  // answer that names the ticket, or by abandonLoad.
  int32_t awaitingSlot = kNoSlot;
  int32_t loadTicket = kLockFree;
  // The panic input asked to end that wait while a reader ran: process ends
  // it once no reader runs, unless the answer came first.
  bool abandonRequested = false;
  // This Module set backgroundJob and no answer has reached it since.
  bool holdsBackgroundJob = false;
  int32_t blockSize = 0;
  SEPin* linkPin = nullptr;       // null before open and after close
  StoreTables tables;             // the store's eight tables; all null without a store
  int16_t stereoSetting = 0;      // pin 4: 0 "Mono", 1 "Stereo"
  int16_t lofiSetting = 0;        // pin 6: the factor 1, 2, 4, 8, 16
  int16_t normaliseSetting = 0;   // pin 5: 0..5
  int16_t lastStereoSetting = 0;
  int16_t lastNormaliseSetting = 0;
  int16_t lastLofiSetting = 0;
  int16_t loadingSetting = 0;     // pin 3: 0 "Immediate", 1 "Background"
  int16_t storageSetting = 0;     // pin 1: 0 "32bit", 1 "16bit", 2 "Mixed"
  int16_t lastStorageSetting = 0;
  char pinName[kPinNameBytes] = {};  // file pin name; the next query overwrites it
};

}  // namespace orlin

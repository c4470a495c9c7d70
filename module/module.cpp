#include "module/module.h"

#include <cstring>
#include <cstdio>

#include "wav/wav_reader.h"

namespace orlin {

namespace {

struct ControlPin {
  const char* name;
  int32_t direction;
  int32_t datatype;
  const char* defaultValue;  // null: not written
  const char* listItems;     // null: not written
};

// Pins 0..6; their variables are bound in describePin.
inline constexpr ControlPin kControlPins[kFirstFilePin] = {
    {"TQ_Sample Link >", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
    {"RAM Storage System", DR_IN, DT_ENUM, "2", "32bit,16bit,Mixed"},
    {"Reload Samples (Panic button)", DR_IN, DT_FSAMPLE, nullptr, nullptr},
    {"Loading System", DR_IN, DT_ENUM, "0", "Immediate,Background"},
    {"Stereo Mode", DR_IN, DT_ENUM, "1", "Mono,Stereo"},
    {"Normalise (dBFS)", DR_IN, DT_ENUM, "0", "OFF,0 dB,-6 dB,-12 dB,-18 dB,-24 dB"},
    {"LoFi", DR_IN, DT_ENUM, "1", "OFF=1,1/2=2,1/4=4,1/8=8,1/16=16"},
};

inline constexpr char kFilePinNameFormat[] = "Sample %3.0f";
inline constexpr char kFileExtension[] = "wav";

// Settings bytes are compared as signed bytes with the sign-extended settings,
// so an unrecorded 0xFF (-1) never matches a real setting.
bool settingMatches(uint8_t recorded, int16_t setting) {
  return static_cast<int32_t>(static_cast<int8_t>(recorded)) == static_cast<int32_t>(setting);
}

uint8_t lowByte(int16_t setting) { return static_cast<uint8_t>(setting & 0xFF); }

// The panic input's edges are judged on the float's bit pattern as a signed
// integer: -0.0 and every negative value count as not above zero.
int32_t signedBits(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

bool sameName(const char* a, const char* b) {
  return std::strncmp(a, b, kFileNameBytes) == 0;
}

}  // namespace

Module::Module(SEHostCallback hostCallback, void* hostValue) : SEModule_base(hostCallback, hostValue) {
  backgroundSlot.store(-1, std::memory_order_relaxed);
}

Module::~Module() {
  linkPin = nullptr;
  // The host drops what it still holds for this object: a queued load message
  // gives its ticket back, and an answer on its way never comes, so the wait
  // this Module set is over for the others too. The slot of that load holds
  // its name and settings but no stamp: its name is emptied, as for any load
  // given up, so that a Module taking the store over loads it again. No reader
  // works on it now (the host neither delivers nor runs this object's message
  // any more).
  if (awaitingSlot != kNoSlot) {
    int32_t held = loadTicket;
    loadLock.compare_exchange_strong(held, kLockFree, std::memory_order_acq_rel, std::memory_order_acquire);
    reloadLater(awaitingSlot);
  }
  releaseBackgroundJob();
  releaseStore(tables, StoreSide::audio);
}

bool Module::describePin(int32_t index, SEPinProperties* properties) {
  if (callHost(host_op::hostVersion) < kMinHostVersion) return false;
  if (properties == nullptr) return false;

  if (index >= kFirstFilePin && index < kPinCount) {
    const int32_t slot = index - kFirstFilePin;
    std::snprintf(pinName, sizeof pinName, kFilePinNameFormat, static_cast<double>(slot + 1));
    properties->variableAddress = &fileNames[slot];
    properties->direction = DR_IN;
    properties->datatype = DT_TEXT;
    properties->name = pinName;
    properties->datatypeExtra = kFileExtension;
    properties->flags = IO_FILENAME;
    return true;
  }
  if (index < 0 || index >= kFirstFilePin) return false;

  void* const variables[kFirstFilePin] = {&linkBuffer,   &storageSetting,   &reloadBuffer, &loadingSetting,
                                          &stereoSetting, &normaliseSetting, &lofiSetting};
  const ControlPin& pin = kControlPins[index];
  properties->variableAddress = variables[index];
  properties->direction = pin.direction;
  properties->datatype = pin.datatype;
  properties->name = pin.name;
  if (pin.defaultValue != nullptr) properties->defaultValue = pin.defaultValue;
  if (pin.listItems != nullptr) properties->datatypeExtra = pin.listItems;
  const intptr_t version = callHost(host_op::hostVersion);
  return version >= kMinHostVersion && version <= kMaxHostVersionForControls;
}

void Module::open() {
  SEModule_base::open();
  setProcessFunction(&Module::processEntry);
  linkPin = getPin(kLinkPin);
  blockSize = getBlockSize();
  linkFillPending = -1;
  hostSampleRate.store(getSampleRate(), std::memory_order_relaxed);
  lastReloadValue = 0.0f;

  switch (attachStore(*this, tables)) {
    case AttachResult::initialised:
      storeJustInitialised = -1;
      rescanRequested = -1;
      markEverySlot();
      break;
    case AttachResult::takenOver:
      storeJustInitialised = 0;
      rescanRequested = 0;
      break;
    case AttachResult::noStore:
      break;
  }

  lastStereoSetting = -1;
  lastNormaliseSetting = -1;
  lastLofiSetting = -1;
  lastStorageSetting = -1;
  sendLinkStatus();
  holdBackgroundJob(kJobAwaitAttach);
}

void Module::close() { linkPin = nullptr; }

// ---------------------------------------------------------------------------
// Pin changes

void Module::onPinChange(SEPin* pin) {
  if (pin == nullptr) return;
  const int32_t index = pin->getIndex();
  if (index >= kFirstFilePin && index < kPinCount) {
    onFilePinChange(index, index - kFirstFilePin);
    return;
  }
  switch (index) {
    case kStoragePin:
    case kStereoPin:
    case kLofiPin:
      settingsRule();
      break;
    case kNormalisePin: {
      // The host may write any 16-bit value into a list pin; keep the index
      // inside the table.
      int32_t setting = normaliseSetting;
      if (setting < 0) setting = 0;
      if (setting >= kNormaliseSettingCount) setting = kNormaliseSettingCount - 1;
      normaliseGain = gainTable[setting];
      settingsRule();
      break;
    }
    case kReloadPin:
      onReloadPinChange(pin);
      break;
    case kLoadingPin:
      onLoadingPinChange();
      break;
    default:  // the link output
      break;
  }
}

void Module::markEverySlot() {
  for (int32_t& dirty : slotDirty) dirty = -1;
}

void Module::settingsRule() {
  if (stereoSetting == lastStereoSetting && normaliseSetting == lastNormaliseSetting &&
      lofiSetting == lastLofiSetting && storageSetting == lastStorageSetting) {
    return;
  }
  lastStereoSetting = stereoSetting;
  lastNormaliseSetting = normaliseSetting;
  lastLofiSetting = lofiSetting;
  lastStorageSetting = storageSetting;
  markEverySlot();
  rescanRequested = -1;
}

void Module::onFilePinChange(int32_t pin, int32_t slot) {
  slotDirty[slot] = -1;
  rescanRequested = -1;
  // Until the first process call after an initialising open the store holds
  // only empty names: nothing to compare with.
  if (storeJustInitialised != 0 || !hasStore()) return;
  // The slot of a load that is out: a failing reader may be writing its entry,
  // and its stamp is -1 until the answer. The scan checks it afterwards.
  if (slot == awaitingSlot) return;
  resolveFileName(pin);
  // A new name makes the slot unusable for the players at once, not only when
  // the scan reaches it.
  if (!sameName(resolvedName, fileEntry(tables.fileTable, slot))) publishStamp(tables.infoTable[slot], -1);
}

void Module::onReloadPinChange(SEPin* pin) {
  const float value = pin->getValue();
  if (signedBits(lastReloadValue) <= 0 && signedBits(value) > 0) {
    markEverySlot();
    releaseLockForPanic();
    // This Module's own wait ends now, whatever became of its ticket, unless a
    // reader runs, which may be working on its load: then the slot's entry,
    // which that reader uses as its name, stays, and process ends the wait
    // once the reader is done (or the answer ends it first).
    if (awaitingSlot != kNoSlot && !abandonLoad()) abandonRequested = true;
    if (hasStore()) {
      for (int32_t slot = 0; slot < kSlotCount; ++slot)
        if (slot != awaitingSlot) writeEmptyFileName(fileEntry(tables.fileTable, slot));
    }
    rescanRequested = -1;
  }
  lastReloadValue = value;
}

void Module::releaseLockForPanic() {
  int32_t held = loadLock.load(std::memory_order_acquire);
  while (held == kLockScan || isLoadTicket(held)) {
    if (loadLock.compare_exchange_weak(held, kLockFree, std::memory_order_acq_rel, std::memory_order_acquire)) break;
  }
  // The process-wide wait ends too: the answer it waits for may be a refusal
  // now, or never come (a message the host lost, a GuiModule gone), and the
  // lock and each Module's own wait keep the loads apart without it. The
  // Background loaders go on at once.
  backgroundJob.store(kJobNone, std::memory_order_relaxed);
}

bool Module::abandonLoad() {
  int32_t held = loadTicket;
  if (!loadLock.compare_exchange_strong(held, kLockFree, std::memory_order_acq_rel, std::memory_order_acquire) &&
      held == kLockReader)
    return false;
  // The ticket is gone and no reader runs: none works on the slot, and a late
  // delivery of the message is refused. Its answer, if any, is stale now.
  const int32_t slot = awaitingSlot;
  endLoadWait();
  releaseBackgroundJob();
  reloadLater(slot);
  return true;
}

void Module::endLoadWait() {
  awaitingSlot = kNoSlot;
  loadTicket = kLockFree;
  abandonRequested = false;
}

void Module::reloadLater(int32_t slot) {
  if (hasStore()) writeEmptyFileName(fileEntry(tables.fileTable, slot));
  slotDirty[slot] = -1;
  rescanRequested = -1;
}

void Module::holdBackgroundJob(int32_t job) {
  backgroundJob.store(job, std::memory_order_relaxed);
  holdsBackgroundJob = true;
}

void Module::clearBackgroundJob() {
  backgroundJob.store(kJobNone, std::memory_order_relaxed);
  holdsBackgroundJob = false;
}

void Module::releaseBackgroundJob() {
  if (holdsBackgroundJob) clearBackgroundJob();
}

void Module::copyTableAddresses() {
  // The GuiModule reads these four fields on its own thread whenever a
  // message is out, an attach message included, while the scheduler may be
  // filling the request for an Immediate load. They are written only when
  // they differ, which happens once: the tables are obtained once per open.
  if (loadRequest.idBlock != tables.idBlock) loadRequest.idBlock = tables.idBlock;
  if (loadRequest.bufferTable != tables.bufferTable) loadRequest.bufferTable = tables.bufferTable;
  if (loadRequest.infoTable != tables.infoTable) loadRequest.infoTable = tables.infoTable;
  if (loadRequest.fileTable != tables.fileTable) loadRequest.fileTable = tables.fileTable;
}

void Module::onLoadingPinChange() {
  copyTableAddresses();
  holdBackgroundJob(kJobAwaitAttach);
  sendToGui(reinterpret_cast<intptr_t>(&loadRequest), kAttachMessage, &loadRequest);
}

void Module::resolveFileName(int32_t pin) {
  // A host that writes nothing leaves an empty name, not the previous slot's.
  resolvedName[0] = '\0';
  callHost(host_op::resolveFileName, pin, kFileNameBytes, resolvedName);
  // A host that fills all 512 bytes leaves no terminator; never read past the buffer.
  resolvedName[kFileNameBytes - 1] = '\0';
}

void Module::sendLinkStatus() {
  if (linkPin == nullptr) return;
  linkPin->transmitStatusChange(getSampleClock());
}

void Module::sendToGui(intptr_t value, intptr_t index, void* pointer) {
  callHost(host_op::sendToGui, index, value, pointer, 0.0f);
}

// ---------------------------------------------------------------------------
// The scheduler

void SE_CDECL Module::processEntry(void* object, int32_t bufferOffset, int32_t blockFrames) {
  static_cast<Module*>(object)->process(bufferOffset, blockFrames);
}

void Module::process(int32_t bufferOffset, int32_t /*blockFrames*/) {
  if (linkFillPending != 0) {
    linkFillPending = 0;
    storeJustInitialised = 0;
    if (linkBuffer != nullptr) {
      // The link value is the InfoTable address as a raw 32-bit pattern.
      const auto link = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tables.infoTable));
      for (int32_t i = 0; i < blockSize; ++i) linkBuffer[i] = link;
    }
  }
  if (bufferOffset != 0) return;
  // This Module's own answer is outstanding, in either mode: an Immediate
  // scan could unload the slot that the answer will stamp. A wait the panic
  // input ended while a reader ran ends once no reader runs.
  if (awaitingSlot != kNoSlot && !(abandonRequested && abandonLoad())) return;
  if (loadingSetting != 0 && backgroundJob.load(std::memory_order_relaxed) != kJobNone) return;
  if (rescanRequested == 0 || !hasStore()) {
    rescanRequested = 0;
    callHost(host_op::idle);
    return;
  }
  int32_t expected = kLockFree;
  if (!loadLock.compare_exchange_strong(expected, kLockScan, std::memory_order_acq_rel,
                                        std::memory_order_relaxed)) {
    return;
  }
  for (scanSlot = 0; scanSlot < kSlotCount; ++scanSlot) {
    if (checkSlot(scanSlot)) return;
  }
  rescanRequested = 0;
  loadLock.store(kLockFree, std::memory_order_release);
}

bool Module::checkSlot(int32_t slot) {
  if (slotDirty[slot] == 0) return false;
  slotDirty[slot] = 0;

  const char* pinText = fileNames[slot];
  const bool pinEmpty = pinText == nullptr || pinText[0] == '\0';
  if (pinEmpty && tables.bufferTable[slot] == nullptr) return false;

  resolveFileName(kFirstFilePin + slot);
  char* entry = fileEntry(tables.fileTable, slot);
  SampleInfo& record = tables.infoTable[slot];
  // Unchanged only while the slot holds a usable sample: its stamp may be -1
  // under the very name and settings asked for, when its file pin named
  // another file and then this one again before the scan came, or when a
  // load of it never got its answer stamped.
  if (settingMatches(tables.storageModeTable[slot], storageSetting) &&
      settingMatches(tables.lofiTable[slot], lofiSetting) &&
      settingMatches(tables.stereoModeTable[slot], stereoSetting) &&
      settingMatches(tables.normaliseTable[slot], normaliseSetting) && sameName(resolvedName, entry) &&
      readStamp(record) != -1) {
    return false;
  }

  std::memcpy(entry, resolvedName, std::strlen(resolvedName) + 1);
  tables.storageModeTable[slot] = lowByte(storageSetting);
  tables.lofiTable[slot] = lowByte(lofiSetting);
  tables.stereoModeTable[slot] = lowByte(stereoSetting);
  tables.normaliseTable[slot] = lowByte(normaliseSetting);

  publishStamp(record, -1);
  sendLinkStatus();
  fillLoadRequest(slot);

  if (loadingSetting != 0) {
    // The lock passes to the load message: its ticket, which the GuiModule
    // must find in the lock before it reads the request.
    loadTicket = nextLoadTicket();
    awaitingSlot = slot;
    loadLock.store(loadTicket, std::memory_order_release);
    backgroundSlot.store(slot, std::memory_order_relaxed);
    holdBackgroundJob(kJobDispatched);
    sendToGui(reinterpret_cast<intptr_t>(&loadRequest), kLoadMessage, loadTicketPointer(loadTicket));
    return true;
  }
  // A plain store: an immediate load earlier in this scan left the lock free.
  loadLock.store(kLockScan, std::memory_order_release);
  if (readWavFile(&loadRequest) == 0) publishStamp(record, advanceLoadGeneration());
  return false;
}

void Module::fillLoadRequest(int32_t slot) {
  loadRequest.path = fileEntry(tables.fileTable, slot);
  loadRequest.infoRecord = &tables.infoTable[slot];
  loadRequest.bufferSlot = &tables.bufferTable[slot];
  loadRequest.normaliseGain = normaliseGain;
  loadRequest.hostSampleRate = hostSampleRate.load(std::memory_order_relaxed);
  loadRequest.lofiFactor = lofiSetting;
  loadRequest.stereoMode = stereoSetting;
  loadRequest.normaliseIndex = normaliseSetting;
  loadRequest.slotIndex = slot;
  copyTableAddresses();
  loadRequest.storageMode = storageSetting;
}

void Module::onGuiMessage(intptr_t value, intptr_t /*index*/, void* pointer) {
  if (linkPin == nullptr) return;
  if (value == kAttachAnswer) {
    clearBackgroundJob();
    if (hasStore()) tables.infoTable[0].fileTableAddr = tables.fileTable;
    sendLinkStatus();
    return;
  }
  // A load's answer names its load by the ticket. One that does not name the
  // load this Module waits for is stale (its load was given up, or it is not
  // this Module's): it changes nothing.
  if (awaitingSlot == kNoSlot || loadTicketOf(pointer) != loadTicket) return;
  clearBackgroundJob();
  const int32_t slot = awaitingSlot;
  endLoadWait();
  if (value == kLoadRefused) {
    // Another Module's panic input freed the ticket before the GuiModule took
    // it: nothing was loaded, so the slot is loaded again.
    reloadLater(slot);
    return;
  }
  // A failed reader has emptied the slot; it is tried again when its pin
  // changes.
  if (value != 0 || !hasStore()) return;
  publishStamp(tables.infoTable[slot], advanceLoadGeneration());
  sendLinkStatus();
}

}  // namespace orlin

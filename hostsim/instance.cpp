// An instance of the simulated host: its pins, the dispatcher calls, the host
// operations of the audio side, and the blocks and sample clock.
#include "hostsim/instance.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostsim/file_names.h"
#include "hostsim/instance_impl.h"
#include "hostsim/shared_blocks.h"

namespace hostsim {

namespace {

// Pacing of runBlocksUntil in GuiMode::thread: the longest wait between blocks.
constexpr std::chrono::milliseconds kBlockPacing{1};

// Saturates instead of truncating, so an oversized argument stays oversized: with a 64-bit
// intptr_t, 4294967301 becomes 2147483647, where a plain cast would give 5 and could pass for a
// valid pin or size.
int32_t clampToInt32(intptr_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// The host's side

int32_t Instance::Impl::rawDispatchAudio(int32_t op, intptr_t index, intptr_t value, void* pointer,
                                         float option) {
  if (!audioAlive.load()) return 0;
  // A block size sent before the buffers exist (by open or by a test) is
  // one the module may fill: the buffers hold at least that many frames.
  if (op == module_op::blockSize && buffers.empty()) bufferFrames = std::max(bufferFrames, clampToInt32(value));
  LogEntry entry{Kind::dispatch, Side::audio, op, index, value, pointer, option, 0, 0, {}};
  // The entry is added before the call, so host operations the module makes inside the dispatcher
  // are logged after the dispatch that caused them. The mark lets finishLog fill in the answer
  // once the call returns.
  const LogMark mark = addLog(std::move(entry));
  const int32_t answer = audio->dispatcher(audio, op, index, value, pointer, option);
  finishLog(mark, answer);
  return answer;
}

int32_t Instance::Impl::rawDispatchGui(int32_t op, intptr_t index, intptr_t value, void* pointer,
                                       float option) {
  if (!guiAlive.load()) return 0;
  LogEntry entry{Kind::dispatch, Side::gui, op, index, value, pointer, option, 0, 0, {}};
  const LogMark mark = addLog(std::move(entry));
  const int32_t answer = gui->dispatcher(gui, op, index, value, pointer, option);
  finishLog(mark, answer);
  return answer;
}

intptr_t Instance::Impl::hostCall(Side side, int32_t op, intptr_t index, intptr_t value, void* pointer,
                                  float option) {
  LogEntry entry{Kind::hostOp, side, op, index, value, pointer, option, 0, 0, {}};
  const LogMark mark = addLog(std::move(entry));
  {
    // The lock covers the counter alone. audioHostCall takes logMutex itself for some operations,
    // and the mutex is not recursive, so holding it across the call would deadlock.
    std::lock_guard lock(logMutex);
    ++opCounts[{static_cast<int32_t>(side), op}];
  }
  // Filled in by file-name resolution and shared memory, which have a name worth logging. While it
  // stays empty, finishLog gets null.
  std::string text;
  const intptr_t answer =
      side == Side::audio ? audioHostCall(op, index, value, pointer, text) : guiHostCall(op, index, value, pointer);
  finishLog(mark, answer, text.empty() ? nullptr : &text);
  return answer;
}

intptr_t Instance::Impl::audioHostCall(int32_t op, intptr_t index, intptr_t value, void* pointer,
                                       std::string& text) {
  switch (op) {
    case host_op::pinStatus: {
      std::lock_guard lock(logMutex);
      const auto pin = clampToInt32(index);
      ++statusCounts[pin];
      // The pointer argument carries a sample clock as an integer here, not an address, so it is
      // converted and never dereferenced.
      statusClocks[pin] = clampToInt32(reinterpret_cast<intptr_t>(pointer));
      return 0;
    }
    // The two clocks differ inside a partial block: during runProcess(32, 16) in a block that
    // starts at 64, this one answers 96 and pinBufferClock answers 64.
    case host_op::sampleClock: return clock.load();
    case host_op::pinBufferClock: return blockStart.load();
    case host_op::idle: {
      idle = true;
      std::lock_guard lock(logMutex);
      ++idleRequests;
      return 0;
    }
    // This re-enters the module: describePins dispatches describePin once per index while the
    // module is still waiting for this answer.
    case host_op::pinCount: return describePins();
    case host_op::resolveFileName: return resolve(index, value, pointer, text);
    case host_op::sendToGui:
      queueToGui(Message{index, value, pointer});
      return 0;
    case host_op::instanceHandle: return instanceHandle;
    case host_op::sharedMemory: {
      // The null test guards the log text, as a std::string cannot be assigned from a null
      // pointer. The request itself gets the name as it came.
      const auto* name = static_cast<const char*>(pointer);
      if (name != nullptr) text = name;
      return shared::request(reinterpret_cast<void**>(index), clampToInt32(value), name);
    }
    case host_op::processChanged:
      // callProcess uses this cached entry rather than reading the record, so a module that
      // changes its process member must make this operation for the change to take effect.
      if (audioAlive.load()) processEntry = audio->process;
      return 0;
    case host_op::hostVersion: return host.hostVersion();
    default: return 0;
  }
}

intptr_t Instance::Impl::guiHostCall(int32_t op, intptr_t index, intptr_t value, void* pointer) {
  if (op == gui_host_op::sendToAudio) queueToAudio(Message{index, value, pointer});
  return 0;
}

// Resolves the host's current text of the pin into the caller's buffer of value bytes. The answer
// is 0 on both paths, so the caller learns the result from the buffer alone.
intptr_t Instance::Impl::resolve(intptr_t index, intptr_t value, void* pointer, std::string& text) {
  const int32_t size = clampToInt32(value);
  if (pointer == nullptr || size <= 0) return 0;
  const int32_t pin = clampToInt32(index);
  std::string_view pinText;
  // A pin index out of range, or a pin without text, is not refused: the empty name goes to
  // resolveFileName instead.
  if (pin >= 0 && pin < static_cast<int32_t>(textValues.size()) && textValues[static_cast<size_t>(pin)] != nullptr)
    pinText = textValues[static_cast<size_t>(pin)];
  // The copy below writes text.size() + 1 bytes, terminator included, and has no bound of its own,
  // so the resolved name must come back shorter than size.
  text = resolveFileName(pinText, host.baseFolder(), size);
  std::memcpy(pointer, text.c_str(), text.size() + 1);
  return 0;
}

int32_t Instance::Impl::describePins() {
  std::vector<PinInfo> found(static_cast<size_t>(kMaxDescribedPins));
  int32_t count = 0;
  // The walk does not stop at the first refused index, because declared pins may have gaps. If 0,
  // 1 and 3 are declared, the count is 4 and pin 2 stays in the list with declared false.
  for (int32_t i = 0; i < kMaxDescribedPins; ++i) {
    SEPinProperties props{};
    if (rawDispatchAudio(module_op::describePin, i, 0, &props, 0.0f) == 0) continue;
    PinInfo& pin = found[static_cast<size_t>(i)];
    pin.declared = true;
    pin.variable = props.variableAddress;
    pin.direction = props.direction;
    pin.datatype = props.datatype;
    if (props.name != nullptr) pin.name = props.name;
    pin.hasDefault = props.defaultValue != nullptr;
    if (pin.hasDefault) pin.defaultValue = props.defaultValue;
    pin.hasExtra = props.datatypeExtra != nullptr;
    if (pin.hasExtra) pin.extra = props.datatypeExtra;
    pin.flags = props.flags;
    count = i + 1;
  }
  found.resize(static_cast<size_t>(count));
  // The finished list replaces the old one in one step, so pins keeps its former content during
  // the walk. Pointers into the old elements, such as those from pinOfType, are dead after this
  // line.
  pins = std::move(found);
  described = true;
  bindPins();
  return count;
}

// Can run repeatedly, as it does when the module asks for its pin count during open and open()
// binds again. Existing buffers and texts are reused, so addresses the module already holds stay
// valid and values survive.
void Instance::Impl::bindPins() {
  const size_t count = pins.size();
  buffers.resize(count);
  listValues.resize(count, 0);
  textValues.resize(count, nullptr);
  for (size_t i = 0; i < count; ++i) {
    const PinInfo& pin = pins[i];
    if (!pin.declared || pin.variable == nullptr) continue;
    if (pin.datatype == DT_FSAMPLE) {
      // make_unique zeroes the array, so a new buffer starts silent. Once buffers has elements,
      // rawDispatchAudio no longer raises bufferFrames, which keeps the recorded length true to
      // this allocation.
      if (!buffers[i]) buffers[i] = std::make_unique<float[]>(static_cast<size_t>(bufferFrames));
      *static_cast<float**>(pin.variable) = buffers[i].get();
    } else if (pin.datatype == DT_TEXT && pin.direction == DR_IN) {
      if (textValues[i] == nullptr) textValues[i] = keepText("");
      *static_cast<char**>(pin.variable) = textValues[i];
    }
  }
}

// Relies on std::list never moving its elements. In a vector, growth could move the strings and
// leave the module with dangling pointers, above all for short strings stored inside the object
// itself.
char* Instance::Impl::keepText(std::string_view text) {
  texts.emplace_back(text);
  return texts.back().data();
}

// The common gate of the value setters. A non-null result promises an open, living instance and an
// index valid for buffers, listValues and textValues. Direction is not tested, so setAudio checks
// that itself.
const PinInfo* Instance::Impl::pinOfType(int32_t index, int32_t datatype) const {
  if (!opened || !audioAlive.load()) return nullptr;
  if (index < 0 || index >= static_cast<int32_t>(pins.size())) return nullptr;
  const PinInfo& pin = pins[static_cast<size_t>(index)];
  if (!pin.declared || pin.datatype != datatype || pin.variable == nullptr) return nullptr;
  return &pin;
}

void Instance::Impl::sendEvent(const SEEvent& event) {
  if (!audioAlive.load()) return;
  // The event entry takes a non-const pointer, so the module gets a copy and cannot alter the
  // caller's event.
  SEEvent copy = event;
  LogEntry entry{Kind::event, Side::audio, event.eventType, event.pinIndex, event.pinStatus,
                 nullptr, 0.0f, 0, 0, {}};
  addLog(std::move(entry));
  {
    std::lock_guard lock(logMutex);
    ++eventCounts[event.pinIndex];
  }
  // Kept apart from idle so that an idle request made while the event is handled does not cancel
  // the wake-up: with both flags set, runBlock still calls process once.
  woken = true;
  audio->event(audio->object, &copy);
}

void Instance::Impl::pinEvent(int32_t pin, int32_t status) {
  sendEvent(SEEvent{clock.load(), SE_EVENT_PIN_STATUS, pin, status});
}

void Instance::Impl::callProcess(int32_t bufferOffset, int32_t frames) {
  // Both flags are cleared before the entry runs. Cleared afterwards, they would wipe out an idle
  // request the module makes during this very call.
  idle = false;
  woken = false;
  LogEntry entry{Kind::process, Side::audio, 0, bufferOffset, frames, nullptr, 0.0f, 0, 0, {}};
  addLog(std::move(entry));
  {
    std::lock_guard lock(logMutex);
    ++processCalls;
  }
  // Marks the span in which deliverAudioMessages must not hand over answers, for instance when it
  // is reached from within the process call.
  inProcess.store(true);
  if (processEntry != nullptr) processEntry(audio->object, bufferOffset, frames);
  inProcess.store(false);
}

// ---------------------------------------------------------------------------
// Instance

Instance::Instance(Host& host, int32_t instanceHandle, const InstanceConfig& config)
    : impl_(std::make_unique<Impl>(host, instanceHandle, config)) {}

// The contexts are unregistered last, because the objects may still make host calls while they are
// being destroyed and those calls are routed through the contexts. They live in impl_, so they
// must be gone from the registry before it is freed.
Instance::~Instance() {
  destroyAudio();
  destroyGui();
  Impl::unregister(nullptr, &impl_->audioContext);
  Impl::unregister(nullptr, &impl_->guiContext);
}

Host& Instance::host() { return impl_->host; }
int32_t Instance::instanceHandle() const { return impl_->instanceHandle; }
// The record pointer is not reset on destruction, so the alive flag decides whether it may be
// handed out.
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

bool Instance::open() {
  Impl& d = *impl_;
  if (!d.audioAlive.load() || d.opened) return false;
  const HostConfig& config = d.host.config();
  if (config.sendSampleRate) d.rawDispatchAudio(module_op::sampleRate, 0, 0, nullptr, config.sampleRate);
  // Sends the block size as configured, even if it is zero or negative; blockFrames, which the
  // host uses itself, has the default in that case.
  if (config.sendBlockSize) d.rawDispatchAudio(module_op::blockSize, 0, d.blockSize, nullptr, 0.0f);
  d.rawDispatchAudio(module_op::open, 0, 0, nullptr, 0.0f);
  if (!d.audioAlive.load()) return false;
  // Must be set before the initial values are delivered, since pinOfType refuses pins of an
  // instance that is not open and the setters would do nothing.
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
      // Text that does not start with a number gives 0, and the clamp limits the rest to int16_t:
      // "3" gives 3, "40000" gives 32767.
      const long parsed = pin.hasDefault ? std::strtol(pin.defaultValue.c_str(), nullptr, 10) : 0;
      const auto value = static_cast<int16_t>(std::clamp<long>(parsed, INT16_MIN, INT16_MAX));
      setList(index, value);
    } else if (pin.datatype == DT_TEXT) {
      setText(index, "");
    } else if (pin.datatype == DT_FSAMPLE) {
      setAudio(index, 0.0f);
    }
  }
  return true;
}

int32_t Instance::dispatchAudio(int32_t op, intptr_t index, intptr_t value, void* pointer, float option) {
  // Close is diverted to destroyAudio so that queued messages and a GUI delivery in progress are
  // dealt with first. The answer is 1 if there was an object to destroy, not the module's own
  // answer.
  if (op == module_op::close) {
    const bool alive = impl_->audioAlive.load();
    destroyAudio();
    return alive ? 1 : 0;
  }
  return impl_->rawDispatchAudio(op, index, value, pointer, option);
}

int32_t Instance::dispatchGui(int32_t op, intptr_t index, intptr_t value, void* pointer, float option) {
  if (op == gui_op::destroy) {
    const bool alive = impl_->guiAlive.load();
    destroyGui();
    return alive ? 1 : 0;
  }
  return impl_->rawDispatchGui(op, index, value, pointer, option);
}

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
  // The host's own copy, which listValue answers from. It does not follow later writes by the
  // module to its variable. Both are stored before the event, so the handler already sees the new
  // value.
  d.listValues[static_cast<size_t>(pin)] = value;
  d.pinEvent(pin, 1);
  return true;
}

bool Instance::setText(int32_t pin, std::string_view text) {
  Impl& d = *impl_;
  const PinInfo* info = d.pinOfType(pin, DT_TEXT);
  if (info == nullptr) return false;
  // The previous text stays in texts, so a pointer the module saved from an earlier setText
  // remains readable.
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
  // Fills the whole buffer and not just one block, since runProcess may reach beyond blockFrames
  // when the buffer is longer.
  std::fill(buffer, buffer + d.bufferFrames, value);
  d.pinEvent(pin, 1);
  return true;
}

bool Instance::sendPinStatus(int32_t pin, int32_t status) {
  Impl& d = *impl_;
  // Needs just a declared pin, of whatever type and even without a variable, because no value is
  // written.
  if (!d.opened || !d.audioAlive.load() || pin < 0 || pin >= static_cast<int32_t>(d.pins.size()) ||
      !d.pins[static_cast<size_t>(pin)].declared)
    return false;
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
  // Delivery comes first because the module can change its state while handling a message, for
  // example by asking to idle. The flags are therefore read after it, and audioAlive is tested
  // again.
  d.deliverAudioMessages();
  const bool call = d.audioAlive.load() && !(d.idle && !d.woken);
  if (call) {
    d.callProcess(0, d.blockFrames);
  } else {
    std::lock_guard lock(d.logMutex);
    ++d.blocksSkipped;
  }
  // Time passes for skipped blocks too: with 64 frames, a start of 128 becomes 192 whether or not
  // process ran.
  const int32_t next = d.blockStart.load() + d.blockFrames;
  d.blockStart.store(next);
  d.clock.store(next);
  return call;
}

bool Instance::runProcess(int32_t bufferOffset, int32_t frames) {
  Impl& d = *impl_;
  if (!d.audioAlive.load()) return false;
  // The module reads and writes the pin buffers from bufferOffset on.
  if (bufferOffset < 0 || frames < 0 || static_cast<int64_t>(bufferOffset) + frames > d.bufferFrames) return false;
  // Unlike runBlock, this ignores an idle request: the call is made whenever the object is alive
  // and the range fits.
  const int32_t start = d.blockStart.load();
  d.clock.store(start + bufferOffset);
  d.callProcess(bufferOffset, frames);
  // With 64-frame blocks, (0, 32) leaves the clock at 32 and the block start at 0, then (32, 32)
  // moves both to 64. A call that runs past the block end still advances by one block only.
  if (static_cast<int64_t>(bufferOffset) + frames >= d.blockFrames) {
    d.blockStart.store(start + d.blockFrames);
    d.clock.store(start + d.blockFrames);
  } else {
    d.clock.store(start + bufferOffset + frames);
  }
  return true;
}

int32_t Instance::runBlocksUntil(const std::function<bool()>& done, int32_t maxBlocks) {
  Impl& d = *impl_;
  // n counts completed blocks, and done() is asked once more after the last one. With maxBlocks 3
  // it is asked up to four times, and with 0 once. Skipped blocks count as well.
  for (int32_t n = 0;; ++n) {
    if (done()) return n;
    if (n >= maxBlocks) return -1;
    runBlock();
    if (d.guiMode == GuiMode::thread) {
      std::unique_lock lock(d.queueMutex);
      // Returns at once if an answer is already queued, so the next runBlock delivers it without
      // delay. The wait releases queueMutex, which lets the GUI thread queue one meanwhile.
      d.queueChanged.wait_for(lock, kBlockPacing, [&] { return !d.toAudio.empty(); });
    }
  }
}

}  // namespace hostsim

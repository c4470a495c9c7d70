// The probe module library of the host tests (see probe_module.h).
#include "tests/hostsim/probe_module.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "module/host.h"

namespace probe {
namespace {

// The instance is created on first use and never deleted, so objects destroyed late, even during
// process exit, can still lock its mutex.
State& state() {
  static State* s = new State;
  return *s;
}

// One name buffer for every text pin: the host must copy the name at once.
char nameBuffer[32];

// The comparison covers the raw bytes of the whole record, so one leftover non-zero byte in any
// field is enough to count it as dirty.
bool isZero(const SEPinProperties& props) {
  const SEPinProperties zero{};
  return std::memcmp(&props, &zero, sizeof props) == 0;
}

class ProbeModule : public SEModule_base {
 public:
  ProbeModule(SEHostCallback callback, void* hostValue) : SEModule_base(callback, hostValue), callback_(callback) {
    // Record every raw event before the SDK turns it into onPinChange.
    sdkEvent_ = getRecord()->event;
    // The base constructor has already set up the record, so its event entry can be saved and
    // replaced here; eventEntry passes each event on to the saved one.
    getRecord()->event = &ProbeModule::eventEntry;
    State& s = state();
    std::lock_guard lock(s.mutex);
    ++s.created;
    s.kindsCreated.push_back(SE_KIND_AUDIO);
    s.liveVars.push_back(&vars_);
  }

  ~ProbeModule() override {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ++s.destroyed;
    if (s.guiInDelivery) ++s.destroyedDuringGuiDelivery;
    // Must happen before vars_ goes away, or the test would hold a dangling pointer. If reset()
    // has already emptied the list, nothing matches and the erase does nothing.
    std::erase(s.liveVars, &vars_);
  }

  // Returns false for an index that is not declared. With extraPin at 3 the gap becomes a text
  // pin; with extraPin at 4 the fixed case wins and the extra pin is never reached.
  bool describePin(int32_t index, SEPinProperties* props) override {
    int32_t extra = -1;
    {
      State& s = state();
      std::lock_guard lock(s.mutex);
      ++s.describeCalls;
      if (!isZero(*props)) ++s.dirtyProperties;
      extra = s.extraPin;
    }
    switch (index) {
      case kOutPin: return fill(props, &vars_.out, DR_OUT, DT_FSAMPLE, "Out", nullptr, nullptr, 0);
      case kChoicePin: return fill(props, &vars_.choice, DR_IN, DT_ENUM, "Choice", "2", "a,b,c", 0);
      case kInPin: return fill(props, &vars_.in, DR_IN, DT_FSAMPLE, "In", nullptr, nullptr, 0);
      case kName4Pin: return textPin(props, index, &vars_.name4);
      case kName5Pin: return textPin(props, index, &vars_.name5);
      case kPlainPin: return fill(props, &vars_.plain, DR_IN, DT_ENUM, "Plain", nullptr, nullptr, 0);
      default:
        if (index == extra) return textPin(props, index, &extraText_);
        return false;
    }
  }

  void open() override {
    SEModule_base::open();
    std::function<void(const Context&)> hook;
    bool install = true;
    {
      State& s = state();
      std::lock_guard lock(s.mutex);
      // The hook is copied under the lock and run after it is released. The mutex is not
      // recursive, so a hook that touches State, or makes the host call back into this object,
      // would otherwise deadlock.
      hook = s.onOpen;
      install = s.installProcess;
      s.blockSizeAtOpen = getBlockSize();
    }
    if (install) setProcessFunction(&ProbeModule::processEntry);
    // Spoil the shared name buffer: a host that kept the pointer reads this.
    std::snprintf(nameBuffer, sizeof nameBuffer, "%s", "spoilt");
    if (hook) hook(context());
  }

  // Runs inside the sdkEvent_ call made by eventEntry, so lastEvent_ is the raw event behind this
  // change. Only the fields that fit the pin are filled; the others keep their defaults.
  void onPinChange(SEPin* pin) override {
    EventSeen seen;
    seen.event = lastEvent_;
    seen.clock = getSampleClock();
    const int32_t index = pin->getIndex();
    if (pin->getDatatype() == DT_FSAMPLE) seen.audioValue = pin->getValue();
    // Building a std::string from a null pointer is undefined, so an unset name leaves the text
    // empty. The string is a copy and stays valid when the pin changes again.
    if (index == kName4Pin && vars_.name4 != nullptr) seen.text = vars_.name4;
    if (index == kName5Pin && vars_.name5 != nullptr) seen.text = vars_.name5;
    if (index == kChoicePin) seen.list = vars_.choice;
    if (index == kPlainPin) seen.list = vars_.plain;
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.events.push_back(seen);
  }

  void onGuiMessage(intptr_t value, intptr_t index, void* pointer) override {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.audioReceived.push_back(MessageSeen{value, index, pointer, std::this_thread::get_id(), s.inProcess});
    s.changed.notify_all();
  }

  Context context() { return Context{callback_, getRecord(), &vars_}; }

 private:
  template <typename T>
  bool fill(SEPinProperties* props, T* variable, int32_t direction, int32_t datatype, const char* name,
            const char* defaultValue, const char* extra, int32_t flags) {
    props->variableAddress = variable;
    props->direction = direction;
    props->datatype = datatype;
    props->name = name;
    props->defaultValue = defaultValue;
    props->datatypeExtra = extra;
    props->flags = flags;
    return true;
  }

  // The name is built from the index, so 4 gives "Name 4". Every call overwrites the same buffer,
  // and fill stores only the pointer to it.
  bool textPin(SEPinProperties* props, int32_t index, char** variable) {
    std::snprintf(nameBuffer, sizeof nameBuffer, "Name %d", static_cast<int>(index));
    return fill(props, variable, DR_IN, DT_TEXT, nameBuffer, nullptr, "wav", IO_FILENAME);
  }

  // Takes the lock twice, with the hook between. inProcess stays true while the hook runs
  // unlocked, so a message that reaches onGuiMessage in that time is recorded with duringProcess
  // set.
  void process(int32_t bufferOffset, int32_t frames) {
    std::function<void(const Context&, int32_t, int32_t)> hook;
    {
      State& s = state();
      std::lock_guard lock(s.mutex);
      ++s.processCalls;
      s.inProcess = true;
      s.processClocks.push_back(getSampleClock());
      s.processArgs.emplace_back(bufferOffset, frames);
      hook = s.onProcess;
      s.changed.notify_all();
    }
    if (hook) hook(context(), bufferOffset, frames);
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.inProcess = false;
  }

  static void SE_CDECL processEntry(void* object, int32_t bufferOffset, int32_t frames) {
    static_cast<ProbeModule*>(object)->process(bufferOffset, frames);
  }

  static void SE_CDECL eventEntry(void* object, SEEvent* event) {
    auto* self = static_cast<ProbeModule*>(static_cast<SEModule_base*>(object));
    // The copy has to come before the forwarding call, because onPinChange reads lastEvent_ during
    // it.
    self->lastEvent_ = *event;
    self->sdkEvent_(object, event);
  }

  SEHostCallback callback_;
  SEEventEntry sdkEvent_ = nullptr;
  SEEvent lastEvent_{};
  Vars vars_;
  // Kept outside Vars, so the extra pin's text does not show up through liveVars.
  char* extraText_ = nullptr;
};

class ProbeGui : public SEGUI_base {
 public:
  ProbeGui(SEHostCallback callback, void* hostValue) : SEGUI_base(callback, hostValue), callback_(callback) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ++s.guiCreated;
    s.kindsCreated.push_back(SE_KIND_GUI);
  }

  ~ProbeGui() override {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ++s.guiDestroyed;
  }

  // guiInDelivery is true from before the hook until after the echo. An audio object destroyed in
  // that span is counted in destroyedDuringGuiDelivery.
  void onAudioMessage(intptr_t value, intptr_t index, void* pointer) override {
    const MessageSeen seen{value, index, pointer, std::this_thread::get_id(), false};
    std::function<void(const Context&, const MessageSeen&)> hook;
    bool echo = true;
    {
      State& s = state();
      std::lock_guard lock(s.mutex);
      s.guiReceived.push_back(seen);
      hook = s.onAudioMessage;
      // Read before the hook runs, so a hook that changes guiEcho affects the next message, not
      // this one.
      echo = s.guiEcho;
      s.guiInDelivery = true;
    }
    if (hook) hook(Context{callback_, getRecord(), nullptr}, seen);
    // The host call takes index before value, the reverse of this method's parameters: value 7 and
    // index 3 are sent as 3, 7.
    if (echo) callHost(gui_host_op::sendToAudio, index, value, pointer);
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Counted only after the host call has returned, and under the same lock that clears
    // guiInDelivery, so a waiting test sees both changes together.
    if (echo) ++s.guiAnswered;
    s.guiInDelivery = false;
    s.changed.notify_all();
  }

 private:
  SEHostCallback callback_;
};

}  // namespace
}  // namespace probe

extern "C" {

SE_EXPORT int32_t SE_CDECL getModuleProperties(int32_t index, ModuleProperties* properties) {
  if (index != 0 || properties == nullptr) return 0;
  properties->name = "Probe";
  properties->id = "HostsimProbe";
  properties->about = "Host test probe";
  properties->sdkVersion = 2240;
  return 1;
}

// Returns the object's record, not the object itself. An index other than 0, an unknown kind or a
// failed allocation gives null.
SE_EXPORT void* SE_CDECL makeModule(int32_t index, int32_t kind, SEHostCallback callback, void* hostValue) {
  if (index != 0) return nullptr;
  if (kind == SE_KIND_AUDIO) {
    auto* module = new (std::nothrow) probe::ProbeModule(callback, hostValue);
    return module != nullptr ? module->getRecord() : nullptr;
  }
  if (kind == SE_KIND_GUI) {
    auto* gui = new (std::nothrow) probe::ProbeGui(callback, hostValue);
    return gui != nullptr ? gui->getRecord() : nullptr;
  }
  return nullptr;
}

// The test looks this up by the text in kStateSymbol and calls it through StateFn, so name and
// signature must change together with those.
SE_EXPORT probe::State* SE_CDECL probeState() { return &probe::state(); }

}  // extern "C"

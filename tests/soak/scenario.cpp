/*
 * Puts a group of loader instances through a random run drawn from one seed and checks their
 * stores after each block. A step reopens loaders that are due, gives back a lent pin, takes at
 * most one random action, then runs one block of each open loader and hands its link pin to the
 * checker. A settle, at random steps and once at the end, stops the faults, waits until no load is
 * out, compares the slots, reloads them all and compares again. The loaders share one process-wide
 * load lock, which the waits watch. Heap counts from before the host existed are compared with
 * those after it is gone.
 */
#include "tests/soak/scenario.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "hostsim/hostsim.h"
#include "module/host.h"
#include "module/load_state.h"
#include "module/module.h"
#include "platform/platform.h"
#include "store/sample_store.h"
#include "tests/soak/expected.h"
#include "tests/soak/file_set.h"

namespace soak {

namespace {

using namespace std::chrono_literals;

// act() draws the index with below(5), so a factor added here needs that number changed too.
constexpr int16_t kLofiFactors[] = {1, 2, 4, 8, 16};
// Blocks a settle runs before it counts the loads that have not finished as wedged.
constexpr int32_t kSettleBlocks = 20000;

// Made on the first call and kept for the life of the process, so the runs of several seeds share
// one library object while each has its own host.
hostsim::Library& linkedLoader() {
  static hostsim::Library* library = hostsim::Library::fromExports("soak loader", &getModuleProperties, &makeModule);
  return *library;
}

class Scenario {
 public:
  // Members are initialised in the order they are declared, not in the order written here: random_
  // must stay above files_, and tally_, files_, faults_ and cache_ above the members that are
  // given them.
  explicit Scenario(const Options& options)
      : o_(options), random_(options.seed), files_(random_, options.files), cache_(files_, faults_),
        checker_(files_, cache_, tally_) {}

  Tally run();

 private:
  // One loader through all its closings and reopenings. The instance comes and goes, while the
  // handle, settings, loading mode and pins stay here, and open() sends them to the next instance.
  struct Loader {
    std::string name;
    hostsim::Instance* instance = nullptr;  // null while closed
    int32_t handle = 0;                     // kept for the reopen: the same store
    bool hasGui = true;
    Settings settings;
    // 0 is Immediate, 1 is Background.
    int16_t loading = 0;
    // The reload pin stands at 1 and still has to be lowered, by blocks() or by a settle.
    bool panicHeld = false;
    // The first step at which run() may open the loader again; -1 when no reopening is planned.
    int64_t reopenAt = -1;
    std::vector<int32_t> pins;  // file index per used slot, -1: empty pin
    // Covers every slot of a store, whereas pins holds just the slots the options use.
    std::vector<SlotTrack> tracks = std::vector<SlotTrack>(orlin::kSlotCount);
  };

  void say(const std::string& what) {
    if (o_.verbose) std::printf("step %lld: %s\n", static_cast<long long>(step_), what.c_str());
  }
  bool open(Loader& l);
  void close(Loader& l);
  void setPin(Loader& l, int32_t slot, int32_t file);
  void setSetting(Loader& l, int32_t which, int32_t value);
  void act();
  void blocks();  // one block of each open instance, each read after it
  void replaceUnderReader(Loader& l, int32_t lockBefore);
  bool untilQuiet(const char* when);
  void settle();
  int32_t pickFile();
  Loader* pickOpen();

  Options o_;
  Random random_;
  Tally tally_;
  FileSet files_;
  AllocationFaults faults_;
  ExpectedCache cache_;
  Checker checker_;
  std::unique_ptr<hostsim::Host> host_;
  std::vector<Loader> loaders_;
  int64_t step_ = 0;
  // The heap failures fired up to the end of the last settle that ran to its end; the next settle
  // excuses those that came after.
  uint64_t firedAtSettle_ = 0;
  // A fault waits for a Background load of the large file to start: the
  // other file, written beside it beforehand, is then renamed over it while
  // the reader runs.
  FileSet::Replacement staged_;
  // The slot given the large file for it, whose pin goes back a few steps
  // later (reads of the large file are most of a step's time).
  struct Borrowed {
    // Points into loaders_, which therefore must not grow once the steps have begun.
    Loader* loader = nullptr;
    int32_t slot = 0;
    int32_t previous = -1;
    int64_t returnAt = 0;
  } borrowed_;
  void giveBack();
};

// Adds an instance and sends it the whole remembered state before its first block, so a reopened
// loader comes back with the pins it had. On failure the problem is counted, the half-made
// instance is removed and the pointer is null again, which the rest of the code reads as closed.
bool Scenario::open(Loader& l) {
  hostsim::InstanceConfig config;
  config.createGui = l.hasGui;
  // Zero until the first successful open, when the host's own choice is taken; later opens ask for
  // that same handle.
  if (l.handle != 0) config.instanceHandle = l.handle;
  l.instance = host_->addInstance(config);
  if (l.instance == nullptr || !l.instance->open()) {
    tally_.problem(tally_.wedged, step_, l.name + ": cannot be opened: " + host_->lastError());
    if (l.instance != nullptr) host_->removeInstance(l.instance);
    l.instance = nullptr;
    return false;
  }
  l.handle = l.instance->instanceHandle();
  hostsim::Instance& i = *l.instance;
  i.setList(orlin::kStoragePin, static_cast<int16_t>(l.settings.storage));
  i.setList(orlin::kStereoPin, static_cast<int16_t>(l.settings.stereo));
  i.setList(orlin::kNormalisePin, static_cast<int16_t>(l.settings.normalise));
  i.setList(orlin::kLofiPin, static_cast<int16_t>(l.settings.lofi));
  i.setList(orlin::kLoadingPin, l.loading);
  for (int32_t s = 0; s < o_.slots; ++s)
    if (l.pins[static_cast<size_t>(s)] >= 0) i.setText(orlin::kFirstFilePin + s, files_.path(l.pins[static_cast<size_t>(s)]));
  // A loader closed with its panic input held comes back with it released: the new instance has
  // not been sent a 1.
  l.panicHeld = false;
  return true;
}

// The tracks describe slots of the instance that is gone, so they are dropped; pins and settings
// stay for open(). The caller plans the reopening.
void Scenario::close(Loader& l) {
  host_->removeInstance(l.instance);
  l.instance = nullptr;
  Checker::forget(l.tracks);
}

// Needs an open instance. The record and the pin change together, since settles compare the store
// with the record; -1 is sent as an empty name.
void Scenario::setPin(Loader& l, int32_t slot, int32_t file) {
  l.pins[static_cast<size_t>(slot)] = file;
  l.instance->setText(orlin::kFirstFilePin + slot, file >= 0 ? files_.path(file) : std::string());
}

// The two arrays share one order, and act() picks its values by the same numbers: which 1 with
// value 8 stores lofi 8 and sends 8 to the LoFi pin.
void Scenario::setSetting(Loader& l, int32_t which, int32_t value) {
  static const int32_t pins[] = {orlin::kStoragePin, orlin::kLofiPin, orlin::kStereoPin, orlin::kNormalisePin};
  int32_t* fields[] = {&l.settings.storage, &l.settings.lofi, &l.settings.stereo, &l.settings.normalise};
  *fields[which] = value;
  l.instance->setList(pins[which], static_cast<int16_t>(value));
}

int32_t Scenario::pickFile() {
  // Mostly good files, not the large one (file 0, see act()); the refused
  // ones and the missing name follow them.
  if (random_.chance(75)) return o_.files > 1 ? 1 + random_.below(o_.files - 1) : 0;
  // With 10 good files the line above gives 1..9 and this one starts at 10, the first path after
  // the good ones.
  return o_.files + random_.below(files_.pathCount() - o_.files);
}

// Draws once and does not look further: a closed loader answers null, and most actions then do
// nothing in that step.
Scenario::Loader* Scenario::pickOpen() {
  Loader& l = loaders_[static_cast<size_t>(random_.below(static_cast<int32_t>(loaders_.size())))];
  return l.instance != nullptr ? &l : nullptr;
}

// One roll out of 1000 picks the action, and the bounds add up: below 350 is a pin change (35 %),
// 350 to 429 a setting (8 %), and so on. From 690 up, 31 % of the steps, nothing is done and the
// blocks just run on. Every draw comes from the one generator, so a draw added or moved changes
// what a seed does from there on.
void Scenario::act() {
  const int32_t roll = random_.below(1000);
  Loader* l = pickOpen();
  if (roll < 350) {
    if (l == nullptr) return;
    const int32_t slot = random_.below(o_.slots);
    const int32_t file = random_.chance(8) ? -1 : pickFile();
    say(l->name + " slot " + std::to_string(slot) + " <- " + (file >= 0 ? files_.path(file) : "\"\""));
    setPin(*l, slot, file);
  } else if (roll < 430) {
    if (l == nullptr) return;
    const int32_t which = random_.below(4);
    const int32_t value = which == 0   ? random_.below(3)
                          : which == 1 ? kLofiFactors[random_.below(5)]
                          : which == 2 ? random_.below(2)
                                       : random_.below(orlin::kNormaliseSettingCount);
    setSetting(*l, which, value);
    say(l->name + " settings " + l->settings.text());
  } else if (roll < 470) {
    if (l == nullptr) return;
    // A loader without a GUI object can be switched to Background too; the next settle switches it
    // back.
    l->loading = static_cast<int16_t>(l->loading == 0 ? 1 : 0);
    l->instance->setList(orlin::kLoadingPin, l->loading);
    say(l->name + (l->loading != 0 ? " Background" : " Immediate"));
  } else if (roll < 490) {
    if (l == nullptr || l->panicHeld) return;
    // The input stays up for at least the block of this step, because blocks() lowers it after
    // running one, at random.
    l->instance->setAudio(orlin::kReloadPin, 1.0f);
    l->panicHeld = true;
    say(l->name + " panic");
  } else if (roll < 505) {
    if (l == nullptr) return;
    close(*l);
    // run() looks for due loaders before it acts, so a loader closed in step 100 comes back in
    // step 101 at the earliest, and with a draw of 19 in step 119.
    l->reopenAt = step_ + random_.below(20);
    say(l->name + " closed");
  } else if (roll < 575) {
    ++tally_.faults;
    say(files_.injectFault(random_));
  } else if (roll < 605) {
    // A slot of a Background loader is lent the large file, which is
    // replaced once its reader runs (blocks()); the pin goes back later.
    if (l == nullptr || !l->hasGui || l->loading == 0 || borrowed_.loader != nullptr) return;
    const int32_t slot = random_.below(o_.slots);
    ++tally_.faults;
    // A file staged for an earlier loan may still be waiting, when no load of it was caught before
    // the pin went back; it is used again.
    if (staged_.index < 0) staged_ = files_.stageReplacement(0);
    // The old pin has to be saved before setPin overwrites it. Step 30 from now is the latest
    // return; a replacement that succeeds brings it forward.
    borrowed_ = {l, slot, l->pins[static_cast<size_t>(slot)], step_ + 30};
    setPin(*l, slot, 0);
    say(l->name + " slot " + std::to_string(slot) + " <- " + files_.path(0) + ", to be replaced while it loads");
  } else if (roll < 655) {
    const std::string what = files_.repairOne(random_);
    if (!what.empty()) say(what);
  } else if (roll < 690) {
    ++tally_.faults;
    faults_.arm(random_);
    say("heap allocation fault armed");
  }
}

// Runs right after a block of l, with a replacement staged. A ticket in the lock that was not
// there before the block means that this block sent out a Background load; if that load is for the
// staged path, the file is renamed as soon as the ticket is taken. Each early return leaves
// staged_ as it is, for a later load.
void Scenario::replaceUnderReader(Loader& l, int32_t lockBefore) {
  const int32_t ticket = orlin::loadLock.load();
  if (!orlin::isLoadTicket(ticket) || ticket == lockBefore) return;  // this block dispatched nothing
  const int32_t slot = orlin::backgroundSlot.load(std::memory_order_relaxed);
  if (slot < 0 || slot >= o_.slots || l.pins[static_cast<size_t>(slot)] != staged_.index) return;
  // The GuiModule takes the ticket on its thread: wait a moment for the
  // reader, then rename at once (it may have opened the file or not yet).
  const auto giveUp = std::chrono::steady_clock::now() + 2ms;
  // Spins without sleeping, so that the rename follows the taking of the ticket as closely as it
  // can; 2 ms bounds it when the GUI thread is slow.
  while (orlin::loadLock.load() == ticket && std::chrono::steady_clock::now() < giveUp) {
  }
  if (orlin::loadLock.load() == ticket) return;  // not taken yet: a later load, then
  // The lock is read on both sides of the rename, and the replacement counts as made under the
  // reader only if the reader held it both times. A load that ended in between still had its file
  // replaced but is not counted.
  const bool readerBefore = orlin::loadLock.load() == orlin::kLockReader;
  files_.commit(staged_);
  staged_ = {};
  if (borrowed_.loader != nullptr) borrowed_.returnAt = step_ + 3;
  if (readerBefore && orlin::loadLock.load() == orlin::kLockReader) ++tally_.replacedUnderReader;
  say(files_.path(0) + " replaced while " + l.name + " slot " + std::to_string(slot) + " loads");
}

// Does nothing when no slot is lent. A loader closed in the meantime has no pin to set, so just
// its record is corrected and open() sends the name later.
void Scenario::giveBack() {
  const Borrowed b = borrowed_;
  if (b.loader == nullptr) return;
  borrowed_ = {};
  if (b.loader->instance != nullptr)
    setPin(*b.loader, b.slot, b.previous);
  else
    b.loader->pins[static_cast<size_t>(b.slot)] = b.previous;
}

void Scenario::blocks() {
  for (Loader& l : loaders_) {
    if (l.instance == nullptr) continue;
    // Must be read before the block runs: the comparison in replaceUnderReader() tells a new
    // ticket from one already out.
    const int32_t lockBefore = orlin::loadLock.load();
    l.instance->runBlock();
    if (staged_.index >= 0 && l.loading != 0 && l.hasGui) replaceUnderReader(l, lockBefore);
    checker_.readAll(l.name, l.handle, l.instance->pinBuffer(orlin::kLinkPin), l.tracks, l.loading != 0, step_);
    if (l.panicHeld && random_.chance(50)) {
      l.instance->setAudio(orlin::kReloadPin, 0.0f);
      l.panicHeld = false;
    }
  }
  checker_.resolvePending();
}

// Runs blocks until all open instances are idle without pending messages, the checker has nothing
// left to resolve and the lock is free. A host already at rest gets no block at all. After
// kSettleBlocks rounds it counts a wedge and answers false.
bool Scenario::untilQuiet(const char* when) {
  for (int32_t n = 0; n < kSettleBlocks; ++n) {
    hostsim::Instance* waitOn = nullptr;
    bool quiet = true;
    for (Loader& l : loaders_) {
      if (l.instance == nullptr) continue;
      hostsim::Instance& i = *l.instance;
      if (!i.idle() || i.pendingAudioMessages() != 0 || i.pendingGuiMessages() != 0) {
        quiet = false;
        if (l.hasGui && waitOn == nullptr) waitOn = &i;
      }
    }
    if (quiet && checker_.resolvePending() && orlin::loadLock.load() == orlin::kLockFree) return true;
    blocks();
    // A Background load is out: give its GuiModule a moment.
    const int32_t lock = orlin::loadLock.load();
    // Blocks run much faster than a GUI thread reads a file; without this wait the block limit
    // could run out while a load is still making progress.
    if (waitOn != nullptr && (orlin::isLoadTicket(lock) || lock == orlin::kLockReader)) waitOn->waitAudioMessage(1ms);
  }
  // Names just the instances that are not idle. The list can be empty, when messages, an
  // unresolved check or the lock held things up.
  std::string who;
  for (Loader& l : loaders_)
    if (l.instance != nullptr && !l.instance->idle()) who += " " + l.name;
  tally_.problem(tally_.wedged, step_,
                 std::string("not settled ") + when + " after " + std::to_string(kSettleBlocks) + " blocks:" + who +
                     ", loadLock " + std::to_string(orlin::loadLock.load()));
  return false;
}

// Compares twice: first what the random steps left behind, with heap failures as an excuse, then
// the result of a full reload, without any. Either wait failing ends it early, as slots still in
// motion cannot be compared.
void Scenario::settle() {
  ++tally_.settles;
  say("settle");
  faults_.disarm();
  // A replacement still waiting is made now, so that the files stand still before anything is
  // compared.
  if (staged_.index >= 0) files_.commit(staged_);
  staged_ = {};
  giveBack();
  for (Loader& l : loaders_) {
    if (l.instance == nullptr && !open(l)) continue;
    l.reopenAt = -1;
    // The pin has to be back at 0 for the raise in the second half to be a change.
    if (l.panicHeld) {
      l.instance->setAudio(orlin::kReloadPin, 0.0f);
      l.panicHeld = false;
    }
    // Without a GUI object a Background load never starts.
    if (!l.hasGui && l.loading != 0) {
      l.loading = 0;
      l.instance->setList(orlin::kLoadingPin, 0);
    }
  }
  if (!untilQuiet("before the panic input")) return;
  // Failures since the last complete settle: 7 fired by now and 5 at that time leave 2.
  int64_t excuses = static_cast<int64_t>(faults_.fired() - firedAtSettle_);
  for (Loader& l : loaders_)
    if (l.instance != nullptr) checker_.settle(l.name, l.handle, l.tracks, l.pins, l.settings, false, excuses, step_);
  // Every slot loaded again from the files as they are now: nothing excuses
  // a difference after it.
  for (Loader& l : loaders_)
    if (l.instance != nullptr) l.instance->setAudio(orlin::kReloadPin, 1.0f);
  // One round with the input up, so that each open loader sees it before it drops again.
  blocks();
  for (Loader& l : loaders_)
    if (l.instance != nullptr) l.instance->setAudio(orlin::kReloadPin, 0.0f);
  if (!untilQuiet("after the panic input")) return;
  for (Loader& l : loaders_)
    if (l.instance != nullptr) checker_.settle(l.name, l.handle, l.tracks, l.pins, l.settings, true, excuses, step_);
  // Not reached after a failed wait, so those failures still count as excuses in the next settle.
  firedAtSettle_ = faults_.fired();
}

Tally Scenario::run() {
  if (!files_.ok()) {
    tally_.problem(tally_.wedged, 0, "no folder for the files");
    return tally_;
  }
  // Process-wide counts: a run answers for what changed during it (an
  // earlier seed's leak is that seed's).
  const orlin::platform::HeapCounts heapAtStart = orlin::platform::heapCounts();
  const int32_t liveAtStart = orlin::platform::liveHeapBlocks();
  faults_.begin();
  hostsim::HostConfig config;
  config.guiMode = hostsim::GuiMode::thread;
  config.keepLog = false;
  host_ = std::make_unique<hostsim::Host>(linkedLoader(), config);
  for (int32_t n = 0; n < o_.instances; ++n) {
    Loader l;
    l.name = "loader " + std::to_string(n);
    // The first guiLess loaders go without: with 1 of 4, loader 0 has no GUI object and loaders 1
    // to 3 have one.
    l.hasGui = n >= o_.guiLess;
    l.loading = static_cast<int16_t>(l.hasGui ? random_.below(2) : 0);
    l.pins.assign(static_cast<size_t>(o_.slots), -1);
    for (int32_t& p : l.pins)
      if (random_.chance(60)) p = pickFile();
    loaders_.push_back(std::move(l));
  }
  for (Loader& l : loaders_) open(l);

  for (step_ = 1; step_ <= o_.size; ++step_) {
    ++tally_.steps;
    for (Loader& l : loaders_)
      if (l.instance == nullptr && l.reopenAt >= 0 && step_ >= l.reopenAt) {
        // Cleared before the attempt, so a failed open is not repeated in each following step; the
        // next settle tries again.
        l.reopenAt = -1;
        if (open(l)) say(l.name + " reopened");
      }
    if (borrowed_.loader != nullptr && step_ >= borrowed_.returnAt) giveBack();
    act();
    blocks();
    // One step in 250 on average, so a run of 600 steps settles about twice before the final one.
    if (random_.below(250) == 0) settle();
  }
  // The loop leaves step_ one past the end; problems found from here on are reported under the
  // last step.
  step_ = o_.size;
  settle();

  for (Loader& l : loaders_)
    if (l.instance != nullptr) close(l);
  // The host and the shared memory have to go before the counts below are read, or blocks they
  // still hold would look like leaks.
  host_.reset();
  hostsim::shared::freeAll();
  tally_.heapFailures = static_cast<int64_t>(faults_.fired());
  tally_.referenceLoads = cache_.referenceLoads();
  const orlin::platform::HeapCounts heap = orlin::platform::heapCounts();
  const int32_t live = orlin::platform::liveHeapBlocks();
  if (live != liveAtStart)
    tally_.problem(tally_.leaked, step_,
                   std::to_string(live) + " heap blocks live after the last instance closed, " +
                       std::to_string(liveAtStart) + " before the run");
  // Compares the growth of both counts: a run that starts at 500 and 500 and ends at 1400
  // allocations and 1399 frees is reported as 900 against 899.
  if (heap.allocations - heapAtStart.allocations != heap.frees - heapAtStart.frees)
    tally_.problem(tally_.leaked, step_,
                   std::to_string(heap.allocations - heapAtStart.allocations) + " allocations, " +
                       std::to_string(heap.frees - heapAtStart.frees) + " frees during the run");
  if (heap.badFrees != heapAtStart.badFrees)
    tally_.problem(tally_.badFrees, step_, std::to_string(heap.badFrees - heapAtStart.badFrees) + " bad frees");
  if (heap.trustedFrees != heapAtStart.trustedFrees)
    tally_.problem(tally_.badFrees, step_,
                   std::to_string(heap.trustedFrees - heapAtStart.trustedFrees) +
                       " blocks freed while a record a player trusts led into them; the last: " +
                       orlin::platform::lastTrustedFree());
  return tally_;
}

}  // namespace

// Writes out each option that shapes a run, under the names main() parses. verbose is left out, as
// it changes just what is printed.
std::string replayCommand(const std::string& program, const Options& o) {
  return program + " --seed " + std::to_string(o.seed) + " --size " + std::to_string(o.size) + " --instances " +
         std::to_string(o.instances) + " --gui-less " + std::to_string(o.guiLess) + " --slots " +
         std::to_string(o.slots) + " --files " + std::to_string(o.files);
}

// The Scenario lives for this one call, and its destruction removes the folder of files.
Tally runSoak(const Options& options) { return Scenario(options).run(); }

}  // namespace soak

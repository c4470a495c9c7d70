/*
 * Judges what a player reads from a sample store during a soak run and tallies the problems. A
 * read pass compares each slot with its earlier read under the same stamp, or, for a new load,
 * with solo loads of the contents its file held in the slot's window. A load whose solo result is
 * not available yet waits in a pending list until it can be judged. A settle then checks that
 * pinned slots hold their files and that other slots are empty. The caller's slot tracks carry the
 * windows and first reads from one pass to the next.
 */
#include "tests/soak/checks.h"

#include <algorithm>
#include <cstdio>

#include "hostsim/player_store.h"
#include "store/sample_store.h"
#include "tests/support/store_view.h"

namespace soak {

namespace {

// Limits only the texts kept; the counters go on past it.
constexpr size_t kDetailsKept = 40;

// Read passes and settles both read through here, so their results come from the same checks and
// can be compared.
hostsim::player::SlotRead readAsPlayer(const hostsim::player::Store& store, int32_t slot) {
  return hostsim::player::readSlot(store, slot, {.checks = hostsim::player::Checks::heap, .hashCells = true});
}

// The settings the store recorded for the slot's load.
Settings recorded(const loadertest::StoreView& view, int32_t slot) {
  const std::vector<int32_t> bytes = view.settings(slot);  // storage, LoFi, stereo, normalise
  // Turns a byte held in an int32_t back into a signed value: 255 becomes -1, while 5 stays 5.
  auto signedByte = [](int32_t b) { return static_cast<int32_t>(static_cast<int8_t>(static_cast<uint8_t>(b))); };
  Settings s;
  s.storage = signedByte(bytes[0]);
  s.lofi = signedByte(bytes[1]);
  s.stereo = signedByte(bytes[2]);
  s.normalise = signedByte(bytes[3]);
  return s;
}

}  // namespace

// The counter is one of the tally's own fields, passed by reference, so a single call both counts
// the problem and records its text.
void Tally::problem(int64_t& counter, int64_t step, const std::string& text) {
  ++counter;
  if (details.size() < kDetailsKept) details.push_back("step " + std::to_string(step) + ": " + text);
}

std::string Tally::line(uint64_t seed, int32_t size) const {
  char text[512];
  // Output beyond the buffer is cut off, not overrun. The casts make the arguments match %lld
  // whatever type int64_t is on the platform.
  std::snprintf(text, sizeof text,
                "soak: seed %llu size %d: %lld steps, %lld loads, %lld faults injected, %lld player reads, %lld "
                "settles; lost %lld, leaked %lld, torn %lld, wrong %lld, bad frees %lld, wedged %lld: %s",
                static_cast<unsigned long long>(seed), size, static_cast<long long>(steps),
                static_cast<long long>(loads), static_cast<long long>(faults), static_cast<long long>(playerReads),
                static_cast<long long>(settles), static_cast<long long>(lost), static_cast<long long>(leaked),
                static_cast<long long>(torn), static_cast<long long>(wrong), static_cast<long long>(badFrees),
                static_cast<long long>(wedged), clean() ? "clean" : "FAILED");
  return text;
}

std::string Tally::reach() const {
  return "soak: " + std::to_string(backgroundLoads) + " loads seen in Background mode, " +
         std::to_string(changedUnderLoad) + " whose file changed on disk in their window, " +
         std::to_string(replacedUnderReader) + " files replaced while a Background reader ran, " +
         std::to_string(heapFailures) + " heap allocations failed, " + std::to_string(referenceLoads) +
         " solo reference loads";
}

// Clearing held makes the next read of each slot count as a new load, even under an unchanged
// stamp. The window starts are left as they are.
void Checker::forget(std::vector<SlotTrack>& tracks) {
  for (SlotTrack& t : tracks) {
    t.held = false;
    t.first = {};
  }
}

// Null means the cache has no answer at this moment, and callers must treat it as undecided, not
// as a mismatch. A solo load with violations of its own is reported once per cache entry,
// recognised by its address.
const Expected* Checker::expected(ContentId content, const Settings& settings, int64_t step) {
  const Expected* e = cache_.find(content, settings);
  if (e != nullptr && !e->violations.empty() && std::find(reported_.begin(), reported_.end(), e) == reported_.end()) {
    reported_.push_back(e);
    tally_.problem(tally_.wrong, step,
                   "solo load of content " + std::to_string(content) + " (" + settings.text() + "): " + e->violations[0]);
  }
  return e;
}

void Checker::readAll(const std::string& who, int32_t instanceHandle, const float* linkCell,
                      std::vector<SlotTrack>& tracks, bool background, int64_t step) {
  hostsim::player::Store store = hostsim::storeOfInstance(instanceHandle);
  if (store.infoTable == nullptr) return;
  // Null before the first process call fills the link, and always with 8-byte pointers.
  const orlin::SampleInfo* linked = hostsim::player::infoTableFromLink(linkCell);
  if (linked != nullptr && linked != store.infoTable) {
    tally_.problem(tally_.wrong, step, who + ": the link carries another address than its InfoTable's");
    return;
  }
  if (linked != nullptr) store.infoTable = linked;
  const loadertest::StoreView view(instanceHandle);
  for (int32_t s = 0; s < orlin::kSlotCount; ++s) {
    // The caller must supply at least kSlotCount tracks.
    SlotTrack& t = tracks[static_cast<size_t>(s)];
    hostsim::player::SlotRead r = readAsPlayer(store, s);
    // Skipping leaves windowStart alone, so the window keeps reaching back to the last read that
    // completed. The same holds for the torn read below.
    if (!r.trusted) continue;
    ++tally_.playerReads;
    const std::string where = who + " slot " + std::to_string(s);
    if (!r.violations.empty())
      tally_.problem(tally_.wrong, step,
                     where + ": " + std::to_string(r.violations.size()) + " violations, first " + r.violations[0].text());
    // A stamp that moved during the read means the data may mix two loads, so it is neither
    // compared nor kept as a first read.
    if (r.stampAfter != r.stamp) {
      tally_.problem(tally_.torn, step,
                     where + ": stamp " + std::to_string(r.stamp) + " became " + std::to_string(r.stampAfter) +
                         " during the read");
      continue;
    }
    // The same stamp and the same sample pointer mean the same load, whose content must not
    // change. The comparison is with the first read, so slow drift over many passes shows up too.
    if (t.held && t.stamp == r.stamp && t.samplePtr == r.record.samplePtr) {
      const std::string diff = hostsim::player::contentDifference(t.first, r);
      if (!diff.empty()) tally_.problem(tally_.torn, step, where + ": read again under stamp " + std::to_string(r.stamp) + ": " + diff);
    } else {
      ++tally_.loads;
      if (background) ++tally_.backgroundLoads;
      Pending p;
      p.who = who;
      p.slot = s;
      p.step = step;
      p.name = view.fileName(s);
      p.settings = recorded(view, s);
      const int32_t index = files_.indexOf(p.name);
      // Set before the name is checked, so a load under an unknown name is reported once and not
      // on every pass.
      t.held = true;
      t.stamp = r.stamp;
      t.samplePtr = r.record.samplePtr;
      // Keeps the start of this load's window for settle(), since windowStart moves on at the end
      // of the pass.
      t.loadWindow = t.windowStart;
      // Must copy r before it is moved into the pending entry below.
      t.first = r;
      if (index < 0) {
        tally_.problem(tally_.wrong, step, where + ": stamped under the name '" + p.name + "', no file of the set");
      } else {
        // The file may have changed while the load ran, so each content it held since the window
        // began is acceptable.
        p.versions = files_.versionsSince(index, t.windowStart);
        if (p.versions.size() > 1) ++tally_.changedUnderLoad;
        p.read = std::move(r);
        if (judge(p) < 0) pending_.push_back(std::move(p));
      }
    }
    // A load first seen in a later pass is judged against the contents held from here on.
    t.windowStart = files_.now();
  }
}

// Gives 1 when the read matches an acceptable content, 0 when it matches none, which is also
// tallied, and -1 when a missing solo result leaves it open.
int32_t Checker::judge(const Pending& p) {
  bool unknown = false;
  const Expected* firstLoaded = nullptr;
  for (ContentId v : p.versions) {
    if (v == kAbsent) continue;
    const Expected* e = expected(v, p.settings, p.step);
    // Keeps looking, because another version may still match and settle the question at once.
    if (e == nullptr) {
      unknown = true;
      continue;
    }
    if (!e->loaded) continue;
    if (hostsim::player::contentDifference(p.read, e->read).empty()) return 1;
    if (firstLoaded == nullptr) firstLoaded = e;
  }
  // A mismatch counts only when all solo results are known. With two versions, one different and
  // one unknown, the answer is -1; if the second later matches, it becomes 1.
  if (unknown) return -1;
  std::string text = p.who + " slot " + std::to_string(p.slot) + ": loaded '" + p.name + "' (" + p.settings.text() +
                     ", " + std::to_string(p.versions.size()) + " acceptable contents): ";
  text += firstLoaded != nullptr ? "differs from a solo load: " + hostsim::player::contentDifference(p.read, firstLoaded->read)
                                 : "no content the file held loads under these settings";
  tally_.problem(tally_.wrong, p.step, text);
  return 0;
}

// Judges the waiting loads again and keeps only those still open. True means none are left; loads
// found wrong leave the list too, having been tallied by judge().
bool Checker::resolvePending() {
  std::vector<Pending> still;
  for (Pending& p : pending_)
    if (judge(p) < 0) still.push_back(std::move(p));
  pending_ = std::move(still);
  return pending_.empty();
}

// Each entry of pins is a file index, and a negative or absent entry means the slot must be empty.
// Unless strict is set, a file changed on disk or an injected heap failure can excuse a
// difference. heapExcuses is a reference, so excuses spent here are gone for later settles that
// share the counter.
void Checker::settle(const std::string& who, int32_t instanceHandle, std::vector<SlotTrack>& tracks,
                     const std::vector<int32_t>& pins, const Settings& settings, bool strict, int64_t& heapExcuses,
                     int64_t step) {
  const hostsim::player::Store store = hostsim::storeOfInstance(instanceHandle);
  const loadertest::StoreView view(instanceHandle);
  if (store.infoTable == nullptr || !view.complete()) {
    tally_.problem(tally_.lost, step, who + ": no store at the settle");
    return;
  }
  for (int32_t s = 0; s < orlin::kSlotCount; ++s) {
    const SlotTrack& t = tracks[static_cast<size_t>(s)];
    const int32_t f = s < static_cast<int32_t>(pins.size()) ? pins[static_cast<size_t>(s)] : -1;
    const std::string where = who + " slot " + std::to_string(s);
    // Still null after the next block when the slot must be empty: no pin, an absent file, or a
    // content that does not load even alone.
    const Expected* want = nullptr;
    if (f >= 0 && files_.current(f) != kAbsent) {
      want = expected(files_.current(f), settings, step);
      // Unlike in judge(), a missing solo result is a problem here and is not retried.
      if (want == nullptr) {
        tally_.problem(tally_.wedged, step, where + ": a load still holds the lock at the settle");
        continue;
      }
      if (!want->loaded) want = nullptr;
    }
    const int32_t stamp = view.stamp(s);
    if (want != nullptr) {
      if (stamp >= 0) {
        const hostsim::player::SlotRead r = readAsPlayer(store, s);
        ++tally_.playerReads;
        const std::string name = view.fileName(s);
        // Contents are compared only when the name is right; otherwise the wrong name is the whole
        // report.
        std::string diff = name != files_.path(f) ? "it holds '" + name + "'" : hostsim::player::contentDifference(r, want->read);
        // The slot may rightly hold older content if the file changed after this load's window
        // began.
        const bool excused = !strict && files_.changedSince(f, t.loadWindow);
        if (!diff.empty() && !excused)
          tally_.problem(tally_.lost, step,
                         where + ": not the content of '" + files_.path(f) + "' under " + settings.text() + ": " + diff);
      } else {
        // The order matters: the file change is tried first, so a heap excuse is spent only when
        // nothing else explains the empty slot. With 2 excuses left, one such slot leaves 1; at 0
        // nothing is subtracted.
        const bool excused = !strict && (files_.changedSince(f, t.windowStart) || (heapExcuses > 0 && heapExcuses-- > 0));
        if (!excused)
          tally_.problem(tally_.lost, step,
                         where + ": empty, its pin names '" + files_.path(f) + "', which loads under " + settings.text());
      }
    } else if (!view.empty(s)) {
      // A leftover load is excused only if the slot is pinned, carries a stamp and its file
      // changed since that load's window. A buffer or name without a stamp is never excused.
      const bool excused = !strict && f >= 0 && stamp >= 0 && files_.changedSince(f, t.loadWindow);
      if (!excused)
        tally_.problem(tally_.wrong, step,
                       where + ": must be empty (pin " + (f >= 0 ? "'" + files_.path(f) + "'" : std::string("empty")) +
                           "), has stamp " + std::to_string(stamp) + ", buffer " +
                           (view.buffer(s) != nullptr ? "set" : "null") + ", name '" + view.fileName(s) + "'");
    }
  }
}

}  // namespace soak

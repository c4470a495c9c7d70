// The fault seam of the file layer, shared by both platform files: the
// faults a test installed and what they did.
#include "platform/file_faults.h"

#include <atomic>

namespace orlin::platform {

namespace {

// Written only while no load runs; published by the release store of `on`.
FileFaults installed;
std::atomic<bool> on{false};

std::atomic<uint64_t> systemReads{0};
std::atomic<uint64_t> interruptions{0};
std::atomic<uint64_t> cappedReads{0};
std::atomic<uint64_t> failures{0};

bool anyFault(const FileFaults& f) {
  return f.readCap != 0 || f.interrupt || f.failAtByte >= 0 || f.beforeSystemRead != nullptr;
}

void tally(std::atomic<uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

void setFileFaults(const FileFaults& faults) {
  on.store(false, std::memory_order_relaxed);
  installed = faults;
  systemReads.store(0, std::memory_order_relaxed);
  interruptions.store(0, std::memory_order_relaxed);
  cappedReads.store(0, std::memory_order_relaxed);
  failures.store(0, std::memory_order_relaxed);
  on.store(anyFault(faults), std::memory_order_release);
}

void clearFileFaults() { setFileFaults(FileFaults{}); }

FileFaults fileFaults() { return on.load(std::memory_order_acquire) ? installed : FileFaults{}; }

FileFaultCounts fileFaultCounts() {
  FileFaultCounts c;
  c.systemReads = systemReads.load(std::memory_order_relaxed);
  c.interruptions = interruptions.load(std::memory_order_relaxed);
  c.cappedReads = cappedReads.load(std::memory_order_relaxed);
  c.failures = failures.load(std::memory_order_relaxed);
  return c;
}

bool fileFaultsOn() { return on.load(std::memory_order_relaxed); }

SystemReadPlan planSystemRead(FileHandle file, int64_t position, uint32_t count, bool first) {
  SystemReadPlan plan;
  plan.count = count;
  if (!on.load(std::memory_order_acquire)) return plan;
  const FileFaults& f = installed;
  const uint64_t index = systemReads.fetch_add(1, std::memory_order_relaxed) + 1;
  if (f.beforeSystemRead != nullptr) f.beforeSystemRead(f.hookContext, SystemRead{file, position, count, index});

  // Up to the failing byte, then the failure itself.
  const int64_t k = f.failAtByte;
  if (k >= 0 && position <= k && k - position < static_cast<int64_t>(count)) {
    if (k == position) {
      plan.fail = true;
    } else {
      plan.count = static_cast<uint32_t>(k - position);
    }
  }
  if (f.readCap != 0 && plan.count > f.readCap) {
    plan.count = f.readCap;
    tally(cappedReads);
  }
  if (first && f.interrupt) {
    plan.interrupt = true;
    if (plan.fail) {
      // The failure comes with the call after the interruption, which has
      // no byte before the failing one to deliver.
      plan.fail = false;
      plan.count = 0;
    }
    tally(interruptions);
  } else if (plan.fail) {
    tally(failures);
  }
  return plan;
}

}  // namespace orlin::platform

#include "tools/sehost/common/interrupt_cleanup.h"

#include <atomic>
#include <cstring>

#include "tools/sehost/words/text_format.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>

#include <unistd.h>
#endif

namespace sehost {

namespace {

// A command holds at most two temporaries at once (a dump's pair); a few
// more places cost nothing.
constexpr int kPlaces = 8;
#if defined(_WIN32)
using PathChar = wchar_t;
constexpr size_t kLongestPath = 32768;
#else
using PathChar = char;
constexpr size_t kLongestPath = 4096;
#endif

// Each place's path is written before the place is marked live, and read by
// the handler only while it is: the handler needs no lock and no heap.
struct Place {
  std::atomic<bool> live{false};
  PathChar path[kLongestPath];
};
Place places[kPlaces];
std::atomic<bool> taken[kPlaces];

void removeLive() {
  for (Place& p : places) {
    if (!p.live.load(std::memory_order_acquire)) continue;
#if defined(_WIN32)
    DeleteFileW(p.path);
#else
    ::unlink(p.path);
#endif
  }
}

#if defined(_WIN32)

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: removeLive(); break;
    default: break;
  }
  return FALSE;  // and then Windows ends the program, as it would have
}

void setUp() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

#else

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int signal) {
  removeLive();
  // Ended by the signal itself, so that the caller sees what ended it.
  std::signal(signal, SIG_DFL);
  ::raise(signal);
}

void setUp() {
  for (const int s : kSignals) {
    struct sigaction was {};
    // A signal the caller ignores (nohup) stays ignored.
    if (::sigaction(s, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = onSignal;
    sigemptyset(&act.sa_mask);
    for (const int other : kSignals) sigaddset(&act.sa_mask, other);
    ::sigaction(s, &act, nullptr);
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

#endif

}  // namespace

int holdTemporary(const std::string& path) {
  static const bool ready = (setUp(), true);
  (void)ready;
#if defined(_WIN32)
  const std::wstring text = wideOf(path);
#else
  const std::string& text = path;
#endif
  if (text.size() >= kLongestPath) return -1;
  for (int i = 0; i < kPlaces; ++i) {
    bool was = false;
    if (!taken[i].compare_exchange_strong(was, true)) continue;
    std::memcpy(places[i].path, text.c_str(), (text.size() + 1) * sizeof(PathChar));
    places[i].live.store(true, std::memory_order_release);
    return i;
  }
  return -1;
}

void releaseTemporary(int held) {
  if (held < 0 || held >= kPlaces) return;
  places[held].live.store(false, std::memory_order_release);
  taken[held].store(false);
}

}  // namespace sehost

// The simulated host's log: one entry per call between host and module.
#pragma once

#include <cstdint>
#include <string>

namespace hostsim {

enum class Side : int32_t { audio, gui };

enum class Kind : int32_t {
  hostOp,    // the module called the host (op, index, value, pointer, option, answer)
  dispatch,  // the host called a dispatcher (op, index, value, pointer, option, answer)
  process,   // the host called the process entry (index = bufferOffset, value = frames)
  event,     // the host delivered a pin-status event (index = pin, value = status)
  dropped,   // a message that could not be delivered (op = 17 or 2; index, value, pointer)
};

struct LogEntry {
  Kind kind = Kind::hostOp;
  Side side = Side::audio;
  int32_t op = 0;
  intptr_t index = 0;
  intptr_t value = 0;
  void* pointer = nullptr;
  float option = 0.0f;
  intptr_t answer = 0;
  int32_t clock = 0;  // the sample clock when the call happened
  std::string text;   // op 16: the resolved name written; op 20: the table name
};

}  // namespace hostsim

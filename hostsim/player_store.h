// The reference player's second way into a store: the tables of one loader
// instance, found by name among the host's named blocks. For builds where a
// link cell cannot carry the InfoTable address (8-byte pointers), and for
// checks that need the BufferTable, which a player never sees.
#pragma once

#include <cstdint>

#include "hostsim/player.h"

namespace hostsim {

// The InfoTable ("TQsmINFO %x") and BufferTable ("TQsmBUFF %x") of the
// instance whose op 18 answer is `instanceHandle`; null members for tables
// the host does not hold. [any thread; the named-block registry's mutex]
player::Store storeOfInstance(int32_t instanceHandle);

}  // namespace hostsim

/*
 * Turns an instance handle into the two table names and looks each up in the named-block registry,
 * without ever creating a block.
 */
#include "hostsim/player_store.h"

#include <cstdio>

#include "hostsim/shared_blocks.h"

namespace hostsim {

namespace {

void* tableOf(const char* pattern, int32_t instanceHandle) {
  // "TQsmINFO " takes 9 characters and %x at most 8, so with the terminator 18 of the 32 bytes are
  // used.
  char name[32];
  std::snprintf(name, sizeof name, pattern, static_cast<unsigned>(instanceHandle));
  return shared::find(name);
}

}  // namespace

player::Store storeOfInstance(int32_t instanceHandle) {
  player::Store store;
  store.infoTable = static_cast<const orlin::SampleInfo*>(tableOf("TQsmINFO %x", instanceHandle));
  store.bufferTable = static_cast<void* const*>(tableOf("TQsmBUFF %x", instanceHandle));
  return store;
}

}  // namespace hostsim

// A simulated SynthEdit host for tests and for the command-line host.
//
// It loads a module library, creates instances (one audio object and one GUI
// object each), answers every host operation the module makes, delivers pin
// values and pin-status events, runs blocks and carries the messages between
// the two objects of an instance. Everything it does is logged and counted so
// that tests can assert on it.
//
// This header brings in every part:
//   library.h        loading a module library and its two exports
//   shared_blocks.h  the named process-wide blocks of host operation 20
//   config.h         host and instance configuration, the host's fixed values
//   log.h            the log entries
//   instance.h       an instance: pins, blocks, clock, messages, log, counters
//   host.h           the host: makes instances, answers the host callback
//   file_names.h     file-name resolution (host operation 16)
//   player_store.h   an instance's store by table name, for the reference player
//
// The reference player (player.h) is a library of its own, hostsim_player:
// it reads a store as a player module does and needs no Host.
//
// Threads: see instance.h. Process-wide state: loaded libraries are kept
// loaded until the process ends (the module's process-wide values are shared
// by every host and instance), and the named memory blocks of host operation
// 20 live in one registry for the whole process.
#pragma once

#include "hostsim/config.h"
#include "hostsim/file_names.h"
#include "hostsim/host.h"
#include "hostsim/instance.h"
#include "hostsim/library.h"
#include "hostsim/log.h"
#include "hostsim/player_store.h"
#include "hostsim/shared_blocks.h"

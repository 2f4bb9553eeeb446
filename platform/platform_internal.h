// What the per-system units share through platform_common.cpp: the
// registry of temporaries that a signal or a console break removes, and
// the flags that hold such an ending during the moves. Nothing above the
// platform layer includes this.
#ifndef TESSVANE_PLATFORM_PLATFORM_INTERNAL_H
#define TESSVANE_PLATFORM_PLATFORM_INTERNAL_H

#include <csignal>
#include <cstdint>

namespace platform_internal {

// Set while the outputs are moved: an ending then waits.
extern volatile std::sig_atomic_t signals_held;

// The signal (or 1 for a console break) that came while held; 0 if none.
extern volatile std::sig_atomic_t held_signal;

// Removes every registered temporary; safe in a signal handler and on the
// console's handler thread, since it only reads the registry and calls
// remove_path_quietly(). A path that will not go keeps its prefix.
void remove_registered_temporaries();

// Per system: removes the file or empty directory at `path`, reporting
// nothing; safe in a signal handler.
void remove_path_quietly(const char* path);

// Per system: closes a native handle, reporting nothing (failure paths).
void close_native(std::intptr_t native);

}  // namespace platform_internal

#endif  // TESSVANE_PLATFORM_PLATFORM_INTERNAL_H

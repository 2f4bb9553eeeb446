// What the per-system units share through platform_common.cpp: the
// clean-up list that a signal or a console break empties, and the flags
// that hold such an ending. Nothing above the platform layer includes this.
#ifndef TESSVANE_PLATFORM_PLATFORM_INTERNAL_H
#define TESSVANE_PLATFORM_PLATFORM_INTERNAL_H

#include <csignal>
#include <cstdint>

namespace platform_internal {

// Set while an ending must wait.
extern volatile std::sig_atomic_t signals_held;

// The signal (or 1 for a console break) that came while held; 0 if none.
extern volatile std::sig_atomic_t pending_signal;

// Removes every tracked path; safe in a signal handler, since it only
// reads the list and calls remove_path_quietly(). A path that will not go
// keeps its prefix.
void remove_tracked_paths();

// Whether any path is tracked; safe in a signal handler.
bool any_tracked();

// Per system: removes the file or empty directory at `path`, reporting
// nothing; safe in a signal handler.
void remove_path_quietly(const char* path);

// Per system: closes a native handle, reporting nothing (failure paths).
void close_native(std::intptr_t native);

// Per system: unmaps what map_file() mapped.
void unmap(const unsigned char* data, std::size_t length, std::intptr_t native);

}  // namespace platform_internal

#endif  // TESSVANE_PLATFORM_PLATFORM_INTERNAL_H

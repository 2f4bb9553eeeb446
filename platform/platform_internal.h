// What the per-system units share through platform_common.cpp: the
// clean-up list that a signal or a console break empties, and the flags
// that hold such an ending. Nothing above the platform layer includes this.
#ifndef TESSVANE_PLATFORM_PLATFORM_INTERNAL_H
#define TESSVANE_PLATFORM_PLATFORM_INTERNAL_H

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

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

// Keeps the open folder `native` under `path` for folder_of(); its slot,
// or -1 when there is no room.
int keep_folder(const std::string& path, std::intptr_t native);

// Forgets the folder kept in `slot` and gives back its native handle.
std::intptr_t forget_folder(int slot);

// Closes the kept folder opened by `path` itself, if any, and keeps its
// place without a handle until it is forgotten: the run is about to move
// or remove that folder, which its own handle would keep in place
// (Windows). Safe in a signal handler.
void release_folder(const char* path);

// The open folder that the folder part of `path` names, as written, with
// `name_at` the offset of the last part; -1 if none. Safe in a signal
// handler: it only reads the kept folders.
std::intptr_t folder_of(const char* path, std::size_t& name_at);

}  // namespace platform_internal

#endif  // TESSVANE_PLATFORM_PLATFORM_INTERNAL_H

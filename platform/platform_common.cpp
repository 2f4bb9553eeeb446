// The parts of the platform layer that do not depend on the system: the
// file handle's ownership, paths, and the registry of temporaries.
#include <array>
#include <cstring>
#include <utility>

#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace platform_internal {

volatile std::sig_atomic_t signals_held = 0;
volatile std::sig_atomic_t held_signal = 0;

}  // namespace platform_internal

namespace {

// Room for every temporary of one run: five new files, five kept copies.
constexpr std::size_t TEMPORARY_SLOTS = 16;
constexpr std::size_t TEMPORARY_PATH_ROOM = 4096;

// Registered paths, read by the signal handler: a slot's path is complete
// before its flag is set, and the flag is cleared before the slot is reused.
std::array<std::array<char, TEMPORARY_PATH_ROOM>, TEMPORARY_SLOTS> temporary_paths{};
volatile std::sig_atomic_t temporary_in_use[TEMPORARY_SLOTS] = {};

}  // namespace

void platform_internal::remove_registered_temporaries() {
    for (std::size_t slot = 0; slot < TEMPORARY_SLOTS; ++slot) {
        if (temporary_in_use[slot] != 0) {
            remove_path_quietly(temporary_paths[slot].data());
        }
    }
}

FileHandle::FileHandle(FileHandle&& other) noexcept : native(other.native) { other.native = -1; }

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        FileHandle dropped(std::move(*this));
        native = other.native;
        other.native = -1;
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (is_open()) {
        // Failure path only: the normal path has closed and checked already.
        platform_internal::close_native(native);
    }
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int register_temporary(const std::string& path) {
    if (path.size() >= TEMPORARY_PATH_ROOM) {
        return -1;
    }
    for (std::size_t slot = 0; slot < TEMPORARY_SLOTS; ++slot) {
        if (temporary_in_use[slot] == 0) {
            std::memcpy(temporary_paths[slot].data(), path.c_str(), path.size() + 1);
            temporary_in_use[slot] = 1;
            return static_cast<int>(slot);
        }
    }
    return -1;
}

void forget_temporary(int slot) {
    if (slot >= 0 && static_cast<std::size_t>(slot) < TEMPORARY_SLOTS) {
        temporary_in_use[slot] = 0;
    }
}

void hold_signals() { platform_internal::signals_held = 1; }

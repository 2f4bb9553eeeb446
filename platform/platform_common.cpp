// The parts of the platform layer that do not depend on the system: the
// file handle's ownership, paths, and the registry of temporaries.
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace platform_internal {

volatile std::sig_atomic_t signals_held = 0;
volatile std::sig_atomic_t held_signal = 0;

}  // namespace platform_internal

namespace {

// Room for every temporary of one glue run: five new files, five kept copies.
constexpr std::size_t BUILT_IN_SLOTS = 16;
constexpr std::size_t BUILT_IN_PATH_ROOM = 4096;

// Registered paths, read by the signal handler: a slot's path is complete
// before its flag is set, and the flag is cleared before the slot is reused.
// The built-in room costs no allocation; reserve_temporaries() adds more,
// once, before any slot is used.
std::array<std::array<char, BUILT_IN_PATH_ROOM>, BUILT_IN_SLOTS> built_in_paths{};
volatile std::sig_atomic_t built_in_in_use[BUILT_IN_SLOTS] = {};
std::vector<char> reserved_paths;
std::unique_ptr<volatile std::sig_atomic_t[]> reserved_in_use;
std::size_t reserved_slots = 0;
std::size_t reserved_path_room = 0;

// The path and flag of `slot`, in the built-in room or the reserved one.
char* slot_path(std::size_t slot) {
    return slot < BUILT_IN_SLOTS ? built_in_paths[slot].data()
                                 : reserved_paths.data() + (slot - BUILT_IN_SLOTS) * reserved_path_room;
}

volatile std::sig_atomic_t& slot_in_use(std::size_t slot) {
    return slot < BUILT_IN_SLOTS ? built_in_in_use[slot] : reserved_in_use[slot - BUILT_IN_SLOTS];
}

std::size_t slot_room(std::size_t slot) { return slot < BUILT_IN_SLOTS ? BUILT_IN_PATH_ROOM : reserved_path_room; }

}  // namespace

void platform_internal::remove_registered_temporaries() {
    // Latest first, so that a directory goes after the files made in it.
    for (std::size_t slot = BUILT_IN_SLOTS + reserved_slots; slot-- > 0;) {
        if (slot_in_use(slot) != 0) {
            remove_path_quietly(slot_path(slot));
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

bool reserve_temporaries(std::size_t count, std::size_t path_room) {
    try {
        reserved_paths.assign(count * path_room, '\0');
        // make_unique value-initialises the flags: every slot starts free.
        reserved_in_use = std::make_unique<volatile std::sig_atomic_t[]>(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    reserved_path_room = path_room;
    reserved_slots = count;
    return true;
}

int register_temporary(const std::string& path) {
    for (std::size_t slot = 0; slot < BUILT_IN_SLOTS + reserved_slots; ++slot) {
        if (slot_in_use(slot) == 0 && path.size() < slot_room(slot)) {
            std::memcpy(slot_path(slot), path.c_str(), path.size() + 1);
            slot_in_use(slot) = 1;
            return static_cast<int>(slot);
        }
    }
    return -1;
}

void forget_temporary(int slot) {
    if (slot >= 0 && static_cast<std::size_t>(slot) < BUILT_IN_SLOTS + reserved_slots) {
        slot_in_use(static_cast<std::size_t>(slot)) = 0;
    }
}

void hold_signals() { platform_internal::signals_held = 1; }

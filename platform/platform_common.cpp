// The parts of the platform layer that do not depend on the system: the
// file handle's ownership, paths, and the clean-up list.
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
volatile std::sig_atomic_t pending_signal = 0;

}  // namespace platform_internal

namespace {

// Room for every temporary of one glue run: five new files, five kept copies.
constexpr std::size_t BUILT_IN_PLACES = 16;
constexpr std::size_t BUILT_IN_PATH_ROOM = 4096;

// Tracked paths, read by the signal handler: a place's path is complete
// before its flag is set, and the flag is cleared before the place is
// reused. The built-in room costs no allocation; reserve_cleanup_room()
// adds more, once, before any place is used.
std::array<std::array<char, BUILT_IN_PATH_ROOM>, BUILT_IN_PLACES> built_in_paths{};
volatile std::sig_atomic_t built_in_in_use[BUILT_IN_PLACES] = {};
std::vector<char> reserved_paths;
std::unique_ptr<volatile std::sig_atomic_t[]> reserved_in_use;
std::size_t reserved_places = 0;
std::size_t reserved_path_room = 0;

// The path and flag of `place`, in the built-in room or the reserved one.
char* place_path(std::size_t place) {
    return place < BUILT_IN_PLACES ? built_in_paths[place].data()
                                   : reserved_paths.data() + (place - BUILT_IN_PLACES) * reserved_path_room;
}

volatile std::sig_atomic_t& place_in_use(std::size_t place) {
    return place < BUILT_IN_PLACES ? built_in_in_use[place] : reserved_in_use[place - BUILT_IN_PLACES];
}

std::size_t place_room(std::size_t place) { return place < BUILT_IN_PLACES ? BUILT_IN_PATH_ROOM : reserved_path_room; }

}  // namespace

bool platform_internal::any_tracked() {
    for (std::size_t place = 0; place < BUILT_IN_PLACES + reserved_places; ++place) {
        if (place_in_use(place) != 0) {
            return true;
        }
    }
    return false;
}

void honour_break() {
    const int pending = platform_internal::pending_signal;
    if (pending != 0 && platform_internal::signals_held == 0) {
        throw Interrupted{pending};
    }
}

void platform_internal::remove_tracked_paths() {
    // Latest first, so that a directory goes after the files made in it.
    for (std::size_t place = BUILT_IN_PLACES + reserved_places; place-- > 0;) {
        if (place_in_use(place) != 0) {
            remove_path_quietly(place_path(place));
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

MappedBytes::MappedBytes(MappedBytes&& other) noexcept : data(other.data), length(other.length), native(other.native) {
    other.data = nullptr;
    other.length = 0;
    other.native = -1;
}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
    if (this != &other) {
        MappedBytes dropped(std::move(*this));
        data = other.data;
        length = other.length;
        native = other.native;
        other.data = nullptr;
        other.length = 0;
        other.native = -1;
    }
    return *this;
}

MappedBytes::~MappedBytes() {
    if (data != nullptr) {
        platform_internal::unmap(data, length, native);
    }
}

namespace {

// Whether `letter` separates the parts of a path on this system.
bool is_separator(char letter) {
#ifdef _WIN32
    return letter == '/' || letter == '\\';
#else
    return letter == '/';
#endif
}

// Whether a path's folder part may end at `letter`: a separator, or on
// Windows the colon of a drive ("C:name").
bool ends_folder_part(char letter) {
#ifdef _WIN32
    return is_separator(letter) || letter == ':';
#else
    return is_separator(letter);
#endif
}

}  // namespace

namespace {

// Folders kept open for the verbs, read by the signal handler's clean-up:
// a place's path is complete before its flag is set, and the flag cleared
// before the place is reused.
constexpr std::size_t FOLDER_PLACES = 64;
struct FolderPlace {
    volatile std::sig_atomic_t in_use = 0;
    std::intptr_t native = -1;
    std::array<char, BUILT_IN_PATH_ROOM> path{};
};
std::array<FolderPlace, FOLDER_PLACES> folder_places{};

}  // namespace

int platform_internal::keep_folder(const std::string& path, std::intptr_t native) {
    const std::string whole = without_closing_separators(path);
    for (std::size_t place = 0; place < FOLDER_PLACES; ++place) {
        FolderPlace& one = folder_places[place];
        if (one.in_use == 0 && whole.size() < one.path.size()) {
            std::memcpy(one.path.data(), whole.c_str(), whole.size() + 1);
            one.native = native;
            one.in_use = 1;
            return static_cast<int>(place);
        }
    }
    return -1;
}

std::intptr_t platform_internal::forget_folder(int slot) {
    FolderPlace& one = folder_places.at(static_cast<std::size_t>(slot));
    one.in_use = 0;
    const std::intptr_t native = one.native;
    one.native = -1;
    return native;
}

namespace {

// The kept folder opened by the first `length` bytes of `path`, without
// their closing separators (a root kept whole); null if none. Safe in a
// signal handler.
FolderPlace* place_named(const char* path, std::size_t length) {
    while (length > 1 && is_separator(path[length - 1])) {
        --length;
    }
    if (length == 0) {
        return nullptr;
    }
    for (FolderPlace& one : folder_places) {
        if (one.in_use != 0 && std::strncmp(one.path.data(), path, length) == 0 && one.path[length] == '\0') {
            return &one;
        }
    }
    return nullptr;
}

}  // namespace

std::intptr_t platform_internal::folder_of(const char* path, std::size_t& name_at) {
    std::size_t length = std::strlen(path);
    while (length > 0 && !ends_folder_part(path[length - 1])) {
        --length;
    }
    name_at = length;
    const FolderPlace* found = place_named(path, length);
    return found == nullptr ? -1 : found->native;
}

OpenedFolder::OpenedFolder(OpenedFolder&& other) noexcept : slot(other.slot) { other.slot = -1; }

OpenedFolder& OpenedFolder::operator=(OpenedFolder&& other) noexcept {
    if (this != &other) {
        OpenedFolder dropped(std::move(*this));
        slot = other.slot;
        other.slot = -1;
    }
    return *this;
}

void platform_internal::release_folder(const char* path) {
    FolderPlace* found = place_named(path, std::strlen(path));
    if (found != nullptr && found->native != -1) {
        const std::intptr_t native = found->native;
        found->native = -1;
        close_native(native);
    }
}

OpenedFolder::~OpenedFolder() {
    if (slot >= 0) {
        const std::intptr_t native = platform_internal::forget_folder(slot);
        if (native != -1) {
            platform_internal::close_native(native);
        }
    }
}

std::string directory_of(const std::string& path) {
    std::size_t length = path.size();
    while (length > 0 && !ends_folder_part(path[length - 1])) {
        --length;
    }
    return path.substr(0, length);
}

std::string without_closing_separators(const std::string& path) {
    std::size_t length = path.size();
    while (length > 1 && is_separator(path[length - 1]) && !(length == 3 && path[1] == ':')) {
        --length;
    }
    return path.substr(0, length);
}

std::string parent_of(const std::string& path) {
    const std::string whole = without_closing_separators(path);
    const std::string folder = directory_of(whole);
    return folder == whole ? std::string() : without_closing_separators(folder);
}

bool ends_in_dots(const std::string& path) {
    const std::string whole = without_closing_separators(path);
    const std::string last = whole.substr(directory_of(whole).size());
    return last == "." || last == "..";
}

std::string path_in(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory == ".") {
        return name;
    }
    if (ends_folder_part(directory.back())) {
        return directory + name;
    }
#ifdef _WIN32
    // A path that starts "\\?\" goes to the file system as it is: only a
    // backslash parts it.
    if (directory.rfind("\\\\?\\", 0) == 0) {
        return directory + "\\" + name;
    }
#endif
    return directory + "/" + name;
}

bool reserve_cleanup_room(std::size_t count, std::size_t path_room) {
    try {
        reserved_paths.assign(count * path_room, '\0');
        // make_unique value-initialises the flags: every place starts free.
        reserved_in_use = std::make_unique<volatile std::sig_atomic_t[]>(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    reserved_path_room = path_room;
    reserved_places = count;
    return true;
}

CleanupTicket track_for_cleanup(const std::string& path) {
    // From the place after the last one taken, round: an extraction takes a
    // thousand places one after another, and need not pass them all again.
    static std::size_t next = 0;
    const std::size_t places = BUILT_IN_PLACES + reserved_places;
    for (std::size_t step = 0; step < places; ++step) {
        const std::size_t place = (next + step) % places;
        if (place_in_use(place) == 0 && path.size() < place_room(place)) {
            std::memcpy(place_path(place), path.c_str(), path.size() + 1);
            place_in_use(place) = 1;
            next = place + 1;
            return static_cast<CleanupTicket>(place);
        }
    }
    return NO_TICKET;
}

void untrack(CleanupTicket ticket) {
    if (ticket >= 0 && static_cast<std::size_t>(ticket) < BUILT_IN_PLACES + reserved_places) {
        place_in_use(static_cast<std::size_t>(ticket)) = 0;
    }
}

void hold_signals() { platform_internal::signals_held = 1; }

int held_signal() { return platform_internal::pending_signal; }

// The platform layer on POSIX systems: descriptors, signals, flock and
// rename. Chosen by the build everywhere but Windows. The one-step swap
// of two names and the move that never replaces are Linux's renameat2; the
// build probes for it, and without it both answer `unsupported`.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#ifdef TESSVANE_HAVE_GETRANDOM
#include <sys/random.h>
#endif
#ifdef TESSVANE_HAVE_XATTR
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_internal.h"

using platform_internal::pending_signal;
using platform_internal::signals_held;

namespace {

// Ends the process by `signal_number` as if no handler had been installed.
void die_by(int signal_number) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    // If either call fails the handler returns and the run goes on; there
    // is no better way out from inside a handler.
    static_cast<void>(sigaction(signal_number, &default_action, nullptr));
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal_number);
    static_cast<void>(sigprocmask(SIG_UNBLOCK, &unblocked, nullptr));
    static_cast<void>(raise(signal_number));
}

void on_signal(int signal_number) {
    const int saved_errno = errno;
    if (signals_held != 0) {
        pending_signal = signal_number;
    } else {
        platform_internal::remove_tracked_paths();
        die_by(signal_number);
    }
    errno = saved_errno;
}

int as_fd(const FileHandle& file) { return static_cast<int>(file.native); }

// Where a path is used: the opened folder its folder part names and its
// last part, or (AT_FDCWD) the path as given. Allocates nothing.
struct At {
    int folder;
    const char* name;
};

At at(const char* path) {
    std::size_t name_at = 0;
    const std::intptr_t folder = platform_internal::folder_of(path, name_at);
    if (folder < 0) {
        return At{AT_FDCWD, path};
    }
    // "out/" names the opened folder "out" itself.
    return At{static_cast<int>(folder), path[name_at] == '\0' ? "." : path + name_at};
}

At at(const std::string& path) { return at(path.c_str()); }

// Whether a path is used as given, by the plain call of its name.
bool as_given(const At& place) { return place.folder == AT_FDCWD; }

// Each error number the tools tell apart, and its broad kind; any other
// is SysError::other. ENXIO: a socket under a file's name.
constexpr std::pair<int, SysError> ERROR_KINDS[] = {{0, SysError::none},
                                                    {ENOENT, SysError::missing},
                                                    {ENOTDIR, SysError::missing},
                                                    {EACCES, SysError::refused},
                                                    {EPERM, SysError::refused},
                                                    {EROFS, SysError::refused},
                                                    {ELOOP, SysError::loop},
                                                    {EEXIST, SysError::exists},
                                                    {ENOTEMPTY, SysError::exists},
                                                    {EBUSY, SysError::busy},
                                                    {ETXTBSY, SysError::busy},
                                                    {EXDEV, SysError::cross_device},
                                                    {EINVAL, SysError::unsupported},
                                                    {ENOSYS, SysError::unsupported},
                                                    {EOPNOTSUPP, SysError::unsupported},
                                                    {EMLINK, SysError::unsupported},
                                                    {ENXIO, SysError::unsupported},
                                                    {ENOMEM, SysError::no_memory}};

// The broad kind of the error `error`.
SysError classify(int error) {
    for (const auto& [number, kind] : ERROR_KINDS) {
        if (number == error) {
            return kind;
        }
    }
    return SysError::other;
}

SysError last_error() { return classify(errno); }

SysError from_result(int result) { return result == 0 ? SysError::none : last_error(); }

void fill_facts(const struct stat& status, FileFacts& facts) {
    if (S_ISREG(status.st_mode)) {
        facts.type = FileType::regular;
    } else if (S_ISDIR(status.st_mode)) {
        facts.type = FileType::directory;
    } else if (S_ISLNK(status.st_mode)) {
        facts.type = FileType::link;
    } else {
        facts.type = FileType::other;
    }
    facts.mode = static_cast<std::uint32_t>(status.st_mode & 07777);
    facts.owner = static_cast<std::uint32_t>(status.st_uid);
    facts.group = static_cast<std::uint32_t>(status.st_gid);
    facts.device = static_cast<std::uint64_t>(status.st_dev);
    facts.inode = static_cast<std::uint64_t>(status.st_ino);
    facts.links = static_cast<std::uint64_t>(status.st_nlink);
    facts.size = static_cast<std::uint64_t>(status.st_size);
}

// The facts of `name` in the folder `folder` (`flags` as fstatat's take
// them), or of the descriptor `folder` itself for an empty name: with the
// birth time where the system keeps one. -1 with errno on a failure.
int status_facts(int folder, const char* name, int flags, FileFacts& facts) {
#ifdef TESSVANE_HAVE_STATX
    struct statx extended {};
    const int statx_flags = flags | (*name == '\0' ? AT_EMPTY_PATH : 0);
    if (statx(folder, name, statx_flags, STATX_BASIC_STATS | STATX_BTIME, &extended) == 0) {
        struct stat basic {};
        basic.st_mode = extended.stx_mode;
        basic.st_uid = extended.stx_uid;
        basic.st_gid = extended.stx_gid;
        basic.st_dev = makedev(extended.stx_dev_major, extended.stx_dev_minor);
        basic.st_ino = static_cast<ino_t>(extended.stx_ino);
        basic.st_nlink = static_cast<nlink_t>(extended.stx_nlink);
        basic.st_size = static_cast<off_t>(extended.stx_size);
        fill_facts(basic, facts);
        constexpr std::uint64_t NANOSECONDS = 1000000000;
        if ((extended.stx_mask & STATX_BTIME) != 0) {
            facts.born =
                static_cast<std::uint64_t>(extended.stx_btime.tv_sec) * NANOSECONDS + extended.stx_btime.tv_nsec;
        }
        return 0;
    }
    if (errno != ENOSYS) {
        return -1;  // else a kernel (or a filter) without statx: the plain calls
    }
#endif
    struct stat status {};
    if ((*name == '\0' ? fstat(folder, &status) : fstatat(folder, name, &status, flags)) != 0) {
        return -1;
    }
    fill_facts(status, facts);
    return 0;
}

#ifdef TESSVANE_HAVE_XATTR
// Whether an extended attribute travels with the file's contents: the
// user's own, and the access control list.
bool carried_attribute(const char* name) {
    return std::strncmp(name, "user.", 5) == 0 || std::strcmp(name, "system.posix_acl_access") == 0;
}

// Whether a refusal to list, read or set attributes only says that the
// file system has none, or that this user may not set them.
bool attributes_refused(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP || error == EPERM || error == EACCES || error == ENODATA;
}

// Gives the new file `fd` the carried extended attributes of the file at
// `path`, as far as this user may set them; false on any other error.
bool copy_extended_attributes_of(const char* path, int fd) {
    const ssize_t listed = listxattr(path, nullptr, 0);
    if (listed <= 0) {
        return listed == 0 || attributes_refused(errno);
    }
    std::vector<char> names(static_cast<std::size_t>(listed));
    const ssize_t length = listxattr(path, names.data(), names.size());
    if (length < 0) {
        return attributes_refused(errno);  // ERANGE, a list that grew meanwhile, is an error like any other
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < static_cast<std::size_t>(length); at += std::strlen(&names[at]) + 1) {
        const char* name = &names[at];
        if (!carried_attribute(name)) {
            continue;
        }
        const ssize_t size = getxattr(path, name, nullptr, 0);
        if (size < 0) {
            if (attributes_refused(errno)) {
                continue;
            }
            return false;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = getxattr(path, name, value.data(), value.size());
        if (got < 0) {
            if (attributes_refused(errno)) {
                continue;
            }
            return false;
        }
        if (fsetxattr(fd, name, value.data(), static_cast<std::size_t>(got), 0) != 0 && !attributes_refused(errno)) {
            return false;
        }
    }
    return true;
}
#else
// A system without extended attributes: nothing to carry.
bool copy_extended_attributes_of(const char* /*path*/, int /*fd*/) { return true; }
#endif

// Repeats `call` (a read or write of what is left) until all `size` bytes
// have gone, resuming after an interrupted or partial call; false on an
// error, or a call that makes no progress (an early end of file).
template <typename Byte, typename Call>
bool repeat_until_done(Byte* data, std::size_t size, Call call) {
    while (size > 0) {
        const ssize_t done = call(data, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// Copies what is left to read of `source` into `target` through `buffer`.
bool copy_bytes(int source, const FileHandle& target, unsigned char* buffer, std::size_t buffer_size) {
    for (;;) {
        const ssize_t got = read(source, buffer, buffer_size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!write_all(target, buffer, static_cast<std::size_t>(got))) {
            return false;
        }
    }
}

// Whether a copy's target is put on disk before it is closed.
enum class Durable { no, yes };

// Copies the file at `from` into `target_fd`, which the handle then owns,
// and closes both.
SysError copy_and_close(int source, int target_fd, unsigned char* buffer, std::size_t buffer_size, Durable durable) {
    FileHandle reading;
    reading.native = source;
    FileHandle writing;
    writing.native = target_fd;
    if (!copy_bytes(source, writing, buffer, buffer_size) || (durable == Durable::yes && fsync(target_fd) != 0)) {
        return last_error() == SysError::none ? SysError::other : last_error();
    }
    const bool read_closed = close_file(reading);
    return close_file(writing) && read_closed ? SysError::none : SysError::other;
}

}  // namespace

void platform_internal::remove_path_quietly(const char* path) {
    const At place = at(path);
    if (unlinkat(place.folder, place.name, 0) != 0 && errno == EISDIR) {
        static_cast<void>(unlinkat(place.folder, place.name, AT_REMOVEDIR));
    }
}

void platform_internal::close_native(std::intptr_t native) { static_cast<void>(close(static_cast<int>(native))); }

int last_error_code() { return errno; }

std::string error_text(int code) {
    if (code == CHANGED_FILE_CODE) {
        return CHANGED_FILE_TEXT;
    }
    return code == CHANGED_WHILE_READ_CODE ? std::string(CHANGED_WHILE_READ_TEXT) : std::string(std::strerror(code));
}

SysError look_at(const std::string& path, Links links, FileFacts& facts) {
    facts = FileFacts{};
    const At place = at(path);
    if (status_facts(place.folder, place.name, links == Links::follow ? 0 : AT_SYMLINK_NOFOLLOW, facts) != 0) {
        facts = FileFacts{};
        return errno == ENOENT ? SysError::none : last_error();
    }
    return SysError::none;
}

SysError open_folder(const std::string& path, Links links, OpenedFolder& folder, FileFacts& facts) {
    const std::string whole = without_closing_separators(path);
    if (whole.empty() || whole == ".") {
        const SysError looked = look_at(".", Links::follow, facts);
        return looked != SysError::none || facts.type == FileType::directory ? looked : SysError::not_regular;
    }
    const At place = at(whole);
    const int fd = openat(place.folder, place.name,
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        return errno == ENOTDIR ? SysError::not_regular : last_error();
    }
    FileFacts opened;
    if (status_facts(fd, "", 0, opened) != 0) {
        const int saved = errno;
        static_cast<void>(close(fd));
        errno = saved;
        return last_error();
    }
    const int slot = platform_internal::keep_folder(whole, fd);
    if (slot < 0) {
        static_cast<void>(close(fd));
        errno = EMFILE;  // no room for another opened folder
        return SysError::other;
    }
    folder = OpenedFolder{};
    folder.slot = slot;
    facts = opened;
    return SysError::none;
}

bool links_are_seen() { return true; }

SysError read_link(const std::string& path, std::string& target) {
    struct stat status {};
    const At place = at(path);
    if (fstatat(place.folder, place.name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return last_error();
    }
    target.assign(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t length = as_given(place) ? readlink(place.name, target.data(), target.size())
                                           : readlinkat(place.folder, place.name, target.data(), target.size());
    if (length < 0) {
        return last_error();
    }
    if (static_cast<std::size_t>(length) >= target.size()) {
        return SysError::other;  // the link changed while it was read
    }
    target.resize(static_cast<std::size_t>(length));
    return SysError::none;
}

SysError write_access(const std::string& path) {
    const At place = at(path);
    return from_result(as_given(place) ? access(place.name, W_OK) : faccessat(place.folder, place.name, W_OK, 0));
}

std::uint32_t running_user() { return static_cast<std::uint32_t>(geteuid()); }

SysError owned_by_running_user(const std::string& /*path*/, const FileFacts& facts, bool& own) {
    own = facts.owner == running_user();
    return SysError::none;
}

bool owners_are_numbered() { return true; }

SysError open_for_reading(const std::string& path, Links links, FileHandle& file, FileFacts& facts) {
    // O_NONBLOCK: a FIFO that took a regular file's place must not stall the run.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::follow ? 0 : O_NOFOLLOW);
    const At place = at(path);
    const int fd = openat(place.folder, place.name, flags);
    if (fd < 0) {
        return last_error();
    }
    file.native = fd;
    if (status_facts(fd, "", 0, facts) != 0) {
        return last_error();
    }
    if (facts.type != FileType::regular) {
        return close_file(file) ? SysError::not_regular : SysError::other;
    }
    return SysError::none;
}

bool read_exact(const FileHandle& file, unsigned char* data, std::size_t size) {
    errno = 0;
    const bool read_all =
        repeat_until_done(data, size, [&](unsigned char* at, std::size_t left) { return read(as_fd(file), at, left); });
    if (!read_all && errno == 0) {
        errno = CHANGED_WHILE_READ_CODE;  // it ended before its size
    }
    return read_all;
}

ReadEnd read_to_end(const FileHandle& file, unsigned char* data, std::size_t size) {
    unsigned char spare = 0;
    std::size_t got = 0;
    for (;;) {
        iovec parts[2] = {{data + got, size - got}, {&spare, 1}};
        const ssize_t read = readv(as_fd(file), parts, 2);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            return ReadEnd::failed;
        }
        if (static_cast<std::size_t>(read) > size - got) {
            return ReadEnd::grew;
        }
        got += static_cast<std::size_t>(read);
        // A regular file gives all that was asked unless it ends first.
        if (read == 0 || got == size) {
            return got == size ? ReadEnd::exact : ReadEnd::shrank;
        }
    }
}

bool write_all(const FileHandle& file, const unsigned char* data, std::size_t size) {
    return repeat_until_done(data, size,
                             [&](const unsigned char* at, std::size_t left) { return write(as_fd(file), at, left); });
}

bool close_file(FileHandle& file) {
    const int fd = as_fd(file);
    file.native = -1;
    return close(fd) == 0;
}

void platform_internal::unmap(const unsigned char* data, std::size_t length, std::intptr_t /*native*/) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): munmap takes what mmap gave
    static_cast<void>(munmap(const_cast<unsigned char*>(data), length));
}

bool map_file(const FileHandle& file, std::size_t length, MappedBytes& mapped) {
    if (length == 0) {
        return false;
    }
    void* address = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, as_fd(file), 0);
    if (address == MAP_FAILED) {
        return false;
    }
    mapped = MappedBytes{};
    mapped.data = static_cast<const unsigned char*>(address);
    mapped.length = length;
    return true;
}

bool list_directory(const char* path, const std::function<void(const char*, EntryType)>& visit) {
    const std::string itself = path_in(path, ".");
    const At place = at(itself);
    DIR* directory = nullptr;
    if (as_given(place)) {
        directory = opendir(path);
    } else {
        const int fd = openat(place.folder, place.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        directory = fd < 0 ? nullptr : fdopendir(fd);
        if (fd >= 0 && directory == nullptr) {
            const int saved = errno;
            static_cast<void>(close(fd));
            errno = saved;
        }
    }
    if (directory == nullptr && errno == ENOMEM) {
        throw std::bad_alloc();
    }
    if (directory == nullptr) {
        return false;
    }
    bool complete = false;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(directory);
        if (entry == nullptr) {
            complete = errno == 0;
            break;
        }
        EntryType type = EntryType::other;
        if (entry->d_type == DT_REG) {
            type = EntryType::regular;
        } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            type = EntryType::unknown;
        }
        visit(entry->d_name, type);
    }
    return closedir(directory) == 0 && complete;
}

namespace {

// Whether `letter` is an ASCII letter, whatever the locale.
bool ascii_letter(char letter) { return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'); }

// The most letters whose cases are looked up one by one.
constexpr std::size_t MOST_CASED_LETTERS = 20;

}  // namespace

std::size_t letter_case_looks(const std::string& name) {
    const auto letters = static_cast<std::size_t>(std::count_if(name.begin(), name.end(), ascii_letter));
    return letters > MOST_CASED_LETTERS ? std::size_t{1} << MOST_CASED_LETTERS : std::size_t{1} << letters;
}

bool find_letter_cases(const std::string& directory, const std::string& name,
                       const std::function<void(const std::string&)>& found) {
    std::vector<std::size_t> letters;
    for (std::size_t at = 0; at < name.size(); ++at) {
        if (ascii_letter(name[at])) {
            letters.push_back(at);
        }
    }
    if (letters.size() > MOST_CASED_LETTERS) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::string variant = name;
    const std::string prefix = path_in(directory, "");
    std::string path;
    struct stat status {};
    for (std::size_t mask = 0; mask < (std::size_t{1} << letters.size()); ++mask) {
        for (std::size_t bit = 0; bit < letters.size(); ++bit) {
            // Bit set: lower case; ASCII letters differ in their bit 0x20.
            const auto upper = static_cast<char>(name[letters[bit]] & ~0x20);
            variant[letters[bit]] = ((mask >> bit) & 1U) != 0 ? static_cast<char>(upper | 0x20) : upper;
        }
        path.assign(prefix).append(variant);
        const At place = at(path);
        if (fstatat(place.folder, place.name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            found(variant);
        } else if (errno != ENOENT) {
            return false;
        }
    }
    return true;
}

SysError create_exclusive(const std::string& path, FileHandle& file) {
    constexpr mode_t PLAIN_CREATE_MODE = 0666;
    const At place = at(path);
    const int fd = openat(place.folder, place.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PLAIN_CREATE_MODE);
    if (fd < 0) {
        return last_error();
    }
    file.native = fd;
    return SysError::none;
}

namespace {

// Gives the new file `fd` the carried extended attributes of the file
// `earlier` at `path`. In an opened folder they are read from the very
// file that was looked at, by a descriptor of it, never from what a folder
// swapped above it meanwhile leads to; a file whose name lists none (most
// often the case) costs the one look at the list.
bool copy_extended_attributes(const std::string& path, const FileFacts& earlier, int fd) {
#ifdef TESSVANE_HAVE_XATTR
    const At place = at(path);
    if (!as_given(place)) {
        const ssize_t listed = listxattr(path.c_str(), nullptr, 0);
        if (listed <= 0) {
            return listed == 0 || attributes_refused(errno);
        }
        const int earlier_fd = openat(place.folder, place.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (earlier_fd < 0) {
            return false;
        }
        FileFacts found;
        const bool looked = status_facts(earlier_fd, "", 0, found) == 0;
        bool copied = false;
        bool without_proc = false;
        // A look that fails leaves its errno to say why.
        if (looked && (found.type != FileType::regular || !same_file(found, earlier))) {
            errno = CHANGED_FILE_CODE;
        } else if (looked) {
            char through[32];
            static_cast<void>(std::snprintf(through, sizeof through, "/proc/self/fd/%d", earlier_fd));
            copied = copy_extended_attributes_of(through, fd);
            without_proc = !copied && errno == ENOENT;  // no /proc: a live descriptor is never missing
        }
        const int error = errno;
        static_cast<void>(close(earlier_fd));
        errno = error;
        if (!without_proc) {
            return copied;
        }
    }
#endif
    static_cast<void>(earlier);
    return copy_extended_attributes_of(path.c_str(), fd);
}

}  // namespace

bool copy_attributes(const FileHandle& file, const FileFacts& earlier, const std::string& earlier_path,
                     FileFacts& made) {
    if (status_facts(as_fd(file), "", 0, made) != 0) {
        return false;
    }
    const auto owner = static_cast<uid_t>(earlier.owner);
    const auto group = static_cast<gid_t>(earlier.group);
    const bool owned_alike = made.owner == owner && made.group == group;
    if (!owned_alike) {
        // Only root may give a file away; a user may still set its group.
        if (fchown(as_fd(file), owner, group) != 0) {
            if (errno != EPERM) {
                return false;
            }
            if (made.group != group && fchown(as_fd(file), static_cast<uid_t>(-1), group) != 0 && errno != EPERM) {
                return false;
            }
        }
    }
    // After the change of owner, which clears the set-id bits; the
    // permission bits only, and only when the new file's differ (most
    // often they are the same: a call saved a file).
    const bool mode_alike = (made.mode & 07777) == (earlier.mode & 0777);
    if ((!owned_alike || !mode_alike) && fchmod(as_fd(file), static_cast<mode_t>(earlier.mode & 0777)) != 0) {
        return false;
    }
    // Last, since an access control list also sets the group bits.
    return copy_extended_attributes(earlier_path, earlier, as_fd(file));
}

SysError link_file(const std::string& path, const std::string& link_path) {
    const At from = at(path);
    const At to = at(link_path);
    return from_result(as_given(from) && as_given(to) ? link(from.name, to.name)
                                                      : linkat(from.folder, from.name, to.folder, to.name, 0));
}

namespace {

// Opens the file at `path` with `flags`, never through a link and never
// waiting (a FIFO put there), only if it is the very file `expected`: -1
// otherwise, with errno saying why (CHANGED_FILE_CODE for another file).
int open_very_file(const std::string& path, int flags, const FileFacts& expected) {
    const At place = at(path);
    const int fd = openat(place.folder, place.name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A link, or a FIFO without a reader: never a regular file.
        if (errno == ELOOP || errno == ENXIO) {
            errno = CHANGED_FILE_CODE;
        }
        return -1;
    }
    FileFacts found;
    if (status_facts(fd, "", 0, found) != 0) {
        found = FileFacts{};
    }
    if (found.type != FileType::regular || !same_file(found, expected)) {
        static_cast<void>(close(fd));
        errno = CHANGED_FILE_CODE;
        return -1;
    }
    return fd;
}

}  // namespace

SysError copy_into_new_file(const std::string& from, const FileFacts& expected, const std::string& to,
                            unsigned char* buffer, std::size_t buffer_size) {
    constexpr mode_t KEPT_COPY_MODE = 0600;
    const int source = open_very_file(from, O_RDONLY, expected);
    if (source < 0) {
        return last_error() == SysError::exists ? SysError::other : last_error();
    }
    const At place = at(to);
    const int target = openat(place.folder, place.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, KEPT_COPY_MODE);
    if (target < 0) {
        const SysError error = last_error();
        static_cast<void>(close(source));
        return error;
    }
    return copy_and_close(source, target, buffer, buffer_size, Durable::no);
}

SysError copy_over_file(const std::string& from, const std::string& to, const FileFacts& expected,
                        unsigned char* buffer, std::size_t buffer_size, bool& cut) {
    cut = false;
    const At place = at(from);
    const int source = openat(place.folder, place.name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (source < 0) {
        return last_error();
    }
    // Cut only once it is known to be the file meant.
    const int target = open_very_file(to, O_WRONLY, expected);
    if (target < 0 || ftruncate(target, 0) != 0) {
        const SysError error = last_error();
        if (target >= 0) {
            static_cast<void>(close(target));
        }
        static_cast<void>(close(source));
        return error;
    }
    cut = true;
    // A file rewritten where it stands keeps no earlier bytes under another
    // name once it is cut: its new ones go to disk before it is done with.
    return copy_and_close(source, target, buffer, buffer_size, Durable::yes);
}

#ifdef TESSVANE_HAVE_RENAMEAT2
SysError swap_files(const std::string& first, const std::string& second) {
    const At one = at(first);
    const At other = at(second);
    return from_result(renameat2(one.folder, one.name, other.folder, other.name, RENAME_EXCHANGE));
}

SysError move_no_replace(const std::string& from, const std::string& to) {
    const At source = at(from);
    const At target = at(to);
    return from_result(renameat2(source.folder, source.name, target.folder, target.name, RENAME_NOREPLACE));
}
#else
SysError swap_files(const std::string& /*first*/, const std::string& /*second*/) { return SysError::unsupported; }

SysError move_no_replace(const std::string& /*from*/, const std::string& /*to*/) { return SysError::unsupported; }
#endif

SysError move_over(const std::string& from, const std::string& to) {
    const At source = at(from);
    const At target = at(to);
    return from_result(as_given(source) && as_given(target)
                           ? rename(source.name, target.name)
                           : renameat(source.folder, source.name, target.folder, target.name));
}

SysError remove_file(const std::string& path) {
    const At place = at(path);
    return from_result(as_given(place) ? unlink(place.name) : unlinkat(place.folder, place.name, 0));
}

namespace {

// Opens `path` with `flags`, has `call` act on the descriptor, and closes
// it: the call's failure first, then the close's.
template <typename Call>
SysError on_opened(const std::string& path, int flags, Call call) {
    const At place = at(path.empty() ? "." : path.c_str());
    const int fd = openat(place.folder, place.name, flags | O_CLOEXEC);
    if (fd < 0) {
        return last_error();
    }
    const SysError done = from_result(call(fd));
    const int saved = errno;
    const bool closed = close(fd) == 0;
    if (done != SysError::none) {
        errno = saved;
        return done;
    }
    return closed ? SysError::none : last_error();
}

}  // namespace

SysError sync_path(const std::string& path) {
    return on_opened(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, [](int fd) { return fsync(fd); });
}

SysError start_writeback(const std::string& path) {
#ifdef TESSVANE_HAVE_SYNC_FILE_RANGE
    return on_opened(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK,
                     [](int fd) { return sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); });
#else
    static_cast<void>(path);
    return SysError::unsupported;
#endif
}

SysError sync_file(const FileHandle& file) { return from_result(fsync(as_fd(file))); }

SysError start_file_writeback(const FileHandle& file) {
#ifdef TESSVANE_HAVE_SYNC_FILE_RANGE
    return from_result(sync_file_range(as_fd(file), 0, 0, SYNC_FILE_RANGE_WRITE));
#else
    static_cast<void>(file);
    return SysError::unsupported;
#endif
}

SysError sync_file_system(const std::string& folder) {
#ifdef TESSVANE_HAVE_SYNCFS
    return on_opened(folder, O_RDONLY | O_DIRECTORY, [](int fd) { return syncfs(fd); });
#else
    static_cast<void>(folder);
    return SysError::unsupported;
#endif
}

SysError absolute_path(const std::string& path, std::string& absolute) {
    if (!path.empty() && path.front() == '/') {
        absolute = path;
        return SysError::none;
    }
    char working[PATH_MAX];
    if (getcwd(working, sizeof working) == nullptr) {
        return last_error();
    }
    absolute = path_in(working, path.empty() ? std::string(".") : path);
    return SysError::none;
}

SysError make_directory(const std::string& path) {
    constexpr mode_t PLAIN_DIRECTORY_MODE = 0777;
    const At place = at(path);
    return from_result(as_given(place) ? mkdir(place.name, PLAIN_DIRECTORY_MODE)
                                       : mkdirat(place.folder, place.name, PLAIN_DIRECTORY_MODE));
}

SysError remove_directory(const std::string& path) {
    const At place = at(path);
    return from_result(as_given(place) ? rmdir(place.name) : unlinkat(place.folder, place.name, AT_REMOVEDIR));
}

SysError probe_sharing(const std::string& /*path*/) { return SysError::none; }

SysError final_path(const std::string& path, std::string& final) {
    final = path;
    return SysError::none;
}

SysError set_file_attributes(const std::string& /*path*/, std::uint32_t /*attributes*/) { return SysError::none; }

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

bool random_bits(std::uint64_t& value) {
#ifdef TESSVANE_HAVE_GETRANDOM
    if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) {
        return true;
    }
    if (errno != ENOSYS) {
        return false;
    }
#endif
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    FileHandle source;
    source.native = fd;
    const bool read = read_exact(source, reinterpret_cast<unsigned char*>(&value), sizeof value);
    return close_file(source) && read;
}

LockOutcome lock_directories(const std::vector<LockRequest>& requests, std::vector<FileHandle>& locks,
                             std::vector<FileFacts>& locked, long wait_milliseconds, std::size_t& failed_request) {
    constexpr long POLL_NANOSECONDS = 10L * 1000 * 1000;
    struct Held {
        FileHandle file;
        FileFacts facts;
        bool exclusive = false;
        std::size_t request = 0;
    };
    std::vector<Held> held;
    for (std::size_t index = 0; index < requests.size(); ++index) {
        const LockRequest& request = requests[index];
        failed_request = index;
        const std::string& directory = request.directory;
        const At place = at(directory.empty() ? "." : directory.c_str());
        const int fd = openat(place.folder, place.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
            continue;  // nothing can be made there
        }
        if (fd < 0) {
            return LockOutcome::failed;
        }
        Held one;
        one.file.native = fd;
        one.exclusive = request.mode == LockMode::exclusive;
        one.request = index;
        if (status_facts(fd, "", 0, one.facts) != 0) {
            return LockOutcome::failed;
        }
        held.push_back(std::move(one));
    }
    std::sort(held.begin(), held.end(), [](const Held& left, const Held& right) {
        return left.facts.device != right.facts.device ? left.facts.device < right.facts.device
                                                       : left.facts.inode < right.facts.inode;
    });
    // One lock per directory, exclusive if any request asks for it.
    std::vector<Held> unique;
    for (Held& one : held) {
        if (!unique.empty() && same_file(unique.back().facts, one.facts)) {
            unique.back().exclusive = unique.back().exclusive || one.exclusive;
            continue;
        }
        unique.push_back(std::move(one));
    }
    timespec start{};
    if (clock_gettime(CLOCK_MONOTONIC, &start) != 0) {
        return LockOutcome::failed;
    }
    for (const Held& one : unique) {
        failed_request = one.request;
        while (flock(as_fd(one.file), (one.exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                return LockOutcome::failed;
            }
            timespec now{};
            if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
                return LockOutcome::failed;
            }
            const long long waited = (static_cast<long long>(now.tv_sec) - start.tv_sec) * 1000 +
                                     (static_cast<long long>(now.tv_nsec) - start.tv_nsec) / 1000000LL;
            if (waited >= wait_milliseconds) {
                return LockOutcome::timed_out;
            }
            const timespec pause{0, POLL_NANOSECONDS};
            static_cast<void>(nanosleep(&pause, nullptr));
        }
    }
    for (Held& one : unique) {
        locked.push_back(one.facts);
        locks.push_back(std::move(one.file));
    }
    return LockOutcome::locked;
}

bool install_signal_handlers() {
    constexpr int HANDLED[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction handled {};
    handled.sa_handler = on_signal;
    handled.sa_flags = SA_RESTART;
    sigemptyset(&handled.sa_mask);
    for (const int signal_number : HANDLED) {
        sigaddset(&handled.sa_mask, signal_number);
    }
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    for (const int signal_number : HANDLED) {
        if (sigaction(signal_number, &handled, nullptr) != 0) {
            return false;
        }
    }
    return sigaction(SIGPIPE, &ignored, nullptr) == 0 && sigaction(SIGXFSZ, &ignored, nullptr) == 0;
}

void end_by_signal(int signal_number) {
    platform_internal::remove_tracked_paths();
    die_by(signal_number);
    _exit(128 + signal_number);  // only if the signal could not end the process
}

namespace {

// The line end_run_if_mapped_file_shrinks() was given.
const char* shrunk_text = nullptr;

// SIGBUS: a page of a mapped file is gone. Only async-signal-safe calls.
void on_mapped_file_shrunk(int /*signal_number*/) {
    if (shrunk_text != nullptr) {
        static_cast<void>(write(STDERR_FILENO, shrunk_text, std::strlen(shrunk_text)));
    }
    platform_internal::remove_tracked_paths();
    _exit(1);
}

}  // namespace

bool end_run_if_mapped_file_shrinks(const char* text) {
    shrunk_text = text;
    struct sigaction action {};
    action.sa_handler = on_mapped_file_shrunk;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, nullptr) == 0;
}

std::string unmakeable_path_reason(const std::string& /*path*/) { return {}; }

bool write_text(std::FILE* stream, const char* text, std::size_t length) {
    return std::fwrite(text, 1, length, stream) == length;
}

bool closed_pipe(int code) { return code == EPIPE; }

bool mapped_bytes_lost(int code) { return code == EFAULT; }

void end_by_closed_pipe() { end_by_signal(SIGPIPE); }

void remove_tracked_and_exit(int status) {
    platform_internal::remove_tracked_paths();
    _exit(status);
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

SysError change_directory(const std::string& path) { return from_result(chdir(path.c_str())); }

bool set_binary_stdout() { return true; }

std::vector<std::string> command_line(int argc, char** argv) { return {argv, argv + argc}; }

void prepare_text_output() {}

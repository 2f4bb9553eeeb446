// The platform layer on POSIX systems: descriptors, signals, flock and
// rename. Chosen by the build everywhere but Windows. The one-step swap
// of two names and the move that never replaces are Linux's renameat2; the
// build probes for it, and without it the earlier file is kept by a hard
// link or a move aside, and a no-replace move is a hard link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef TESSVANE_HAVE_GETRANDOM
#include <sys/random.h>
#endif
#ifdef TESSVANE_HAVE_XATTR
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_internal.h"

using platform_internal::held_signal;
using platform_internal::signals_held;

namespace {

// Ends the process by `signal_number` as if no handler had been installed.
void end_by_signal(int signal_number) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    // If either call fails the handler returns and the run goes on; there
    // is no better way out from inside a handler.
    static_cast<void>(sigaction(signal_number, &default_action, nullptr));
    static_cast<void>(raise(signal_number));
}

void on_signal(int signal_number) {
    const int saved_errno = errno;
    if (signals_held != 0) {
        held_signal = signal_number;
    } else {
        platform_internal::remove_registered_temporaries();
        end_by_signal(signal_number);
    }
    errno = saved_errno;
}

int as_fd(const FileHandle& file) { return static_cast<int>(file.native); }

#ifdef TESSVANE_HAVE_XATTR
// Whether an extended attribute travels with the file's contents: the
// user's own, and the access control list.
bool carried_attribute(const char* name) {
    return std::strncmp(name, "user.", 5) == 0 || std::strcmp(name, "system.posix_acl_access") == 0;
}

// Whether a refusal to list, read or set attributes only says that the
// file system has none, or that this user may not set them: the run goes
// on, as with owners.
bool attributes_refused(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP || error == EPERM || error == EACCES || error == ENODATA;
}

// Gives the new file `fd` the carried extended attributes of the file at
// `path`, as far as this user may set them; false on any other error.
bool copy_extended_attributes(const std::string& path, int fd) {
    const ssize_t listed = listxattr(path.c_str(), nullptr, 0);
    if (listed <= 0) {
        return listed == 0 || attributes_refused(errno);
    }
    std::vector<char> names(static_cast<std::size_t>(listed));
    const ssize_t length = listxattr(path.c_str(), names.data(), names.size());
    if (length < 0) {
        return attributes_refused(errno);  // ERANGE, a list that grew meanwhile, is an error like any other
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < static_cast<std::size_t>(length); at += std::strlen(&names[at]) + 1) {
        const char* name = &names[at];
        if (!carried_attribute(name)) {
            continue;
        }
        const ssize_t size = getxattr(path.c_str(), name, nullptr, 0);
        if (size < 0) {
            if (attributes_refused(errno)) {
                continue;
            }
            return false;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = getxattr(path.c_str(), name, value.data(), value.size());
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
bool copy_extended_attributes(const std::string& /*path*/, int /*fd*/) { return true; }
#endif

// Failures of open that say the file is not there for this user.
bool means_absent(int error) {
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP ||
           // a socket under a resource name cannot be opened as a file
           error == ENXIO;
}

}  // namespace

void platform_internal::remove_path_quietly(const char* path) {
    if (unlink(path) != 0 && errno == EISDIR) {
        static_cast<void>(rmdir(path));
    }
}

void platform_internal::close_native(std::intptr_t native) { static_cast<void>(close(static_cast<int>(native))); }

OpenOutcome open_resource(const char* name, FileHandle& file, std::uint64_t& size) {
    // O_NONBLOCK: a FIFO under a resource name must not stall the run.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return means_absent(errno) ? OpenOutcome::absent : OpenOutcome::failed;
    }
    file.native = fd;
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return OpenOutcome::failed;
    }
    if (!S_ISREG(status.st_mode)) {
        return close_file(file) ? OpenOutcome::absent : OpenOutcome::failed;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    return OpenOutcome::opened;
}

bool read_exact(const FileHandle& file, unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = read(as_fd(file), data, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_all(const FileHandle& file, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = write(as_fd(file), data, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool close_file(FileHandle& file) {
    const int fd = as_fd(file);
    file.native = -1;
    return close(fd) == 0;
}

bool list_directory(const char* path, const std::function<void(const char*, EntryType)>& visit) {
    DIR* directory = opendir(path);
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

bool query_regular_file(const char* name, bool& regular) {
    struct stat status {};
    if (stat(name, &status) != 0) {
        regular = false;
        return means_absent(errno);
    }
    regular = S_ISREG(status.st_mode);
    return true;
}

bool inspect_output(const char* name, OutputTarget& target) {
    // Enough links to follow any chain the system itself would follow.
    constexpr int MAX_LINK_HOPS = 40;
    target = OutputTarget{};
    std::string path = name;
    for (int hops = 0;; ++hops) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) {
            target.path = path;
            return errno == ENOENT;
        }
        // In a shared directory (sticky and writable by all, like /tmp) a
        // link or file is used only if it is this user's or the directory
        // owner's, as the kernel's protected links and files would have
        // it, whatever the machine's settings: else another user could
        // steer the run into replacing a file of theirs choosing.
        struct stat directory {};
        const std::string parent = directory_of(path);
        if (stat(parent.empty() ? "." : parent.c_str(), &directory) != 0) {
            return false;
        }
        const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
        const bool trusted = !shared || status.st_uid == geteuid() || status.st_uid == directory.st_uid;
        if (!trusted) {
            target.path = path;
            target.exists = true;  // there, and not to be written
            return true;
        }
        if (!S_ISLNK(status.st_mode)) {
            target.path = path;
            target.exists = true;
            // The permission bits only: a new file never gets the set-id
            // or sticky bits of the one it replaces.
            target.mode = static_cast<std::uint32_t>(status.st_mode & 0777);
            target.owner = static_cast<std::uint32_t>(status.st_uid);
            target.group = static_cast<std::uint32_t>(status.st_gid);
            target.links = static_cast<std::uint64_t>(status.st_nlink);
            if (S_ISREG(status.st_mode)) {
                if (access(path.c_str(), W_OK) == 0) {
                    target.replaceable = true;
                } else if (errno != EACCES && errno != EROFS && errno != ETXTBSY) {
                    return false;
                }
            }
            return true;
        }
        if (hops == MAX_LINK_HOPS) {
            return false;
        }
        std::string link(static_cast<std::size_t>(status.st_size) + 1, '\0');
        const ssize_t length = readlink(path.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<std::size_t>(length) >= link.size()) {
            return false;  // failed, or the link changed while it was read
        }
        link.resize(static_cast<std::size_t>(length));
        if (link.front() == '/') {
            path = std::move(link);
        } else {
            path = directory_of(path).append(link);
        }
    }
}

CreateOutcome create_exclusive(const std::string& path, FileHandle& file) {
    constexpr mode_t PLAIN_CREATE_MODE = 0666;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PLAIN_CREATE_MODE);
    if (fd < 0) {
        return errno == EEXIST ? CreateOutcome::exists : CreateOutcome::failed;
    }
    file.native = fd;
    return CreateOutcome::created;
}

bool copy_attributes(const FileHandle& file, const OutputTarget& target) {
    if (!target.exists) {
        return true;
    }
    struct stat status {};
    if (fstat(as_fd(file), &status) != 0) {
        return false;
    }
    const auto owner = static_cast<uid_t>(target.owner);
    const auto group = static_cast<gid_t>(target.group);
    if (status.st_uid != owner || status.st_gid != group) {
        // Only root may give a file away; a user may still set its group.
        if (fchown(as_fd(file), owner, group) != 0) {
            if (errno != EPERM) {
                return false;
            }
            if (status.st_gid != group && fchown(as_fd(file), static_cast<uid_t>(-1), group) != 0 && errno != EPERM) {
                return false;
            }
        }
    }
    // After the change of owner, which clears the set-id bits.
    if (fchmod(as_fd(file), static_cast<mode_t>(target.mode)) != 0) {
        return false;
    }
    // Last, since an access control list also sets the group bits.
    return copy_extended_attributes(target.path, as_fd(file));
}

BackupOutcome keep_backup(const std::string& path, const std::string& backup) {
    if (link(path.c_str(), backup.c_str()) == 0) {
        return BackupOutcome::linked;
    }
    if (errno == EEXIST) {
        return BackupOutcome::exists;
    }
    if (errno == EXDEV) {
        return BackupOutcome::in_place_only;  // a mount point: another file system's file
    }
    // File systems without hard links, or that refuse one for this user.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
        return BackupOutcome::failed;
    }
#ifdef TESSVANE_HAVE_RENAMEAT2
    // A kept copy never replaces a file that stands under its name.
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0) {
        return BackupOutcome::moved;
    }
    if (errno == EEXIST) {
        return BackupOutcome::exists;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return BackupOutcome::failed;
    }
#endif
    // No move that refuses to replace: the name's random part keeps it
    // free of anyone else's file.
    return rename(path.c_str(), backup.c_str()) == 0 ? BackupOutcome::moved : BackupOutcome::failed;
}

#ifdef TESSVANE_HAVE_RENAMEAT2
ExchangeOutcome exchange_files(const std::string& first, const std::string& second) {
    if (renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) {
        return ExchangeOutcome::exchanged;
    }
    // Kernels and file systems without the exchange.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        return ExchangeOutcome::unsupported;
    }
    // A mount point (a bind-mounted file, say) cannot be moved over.
    return errno == EBUSY || errno == EXDEV ? ExchangeOutcome::in_place_only : ExchangeOutcome::failed;
}
#else
ExchangeOutcome exchange_files(const std::string& /*first*/, const std::string& /*second*/) {
    return ExchangeOutcome::unsupported;
}
#endif

CreateOutcome copy_file_bytes(const std::string& from, const std::string& to, bool into_existing, unsigned char* buffer,
                              std::size_t buffer_size) {
    constexpr mode_t KEPT_COPY_MODE = 0600;
    const int source = open(from.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (source < 0) {
        return CreateOutcome::failed;
    }
    FileHandle reading;
    reading.native = source;
    const int flags =
        into_existing ? O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC : O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    const int target = open(to.c_str(), flags, KEPT_COPY_MODE);
    if (target < 0) {
        return !into_existing && errno == EEXIST ? CreateOutcome::exists : CreateOutcome::failed;
    }
    FileHandle writing;
    writing.native = target;
    for (;;) {
        const ssize_t got = read(source, buffer, buffer_size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return CreateOutcome::failed;
        }
        if (got == 0) {
            break;
        }
        if (!write_all(writing, buffer, static_cast<std::size_t>(got))) {
            return CreateOutcome::failed;
        }
    }
    const bool read_closed = close_file(reading);
    return close_file(writing) && read_closed ? CreateOutcome::created : CreateOutcome::failed;
}

bool replace_file(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

bool path_exists(const std::string& path, bool& exists) {
    struct stat status {};
    exists = lstat(path.c_str(), &status) == 0;
    return exists || errno == ENOENT;
}

bool ensure_directory(const std::string& path, bool& made) {
    constexpr mode_t PLAIN_DIRECTORY_MODE = 0777;
    made = mkdir(path.c_str(), PLAIN_DIRECTORY_MODE) == 0;
    if (made) {
        return true;
    }
    struct stat status {};
    return errno == EEXIST && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

PlaceOutcome move_no_replace(const std::string& from, const std::string& to) {
#ifdef TESSVANE_HAVE_RENAMEAT2
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return PlaceOutcome::placed;
    }
    if (errno == EEXIST) {
        return PlaceOutcome::exists;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return PlaceOutcome::failed;
    }
    // A kernel or file system without it: the link below is no-replace too.
#endif
    if (link(from.c_str(), to.c_str()) != 0) {
        return errno == EEXIST ? PlaceOutcome::exists : PlaceOutcome::failed;
    }
    if (unlink(from.c_str()) != 0) {
        // Both names hold the file; take back the new one, which is ours.
        static_cast<void>(unlink(to.c_str()));
        return PlaceOutcome::failed;
    }
    return PlaceOutcome::placed;
}

bool remove_directory(const std::string& path) { return rmdir(path.c_str()) == 0; }

bool remove_file(const std::string& path) { return unlink(path.c_str()) == 0; }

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

LockOutcome lock_directories(const std::vector<std::string>& directories, std::vector<FileHandle>& locks) {
    constexpr long POLL_NANOSECONDS = 10L * 1000 * 1000;
    struct Held {
        FileHandle file;
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::vector<Held> held;
    for (const std::string& directory : directories) {
        const int fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
            continue;  // nothing can be made there: staging the output fails
        }
        if (fd < 0) {
            return LockOutcome::failed;
        }
        Held one;
        one.file.native = fd;
        struct stat status {};
        if (fstat(fd, &status) != 0) {
            return LockOutcome::failed;
        }
        one.device = status.st_dev;
        one.inode = status.st_ino;
        held.push_back(std::move(one));
    }
    std::sort(held.begin(), held.end(), [](const Held& left, const Held& right) {
        return left.device != right.device ? left.device < right.device : left.inode < right.inode;
    });
    timespec start{};
    if (clock_gettime(CLOCK_MONOTONIC, &start) != 0) {
        return LockOutcome::failed;
    }
    for (std::size_t at = 0; at < held.size(); ++at) {
        if (at > 0 && held[at].device == held[at - 1].device && held[at].inode == held[at - 1].inode) {
            continue;  // the same directory by another name: locked already
        }
        while (flock(as_fd(held[at].file), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                return LockOutcome::failed;
            }
            timespec now{};
            if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
                return LockOutcome::failed;
            }
            if (now.tv_sec - start.tv_sec > LOCK_WAIT_SECONDS ||
                (now.tv_sec - start.tv_sec == LOCK_WAIT_SECONDS && now.tv_nsec >= start.tv_nsec)) {
                return LockOutcome::timed_out;
            }
            const timespec pause{0, POLL_NANOSECONDS};
            static_cast<void>(nanosleep(&pause, nullptr));
        }
    }
    std::transform(held.begin(), held.end(), std::back_inserter(locks), [](Held& one) { return std::move(one.file); });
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

void release_signals() {
    signals_held = 0;
    const int pending = held_signal;
    if (pending != 0) {
        platform_internal::remove_registered_temporaries();
        end_by_signal(pending);
    }
}

void remove_temporaries_and_exit(int status) {
    platform_internal::remove_registered_temporaries();
    _exit(status);
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

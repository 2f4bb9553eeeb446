// The one place where the tools meet the operating system: files,
// directories, locks, signals and the console, as generic verbs. Every
// call reports failure to its caller; none prints anything, none ends the
// run, and none decides what a failure means for the run (whether a file
// counts as absent, whom a shared directory trusts): that is for the file
// set above. platform_posix.cpp and platform_win32.cpp implement it, one
// per system, with platform_common.cpp for what both share.
//
// Clean-up on a signal: a path tracked with track_for_cleanup() is removed
// by the signal handler if SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the
// run, so that an interrupted run leaves nothing behind. hold_signals()
// defers that ending; held_signal() tells whether one came meanwhile, and
// end_by_signal() honours it.
#ifndef TESSVANE_PLATFORM_PLATFORM_H
#define TESSVANE_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// An open file of the platform's own kind. Dropping it closes it without a
// check, which is right only on a failure path: the normal path calls
// close_file() and checks the result.
struct FileHandle {
    std::intptr_t native = -1;

    FileHandle() = default;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    ~FileHandle();

    [[nodiscard]] bool is_open() const { return native != -1; }
};

// A folder opened for the rest of its use. While it is open, every verb
// below that is given a path whose folder part is, as written, the path
// it was opened by acts through it on the last part of the name (POSIX:
// openat, fstatat, renameat2 and their kin), so that a folder or link put
// in its place, or in place of any folder above it, cannot redirect the
// call; a path of the working folder ("SOUND.0") is used through it as
// the process's own. Windows: the same through the folder's handle (the
// native calls), for a last part that Win32 reads as it stands (no
// trailing dot or space, no device name: others go by the whole path);
// and the folder is held sharing no deletion, so that no other program
// renames, moves or removes it meanwhile; a verb that moves or removes
// the folder itself lets go of it first. Closed when dropped, which must
// not happen before the paths tracked in it are untracked.
struct OpenedFolder {
    int slot = -1;  // its place among the opened folders; -1 for none

    OpenedFolder() = default;
    OpenedFolder(const OpenedFolder&) = delete;
    OpenedFolder& operator=(const OpenedFolder&) = delete;
    OpenedFolder(OpenedFolder&& other) noexcept;
    OpenedFolder& operator=(OpenedFolder&& other) noexcept;
    ~OpenedFolder();
};

// What a directory listing knows of an entry without asking further.
enum class EntryType { regular, other, unknown };

// What a call's failure was, in the system's broad terms; `error_text()`
// gives its own words.
enum class SysError {
    none,
    missing,       // no such file, or a part of the path is not a directory
    refused,       // permission denied
    loop,          // too many links, or a link where none may be
    exists,        // the name is taken
    busy,          // a mount point, or a file in use
    cross_device,  // the two names are on different file systems
    unsupported,   // the system or file system cannot do this
    not_regular,   // a regular file was wanted
    no_memory,
    other,
};

// The system's own number for the last failure of this thread (errno,
// GetLastError), to be turned into words later by error_text(); 0 if none.
int last_error_code();

// last_error_code() after a call that was to act on one file found
// another at its name (a file swapped in after it was looked at), and
// error_text()'s words for it.
constexpr int CHANGED_FILE_CODE = -1;
constexpr const char* CHANGED_FILE_TEXT = "it is no longer the file that was looked at";

// last_error_code() after a read that found its file ending before, or
// going on past, the size it had when it was opened: a file that changed
// while it was read, whose bytes cannot be trusted; and error_text()'s
// words for it.
constexpr int CHANGED_WHILE_READ_CODE = -2;
constexpr const char* CHANGED_WHILE_READ_TEXT = "it changed while it was read";

// The system's own words for the failure numbered `code`.
std::string error_text(int code);

// What stands at a name.
enum class FileType { missing, regular, directory, link, other };

// Whether a call given a name that is a symbolic link acts on what the
// link leads to, or on the link itself.
enum class Links { follow, keep };

// Everything the tools learn of a file without opening it.
struct FileFacts {
    FileType type = FileType::missing;
    std::uint32_t mode = 0;  // the permission, set-id and sticky bits
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint64_t device = 0;  // device and inode tell one file from another
    std::uint64_t inode = 0;
    std::uint64_t links = 1;  // names of the file
    std::uint64_t size = 0;
    std::uint32_t attributes = 0;  // Windows: the hidden, system and archive bits
    std::uint64_t born = 0;        // its birth time in nanoseconds; 0 where the system keeps none
};

// Whether two facts are one file by its type, inode and birth time: a
// folder, a link or a file made where a file was, which may take the
// inode number the file just freed, is never that file. The birth time
// counts where the system keeps one for both.
constexpr bool same_identity(const FileFacts& left, const FileFacts& right) {
    return left.type != FileType::missing && left.type == right.type && left.inode == right.inode &&
           (left.born == 0 || right.born == 0 || left.born == right.born);
}

// Whether two facts name the same file: same_identity() on one device.
constexpr bool same_file(const FileFacts& left, const FileFacts& right) {
    return same_identity(left, right) && left.device == right.device;
}

// The permission bits that say a directory is shared (sticky, writable by all).
constexpr std::uint32_t STICKY_BIT = 01000;
constexpr std::uint32_t OTHERS_MAY_WRITE = 0002;

// The directory part of `path`, with its closing separator; empty for a
// bare name. Pure.
std::string directory_of(const std::string& path);

// `path` without the separators that close it ("out/" is "out"), a root
// ("/", "C:\\") kept whole. Pure.
std::string without_closing_separators(const std::string& path);

// The folder that holds `path` ("a/b" for "a/b/c" and "a/b/c/"), empty
// when there is none above it in the path as written. Pure.
std::string parent_of(const std::string& path);

// Whether the last part of `path` is "." or "..": a folder that stands
// wherever its parts lead, never one to be made under that name. Pure.
bool ends_in_dots(const std::string& path);

// Why this system would not make a folder of `path` as written, naming
// the part at fault; empty if it would. On Windows a part that is a
// device's name (CON, NUL, COM1.txt), that ends in a dot or a space (which
// Windows drops), or that holds a character Windows takes otherwise (: for
// a stream, < > " | ? * and control characters), and the device namespace
// (\\.\); elsewhere every name is taken as written. Pure.
std::string unmakeable_path_reason(const std::string& path);

// `name` in `directory` ("" or "." is the working one). Pure.
std::string path_in(const std::string& directory, const std::string& name);

// Looks at `path` without opening it, through symbolic links when `links`
// says so. Nothing there gives `none` with `facts.type` missing; any other
// failure is its error.
SysError look_at(const std::string& path, Links links, FileFacts& facts);

// Opens the folder at `path`, following a final symbolic link only where
// `links` says so, and keeps it in `folder` for the verbs below; `facts`
// are the opened folder's own. The working folder (a path of "" or ".")
// is the process's already: it is only looked at. Windows: with
// Links::keep a reparse point is refused (`loop`). `not_regular` for
// anything but a folder; `other` ("Too many open files") once 64 folders
// are open.
SysError open_folder(const std::string& path, Links links, OpenedFolder& folder, FileFacts& facts);

// Whether look_at() shows a symbolic link as a link (POSIX), rather than
// as what it leads to (Windows, where final_path() follows it).
bool links_are_seen();

// Reads the symbolic link at `path` into `target`.
SysError read_link(const std::string& path, std::string& target);

// Puts the bytes and facts of the file or folder at `path` on disk
// (fsync; Windows: FlushFileBuffers, where a folder needs nothing). A
// final link is not followed; a FIFO never blocks.
SysError sync_path(const std::string& path);

// Starts writing the file at `path` to disk without waiting (Linux's
// sync_file_range), so that a later sync_path() of it, or of another file,
// finds its bytes under way; `unsupported` where there is no such call.
SysError start_writeback(const std::string& path);

// Puts the bytes and facts of the open file `file` on disk through its
// own descriptor (fsync; Windows: FlushFileBuffers), as sync_path() does
// by name, without opening it again.
SysError sync_file(const FileHandle& file);

// Starts writing the open file `file` to disk without waiting, as
// start_writeback() does by name; `unsupported` where there is no such call.
SysError start_file_writeback(const FileHandle& file);

// Puts everything written to the file system that holds `folder` on disk
// in one call (Linux's syncfs); `unsupported` where there is no such call,
// and each file must be synced by itself.
SysError sync_file_system(const std::string& folder);

// The absolute path of the folder `path`: itself if it is absolute, else
// in the working directory (whose own links are resolved).
SysError absolute_path(const std::string& path, std::string& absolute);

// Whether this user may write the file at `path`: `none` if so.
SysError write_access(const std::string& path);

// The user the process runs as.
std::uint32_t running_user();

// Whether the file or folder at `path`, looked at as `facts` (a final link
// not followed), is the running user's own. POSIX: its owner in `facts` is
// the process's user, with no call. Windows: its owner is the process
// token's user, or the token's default owner (an administrator's new files
// are the Administrators group's). `own` is false on a failure.
SysError owned_by_running_user(const std::string& path, const FileFacts& facts, bool& own);

// Whether FileFacts::owner numbers a file's owner (POSIX), rather than
// being 0 for every file (Windows, whose owners owned_by_running_user()
// asks for by name).
bool owners_are_numbered();

// Opens the file at `path` for reading, never waiting on a FIFO and never
// taking a terminal; with Links::keep a final symbolic link is refused
// (`loop`). `facts` are the open file's own; a file that turns out not to
// be regular is closed again and `not_regular`.
SysError open_for_reading(const std::string& path, Links links, FileHandle& file, FileFacts& facts);

// Reads exactly `size` bytes, resuming after partial reads; false on an
// error or on an early end of file (CHANGED_WHILE_READ_CODE).
bool read_exact(const FileHandle& file, unsigned char* data, std::size_t size);

// How reading a whole file of a known size ended.
enum class ReadEnd {
    exact,   // `size` bytes, then the end of the file
    shrank,  // the file ended first
    grew,    // there is more
    failed,  // an error (last_error_code() says which)
};

// Reads exactly `size` bytes and learns in the same call that the file
// ends there (POSIX: one spare byte asked for beside them; Windows: one
// read more), resuming after partial reads.
ReadEnd read_to_end(const FileHandle& file, unsigned char* data, std::size_t size);

// Writes all `size` bytes, resuming after partial writes; false on an
// error or a write that makes no progress.
bool write_all(const FileHandle& file, const unsigned char* data, std::size_t size);

// Closes the file and says whether the close succeeded; the handle is
// released (no longer open) either way.
bool close_file(FileHandle& file);

// The first bytes of an open file, mapped read-only into memory, so that a
// large file costs neither a copy nor memory of its own. Unmapped when
// dropped. A program that shortens the file while it is mapped makes
// reading past the new end fail hard (SIGBUS): the tools map only files
// they hold the folder's lock for.
struct MappedBytes {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    std::intptr_t native = -1;  // Windows: the mapping's handle

    MappedBytes() = default;
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    MappedBytes(MappedBytes&& other) noexcept;
    MappedBytes& operator=(MappedBytes&& other) noexcept;
    ~MappedBytes();
};

// Maps the first `length` bytes (at most the file's size) of `file`;
// false if the system or file system cannot, when the caller reads them.
bool map_file(const FileHandle& file, std::size_t length, MappedBytes& mapped);

// Calls `visit` with the name and type of every entry of the directory at
// `path` ("." for the working one); false if the directory cannot be
// opened or read to its end (`visit` may have seen some entries by then).
// Throws std::bad_alloc when the system has no memory for the listing.
bool list_directory(const char* path, const std::function<void(const char*, EntryType)>& visit);

// How many looks find_letter_cases() takes for `name`: POSIX, every case
// of its ASCII letters (2 to the number of letters); Windows, whose names
// ignore case, one. Pure.
std::size_t letter_case_looks(const std::string& name);

// Calls `found` with each name in `directory` that is `name` in some ASCII
// letter case, as it stands there, by looking names up rather than reading
// the whole directory. False when a look fails for another reason than
// absence.
bool find_letter_cases(const std::string& directory, const std::string& name,
                       const std::function<void(const std::string&)>& found);

// Creates `path` for writing, exclusively, with the plain permission bits
// (0666 less the umask): `exists` if anything is there; `file` is open
// only on `none`.
SysError create_exclusive(const std::string& path, FileHandle& file);

// Gives a new file the permission bits, owner and group of `earlier`, and
// (Linux) the user.* extended attributes and access control list of the
// file at `earlier_path`, as far as this user may set them and the file
// system holds them: what cannot be given is skipped. Never the set-id or
// sticky bits. `made` gets the new file's facts, which tell it from any
// other (its identity does not change as it is written). False on any
// other error.
bool copy_attributes(const FileHandle& file, const FileFacts& earlier, const std::string& earlier_path,
                     FileFacts& made);

// Makes `link_path` a second name of the file at `path`.
SysError link_file(const std::string& path, const std::string& link_path);

// Copies the bytes of the file at `from`, which must be the very file
// `expected` (a regular file, not reached through a link), into a new file
// `to`, made exclusively with the permission bits 0600 (`exists` if the
// name is taken), through `buffer`. Any other error may leave part of them
// at `to`.
SysError copy_into_new_file(const std::string& from, const FileFacts& expected, const std::string& to,
                            unsigned char* buffer, std::size_t buffer_size);

// Copies the bytes of the file at `from` over those of the file at `to`,
// which must be the very file `expected` (a regular file, not reached
// through a link, never waited for) and is truncated first, keeping its
// every name, owner and mode. `cut` says whether it was truncated: an
// error before that (it cannot be opened, is another file, or is in use,
// as a file another program maps) leaves it as it was; one after may
// leave it partly written. Its new bytes are on disk
// (fsync; Windows: FlushFileBuffers) before it is closed.
SysError copy_over_file(const std::string& from, const std::string& to, const FileFacts& expected,
                        unsigned char* buffer, std::size_t buffer_size, bool& cut);

// Swaps the files at `first` and `second` in one step (Linux's renameat2
// with RENAME_EXCHANGE); `unsupported` (nothing changed) where the build,
// the system or the file system cannot; `busy` or `cross_device` where
// `second` cannot be moved over (a mount point).
SysError swap_files(const std::string& first, const std::string& second);

// Moves `from` over `to`, replacing whatever file is there; on an error,
// both names are as they were.
SysError move_over(const std::string& from, const std::string& to);

// Moves the file or directory `from` to `to` only if nothing stands at
// `to`, in one step; `exists` if something does, `unsupported` where the
// build, the system or the file system cannot move so. Nothing changes on
// an error.
SysError move_no_replace(const std::string& from, const std::string& to);

// Removes the file at `path`.
SysError remove_file(const std::string& path);

// Makes the directory `path` (0777 less the umask); `exists` if the name is
// taken.
SysError make_directory(const std::string& path);

// Removes the empty directory at `path`.
SysError remove_directory(const std::string& path);

// Windows: whether the file at `path` may be written and moved over now;
// `busy` when another program holds it open without write sharing, `none`
// elsewhere. POSIX: always `none`.
SysError probe_sharing(const std::string& path);

// The path of the file at `path` once every link is followed, where the
// system shows links as the files they lead to (Windows: the final path of
// a symbolic link or junction, absolute); `path` itself when no link leads
// elsewhere, and always on POSIX, where links are seen and followed one by
// one.
SysError final_path(const std::string& path, std::string& final);

// Windows: gives the file at `path` the hidden and system bits of
// `attributes`; POSIX: nothing.
SysError set_file_attributes(const std::string& path, std::uint32_t attributes);

// The number of this process, to keep temporary names apart between runs.
unsigned long process_id();

// Fills `value` with bits from the system's random source (Linux's
// getrandom where the build has it, else /dev/urandom; Windows: the
// system's generator). False if the source cannot be read.
bool random_bits(std::uint64_t& value);

// How a directory is locked: shared, readers together and never beside a
// writer; or exclusive, by one writer alone.
enum class LockMode { shared, exclusive };

// One directory to lock, and how.
struct LockRequest {
    std::string directory;  // "" or "." is the working one
    LockMode mode = LockMode::exclusive;
};

// How taking the directory locks turned out.
enum class LockOutcome { locked, timed_out, failed };

// How long a run waits for the locks, in all, before it gives up; a run
// takes milliseconds, so only a stopped or stray holder waits this long.
constexpr int LOCK_WAIT_SECONDS = 10;

// Locks every directory of `requests`, each once (one asked for both ways
// is locked exclusively), in a fixed order (device and inode), so that two
// runs never wait for each other in a circle; keeps the locks in `locks`
// and each locked directory's facts in `locked`. The system drops the
// locks however the process ends: POSIX: an advisory flock on the
// directory; Windows: a lock file ".tessvane-lock" in it, deleted on close,
// and for an exclusive lock the directory itself opened to add files. A
// shared lock where this user may not make the lock file is one that
// stands there opened for reading, or else the directory opened for
// listing with no one else adding files, so that no exclusive holder
// comes in while it is held. A directory that does not exist is skipped. `timed_out` once
// `wait_milliseconds` have passed with another holder, nothing then kept;
// `failed` when a directory cannot be opened or locked for any reason but
// another holder, with `failed_request` the index of its request.
LockOutcome lock_directories(const std::vector<LockRequest>& requests, std::vector<FileHandle>& locks,
                             std::vector<FileFacts>& locked, long wait_milliseconds, std::size_t& failed_request);

// Writes `length` bytes of text to `stream` (standard output or error) as
// one piece: on a Windows console as UTF-16 in one call, so that any name
// shows as typed; elsewhere (POSIX, pipes, files) the UTF-8 bytes through
// the stream. Allocates nothing. False if it could not be written.
bool write_text(std::FILE* stream, const char* text, std::size_t length);

// From now on, a mapped file that shrinks under the run (another program
// truncates it while it is read) ends the run, instead of the system's
// SIGBUS, with `text` (a line, kept by the caller for the run's life) on
// standard error, every tracked path removed, and status 1. Windows lets
// no one shorten a mapped file: nothing to do there. False if it cannot
// be set up.
bool end_run_if_mapped_file_shrinks(const char* text);

// Whether the C library's error number `code`, of a write to standard
// output, means that no one reads it any more: a closed pipe.
bool closed_pipe(int code);

// Whether the error number `code` of a write whose bytes came from a
// mapped file means that the file was shortened under the mapping (POSIX:
// the bytes were no longer there to copy, EFAULT); never on Windows, where
// no one can shorten a mapped file.
bool mapped_bytes_lost(int code);

// Ends the run as a closed pipe ends a program here, quietly: by SIGPIPE on
// POSIX systems, with status 1 on Windows; tracked paths are removed first.
[[noreturn]] void end_by_closed_pipe();

// Sets up the handlers of SIGINT, SIGTERM, SIGHUP and SIGQUIT (Windows:
// the console's break and close) and ignores SIGPIPE and SIGXFSZ, so that
// a closed pipe or a file-size limit is a plain error. False if any of
// them cannot be set.
bool install_signal_handlers();

// Makes room for `count` tracked paths of up to `path_room` bytes each
// (the terminating zero included), beyond the 16 of 4,096 bytes that are
// always there. Call it before the first track_for_cleanup(); false when
// there is no memory for it.
bool reserve_cleanup_room(std::size_t count, std::size_t path_room);

// A tracked path's place in the clean-up list; NO_TICKET for none.
using CleanupTicket = int;
constexpr CleanupTicket NO_TICKET = -1;

// Tracks `path` for removal if a signal ends the run; NO_TICKET if there
// is no room. A tracked directory is removed after the paths tracked after
// it.
CleanupTicket track_for_cleanup(const std::string& path);

// Stops tracking; NO_TICKET is ignored.
void untrack(CleanupTicket ticket);

// Defers the ending by a handled signal; cannot fail.
void hold_signals();

// The signal that came while held (Windows: 1 for a console break), or 0.
int held_signal();

// A break that the main thread honours: thrown by honour_break(), so that
// every file on the way out is closed and removed, then caught by the run,
// which ends by end_by_signal(signal_number).
struct Interrupted {
    int signal_number;
};

// Throws Interrupted if a break came while nothing held it; else nothing.
// Windows: the console's break is honoured by the main thread, at its next
// step, so that it never races the clean-up; POSIX: a signal is honoured by
// its handler, and this never throws.
void honour_break();

// Removes every tracked path and ends the process by `signal_number` (a
// held_signal() value), as if no handler had been installed.
[[noreturn]] void end_by_signal(int signal_number);

// Removes every tracked path and ends the process with `status` at once,
// running nothing else: the way out when not even a failure can be raised.
[[noreturn]] void remove_tracked_and_exit(int status);

// Tells whether standard output is a console, where each message must show
// at once; false on any error.
bool stdout_is_terminal();

// The command line, each argument in UTF-8: on Windows from the wide
// command line, whatever the code page; elsewhere `argv` as given.
std::vector<std::string> command_line(int argc, char** argv);

// Readies standard output and error for UTF-8 text: on Windows a console
// is switched to the UTF-8 code page for the run, and back as it ends;
// elsewhere nothing.
void prepare_text_output();

// Makes the process work in the directory `path` from now on.
SysError change_directory(const std::string& path);

// Makes standard output take bytes as they are (Windows: no line-end
// translation); false if it cannot.
bool set_binary_stdout();

#endif  // TESSVANE_PLATFORM_PLATFORM_H

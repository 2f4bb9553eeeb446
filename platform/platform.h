// The one place where the tool meets the operating system: files, the
// working directory, the directory lock, signals and the console. Every
// call reports failure to its caller; none prints anything, and none ends
// the run. platform_posix.cpp and platform_win32.cpp implement it, one per
// system, with platform_common.cpp for what both share.
//
// Temporaries: a path registered with register_temporary() is removed by
// the signal handler if SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the run, so
// a run that is interrupted leaves nothing behind. hold_signals() defers that ending
// while the outputs are moved into place; release_signals() honours a
// signal that came meanwhile.
#ifndef TESSVANE_PLATFORM_PLATFORM_H
#define TESSVANE_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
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

// What a directory listing knows of an entry without asking further.
enum class EntryType { regular, other, unknown };

// How opening a resource turned out: found, not there for this user, or
// a real failure that must not pass for "not there".
enum class OpenOutcome { opened, absent, failed };

// How an exclusive create turned out; `exists` asks for another name.
enum class CreateOutcome { created, exists, failed };

// How the earlier file at an output's place was kept during the moves:
// not (yet) kept, as a hard link, moved aside, swapped with the new file in
// one step, or its bytes copied (for a file rewritten in place); `exists`
// asks for another name, `in_place_only` says the file cannot be moved or
// linked (a mount point), `failed` is an error.
enum class BackupOutcome { none, linked, moved, exchanged, copied, exists, in_place_only, failed };

// How a move that must not replace anything turned out: `exists` when
// something holds the new name (nothing changed), `failed` on an error
// (nothing changed either).
enum class PlaceOutcome { placed, exists, failed };

// How swapping two files in one step turned out.
// `in_place_only`: the file cannot be moved over (a mount point, or a
// file another program holds); `failed` is any other error.
enum class ExchangeOutcome { exchanged, unsupported, in_place_only, failed };

// What stands at an output's name before the run.
struct OutputTarget {
    std::string path;          // the name with every symbolic link followed
    bool exists = false;       // something is at `path`
    bool replaceable = false;  // a regular file this user may write
    std::uint32_t mode = 0;    // its permission bits
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint64_t links = 1;  // names of the file: more than one, and it is rewritten in place
};

// The directory part of `path`, with its closing slash; empty for a bare
// name. Temporaries go there, beside the file they will replace. Pure.
std::string directory_of(const std::string& path);

// Opens `name` for reading and learns its size. Only a regular file counts;
// anything that says the file is not there for this user means `absent`
// (and `file` stays closed); any other error is `failed`, with `file`
// possibly open, for the caller's handle to release.
OpenOutcome open_resource(const char* name, FileHandle& file, std::uint64_t& size);

// Reads exactly `size` bytes, resuming after partial reads; false on an
// error or an early end of file.
bool read_exact(const FileHandle& file, unsigned char* data, std::size_t size);

// Writes all `size` bytes, resuming after partial writes; false on an
// error or a write that makes no progress.
bool write_all(const FileHandle& file, const unsigned char* data, std::size_t size);

// Closes the file and says whether the close succeeded; the handle is
// released (no longer open) either way.
bool close_file(FileHandle& file);

// Calls `visit` with the name and type of every entry of the directory at
// `path` ("." for the working one); false if the directory cannot be
// opened or read to its end (`visit` may have seen some entries by then).
// Throws std::bad_alloc when the system has no memory for the listing.
bool list_directory(const char* path, const std::function<void(const char*, EntryType)>& visit);

// Sets `exists` to whether anything (a dangling link too) stands at `path`
// and returns true; false when that cannot be learnt.
bool path_exists(const std::string& path, bool& exists);

// Makes the directory `path` unless a directory stands there already, and
// tells in `made` whether it made it; false if it cannot be made or
// something else holds the name.
bool ensure_directory(const std::string& path, bool& made);

// Removes the empty directory at `path`; false if it could not be removed.
bool remove_directory(const std::string& path);

// Sets `regular` to whether `name` is a regular file after following links
// and returns true; a name that is not there for this user is not regular.
// Returns false (and `regular` false) on any other error.
bool query_regular_file(const char* name, bool& regular);

// Learns what stands at an output's name, following symbolic links. A
// miss (nothing there) returns true with `target.exists` false; false means
// the name could not be looked at (an I/O error, a link loop or a link that
// cannot be read).
bool inspect_output(const char* name, OutputTarget& target);

// Creates `path` for writing, exclusively: `exists` if anything is there
// (ask for another name), `failed` on any other error; `file` is open only
// on `created`.
CreateOutcome create_exclusive(const std::string& path, FileHandle& file);

// Gives a new file the permission bits, owner and group of the file it is
// to replace, and (Linux) its user.* extended attributes and access control
// list, as far as this user may set them: what this user may not give, or
// the file system cannot hold, is skipped. False on any other error. A
// target that does not exist leaves the new file as created.
bool copy_attributes(const FileHandle& file, const OutputTarget& target);

// Keeps the file at `path` reachable as `backup` too: a hard link where the
// file system has them (`linked`), else by moving it there (`moved`);
// `exists` when `backup` is taken, `failed` on any other error.
BackupOutcome keep_backup(const std::string& path, const std::string& backup);

// Copies the bytes of the file at `from` to `to` through `buffer`: into a
// new file made exclusively with permission bits 0600 (`exists` if the
// name is taken), or, with `into_existing`, over the bytes of the file
// that stands at `to`, which is truncated first and keeps its every name,
// owner and mode. `failed` on any error, when `to` may hold part of them.
CreateOutcome copy_file_bytes(const std::string& from, const std::string& to, bool into_existing, unsigned char* buffer,
                              std::size_t buffer_size);

// Swaps the files at `first` and `second` in one step, where the system
// and the file system can; `unsupported` (nothing changed) asks for
// another way, `in_place_only` says `second` cannot be moved over (a mount
// point; on Windows a file another program holds open with write
// sharing), `failed` is an error (on Windows: `second` is held without
// write sharing). POSIX builds without the swap answer `unsupported`.
ExchangeOutcome exchange_files(const std::string& first, const std::string& second);

// Moves `from` over `to`, replacing whatever file is there; false on an
// error, with both names as they were.
bool replace_file(const std::string& from, const std::string& to);

// Moves the file or directory `from` to `to` only if nothing stands at
// `to`, in one step: Linux's renameat2 with RENAME_NOREPLACE where the
// build and the file system have it, else (files only) a hard link and the
// removal of `from`; on Windows a move without replacing. A directory that
// cannot be moved so is `failed`.
PlaceOutcome move_no_replace(const std::string& from, const std::string& to);

// Removes the file at `path`; false if it could not be removed.
bool remove_file(const std::string& path);

// The number of this process, to keep temporary names apart between runs;
// it cannot fail.
unsigned long process_id();

// Fills `value` with bits from the system's random source (Linux's
// getrandom where the build has it, else /dev/urandom; Windows: the
// system's generator), so that no one can predict a temporary's name.
// False if the source cannot be read.
bool random_bits(std::uint64_t& value);

// How taking the directory locks turned out.
enum class LockOutcome { locked, timed_out, failed };

// How long a run waits for the locks, in all, before it gives up; a run
// takes milliseconds, so only a stopped or stray holder waits this long.
constexpr int LOCK_WAIT_SECONDS = 10;

// Locks every directory of `directories` ("" or "." is the working one),
// each once, in a fixed order (device and inode on POSIX, the path on
// Windows), so that two runs never wait for each other in a circle, and
// keeps the locks in `locks`. The system drops them however the process
// ends: POSIX: an advisory flock on the directory; Windows: a lock file
// ".tessvane-lock" in it, opened with no sharing and deleted on close.
// A directory that does not exist is skipped: nothing can be made there,
// and staging an output there fails with its own message. `timed_out`
// once LOCK_WAIT_SECONDS have passed; `failed` when a directory cannot be
// opened or locked.
LockOutcome lock_directories(const std::vector<std::string>& directories, std::vector<FileHandle>& locks);

// Sets up the handlers of SIGINT, SIGTERM, SIGHUP and SIGQUIT (Windows:
// the console's break and close) and ignores SIGPIPE and SIGXFSZ, so that
// a closed pipe or a file-size limit is a plain error. False if any of
// them cannot be set.
bool install_signal_handlers();

// Makes room for `count` registered temporaries of up to `path_room` bytes
// each (the terminating zero included), beyond the 16 of 4,096 bytes that
// are always there. Call it before the first register_temporary(); false
// when there is no memory for it.
bool reserve_temporaries(std::size_t count, std::size_t path_room);

// Registers a temporary for removal if a signal ends the run; returns its
// slot, or -1 if the path cannot be registered. A registered directory is
// removed too, once the temporaries registered after it are gone.
int register_temporary(const std::string& path);

// Forgets a temporary registered earlier; -1 is ignored.
void forget_temporary(int slot);

// Defers the ending by a handled signal while the outputs are moved;
// cannot fail.
void hold_signals();

// Ends holding; a signal that came meanwhile now ends the process by that
// signal, after the registered temporaries are removed, and this does not
// return.
void release_signals();

// Removes every registered temporary and ends the process with `status`
// at once, running nothing else: the way out when not even a failure can
// be raised.
[[noreturn]] void remove_temporaries_and_exit(int status);

// Tells whether standard output is a console, where each message must show
// at once; false on any error.
bool stdout_is_terminal();

#endif  // TESSVANE_PLATFORM_PLATFORM_H

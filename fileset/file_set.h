// A file set: the files one run writes, put in place all together or not
// at all. Both tools write through it: the gluer replaces its five
// outputs, keeping each earlier file until all are in place; the reader
// places new files that must not replace anything, or a whole new folder.
//
// The possible states of a member of a set:
//   declared   added to an open set; nothing is known of its name yet
//   inspected  looked at with every lock of the set held; its verdict
//              says whether it may be written
//   staged     its temporary (a file, or a staging folder) is on disk,
//              tracked for clean-up, and handed to the caller to fill
//   placed     during commit_set() only: its new file stands at its name,
//              the earlier file (if any) kept under a kept name
//   committed  every member was placed; its kept copy is gone, or named
//              as left behind
// and of the set itself:
//   open -> locked (lock_set) -> committing (commit_set) ->
//   committed | rolled_back
// On disk, a set in a folder is marked by a flag (".tessvane-begun") from
// its first name there; from the start of commit_set() to the end of its
// moves, by an intent record (".tessvane-intent") that names every move
// and each new file's identity, on disk with every new byte before the
// first move. Both go once the set is committed or rolled back, unless
// something stays behind; lock_set() finishes what a dead run's flag and
// record describe before it looks at any member.
// Members are declared while the set is open, or added once it is locked
// (inspected at once: their directory must then be locked already).
// stage_member() takes an inspected member to staged; commit_set() takes
// every staged member to placed and then committed, or else undoes each
// placed one. Dropping the set removes every temporary and kept copy still
// tracked. A call in a state that does not allow it is an internal error:
// it ends the run with a text of its own.
//
// The rules, for every member of every set:
// - lock first, then look: nothing is looked at before the set's locks are
//   held, and nothing learnt before them is used after;
// - two members that are one file, or a member that is one of the run's
//   inputs, are refused before anything is made;
// - in a shared directory (sticky and writable by all, like /tmp) a link
//   or file is used only if it is the running user's or the directory
//   owner's;
// - a signal before the last move undoes every move and ends the run by
//   that signal, leaving the earlier state whole; once the last move has
//   succeeded, nothing is undone: the run finishes and succeeds.
#ifndef TESSVANE_FILESET_FILE_SET_H
#define TESSVANE_FILESET_FILE_SET_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fileset/set_types.h"
#include "platform/platform.h"

struct FileSetData;
class FileSet;
namespace fileset_internal {
FileSetData& data(FileSet& set);
const FileSetData& data(const FileSet& set);
}  // namespace fileset_internal

// One file set. Its members, temporaries, locks and records are its own:
// callers act on it through the calls below and read what they need of a
// member (by the index add_member() gave) through its face. Not copied.
class FileSet {
public:
    // Throws std::bad_alloc.
    FileSet();
    ~FileSet();
    FileSet(const FileSet&) = delete;
    FileSet& operator=(const FileSet&) = delete;
    FileSet(FileSet&&) = delete;
    FileSet& operator=(FileSet&&) = delete;

    // Makes room for `count` members, so that adding them allocates only
    // their names. Throws std::bad_alloc.
    void reserve(std::size_t count);
    // How many members the set has.
    [[nodiscard]] std::size_t member_count() const;
    // A member's path, as given: the name in messages.
    [[nodiscard]] const std::string& path(std::size_t member) const;
    // Whether an inspected member may be written.
    [[nodiscard]] Verdict verdict(std::size_t member) const;
    // What stood at a member's name when it was inspected.
    [[nodiscard]] const FileFacts& earlier(std::size_t member) const;
    // Why a member could not be placed: `exists` for a name taken meanwhile.
    [[nodiscard]] SysError failure(std::size_t member) const;
    // The system's number for the set's last failure, for error_text().
    [[nodiscard]] int error_code() const;
    // The folder that could not be locked, when lock_set() failed so.
    [[nodiscard]] const std::string& lock_failed() const;
    // Why lock_set() failed on a dead run's record; `record` empty if not so.
    [[nodiscard]] const Unfinished& unfinished() const;
    // The folder a commit failed on, where `failed` is NO_MEMBER: as the
    // set's paths name it ("" for the working one).
    [[nodiscard]] const std::string& failed_folder() const;
    // Whether a commit failed on the member's new bytes as they went to
    // disk (their close or sync): a failure of writing them.
    [[nodiscard]] bool failed_writing() const;
    // Told once when lock_set() has waited a second for another holder.
    void on_waiting(std::function<void()> told);
    // Told of each dead run lock_set() finished.
    void on_recovered(std::function<void(const Recovery&)> told);
    // What the set has left behind so far, in the order found (at most 16,
    // kept in fixed room, so that noting it never needs memory).
    [[nodiscard]] std::size_t left_behind_count() const;
    [[nodiscard]] const LeftBehind& left_behind(std::size_t at) const;

private:
    friend FileSetData& fileset_internal::data(FileSet& set);
    friend const FileSetData& fileset_internal::data(const FileSet& set);
    std::unique_ptr<FileSetData> data_;
};

// Adds `directory` to the directories that lock_set() locks: shared for a
// folder the run reads, exclusive for one it writes in. The set must be
// open. Throws std::bad_alloc.
void add_lock(FileSet& files, const std::string& directory, LockMode mode);

// Adds a member; returns its index. Open set: declared, inspected by
// lock_set(). Locked set: inspected at once. `parent` names the
// new_directory member of an `inside` one. Members may be added before
// the first is staged; room for `count` of them can be made with
// set.reserve(). Throws std::bad_alloc.
std::size_t add_member(FileSet& files, const std::string& path, Placement placement, std::size_t parent = 0);

// Takes every lock of the set (its requests, and each member's directory,
// exclusively), finishes what a dead run left in those folders (telling
// `recovered`), then inspects every member. A folder locked shared that
// holds a dead run's record is locked exclusively to finish it. A record
// that cannot be finished fails the lock, with `unfinished` saying why. After a second's wait for
// another holder it tells `waiting`, once, and waits on, LOCK_WAIT_SECONDS
// in all. A member that turns out to stand in a directory that was not
// locked (a link) has the locks dropped and taken again with its
// directory, a few times at most. Two members
// that are one file: the later is `same_file`. Open -> locked; any other
// outcome leaves the set open, with nothing made. Throws std::bad_alloc.
LockOutcome lock_set(FileSet& files);

// Whether some member's file may have other names (a link, or more names
// than one): only then can an input be one of the members.
bool has_aliases(const FileSet& files);

// The member that the input file `input` is, marked `is_input`; NO_MEMBER if
// none. The set must be locked.
std::size_t member_of_input(FileSet& files, const FileFacts& input);

// The first member whose verdict is `same_file`, `is_input` or
// `held_open`: what is refused before anything is made; NO_MEMBER if none.
std::size_t first_conflict(const FileSet& files);

// Why member `index` may not be written, or could not be staged, in words
// for a message: what stands there, or the system's words where a call
// failed ("it is a directory", "Permission denied"). Throws std::bad_alloc.
std::string member_reason(const FileSet& files, std::size_t index);

// Makes every folder of `path` that is missing, as mkdir -p does, each
// tracked, and counts them among the set's locked folders (no one else can
// have them yet). The set must be locked; the nearest folder of `path`
// that exists must be locked. False on a failure, with `error_code` set;
// the folders made so far go when the set is dropped uncommitted. Throws
// std::bad_alloc, and Interrupted for a console break (Windows).
bool make_folders(FileSet& files, const std::string& path);

// Creates the temporary of the inspected member `index` and, for a file,
// opens it in `file` (with the permission bits, owner and attributes of
// the file it replaces). False if the verdict is not `usable` or the
// temporary cannot be made; the member then stays inspected. Throws
// std::bad_alloc, and Interrupted for a console break (Windows).
bool stage_member(FileSet& files, std::size_t index, FileHandle& file);

// Takes back the file that stage_member() opened for member `index`, once
// the caller has written it: kept open, a few at a time, so that
// commit_set() puts it on disk through the descriptor that wrote it, or
// else closed now. False, with `error_code` set, if closing it fails.
// Throws nothing.
bool written_member(FileSet& files, std::size_t index, FileHandle& file);

// How a commit ended.
enum class CommitOutcome {
    committed,       // every new file is in place
    committed_kept,  // ... but something could not be removed (left_behind())
    rolled_back,     // a move failed; the earlier files are back (but left_behind())
};

// Moves every staged member into place, all or none, with signals held.
// On `rolled_back`, `failed` is the member that could not be placed, or
// NO_MEMBER where a folder's names could not be put on disk
// (failed_folder() names it). A
// signal that comes before the last move ends the run by that signal once
// the moves are undone; one that comes later is ignored. Allocates
// nothing from the first move on (`buffer` carries the bytes of a file
// rewritten in place); before it, writing the intent record throws
// std::bad_alloc, with nothing moved.
CommitOutcome commit_set(FileSet& files, unsigned char* buffer, std::size_t buffer_size, std::size_t& failed);

// Does now what dropping the set does: removes every temporary and kept
// copy still tracked, the flags and records no longer needed, and the
// folders made for a set not committed, noting in left_behind() what will
// not go, then gives up the locks; the set's face can still be read. For a run's last lines after
// a failure, which name what stays. Allocates nothing; throws nothing.
void drop_set(FileSet& files);

// Looks at the directory `path`, following links under the shared-folder
// rule (every link on the way, as find_untrusted_link() finds them), with the
// locks of `files` held; `seen` gets what it found there.
// A folder that is there is held by the set (opened once and locked, see
// HeldFolder) as it was found: `failed`, with `error_code` set, if it
// cannot be, or another was put in its place meanwhile. Throws
// std::bad_alloc.
FolderLook look_at_folder(FileSet& files, const std::string& path, FileFacts& seen);

#endif  // TESSVANE_FILESET_FILE_SET_H

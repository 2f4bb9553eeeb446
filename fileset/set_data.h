// What the file set's own files share with each other, behind the one
// header that callers see: the call table's short name, the set's names,
// and the intent record that makes a commit survive a crash.
#ifndef TESSVANE_FILESET_SET_DATA_H
#define TESSVANE_FILESET_SET_DATA_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fileset/set_types.h"
#include "platform/system_calls.h"

enum class MemberState { declared, inspected, staged, placed, committed };
enum class SetState { open, locked, committing, committed, rolled_back };

// Where a member stands in the commit: what stands at its name, and where
// its earlier file is kept meanwhile. One value, which every step sets and
// every undo reads.
enum class Commit {
    waiting,           // nothing done: the earlier file (if any) at its name, the new one staged
    earlier_linked,    // the earlier file has a second name, the kept one; nothing moved yet
    earlier_aside,     // the earlier file moved to the kept name; nothing at its name
    earlier_copied,    // the earlier bytes copied under the kept name, for a rewrite in place
    placed,            // the new file (or folder) at its name, where nothing stood
    placed_over_kept,  // the new file at its name, the earlier one under the kept name
    rewritten,         // the file at its name holds new bytes, or some; the earlier ones in the copy
};

// Whether a member in `commit` has its new bytes at its name.
constexpr bool new_at_name(Commit commit) {
    return commit == Commit::placed || commit == Commit::placed_over_kept || commit == Commit::rewritten;
}

struct Member {
    std::string path;  // as given: the name in messages
    Placement placement = Placement::replace;
    std::size_t parent = 0;  // for `inside`: the new_directory member it belongs to
    MemberState state = MemberState::declared;
    Verdict verdict = Verdict::usable;
    std::string target;              // `path` with every link followed
    FileFacts earlier;               // what stands at `target`; type missing if nothing
    FileFacts folder;                // the directory `target` stands in
    FileFacts fresh;                 // its new file, as made; type missing until that is learnt
    bool in_place = false;           // rewritten where it stands (more than one name, or a mount point)
    bool recorded_in_place = false;  // ... and so named in the intent record (else found only at its move)
    std::string temporary;
    CleanupTicket temporary_ticket = NO_TICKET;
    FileHandle written;  // the temporary as the caller wrote it, held to be synced through it
    std::string kept;
    CleanupTicket kept_ticket = NO_TICKET;
    std::string copying;  // where a kept copy drawn for the record is written before it takes its name
    Commit commit = Commit::waiting;
    SysError failure = SysError::none;  // why it could not be placed
    int error_code = 0;                 // the system's number, when a look at it failed
};

// A folder the set uses, opened once (see OpenedFolder): every name in it
// is looked at, made, moved and removed through it, so that what was
// looked at is what is written, whatever is put in place of the folder or
// of a folder above it meanwhile.
struct HeldFolder {
    std::string path;  // as the set's paths name it
    OpenedFolder opened;
    FileFacts facts;
};

// What a file set holds, behind its face.
struct FileSetData {
    SetState state = SetState::open;
    std::vector<Member> members;
    std::vector<LockRequest> requests;  // beyond the members' own directories
    std::vector<FileHandle> locks;
    std::vector<FileFacts> locked;  // the directories locked
    // Each locked folder, the folders made and the staging folders, opened
    // once; dropped after the names in them are.
    std::vector<HeldFolder> held;
    // The random part of this set's names, drawn with its first name.
    bool drawn = false;
    unsigned long process = 0;
    std::uint64_t random_part = 0;
    unsigned long names_made = 0;
    // Folders made for the set by make_folders(), outermost first; removed
    // again unless the set is committed.
    std::vector<std::string> made_folders;
    std::vector<CleanupTicket> made_tickets;
    // The system's number for the last failure, for error_text().
    int error_code = 0;
    // How many members' written files the set holds open.
    std::size_t written_open = 0;
    // What a commit that failed before its moves, or at its folders' sync,
    // failed on: a member, or else (NO_MEMBER) the folder, as the set names it.
    std::size_t failed_member = 0;
    std::string failed_folder;
    bool failed_writing = false;  // ... on putting a member's new bytes on disk
    // The folder that could not be locked, as lock_set() or make_folders() failed.
    std::string lock_failed;
    // Told once when lock_set() has waited a second for another holder.
    std::function<void()> waiting;
    // The folder that members added to the locked set were last found in,
    // and what it is: a thousand files of one folder cost one look at it.
    // Forgotten whenever the set makes a folder.
    std::string looked_folder;
    FileFacts looked_folder_facts;
    // The folders the set makes names in, each flagged as begun (NO_TICKET
    // where the flag is another's), and the intent records written.
    std::vector<std::string> begun_folders;
    std::vector<std::string> begun_flags;  // each flag's path, so that removing it needs no memory
    std::vector<CleanupTicket> begun_tickets;
    std::vector<std::string> intent_records;
    std::vector<CleanupTicket> intent_tickets;
    // What the set has left behind, in fixed room, and how much of it
    // before the set was locked: anything more keeps its flags and
    // records, for the next run to finish.
    std::array<LeftBehind, 16> left;  // untouched until noted: no page of it is written before
    std::size_t left_used = 0;
    std::size_t left_before = 0;
    bool dropped = false;  // drop_set() has done what the drop does
    // Told of each dead run lock_set() finished.
    std::function<void(const Recovery&)> recovered;
    // The flags named as left alone, each told once.
    std::vector<std::string> told_alone;
    // Set when lock_set() fails on a record it cannot finish.
    Unfinished unfinished;

    // Defined where it is not value-initialised, so that the room for
    // what is left behind is not zeroed for every set.
    FileSetData();
    FileSetData(const FileSetData&) = delete;
    FileSetData& operator=(const FileSetData&) = delete;
    // Removes every temporary and kept copy still tracked, and the folders
    // made for a set not committed.
    ~FileSetData();
};

namespace fileset_internal {

// The whole wait for another run's locks.
constexpr long LOCK_WAIT_MILLISECONDS = LOCK_WAIT_SECONDS * 1000L;

// The states as the internal-error text names them.
const char* set_state_name(SetState state);
const char* member_state_name(MemberState state);

// A call in a state that does not allow it: a fault of the caller, which
// must never pass as a success or a failure of the run. Ends the run with
// a text of its own.
[[noreturn]] void misuse(const char* call, const char* what, const char* state);

// misuse() unless the set is in state `wanted`.
void require_set(const FileSetData& set, SetState wanted, const char* call);

// Checks what must hold of the set and each member in the set's state,
// and ends the run as misuse() does where it does not. At each change of
// the set's state, in every build: it costs one pass over the members.
void assert_set_state(const FileSetData& set);

// Does what dropping the set does (see drop_set()), once.
void drop(FileSetData& set);

// Records that `path` stays on disk, for the run's last lines.
// `member` is the set's member it belongs to (NO_MEMBER for none).
void note_left_behind(FileSetData& set, std::size_t member, const std::string& path, LeftBehind::Kind kind);

// The set's call table.
SystemCalls& calls();

// The index of `member` among the set's members.
std::size_t index_of(const FileSetData& set, const Member& member);

// The name of `folder` that the calls take for the folder opened under
// that name itself, never for what its name leads to now: "out/", or "."
// for the working one.
std::string opened_itself(const std::string& folder);

// Marks `directory` as one this set makes names in, once: a flag that
// tells a later run, should this one die, that what starts with the
// temporaries' prefix there is a dead run's. Made before the set's first
// name there; removed when the set is dropped, unless something stays.
// False, with `error_code` set, when it cannot be made.
bool mark_begun(FileSetData& set, const std::string& directory);

// Removes the set's begun flags: the last thing a set does on disk. Keeps
// them where the set leaves something behind, for the next run; false,
// with the flag named as left behind, where one will not go.
bool drop_begun(FileSetData& set);

// Before the first move: makes the kept copies of members rewritten in
// place, writes the intent record into every folder the set makes names
// in, and puts every new file, copy and record on disk. False on a
// failure, with `error_code` set; what it made goes with the set. Throws
// std::bad_alloc.
bool write_intent(FileSetData& set);

// Removes the intent records, once what they describe is finished; keeps
// them where the set leaves something behind, so that the next run
// finishes it. False, with the record named as left behind, where one
// will not go.
bool drop_intent(FileSetData& set);

// What finish_dead_run() found in one locked folder.
enum class DeadRun {
    none,        // no trace of a dead run
    finished,    // a dead run's set was finished or its leftovers removed
    more_locks,  // its record names folders not locked yet: `more` has them
    exclusive,   // there is a record to finish, and the folder is locked shared
    refused,     // there is a record that cannot be finished: set.unfinished says why
};

// Looks in `folder`, locked as `mode` says, for what a run that died
// there left, and finishes its set (forward if every new file is in place,
// else back) or removes its leftovers. Throws std::bad_alloc.
DeadRun finish_dead_run(FileSetData& set, const std::string& folder, LockMode mode, std::vector<std::string>& more);

}  // namespace fileset_internal

#endif  // TESSVANE_FILESET_SET_DATA_H

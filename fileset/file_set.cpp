#include "fileset/file_set.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "fileset/durability.h"
#include "fileset/placement.h"
#include "fileset/resolution.h"
#include "fileset/set_data.h"
#include "fileset/temporary.h"
#include "format/names.h"

using fileset_internal::base_name;
using fileset_internal::calls;
using fileset_internal::copy_earlier_bytes;
using fileset_internal::DeadRun;
using fileset_internal::directory_to_lock;
using fileset_internal::finish_dead_run;
using fileset_internal::FolderCache;
using fileset_internal::hold_made_folder;
using fileset_internal::inspect;
using fileset_internal::is_locked;
using fileset_internal::leave_for_next_run;
using fileset_internal::LOCK_WAIT_MILLISECONDS;
using fileset_internal::make_with_fresh_name;
using fileset_internal::member_state_name;
using fileset_internal::misuse;
using fileset_internal::NAME_ROOM;
using fileset_internal::open_held;
using fileset_internal::pass_standing_folder;
using fileset_internal::place;
using fileset_internal::refuse_if_same_file;
using fileset_internal::request_lock;
using fileset_internal::require_set;
using fileset_internal::set_state_name;
using fileset_internal::settle;
using fileset_internal::undo_from;

namespace {

// How often the locks are taken again for a member that turned out to
// stand in a directory not yet locked, or for a dead run's record that
// names more folders or must be finished under an exclusive lock.
constexpr int LOCK_ATTEMPTS = 8;

// The part of the lock wait after which the run says that it waits.
constexpr long WAIT_NOTICE_MILLISECONDS = 1000;

// Copies `text` into fixed room, cut if it must be.
void copy_text(std::array<char, 4096>& room, const std::string& text) {
    const std::size_t length = std::min(text.size(), room.size() - 1);
    std::memcpy(room.data(), text.data(), length);
    room[length] = '\0';
}

}  // namespace

void fileset_internal::note_left_behind(FileSetData& set, std::size_t member, const std::string& path,
                                        LeftBehind::Kind kind) {
    if (set.left_used == set.left.size()) {
        return;
    }
    LeftBehind& entry = set.left[set.left_used++];
    entry.member = member;
    entry.kind = kind;
    copy_text(entry.path, path);
}

SystemCalls& fileset_internal::calls() { return system_calls(); }

std::size_t fileset_internal::index_of(const FileSetData& set, const Member& member) {
    return static_cast<std::size_t>(&member - set.members.data());
}

namespace {

// Ends the run by the signal held during the moves, once they are undone:
// the set is dropped first, locks last, so that nothing of it is left for
// the system to close after the run has ended.
void end_by_held_signal(FileSetData& set) {
    fileset_internal::drop(set);
    calls().end_by_signal(calls().held_signal());
}

}  // namespace

FileSetData::FileSetData() = default;

FileSetData::~FileSetData() {
    if (!dropped) {
        fileset_internal::drop(*this);
    }
}

void fileset_internal::drop(FileSetData& set) {
    set.dropped = true;
    fileset_internal::close_written(set);  // a file still open could not be removed (Windows)
    // On this path a run has failed and its message is on its way; a
    // temporary that will not go keeps the recognisable prefix. Files go
    // before the folders they are in; a record before what it names, the
    // flags last.
    static_cast<void>(fileset_internal::drop_intent(set));
    for (std::size_t at = set.members.size(); at-- > 0;) {
        Member& member = set.members[at];
        if (member.temporary_ticket != NO_TICKET) {
            remove_or_note(set, member, member.temporary);
            calls().untrack(member.temporary_ticket);
            member.temporary_ticket = NO_TICKET;
        }
        if (member.kept_ticket != NO_TICKET) {
            remove_or_note(set, member, member.kept);
            calls().untrack(member.kept_ticket);
            member.kept_ticket = NO_TICKET;
        }
    }
    fileset_internal::drop_begun(set);
    // The folders made for the set, innermost first, unless it was committed.
    for (std::size_t at = set.made_folders.size(); at-- > 0;) {
        if (set.state != SetState::committed && calls().remove_directory(set.made_folders[at]) != SysError::none) {
            note_left_behind(set, NO_MEMBER, set.made_folders[at], LeftBehind::Kind::not_removed);
        }
        calls().untrack(set.made_tickets[at]);
    }
    set.made_folders.clear();
    set.made_tickets.clear();
    // The locks go last, once nothing of the set is left to take away. A
    // run that ends now by a break leaves nothing for the system to close
    // after it, so a folder is free, and its lock file gone, the moment
    // the run has ended.
    set.locks.clear();
    set.locked.clear();
}

void drop_set(FileSet& files) {
    FileSetData& set = fileset_internal::data(files);
    if (!set.dropped) {
        fileset_internal::drop(set);
    }
}

// cppcheck-suppress constParameter ; what it gives is changed through it
FileSetData& fileset_internal::data(FileSet& set) { return *set.data_; }

const FileSetData& fileset_internal::data(const FileSet& set) { return *set.data_; }

FileSet::FileSet() : data_(std::make_unique<FileSetData>()) {}

FileSet::~FileSet() = default;

void FileSet::reserve(std::size_t count) { data_->members.reserve(count); }

const std::string& FileSet::path(std::size_t member) const { return data_->members.at(member).path; }

Verdict FileSet::verdict(std::size_t member) const { return data_->members.at(member).verdict; }

std::size_t FileSet::member_count() const { return data_->members.size(); }

const FileFacts& FileSet::earlier(std::size_t member) const { return data_->members.at(member).earlier; }

SysError FileSet::failure(std::size_t member) const { return data_->members.at(member).failure; }

int FileSet::error_code() const { return data_->error_code; }

const std::string& FileSet::lock_failed() const { return data_->lock_failed; }

const Unfinished& FileSet::unfinished() const { return data_->unfinished; }

const std::string& FileSet::failed_folder() const { return data_->failed_folder; }

bool FileSet::failed_writing() const { return data_->failed_writing; }

void FileSet::on_waiting(std::function<void()> told) { data_->waiting = std::move(told); }

void FileSet::on_recovered(std::function<void(const Recovery&)> told) { data_->recovered = std::move(told); }

std::size_t FileSet::left_behind_count() const { return data_->left_used; }

const LeftBehind& FileSet::left_behind(std::size_t at) const { return data_->left.at(at); }

void add_lock(FileSet& files, const std::string& directory, LockMode mode) {
    FileSetData& set = fileset_internal::data(files);
    require_set(set, SetState::open, "add_lock()");
    set.requests.push_back(LockRequest{directory, mode});
}

std::size_t add_member(FileSet& files, const std::string& path, Placement placement, std::size_t parent) {
    FileSetData& set = fileset_internal::data(files);
    if (set.state != SetState::open && set.state != SetState::locked) {
        misuse("add_member()", "file set", set_state_name(set.state));
    }
    if (placement == Placement::inside &&
        (parent >= set.members.size() || set.members[parent].placement != Placement::new_directory)) {
        misuse("add_member()", "member inside", "no new folder");
    }
    Member member;
    member.path = path;
    member.placement = placement;
    member.parent = parent;
    set.members.push_back(std::move(member));
    if (set.state == SetState::locked) {
        const bool looked = !set.looked_folder.empty();
        FolderCache cache{std::move(set.looked_folder), set.looked_folder_facts, looked};
        inspect(set, set.members.back(), cache);
        set.looked_folder = cache.valid ? std::move(cache.name) : std::string();
        set.looked_folder_facts = cache.facts;
        refuse_if_same_file(set, set.members.size() - 1);
    }
    return set.members.size() - 1;
}

LockOutcome lock_set(FileSet& files) {
    FileSetData& set = fileset_internal::data(files);
    require_set(set, SetState::open, "lock_set()");
    std::vector<LockRequest> requests;
    for (const LockRequest& request : set.requests) {
        request_lock(requests, request.directory, request.mode);
    }
    for (const Member& member : set.members) {
        if (member.placement != Placement::inside) {
            request_lock(requests, directory_to_lock(member.path), LockMode::exclusive);
        }
    }
    bool told = false;
    std::size_t failed = 0;
    // Every lock and held folder let go, so that the next try, or the
    // caller after a failure, starts from an open set with nothing held.
    const auto release = [&set] {
        set.held.clear();
        set.locks.clear();
        set.locked.clear();
    };
    const auto give_up = [&](LockOutcome outcome) {
        release();
        fileset_internal::assert_set_state(set);
        return outcome;
    };
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        release();
        LockOutcome outcome = calls().lock_directories(
            requests, set.locks, set.locked, told ? LOCK_WAIT_MILLISECONDS : WAIT_NOTICE_MILLISECONDS, failed);
        if (outcome == LockOutcome::timed_out && !told) {
            // Another run holds a folder: say so once, then wait the rest.
            told = true;
            if (set.waiting) {
                set.waiting();
            }
            release();
            outcome = calls().lock_directories(requests, set.locks, set.locked,
                                               LOCK_WAIT_MILLISECONDS - WAIT_NOTICE_MILLISECONDS, failed);
        }
        if (outcome != LockOutcome::locked) {
            if (outcome == LockOutcome::failed) {
                set.error_code = last_error_code();
                set.lock_failed = requests.at(failed).directory;
            }
            return give_up(outcome);
        }
        // Each locked folder is opened once and used through that from now
        // on; one that is not the folder locked was swapped meanwhile, and
        // is locked again.
        bool again = false;
        for (const LockRequest& request : requests) {
            if (request.directory == "." || request.directory.empty()) {
                continue;  // the working folder is the process's own already
            }
            FileFacts facts;
            const SysError opened = open_held(set, request.directory, Links::follow, facts);
            if (opened == SysError::missing || opened == SysError::not_regular) {
                continue;  // not locked either: nothing can be made there
            }
            if (opened != SysError::none) {
                set.error_code = last_error_code();
                set.lock_failed = request.directory;
                return give_up(LockOutcome::failed);
            }
            again = again || !is_locked(set, facts);
        }
        if (again) {
            continue;
        }
        // What a dead run left in these folders is finished before any
        // member is looked at; it may need more folders, or this one alone.
        std::vector<std::string> more;
        for (LockRequest& request : requests) {
            const DeadRun found = finish_dead_run(set, request.directory, request.mode, more);
            if (found == DeadRun::refused) {
                return give_up(LockOutcome::failed);
            }
            if (found == DeadRun::exclusive) {
                request.mode = LockMode::exclusive;
            }
            again = again || found == DeadRun::exclusive || found == DeadRun::more_locks;
        }
        for (const std::string& folder : more) {
            request_lock(requests, folder, LockMode::exclusive);
        }
        if (again) {
            continue;
        }
        bool all_locked = true;
        FolderCache cache;
        for (Member& member : set.members) {
            inspect(set, member, cache);
            if (member.verdict == Verdict::not_locked) {
                all_locked = false;
                request_lock(requests, directory_of(member.target), LockMode::exclusive);
            }
        }
        if (all_locked) {
            break;
        }
    }
    if (!std::all_of(set.members.begin(), set.members.end(),
                     [](const Member& member) { return member.state == MemberState::inspected; })) {
        // Dead runs' records that kept asking for more: never guessed at.
        set.unfinished.record = INTENT_NAME;
        set.unfinished.why = Unfinished::Why::cannot_finish;
        return give_up(LockOutcome::failed);
    }
    for (std::size_t at = 0; at < set.members.size(); ++at) {
        refuse_if_same_file(set, at);
    }
    set.left_before = set.left_used;
    set.state = SetState::locked;
    fileset_internal::assert_set_state(set);
    return LockOutcome::locked;
}

bool has_aliases(const FileSet& files) {
    const FileSetData& set = fileset_internal::data(files);
    return std::any_of(set.members.begin(), set.members.end(),
                       [](const Member& member) { return member.target != member.path || member.earlier.links > 1; });
}

std::size_t member_of_input(FileSet& files, const FileFacts& input) {
    FileSetData& set = fileset_internal::data(files);
    require_set(set, SetState::locked, "member_of_input()");
    for (std::size_t at = 0; at < set.members.size(); ++at) {
        Member& member = set.members[at];
        if (member.placement != Placement::inside && same_file(member.earlier, input)) {
            member.verdict = Verdict::is_input;
            return at;
        }
    }
    return NO_MEMBER;
}

std::size_t first_conflict(const FileSet& files) {
    const FileSetData& set = fileset_internal::data(files);
    for (std::size_t at = 0; at < set.members.size(); ++at) {
        const Verdict verdict = set.members[at].verdict;
        if (verdict == Verdict::same_file || verdict == Verdict::is_input || verdict == Verdict::held_open) {
            return at;
        }
    }
    return NO_MEMBER;
}

std::string member_reason(const FileSet& files, std::size_t index) {
    const FileSetData& set = fileset_internal::data(files);
    const Member& member = set.members.at(index);
    switch (member.verdict) {
        case Verdict::usable:
            break;  // its temporary could not be made: the system says why
        case Verdict::not_writable:
            if (!replaces(member.placement)) {
                return "it exists";
            }
            return member.earlier.type == FileType::directory ? "it is a directory"
                   : member.earlier.type != FileType::regular ? "it is not a regular file"
                                                              : "this user may not write it";
        case Verdict::untrusted:
            return "it is another user's link or file in a shared directory";
        case Verdict::same_file:
            return "it is one file with another output";
        case Verdict::is_input:
            return "it is one of the files this run reads";
        case Verdict::unlookable:
            if (member.error_code != 0) {
                return error_text(member.error_code);
            }
            return member.folder.type != FileType::directory && member.folder.type != FileType::missing
                       ? "its folder is not a directory"
                       : "its links lead nowhere, or round in a circle";
        case Verdict::not_locked:
            return "its directory cannot be locked";
        case Verdict::held_open:
            return "another program holds it open";
    }
    return set.error_code != 0 ? error_text(set.error_code) : "its temporary cannot be made";
}

bool make_folders(FileSet& files, const std::string& path) {
    FileSetData& set = fileset_internal::data(files);
    set.looked_folder.clear();  // what was missing may be made now
    require_set(set, SetState::locked, "make_folders()");
    // The parts from the first missing one on, innermost first.
    std::vector<std::string> missing;
    for (std::string folder = without_closing_separators(path); !folder.empty();) {
        FileFacts facts;
        if (calls().look_at(folder, Links::follow, facts) != SysError::none) {
            set.error_code = last_error_code();
            return false;
        }
        if (facts.type != FileType::missing) {
            break;
        }
        missing.push_back(folder);
        folder = parent_of(folder);
    }
    // Made outermost first, as mkdir -p makes them: a part that is "." or
    // "..", or a folder another program made meanwhile, stands there
    // already and is passed through.
    for (std::size_t at = missing.size(); at-- > 0;) {
        honour_break();
        const CleanupTicket ticket = calls().track_for_cleanup(missing[at]);
        if (ticket == NO_TICKET) {
            return false;
        }
        const SysError made_error = calls().make_directory(missing[at]);
        if (made_error != SysError::none) {
            const int code = last_error_code();
            calls().untrack(ticket);
            set.error_code = code;
            if (made_error != SysError::exists || !pass_standing_folder(set, missing[at])) {
                return false;
            }
            continue;
        }
        set.made_folders.push_back(missing[at]);
        set.made_tickets.push_back(ticket);
        FileFacts made;
        if (!hold_made_folder(set, missing[at], made)) {
            return false;
        }
        set.locked.push_back(made);
    }
    return true;
}

bool stage_member(FileSet& files, std::size_t index, FileHandle& file) {
    FileSetData& set = fileset_internal::data(files);
    require_set(set, SetState::locked, "stage_member()");
    Member& member = set.members.at(index);
    if (member.state != MemberState::inspected) {
        misuse("stage_member()", "member", member_state_name(member.state));
    }
    if (member.verdict != Verdict::usable) {
        return false;
    }
    const std::string own = base_name(member.path);
    SysError error = SysError::none;
    switch (member.placement) {
        case Placement::replace:
        case Placement::replace_entry:
            // Room for a kept copy's name now, since the moves may not allocate.
            member.kept.reserve(member.target.size() + NAME_ROOM);
            // A file with other names is rewritten where it stands, so that
            // every name shows the new bytes, as writing in place would; an
            // entry is replaced by a file of its own.
            // So is a file that is a mount point of its own (another
            // device than its folder's), which no move can replace.
            member.in_place = member.placement == Placement::replace && member.earlier.type == FileType::regular &&
                              (member.earlier.links > 1 || member.earlier.device != member.folder.device);
            error =
                make_with_fresh_name(set, directory_of(member.target), own, member.temporary, member.temporary_ticket,
                                     [&](const std::string& name) { return calls().create_exclusive(name, file); });
            // A link has no bits of its own to keep.
            if (error == SysError::none && member.earlier.type != FileType::missing &&
                member.earlier.type != FileType::link &&
                !calls().copy_attributes(file, member.earlier, member.target, member.fresh)) {
                set.error_code = last_error_code();
                return false;  // the temporary goes with the set
            }
            break;
        case Placement::place_new:
            error = make_with_fresh_name(set, directory_of(member.path), own, member.temporary, member.temporary_ticket,
                                         [&](const std::string& name) { return calls().create_exclusive(name, file); });
            break;
        case Placement::new_directory:
            error = make_with_fresh_name(set, directory_of(member.path), own, member.temporary, member.temporary_ticket,
                                         [](const std::string& name) { return calls().make_directory(name); });
            if (error == SysError::none) {
                FileFacts made;
                if (!hold_made_folder(set, member.temporary, made)) {
                    return false;  // the staging folder goes with the set
                }
            }
            break;
        case Placement::inside: {
            honour_break();  // before anything more is made
            const Member& folder = set.members[member.parent];
            if (folder.state != MemberState::staged) {
                misuse("stage_member()", "member inside a folder", member_state_name(folder.state));
            }
            member.temporary = path_in(folder.temporary, own);
            member.temporary_ticket = calls().track_for_cleanup(member.temporary);
            if (member.temporary_ticket == NO_TICKET) {
                return false;
            }
            error = calls().create_exclusive(member.temporary, file);
            if (error != SysError::none) {
                set.error_code = last_error_code();
                calls().untrack(member.temporary_ticket);
                member.temporary_ticket = NO_TICKET;
            }
            break;
        }
    }
    if (error != SysError::none) {
        return false;
    }
    member.state = MemberState::staged;
    return true;
}

FolderLook look_at_folder(FileSet& files, const std::string& path, FileFacts& seen) {
    FileSetData& set = fileset_internal::data(files);
    require_set(set, SetState::locked, "look_at_folder()");
    return fileset_internal::look_at_folder_in(set, path, seen);
}

bool written_member(FileSet& files, std::size_t index, FileHandle& file) {
    FileSetData& set = fileset_internal::data(files);
    require_set(set, SetState::locked, "written_member()");
    Member& member = set.members.at(index);
    if (member.state != MemberState::staged || member.written.is_open()) {
        misuse("written_member()", "member", member_state_name(member.state));
    }
    return fileset_internal::take_written(set, member, file);
}

CommitOutcome commit_set(FileSet& files, unsigned char* buffer, std::size_t buffer_size, std::size_t& failed) {
    FileSetData& set = fileset_internal::data(files);
    require_set(set, SetState::locked, "commit_set()");
    fileset_internal::assert_set_state(set);
    // Every way out says what the set is then, its invariants checked.
    const auto ended = [&set](CommitOutcome outcome) {
        fileset_internal::assert_set_state(set);
        return outcome;
    };
    std::size_t last = 0;
    for (std::size_t at = 0; at < set.members.size(); ++at) {
        const Member& member = set.members[at];
        if (member.state != MemberState::staged) {
            misuse("commit_set()", "member", member_state_name(member.state));
        }
        if (member.placement != Placement::inside) {
            last = at;
        }
    }
    // Before the first move: the earlier bytes of files rewritten in
    // place copied, every new byte on disk, and the record of the moves.
    for (std::size_t at = 0; at < set.members.size(); ++at) {
        Member& member = set.members[at];
        if (replaces(member.placement) && member.in_place && !copy_earlier_bytes(set, member, buffer, buffer_size)) {
            failed = at;
            set.state = SetState::rolled_back;
            return ended(CommitOutcome::rolled_back);
        }
    }
    set.failed_member = 0;  // unless the record's writing says which file or folder failed
    if (!fileset_internal::write_intent(set)) {
        failed = set.failed_member;
        set.state = SetState::rolled_back;
        return ended(CommitOutcome::rolled_back);
    }
    set.state = SetState::committing;
    fileset_internal::assert_set_state(set);
    calls().hold_signals();
    if (calls().held_signal() != 0) {
        // Came while the record was written: nothing has moved.
        static_cast<void>(fileset_internal::drop_intent(set));
        set.state = SetState::rolled_back;
        end_by_held_signal(set);
        failed = 0;
        return ended(CommitOutcome::rolled_back);
    }
    for (std::size_t at = 0; at < set.members.size(); ++at) {
        if (set.members[at].placement == Placement::inside) {
            continue;
        }
        bool placed = place(set, at, buffer, buffer_size);
        failed = at;
        // The last move counts once the folders' names are on disk.
        if (placed && at == last && !fileset_internal::sync_folders(set)) {
            placed = false;
            failed = NO_MEMBER;
        }
        const int signal_number = calls().held_signal();
        if (!placed || (signal_number != 0 && at != last)) {
            undo_from(set, at, buffer, buffer_size);
            static_cast<void>(fileset_internal::sync_folders(set));
            static_cast<void>(fileset_internal::drop_intent(set));
            set.state = SetState::rolled_back;
            if (signal_number != 0 || calls().held_signal() != 0) {
                end_by_held_signal(set);
            }
            return ended(CommitOutcome::rolled_back);
        }
    }
    // The point of no return: every new file is in place, and a signal
    // from here on undoes nothing. Signals stay held to the end of the run.
    set.state = SetState::committed;
    // A file rewritten in place at its move is placed, in the record's
    // eyes, only while the copy of its earlier bytes is there: it is
    // settled once the record is gone, or else left for the next run.
    const auto turned_in_place = [](const Member& member) { return member.in_place && !member.recorded_in_place; };
    bool clean = true;
    for (Member& member : set.members) {
        if (!turned_in_place(member)) {
            clean = settle(set, member) && clean;
        }
    }
    const bool dropped = fileset_internal::drop_intent(set);
    clean = dropped && clean;
    for (Member& member : set.members) {
        if (turned_in_place(member)) {
            clean = (dropped ? settle(set, member) : leave_for_next_run(member)) && clean;
        }
    }
    clean = fileset_internal::drop_begun(set) && clean;
    return ended(clean ? CommitOutcome::committed : CommitOutcome::committed_kept);
}

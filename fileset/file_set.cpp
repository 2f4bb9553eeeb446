#include "fileset/file_set.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "fileset/file_set_internal.h"
#include "format/names.h"

using fileset_internal::base_name;
using fileset_internal::calls;
using fileset_internal::DeadRun;
using fileset_internal::finish_dead_run;
using fileset_internal::index_of;
using fileset_internal::is_locked;
using fileset_internal::make_name;
using fileset_internal::note_left_behind;
using fileset_internal::trusted;

namespace {

// Enough fresh names to step past leftovers of earlier runs with our number.
constexpr int NAME_ATTEMPTS = 100;

// Room for what a name adds to its directory and own part: the prefix and
// three numbers.
constexpr std::size_t NAME_ROOM = 64;

// Enough links to follow any chain the system itself would follow.
constexpr int MAX_LINK_HOPS = 40;

// How often the locks are taken again for a member that turned out to
// stand in a directory not yet locked, or for a dead run's record that
// names more folders or must be finished under an exclusive lock.
constexpr int LOCK_ATTEMPTS = 8;

// The whole wait for another run's locks, and the part of it after which
// the run says that it waits.
constexpr long LOCK_WAIT_MILLISECONDS = LOCK_WAIT_SECONDS * 1000L;
constexpr long WAIT_NOTICE_MILLISECONDS = 1000;

// Exit status of an internal error.
constexpr int MISUSE_STATUS = 70;

// The states as the internal-error text names them, in declaration order.
constexpr const char* SET_STATE_NAMES[] = {"open", "locked", "committing", "committed", "rolled back"};
constexpr const char* MEMBER_STATE_NAMES[] = {"declared", "inspected", "staged", "placed", "committed"};

const char* set_state_name(SetState state) { return SET_STATE_NAMES[static_cast<int>(state)]; }

const char* member_state_name(MemberState state) { return MEMBER_STATE_NAMES[static_cast<int>(state)]; }

// A call in a state that does not allow it: a fault of the caller, which
// must never pass as a success or a failure of the run.
[[noreturn]] void misuse(const char* call, const char* what, const char* state) {
    static_cast<void>(std::fprintf(stderr, "internal error: %s on a %s that is %s\n", call, what, state));
    static_cast<void>(std::fflush(stderr));
    remove_tracked_and_exit(MISUSE_STATUS);
}

void require_set(const FileSetData& set, SetState wanted, const char* call) {
    if (set.state != wanted) {
        misuse(call, "file set", set_state_name(set.state));
    }
}

// Copies `text` into fixed room, cut if it must be.
void copy_text(std::array<char, 4096>& room, const std::string& text) {
    const std::size_t length = std::min(text.size(), room.size() - 1);
    std::memcpy(room.data(), text.data(), length);
    room[length] = '\0';
}

// Removes the file (or, for a new folder, the empty directory) at `path`,
// or records that it stays.
bool remove_or_note(FileSetData& set, const Member& member, const std::string& path) {
    const bool folder = member.placement == Placement::new_directory;
    const SysError error = folder ? calls().remove_directory(path) : calls().remove_file(path);
    if (error != SysError::none && error != SysError::missing) {
        note_left_behind(set, index_of(set, member), path, LeftBehind::Kind::not_removed);
        return false;
    }
    return true;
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

FileSetCalls& fileset_internal::calls() { return file_set_calls(); }

std::size_t fileset_internal::index_of(const FileSetData& set, const Member& member) {
    return static_cast<std::size_t>(&member - set.members.data());
}

std::string fileset_internal::base_name(const std::string& path) { return path.substr(directory_of(path).size()); }

// Writes a new name into `into`: `directory`, then
// ".tessvane-<process>-<random>-<count>-" and `own`; allocates nothing when
// `into` has room. The random part is drawn once a set, so that no one can
// plant a file under a name to come. False if the random source fails.
bool fileset_internal::make_name(FileSetData& set, const std::string& directory, const std::string& own,
                                 std::string& into) {
    if (!set.drawn) {
        if (!calls().random_bits(set.random_part)) {
            set.error_code = last_error_code();
            return false;
        }
        set.process = calls().process_id();
        set.drawn = true;
    }
    ++set.names_made;
    char numbers[NAME_ROOM];
    const int length = std::snprintf(numbers, sizeof numbers, TEMPORARY_FORMAT, TEMPORARY_PREFIX, set.process,
                                     static_cast<unsigned long long>(set.random_part), set.names_made);
    into.assign(directory);
    into.append(numbers, static_cast<std::size_t>(std::max(length, 0)));
    into.append(own);
    return true;
}

namespace {

// The one retry loop for new names: tracks a fresh name for `member` in
// `directory`, and has `make` make it; a name taken (`exists`) asks for the
// next. On success `name` and `ticket` hold it; on any other error of
// `make` nothing stays tracked and that error is returned.
template <typename Make>
SysError make_with_fresh_name(FileSetData& set, const std::string& directory, const std::string& own, std::string& name,
                              CleanupTicket& ticket, Make make) {
    if (!fileset_internal::mark_begun(set, directory)) {
        return SysError::other;
    }
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        honour_break();  // before anything more is made
        if (!make_name(set, directory, own, name)) {
            return SysError::other;
        }
        const CleanupTicket tracked = calls().track_for_cleanup(name);
        if (tracked == NO_TICKET) {
            return SysError::no_memory;
        }
        const SysError error = make(name);
        if (error == SysError::none) {
            ticket = tracked;
            return error;
        }
        set.error_code = last_error_code();
        calls().untrack(tracked);
        if (error != SysError::exists) {
            return error;
        }
    }
    return SysError::exists;
}

}  // namespace

bool fileset_internal::shared_folder(const FileFacts& folder) {
    return (folder.mode & STICKY_BIT) != 0 && (folder.mode & OTHERS_MAY_WRITE) != 0;
}

bool fileset_internal::ours(const std::string& path, const FileFacts& file) {
    bool own = false;
    return calls().owned_by_running_user(path, file, own) == SysError::none && own;
}

bool fileset_internal::trusted(const FileFacts& file, const FileFacts& folder) {
    return !shared_folder(folder) || file.owner == calls().running_user() || file.owner == folder.owner;
}

namespace {

// Follows `path` link by link into `target`, learning what stands there and
// the directory it stands in. In a shared directory a link or file is used
// only if it is this user's or the directory owner's, as the kernel's
// protected links and files would have it, whatever the machine's
// settings: else another user could steer the run into a file of their
// choosing.
// Where the link at `path`, reading `link`, leads.
std::string link_target(const std::string& path, const std::string& link) {
    if (link.front() == '/') {
        return link;
    }
    std::string target = directory_of(path);
    target += link;
    return target;
}

// One pass of looks remembers the last directory it looked at, since the
// members of a set mostly share one.
struct FolderCache {
    std::string name;
    FileFacts facts;
    bool valid = false;
};

Verdict resolve(const std::string& path, std::string& target, FileFacts& earlier, FileFacts& folder, FolderCache& cache,
                int& error_code, Links links = Links::follow) {
    target = path;
    error_code = 0;
    // A call that failed: its number, for the messages.
    const auto failed = [&error_code] {
        error_code = last_error_code();
        return Verdict::unlookable;
    };
    for (int hops = 0;; ++hops) {
        if (calls().look_at(target, Links::keep, earlier) != SysError::none) {
            return failed();
        }
        std::string directory = directory_of(target);
        if (directory.empty()) {
            directory = ".";
        }
        if (!cache.valid || cache.name != directory) {
            cache.valid = false;
            // Without its closing separator, so that a file there shows as
            // one (Windows refuses the name "file\").
            if (calls().look_at(without_closing_separators(directory), Links::follow, cache.facts) != SysError::none) {
                return failed();
            }
            cache.name = directory;
            cache.valid = true;
        }
        folder = cache.facts;
        if (folder.type != FileType::directory) {
            return Verdict::unlookable;
        }
        if (earlier.type == FileType::missing) {
            return Verdict::usable;
        }
        if (!trusted(earlier, folder)) {
            return Verdict::untrusted;
        }
        if (links == Links::keep) {
            return Verdict::usable;  // the entry itself, whatever it leads to
        }
        if (earlier.type != FileType::link) {
            // Windows shows a link as the file it leads to: that file is
            // the one to replace, beside it.
            std::string final;
            if (calls().final_path(target, final) != SysError::none) {
                return failed();
            }
            if (final == target) {
                return Verdict::usable;
            }
            target = final;
            continue;
        }
        std::string link;
        if (hops == MAX_LINK_HOPS) {
            return Verdict::unlookable;
        }
        if (calls().read_link(target, link) != SysError::none) {
            return failed();
        }
        if (link.empty()) {
            return Verdict::unlookable;
        }
        target = link_target(target, link);
    }
}

// The directory that `path` stands in once its links are followed, as far
// as they can be read without the locks: only to learn which directories to
// lock, never trusted after.
std::string directory_to_lock(const std::string& path) {
    // Where links are not seen, nothing is opened without the locks: a
    // look at a file can keep another run from moving it (Windows).
    if (!links_are_seen()) {
        return directory_of(path);
    }
    std::string target = path;
    for (int hops = 0; hops < MAX_LINK_HOPS; ++hops) {
        FileFacts facts;
        std::string link;
        if (calls().look_at(target, Links::keep, facts) != SysError::none || facts.type != FileType::link ||
            calls().read_link(target, link) != SysError::none || link.empty()) {
            break;
        }
        target = link_target(target, link);
    }
    return directory_of(target);
}

// Opens the folder at `path` for the set, once per name as written, with
// `facts` what it is; a folder opened before gives what it was then.
SysError open_held(FileSetData& set, const std::string& path, Links links, FileFacts& facts) {
    const std::string whole = without_closing_separators(path);
    const auto found =
        std::find_if(set.held.begin(), set.held.end(), [&](const HeldFolder& folder) { return folder.path == whole; });
    if (found != set.held.end()) {
        facts = found->facts;
        return SysError::none;
    }
    HeldFolder folder;
    folder.path = whole;
    const SysError opened = calls().open_folder(whole, links, folder.opened, folder.facts);
    if (opened == SysError::none) {
        facts = folder.facts;
        set.held.push_back(std::move(folder));
    }
    return opened;
}

// Adds a lock of `directory` to `requests`, once per name.
void request_lock(std::vector<LockRequest>& requests, const std::string& directory, LockMode mode) {
    const std::string name = directory.empty() ? "." : directory;
    const auto found = std::find_if(requests.begin(), requests.end(),
                                    [&](const LockRequest& request) { return request.directory == name; });
    if (found == requests.end()) {
        requests.push_back(LockRequest{name, mode});
    } else {
        found->mode = mode == LockMode::exclusive ? mode : found->mode;
    }
}

}  // namespace

bool fileset_internal::is_locked(const FileSetData& set, const FileFacts& folder) {
    return std::any_of(set.locked.begin(), set.locked.end(),
                       [&](const FileFacts& locked) { return same_file(locked, folder); });
}

namespace {

// Looks at one member with the set's locks held and gives its verdict.
void inspect(const FileSetData& set, Member& member, FolderCache& cache) {
    member.state = MemberState::inspected;
    if (member.placement == Placement::inside || member.placement == Placement::place_new) {
        // In a staging folder of ours, or placed by a move that refuses
        // whatever stands at the name when it is made: no look needed.
        member.target = member.path;
        member.verdict = Verdict::usable;
        return;
    }
    const Links links = member.placement == Placement::replace_entry ? Links::keep : Links::follow;
    member.verdict =
        resolve(member.path, member.target, member.earlier, member.folder, cache, member.error_code, links);
    if (member.verdict != Verdict::usable) {
        return;
    }
    if (!is_locked(set, member.folder)) {
        member.verdict = Verdict::not_locked;
        return;
    }
    const FileType type = member.earlier.type;
    if (!replaces(member.placement)) {
        member.verdict = type == FileType::missing ? Verdict::usable : Verdict::not_writable;
        return;
    }
    if (type == FileType::missing || (type == FileType::link && member.placement == Placement::replace_entry)) {
        return;  // a link entry is replaced as it stands, whoever may write what it leads to
    }
    if (type != FileType::regular) {
        member.verdict = Verdict::not_writable;
        return;
    }
    const SysError access = calls().write_access(member.target);
    if (access == SysError::refused || access == SysError::busy) {
        member.verdict = Verdict::not_writable;
    } else if (access != SysError::none) {
        member.error_code = last_error_code();
        member.verdict = Verdict::unlookable;
    } else if (calls().probe_sharing(member.target) == SysError::refused) {
        member.verdict = Verdict::held_open;  // found before anything is made
    }
}

// Marks member `later` if it is one file with an earlier member. Only
// members that replace a file can be one: a new file is placed by a move
// that refuses whatever stands at its name.
void refuse_if_same_file(FileSetData& set, std::size_t later) {
    Member& member = set.members[later];
    if (member.placement != Placement::replace || member.verdict != Verdict::usable) {
        return;
    }
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
        const Member& other = set.members[earlier];
        if (other.placement != Placement::replace) {
            continue;
        }
        const bool both_missing = member.earlier.type == FileType::missing && other.earlier.type == FileType::missing;
        if (same_file(member.earlier, other.earlier) || (both_missing && member.target == other.target)) {
            member.verdict = Verdict::same_file;
            return;
        }
    }
}

// Keeps the earlier file of `member` under a fresh name while it is
// replaced: a second name where the file system has hard links, else moved
// aside. Sets `in_place` when the file cannot be linked or moved (another
// file system's file at a mount point).
bool keep_earlier_file(FileSetData& set, Member& member) {
    const std::string directory = directory_of(member.target);
    const std::string own = base_name(member.path);
    bool cross_device = false;
    const SysError error =
        make_with_fresh_name(set, directory, own, member.kept, member.kept_ticket, [&](const std::string& name) {
            SysError linked = calls().link_file(member.target, name);
            if (linked == SysError::none) {
                member.kept_how = Kept::linked;
                return linked;
            }
            if (linked == SysError::cross_device) {
                cross_device = true;
                return linked;
            }
            if (linked != SysError::refused && linked != SysError::unsupported) {
                return linked;
            }
            // No hard links here, or none for this user: move it aside,
            // never over a file that stands under the kept name.
            SysError moved = calls().move_no_replace(member.target, name);
            if (moved == SysError::unsupported) {
                // The name's random part keeps it free of anyone else's file.
                moved = calls().move_over(member.target, name);
            }
            if (moved == SysError::none) {
                member.kept_how = Kept::moved_aside;
            }
            return moved;
        });
    if (cross_device) {
        member.in_place = true;
    }
    return error == SysError::none;
}

// Writes the earlier bytes of a member rewritten in place back from its
// kept copy, once; a copy that cannot be written back stays and is named.
void restore_from_copy(FileSetData& set, Member& member, unsigned char* buffer, std::size_t buffer_size) {
    member.moved = false;  // tried once only, whatever comes of it
    bool cut = false;
    if (calls().copy_over_file(member.kept, member.target, member.earlier, buffer, buffer_size, cut) ==
        SysError::none) {
        return;  // the kept copy goes with the set
    }
    note_left_behind(set, index_of(set, member), member.kept, LeftBehind::Kind::earlier_kept);
    calls().untrack(member.kept_ticket);
    member.kept_ticket = NO_TICKET;
}

// Copies the earlier bytes of a member to be rewritten in place beside
// it, so that they can be written back. Allocates nothing.
bool copy_earlier_bytes(FileSetData& set, Member& member, unsigned char* buffer, std::size_t buffer_size) {
    if (member.kept_how == Kept::none && !member.copying.empty()) {
        // The name the record keeps for this copy, which a later run takes
        // for a whole copy: written under another name, put on disk, and
        // only then moved to it, the move on disk too.
        const CleanupTicket partial = calls().track_for_cleanup(member.copying);
        if (partial == NO_TICKET) {
            return false;
        }
        const SysError copied =
            calls().copy_into_new_file(member.target, member.earlier, member.copying, buffer, buffer_size);
        if (copied != SysError::none || calls().sync_path(member.copying) != SysError::none) {
            set.error_code = last_error_code();
            if (copied != SysError::exists) {
                remove_or_note(set, member, member.copying);  // a part copy, if it was made
            }
            calls().untrack(partial);
            return false;
        }
        const CleanupTicket ticket = calls().track_for_cleanup(member.kept);
        SysError moved =
            ticket == NO_TICKET ? SysError::no_memory : calls().move_no_replace(member.copying, member.kept);
        if (moved == SysError::unsupported) {
            moved = calls().move_over(member.copying, member.kept);  // its random part keeps the name ours
        }
        if (moved != SysError::none) {
            set.error_code = last_error_code();
            if (ticket != NO_TICKET) {
                calls().untrack(ticket);
            }
            remove_or_note(set, member, member.copying);
            calls().untrack(partial);
            return false;
        }
        // Under the record's name now: whatever comes next, it goes with
        // the set as a kept copy does, or stays named with its record.
        calls().untrack(partial);
        member.kept_ticket = ticket;
        member.kept_how = Kept::copied;
        if (!fileset_internal::sync_folders(set)) {
            set.error_code = last_error_code();
            return false;
        }
        return true;
    }
    int copy_code = 0;  // the copy's own failure, before the removal's
    const SysError kept =
        make_with_fresh_name(set, directory_of(member.target), base_name(member.path), member.kept, member.kept_ticket,
                             [&](const std::string& name) {
                                 const SysError copied = calls().copy_into_new_file(member.target, member.earlier, name,
                                                                                    buffer, buffer_size);
                                 copy_code = last_error_code();
                                 if (copied != SysError::none && copied != SysError::exists) {
                                     remove_or_note(set, member, name);  // a part copy, if it was made
                                 }
                                 return copied;
                             });
    if (kept != SysError::none) {
        if (copy_code != 0) {
            set.error_code = copy_code;
        }
        member.kept_ticket = NO_TICKET;
        return false;
    }
    member.kept_how = Kept::copied;
    return true;
}

// Rewrites the file of `member` with the new bytes where it stands, so that
// every name of it shows them and a file that cannot be moved over is
// replaced too: its earlier bytes are copied beside it first (before the
// moves, where that is known then), and written back if the rewrite
// fails. Allocates nothing.
bool rewrite_in_place(FileSetData& set, Member& member, unsigned char* buffer, std::size_t buffer_size) {
    member.in_place = true;
    if (member.kept_how != Kept::copied) {
        // Found only at its move: its copy goes to disk before the rewrite.
        if (!copy_earlier_bytes(set, member, buffer, buffer_size)) {
            return false;
        }
        if (calls().sync_path(member.kept) != SysError::none) {
            set.error_code = last_error_code();
            return false;
        }
    }
    member.moved = true;  // from here on the file may hold new bytes
    bool cut = false;
    if (calls().copy_over_file(member.temporary, member.target, member.earlier, buffer, buffer_size, cut) ==
        SysError::none) {
        return true;
    }
    set.error_code = last_error_code();
    if (!cut) {
        // Never cut (another file there, or one in use): it holds its
        // earlier bytes, and its kept copy goes with the set.
        member.moved = false;
        return false;
    }
    restore_from_copy(set, member, buffer, buffer_size);
    return false;
}

// Records a swap of `member`'s new file with what stood at its name: that
// is now under the temporary's name, kept for the undo.
void take_swap(Member& member) {
    member.kept.swap(member.temporary);
    member.kept_ticket = member.temporary_ticket;
    member.temporary_ticket = NO_TICKET;
    member.kept_how = Kept::swapped;
    member.moved = true;
}

// Whether what a swap took from the name of `member` (now under its
// temporary's name) is the earlier file inspected. Anything else was put
// there after the look: it is swapped back to its name, and the move
// refused (`error_code` says why); where it cannot go back, the member
// counts as swapped, so that the undo puts it back or names it.
bool swapped_out_earlier(FileSetData& set, Member& member) {
    FileFacts out;
    const SysError looked = calls().look_at(member.temporary, Links::keep, out);
    if (looked == SysError::none && same_file(out, member.earlier)) {
        return true;
    }
    set.error_code = looked == SysError::none ? CHANGED_FILE_CODE : last_error_code();
    if (calls().swap_files(member.temporary, member.target) != SysError::none) {
        take_swap(member);
    }
    return false;
}

// Moves the new file of a `replace` member into place, keeping the earlier one.
bool place_replacing(FileSetData& set, Member& member, unsigned char* buffer, std::size_t buffer_size) {
    if (member.in_place) {
        return rewrite_in_place(set, member, buffer, buffer_size);
    }
    if (member.earlier.type != FileType::missing) {
        // Swapping in one step is far cheaper than a link and a move over
        // the file, and leaves the earlier file at the temporary's name.
        const SysError swapped = calls().swap_files(member.temporary, member.target);
        if (swapped == SysError::none && !swapped_out_earlier(set, member)) {
            return false;
        }
        if (swapped == SysError::none) {
            take_swap(member);
            return true;
        }
        if ((swapped == SysError::busy || swapped == SysError::cross_device) &&
            member.placement == Placement::replace) {
            return rewrite_in_place(set, member, buffer, buffer_size);  // a mount point
        }
        if (swapped != SysError::unsupported) {
            set.error_code = last_error_code();
            member.failure = swapped;
            return false;
        }
        // Windows: a file another program holds open with write sharing
        // cannot be moved over, but may be written.
        const SysError sharing = calls().probe_sharing(member.target);
        if (sharing == SysError::busy && member.placement == Placement::replace) {
            return rewrite_in_place(set, member, buffer, buffer_size);
        }
        if (sharing != SysError::none) {
            return false;
        }
        if (!keep_earlier_file(set, member)) {
            return member.in_place && rewrite_in_place(set, member, buffer, buffer_size);
        }
    }
    const SysError moved = calls().move_over(member.temporary, member.target);
    if (moved != SysError::none) {
        set.error_code = last_error_code();
        member.failure = moved;
        return false;
    }
    if (member.earlier.attributes != 0) {
        static_cast<void>(calls().set_file_attributes(member.target, member.earlier.attributes));
    }
    calls().untrack(member.temporary_ticket);
    member.temporary_ticket = NO_TICKET;
    member.moved = true;
    return true;
}

// Moves `from` to `to` only if nothing stands there; where the system
// cannot in one step, a hard link and the removal of `from` do the same.
SysError move_without_replacing(const std::string& from, const std::string& to) {
    const SysError moved = calls().move_no_replace(from, to);
    if (moved != SysError::unsupported) {
        return moved;
    }
    const SysError linked = calls().link_file(from, to);
    if (linked != SysError::none) {
        return linked;
    }
    if (calls().remove_file(from) != SysError::none) {
        // Both names hold the file; take back the new one, which is ours.
        static_cast<void>(calls().remove_file(to));
        return SysError::other;
    }
    return SysError::none;
}

// Places the staged file of a `place_new` or `inside` member at `final_path`.
bool place_file(FileSetData& set, Member& member, const std::string& final_path) {
    member.failure = move_without_replacing(member.temporary, final_path);
    if (member.failure != SysError::none) {
        set.error_code = last_error_code();
        return false;
    }
    calls().untrack(member.temporary_ticket);
    member.temporary_ticket = NO_TICKET;
    member.moved = true;
    member.state = MemberState::placed;
    return true;
}

// The members inside the new_directory member `index`.
template <typename Visit>
void for_each_inside(FileSetData& set, std::size_t index, Visit visit) {
    for (std::size_t at = index + 1; at < set.members.size(); ++at) {
        Member& inside = set.members[at];
        if (inside.placement == Placement::inside && inside.parent == index) {
            visit(inside);
        }
    }
}

// Puts a new folder in place: the staging folder moved in one step; where
// a folder cannot be moved so, the folder made and each file moved in.
bool place_directory(FileSetData& set, std::size_t index) {
    Member& folder = set.members[index];
    SysError whole = calls().move_no_replace(folder.temporary, folder.path);
    if (whole == SysError::unsupported) {
        // Without a move that never replaces, a plain one still moves the
        // folder in one step, so that a crash leaves it whole or absent: it
        // replaces nothing but an empty folder made at the name meanwhile.
        FileFacts standing;
        const SysError looked = calls().look_at(folder.path, Links::keep, standing);
        if (looked != SysError::none) {
            whole = looked;
        } else if (calls().held_signal() != 0) {
            return false;  // came before the move: nothing is placed
        } else if (standing.type == FileType::missing) {
            whole = calls().move_over(folder.temporary, folder.path);
        }
    }
    folder.failure = whole;
    set.error_code = last_error_code();
    if (whole == SysError::none) {
        calls().untrack(folder.temporary_ticket);
        folder.temporary_ticket = NO_TICKET;
        folder.moved = true;
        for_each_inside(set, index, [](Member& inside) {
            calls().untrack(inside.temporary_ticket);
            inside.temporary_ticket = NO_TICKET;
            inside.moved = true;
            inside.state = MemberState::placed;
        });
        return true;
    }
    // Only a system or file system that cannot move a folder so gets the
    // folder made and the files moved in one by one; any other error fails.
    if (whole != SysError::unsupported || calls().held_signal() != 0) {
        return false;
    }
    // The folder, made now, stays tracked until the set is committed.
    folder.failure = calls().make_directory(folder.path);
    if (folder.failure != SysError::none) {
        return false;
    }
    folder.kept = folder.path;
    folder.kept_ticket = calls().track_for_cleanup(folder.path);
    folder.kept_how = Kept::moved_aside;  // the staging folder is left to remove
    bool placed = true;
    for_each_inside(set, index, [&](Member& inside) {
        placed = placed && calls().held_signal() == 0 &&
                 place_file(set, inside, path_in(folder.path, base_name(inside.path)));
        if (inside.failure != SysError::none) {
            folder.failure = inside.failure;
        }
    });
    folder.moved = true;
    return placed;
}

// Places one member that is not inside another.
bool place(FileSetData& set, std::size_t index, unsigned char* buffer, std::size_t buffer_size) {
    Member& member = set.members[index];
    bool placed = false;
    switch (member.placement) {
        case Placement::replace:
        case Placement::replace_entry:
            placed = place_replacing(set, member, buffer, buffer_size);
            break;
        case Placement::place_new:
            return place_file(set, member, member.path);
        case Placement::new_directory:
            placed = place_directory(set, index);
            break;
        case Placement::inside:
            return true;  // with its folder
    }
    if (placed) {
        member.state = MemberState::placed;
    }
    return placed;
}

// Puts back what stood at a `replace` member's name before the moves.
void undo_replacing(FileSetData& set, Member& member, unsigned char* buffer, std::size_t buffer_size) {
    if (member.kept_how == Kept::copied) {
        if (member.moved) {
            restore_from_copy(set, member, buffer, buffer_size);
        }
        return;
    }
    if (member.kept_ticket != NO_TICKET && (member.moved || member.kept_how == Kept::moved_aside)) {
        // Moving over the name also drops the new file that stood there.
        if (calls().move_over(member.kept, member.target) == SysError::none) {
            member.moved = false;
        } else {
            note_left_behind(set, index_of(set, member), member.kept, LeftBehind::Kind::earlier_kept);
        }
        calls().untrack(member.kept_ticket);
        member.kept_ticket = NO_TICKET;
        return;
    }
    if (member.moved && remove_or_note(set, member, member.target)) {
        member.moved = false;  // nothing stood there before: the new file goes
    }
    // A hard link beside an untouched file: dropping the set removes it.
}

// Takes back a new file or folder that this run placed.
void undo_placing(FileSetData& set, std::size_t index) {
    Member& member = set.members[index];
    if (member.placement == Placement::place_new) {
        if (member.moved && remove_or_note(set, member, member.path)) {
            member.moved = false;
        }
        return;
    }
    if (!member.moved) {
        return;
    }
    for_each_inside(set, index, [&](Member& inside) {
        if (inside.moved && remove_or_note(set, inside, path_in(member.path, base_name(inside.path)))) {
            inside.moved = false;
        }
    });
    if (remove_or_note(set, member, member.path)) {
        member.moved = false;
        calls().untrack(member.kept_ticket);
        member.kept_ticket = NO_TICKET;
    }
}

// Undoes every member from `last` back to the first.
void undo_from(FileSetData& set, std::size_t last, unsigned char* buffer, std::size_t buffer_size) {
    for (std::size_t at = last + 1; at-- > 0;) {
        Member& member = set.members[at];
        if (replaces(member.placement)) {
            undo_replacing(set, member, buffer, buffer_size);
        } else if (member.placement != Placement::inside) {
            undo_placing(set, at);
        }
        if (member.state == MemberState::placed) {
            member.state = MemberState::staged;
        }
    }
}

// Ends the run by the signal held during the moves, once they are undone:
// the set is dropped first, locks last, so that nothing of it is left for
// the system to close after the run has ended.
void end_by_held_signal(FileSetData& set) {
    fileset_internal::drop(set);
    calls().end_by_signal(calls().held_signal());
}

// Removes what a committed member no longer needs: the kept copy, and the
// temporary of a file rewritten in place. False if something stays.
bool settle(FileSetData& set, Member& member) {
    bool clean = true;
    if (member.temporary_ticket != NO_TICKET) {
        clean = remove_or_note(set, member, member.temporary);
        calls().untrack(member.temporary_ticket);
        member.temporary_ticket = NO_TICKET;
    }
    if (member.kept_ticket != NO_TICKET) {
        if (replaces(member.placement)) {
            if (calls().remove_file(member.kept) != SysError::none) {
                note_left_behind(set, index_of(set, member), member.kept, LeftBehind::Kind::earlier_kept);
                clean = false;
            }
        }
        calls().untrack(member.kept_ticket);
        member.kept_ticket = NO_TICKET;
    }
    member.state = MemberState::committed;
    return clean;
}

// Leaves what a committed member no longer needs on disk for the next run,
// which finishes the set by its record. Always false: something stays.
bool leave_for_next_run(Member& member) {
    for (CleanupTicket* ticket : {&member.temporary_ticket, &member.kept_ticket}) {
        if (*ticket != NO_TICKET) {
            calls().untrack(*ticket);
            *ticket = NO_TICKET;
        }
    }
    member.state = MemberState::committed;
    return false;
}

// Failures that say an input is not there for this user.
bool means_absent(SysError error) {
    return error == SysError::missing || error == SysError::refused || error == SysError::loop ||
           error == SysError::unsupported;
}

// How an input that could not be looked at or opened counts.
InputOutcome input_failure(SysError error) {
    if (error == SysError::refused) {
        return InputOutcome::refused;
    }
    return means_absent(error) ? InputOutcome::absent : InputOutcome::failed;
}

}  // namespace

FileSetCalls& file_set_calls() {
    // Bound by name, so that two entries of one type cannot trade places.
    static FileSetCalls table = [] {
        FileSetCalls made{};
        made.lock_directories = lock_directories;
        made.look_at = look_at;
        made.open_folder = open_folder;
        made.read_link = read_link;
        made.write_access = write_access;
        made.running_user = running_user;
        made.owned_by_running_user = owned_by_running_user;
        made.open_for_reading = open_for_reading;
        made.create_exclusive = create_exclusive;
        made.copy_attributes = copy_attributes;
        made.link_file = link_file;
        made.copy_into_new_file = copy_into_new_file;
        made.copy_over_file = copy_over_file;
        made.swap_files = swap_files;
        made.move_over = move_over;
        made.move_no_replace = move_no_replace;
        made.remove_file = remove_file;
        made.make_directory = make_directory;
        made.remove_directory = remove_directory;
        made.probe_sharing = probe_sharing;
        made.final_path = final_path;
        made.set_file_attributes = set_file_attributes;
        made.write_all = write_all;
        made.read_to_end = read_to_end;
        made.close_file = close_file;
        made.list_directory = list_directory;
        made.find_letter_cases = find_letter_cases;
        made.start_writeback = start_writeback;
        made.sync_path = sync_path;
        made.sync_file_system = sync_file_system;
        made.absolute_path = absolute_path;
        made.process_id = process_id;
        made.random_bits = random_bits;
        made.track_for_cleanup = track_for_cleanup;
        made.untrack = untrack;
        made.hold_signals = hold_signals;
        made.held_signal = held_signal;
        made.end_by_signal = end_by_signal;
        return made;
    }();
    return table;
}

FileSetData::FileSetData() = default;

FileSetData::~FileSetData() {
    if (!dropped) {
        fileset_internal::drop(*this);
    }
}

void fileset_internal::drop(FileSetData& set) {
    set.dropped = true;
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
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        set.held.clear();
        set.locks.clear();
        set.locked.clear();
        LockOutcome outcome = calls().lock_directories(
            requests, set.locks, set.locked, told ? LOCK_WAIT_MILLISECONDS : WAIT_NOTICE_MILLISECONDS, failed);
        if (outcome == LockOutcome::timed_out && !told) {
            // Another run holds a folder: say so once, then wait the rest.
            told = true;
            if (set.waiting) {
                set.waiting();
            }
            set.held.clear();
            set.locks.clear();
            set.locked.clear();
            outcome = calls().lock_directories(requests, set.locks, set.locked,
                                               LOCK_WAIT_MILLISECONDS - WAIT_NOTICE_MILLISECONDS, failed);
        }
        if (outcome != LockOutcome::locked) {
            if (outcome == LockOutcome::failed) {
                set.error_code = last_error_code();
                set.lock_failed = requests.at(failed).directory;
            }
            set.held.clear();
            set.locks.clear();
            set.locked.clear();
            return outcome;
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
                set.held.clear();
                set.locks.clear();
                set.locked.clear();
                return LockOutcome::failed;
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
                set.held.clear();
                set.locks.clear();
                set.locked.clear();
                return LockOutcome::failed;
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
        set.held.clear();
        set.locks.clear();
        set.locked.clear();
        set.unfinished.record = INTENT_NAME;
        set.unfinished.why = Unfinished::Why::cannot_finish;
        return LockOutcome::failed;
    }
    for (std::size_t at = 0; at < set.members.size(); ++at) {
        refuse_if_same_file(set, at);
    }
    set.left_before = set.left_used;
    set.state = SetState::locked;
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

namespace {

// Holds the folder at `path`, found there as `seen`, for the set: opened
// once, and locked unless it is one of the set's locked folders already.
// False, with `error_code` set, if it cannot be, or if what is opened or
// locked is not `seen` (another folder put in its place meanwhile).
bool hold_folder(FileSetData& set, const std::string& path, const FileFacts& seen) {
    FileFacts opened;
    if (open_held(set, path, Links::follow, opened) != SysError::none) {
        set.error_code = last_error_code();
        return false;
    }
    if (!same_file(opened, seen)) {
        set.error_code = CHANGED_FILE_CODE;
        return false;
    }
    if (is_locked(set, opened)) {
        return true;
    }
    // Appended to the set's locks only once it is held.
    std::size_t failed = 0;
    const LockOutcome outcome = calls().lock_directories({LockRequest{path, LockMode::exclusive}}, set.locks,
                                                         set.locked, LOCK_WAIT_MILLISECONDS, failed);
    if (outcome != LockOutcome::locked) {
        set.error_code = outcome == LockOutcome::failed ? last_error_code() : 0;
        set.lock_failed = path;
        return false;
    }
    if (!is_locked(set, opened)) {
        set.error_code = CHANGED_FILE_CODE;
        return false;
    }
    return true;
}

// Whether what stood at `folder` when make_folders() went to make it may
// be passed through: a folder of the set's, or one another program made
// meanwhile, which is then held like the others. `error_code` is set
// only where a call of its own failed.
bool pass_standing_folder(FileSetData& set, const std::string& folder) {
    FileFacts facts;
    if (calls().look_at(folder, Links::follow, facts) != SysError::none) {
        set.error_code = last_error_code();
        return false;
    }
    return facts.type == FileType::directory && hold_folder(set, folder, facts);
}

// Holds the folder the set has just made at `path`: opened without
// following a link, and only if it is this user's, as a folder the set
// made must be. False, with `error_code` set, otherwise.
bool hold_made_folder(FileSetData& set, const std::string& path, FileFacts& made) {
    if (open_held(set, path, Links::keep, made) != SysError::none) {
        set.error_code = last_error_code();
        return false;
    }
    if (made.owner != calls().running_user()) {
        set.error_code = CHANGED_FILE_CODE;
        return false;
    }
    return true;
}

}  // namespace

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
                !calls().copy_attributes(file, member.earlier, member.target)) {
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

CommitOutcome commit_set(FileSet& files, unsigned char* buffer, std::size_t buffer_size, std::size_t& failed) {
    FileSetData& set = fileset_internal::data(files);
    require_set(set, SetState::locked, "commit_set()");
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
            return CommitOutcome::rolled_back;
        }
    }
    set.failed_member = 0;  // unless the record's writing says which file or folder failed
    if (!fileset_internal::write_intent(set)) {
        failed = set.failed_member;
        set.state = SetState::rolled_back;
        return CommitOutcome::rolled_back;
    }
    set.state = SetState::committing;
    calls().hold_signals();
    if (calls().held_signal() != 0) {
        // Came while the record was written: nothing has moved.
        static_cast<void>(fileset_internal::drop_intent(set));
        set.state = SetState::rolled_back;
        end_by_held_signal(set);
        failed = 0;
        return CommitOutcome::rolled_back;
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
            return CommitOutcome::rolled_back;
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
    return clean ? CommitOutcome::committed : CommitOutcome::committed_kept;
}

InputOutcome open_input(const std::string& path, EntryType listed, FileHandle& file, FileFacts& facts) {
    if (listed == EntryType::other) {
        return InputOutcome::not_regular;
    }
    Links links = Links::keep;
    if (listed == EntryType::unknown) {
        // A link, or a file system that does not say: look before opening.
        const SysError looked = calls().look_at(path, Links::follow, facts);
        if (looked != SysError::none) {
            return input_failure(looked);
        }
        if (facts.type == FileType::missing) {
            return InputOutcome::absent;
        }
        if (facts.type != FileType::regular) {
            return InputOutcome::not_regular;
        }
        links = Links::follow;
    }
    // Listed as a regular file: a link that took its place is not followed.
    const SysError opened = calls().open_for_reading(path, links, file, facts);
    if (opened == SysError::none) {
        return InputOutcome::opened;
    }
    if (opened == SysError::not_regular) {
        return InputOutcome::not_regular;
    }
    if (opened == SysError::no_memory) {
        throw std::bad_alloc();
    }
    return input_failure(opened);
}

bool look_at_input(const std::string& path, FileFacts& facts) {
    const SysError looked = calls().look_at(path, Links::follow, facts);
    if (looked == SysError::none) {
        return true;
    }
    facts = FileFacts{};
    return means_absent(looked);
}

bool input_is_regular(const std::string& path, EntryType listed, bool& known) {
    known = true;
    if (listed != EntryType::unknown) {
        return listed == EntryType::regular;
    }
    FileFacts facts;
    const SysError looked = calls().look_at(path, Links::follow, facts);
    if (looked != SysError::none) {
        known = means_absent(looked);
        return false;
    }
    return facts.type == FileType::regular;
}

bool find_untrusted_link(const std::string& path, std::string& untrusted) {
    untrusted.clear();
    if (!links_are_seen() || path.empty()) {
        return true;  // the system follows links itself
    }
    // The parts still to walk, the next one last; `walked` stays free of
    // links, so that ".." in it is its parent as written.
    std::vector<std::string> parts;
    const auto push_parts = [&parts](const std::string& text) {
        std::vector<std::string> split;
        std::size_t start = 0;
        for (std::size_t end = 0; end <= text.size(); ++end) {
            if (end == text.size() || text[end] == '/') {
                split.push_back(text.substr(start, end - start));
                start = end + 1;
            }
        }
        parts.insert(parts.end(), split.rbegin(), split.rend());
    };
    push_parts(path);
    std::string walked = path.front() == '/' ? "/" : "";
    for (int hops = 0; !parts.empty();) {
        const std::string part = parts.back();
        parts.pop_back();
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            const bool up_more = walked.empty() || walked == ".." ||
                                 (walked.size() > 2 && walked.compare(walked.size() - 3, 3, "/..") == 0);
            walked = up_more ? path_in(walked, "..") : walked == "/" ? walked : parent_of(walked);
            continue;
        }
        const std::string next = path_in(walked, part);
        FileFacts facts;
        if (calls().look_at(next, Links::keep, facts) != SysError::none) {
            return false;
        }
        if (facts.type == FileType::missing) {
            return true;  // the rest is to be made
        }
        if (facts.type != FileType::link) {
            walked = next;
            continue;
        }
        FileFacts folder;
        if (calls().look_at(walked.empty() ? "." : walked, Links::follow, folder) != SysError::none) {
            return false;
        }
        if (!trusted(facts, folder)) {
            untrusted = next;
            return true;
        }
        std::string link;
        if (++hops > MAX_LINK_HOPS) {
            return true;  // a loop: its use says why
        }
        if (calls().read_link(next, link) != SysError::none) {
            return false;
        }
        if (link.empty()) {
            return true;
        }
        if (link.front() == '/') {
            walked = "/";
        }
        push_parts(link);
    }
    return true;
}

FolderLook look_at_folder(FileSet& files, const std::string& path, FileFacts& seen) {
    FileSetData& set = fileset_internal::data(files);
    if (set.state != SetState::locked) {
        misuse("look_at_folder()", "file set", set_state_name(set.state));
    }
    std::string target;
    FileFacts& facts = seen;
    facts = FileFacts{};
    FileFacts folder;
    std::string untrusted;
    // A look that failed: its number, for the messages.
    const auto failed = [&set] {
        set.error_code = last_error_code();
        return FolderLook::failed;
    };
    if (!find_untrusted_link(path, untrusted)) {
        return failed();
    }
    if (!untrusted.empty()) {
        return FolderLook::untrusted;  // on the way to it, or the path itself
    }
    // Nothing there, and perhaps no folder above it either: a folder to make.
    if (calls().look_at(path, Links::keep, facts) != SysError::none) {
        return failed();
    }
    if (facts.type == FileType::missing) {
        return FolderLook::missing;
    }
    FolderCache cache;
    int error_code = 0;
    const Verdict verdict = resolve(path, target, facts, folder, cache, error_code);
    if (verdict == Verdict::untrusted) {
        return FolderLook::untrusted;
    }
    if (verdict != Verdict::usable) {
        set.error_code = error_code;
        return FolderLook::failed;
    }
    if (facts.type == FileType::missing) {
        return FolderLook::missing;
    }
    if (facts.type != FileType::directory) {
        return FolderLook::not_directory;
    }
    // The folder the walk trusted is the one written through.
    return hold_folder(set, path, facts) ? FolderLook::directory : FolderLook::failed;
}

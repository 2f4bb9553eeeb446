#include <algorithm>
#include <cstring>
#include <iterator>

#include "fileset/intent_record.h"
#include "fileset/resolution.h"
#include "fileset/set_data.h"
#include "fileset/temporary.h"
#include "format/names.h"

namespace fileset_internal {

namespace {

// Whether the file at `path`, looked at as `file`, is this user's own;
// false in `known` where its owner cannot be learnt: a failure, which
// stops the finishing so that the next run tries again, where another
// user's file is named and left alone.
bool own_file(const std::string& path, const FileFacts& file, bool& known) {
    bool own = false;
    known = calls().owned_by_running_user(path, file, own) == SysError::none;
    return known && own;
}

// Removes the entries of a dead run's staging folder `folder`, looked at
// as `facts`, then the folder: one level deep, as the set makes them, and
// through the folder opened without following a link, so that a link or
// another folder put at its name meanwhile leads nowhere. Counts the names
// removed.
bool remove_folder_of_ours(const std::string& folder, const FileFacts& facts, std::size_t& removed) {
    {
        std::vector<std::string> names;
        OpenedFolder opened;
        FileFacts opened_facts;
        const SysError open = calls().open_folder(folder, Links::keep, opened, opened_facts);
        if (open == SysError::missing || open == SysError::loop || open == SysError::not_regular ||
            (open == SysError::none && !same_file(opened_facts, facts))) {
            return true;  // no longer the folder looked at: not ours to empty
        }
        if (open != SysError::none) {
            return false;
        }
        const std::string itself = path_in(folder, "");
        bool listed = calls().list_directory(itself.c_str(), [&](const char* name, EntryType /*type*/) {
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
                names.emplace_back(name);
            }
        });
        if (!listed) {
            return false;
        }
        for (const std::string& name : names) {
            const SysError gone = calls().remove_file(path_in(itself, name));
            if (gone != SysError::none && gone != SysError::missing) {
                return false;
            }
            ++removed;
        }
    }
    const SysError gone = calls().remove_directory(folder);
    return gone == SysError::none || gone == SysError::missing;
}

// A name of the temporaries' form found in a folder, with what it is.
struct Leftover {
    std::string path;
    FileFacts facts;
};

// Every name of the temporaries' form in `folder` (in the form of
// opened_itself()), looked at once each, without following links.
bool list_temporaries(const std::string& folder, std::vector<Leftover>& found) {
    std::vector<std::string> names;
    const bool listed = calls().list_directory(folder.c_str(), [&](const char* name, EntryType /*type*/) {
        if (is_temporary_name(name)) {
            names.emplace_back(name);
        }
    });
    if (!listed) {
        return false;
    }
    found.reserve(names.size());
    for (const std::string& name : names) {
        Leftover leftover;
        leftover.path = path_in(folder, name);
        if (calls().look_at(leftover.path, Links::keep, leftover.facts) != SysError::none) {
            return false;
        }
        if (leftover.facts.type != FileType::missing) {
            found.push_back(std::move(leftover));
        }
    }
    return true;
}

// Tells of a name that is left alone: another user's, or (`foreign_kind`)
// of a kind the tools never make under it.
void tell_left_alone(FileSetData& set, const std::string& folder, const std::string& path, const FileFacts& facts,
                     bool foreign_kind) {
    if (!set.recovered) {
        return;
    }
    Recovery told;
    told.ending = Recovery::Ending::left_alone;
    told.folder = folder;
    told.path = path;
    told.type = facts.type;
    told.owner = facts.owner;
    told.foreign_kind = foreign_kind;
    set.recovered(told);
}

// Whether a leftover is one the dead run may have made: this user's, and a
// regular file or (a staging folder) a directory. False in `known` when
// its owner cannot be learnt.
bool removable(const Leftover& leftover, bool& known) {
    known = true;
    const FileType type = leftover.facts.type;
    return (type == FileType::regular || type == FileType::directory) && own_file(leftover.path, leftover.facts, known);
}

// Removes what a dead run left in `folder` under names of the
// temporaries' form, this user's only; another user's, and what the tools
// never make (a link, a FIFO), are named and left. False on a failure.
bool sweep(FileSetData& set, const std::string& folder, std::size_t& removed) {
    std::vector<Leftover> found;
    if (!list_temporaries(folder, found)) {
        return false;
    }
    for (const Leftover& leftover : found) {
        bool known = true;
        const bool ours_to_remove = removable(leftover, known);
        if (!known) {
            return false;
        }
        if (!ours_to_remove) {
            tell_left_alone(set, folder, leftover.path, leftover.facts,
                            leftover.facts.type != FileType::regular && leftover.facts.type != FileType::directory);
            continue;
        }
        if (leftover.facts.type == FileType::directory) {
            if (!remove_folder_of_ours(leftover.path, leftover.facts, removed)) {
                return false;
            }
        } else {
            const SysError gone = calls().remove_file(leftover.path);
            if (gone != SysError::none && gone != SysError::missing) {
                return false;
            }
        }
        ++removed;
    }
    return true;
}

// Whether the two regular files hold the same bytes.
bool same_bytes(const std::string& left, const std::string& right, bool& same) {
    FileHandle one;
    FileHandle other;
    FileFacts one_facts;
    FileFacts other_facts;
    if (calls().open_for_reading(left, Links::keep, one, one_facts) != SysError::none ||
        calls().open_for_reading(right, Links::keep, other, other_facts) != SysError::none) {
        return false;
    }
    same = one_facts.size == other_facts.size;
    constexpr std::size_t BLOCK = std::size_t{64} * 1024;
    std::vector<unsigned char> first(BLOCK);
    std::vector<unsigned char> second(BLOCK);
    for (std::uint64_t left_over = one_facts.size; same && left_over > 0;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left_over, BLOCK));
        if (!read_exact(one, first.data(), size) || !read_exact(other, second.data(), size)) {
            return false;
        }
        same = std::memcmp(first.data(), second.data(), size) == 0;
        left_over -= size;
    }
    return true;
}

// Whether a file move turned into a rewrite in place at its turn: the
// copy of the earlier bytes stands under the name the record keeps for it,
// a regular file of this user's. False in `known` when that cannot be
// learnt.
bool rewritten_at_move(const Move& move, bool& known) {
    known = true;
    if (move.how != Move::How::file || move.kept.empty()) {
        return false;
    }
    FileFacts kept;
    if (calls().look_at(move.kept, Links::keep, kept) != SysError::none) {
        known = false;
        return false;
    }
    return kept.type == FileType::regular && own_file(move.kept, kept, known);
}

// Whether the move's new file stands at its target; false in `known` when
// that cannot be learnt.
bool placed(const Move& move, bool& known) {
    known = true;
    FileFacts now;
    if (calls().look_at(move.target, Links::keep, now) != SysError::none) {
        known = false;
        return false;
    }
    if (move.how != Move::How::rewrite) {
        if (same_identity(now, move.fresh)) {
            return true;
        }
        if (!rewritten_at_move(move, known)) {
            return false;  // not moved yet (or, `known` false, not to be learnt)
        }
    }
    if (now.type != FileType::regular) {
        return false;  // no file there to have been rewritten
    }
    FileFacts temporary;
    if (calls().look_at(move.temporary, Links::keep, temporary) != SysError::none) {
        known = false;
        return false;
    }
    if (temporary.type == FileType::missing) {
        return true;  // settled: only done once every move was made
    }
    if (temporary.type != FileType::regular || !own_file(move.temporary, temporary, known)) {
        return false;
    }
    bool same = false;
    known = same_bytes(move.temporary, move.target, same);
    return same;
}

// The earlier files a dead run may have moved aside in one folder, by
// inode: the regular files and folders of this user's under names of the
// run's, listed once however many moves there are.
using AsideTable = std::vector<std::pair<std::uint64_t, const Leftover*>>;

// Puts back what stood at a move's target before it. False on a failure;
// `lost` when the earlier file is not among the dead run's names.
bool undo(const Move& move, const AsideTable& aside, std::size_t& restored, bool& lost) {
    FileFacts now;
    if (calls().look_at(move.target, Links::keep, now) != SysError::none) {
        return false;
    }
    bool known = true;
    if (move.how == Move::How::rewrite ||
        (!same_identity(now, move.fresh) && (rewritten_at_move(move, known) || !known))) {
        if (!known) {
            return false;
        }
        // Only into the very file that was rewritten, and only from a copy
        // of the run's own: the record knows the file's inode.
        FileFacts kept;
        if (now.type != FileType::regular || !same_identity(now, move.earlier) ||
            calls().look_at(move.kept, Links::keep, kept) != SysError::none || kept.type != FileType::regular ||
            !own_file(move.kept, kept, known)) {
            lost = known;
            return false;
        }
        ++restored;
        std::vector<unsigned char> block(std::size_t{64} * 1024);
        bool cut = false;
        return calls().copy_over_file(move.kept, move.target, now, block.data(), block.size(), cut) == SysError::none;
    }
    const bool ours_there = same_identity(now, move.fresh);
    const bool earlier_there = move.earlier.type != FileType::missing && same_identity(now, move.earlier);
    if (earlier_there || (!ours_there && move.earlier.type == FileType::missing)) {
        return true;  // never moved, or undone already
    }
    if (move.earlier.type == FileType::missing) {
        ++restored;
        if (move.how == Move::How::folder) {
            std::size_t removed = 0;
            return remove_folder_of_ours(move.target, now, removed);
        }
        return calls().remove_file(move.target) == SysError::none;
    }
    // The earlier file stands under one of the dead run's names beside it.
    const auto found = std::lower_bound(aside.begin(), aside.end(), move.earlier.inode,
                                        [](const auto& entry, std::uint64_t inode) { return entry.first < inode; });
    for (auto at = found; at != aside.end() && at->first == move.earlier.inode; ++at) {
        if (same_identity(at->second->facts, move.earlier)) {
            ++restored;
            return calls().move_over(at->second->path, move.target) == SysError::none;
        }
    }
    lost = true;  // nowhere to be found: the record stays
    return false;
}

// The name this run has for the folder of a record that is `inode`, in
// the form of opened_itself(): a folder it opened, or the working one;
// empty if it has none.
std::string held_spelling(const FileSetData& set, std::uint64_t inode, const FileFacts& working) {
    const auto found = std::find_if(set.held.begin(), set.held.end(), [&](const HeldFolder& folder) {
        return folder.facts.type == FileType::directory && folder.facts.inode == inode;
    });
    if (found != set.held.end()) {
        return opened_itself(found->path);
    }
    return working.type == FileType::directory && working.inode == inode ? std::string(".") : std::string();
}

// Fails the lock on the record at `path`; `facts`, where given, are what
// stands there.
DeadRun refuse(FileSetData& set, const std::string& path, Unfinished::Why why, int error_code,
               const FileFacts& facts = FileFacts{}) {
    set.unfinished.record = path;
    set.unfinished.why = why;
    set.unfinished.error_code = error_code;
    set.unfinished.owner = facts.owner;
    set.unfinished.type = facts.type;
    return DeadRun::refused;
}

// Looks at the record at `path`: `missing`, or DeadRun::none for one this
// run may act on, in `facts`; anything else refuses it.
DeadRun look_at_record(FileSetData& set, const std::string& path, const std::string& shown, FileFacts& facts,
                       bool& missing) {
    missing = false;
    if (calls().look_at(path, Links::keep, facts) != SysError::none) {
        return refuse(set, shown, Unfinished::Why::unreadable, last_error_code());
    }
    if (facts.type == FileType::missing) {
        missing = true;
        return DeadRun::none;
    }
    if (facts.type != FileType::regular) {
        return refuse(set, path, Unfinished::Why::not_a_file, 0, facts);
    }
    bool known = true;
    if (!own_file(path, facts, known)) {
        return known ? refuse(set, path, Unfinished::Why::not_ours, 0, facts)
                     : refuse(set, shown, Unfinished::Why::unreadable, last_error_code());
    }
    if (facts.size > MOST_INTENT_BYTES) {
        return refuse(set, path, Unfinished::Why::torn, 0, facts);
    }
    return DeadRun::none;
}

// Reads and parses the record at `path`, looked at as `facts`.
DeadRun read_intent(FileSetData& set, const std::string& path, const std::string& shown, const FileFacts& facts,
                    Intent& intent) {
    std::string text;
    int error_code = 0;
    if (!read_record(path, facts, text, error_code)) {
        return refuse(set, shown, Unfinished::Why::unreadable, error_code);
    }
    if (!parse_intent(text, intent)) {
        return refuse(set, path, Unfinished::Why::torn, 0, facts);
    }
    return DeadRun::none;
}

// Tells of a flag that is not this user's or no file, once a set.
void tell_flag_left_alone(FileSetData& set, const std::string& folder, const std::string& path,
                          const FileFacts& facts) {
    if (std::find(set.told_alone.begin(), set.told_alone.end(), path) == set.told_alone.end()) {
        set.told_alone.push_back(path);
        tell_left_alone(set, folder, path, facts, facts.type != FileType::regular);
    }
}

// Removes what this user's dead run left in `folder` (in the form of
// opened_itself()), counting it in `removed`, then the folder's flag,
// looked at as `flag`, if it is this user's own; another's, or one that is
// no file, is named and stays.
DeadRun tidy_folder(FileSetData& set, const std::string& folder, const FileFacts& flag, std::size_t& removed) {
    const std::string flag_path = path_in(folder, BEGUN_NAME);
    bool known = true;
    const bool own_flag = flag.type == FileType::regular && own_file(flag_path, flag, known);
    if (!known) {
        return refuse(set, flag_path, Unfinished::Why::cannot_finish, last_error_code());
    }
    if (!own_flag && flag.type != FileType::missing) {
        tell_flag_left_alone(set, folder, flag_path, flag);
    }
    if (!sweep(set, folder, removed)) {
        return refuse(set, flag_path, Unfinished::Why::cannot_finish, last_error_code());
    }
    const SysError flag_gone = own_flag ? calls().remove_file(flag_path) : SysError::none;
    if (flag_gone != SysError::none && flag_gone != SysError::missing) {
        return refuse(set, flag_path, Unfinished::Why::cannot_finish, last_error_code());
    }
    return DeadRun::finished;
}

}  // namespace

DeadRun finish_dead_run(FileSetData& set, const std::string& folder, LockMode mode, std::vector<std::string>& more) {
    const std::string shown = folder.empty() ? "." : folder;
    FileFacts flag;
    const std::string flag_path = path_in(folder, BEGUN_NAME);
    // What cannot be looked at is named by its folder: it may not be there.
    // A folder that is no folder (a part of it a file) holds no flag: what
    // is wrong with it is for its use to say.
    const SysError looked = calls().look_at(flag_path, Links::keep, flag);
    if (looked == SysError::missing) {
        return DeadRun::none;  // OnDisk::nothing
    }
    if (looked != SysError::none) {
        return refuse(set, shown, Unfinished::Why::unreadable, last_error_code());
    }
    if (flag.type == FileType::missing) {
        return DeadRun::none;  // OnDisk::nothing
    }
    const std::string itself = opened_itself(folder);
    const std::string record_path = path_in(folder, INTENT_NAME);
    FileFacts record;
    bool no_record = false;
    if (look_at_record(set, record_path, shown, record, no_record) == DeadRun::refused) {
        return DeadRun::refused;
    }
    Recovery told;
    told.folder = folder;
    const OnDisk shows = no_record ? OnDisk::begun : OnDisk::recorded;  // moving: found once the moves are looked at
    if (shows == OnDisk::begun) {
        if (mode != LockMode::exclusive) {
            return DeadRun::none;  // its set was never touched: readers may read it
        }
        // A flag that is not this user's own stays, but this user's names
        // beside it are still this user's dead run's: every run makes
        // names only in a folder it holds exclusively, as this one does.
        if (tidy_folder(set, itself, flag, told.count) == DeadRun::refused) {
            return DeadRun::refused;
        }
        if (told.count != 0 && set.recovered) {
            set.recovered(told);
        }
        return DeadRun::finished;
    }
    if (mode != LockMode::exclusive) {
        return DeadRun::exclusive;
    }
    Intent intent;
    if (read_intent(set, record_path, shown, record, intent) == DeadRun::refused) {
        return DeadRun::refused;
    }
    // Every folder of the dead run's set, found by what it is: this one
    // wherever it is now, the others among the folders this run holds or
    // else where the record last saw them. Each must be locked before any
    // is touched, and each is used through the folder this run opened.
    FileFacts working;
    if (calls().look_at(".", Links::follow, working) != SysError::none) {
        return refuse(set, record_path, Unfinished::Why::cannot_finish, last_error_code());
    }
    std::vector<std::string> spelled(intent.folders.size());
    for (std::size_t at = 0; at < intent.folders.size(); ++at) {
        if (at == intent.here) {
            spelled[at] = itself;
            continue;
        }
        spelled[at] = held_spelling(set, intent.folders[at].inode, working);
        if (!spelled[at].empty()) {
            continue;
        }
        // Where it stands from this folder first, which holds when their
        // file system is mounted elsewhere; then where it was.
        const RecordFolder& wanted = intent.folders[at];
        std::string found;
        for (const std::string& named :
             {wanted.relative.empty() ? std::string() : path_in(itself, wanted.relative), wanted.named}) {
            FileFacts facts;
            if (!named.empty() && calls().look_at(named, Links::follow, facts) == SysError::none &&
                facts.type == FileType::directory && facts.inode == wanted.inode) {
                found = named;
                break;
            }
        }
        if (found.empty()) {
            return refuse(set, wanted.named, Unfinished::Why::folder_gone, 0);
        }
        more.push_back(found);
    }
    if (!more.empty()) {
        return DeadRun::more_locks;
    }
    // The moves of every folder's record, each named through its folder. A
    // folder whose record is gone was finished already, as all were.
    std::vector<Move> moves;
    std::vector<bool> recorded(intent.folders.size(), false);
    for (std::size_t at = 0; at < intent.folders.size(); ++at) {
        Intent part;
        if (at == intent.here) {
            part.moves.swap(intent.moves);
        } else {
            const std::string path = path_in(spelled[at], INTENT_NAME);
            FileFacts facts;
            bool missing = false;
            if (look_at_record(set, path, path, facts, missing) == DeadRun::refused) {
                return DeadRun::refused;
            }
            if (missing) {
                continue;
            }
            if (read_intent(set, path, path, facts, part) == DeadRun::refused) {
                return DeadRun::refused;
            }
            if (part.run != intent.run || part.here != at || part.folders.size() != intent.folders.size()) {
                return refuse(set, path, Unfinished::Why::torn, 0, facts);  // another run's, or changed
            }
        }
        recorded[at] = true;
        for (Move& move : part.moves) {
            move.folder = at;
            move.target = path_in(spelled[at], move.target);
            move.temporary = path_in(spelled[at], move.temporary);
            if (!move.kept.empty()) {
                move.kept = path_in(spelled[at], move.kept);
            }
            moves.push_back(std::move(move));
        }
    }
    // OnDisk::recorded or OnDisk::moving: forward only if every new file
    // stands at its name, else every move is undone.
    bool forward = true;
    for (const Move& move : moves) {
        bool known = true;
        forward = placed(move, known) && forward;
        if (!known) {
            return refuse(set, record_path, Unfinished::Why::cannot_finish, last_error_code());
        }
    }
    told.ending = forward ? Recovery::Ending::new_kept : Recovery::Ending::earlier_back;
    told.count = moves.size();
    if (!forward) {
        // What the dead run moved aside, listed once a folder.
        std::vector<std::vector<Leftover>> leftovers(intent.folders.size());
        std::vector<AsideTable> aside(intent.folders.size());
        for (std::size_t at = 0; at < intent.folders.size(); ++at) {
            if (!recorded[at]) {
                continue;
            }
            if (!list_temporaries(spelled[at], leftovers[at])) {
                return refuse(set, record_path, Unfinished::Why::cannot_finish, last_error_code());
            }
            for (const Leftover& leftover : leftovers[at]) {
                bool known = true;
                const bool ours_to_use = removable(leftover, known);
                if (!known) {
                    return refuse(set, record_path, Unfinished::Why::cannot_finish, last_error_code());
                }
                if (ours_to_use && run_name(base_name(leftover.path), intent.run)) {
                    aside[at].emplace_back(leftover.facts.inode, &leftover);
                }
            }
            std::sort(aside[at].begin(), aside[at].end(),
                      [](const auto& left, const auto& right) { return left.first < right.first; });
        }
        std::size_t restored = 0;
        for (const Move& move : moves) {
            bool lost = false;
            if (!undo(move, aside[move.folder], restored, lost)) {
                return refuse(set, record_path, lost ? Unfinished::Why::earlier_lost : Unfinished::Why::cannot_finish,
                              lost ? 0 : last_error_code());
            }
        }
    }
    // The earlier or the new set is whole and on disk before the record goes.
    for (const std::string& named : spelled) {
        if (calls().sync_path(named) != SysError::none) {
            return refuse(set, record_path, Unfinished::Why::cannot_finish, last_error_code());
        }
    }
    for (std::size_t at = 0; at < spelled.size(); ++at) {
        const SysError removed = recorded[at] ? calls().remove_file(path_in(spelled[at], INTENT_NAME)) : SysError::none;
        if (removed != SysError::none && removed != SysError::missing) {
            return refuse(set, record_path, Unfinished::Why::cannot_finish, last_error_code());
        }
    }
    for (const std::string& named : spelled) {
        std::size_t removed = 0;
        FileFacts flag_there;
        if (calls().look_at(path_in(named, BEGUN_NAME), Links::keep, flag_there) != SysError::none) {
            return refuse(set, path_in(named, BEGUN_NAME), Unfinished::Why::cannot_finish, last_error_code());
        }
        if (tidy_folder(set, named, flag_there, removed) == DeadRun::refused) {
            return DeadRun::refused;
        }
    }
    if (set.recovered) {
        set.recovered(told);
    }
    return DeadRun::finished;
}

}  // namespace fileset_internal
